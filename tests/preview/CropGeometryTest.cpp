/*
 * Checks the geometry behind the crop preview, using a 370x253 preview. It covers where a source's
 * picture sits in that preview, how margins drawn on the picture scale back to source pixels, how
 * a dragged frame is held on the picture, how a frame maps to and from a larger shown picture, and
 * the zoom and label texts. Most tests run a table of cases, and SCOPED_TRACE names the failing
 * row.
 */
#include "preview/CropGeometry.h"

#include <gtest/gtest.h>

namespace vorlin::preview {
namespace {

// The picture rectangles below sit inside this size with a one-pixel border: a 370x253 source maps
// to 368x251 at (1, 1).
const QSize kPreview(370, 253);

// A 1280x720 source fills the inner width of 368 and gets 368*9/16 = 207 rows, centred at y =
// (253-207)/2 = 23. A 336x251 source needs no scaling and is only centred, at x = (370-336)/2 =
// 17. A zero in either dimension gives a null rectangle.
TEST(CropGeometry, PictureRectangleInsideThePreview) {
    struct {
        QSize source;
        QRect expected;
    } const cases[] = {
        {{640, 480}, QRect(17, 1, 336, 251)},
        {{1280, 720}, QRect(1, 23, 368, 207)},
        {{336, 251}, QRect(17, 1, 336, 251)},
        {{672, 502}, QRect(17, 1, 336, 251)},
        {{370, 253}, QRect(1, 1, 368, 251)},
        {{0, 0}, QRect()},
        {{640, 0}, QRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        EXPECT_EQ(PictureRectIn(c.source, kPreview), c.expected);
    }
    EXPECT_EQ(PictureRectIn({640, 480}, {0, 0}), QRect());
}

TEST(CropGeometry, SourceMarginsAreScaledRoundedAndEven) {
    struct {
        const char* what;
        CropMargins preview;
        QSize picture, source;
        CropMargins expected;
    } const cases[] = {
        {"640x480", {10, 20, 15, 5}, {336, 251}, {640, 480}, {18, 38, 28, 10}},
        {"1280x720", {10, 0, 7, 0}, {368, 207}, {1280, 720}, {34, 0, 24, 0}},
        {"no scaling, odd margins round down",
         {11, 3, 15, 1},
         {336, 251},
         {336, 251},
         {10, 2, 14, 0}},
        {"halves go to the even neighbour", {3, 5, 1, 0}, {200, 200}, {300, 300}, {4, 8, 2, 0}},
        {"exactly twice the picture", {25, 15, 30, 20}, {336, 251}, {672, 502}, {50, 30, 60, 40}},
        {"no picture", {10, 10, 10, 10}, {0, 0}, {640, 480}, {0, 0, 0, 0}},
        {"no source", {10, 10, 10, 10}, {336, 251}, {0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SourceMargins(c.preview, c.picture, c.source), c.expected);
    }
}

// A move (no edges) keeps the size and is pushed back inside: x = 40 would put the right side at
// 356, so x becomes 336-316 = 20. A dragged left or right edge that leaves the picture returns to
// the last margin on that side. A dragged top or bottom edge stops at the picture's edge instead:
// the top case keeps its bottom at 231 and gets y = 0, height 231.
TEST(CropGeometry, AFrameDraggedPastAnyEdgeStaysOnThePicture) {
    const QSize picture(336, 251);
    const CropMargins last{10, 20, 15, 5}; // frame (15, 10, 316, 221)
    const Qt::Edges none;
    struct {
        const char* what;
        QRect proposed;
        Qt::Edges dragged;
        QRect expected;
    } const cases[] = {
        {"moved past the left", QRect(-30, 10, 316, 221), none, QRect(0, 10, 316, 221)},
        {"moved past the right", QRect(40, 10, 316, 221), none, QRect(20, 10, 316, 221)},
        {"moved past the top", QRect(15, -50, 316, 221), none, QRect(15, 0, 316, 221)},
        {"moved past the bottom", QRect(15, 100, 316, 221), none, QRect(15, 30, 316, 221)},
        {"moved past a corner", QRect(90, 90, 316, 221), none, QRect(20, 30, 316, 221)},
        {"right edge past: right margin kept", QRect(15, 10, 340, 221), Qt::RightEdge,
         QRect(15, 10, 316, 221)},
        {"left edge past: left margin kept", QRect(-10, 10, 341, 221), Qt::LeftEdge,
         QRect(15, 10, 316, 221)},
        {"top edge past: stops at the top", QRect(15, -10, 316, 241), Qt::TopEdge,
         QRect(15, 0, 316, 231)},
        {"bottom edge past: stops at the bottom", QRect(15, 10, 316, 260), Qt::BottomEdge,
         QRect(15, 10, 316, 241)},
        {"corner past both", QRect(15, 10, 340, 260), Qt::RightEdge | Qt::BottomEdge,
         QRect(15, 10, 316, 241)},
        {"inside stays as dragged", QRect(20, 12, 300, 200), Qt::RightEdge | Qt::BottomEdge,
         QRect(20, 12, 300, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect kept = KeepFrameOnPicture(c.proposed, c.dragged, picture, last);
        EXPECT_EQ(kept, c.expected);
        EXPECT_TRUE(QRect(QPoint(0, 0), picture).contains(kept));
    }
    // Margins that no longer fit still leave a frame on the picture.
    const QRect odd =
        KeepFrameOnPicture(QRect(-5, 0, 400, 251), Qt::LeftEdge, picture, {0, 0, 330, 0});
    // A left margin of 330 leaves only 6 of the 336 columns, yet the frame still lies on the
    // picture and is no narrower than kMinFrameSize.
    EXPECT_TRUE(QRect(QPoint(0, 0), picture).contains(odd));
    EXPECT_GE(odd.width(), kMinFrameSize);
}

// Width is 336-15-5 = 316 and height is 251-10-20 = 221. A frame reaching outside the picture
// reads back as zero margins.
TEST(CropGeometry, MarginsAndFrameConvertBothWays) {
    const QSize picture(336, 251);
    const CropMargins m{10, 20, 15, 5};
    EXPECT_EQ(FrameOfMargins(picture, m), QRect(15, 10, 316, 221));
    EXPECT_EQ(MarginsOfFrame(picture, QRect(15, 10, 316, 221)), m);
    EXPECT_EQ(MarginsOfFrame(picture, QRect(-3, -2, 400, 300)), CropMargins{});
}

TEST(CropGeometry, AFrameShownOnALargerPictureMapsBackToThePicturesPixels) {
    const QSize picture(336, 251);
    const QRect frame(15, 10, 316, 221);
    // At the designed size the frame is shown where it is; twice as large, twice as far.
    EXPECT_EQ(ShownFrame(frame, picture, QRect(17, 1, 336, 251)), QRect(32, 11, 316, 221));
    // At twice the size the offset 15, 10 doubles to 30, 20 and is added to the shown corner (17,
    // 1); the size doubles to 632x442.
    EXPECT_EQ(ShownFrame(frame, picture, QRect(17, 1, 672, 502)), QRect(47, 21, 632, 442));
    struct {
        const char* what;
        QRect shown;
        QRect shownFrame;
        Qt::Edges dragged;
        QRect expected;
    } const cases[] = {
        {"at the designed size nothing changes", QRect(0, 0, 336, 251), QRect(20, 10, 300, 200),
         Qt::RightEdge | Qt::BottomEdge, QRect(15, 10, 305, 200)},
        {"right edge on a twice larger picture", QRect(0, 0, 672, 502), QRect(30, 20, 600, 442),
         Qt::RightEdge, QRect(15, 10, 300, 221)},
        {"left and top edges scaled back", QRect(5, 5, 672, 502), QRect(45, 65, 602, 382),
         Qt::LeftEdge | Qt::TopEdge, QRect(20, 30, 311, 201)},
        {"a move keeps the size, only the corner scales",
         QRect(0, 0, 504, 377),
         QRect(31, 20, 475, 331),
         {},
         QRect(21, 13, 316, 221)},
    };
    // Only dragged edges are read from the shown frame, scaled back by picture over shown size;
    // the other edges come from the current frame. In the second case the right edge 630 halves to
    // 315 and the left stays 15, giving width 300. For a move at scale 1.5, the corner 31, 20
    // becomes 21, 13 and the size stays 316x221.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FrameOfShown(c.shownFrame, c.dragged, frame, picture, c.shown), c.expected);
    }
    // A frame shown and read back is the same frame, at any size.
    for (const QRect shown : {QRect(3, 4, 336, 251), QRect(0, 0, 500, 373), QRect(9, 0, 1008, 753)})
        EXPECT_EQ(FrameOfShown(ShownFrame(frame, picture, shown),
                               Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge | Qt::BottomEdge, frame,
                               picture, shown),
                  frame);
    EXPECT_EQ(ShownFrame(frame, QSize(), QRect(0, 0, 10, 10)), QRect());
}

// A margin is held between zero and the length less the opposite margin less ten. With 20 opposite
// on 251 the most is 221; with 245 opposite nothing fits, so even 10 becomes 0.
TEST(CropGeometry, SpinMarginsNeverNegativeNorLeaveLessThanTenPixels) {
    EXPECT_EQ(AcceptedMargin(-1, 0, 251), 0);
    EXPECT_EQ(AcceptedMargin(5, 20, 251), 5);
    EXPECT_EQ(AcceptedMargin(300, 20, 251), 221);
    EXPECT_EQ(AcceptedMargin(221, 20, 251), 221);
    EXPECT_EQ(AcceptedMargin(10, 245, 251), 0);
}

// Only "full" and "lbox" have their own entries. "orig" and "cent" give -1, while "pan", "Full"
// and the empty string all fall to entry 0.
TEST(CropGeometry, ZoomChooserAndTexts) {
    struct {
        const char* mode;
        int index;
    } const modes[] = {{"full", 0}, {"lbox", 1}, {"orig", -1}, {"cent", -1},
                       {"pan", 0},  {"Full", 0}, {"", 0}};
    for (const auto& m : modes)
        EXPECT_EQ(ZoomIndexOfMode(m.mode), m.index) << m.mode;
    EXPECT_EQ(ZoomModeOfIndex(0), "full");
    EXPECT_EQ(ZoomModeOfIndex(1), "lbox");
    EXPECT_EQ(ZoomModeOfIndex(-1), std::nullopt);

    // A 60-character path keeps its first 44 characters, then three dots, then its extension
    // followed by two spaces.
    const QString sixty = "/home/user/" + QString(45, 'a') + ".mov";
    ASSERT_EQ(sixty.size(), 60);
    EXPECT_EQ(CropSourceLabel(sixty), sixty.left(44) + "..." + "mov  ");
    EXPECT_EQ(CropSourceLabel("/a/b.mov"), "/a/b.mov");
}

} // namespace
} // namespace vorlin::preview
