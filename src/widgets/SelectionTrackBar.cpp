/*
 * Adds a highlighted band for a selected range, painted below the groove after the seek bar has
 * drawn itself. The setters only store values and repaint, without ordering start and end.
 */
#include "widgets/SelectionTrackBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace vorlin::widgets {

TSelectionTrackBar::TSelectionTrackBar(QWidget* parent) : SeekBar(parent) {
    setTickPosition(QSlider::NoTicks);
}

void TSelectionTrackBar::SetSelStart(int position) {
    selStart_ = position;
    update();
}

void TSelectionTrackBar::SetSelEnd(int position) {
    selEnd_ = position;
    update();
}

void TSelectionTrackBar::SetSelection(int start, int end) {
    selStart_ = start;
    selEnd_ = end;
    update();
}

int TSelectionTrackBar::pixelOf(int position) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    // Inverse of SeekBar::valueAt: with the groove at x 0 and 110 wide, a thumb 10 wide and range
    // 0..1000, position 500 gives 5 + 50 = 55, the pixel of the thumb's centre.
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), position, span);
}

QRect TSelectionTrackBar::selectionRect() const {
    // Clamped to the bar's range, so a selection reaching past either end is cut off there.
    const int start = std::max(selStart_, minimum());
    const int end = std::min(selEnd_, maximum());
    if (start >= end)
        return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int left = pixelOf(start);
    const int right = pixelOf(end);
    // Starts on the row below the groove and is four pixels tall; the +1 covers both end pixels,
    // so 5 to 55 gives width 51.
    return QRect(left, groove.bottom() + 1, right - left + 1, 4);
}

void TSelectionTrackBar::paintEvent(QPaintEvent* event) {
    SeekBar::paintEvent(event);
    const QRect band = selectionRect();
    if (band.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(band, palette().color(QPalette::Highlight));
}

} // namespace vorlin::widgets
