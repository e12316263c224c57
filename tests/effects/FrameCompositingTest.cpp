/*
 * Tests a frame compositor that applies colour and exposure passes and draws timed text and
 * picture items onto frames, by comparing its output with frames built directly through the pixel
 * routines. Each test builds a Harness whose records vector answers the per-task record lookup and
 * whose log callback collects lines with their task numbers. The test then sets fields on the job
 * record and runs Composite on a copy of a seeded noise frame. Expected images come from
 * AdjustColors, AdjustExposure and BlendBitmap, so the tests check the compositor's choice of
 * passes, order, clipping, caching and logging. The last test goes through the converter hook
 * instead of calling Composite directly.
 */
#include "effects/FrameCompositing.h"
#include "effects/PixelRoutines.h"
#include "media/convert/MediaConverter.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <fstream>
#include <random>

namespace vorlin::effects {
namespace {

// Size of the frame every test composites onto; edge positions and the absurd-box cases are given
// relative to it.
constexpr int kW = 96, kH = 64;

// Equal pixels; a mismatch is reported by its extent rather than as raw bytes.
testing::AssertionResult sameImage(const QImage& actual, const QImage& expected) {
    // The pixel loop below indexes both images with the actual image's bounds, so it only runs
    // once the sizes agree.
    if (actual.size() != expected.size())
        return testing::AssertionFailure()
               << "size " << actual.width() << "x" << actual.height() << " instead of "
               << expected.width() << "x" << expected.height();
    int differing = 0;
    // Bounding box of all differing pixels, grown by union; mismatches at (2,3) and (5,1) give the
    // box (2,1 4x3).
    QRect where;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
    if (differing == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << differing << " pixels differ within (" << where.x() << "," << where.y() << " "
           << where.width() << "x" << where.height() << ")";
}

// Deterministic frame: the same seed always gives the same bytes, so expected and actual images
// start from identical pixels, and distinct seeds keep tests from sharing frames. Only the width*3
// packed BGR bytes of each row are filled.
QImage noise(int width, int height, unsigned seed) {
    QImage image(width, height, QImage::Format_BGR888);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i)
            image.scanLine(y)[i] = uint8_t(rng() & 0xff);
    return image;
}

// Builds a text item active from second 0 to 1000, with yellow letters in a fixed font and size,
// and a blue back box that is drawn only when filled. The colour 250,240,10 is relied on by the
// blend check in the transparent-box test.
TWmRec textItem(const QString& text, int left, int top, int width, int height, bool filled,
                int alpha = 255) {
    TWmRec item;
    item.Kind = TWmRec::KindText;
    item.Text = text;
    item.Font.Name = "DejaVu Sans";
    item.Font.Size = 14;
    item.Font.Color = QColor(250, 240, 10);
    item.TextLeft = left;
    item.TextTop = top;
    item.TextWidth = width;
    item.TextHeight = height;
    item.TextAlpha = alpha;
    item.HasBackColor = filled;
    item.BackColor = QColor(0, 0, 255);
    item.StartSec = 0;
    item.EndSec = 1000;
    return item;
}

// Builds a picture item at the given position, active over the same 0 to 1000 seconds as text
// items.
TWmRec pictureItem(const QString& path, int left, int top, int alpha = 255) {
    TWmRec item;
    item.Kind = TWmRec::KindImage;
    item.ImagePath = path;
    item.ImageLeft = left;
    item.ImageTop = top;
    item.ImageAlpha = alpha;
    item.StartSec = 0;
    item.EndSec = 1000;
    return item;
}

// A compositor over records of tasks 0, 1, ... that collects its log lines.
struct Harness {
    // Starts with one default record, so task 0 exists; tests resize it to add more tasks.
    std::vector<TlvFilesRecord> records{1};
    QStringList log;
    std::vector<int> logTasks; // the task of each line
    // The lookup gives null for any task outside records, which is how a task without a record is
    // exercised. Both lambdas capture this, so a Harness is used in place and never copied.
    FrameCompositor compositor{[this](int task) -> const TlvFilesRecord* {
                                   return task >= 0 && task < int(records.size())
                                              ? &records[size_t(task)]
                                              : nullptr;
                               },
                               [this](int task, const QString& line) {
                                   // log and logTasks grow together, so logTasks[i] is the task
                                   // that produced log[i].
                                   log << line;
                                   logTasks.push_back(task);
                               }};
    TlvFilesRecord& job() { return records[0]; }

