/*
 * Converts a crop frame between four spaces: margins, picture pixels of the preview at its
 * designed size, dialog coordinates of a larger shown picture, and source pixels. PictureRectIn
 * gives the area a frame may cover. FrameOfMargins and MarginsOfFrame turn margins into a frame
 * and back, and ShownFrame scales a frame onto the screen. FrameOfShown returns a shown frame in
 * picture pixels, the coordinates KeepFrameOnPicture takes to hold a dragged frame on the picture.
 * SourceMargins scales preview margins to even source pixels; the rest maps zoom modes to chooser
 * indexes and fits the source path into the dialog's label.
 */
#include "preview/CropGeometry.h"

#include "jobs/FitRect.h"
#include "preview/TrimRules.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vorlin::preview {

// A fitted rectangle of 300x200 at (10,0) gives (11,1) 298x198; a fitted rectangle two pixels or
// less across becomes empty, and a null QRect is returned.
QRect PictureRectIn(QSize source, QSize preview) {
    if (source.isEmpty() || preview.isEmpty())
        return {};
    const QRect fitted = jobs::FitRect(QRect(QPoint(0, 0), source), QRect(QPoint(0, 0), preview));
    const QRect inner = fitted.adjusted(1, 1, -1, -1);
    return inner.isEmpty() ? QRect() : inner;
}

// Nothing is clamped here, so margins larger than the picture give a negative width or height.
// Picture 320x240 with Up 10, Down 20, Left 5, Right 15 gives QRect(5, 10, 300, 210).
QRect FrameOfMargins(QSize picture, const CropMargins& m) {
    return QRect(m.Left, m.Up, picture.width() - m.Left - m.Right,
                 picture.height() - m.Up - m.Down);
}

// Counts the far edges as top + height and left + width, the exclusive ends, so QRect(5, 10, 300,
// 210) on 320x240 gives back Up 10, Down 20, Left 5, Right 15.
CropMargins MarginsOfFrame(QSize picture, const QRect& frame) {
    CropMargins m;
    m.Up = std::max(0, frame.top());
    m.Left = std::max(0, frame.left());
    m.Down = std::max(0, picture.height() - frame.top() - frame.height());
    m.Right = std::max(0, picture.width() - frame.left() - frame.width());
    return m;
}

namespace {

// A position on one axis from picture pixels to shown ones and back, rounded to the nearest.
int toShown(int v, int picture, int shown) {
    // A picture position of 5 on a 320-pixel axis shown 640 pixels wide becomes 10.
    return int(std::lround(double(v) * shown / picture));
}
int toPicture(int v, int picture, int shown) {
    return int(std::lround(double(v) * picture / shown));
}

} // namespace

// Scales edges, not the width, so two frames sharing an edge still meet when shown. Left 5, width
// 300 on 320 shown at 480: left 7.5 rounds to 8, right 457.5 to 458, width 450.
QRect ShownFrame(const QRect& frame, QSize picture, const QRect& shown) {
    if (picture.isEmpty() || shown.isEmpty())
        return {};
    const int left = toShown(frame.left(), picture.width(), shown.width());
    const int top = toShown(frame.top(), picture.height(), shown.height());
    const int right = toShown(frame.left() + frame.width(), picture.width(), shown.width());
    const int bottom = toShown(frame.top() + frame.height(), picture.height(), shown.height());
    return QRect(shown.left() + left, shown.top() + top, right - left, bottom - top);
}

QRect FrameOfShown(const QRect& shownFrame, Qt::Edges dragged, const QRect& before, QSize picture,
                   const QRect& shown) {
    if (picture.isEmpty() || shown.isEmpty())
        return {};
    // Shown positions are made relative to the shown picture's corner before they are scaled back.
    const QRect s = shownFrame.translated(-shown.topLeft());
    const int left = toPicture(s.left(), picture.width(), shown.width());
    const int top = toPicture(s.top(), picture.height(), shown.height());
    // Scaling back a moved frame's width would let rounding change its size on each move, so
    // before's size is kept.
    if (!dragged)
        return QRect(left, top, before.width(), before.height());
    const int right = toPicture(s.left() + s.width(), picture.width(), shown.width());
    const int bottom = toPicture(s.top() + s.height(), picture.height(), shown.height());
    QRect frame = before;
    if (dragged & Qt::LeftEdge)
        frame.setLeft(left);
    // right and bottom are exclusive ends here, while QRect::setRight and setBottom take the last
    // pixel inside, hence the -1. Edges not dragged keep their place from before.
    if (dragged & Qt::RightEdge)
        frame.setRight(right - 1);
    if (dragged & Qt::TopEdge)
        frame.setTop(top);
    if (dragged & Qt::BottomEdge)
        frame.setBottom(bottom - 1);
    return frame;
}

// A negative opposite margin counts as 0. Extent 320 with opposite 15 allows at most 295, so 300
// becomes 295 and -4 becomes 0; on an axis shorter than kMinFrameSize plus the opposite margin
// only 0 is allowed.
int AcceptedMargin(int requested, int opposite, int extent) {
    const int largest = std::max(0, extent - std::max(0, opposite) - kMinFrameSize);
    return std::clamp(requested, 0, largest);
}

