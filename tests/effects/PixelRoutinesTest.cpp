/*
 * Checks the 24-bit pixel routines. Two routines are checked against fixed tables and against a
 * literal per-byte formula: AdjustColors for brightness, contrast and saturation, and
 * AdjustExposure. Further tests check that the ColorTransform tables match the two passes and
 * their own formula, that large frames match row-by-row work, that RoundHalfEven rounds ties to
 * even, and that BlendBitmap mixes and clips overlays. Most tests build small grey rows with
 * greyRow and read them back with levelsOf, or use seeded noise images whose odd widths leave
 * padding bytes at each row's end.
 */
#include "effects/PixelRoutines.h"
#include "media/frames/HookColorFormula.h"

#include <QImage>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vorlin::effects {
namespace {

// A one-row image of grey pixels, one per level.
QImage greyRow(const std::vector<int>& levels, QImage::Format format = QImage::Format_BGR888) {
    // Each pixel is written as three bytes, so this only suits 3-byte formats; equal components
    // make BGR888 and RGB888 hold the same bytes.
    QImage image(int(levels.size()), 1, format);
    for (size_t i = 0; i < levels.size(); ++i) {
        uint8_t* p = image.scanLine(0) + i * 3;
        p[0] = p[1] = p[2] = uint8_t(levels[i]);
    }
    return image;
}

std::vector<int> levelsOf(const QImage& image) {
    std::vector<int> out;
    for (int x = 0; x < image.width(); ++x) {
        const uint8_t* p = image.constScanLine(0) + x * 3;
        // A routine that treats one component differently from the others would break the grey,
        // and the failing pixel is named before only its first byte is kept.
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "pixel " << x << " lost its grey";
        out.push_back(p[0]);
    }
    return out;
}

// Random pixels; odd width so that rows carry padding bytes.
QImage noise(int width, int height, unsigned seed, QImage::Format format = QImage::Format_BGR888) {
    QImage image(width, height, format);
    // A fixed seed makes the image reproducible, so a test can regenerate an untouched copy by
    // calling noise again with the same arguments.
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = image.scanLine(y);
        // Only width * 3 bytes per row are written; the padding after them is never touched here.
        for (int i = 0; i < width * 3; ++i)
            p[i] = uint8_t(rng() & 0xff);
    }
    return image;
}

std::vector<int> allLevels() {
    // Entry i holds level i, so after a pass, levelsOf(...)[i] is the output for input level i.
    std::vector<int> v(256);
    for (int i = 0; i < 256; ++i)
        v[size_t(i)] = i;
    return v;
}

// The colour pass transcribed literally, one byte at a time, as an independent check of the
// precomputed tables.
uint8_t literalColorByte(const uint8_t* pixel, int k, int b, int c, int s) {
    const auto clamp = [](long long v) {
        return int(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    // At 100 the slope would be 1 / cos(pi/2), a division by almost zero; 99 gives a slope of
    // about 63.7.
    const int cc = c == 100 ? 99 : c;
    // Example: contrast 50 gives slope 1 / cos(pi/4), about 1.414, and level 100 maps to (100 -
    // 170) * 1.414 + 170 = 71. Contrast -50 gives cos(-0.7854), about 0.707, and level 0 maps to
    // 50.
    const double slope = cc > 0 ? 1.0 / std::cos(cc * M_PI / 200) : std::cos(cc * 0.015708);
    const auto tone = [&](int i) {
        // Level 170 is the pivot and maps to itself at every slope; llrint rounds in the default
        // mode.
        return clamp(llrint((i - 170) * slope + 170));
    };
    const auto sat = [&](long long m) {
        // At s = 256 this is m + 1, which makes grey -1 and j exactly pixel[k], so saturation 256
        // changes nothing.
        return ((m + 1) * s) >> 8;
    };
    const long long n = pixel[0] + pixel[1] + pixel[2];
    const long long grey = n / 3 - sat(n / 3);
    const int j = clamp(grey + sat(pixel[k]));
    // Brightness weights j by b / 256 plus a (256 - b) / 256 floor. With b = 512 and j = 64: (-256
    // + 32768) / 256 = 127. With b = 0 every level becomes 1.
    return uint8_t(tone(clamp((256LL - b + 1LL * b * j) / 256)));
}

// Entries of in and out correspond by position.
struct ColorCase {
    int brightness, contrast, saturation;
    std::vector<int> in, out;
};

// gtest prints this in place of the raw bytes to identify a failing parameter.
void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << "b" << c.brightness << " c" << c.contrast << " s" << c.saturation;
}

class ColorReference : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorReference, MapsGreyLevels) {
    const ColorCase& c = GetParam();
    // Grey pixels are the same bytes in either order, so both formats must give the same levels
    // and keep their format.
    for (const auto format : {QImage::Format_BGR888, QImage::Format_RGB888}) {
        QImage image = greyRow(c.in, format);
        AdjustColors(image, c.brightness, c.contrast, c.saturation);
        EXPECT_EQ(levelsOf(image), c.out);
        EXPECT_EQ(image.format(), format);
    }
}

