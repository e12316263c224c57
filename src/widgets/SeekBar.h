#pragma once

#include <QSlider>

namespace vorlin::widgets {

// A horizontal slider for seeking: a press on the groove puts the thumb under the pointer at
// once (instead of stepping a page towards it), and the thumb can be hidden while there is
// nothing to seek in.
class SeekBar : public QSlider {
    Q_OBJECT
public:
    explicit SeekBar(QWidget* parent = nullptr);

    bool sliderVisible() const { return sliderVisible_; }
    void setSliderVisible(bool visible);

    // The value a press at the x coordinate (in the bar's own pixels) gives.
    int valueAt(int x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool sliderVisible_ = true;
};

} // namespace vorlin::widgets