    // Composites a copy, so the caller's frame stays as the unchanged reference; Composite's
    // result is reported through drawn only when a pointer is given.
    QImage run(const QImage& frame, int64_t ptsUs = 0, int task = 0, bool* drawn = nullptr) {
        QImage out = frame.copy();
        const bool ok = compositor.Composite(out, task, ptsUs);
        if (drawn)
            *drawn = ok;
        return out;
    }
};

// A failed save is recorded as a non-fatal failure and the path is still returned, so the test
// goes on and fails at its comparison.
QString writeBitmap(const QString& name, const QImage& image) {
    const QString path = test::testHome() + "/" + name;
    EXPECT_TRUE(image.save(path, "BMP")) << path.toStdString();
    return path;
}

// Reference result of one blend, made with BlendBitmap directly rather than through the
// compositor.
QImage blended(const QImage& frame, const QImage& overlay, int x, int y, int alpha) {
    QImage out = frame.copy();
    BlendBitmap(out, overlay, x, y, alpha);
    return out;
}

// A record with default values and no items must return true and leave the frame as is; a task
// without a record must return false and also leave it.
TEST(FrameCompositor, FrameWithoutRecordOrEffectsPassesUnchanged) {
    Harness h;
    const QImage frame = noise(kW, kH, 1);
    bool drawn = false;
    EXPECT_TRUE(sameImage(h.run(frame, 0, 0, &drawn), frame));
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(sameImage(h.run(frame, 0, 5, &drawn), frame));
    EXPECT_FALSE(drawn) << "task without a record";
    // Items without text or path, or of an unknown kind, draw nothing.
    TWmRec blank = textItem("", 0, 0, 50, 50, true);
    TWmRec noPath = pictureItem("", 0, 0);
    TWmRec odd = textItem("x", 0, 0, 50, 50, true);
    // A kind value that is neither KindText nor KindImage.
    odd.Kind = 7;
    h.job().WmItems = {blank, noPath, odd};
    EXPECT_TRUE(sameImage(h.run(frame), frame));
    // None of the three skipped items may produce a log line.
    EXPECT_TRUE(h.log.isEmpty());
}

struct Effects {
    // Brightness, contrast, saturation and exposure in that order; colorPass says whether the
    // expected frame goes through AdjustColors.
    int b, c, s, x;
    bool colorPass;
};

void PrintTo(const Effects& e, std::ostream* os) {
    *os << e.b << "/" << e.c << "/" << e.s << "/" << e.x;
}

class EffectPasses : public testing::TestWithParam<Effects> {};

// The expected frame applies the colour pass before exposure, each only when needed, so the
// compositor must match both the order and the skipping.
TEST_P(EffectPasses, RunOnlyForChangedValues) {
    const Effects e = GetParam();
    Harness h;
    h.job().Brightness = e.b;
    h.job().Contrast = e.c;
    h.job().Saturation = e.s;
    h.job().Exposure = e.x;
    const QImage frame = noise(kW, kH, 2);
    QImage expected = frame.copy();
    if (e.colorPass)
        AdjustColors(expected, e.b, e.c, e.s);
    if (e.x != 0)
        AdjustExposure(expected, float(e.x));
    // Twice: the second frame reuses the prepared tables.
    EXPECT_TRUE(sameImage(h.run(frame), expected));
    EXPECT_TRUE(sameImage(h.run(frame), expected));
}

// The cases expect the colour pass to be skipped only at brightness 255, contrast 0 and saturation
// 255: {256,0,256,0} runs it, while {255,0,255,90} runs exposure alone.
INSTANTIATE_TEST_SUITE_P(
    Values, EffectPasses,
    testing::Values(Effects{255, 0, 255, 0, false}, Effects{255, 0, 255, 90, false},
                    Effects{256, 0, 256, 0, true}, Effects{300, 20, 180, 0, true},
                    Effects{255, -10, 255, 0, true}, Effects{200, 30, 400, -60, true}));

// The same compositor sees exposure 50 and then -50, so whatever it prepared for the first frame
// must not be reused for the second.
TEST(FrameCompositor, ChangedValuesBetweenFramesTakeEffect) {
    Harness h;
    const QImage frame = noise(kW, kH, 3);
    h.job().Exposure = 50;
    QImage first = frame.copy();
    AdjustExposure(first, 50);
    EXPECT_TRUE(sameImage(h.run(frame), first));
    h.job().Exposure = -50;
    QImage second = frame.copy();
    AdjustExposure(second, -50);
    EXPECT_TRUE(sameImage(h.run(frame), second));
}

// A 30x20 box at (10,5) with alpha 200 must equal a plain blue bitmap blended at the same place
// and alpha.
TEST(FrameCompositor, FilledBoxBlendsItsBackColourOverTheFrame) {
    Harness h;
    // A space has no glyphs: the whole box is the back colour.
    h.job().WmItems = {textItem(" ", 10, 5, 30, 20, true, 200)};
    const QImage frame = noise(kW, kH, 4);
    QImage box(30, 20, QImage::Format_BGR888);
    box.fill(QColor(0, 0, 255));
    EXPECT_TRUE(sameImage(h.run(frame), blended(frame, box, 10, 5, 200)));
}

// With StartSec and EndSec both 3, the item must appear for pts 3000000 to 3999999 microseconds
// only, so EndSec counts as a whole inclusive second. A negative pts inside second -3 must not
// draw.
TEST(FrameCompositor, ItemsAreDrawnInTheirWholeSecondsOnly) {
    Harness h;
    TWmRec item = textItem(" ", 0, 0, 20, 20, true);
    item.StartSec = item.EndSec = 3;
    h.job().WmItems = {item};
    const QImage frame = noise(kW, kH, 5);
    struct Case {
        int64_t pts;
        bool drawn;
    };
    for (const Case c :
         {Case{0, false}, Case{2999999, false}, Case{3000000, true}, Case{3500000, true},
          Case{3999999, true}, Case{4000000, false}, Case{-3500000, false}}) {
        // A drawn filled box always changes the noise frame, so inequality with the input tells
        // whether the item was drawn.
        EXPECT_EQ(h.run(frame, c.pts) != frame, c.drawn) << "pts " << c.pts;
    }
}

// The two 40x40 boxes overlap over (20,20)-(39,39); the expected frames blend them in list order,
// so whichever item comes later must cover that square.
TEST(FrameCompositor, LaterItemsAreDrawnOverEarlierOnes) {
    const QImage frame = noise(kW, kH, 6);
    TWmRec red = textItem(" ", 0, 0, 40, 40, true);
    red.BackColor = Qt::red;
    TWmRec green = textItem(" ", 20, 20, 40, 40, true);
    green.BackColor = Qt::green;
    QImage r(40, 40, QImage::Format_BGR888), g(40, 40, QImage::Format_BGR888);
    r.fill(Qt::red);
    g.fill(Qt::green);

    Harness h;
    h.job().WmItems = {red, green};
    EXPECT_TRUE(sameImage(h.run(frame), blended(blended(frame, r, 0, 0, 255), g, 20, 20, 255)));
    h.job().WmItems = {green, red};
    EXPECT_TRUE(sameImage(h.run(frame), blended(blended(frame, g, 20, 20, 255), r, 0, 0, 255)));
}

// The pixels a text would cover, drawn independently on a transparent canvas.
QImage coverage(const TWmRec& item, QSize size) {
    // Premultiplied ARGB filled transparent: untouched pixels keep alpha 0, and any pixel a glyph
    // reaches gets alpha above 0.
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter p(&mask);
    const QFont font = WatermarkFont(item.Font);
    p.setFont(font);
    p.setPen(Qt::white);
    // The baseline sits at TextTop plus the ascent, so the letters start at the item's top edge;
    // the mask matches the compositor's output only if both lay the text out this way.
    p.drawText(QPointF(item.TextLeft, item.TextTop + p.fontMetrics().ascent()), item.Text);
    return mask;
}

TEST(FrameCompositor, TransparentBoxChangesOnlyGlyphPixelsInsideTheBox) {
    Harness h;
    // Far wider than its box: the rest of the line is cut at the box's edges.
    const TWmRec item = textItem("WWWWWWWWWWWWWWWW", 12, 8, 40, 14, false, 255);
    h.job().WmItems = {item};
    const QImage frame = noise(kW, kH, 7);
    const QImage out = h.run(frame);
    const QImage mask = coverage(item, frame.size());
    const QRect box(12, 8, 40, 14);
    int changed = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (out.pixel(x, y) == frame.pixel(x, y))
                continue;
            ++changed;
            // Every changed pixel must lie both inside the box and under a glyph; the first stray
            // pixel ends the test.
            ASSERT_TRUE(box.contains(x, y)) << "changed outside the box at " << x << "," << y;
            ASSERT_GT(qAlpha(mask.pixel(x, y)), 0) << "changed off the glyphs at " << x << "," << y;
        }
    }
    // Over 40 changed pixels shows letters were drawn at all, not merely that nothing leaked
    // outside them.
    EXPECT_GT(changed, 40) << "the letters were not drawn";
    // Where a glyph covers a pixel fully, the pixel is the text colour blended at 255.
    int full = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (qAlpha(mask.pixel(x, y)) != 255)
                continue;
            ++full;
            const QColor f = frame.pixelColor(x, y);
            const auto mix = [](int back, int top) {
                // Expected channel after blending text over the frame at 255: frame channel 100
                // with text 250 gives (100 + 63750) >> 8 = 249, not exactly 250.
                return (back + 255 * top) >> 8;
            };
            ASSERT_EQ(out.pixelColor(x, y),
                      QColor(mix(f.red(), 250), mix(f.green(), 240), mix(f.blue(), 10)))
                << x << "," << y;
        }
    }
    // More than 10 fully covered pixels must have been checked for the colour test to mean
    // anything.
    EXPECT_GT(full, 10);
}

