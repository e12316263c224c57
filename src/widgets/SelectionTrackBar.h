#pragma once

#include <QSlider>

namespace vorlin::widgets {

// A horizontal track bar that also shows a selected range (a band along its channel), and
// whose thumb jumps to the spot where the channel is pressed, so that one click picks a
// position.
class TSelectionTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TSelectionTrackBar(QWidget* parent = nullptr);

    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }
    void SetSelStart(int position);
    void SetSelEnd(int position);
    void SetSelection(int start, int end);

    // Where the band is drawn, in the bar's coordinates (empty when start >= end).
    QRect selectionRect() const;
    // The bar's value for a point on it.
    int valueAt(int x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect channelRect() const;
    int pixelOf(int position) const;

    int selStart_ = 0;
    int selEnd_ = 0;
};

} // namespace vorlin::widgets
