/*
 * Draws a crop frame and moves or resizes itself by setting its own geometry in its parent. A
 * press records the handle edges under the pointer, the global press point and the starting
 * geometry. Each move with the left button held rebuilds the bounds from that start plus the
 * global offset, and release ends the drag. Without a drag, moves only change the cursor, and
 * handles are recomputed from the current size on every paint and hit test.
 */
#include "widgets/RectTracker.h"

#include <QMouseEvent>
#include <QPainter>

namespace vorlin::widgets {

TRectTracker::TRectTracker(QWidget* parent) : QWidget(parent) {
    // Matches the smallest size a resize drag allows.
    setMinimumSize(kMinSize, kMinSize);
    setMouseTracking(true); // the cursor shows what a drag at the pointer would do
    setCursor(Qt::SizeAllCursor);
}

QRect TRectTracker::TrackerInnerRect() const {
    const QRect g = geometry();
    // Example: geometry (10, 10, 40, 30) gives (12, 12, 36, 26).
    return QRect(g.left() + 2, g.top() + 2, g.width() - 4, g.height() - 4);
}

std::array<TRectTracker::Handle, 8> TRectTracker::handles() const {
    const int s = kHandleSize;
    const int right = width() - s;
    const int bottom = height() - s;
    const int midX = (width() - s) / 2;
    const int midY = (height() - s) / 2;
    // edgesAt takes the first hit in this order, which decides between overlapping handles on a
    // small frame: at width 10 midX is 2, so a point on both the top-left corner and the top
    // middle resizes the corner.
    return {{
        {QRect(0, 0, s, s), Qt::LeftEdge | Qt::TopEdge},
        {QRect(midX, 0, s, s), Qt::TopEdge},
        {QRect(right, 0, s, s), Qt::RightEdge | Qt::TopEdge},
        {QRect(right, midY, s, s), Qt::RightEdge},
        {QRect(right, bottom, s, s), Qt::RightEdge | Qt::BottomEdge},
        {QRect(midX, bottom, s, s), Qt::BottomEdge},
        {QRect(0, bottom, s, s), Qt::LeftEdge | Qt::BottomEdge},
        {QRect(0, midY, s, s), Qt::LeftEdge},
    }};
}

Qt::Edges TRectTracker::edgesAt(QPoint pos) const {
    for (const Handle& h : handles()) {
        // One pixel of slack around each handle makes them easier to catch.
        if (h.rect.adjusted(-1, -1, 1, 1).contains(pos))
            return h.edges;
    }
    // No edges means a press here moves the whole frame.
    return {};
}

void TRectTracker::updateCursor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top-left and bottom-right corners resize along the falling diagonal, the other two
        // corners along the rising one.
        const bool falling =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else if (horizontal) {
        setCursor(Qt::SizeHorCursor);
    } else if (vertical) {
        setCursor(Qt::SizeVerCursor);
    } else {
        setCursor(Qt::SizeAllCursor);
    }
}

void TRectTracker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The inset puts the line through the handle centres, and the extra pixel on the right and
    // bottom offsets drawRect stroking one pixel past the rectangle; at width 20 the right handle
    // covers 15..19 and the line lands on 17.
    const QRect frame = rect().adjusted(kHandleSize / 2, kHandleSize / 2, -kHandleSize / 2 - 1,
                                        -kHandleSize / 2 - 1);
    // A dotted line that shows on dark and light pictures alike.
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(frame);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.drawRect(frame);
    for (const Handle& h : handles()) {
        painter.fillRect(h.rect, Qt::black);
        painter.fillRect(h.rect.adjusted(1, 1, -1, -1), Qt::white);
    }
}

void TRectTracker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    edges_ = edgesAt(event->position().toPoint());
    pressGlobal_ = event->globalPosition().toPoint();
    startGeometry_ = geometry();
    event->accept();
    emit trackerMouseDown();
}

void TRectTracker::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        updateCursor(edgesAt(event->position().toPoint()));
        return;
    }
    // Global coordinates, because the widget itself moves during the drag and local positions
    // would shift with it.
    const QPoint delta = event->globalPosition().toPoint() - pressGlobal_;
    // Edges as left/top inclusive and right/bottom exclusive.
    int left = startGeometry_.left();
    int top = startGeometry_.top();
    int right = left + startGeometry_.width();
    int bottom = top + startGeometry_.height();
    if (!edges_) {
        left += delta.x();
        right += delta.x();
        top += delta.y();
        bottom += delta.y();
    } else {
        // Each moved edge stops kMinSize short of the opposite one: from left 100 and right 160, a
        // left drag of +55 stops at 150, leaving width 10.
        if (edges_ & Qt::LeftEdge)
            left = std::min(left + delta.x(), right - kMinSize);
        if (edges_ & Qt::RightEdge)
            right = std::max(right + delta.x(), left + kMinSize);
        if (edges_ & Qt::TopEdge)
            top = std::min(top + delta.y(), bottom - kMinSize);
        if (edges_ & Qt::BottomEdge)
            bottom = std::max(bottom + delta.y(), top + kMinSize);
    }
    setGeometry(left, top, right - left, bottom - top);
    event->accept();
    // Mapped after setGeometry, so the reported point is relative to the new bounds.
    const QPoint local = mapFromGlobal(event->globalPosition().toPoint());
    emit trackerMouseMove(local.x(), local.y());
}

void TRectTracker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        // Cleared so dragEdges reports none between drags.
        edges_ = {};
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace vorlin::widgets