// An item drawn at a position cut by the frame's edges gives the same pixels as the same item
// drawn whole on a larger frame and then cut out.
struct EdgeCase {
    // Name used in the test's printed label and generated suffix.
    const char* name;
    int left, top;
};

void PrintTo(const EdgeCase& e, std::ostream* os) {
    *os << e.name << " (" << e.left << "," << e.top << ")";
}

class CutAtEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(CutAtEdges, SameAsDrawingOnALargerFrame) {
    const EdgeCase e = GetParam();
    // The padding exceeds every offset in the cases, so on the large frame each text box and
    // picture lies wholly inside; "outsideLeft" at -50 moves to 10.
    constexpr int kPad = 60;
    const QImage big = noise(kW + 2 * kPad, kH + 2 * kPad, 8);
    // The small frame is the centre of the large one, so corresponding pixels start out equal.
    const QImage frame = big.copy(kPad, kPad, kW, kH);
    QImage picture = noise(37, 23, 9);
    const QString path = writeBitmap("cut.bmp", picture);
    for (const bool filled : {true, false}) {
        const TWmRec text = textItem("Ag Ag Ag", e.left, e.top, 45, 25, filled, 220);
        const TWmRec pic = pictureItem(path, e.left + 3, e.top + 2, 190);
        Harness small, large;
        small.job().WmItems = {text, pic};
        // The same items shifted by the padding, so they sit at the same place relative to the
        // centre.
        TWmRec bigText = text, bigPic = pic;
        bigText.TextLeft += kPad;
        bigText.TextTop += kPad;
        bigPic.ImageLeft += kPad;
        bigPic.ImageTop += kPad;
        large.job().WmItems = {bigText, bigPic};
        // Cutting the centre out of the large result gives what the small frame must show.
        const QImage expected = large.run(big).copy(kPad, kPad, kW, kH);
        EXPECT_TRUE(sameImage(small.run(frame), expected))
            << e.name << (filled ? " filled" : " transparent");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CutAtEdges,
    testing::Values(EdgeCase{"inside", 20, 20}, EdgeCase{"left", -20, 10}, EdgeCase{"top", 15, -12},
                    EdgeCase{"right", kW - 20, 10}, EdgeCase{"bottom", 15, kH - 9},
                    EdgeCase{"topLeft", -30, -15}, EdgeCase{"bottomRight", kW - 10, kH - 10},
                    EdgeCase{"outsideLeft", -50, 10}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Keeps the address space small while a test runs, so that a box allocated at its full
// stated size fails instead of exhausting the machine. Not under AddressSanitizer, whose
// shadow memory needs a vast address space.
class AddressSpaceLimit {
public:
    // Sets the soft limit to the current virtual size plus extraBytes. The first field of statm is
    // the total size in pages: 50000 pages of 4096 bytes plus 1 << 30 gives about 1.28e9 bytes.
    explicit AddressSpaceLimit(rlim_t extraBytes) {
#if !defined(__SANITIZE_ADDRESS__)
        // The old limits are kept so the destructor can put them back.
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        rlimit limit = saved_;
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extraBytes;
        // active_ is set only when setrlimit succeeds, so the destructor restores only a limit
        // that was actually changed.
        active_ = setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)extraBytes;
#endif
    }
    ~AddressSpaceLimit() {
        if (active_)
            setrlimit(RLIMIT_AS, &saved_);
    }

private:
    rlimit saved_{};
    bool active_ = false;
};

// Each absurd box must give exactly the pixels of a box clipped to the frame by hand, so the
// compositor has to clip before it allocates or draws.
TEST(FrameCompositor, AbsurdBoxSizesDrawOnlyTheirVisiblePart) {
    const QImage frame = noise(kW, kH, 10);
    struct Case {
        TWmRec absurd, visible;
    };
    // In the cases paired with an empty text, which draws nothing, the frame must stay unchanged.
    // INT_MIN plus INT_MAX is -1, so that box ends just left of and above the frame. The INT_MAX
    // origin lies far outside the frame, and its end is past the int range.
    const Case cases[] = {
        // Same origin, so the same letters; only the frame's part of the box.
        {textItem("Hi there", 10, 5, 100000, 100000, true, 230),
         textItem("Hi there", 10, 5, kW - 10, kH - 5, true, 230)},
        {textItem("Hi there", 10, 5, 100000, 100000, false, 230),
         textItem("Hi there", 10, 5, kW - 10, kH - 5, false, 230)},
        // The origin far outside: no letters, the whole frame under the back colour.
        {textItem("Hi", -50000, -50000, 100000, 100000, true, 230),
         textItem(" ", 0, 0, kW, kH, true, 230)},
        {textItem("Hi", INT_MIN, INT_MIN, INT_MAX, INT_MAX, true, 230),
         textItem("", 0, 0, 0, 0, true)},
        {textItem("Hi", -5, -5, INT_MAX, INT_MAX, true, 230),
         textItem("Hi", -5, -5, kW + 5, kH + 5, true, 230)},
        {textItem("Hi", INT_MAX, INT_MAX, INT_MAX, INT_MAX, true), textItem("", 0, 0, 0, 0, true)},
    };
    // One GiB above the current size; a 100000x100000 box at three bytes per pixel needs about 30
    // GB, so allocating it at full size would fail here.
    const AddressSpaceLimit limit(rlim_t(1) << 30);
    for (const Case& c : cases) {
        Harness absurd, visible;
        absurd.job().WmItems = {c.absurd};
        visible.job().WmItems = {c.visible};
        EXPECT_TRUE(sameImage(absurd.run(frame), visible.run(frame)))
            << c.absurd.TextLeft << "," << c.absurd.TextTop << " " << c.absurd.TextWidth << "x"
            << c.absurd.TextHeight;
    }
}

// Pictures saved at 24, 32, 8 and 1 bit must blend exactly like the file read back as 24 bits, at
// the bitmap's own size.
TEST(FrameCompositor, PicturesAreBlendedAtTheirOwnSizeInAnyBitmapDepth) {
    const QImage frame = noise(kW, kH, 11);
    const QImage picture = noise(30, 20, 12);
    struct Case {
        const char* name;
        QImage stored;
    };
    for (const Case& c :
         {Case{"24bit", picture}, Case{"32bit", picture.convertToFormat(QImage::Format_RGB32)},
          Case{"8bit", picture.convertToFormat(QImage::Format_Indexed8)},
          Case{"1bit", picture.convertToFormat(QImage::Format_Mono)}}) {
        const QString path = writeBitmap(QString(c.name) + ".bmp", c.stored);
        // What the file holds, as 24 bits.
        const QImage readBack = QImage(path, "BMP").convertToFormat(QImage::Format_BGR888);
        ASSERT_FALSE(readBack.isNull()) << c.name;
        Harness h;
        TWmRec item = pictureItem(path, 7, 9, 180);
        item.ImageWidth = 500; // stored for the editor only
        item.ImageHeight = 1;
        h.job().WmItems = {item};
        // ImageWidth and ImageHeight of 500x1 must not scale the picture, since the expected frame
        // blends the 30x20 bitmap.
        EXPECT_TRUE(sameImage(h.run(frame), blended(frame, readBack, 7, 9, 180))) << c.name;
    }
}

TEST(FrameCompositor, UnreadablePictureIsLeftOutAndLoggedOncePerTask) {
    const QImage frame = noise(kW, kH, 13);
    const QString text = test::testHome() + "/text.bmp";
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BM not really a bitmap");
    }
    const QString gif = test::testHome() + "/really-a-gif.bmp";
    // Writes another format under a .bmp name; PBM is tried when GIF writing is not available.
    ASSERT_TRUE(noise(8, 8, 1).save(gif, "GIF") || noise(8, 8, 1).save(gif, "PBM"));
    for (const QString& path : {test::testHome() + "/missing.bmp", text, gif}) {
        Harness h;
        // A second record, so task 1 exists and can report its own failure.
        h.records.resize(2);
        for (TlvFilesRecord& r : h.records) {
            r.Brightness = 300;
            TWmRec broken = pictureItem(path, 0, 0);
            // The broken picture is active only in second 1, where every frame below falls.
            broken.StartSec = 1;
            broken.EndSec = 2;
            r.WmItems = {textItem(" ", 0, 0, 10, 10, true), broken};
        }
        // The same job without the broken picture: what every frame must show.
        Harness rest;
        rest.job().Brightness = 300;
        rest.job().WmItems = {textItem(" ", 0, 0, 10, 10, true)};
        // The frame every run must show: brightness and the filled box, with the picture simply
        // absent.
        const QImage expected = rest.run(frame, 1000000);
        // Ensures the expected frame differs from the input, so a match proves the other passes
        // still ran.
        ASSERT_NE(expected, frame);
        bool drawn = false;
        // Five frames 40 ms apart within second 1; all must match, yet together they may add only
        // one log line.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(sameImage(h.run(frame, 1000000 + i * 40000, 0, &drawn), expected))
                << path.toStdString();
        EXPECT_TRUE(drawn);
        ASSERT_EQ(h.log.size(), 1) << path.toStdString();
        EXPECT_THAT(h.log[0].toStdString(), testing::HasSubstr(path.toStdString()));
        // The next task tells it again; so does a new run.
        h.run(frame, 1000000, 1);
        EXPECT_EQ(h.log.size(), 2);
        h.run(frame, 1000000, 1);
        EXPECT_EQ(h.log.size(), 2);
        // After Reset, task 1, which has already reported, reports once more.
        h.compositor.Reset();
        h.run(frame, 1000000, 1);
        EXPECT_EQ(h.log.size(), 3);
        EXPECT_EQ(h.logTasks, (std::vector<int>{0, 1, 1})) << "each line names its task";
    }
}

TEST(FrameCompositor, PngAndJpegPicturesAreDrawnLikeBitmaps) {
    const QImage frame = noise(kW, kH, 21);
    const QImage picture = noise(12, 9, 22);
    for (const char* format : {"PNG", "JPEG"}) {
        // Read by content: a PNG named .bmp is still a PNG.
        const QString path = test::testHome() + "/picture-" + format + ".bmp";
        ASSERT_TRUE(picture.save(path, format));
        // No format is passed, so Qt detects the format from the content despite the .bmp name.
        const QImage readBack = QImage(path).convertToFormat(QImage::Format_BGR888);
        ASSERT_FALSE(readBack.isNull());
        Harness h;
        h.job().WmItems = {pictureItem(path, 5, 6, 200)};
        EXPECT_TRUE(sameImage(h.run(frame), blended(frame, readBack, 5, 6, 200))) << format;
        // A readable PNG or JPEG must not be logged as a failure.
        EXPECT_TRUE(h.log.isEmpty()) << format;
    }
}

TEST(FrameCompositor, PictureReplacedOnDiskIsReadAgain) {
    const QImage frame = noise(kW, kH, 14);
    const QImage first = noise(10, 10, 15);
    const QImage second = noise(12, 8, 16);
    // The second bitmap has a different size, 12x8, so a cached first picture would show at once.
    const QString path = writeBitmap("changing.bmp", first);
    Harness h;
    h.job().WmItems = {pictureItem(path, 3, 4)};
    EXPECT_TRUE(sameImage(h.run(frame), blended(frame, first, 3, 4, 255)));
    writeBitmap("changing.bmp", second);
    EXPECT_TRUE(sameImage(h.run(frame), blended(frame, second, 3, 4, 255)));
    // Once the file is gone the frame stays unchanged, the call still returns true, and the single
    // log line shows the earlier two reads logged nothing.
    QFile::remove(path);
    bool drawn = false;
    EXPECT_TRUE(sameImage(h.run(frame, 0, 0, &drawn), frame));
    EXPECT_TRUE(drawn);
    EXPECT_EQ(h.log.size(), 1);
}

TEST(FrameCompositor, MissingFontFallsBackToTheDefaultFont) {
    const QImage frame = noise(kW, kH, 17);
    TWmRec missing = textItem("Fallback", 4, 4, 90, 30, true);
    missing.Font.Name = "No Such Typeface Vorlin";
    TWmRec standard = missing;
    // The family the system general font actually resolves to, which the missing name is expected
    // to fall back on.
    standard.Font.Name = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    ASSERT_TRUE(QFontDatabase::hasFamily(standard.Font.Name));
    Harness a, b;
    a.job().WmItems = {missing};
    b.job().WmItems = {standard};
    const QImage out = a.run(frame);
    EXPECT_TRUE(sameImage(out, b.run(frame)));
    EXPECT_NE(out, frame);
    // A second run must not log the missing font again.
    a.run(frame);
    ASSERT_EQ(a.log.size(), 1);
    EXPECT_THAT(a.log[0].toStdString(), testing::HasSubstr("No Such Typeface Vorlin"));
    EXPECT_TRUE(b.log.isEmpty());
}

TEST(FrameCompositor, FontStylesAndSizeChangeTheLetters) {
    const QImage frame = noise(kW, kH, 18);
    const TWmRec plain = textItem("Style", 2, 2, 90, 40, true);
    QImage reference;
    {
        Harness h;
        h.job().WmItems = {plain};
        reference = h.run(frame);
    }
    // Styles 0 to 3 each set one flag and style 4 only enlarges the font; each variant must change
    // the pixels of the plain reference.
    for (int style = 0; style < 5; ++style) {
        TWmRec item = plain;
        item.Font.Bold = style == 0;
        item.Font.Italic = style == 1;
        item.Font.Underline = style == 2;
        item.Font.StrikeOut = style == 3;
        if (style == 4)
            item.Font.Size = 20;
        Harness h;
        h.job().WmItems = {item};
        EXPECT_NE(h.run(frame), reference) << "style " << style;
    }
    // 12 points are 16 pixels at 96 dpi.
    TWmFont twelve;
    twelve.Size = 12;
    // QFont::pixelSize returns -1 for a size set in points, so 16 also shows that WatermarkFont
    // sets a pixel size.
    EXPECT_EQ(WatermarkFont(twelve).pixelSize(), 16);
}

// The converter hands its picture read-only and compares it with what the handler returns:
// the handler's picture must hold the composited frame, and the converter's pixels must stay.
TEST(FrameCompositor, HookReturnsTheFrameAndLeavesTheConvertersPixelsAlone) {
    // The buffer holds a copy of the source bytes, row padding included, so it can be compared
    // byte for byte afterwards.
    const QImage source = noise(kW, kH, 19);
    std::vector<uchar> buffer(size_t(source.bytesPerLine()) * kH);
    std::memcpy(buffer.data(), source.constBits(), buffer.size());
    const QString path = writeBitmap("hook.bmp", noise(9, 9, 20));

    Harness h;
    h.job().Brightness = 280;
    h.job().Exposure = 20;
    h.job().WmItems = {textItem("Hook", 5, 5, 50, 20, false), pictureItem(path, 60, 40, 128)};
    QImage expected = source.copy();
    // Expected result from the plain Composite path with the same record and pts.
    h.compositor.Composite(expected, 0, 0);

    PHookInfo info;
    info.TaskIndex = 0;
    info.PTS = 0;
    const uchar* pixels = buffer.data();
    // Built over a const pointer, the QImage wraps the buffer read-only; Qt copies the data on any
    // write through it, which is what lets the buffer keep its bytes.
    info.Bitmap = QImage(pixels, kW, kH, source.bytesPerLine(), QImage::Format_BGR888);
    h.compositor.CCAVCCustomHook(info);
    // The test expects Update to be set and StopHook left false after a successful composite.
    EXPECT_TRUE(info.Update);
    EXPECT_FALSE(info.StopHook);
    EXPECT_TRUE(sameImage(info.Bitmap, expected));
    // Brightness, exposure and the items must have changed the frame, so the match above is not
    // trivial.
    EXPECT_NE(info.Bitmap, source);
    // The memcmp checks that the hook wrote only to its own copy and left the converter's buffer
    // unchanged.
    EXPECT_EQ(0, std::memcmp(buffer.data(), source.constBits(), buffer.size()))
        << "the converter's pixels were written";
}

} // namespace
} // namespace vorlin::effects
