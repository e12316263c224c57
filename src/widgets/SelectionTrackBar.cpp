#include "widgets/SelectionTrackBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace vorlin::widgets {

TSelectionTrackBar::TSelectionTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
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

QRect TSelectionTrackBar::channelRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

int TSelectionTrackBar::pixelOf(int position) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QRect groove = channelRect();
    const int span = groove.width() - handle.width();
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), position, span);
}

int TSelectionTrackBar::valueAt(int x) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QRect groove = channelRect();
    const int span = groove.width() - handle.width();
    return QStyle::sliderValueFromPosition(minimum(), maximum(),
                                           x - groove.x() - handle.width() / 2, span);
}

QRect TSelectionTrackBar::selectionRect() const {
    const int start = std::max(selStart_, minimum());
    const int end = std::min(selEnd_, maximum());
    if (start >= end)
        return {};
    const QRect groove = channelRect();
    const int left = pixelOf(start);
    const int right = pixelOf(end);
    return QRect(left, groove.bottom() + 1, right - left + 1, 4);
}

void TSelectionTrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // A press beside the thumb moves it there first; the press then grabs it for a drag.
        if (!handle.contains(event->position().toPoint()))
            setValue(valueAt(event->position().toPoint().x()));
    }
    QSlider::mousePressEvent(event);
}

void TSelectionTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    const QRect band = selectionRect();
    if (band.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(band, palette().color(QPalette::Highlight));
}

} // namespace vorlin::widgets
