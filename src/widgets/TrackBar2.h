#pragma once

#include <QWidget>

#include <cstdint>

namespace vorlin::widgets {

// A horizontal track bar with two thumbs that select a range: the lower thumb (PositionL) stays
// below the upper one (PositionU). The limits hold whoever sets a position, the user or the
// program:
//  - PositionL at or above PositionU goes to PositionU - 1, otherwise it is clamped to Min..Max;
//  - PositionU above Max goes to Max, at or below PositionL to PositionL + 1;
//  - a result outside Min..Max is clamped again, so a range of one value (Min = Max) holds both
//    thumbs on it.
// OnChange is emitted whenever a position changes (not when a setter leaves it as it was).
class TTrackBar2 : public QWidget {
    Q_OBJECT
public:
    explicit TTrackBar2(QWidget* parent = nullptr);

    int32_t Min() const { return min_; }
    int32_t Max() const { return max_; }
    int32_t PositionL() const { return lower_; }
    int32_t PositionU() const { return upper_; }
    // Changing a limit moves thumbs that lie outside the new range onto it.
    void setMin(int32_t value);
    void setMax(int32_t value);
    void setPositionL(int32_t value);
    void setPositionU(int32_t value);

    // Centre of a thumb in widget coordinates, for a value in Min..Max.
    int thumbX(int32_t value) const;
    // The value a horizontal widget coordinate stands for.
    int32_t valueAt(int x) const;

    QSize sizeHint() const override { return {237, 26}; }

signals:
    void OnChange();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Thumb { None, Lower, Upper };
    void setBoth(int32_t lower, int32_t upper);

    int32_t min_ = 0;
    int32_t max_ = 10;
    int32_t lower_ = 0;
    int32_t upper_ = 10;
    Thumb dragging_ = Thumb::None;
};

} // namespace vorlin::widgets
