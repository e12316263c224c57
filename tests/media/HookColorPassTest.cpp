// The one-pass colour change of decoded pictures against the long way round: the picture to
// BGR, the table on every pixel, and the changed pixels written back; at every instruction-set
// level the machine has, against the portable code.
#include "media/frames/HookColorPass.h"
#include "media/CpuLevelTestSupport.h"
#include "media/FFmpegPtr.h"
#include "media/frames/HookWriteBack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

using namespace vorlin::media;
using vorlin::media::cputest::atCpuLevel;

namespace {

FramePtr randomPicture(AVPixelFormat format, int w, int h, std::mt19937& random) {
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
        for (int i = 0; i < f->linesize[p] * rows; ++i) {
            // Mostly anywhere, some at the ends of the range, where levels clip.
            const unsigned r = random();
            f->data[p][i] = uint8_t(r % 8 == 0 ? (r & 8 ? 0 : 255) : (r >> 8) & 0xff);
        }
    }
    return f;
}

// Whether two pictures of one format hold the same samples, plane by plane.
::testing::AssertionResult sameSamples(const AVFrame* a, const AVFrame* b) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(a->format));
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
        const int columns = p ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const int va = a->data[p][y * a->linesize[p] + x];
                const int vb = b->data[p][y * b->linesize[p] + x];
                if (va != vb)
                    return ::testing::AssertionFailure() << "plane " << p << " at " << x << "," << y
                                                         << ": " << va << " != " << vb;
            }
    }
    return ::testing::AssertionSuccess();
}

// Whether two BGR pictures hold the same bytes.
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " bytes against " << b.size();
    const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin());
    if (at == a.end())
        return ::testing::AssertionSuccess();
    const auto i = at - a.begin();
    return ::testing::AssertionFailure()
           << "byte " << i << ": " << int(a[size_t(i)]) << " != " << int(b[size_t(i)]);
}

// The per-pixel table of the formula of levels and saturation s, by its definition, in wide
// integers.
std::vector<uint8_t> formulaTable(const std::vector<uint8_t>& levels, int64_t s) {
    const auto sat = [s](int64_t m) {
        return ((m + 1) * s) >> 8;
    };
    std::vector<uint8_t> table(766 * 256);
    for (int n = 0; n < 766; ++n)
        for (int v = 0; v < 256; ++v)
            table[size_t(n) * 256 + size_t(v)] =
                levels[size_t(std::clamp<int64_t>(n / 3 - sat(n / 3) + sat(v), 0, 255))];
    return table;
}

struct Table {
    const char* name;
    std::vector<uint8_t> entries;
    bool perPixel() const { return entries.size() != 256; }
};

// Tables of both kinds: random values, and ones that keep most levels (so that pixels the
// table leaves alone and pixels it changes share chroma blocks).
std::vector<Table> tables(std::mt19937& random) {
    std::vector<Table> out;
    std::vector<uint8_t> perByte(256), perPixel(766 * 256), keeping(766 * 256), lift(256);
    for (size_t i = 0; i < perByte.size(); ++i)
        perByte[i] = uint8_t(random());
    for (size_t i = 0; i < perPixel.size(); ++i)
        perPixel[i] = uint8_t(random());
    for (size_t i = 0; i < keeping.size(); ++i)
        keeping[i] = random() % 4 ? uint8_t(i % 256) : uint8_t(random());
    for (int i = 0; i < 256; ++i)
        lift[size_t(i)] = uint8_t(std::min(255, i + (255 - i) / 4));
    out.push_back({"random per byte", perByte});
    out.push_back({"random per pixel", perPixel});
    out.push_back({"mostly keeping", keeping});
    out.push_back({"lift", lift});
    return out;
}

// The tests of the conversions' vector code, once per instruction-set level.
class HookColorPassAtLevel : public cputest::AtEveryCpuLevel {};

} // namespace

VORLIN_AT_EVERY_CPU_LEVEL(HookColorPassAtLevel);