// Traced through literalColorByte: b255 s255 turns 255 into sat 255, grey 0 and j 255, then (1 +
// 255 * 255) / 256 = 254.
INSTANTIATE_TEST_SUITE_P(
    Levels, ColorReference,
    testing::Values(ColorCase{256, 50, 256, {0, 100, 170, 200, 255}, {0, 71, 170, 212, 255}},
                    ColorCase{256, -50, 256, {0, 100, 170, 200, 255}, {50, 121, 170, 191, 230}},
                    ColorCase{256, -100, 256, {0, 1, 100, 200, 255}, {170, 170, 170, 170, 170}},
                    ColorCase{512, 0, 256, {1, 64, 128}, {1, 127, 255}},
                    ColorCase{0, 0, 256, {0, 1, 64, 128, 255}, {1, 1, 1, 1, 1}},
                    // The neutral triple is not the identity: the hook skips it for that.
                    ColorCase{255, 0, 255, {255, 254}, {254, 253}}));

// With 256, 0, 256, saturation and brightness are exact identities and contrast 0 gives slope
// cos(0) = 1.
TEST(AdjustColors, UnityValuesLeaveEveryPixelAlone) {
    // A width of 33 makes rows of 99 bytes, so each row is padded.
    QImage image = noise(33, 17, 1);
    const QImage before = image.copy();
    AdjustColors(image, 256, 0, 256);
    EXPECT_EQ(image, before);

    QImage grey = greyRow(allLevels());
    AdjustColors(grey, 256, 0, 256);
    EXPECT_EQ(levelsOf(grey), allLevels());
}

TEST(AdjustColors, SaturationMovesComponentsAroundTheirGrey) {
    struct Case {
        int saturation;
        std::array<int, 3> out;
    };
    // Case 512 traced: the grey is 100 - sat(100) = -102, and 200 becomes clamp(-102 + 402) = 255,
    // 100 stays 100, 0 becomes clamp(-102 + 2) = 0.
    for (const Case& c : {Case{0, {100, 100, 100}}, Case{512, {255, 100, 0}}}) {
        QImage image(1, 1, QImage::Format_BGR888);
        uint8_t* p = image.scanLine(0);
        p[0] = 200, p[1] = 100, p[2] = 0;
        AdjustColors(image, 256, 0, c.saturation);
        EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), c.out) << "saturation " << c.saturation;
    }
}

TEST(AdjustColors, ContrastHundredActsAsNinetyNine) {
    QImage at100 = noise(65, 9, 2);
    QImage at99 = at100.copy();
    // These values are not neutral, so the equality compares real output rather than two untouched
    // copies.
    AdjustColors(at100, 300, 100, 200);
    AdjustColors(at99, 300, 99, 200);
    EXPECT_EQ(at100, at99);
    QImage grey = greyRow(allLevels());
    AdjustColors(grey, 256, 100, 256);
    // A very steep curve, but still a curve: dark levels black, light ones white, 170 kept.
    const std::vector<int> out = levelsOf(grey);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[170], 170);
    EXPECT_EQ(out[255], 255);
}

TEST(AdjustColors, AgreesWithTheLiteralFormulasOnRandomPixels) {
    struct Values {
        int b, c, s;
    };
    for (const Values v : {Values{255, 0, 255}, Values{100, 30, 400}, Values{400, -70, 30},
                           Values{512, 100, 512}, Values{0, -100, 0}, Values{333, 7, 256}}) {
        // Each triple gets its own seed, so different pixels are exercised per case.
        const QImage before = noise(101, 7, unsigned(v.b + v.c + v.s));
        QImage image = before.copy();
        AdjustColors(image, v.b, v.c, v.s);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const uint8_t* src = before.constScanLine(y) + x * 3;
                const uint8_t* dst = image.constScanLine(y) + x * 3;
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(dst[k], literalColorByte(src, k, v.b, v.c, v.s))
                        << v.b << "/" << v.c << "/" << v.s << " at " << x << "," << y;
            }
        }
    }
}

struct ExposureCase {
    float exposure;
    std::vector<int> out; // for levels 0, 64, 128, 200, 255
};

