/*
 * A slider that turns a press off the thumb into a jump followed by the normal thumb drag, and can
 * paint its groove without a thumb.
 */
#include "widgets/SeekBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace vorlin::widgets {

SeekBar::SeekBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void SeekBar::setSliderVisible(bool visible) {
    sliderVisible_ = visible;
    update();
}

int SeekBar::valueAt(int x) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The thumb's centre travels over span pixels starting half a thumb into the groove; a bar too
    // narrow for its thumb gives the minimum.
    const int span = groove.width() - handle.width();
    if (span <= 0)
        return minimum();
    // Subtracting half a thumb treats the pointer as the thumb's centre: with the groove at x 0
    // and 110 wide, a thumb 10 wide and range 0..1000, a press at x 55 is position 50 of 100, so
    // 500.
    return QStyle::sliderValueFromPosition(
        minimum(), maximum(), x - groove.x() - handle.width() / 2, span, opt.upsideDown);
}

void SeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled()) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        // Off the thumb: jump there first, so the press below grabs the thumb for dragging.
        if (!handle.contains(event->position().toPoint()))
            setValue(valueAt(event->position().toPoint().x()));
    }
    QSlider::mousePressEvent(event);
}

void SeekBar::paintEvent(QPaintEvent* event) {
    if (sliderVisible_) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // Only the groove is drawn, which leaves the thumb out.
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &painter, this);
}

} // namespace vorlin::widgets