namespace {

// One axis of a frame: [low, high) inside [0, extent).
struct Span {
    // Inclusive start; high is the exclusive end, as left + width of a QRect.
    int low;
    int high;
};

// Keeps one axis of the frame on the picture. `keepMargins`: an edge dragged past the picture
// goes back to its last margin instead of stopping at the edge.
Span keepSpan(Span s, bool lowDragged, bool highDragged, int extent, int lastLow, int lastHigh,
              bool keepMargins) {
    // Capping at extent keeps both clamps below with their lower bound at or under their upper
    // bound, also on a picture narrower than kMinFrameSize.
    const int minSize = std::min(kMinFrameSize, extent);
    if (!lowDragged && !highDragged) {
        // Moved whole: the size stays and the frame stops at the edges.
        const int size = std::min(s.high - s.low, extent);
        s.low = std::clamp(s.low, 0, extent - size);
        s.high = s.low + size;
        return s;
    }
    // keepMargins is passed true only for the horizontal axis, so a left edge pulled past the
    // picture returns to last.Left while a top edge stops at 0.
    if (lowDragged && s.low < 0)
        s.low = keepMargins ? lastLow : 0;
    if (highDragged && s.high > extent)
        s.high = keepMargins ? extent - lastHigh : extent;
    // Whatever the steps above left, the frame lies inside and keeps its least size.
    s.low = std::clamp(s.low, 0, extent - minSize);
    s.high = std::clamp(s.high, s.low + minSize, extent);
    return s;
}

} // namespace

QRect KeepFrameOnPicture(const QRect& proposed, Qt::Edges dragged, QSize picture,
                         const CropMargins& last) {
    if (picture.isEmpty())
        return {};
    // The QRect is split into two half-open spans so each axis is clamped on its own with its own
    // dragged edges and last margins.
    const Span x = keepSpan({proposed.left(), proposed.left() + proposed.width()},
                            dragged.testFlag(Qt::LeftEdge), dragged.testFlag(Qt::RightEdge),
                            picture.width(), last.Left, last.Right, true);
    const Span y = keepSpan({proposed.top(), proposed.top() + proposed.height()},
                            dragged.testFlag(Qt::TopEdge), dragged.testFlag(Qt::BottomEdge),
                            picture.height(), last.Up, last.Down, false);
    return QRect(x.low, y.low, x.high - x.low, y.high - y.low);
}

// Picture 320 wide, source 1280: a margin of 5 scales by 4 to 20. Halving and doubling with
// integer division drops an odd result to even, so an unscaled 3 becomes 2, and a negative result
// becomes 0.
CropMargins SourceMargins(const CropMargins& preview, QSize picture, QSize source) {
    if (picture.isEmpty() || source.isEmpty())
        return {};
    // When the two extents are equal the value is not multiplied, so it only goes through the
    // rounding.
    const auto scaled = [](int value, int sourceExtent, int pictureExtent) {
        double v = value;
        if (pictureExtent != sourceExtent)
            v = v * (double(sourceExtent) / double(pictureExtent));
        return std::max(0, jobs::roundHalfEven(v) / 2 * 2);
    };
    CropMargins m;
    m.Up = scaled(preview.Up, source.height(), picture.height());
    m.Down = scaled(preview.Down, source.height(), picture.height());
    m.Left = scaled(preview.Left, source.width(), picture.width());
    m.Right = scaled(preview.Right, source.width(), picture.width());
    return m;
}

int ZoomIndexOfMode(const QString& mode) {
    // Any mode not listed falls to 0, the same index as "full".
    if (mode == "full")
        return 0;
    if (mode == "lbox")
        return 1;
    if (mode == "orig" || mode == "cent")
        return -1;
    return 0;
}

std::optional<QString> ZoomModeOfIndex(int index) {
    // -1 and every index other than 0 and 1 give no mode, so a stored "orig" or "cent" shown as no
    // selection stays stored.
    if (index == 0)
        return QStringLiteral("full");
    if (index == 1)
        return QStringLiteral("lbox");
    return std::nullopt;
}

QString CropSourceLabel(const QString& path) {
    return ShortenedPath(path, 44);
}

QString CropSourceLabel(const QString& path, const QFontMetrics& metrics, int width) {
    // The start is the 44-character shortened form of the path, or the whole path when it has at
    // most 50 characters.
    QString text = CropSourceLabel(path);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString suffix = QFileInfo(path).suffix();
    const QString tail = ".." + (suffix.isEmpty() ? QString() : "." + suffix) + "  ";
    // Tries from at most 44 leading characters downward and returns the first text that fits; when
    // even one character is too wide, only the tail is returned.
    for (int keep = int(std::min<qsizetype>(44, path.size())); keep > 0; --keep) {
        text = path.left(keep) + tail;
        if (metrics.horizontalAdvance(text) <= width)
            return text;
    }
    return tail;
}

} // namespace vorlin::preview