void PrintTo(const ExposureCase& c, std::ostream* os) {
    *os << "exposure " << c.exposure;
}

class ExposureReference : public testing::TestWithParam<ExposureCase> {};

TEST_P(ExposureReference, MapsLevels) {
    QImage image = greyRow({0, 64, 128, 200, 255});
    AdjustExposure(image, GetParam().exposure);
    EXPECT_EQ(levelsOf(image), GetParam().out);
}

// Exposure 0 must be the identity, and -128 sends every level below 255 to 0.
INSTANTIATE_TEST_SUITE_P(Levels, ExposureReference,
                         testing::Values(ExposureCase{128, {0, 139, 208, 243, 255}},
                                         ExposureCase{512, {0, 228, 252, 255, 255}},
                                         ExposureCase{-128, {0, 0, 0, 0, 255}},
                                         ExposureCase{0, {0, 64, 128, 200, 255}}));

TEST(AdjustExposure, NeverMovesLevel255) {
    // The extremes check that huge magnitudes still leave 255 fixed, both in the table and through
    // the pass.
    for (float x : {-1e9f, -255.f, -1.f, 1.f, 37.f, 255.f, 512.f, 1e9f}) {
        const std::array<uint8_t, 256> table = ExposureTable(x);
        EXPECT_EQ(table[255], 255) << "exposure " << x;
        // The trailing 0 only widens the row; only pixel 0 is checked.
        QImage image = greyRow({255, 0});
        AdjustExposure(image, x);
        EXPECT_EQ(levelsOf(image)[0], 255) << "exposure " << x;
    }
}

TEST(AdjustExposure, LiftsAndDarkensMonotonically) {
    const std::array<uint8_t, 256> up = ExposureTable(200);
    const std::array<uint8_t, 256> down = ExposureTable(-60);
    // Starting at 1 lets each step compare with its predecessor; up must also never fall below the
    // identity and down never rise above it.
    for (int i = 1; i < 256; ++i) {
        EXPECT_GE(up[size_t(i)], up[size_t(i - 1)]);
        EXPECT_GE(up[size_t(i)], i);
        EXPECT_LE(down[size_t(i)], i);
    }
}

TEST(ColorTransform, CombinedPassEqualsTheTwoPassesInTurn) {
    struct Values {
        int b, c, s;
        float x;
    };
    for (const Values v :
         {Values{300, 20, 100, 64}, Values{255, 0, 255, -30}, Values{100, -40, 512, 512}}) {
        QImage twoPasses = noise(41, 13, 7);
        QImage combined = twoPasses.copy();
        // Order matters: the combined transform must equal colours first, exposure second.
        AdjustColors(twoPasses, v.b, v.c, v.s);
        AdjustExposure(twoPasses, v.x);
        ColorTransform::ColorsThenExposure(v.b, v.c, v.s, v.x).apply(combined);
        EXPECT_EQ(combined, twoPasses) << v.b << "/" << v.c << "/" << v.s << "/" << v.x;
    }
}

// The formula a transform gives for its table (the converter computes the table from it) holds
// for every entry, whatever the values.
TEST(ColorTransform, FormulaGivesEveryEntryOfTheTable) {
    for (const ColorTransform& t :
         {ColorTransform::Colors(300, 20, 180), ColorTransform::Colors(256, 0, 256),
          ColorTransform::Colors(120, -30, 255), ColorTransform::Colors(0, -100, 0),
          ColorTransform::Colors(120, -30, -400), ColorTransform::Colors(-50, 100, 40000),
          ColorTransform::Exposure(100), ColorTransform::Exposure(-50),
          ColorTransform::ColorsThenExposure(120, -30, 400, -50),
          ColorTransform::ColorsThenExposure(300, 20, 180, 100)}) {
        ASSERT_TRUE(t.table() && t.levels());
        // A table of any size other than 256 entries is handed to formulaGivesTable as per-pixel.
        const bool perPixel = t.table()->size() != 256;
        EXPECT_TRUE(vorlin::media::formulaGivesTable({t.levels()->data(), t.saturation()},
                                                     t.table()->data(), perPixel))
            << t.table()->size() << " entries, saturation " << t.saturation();
    }
}