TEST_P(HookColorPassAtLevel, OnePassGivesTheSamplesOfTheWayThroughBgr) {
    std::mt19937 random(5);
    const std::vector<Table> all = tables(random);
    struct Size {
        int w, h;
    };
    // Odd sizes: the last chroma samples cover fewer pixels; 1x1 is one partial block; 700
    // wide and tall enough to be split into bands over threads.
    const Size sizes[] = {{23, 15}, {1, 1}, {6, 3}, {33, 2}, {700, 161}};
    for (const AVPixelFormat format :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P,
          AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUV410P}) {
        ASSERT_TRUE(canConvertExactly(format)) << av_get_pix_fmt_name(format);
        for (const Size size : sizes) {
            const FramePtr decoded = randomPicture(format, size.w, size.h, random);
            const bool full = isFullRangeFormat(format);
            const int stride = size.w * 3 + 5;
            const auto toBgr = [&] {
                std::vector<uint8_t> bgr(size_t(stride) * size.h);
                toBgrExactly(decoded.get(), bgr.data(), stride, QRect(0, 0, size.w, size.h), full);
                return bgr;
            };
            const std::vector<uint8_t> before = toBgr();
            ASSERT_TRUE(sameBytes(before, atCpuLevel(CpuLevel::Scalar, toBgr)))
                << av_get_pix_fmt_name(format) << " " << size.w << "x" << size.h;
            // A box, starting on a chroma block or not, holds the whole picture's pixels.
            for (const int left : {4, 3}) {
                const QRect box(std::min(left, size.w - 1), size.h / 2, size.w, size.h);
                std::vector<uint8_t> boxed(before.size(), 0);
                toBgrExactly(decoded.get(), boxed.data(), stride, box, full);
                const QRect inside = box & QRect(0, 0, size.w, size.h);
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w * 3; ++x) {
                        const size_t at = size_t(y) * stride + size_t(x);
                        ASSERT_EQ(boxed[at], inside.contains(x / 3, y) ? before[at] : 0)
                            << av_get_pix_fmt_name(format) << " " << size.w << "x" << size.h
                            << " box from " << left << ": byte " << x << " row " << y;
                    }
            }
            for (const Table& table : all) {
                SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " " << size.w
                                                << "x" << size.h << " " << table.name);
                // The long way: every pixel through the table by its definition.
                std::vector<uint8_t> after = before;
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w; ++x) {
                        uint8_t* px = after.data() + y * stride + x * 3;
                        const int sum = px[0] + px[1] + px[2];
                        for (int k = 0; k < 3; ++k)
                            px[k] = table.entries[size_t(table.perPixel() ? sum * 256 : 0) + px[k]];
                    }
                for (const WriteBackCode code : {WriteBackCode::Fastest, WriteBackCode::Portable}) {
                    FramePtr longWay(av_frame_clone(decoded.get()));
                    ASSERT_GE(av_frame_make_writable(longWay.get()), 0);
                    writeBackChanges(longWay.get(), before.data(), stride, after.data(), stride,
                                     QRect(0, 0, size.w, size.h), full, code);
                    FramePtr onePass(av_frame_alloc());
                    onePass->format = format;
                    onePass->width = size.w;
                    onePass->height = size.h;
                    ASSERT_GE(av_frame_get_buffer(onePass.get(), 0), 0);
                    colorPassFused(decoded.get(), onePass.get(), table.entries.data(),
                                   table.perPixel(), full);
                    EXPECT_TRUE(sameSamples(onePass.get(), longWay.get()));
                }
                // The same table on BGR pictures, over a box.
                std::vector<uint8_t> boxed = before;
                const QRect box(size.w / 3, size.h / 3, size.w - size.w / 3, size.h - size.h / 3);
                applyColorTable(table.entries.data(), table.perPixel(), before.data(), stride,
                                boxed.data(), stride, box);
                for (int y = 0; y < size.h; ++y)
                    for (int x = 0; x < size.w * 3; ++x) {
                        const size_t at = size_t(y) * stride + size_t(x);
                        ASSERT_EQ(boxed[at], box.contains(x / 3, y) ? after[at] : before[at])
                            << "byte " << x << " row " << y;
                    }
            }
        }
    }
}

