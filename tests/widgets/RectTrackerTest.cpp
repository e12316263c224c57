// The crop frame driven by real mouse events on its handles and its inside.
#include "widgets/RectTracker.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using vorlin::widgets::TRectTracker;

class RectTrackerTest : public testing::Test {
protected:
    void SetUp() override {
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        tracker = new TRectTracker(parent.get());
        tracker->setGeometry(50, 40, 200, 150);
        parent->show();
        QObject::connect(tracker, &TRectTracker::trackerMouseMove, [this](int x, int y) {
            moves.push_back({tracker->geometry(), QPoint(x, y), tracker->dragEdges()});
        });
        QObject::connect(tracker, &TRectTracker::trackerMouseDown, [this] { ++downs; });
    }
    // Presses at `from` (tracker coordinates), moves the pointer by `delta` in a few steps
    // and releases; each step is sent where the pointer is relative to the tracker by then.
    void drag(QPoint from, QPoint delta, int steps = 4) {
        const QPoint startGlobal = tracker->mapToGlobal(from);
        QTest::mousePress(tracker, Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(tracker, tracker->mapFromGlobal(startGlobal + delta * i / steps));
        QTest::mouseRelease(tracker, Qt::LeftButton, {},
                            tracker->mapFromGlobal(startGlobal + delta));
    }
    QPoint handleCentre(Qt::Edges edges) const {
        for (const auto& h : tracker->handles())
            if (h.edges == edges)
                return h.rect.center();
        ADD_FAILURE() << "no handle";
        return {};
    }

    struct Move {
        QRect geometry;
        QPoint pointer;
        Qt::Edges edges;
    };
    std::unique_ptr<QWidget> parent;
    TRectTracker* tracker = nullptr;
    std::vector<Move> moves;
    int downs = 0;
};

TEST_F(RectTrackerTest, EachHandleMovesItsOwnEdgesAndTheInsideMovesTheFrame) {
    struct {
        Qt::Edges handle;
        QRect expected; // after a drag by (+12, +8) from (50, 40, 200, 150)
    } const cases[] = {
        {Qt::LeftEdge | Qt::TopEdge, QRect(62, 48, 188, 142)},
        {Qt::TopEdge, QRect(50, 48, 200, 142)},
        {Qt::RightEdge | Qt::TopEdge, QRect(50, 48, 212, 142)},
        {Qt::RightEdge, QRect(50, 40, 212, 150)},
        {Qt::RightEdge | Qt::BottomEdge, QRect(50, 40, 212, 158)},
        {Qt::BottomEdge, QRect(50, 40, 200, 158)},
        {Qt::LeftEdge | Qt::BottomEdge, QRect(62, 40, 188, 158)},
        {Qt::LeftEdge, QRect(62, 40, 188, 150)},
        {{}, QRect(62, 48, 200, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle edges " << int(c.handle));
        tracker->setGeometry(50, 40, 200, 150);
        moves.clear();
        const QPoint from = c.handle ? handleCentre(c.handle) : QPoint(100, 70);
        drag(from, QPoint(12, 8));
        EXPECT_EQ(tracker->geometry(), c.expected);
        ASSERT_FALSE(moves.empty());
        // Each move signal comes after the frame took the drag, with the pointer in the frame's
        // own coordinates and the edges being dragged.
        EXPECT_EQ(moves.back().geometry, c.expected);
        EXPECT_EQ(moves.back().pointer,
                  from + QPoint(12, 8) - (c.expected.topLeft() - QPoint(50, 40)));
        EXPECT_EQ(moves.back().edges, c.handle);
    }
    EXPECT_EQ(downs, 9);
    EXPECT_EQ(tracker->dragEdges(), Qt::Edges());
}

TEST_F(RectTrackerTest, NeverSmallerThanTenByTen) {
    drag(handleCentre(Qt::RightEdge | Qt::BottomEdge), QPoint(-400, -400));
    EXPECT_EQ(tracker->geometry(), QRect(50, 40, 10, 10));
    tracker->setGeometry(50, 40, 200, 150);
    drag(handleCentre(Qt::LeftEdge), QPoint(300, 0));
    // The right edge stays where it was.
    EXPECT_EQ(tracker->geometry(), QRect(240, 40, 10, 150));
    tracker->setGeometry(0, 0, 3, 3);
    EXPECT_EQ(tracker->size(), QSize(10, 10));
}

TEST_F(RectTrackerTest, InnerRectIsTwoPixelsInside) {
    EXPECT_EQ(tracker->TrackerInnerRect(), QRect(52, 42, 196, 146));
    // The right and bottom edges of the inner rectangle, counted as the frame counts them.
    const QRect r = tracker->TrackerInnerRect();
    EXPECT_EQ(r.left() + r.width(), 50 + 200 - 2);
    EXPECT_EQ(r.top() + r.height(), 40 + 150 - 2);
}

TEST_F(RectTrackerTest, DrawsAFrameAndHandlesAndLetsThePictureShowThrough) {
    parent->setAutoFillBackground(true);
    QPalette p = parent->palette();
    p.setColor(QPalette::Window, QColor(0, 200, 0));
    parent->setPalette(p);
    const QImage shot = parent->grab().toImage();
    EXPECT_EQ(shot.pixelColor(150, 115), QColor(0, 200, 0)); // inside: untouched
    EXPECT_EQ(shot.pixelColor(50, 40), QColor(Qt::black));   // corner handle's rim
    EXPECT_EQ(shot.pixelColor(52, 42), QColor(Qt::white));   // and its face
    EXPECT_EQ(shot.pixelColor(249, 189), QColor(Qt::black));
}

} // namespace