// Frames of video size are worked in bands of rows on several threads: every row must come out
// as if it were worked alone (a band missed or worked twice shows), and a picture sharing the
// frame's pixels must keep its own.
TEST(ColorTransform, LargeFramesComeOutAsEachRowAlone) {
    for (const ColorTransform& t :
         {ColorTransform::Colors(300, 20, 180), ColorTransform::Exposure(100),
          ColorTransform::ColorsThenExposure(120, -30, 400, -50)}) {
        const QImage before = noise(1281, 723, 11);
        // Assignment shares the pixel data, so apply must detach before writing or before would
        // change too.
        QImage frame = before;
        t.apply(frame);
        EXPECT_EQ(before, noise(1281, 723, 11)) << "a shared copy was written through";
        // Into a new image: the same pixels, and a read-only source buffer left alone.
        const QImage readOnly(before.constBits(), before.width(), before.height(),
                              before.bytesPerLine(), before.format());
        const QImage fresh = t.applied(readOnly);
        EXPECT_EQ(fresh, frame);
        EXPECT_EQ(before, noise(1281, 723, 11)) << "applied() wrote into its source";
        for (int y = 0; y < before.height(); ++y) {
            QImage row = before.copy(0, y, before.width(), 1);
            t.apply(row);
            // Only width * 3 bytes are compared, because padding differs between a one-row copy
            // and the frame.
            ASSERT_EQ(0, std::memcmp(row.constScanLine(0), frame.constScanLine(y),
                                     size_t(before.width()) * 3))
                << "row " << y;
        }
    }
}

TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(0.5), 0.0);
    EXPECT_EQ(RoundHalfEven(1.5), 2.0);
    EXPECT_EQ(RoundHalfEven(2.5), 2.0);
    EXPECT_EQ(RoundHalfEven(-0.5), 0.0);
    EXPECT_EQ(RoundHalfEven(-1.5), -2.0);
    // Non-ties round normally on both sides of zero.
    EXPECT_EQ(RoundHalfEven(120.503), 121.0);
    EXPECT_EQ(RoundHalfEven(-70.49), -70.0);
}

// --- blend ---

QImage solid(int width, int height, QColor color, QImage::Format format) {
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// At opacity o each component becomes ((256 - o) * frame + o * overlay) >> 8, so opacity 0 keeps
// the frame exactly.
TEST(BlendBitmap, OpacityZeroAndFull) {
    QImage frame = solid(5, 4, Qt::black, QImage::Format_BGR888);
    const QImage white = solid(5, 4, Qt::white, QImage::Format_BGR888);
    BlendBitmap(frame, white, 0, 0, 0);
    EXPECT_EQ(frame, solid(5, 4, Qt::black, QImage::Format_BGR888));
    // Full opacity still keeps 1/256 of the frame: 255 over 0 gives 254.
    BlendBitmap(frame, white, 0, 0, 255);
    EXPECT_EQ(frame, solid(5, 4, QColor(254, 254, 254), QImage::Format_BGR888));
    // Opacities outside 0..255 act as the nearest end.
    QImage clamped = solid(5, 4, Qt::black, QImage::Format_BGR888);
    BlendBitmap(clamped, white, 0, 0, 900);
    // Both 900 and -5 are applied over a frame already at 254 and must act as 255 and 0
    // respectively, leaving it equal to frame.
    EXPECT_EQ(clamped, frame);
    BlendBitmap(clamped, white, 0, 0, -5);
    EXPECT_EQ(clamped, frame);
}

TEST(BlendBitmap, MixesEachComponentByOpacity) {
    QImage frame = solid(2, 2, QColor(100, 10, 0), QImage::Format_BGR888);
    BlendBitmap(frame, solid(2, 2, QColor(200, 250, 255), QImage::Format_BGR888), 0, 0, 128);
    // (128 * 100 + 128 * 200) >> 8, (192 * 10 + 64 * 250) >> 8 at 64 below.
    EXPECT_EQ(frame.pixelColor(1, 1), QColor(150, 130, 127));
    QImage other = solid(1, 1, QColor(10, 10, 10), QImage::Format_BGR888);
    BlendBitmap(other, solid(1, 1, QColor(250, 250, 250), QImage::Format_BGR888), 0, 0, 64);
    EXPECT_EQ(other.pixelColor(0, 0), QColor(70, 70, 70));
}

TEST(BlendBitmap, TakesOverlayColoursByNameWhateverTheByteOrder) {
    for (const auto frameFormat : {QImage::Format_BGR888, QImage::Format_RGB888}) {
        for (const auto overlayFormat :
             {QImage::Format_BGR888, QImage::Format_RGB888, QImage::Format_RGB32,
              QImage::Format_ARGB32, QImage::Format_Indexed8, QImage::Format_RGB16}) {
            QImage frame = solid(3, 2, Qt::black, frameFormat);
            QImage overlay =
                solid(3, 2, QColor(255, 0, 0), QImage::Format_RGB32).convertToFormat(overlayFormat);
            BlendBitmap(frame, overlay, 0, 0, 255);
            EXPECT_EQ(frame.pixelColor(2, 1), QColor(254, 0, 0))
                << "frame " << frameFormat << " overlay " << overlayFormat;
            EXPECT_EQ(frame.format(), frameFormat);
        }
    }
}

// Each overlay pixel carries its own coordinates, so a misplaced source offset shows.
QImage numberedOverlay(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(40 + x * 20, 40 + y * 20, 200));
    return image;
}

