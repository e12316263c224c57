/*
 * Decides where a window opens and how large a picture panel grows with it. windowPlace keeps a
 * stored rectangle only when its top-left grip lies wholly inside one screen; otherwise it centres
 * the preferred size on the first screen, or at the origin when there are no screens.
 */
#include "widgets/WindowPlace.h"

#include <algorithm>

namespace vorlin::widgets {

namespace {

// The part of a window a user must reach to move it again.
QRect grip(const QRect& window) {
    // The grip is at most 120 wide and 32 high, so a window 80 wide gives an 80x32 grip at its
    // top-left corner.
    return QRect(window.topLeft(), QSize(std::min(window.width(), 120), 32));
}

} // namespace

QRect windowPlace(const std::optional<QRect>& stored, QSize minimum, QSize preferred,
                  const QList<QRect>& screens) {
    const QRect first = screens.isEmpty() ? QRect() : screens.first();
    const bool usable = stored && stored->width() > 0 && stored->height() > 0;
    const QRect* home = nullptr;
    if (usable) {
        for (const QRect& screen : screens) {
            if (screen.contains(grip(*stored))) {
                home = &screen;
                break;
            }
        }
    }
    QSize size = (usable ? stored->size() : preferred).expandedTo(minimum);
    const QRect& screen = home ? *home : first;
    // Expanding after bounding lets minimum win when the screen is smaller than it.
    if (!screen.isEmpty())
        size = size.boundedTo(screen.size()).expandedTo(minimum);
    if (home)
        return QRect(stored->topLeft(), size);
    QRect centred(QPoint(0, 0), size);
    if (!screen.isEmpty())
        centred.moveCenter(screen.center());
    return centred;
}

QSize grownPanel(QSize window, QSize designed, QSize base) {
    if (base.isEmpty())
        return base;
    const int extraWidth = std::max(0, window.width() - designed.width());
    const int extraHeight = std::max(0, window.height() - designed.height());
    const int byWidth = base.width() + extraWidth / 2;
    // Example: base 200x100, in a window 60 wider and 40 taller than designed, gives byWidth 230
    // and byHeight 280, so the panel is 230x115.
    const int byHeight = (base.height() + extraHeight) * base.width() / base.height();
    const int width = std::min(byWidth, byHeight);
    return QSize(width, width * base.height() / base.width());
}

} // namespace vorlin::widgets
