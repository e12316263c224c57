// The two-thumb range bar and the layered picture view, driven with mouse events.
#include "widgets/LayeredView.h"
#include "widgets/TrackBar2.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

using namespace vorlin::widgets;

// A move with the left button held, as a drag delivers it.
void dragTo(QWidget* w, const QPoint& pos) {
    // The button that caused the event is NoButton while the held buttons include LeftButton,
    // which is how a move during a drag arrives.
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// The midpoint step gives the widget one intermediate position before the end point.
void drag(QWidget* w, const QPoint& from, const QPoint& to) {
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
    dragTo(w, (from + to) / 2);
    dragTo(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

TEST(TrackBar2, PositionsKeepTheirLimitsWhoeverSetsThem) {
    struct Case {
        const char* name;
        bool lower;
        int32_t value;
        int32_t expectL, expectU;
    };
    // From Min 0, Max 10, range 2..8.
    const Case cases[] = {
        {"lower inside", true, 5, 5, 8},      {"lower onto upper", true, 8, 7, 8},
        {"lower past upper", true, 9, 7, 8},  {"lower below min", true, -3, 0, 8},
        {"upper inside", false, 6, 2, 6},     {"upper past max", false, 20, 2, 10},
        {"upper onto lower", false, 2, 2, 3}, {"upper below lower", false, -1, 2, 3},
    };
    // A fresh bar for each case, so no case sees the result of the one before.
    for (const Case& c : cases) {
        TTrackBar2 bar;
        bar.setMax(10);
        bar.setPositionU(8);
        bar.setPositionL(2);
        QSignalSpy changes(&bar, &TTrackBar2::OnChange);
        if (c.lower)
            bar.setPositionL(c.value);
        else
            bar.setPositionU(c.value);
        EXPECT_EQ(bar.PositionL(), c.expectL) << c.name;
        EXPECT_EQ(bar.PositionU(), c.expectU) << c.name;
        // Every listed case differs from the starting 2..8, so each one expects exactly one
        // OnChange.
        const bool moved = c.expectL != 2 || c.expectU != 8;
        EXPECT_EQ(changes.count(), moved ? 1 : 0) << c.name;
        EXPECT_LT(bar.PositionL(), bar.PositionU()) << c.name;
    }
}

TEST(TrackBar2, ShrinkingTheRangeMovesTheThumbsOntoIt) {
    TTrackBar2 bar;
    bar.setMax(100);
    bar.setPositionU(90);
    bar.setPositionL(50);
    // Lowering Max to 30 pulls the upper thumb from 90 down to 30, and the lower thumb from 50
    // also ends on 30.
    bar.setMax(30);
    EXPECT_EQ(bar.PositionU(), 30);
    EXPECT_EQ(bar.PositionL(), 30);
    // A file shorter than a second: one value, both thumbs on it, and no way off it.
    bar.setMax(0);
    bar.setPositionL(0);
    bar.setPositionU(0);
    EXPECT_EQ(bar.PositionL(), 0);
    EXPECT_EQ(bar.PositionU(), 0);
    bar.setPositionU(5);
    bar.setPositionL(-5);
    EXPECT_EQ(bar.PositionL(), 0);
    EXPECT_EQ(bar.PositionU(), 0);
}

TEST(TrackBar2, DraggingAThumbStopsOneBelowTheOther) {
    TTrackBar2 bar;
    // thumbX maps a position to a pixel, so the drags below do not depend on this width.
    bar.resize(237, 26);
    bar.setMax(20);
    bar.setPositionU(15);
    bar.setPositionL(5);
    bar.show();
    QSignalSpy changes(&bar, &TTrackBar2::OnChange);
    const int y = bar.height() / 2;
    drag(&bar, {bar.thumbX(5), y}, {bar.thumbX(10), y});
    EXPECT_EQ(bar.PositionL(), 10);
    EXPECT_GT(changes.count(), 0);
    // Past the upper thumb: held one below it.
    drag(&bar, {bar.thumbX(10), y}, {bar.width() - 1, y});
    EXPECT_EQ(bar.PositionL(), 14);
    EXPECT_EQ(bar.PositionU(), 15);
    // The upper thumb dragged beyond the right end stops at Max.
    drag(&bar, {bar.thumbX(15) + 2, y}, {bar.width() + 40, y});
    EXPECT_EQ(bar.PositionU(), 20);
}

QImage solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

// A 200x100 picture in a 400x300 view: scale 2, picture from (0, 50) to (400, 250).
class LayeredViewTest : public testing::Test {
protected:
    // The two connections act as a caller would: a press on a layer selects it, and a press on no
    // layer (hit -1) clears the selection.
    void SetUp() override {
        view.resize(400, 300);
        view.setBitmap(solid(200, 100, Qt::black));
        view.show();
        QObject::connect(&view, &LayeredView::layerMouseDown, &view,
                         [this](int id) { view.setSelectedLayer(id); });
        QObject::connect(&view, &LayeredView::mouseDown, &view,
                         [this](Qt::MouseButton, const QPoint&, int hit) {
                             if (hit == -1)
                                 view.setSelectedLayer(-1);
                         });
    }
    LayeredView view;
};

TEST_F(LayeredViewTest, PictureFitsTheViewAndLayersScaleWithIt) {
    // Scale is min(400/200, 300/100) = 2, so the picture is 400x200, centred down by (300 - 200) /
    // 2 = 50.
    EXPECT_EQ(view.pictureRect(), QRectF(0, 50, 400, 200));
    EXPECT_DOUBLE_EQ(view.scale(), 2.0);
    const int id = view.addLayer(solid(20, 10, Qt::red), {30, 40}, 255, 0);
    // Picture (30, 40) maps to (0 + 30*2, 50 + 40*2) = (60, 130), and the 20x10 size doubles to
    // 40x20.
    EXPECT_EQ(view.layerViewRect(id), QRectF(60, 130, 40, 20));
    const QImage shown = view.grabImage();
    EXPECT_EQ(QColor(shown.pixel(61, 131)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(98, 148)), QColor(Qt::red));
    // x 58 lies left of the layer's edge at 60, and y 151 lies below its bottom at 130 + 20 = 150.
    EXPECT_EQ(QColor(shown.pixel(58, 131)), QColor(Qt::black));
    EXPECT_EQ(QColor(shown.pixel(61, 151)), QColor(Qt::black));
    // A wider view: the picture is centred across.
    view.resize(600, 200);
    EXPECT_EQ(view.pictureRect(), QRectF(100, 0, 400, 200));
    EXPECT_EQ(view.layerViewRect(id), QRectF(160, 80, 40, 20));
}

TEST_F(LayeredViewTest, DraggingTheSelectedLayerMovesItInPicturePixels) {
    const int id = view.addLayer(solid(20, 10, Qt::red), {30, 40}, 255, 0);
    QSignalSpy moves(&view, &LayeredView::layerMoved);
    // The first press selects the layer and drags it at once.
    drag(&view, {70, 135}, {110, 155});
    EXPECT_EQ(view.selectedLayer(), id);
    EXPECT_EQ(view.layer(id)->topLeft, QPointF(50, 50));
    EXPECT_GT(moves.count(), 0);
    const QImage shown = view.grabImage();
    EXPECT_EQ(QColor(shown.pixel(101, 151)), QColor(Qt::red));
    EXPECT_EQ(QColor(shown.pixel(65, 135)), QColor(Qt::black));
    // Half pixels of the picture are kept while dragging.
    drag(&view, {110, 155}, {111, 156});
    EXPECT_EQ(view.layer(id)->topLeft, QPointF(50.5, 50.5));
    // A press beside every layer clears the selection and moves nothing.
    drag(&view, {300, 200}, {320, 220});
    EXPECT_EQ(view.selectedLayer(), -1);
    EXPECT_EQ(view.layer(id)->topLeft, QPointF(50.5, 50.5));
}

TEST_F(LayeredViewTest, TopLayerIsHitAndDrawnOverTheOthersWithItsOpacity) {
    const int bottom = view.addLayer(solid(50, 50, Qt::red), {0, 0}, 255, 0);
    const int top = view.addLayer(solid(50, 50, Qt::blue), {25, 0}, 128, 1);
    // Picture (40, 10) lies in both layers: the bottom covers x 0..50 and the top covers 25..75.
    const QPoint overlap = view.toView({40, 10}).toPoint();
    EXPECT_EQ(view.layerAt(overlap), top);
    QColor c = view.grabImage().pixel(overlap);
    // Blue at opacity 128 over red gives about 128 blue, and red is left with 255 - 128 = 127.
    EXPECT_NEAR(c.blue(), 128, 2);
    EXPECT_NEAR(c.red(), 127, 2);
    // Moving the top layer down one place puts it first in layerOrder, so the red layer is now hit
    // at the overlap and drawn there unblended.
    view.moveLayer(top, -1);
    EXPECT_EQ(view.layerOrder(), (std::vector<int>{top, bottom}));
    EXPECT_EQ(view.layerAt(overlap), bottom);
    EXPECT_EQ(QColor(view.grabImage().pixel(overlap)), QColor(Qt::red));
    // Hidden layers are neither drawn nor hit.
    view.setLayerVisible(bottom, false);
    EXPECT_EQ(view.layerAt(overlap), top);
    view.setLayerVisible(top, false);
    EXPECT_EQ(view.layerAt(overlap), -1);
    EXPECT_EQ(QColor(view.grabImage().pixel(overlap)), QColor(Qt::black));
}

TEST(Checkerboard, ThirteenPixelSquaresGreyFirst) {
    QImage image(60, 40, QImage::Format_RGB32);
    {
        QPainter p(&image);
        PaintCheckerboard(p, image.rect());
    }
    const QColor grey(0xB0, 0xB0, 0xB0);
    // Squares are 13 pixels: 0..12 grey, 13..25 white. At (27, 14), column 2 and row 1 sum to an
    // odd number, giving white; at (13, 13) the sum is even, giving grey.
    EXPECT_EQ(QColor(image.pixel(0, 0)), grey);
    EXPECT_EQ(QColor(image.pixel(12, 12)), grey);
    EXPECT_EQ(QColor(image.pixel(13, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(0, 13)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(13, 13)), grey);
    EXPECT_EQ(QColor(image.pixel(27, 14)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(39, 27)), QColor(Qt::white));
}

} // namespace
