#pragma once

#include <QWidget>

#include <array>

namespace vorlin::widgets {

// A crop frame over a picture: a dotted rectangle with eight 5 x 5 drag handles (corners and
// edge middles). Dragging inside moves it, dragging a handle resizes it; it never gets smaller
// than 10 x 10. Its bounds are its geometry in the parent's coordinates. The mouse-down and
// mouse-move signals fire after the tracker has moved or resized itself for the drag, so
// that a handler can correct the bounds it finds.
class TRectTracker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinSize = 10;
    static constexpr int kHandleSize = 5;

    explicit TRectTracker(QWidget* parent = nullptr);

    // The frame less two pixels on every side, in the parent's coordinates.
    QRect TrackerInnerRect() const;
    // The edges the current drag moves: none for a move of the whole frame (and when no drag
    // is going on).
    Qt::Edges dragEdges() const { return edges_; }
    bool dragging() const { return dragging_; }

    // The eight handles in the tracker's own coordinates, with the edges each one moves.
    struct Handle {
        QRect rect;
        Qt::Edges edges;
    };
    std::array<Handle, 8> handles() const;

signals:
    void trackerMouseDown();
    // The pointer's position in the tracker's own coordinates, after the drag was applied.
    void trackerMouseMove(int X, int Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges edgesAt(QPoint pos) const;
    void updateCursor(Qt::Edges edges);

    bool dragging_ = false;
    Qt::Edges edges_;
    QPoint pressGlobal_;
    QRect startGeometry_;
};

} // namespace vorlin::widgets
