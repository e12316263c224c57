#pragma once

#include "widgets/SeekBar.h"

namespace vorlin::widgets {

// A seek bar that also shows a selected range: a band along its channel.
class TSelectionTrackBar : public SeekBar {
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pixelOf(int position) const;

    int selStart_ = 0;
    int selEnd_ = 0;
};

} // namespace vorlin::widgets
