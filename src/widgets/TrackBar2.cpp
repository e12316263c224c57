/*
 * A two-thumb range bar whose setters enforce ordering and limits, and the mouse goes through
 * those same setters. Values map linearly onto the width between two margins, with thumbX and
 * valueAt as inverses. A press picks the nearer thumb and moves it at once, and each change passes
 * through setBoth, which repaints and signals only on a real change.
 */
#include "widgets/TrackBar2.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vorlin::widgets {
namespace {

// Room left and right of the groove for half a thumb.
constexpr int kMargin = 7;
// A thumb reaches this far either side of its centre, so at the ends of the range it stays within
// the margins.
constexpr int kThumbHalfWidth = 5;

int32_t clampTo(int64_t value, int32_t low, int32_t high) {
    // The 64-bit input lets callers pass sums such as upper_ - 1 without overflow; max(low, high)
    // keeps clamp's requirement that low not exceed high.
    return int32_t(std::clamp<int64_t>(value, low, std::max(low, high)));
}

} // namespace

TTrackBar2::TTrackBar2(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(22);
}

void TTrackBar2::setBoth(int32_t lower, int32_t upper) {
    if (lower == lower_ && upper == upper_)
        return;
    lower_ = lower;
    upper_ = upper;
    update();
    emit OnChange();
}

void TTrackBar2::setPositionL(int32_t value) {
    // With Min 0, Max 10 and PositionU 5, a request for 7 gives 4. With PositionU at Min, Min - 1
    // is clamped back to Min, so both thumbs share it.
    int64_t lower = value >= upper_ ? int64_t(upper_) - 1 : value;
    setBoth(clampTo(lower, min_, max_), upper_);
}

void TTrackBar2::setPositionU(int32_t value) {
    int64_t upper = value > max_ ? max_ : value;
    if (upper <= lower_)
        upper = int64_t(lower_) + 1;
    setBoth(lower_, clampTo(upper, min_, max_));
}

void TTrackBar2::setMin(int32_t value) {
    min_ = value;
    // Raises Max if needed so the limits never cross, then pulls both thumbs into range, where
    // both can end on the same value.
    max_ = std::max(max_, min_);
    setBoth(clampTo(lower_, min_, max_), clampTo(upper_, min_, max_));
    // Repaints even when setBoth left the positions alone, since thumb pixels depend on the
    // limits.
    update();
}

void TTrackBar2::setMax(int32_t value) {
    max_ = value;
    min_ = std::min(min_, max_);
    setBoth(clampTo(lower_, min_, max_), clampTo(upper_, min_, max_));
    update();
}

int TTrackBar2::thumbX(int32_t value) const {
    const int span = std::max(1, width() - 2 * kMargin);
    if (max_ <= min_)
        return kMargin;
    const double f = double(int64_t(value) - min_) / double(int64_t(max_) - min_);
    // Width 114 leaves a span of 100; with range 0..10, value 3 lands at 7 + 30 = 37.
    return kMargin + int(std::lround(f * span));
}

int32_t TTrackBar2::valueAt(int x) const {
    const int span = std::max(1, width() - 2 * kMargin);
    const double f = double(x - kMargin) / span;
    // Rounded to the nearest value and clamped, so presses in the margins give Min or Max.
    return clampTo(std::llround(min_ + f * (double(int64_t(max_) - min_))), min_, max_);
}

void TTrackBar2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int grooveY = height() / 2 - 2;
    const QRect groove(kMargin, grooveY, width() - 2 * kMargin, 4);
    p.fillRect(groove, palette().color(QPalette::Mid));
    const int xl = thumbX(lower_);
    const int xu = thumbX(upper_);
    p.fillRect(QRect(QPoint(xl, grooveY), QPoint(xu, grooveY + 3)),
               palette().color(isEnabled() ? QPalette::Highlight : QPalette::Dark));
    // The lower thumb points right, the upper one left, towards the range they hold.
    const auto thumb = [&](int x, bool lower) {
        QPainterPath path;
        // The tip is on the groove's middle row, a whole pixel like the groove's edges.
        const int top = 2, tip = grooveY + 2, bottom = height() - 3;
        const int h = kThumbHalfWidth;
        if (lower) {
            path.moveTo(x - h, top);
            path.lineTo(x + 1, top);
            path.lineTo(x + h, tip);
            path.lineTo(x + 1, bottom);
            path.lineTo(x - h, bottom);
        } else {
            path.moveTo(x + h, top);
            path.lineTo(x - 1, top);
            path.lineTo(x - h, tip);
            path.lineTo(x - 1, bottom);
            path.lineTo(x + h, bottom);
        }
        path.closeSubpath();
        p.fillPath(path, palette().color(QPalette::Button));
        p.setPen(palette().color(QPalette::Shadow));
        p.drawPath(path);
    };
    thumb(xl, true);
    thumb(xu, false);
}

void TTrackBar2::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->position().toPoint().x();
    // Thumbs at 37 and 57 with a press at 45 give distances 8 and 12, so the lower thumb is taken.
    const int dl = std::abs(x - thumbX(lower_));
    const int du = std::abs(x - thumbX(upper_));
    // On coinciding thumbs, the side of the click tells which one the user means.
    if (dl < du || (dl == du && x < thumbX(lower_)))
        dragging_ = Thumb::Lower;
    else
        dragging_ = Thumb::Upper;
    // Moves the chosen thumb to the press point at once, through the same path as a drag.
    mouseMoveEvent(event);
}

void TTrackBar2::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ == Thumb::None)
        return;
    // Dragged values pass through setPositionL and setPositionU, so one thumb cannot be dragged
    // past the other.
    const int32_t value = valueAt(event->position().toPoint().x());
    if (dragging_ == Thumb::Lower)
        setPositionL(value);
    else
        setPositionU(value);
}

void TTrackBar2::mouseReleaseEvent(QMouseEvent* event) {
    mouseMoveEvent(event);
    dragging_ = Thumb::None;
}

} // namespace vorlin::widgets