// Tables given with their formula: the pass computes them (where the level in force allows)
// and must still give the samples of the portable code's way through the table.
TEST_P(HookColorPassAtLevel, FormulaGivesTheSamplesOfItsTable) {
    std::mt19937 random(11);
    std::vector<uint8_t> randomLevels(256), keeping(256);
    for (uint8_t& v : randomLevels)
        v = uint8_t(random());
    // Most levels kept: pixels the formula leaves alone share chroma samples with changed ones.
    for (int v = 0; v < 256; ++v)
        keeping[size_t(v)] = uint8_t(v % 5 ? v : v ^ 1);
    struct Size {
        int w, h;
    };
    // Multiples of 16 and not, odd heights (a last chroma row of one pixel row).
    const Size sizes[] = {{16, 1}, {23, 15}, {48, 7}, {33, 2}, {700, 161}};
    // How many passes filled the boxes themselves (where the kernel runs).
    int filled = 0;
    // Saturation: neutral, less, none, inverted, more, the kernel's largest both ways, past it
    // both ways; and each side of the points where the kernel changes its arithmetic (1, 255,
    // 257, -1).
    struct Case {
        const std::vector<uint8_t>* levels;
        int32_t s;
    };
    std::vector<Case> cases;
    for (const int32_t s :
         {256, 180, 0, -300, 700, 32000, -32000, 32767, -32768, 40000, 1, 255, 257, -1})
        cases.push_back({&randomLevels, s});
    cases.push_back({&keeping, 256});
    for (const auto& [levels, s] : cases) {
        const std::vector<uint8_t> table = formulaTable(*levels, s);
        const ColorFormula formula{levels->data(), s};
        ASSERT_TRUE(formulaGivesTable(formula, table.data(), true)) << s;
        for (const AVPixelFormat format :
             {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P}) {
            const bool full = isFullRangeFormat(format);
            for (const Size size : sizes) {
                SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " " << size.w
                                                << "x" << size.h << " saturation " << s);
                const FramePtr decoded = randomPicture(format, size.w, size.h, random);
                const auto pass = [&](const ColorFormula* f) {
                    FramePtr out(av_frame_alloc());
                    out->format = format;
                    out->width = size.w;
                    out->height = size.h;
                    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
                    colorPassFused(decoded.get(), out.get(), table.data(), true, full, f);
                    return out;
                };
                const FramePtr portable =
                    atCpuLevel(CpuLevel::Scalar, [&] { return pass(nullptr); });
                EXPECT_TRUE(sameSamples(pass(&formula).get(), portable.get()));

                // The boxes' pixels before and after the table, when the pass fills them.
                const int stride = size.w * 3 + 16;
                std::vector<uint8_t> before(size_t(stride) * size.h);
                std::vector<uint8_t> after = before;
                std::vector<QRect> boxes;
                for (const QRect box : {QRect(2, 0, 5, 1), QRect(size.w / 2, size.h / 3, 9, 4),
                                        QRect(size.w - 3, size.h - 2, 3, 2)})
                    if (const QRect inside = box & QRect(0, 0, size.w, size.h); !inside.isEmpty())
                        boxes.push_back(inside);
                BoxPictures pictures{before.data(), after.data(), stride, boxes};
                FramePtr out(av_frame_clone(decoded.get()));
                ASSERT_GE(av_frame_make_writable(out.get()), 0);
                if (!colorPassFused(decoded.get(), out.get(), table.data(), true, full, &formula,
                                    &pictures))
                    continue;
                EXPECT_TRUE(sameSamples(out.get(), portable.get()));
                std::vector<uint8_t> wantBefore(before.size()), wantAfter(before.size());
                atCpuLevel(CpuLevel::Scalar, [&] {
                    for (const QRect& box : boxes) {
                        toBgrExactly(decoded.get(), wantBefore.data(), stride, box, full);
                        applyColorTable(table.data(), true, wantBefore.data(), stride,
                                        wantAfter.data(), stride,
                                        box & QRect(0, 0, size.w, size.h));
                    }
                });
                for (const QRect& box : boxes)
                    for (int y = box.top(); y <= box.bottom(); ++y)
                        for (int x = box.left() * 3; x < std::min(box.right() + 1, size.w) * 3;
                             ++x) {
                            const size_t at = size_t(y) * stride + size_t(x);
                            ASSERT_EQ(before[at], wantBefore[at])
                                << "before: byte " << x << " row " << y;
                            ASSERT_EQ(after[at], wantAfter[at])
                                << "after: byte " << x << " row " << y;
                        }
                ++filled;
            }
        }
    }
    if (canRunFormulaKernel({randomLevels.data(), 256})) {
        EXPECT_GT(filled, 0);
    }
}