struct Placement {
    const char* name;
    int x, y;
};

void PrintTo(const Placement& p, std::ostream* os) {
    *os << p.name << " (" << p.x << "," << p.y << ")";
}

class BlendClipping : public testing::TestWithParam<Placement> {};

TEST_P(BlendClipping, DrawsExactlyTheOverlapAndNothingElse) {
    // Width 7: rows are padded to 24 bytes, so writing past a row's end would show.
    const int fw = 7, fh = 5, ow = 4, oh = 3;
    const Placement at = GetParam();
    const QImage overlay = numberedOverlay(ow, oh);
    const QImage original = noise(fw, fh, 11);
    QImage frame = original.copy();
    BlendBitmap(frame, overlay, at.x, at.y, 200);
    for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
            // 64-bit arithmetic because x - INT_MIN overflows an int.
            const int64_t ox = int64_t(x) - at.x, oy = int64_t(y) - at.y;
            QColor expected = original.pixelColor(x, y);
            // Only frame pixels that fall inside the overlay are mixed at opacity 200 (weights 56
            // and 200); all others must keep their noise.
            if (ox >= 0 && ox < ow && oy >= 0 && oy < oh) {
                const QColor o = overlay.pixelColor(int(ox), int(oy));
                const auto mix = [](int f, int v) {
                    return (56 * f + 200 * v) >> 8;
                };
                expected = QColor(mix(expected.red(), o.red()), mix(expected.green(), o.green()),
                                  mix(expected.blue(), o.blue()));
            }
            ASSERT_EQ(frame.pixelColor(x, y), expected) << at.name << " at " << x << "," << y;
        }
    }
    // The padding bytes of every row are untouched.
    for (int y = 0; y < fh; ++y)
        for (int i = fw * 3; i < frame.bytesPerLine(); ++i)
            ASSERT_EQ(frame.constScanLine(y)[i], original.constScanLine(y)[i]) << at.name;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, BlendClipping,
    testing::Values(Placement{"inside", 1, 1}, Placement{"left", -2, 1}, Placement{"right", 5, 1},
                    Placement{"top", 2, -2}, Placement{"bottom", 2, 4},
                    Placement{"topLeft", -3, -2}, Placement{"bottomRight", 6, 4},
                    Placement{"exactRightEdge", 3, 2}, Placement{"outsideLeft", -4, 0},
                    Placement{"outsideRight", 7, 0}, Placement{"outsideTop", 0, -3},
                    Placement{"outsideBottom", 0, 5}, Placement{"farNegative", INT_MIN, INT_MIN},
                    Placement{"farPositive", INT_MAX, INT_MAX},
                    Placement{"leftOfFarRow", INT_MIN, 1}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

TEST(BlendBitmap, OverlayLargerThanTheFrameCoversItWhole) {
    QImage frame = solid(6, 4, Qt::black, QImage::Format_BGR888);
    const QImage overlay = numberedOverlay(10, 9);
    // Offset -2, -3 maps frame (x, y) to overlay (x + 2, y + 3); over black at 255 each component
    // becomes (255 * v) >> 8.
    BlendBitmap(frame, overlay, -2, -3, 255);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const QColor o = overlay.pixelColor(x + 2, y + 3);
            const auto mix = [](int v) {
                return (255 * v) >> 8;
            };
            ASSERT_EQ(frame.pixelColor(x, y), QColor(mix(o.red()), mix(o.green()), mix(o.blue())));
        }
}

TEST(PixelRoutines, OtherFormatsAreBroughtTo24Bits) {
    QImage image = solid(3, 3, QColor(0, 64, 128), QImage::Format_RGB32);
    // RGB32 is converted to BGR888 first, so 64 and 128 follow the exposure-128 table to 139 and
    // 208.
    AdjustExposure(image, 128);
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 139, 208));
    QImage empty;
    // A null image must pass through each routine and stay null.
    AdjustColors(empty, 300, 10, 20);
    BlendBitmap(empty, solid(2, 2, Qt::red, QImage::Format_BGR888), 0, 0, 255);
    EXPECT_TRUE(empty.isNull());
}

} // namespace
} // namespace vorlin::effects