// formulaGivesTable owns up to the formula's own tables, and to nothing one entry off them.
TEST(HookColorPass, FormulaGivesTableTellsTheFormulasTablesApart) {
    std::mt19937 random(11);
    std::vector<uint8_t> levels(256);
    for (uint8_t& v : levels)
        v = uint8_t(random());
    // A table of bytes on their own is the formula of saturations 255 and 256 (the index is
    // the byte itself), and of no other.
    for (const int32_t s : {255, 256})
        EXPECT_TRUE(formulaGivesTable({levels.data(), s}, levels.data(), false)) << s;
    for (const int32_t s : {254, 257, 0, -256})
        EXPECT_FALSE(formulaGivesTable({levels.data(), s}, levels.data(), false)) << s;
    // One entry away from the formula is told.
    std::vector<uint8_t> table = formulaTable(levels, 180);
    table[300 * 256 + 17] ^= 1;
    EXPECT_FALSE(formulaGivesTable({levels.data(), 180}, table.data(), true));
    std::vector<uint8_t> bytes = levels;
    bytes[17] ^= 1;
    EXPECT_FALSE(formulaGivesTable({levels.data(), 255}, bytes.data(), false));
}

// Every combination of samples comes out at the BT.601 levels rounded to the nearest, within
// the fixed-point weights' reach (one level, and only next to a half).
TEST_P(HookColorPassAtLevel, PicturesForTheHookHoldTheExactLevels) {
    for (const bool full : {false, true}) {
        FramePtr f(av_frame_alloc());
        f->format = full ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
        f->width = 256;
        f->height = 256;
        ASSERT_GE(av_frame_get_buffer(f.get(), 0), 0);
        std::vector<uint8_t> bgr(256 * 256 * 3);
        int off = 0, worst = 0;
        for (int y = 0; y < 256; y += 3) {
            for (int row = 0; row < 256; ++row)
                for (int x = 0; x < 256; ++x) {
                    f->data[0][row * f->linesize[0] + x] = uint8_t(y);
                    f->data[1][row * f->linesize[1] + x] = uint8_t(x);
                    f->data[2][row * f->linesize[2] + x] = uint8_t(row);
                }
            toBgrExactly(f.get(), bgr.data(), 256 * 3, QRect(0, 0, 256, 256), full);
            for (int cr = 0; cr < 256; ++cr)
                for (int cb = 0; cb < 256; ++cb) {
                    const double luma = full ? y : (y - 16) * 255.0 / 219.0;
                    const double chroma = full ? 1.0 : 255.0 / 224.0;
                    const double u = (cb - 128) * chroma, v = (cr - 128) * chroma;
                    const double want[3] = {luma + 1.772 * u,
                                            luma - (0.114 * 1.772 * u + 0.299 * 1.402 * v) / 0.587,
                                            luma + 1.402 * v};
                    for (int k = 0; k < 3; ++k) {
                        const double exact = std::clamp(want[k], 0.0, 255.0);
                        const int got = bgr[size_t(cr * 256 + cb) * 3 + size_t(k)];
                        const double error = std::abs(got - exact);
                        worst = std::max(worst, int(std::lround(error * 1000)));
                        if (error > 0.5 + 1e-9 && std::abs(exact - std::floor(exact) - 0.5) > 0.01)
                            ++off;
                    }
                }
        }
        EXPECT_EQ(off, 0) << (full ? "full" : "limited") << " range";
        EXPECT_LE(worst, 510) << (full ? "full" : "limited") << " range (in thousandths)";
    }
}
