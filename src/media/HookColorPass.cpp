#include "media/HookColorPass.h"

#include "media/HookWriteBackRows.h"
#include "media/RowBands.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

// The row loops are written for the compiler's vectoriser (this file is built with -O3); on
// x86-64 each also comes in an AVX2 build, picked once by what the processor runs.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORLIN_COLORPASS_AVX2 1
#endif

namespace vorlin::media {
namespace {

// YUV to RGB: fractional bits of the weights.
constexpr int kRgbShift = 16;

// Weights of one picture's YUV-to-RGB conversion: a level is
// (luma * y + chroma terms) >> kRgbShift, the chroma terms holding the luma offset and the
// rounding.
struct RgbWeights {
    int32_t y = 0, yOffset = 0;
    int32_t rV = 0, gU = 0, gV = 0, bU = 0;

    explicit RgbWeights(bool fullRange) {
        constexpr double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
        const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
        const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
        const auto fixed = [](double v) {
            return int32_t(std::lround(v * double(1 << kRgbShift)));
        };
        y = fixed(yScale);
        yOffset = fullRange ? 0 : 16;
        rV = fixed(2.0 * (1.0 - kr) * cScale);
        bU = fixed(2.0 * (1.0 - kb) * cScale);
        gU = fixed(-2.0 * (1.0 - kb) * kb / kg * cScale);
        gV = fixed(-2.0 * (1.0 - kr) * kr / kg * cScale);
    }
};

// RGB to YUV, as the write-back does it: weights of red, green, blue and an offset, in
// 1/2^kShift levels; Y's offset holds its rounding half.
struct YuvWeights {
    int32_t y[4] = {}, cb[4] = {}, cr[4] = {};

    explicit YuvWeights(bool fullRange) {
        int64_t wy[4], wcb[4], wcr[4];
        writeback::bt601Weights(8, fullRange, wy, wcb, wcr);
        for (int k = 0; k < 4; ++k) {
            y[k] = int32_t(wy[k]);
            cb[k] = int32_t(wcb[k]);
            cr[k] = int32_t(wcr[k]);
        }
        y[3] += 1 << (writeback::kShift - 1);
    }
};

// Per pixel of a row, what its chroma block adds to each level.
struct ChromaTerms {
    std::vector<int32_t> r, g, b;
    explicit ChromaTerms(size_t n) : r(n), g(n), b(n) {}
};

void fillChromaTerms(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int sw, int x0,
                     int x1, const RgbWeights& w, ChromaTerms& t) {
    const int32_t base = (1 << (kRgbShift - 1)) - w.y * w.yOffset;
    const int32_t rV = w.rV, gU = w.gU, gV = w.gV, bU = w.bU;
    int32_t* __restrict tr = t.r.data();
    int32_t* __restrict tg = t.g.data();
    int32_t* __restrict tb = t.b.data();
    for (int x = x0; x < x1; ++x) {
        const int32_t u = int32_t(cb[x >> sw]) - 128, v = int32_t(cr[x >> sw]) - 128;
        tr[x] = base + rV * v;
        tg[x] = base + gU * u + gV * v;
        tb[x] = base + bU * u;
    }
}

inline int32_t level(int32_t v) {
    return std::clamp(v >> kRgbShift, 0, 255);
}

// Pixels are handled as 32-bit words: blue | green << 8 | red << 16, so that the vector code
// needs no byte shuffling and one comparison tells whether a pixel changed.

// Pixels [0, n) of a luma row with their chroma terms.
[[gnu::always_inline]] inline void rgbRowBody(const uint8_t* __restrict luma,
                                              const int32_t* __restrict tr,
                                              const int32_t* __restrict tg,
                                              const int32_t* __restrict tb, int32_t wy, int n,
                                              uint32_t* __restrict px) {
    for (int x = 0; x < n; ++x) {
        const int32_t yv = wy * int32_t(luma[x]);
        px[x] = uint32_t(level(yv + tb[x]) | level(yv + tg[x]) << 8 | level(yv + tr[x]) << 16);
    }
}

// New luma of the pixels the table changed (the others keep theirs), and each pixel's share
// of its chroma samples added to cbSum and crSum: its new chroma when changed, else the old
// sample's.
[[gnu::always_inline]] inline void
backRowBody(const uint8_t* __restrict luma, const uint32_t* __restrict before,
            const uint32_t* __restrict after, const int32_t* __restrict oldCb,
            const int32_t* __restrict oldCr, const YuvWeights& w, int n,
            uint8_t* __restrict outLuma, int32_t* __restrict cbSum, int32_t* __restrict crSum) {
    const int32_t y0 = w.y[0], y1 = w.y[1], y2 = w.y[2], y3 = w.y[3];
    const int32_t b0 = w.cb[0], b1 = w.cb[1], b2 = w.cb[2], b3 = w.cb[3];
    const int32_t c0 = w.cr[0], c1 = w.cr[1], c2 = w.cr[2], c3 = w.cr[3];
    for (int x = 0; x < n; ++x) {
        const uint32_t a = after[x];
        const int32_t rr = int32_t(a >> 16), gg = int32_t((a >> 8) & 0xff), bb = int32_t(a & 0xff);
        // All ones where the table changed the pixel; masks rather than branches, for the
        // vectoriser.
        const int32_t changed = -int32_t(a != before[x]);
        const int32_t yn = std::min((y0 * rr + y1 * gg + y2 * bb + y3) >> writeback::kShift, 255);
        outLuma[x] = uint8_t((yn & changed) | (int32_t(luma[x]) & ~changed));
        cbSum[x] += ((b0 * rr + b1 * gg + b2 * bb + b3) & changed) | (oldCb[x] & ~changed);
        crSum[x] += ((c0 * rr + c1 * gg + c2 * bb + c3) & changed) | (oldCr[x] & ~changed);
    }
}

#ifdef VORLIN_COLORPASS_AVX2
#define VORLIN_AVX2 [[gnu::target("avx2")]]
#else
#define VORLIN_AVX2
#endif

// Each row loop in a portable build and, where it helps, in an AVX2 build.
#define VORLIN_ROW_FUNCTION(name, params, args)                                                    \
    void name##Portable params {                                                                   \
        name##Body args;                                                                           \
    }                                                                                              \
    VORLIN_AVX2 void name##Avx2 params {                                                           \
        name##Body args;                                                                           \
    }                                                                                              \
    void name params {                                                                             \
        if (useAvx2())                                                                             \
            name##Avx2 args;                                                                       \
        else                                                                                       \
            name##Portable args;                                                                   \
    }

bool useAvx2() {
#ifdef VORLIN_COLORPASS_AVX2
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

VORLIN_ROW_FUNCTION(rgbRow,
                    (const uint8_t* __restrict luma, const int32_t* __restrict tr,
                     const int32_t* __restrict tg, const int32_t* __restrict tb, int32_t wy, int n,
                     uint32_t* __restrict px),
                    (luma, tr, tg, tb, wy, n, px))
VORLIN_ROW_FUNCTION(backRow,
                    (const uint8_t* __restrict luma, const uint32_t* __restrict before,
                     const uint32_t* __restrict after, const int32_t* __restrict oldCb,
                     const int32_t* __restrict oldCr, const YuvWeights& w, int n,
                     uint8_t* __restrict outLuma, int32_t* __restrict cbSum,
                     int32_t* __restrict crSum),
                    (luma, before, after, oldCb, oldCr, w, n, outLuma, cbSum, crSum))

// Pixels into a BGR24 row: each word's three low bytes.
void bgrRowPortable(const uint32_t* __restrict px, int from, int n, uint8_t* __restrict bgr) {
    for (int x = from; x < n; ++x) {
        const uint32_t p = px[x];
        uint8_t* at = bgr + 3 * x;
        at[0] = uint8_t(p);
        at[1] = uint8_t(p >> 8);
        at[2] = uint8_t(p >> 16);
    }
}

#ifdef VORLIN_COLORPASS_AVX2
// Eight pixels at a time: each 128-bit lane's four words packed into 12 bytes, each lane
// stored as 16 bytes whose last 4 the next store overwrites; the last pixels by the portable
// code, so that nothing past the row is written.
VORLIN_AVX2 void bgrRowAvx2(const uint32_t* __restrict px, int n, uint8_t* __restrict bgr) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 10 <= n; x += 8) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + x));
        const __m256i packed = _mm256_shuffle_epi8(words, pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x + 12),
                         _mm256_extracti128_si256(packed, 1));
    }
    bgrRowPortable(px, x, n, bgr);
}
#endif

void bgrRow(const uint32_t* __restrict px, int n, uint8_t* __restrict bgr) {
#ifdef VORLIN_COLORPASS_AVX2
    if (useAvx2()) {
        bgrRowAvx2(px, n, bgr);
        return;
    }
#endif
    bgrRowPortable(px, 0, n, bgr);
}

// The table on a row of pixels.
void tableRow(const uint8_t* __restrict table, bool perPixel, int n, const uint32_t* __restrict px,
              uint32_t* __restrict out) {
    if (!perPixel) {
        for (int x = 0; x < n; ++x) {
            const uint32_t p = px[x];
            out[x] = uint32_t(table[p & 0xff]) | uint32_t(table[(p >> 8) & 0xff]) << 8 |
                     uint32_t(table[p >> 16]) << 16;
        }
        return;
    }
    for (int x = 0; x < n; ++x) {
        const uint32_t p = px[x];
        const uint32_t b = p & 0xff, g = (p >> 8) & 0xff, r = p >> 16;
        const uint8_t* row = table + (b + g + r) * 256u;
        out[x] = uint32_t(row[b]) | uint32_t(row[g]) << 8 | uint32_t(row[r]) << 16;
    }
}

// Rounds a non-negative sum of `count` values in 1/2^kShift levels to their mean, as the
// write-back does.
inline uint8_t meanLevel(int32_t sum, int count) {
    if (sum < 0)
        return 0;
    const int32_t div = count << writeback::kShift;
    return uint8_t(std::min((sum + div / 2) / div, 255));
}

// Per pixel [0, n) of a row: the chroma terms of its levels and its old chroma samples (in
// 1/2^kShift levels), block by block so that the compiler can vectorise it.
template <int SW>
void spreadChromaRow(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int n,
                     const RgbWeights& w, int32_t* __restrict tr, int32_t* __restrict tg,
                     int32_t* __restrict tb, int32_t* __restrict oldCb, int32_t* __restrict oldCr) {
    constexpr int K = 1 << SW;
    const int32_t base = (1 << (kRgbShift - 1)) - w.y * w.yOffset;
    const int32_t rV = w.rV, gU = w.gU, gV = w.gV, bU = w.bU;
    const auto one = [&](int x, int c) {
        const int32_t u = int32_t(cb[c]) - 128, v = int32_t(cr[c]) - 128;
        tr[x] = base + rV * v;
        tg[x] = base + gU * u + gV * v;
        tb[x] = base + bU * u;
        oldCb[x] = int32_t(cb[c]) << writeback::kShift;
        oldCr[x] = int32_t(cr[c]) << writeback::kShift;
    };
    const int blocks = n >> SW;
    for (int c = 0; c < blocks; ++c)
        for (int j = 0; j < K; ++j)
            one(c * K + j, c);
    for (int x = blocks * K; x < n; ++x)
        one(x, x >> SW);
}

// The new chroma samples of a row from the per-pixel shares of rows pixel rows.
template <int SW>
void chromaSamplesRow(const int32_t* __restrict cbSum, const int32_t* __restrict crSum, int n,
                      int rows, uint8_t* __restrict outCb, uint8_t* __restrict outCr) {
    constexpr int K = 1 << SW;
    const int blocks = n >> SW;
    const int count = K * rows;
    if ((count & (count - 1)) == 0) {
        const int shift = std::countr_zero(unsigned(count)) + writeback::kShift;
        const int32_t half = int32_t(1) << (shift - 1);
        for (int c = 0; c < blocks; ++c) {
            int32_t sumCb = 0, sumCr = 0;
            for (int j = 0; j < K; ++j) {
                sumCb += cbSum[c * K + j];
                sumCr += crSum[c * K + j];
            }
            outCb[c] = uint8_t(std::min((std::max(sumCb, 0) + half) >> shift, 255));
            outCr[c] = uint8_t(std::min((std::max(sumCr, 0) + half) >> shift, 255));
        }
    } else {
        for (int c = 0; c < blocks; ++c) {
            int32_t sumCb = 0, sumCr = 0;
            for (int j = 0; j < K; ++j) {
                sumCb += cbSum[c * K + j];
                sumCr += crSum[c * K + j];
            }
            outCb[c] = meanLevel(sumCb, count);
            outCr[c] = meanLevel(sumCr, count);
        }
    }
    if (blocks * K < n) {
        // The last block, cut by the picture's edge.
        int32_t sumCb = 0, sumCr = 0;
        for (int x = blocks * K; x < n; ++x) {
            sumCb += cbSum[x];
            sumCr += crSum[x];
        }
        outCb[blocks] = meanLevel(sumCb, (n - blocks * K) * rows);
        outCr[blocks] = meanLevel(sumCr, (n - blocks * K) * rows);
    }
}

const AVPixFmtDescriptor* planar8(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags &
         (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL |
          AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT)) ||
        desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2)
        return nullptr;
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        if (c.plane != i || c.step != 1 || c.offset != 0 || c.shift != 0 || c.depth != 8)
            return nullptr;
    }
    return desc;
}

} // namespace

bool canConvertExactly(AVPixelFormat format) {
    return planar8(format) != nullptr;
}

bool isFullRangeFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

namespace {

// The pixels of box as 32-bit words, handed row by row to put(y, words, count).
template <typename Put>
void toPixelsExactly(const AVFrame* frame, QRect box, bool fullRange, const Put& put) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    box &= QRect(0, 0, frame->width, frame->height);
    if (!desc || box.isEmpty())
        return;
    const RgbWeights w(fullRange);
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const int x0 = box.left(), n = box.width();
    const bool worthSplitting = qsizetype(box.width()) * box.height() >= 100000;
    forRowBands(box.height(), worthSplitting, [&](int first, int end) {
        const size_t width = size_t(frame->width);
        ChromaTerms terms(width);
        std::vector<int32_t> oldChroma(width * 2);
        std::vector<uint32_t> pixels(width);
        int termsRow = -1;
        for (int y = box.top() + first; y < box.top() + end; ++y) {
            const int cy = y >> sh;
            if (cy != termsRow) {
                const uint8_t* cb = frame->data[1] + qsizetype(cy) * frame->linesize[1];
                const uint8_t* cr = frame->data[2] + qsizetype(cy) * frame->linesize[2];
                int32_t* oldCb = oldChroma.data();
                int32_t* oldCr = oldCb + width;
                // Boxes starting on a whole chroma block (the planned hook's are) take the
                // block by block loop.
                const int cx0 = x0 >> sw;
                int32_t* tr = terms.r.data() + x0;
                int32_t* tg = terms.g.data() + x0;
                int32_t* tb = terms.b.data() + x0;
                if (x0 != cx0 << sw)
                    fillChromaTerms(cb, cr, sw, x0, x0 + n, w, terms);
                else if (sw == 0)
                    spreadChromaRow<0>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                else if (sw == 1)
                    spreadChromaRow<1>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                else
                    spreadChromaRow<2>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                termsRow = cy;
            }
            rgbRow(frame->data[0] + qsizetype(y) * frame->linesize[0] + x0, terms.r.data() + x0,
                   terms.g.data() + x0, terms.b.data() + x0, w.y, n, pixels.data());
            put(y, pixels.data(), n);
        }
    });
}

} // namespace

void toBgrExactly(const AVFrame* frame, uint8_t* bgr, qsizetype bgrStride, QRect box,
                  bool fullRange) {
    toPixelsExactly(frame, box, fullRange, [&](int y, const uint32_t* words, int n) {
        bgrRow(words, n, bgr + qsizetype(y) * bgrStride + qsizetype(box.left()) * 3);
    });
}

void toRgb32Exactly(const AVFrame* frame, uint8_t* rgb32, qsizetype stride, bool fullRange) {
    toPixelsExactly(frame, QRect(0, 0, frame->width, frame->height), fullRange,
                    [&](int y, const uint32_t* words, int n) {
                        uint32_t* row = reinterpret_cast<uint32_t*>(rgb32 + qsizetype(y) * stride);
                        for (int x = 0; x < n; ++x)
                            row[x] = words[x] | 0xff000000u;
                    });
}

void applyColorTable(const uint8_t* table, bool perPixel, const uint8_t* from, qsizetype fromStride,
                     uint8_t* to, qsizetype toStride, QRect box) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const uint8_t* s = from + qsizetype(y) * fromStride + qsizetype(box.left()) * 3;
        uint8_t* d = to + qsizetype(y) * toStride + qsizetype(box.left()) * 3;
        if (!perPixel) {
            for (int i = 0; i < box.width() * 3; ++i)
                d[i] = table[s[i]];
            continue;
        }
        for (int x = 0; x < box.width(); ++x, s += 3, d += 3) {
            const unsigned b0 = s[0], b1 = s[1], b2 = s[2];
            const uint8_t* row = table + (b0 + b1 + b2) * 256u;
            d[0] = row[b0];
            d[1] = row[b1];
            d[2] = row[b2];
        }
    }
}

namespace {

// The kernel's description of a pass from frame into out, or nothing when the kernel cannot
// take it: chroma halved across, every weight inside a signed 16-bit word.
std::optional<FormulaPass> kernelPass(const AVFrame* frame, AVFrame* out,
                                      const AVPixFmtDescriptor* desc, const RgbWeights& rgb,
                                      const YuvWeights& yuv, const ColorFormula* formula) {
    if (!formula || !canRunFormulaKernel(*formula) || desc->log2_chroma_w != 1 ||
        desc->log2_chroma_h > 1 || frame->width < 16 || rgb.y < 65536 || rgb.y >= 131072)
        return std::nullopt;
    FormulaPass p;
    const int32_t* weights[3] = {yuv.y, yuv.cb, yuv.cr};
    int16_t* into[3] = {p.y, p.cb, p.cr};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) {
            const int32_t w = k == 3 ? weights[i][k] / 256 : weights[i][k];
            if ((k == 3 && weights[i][k] % 256) || w < INT16_MIN || w > INT16_MAX)
                return std::nullopt;
            into[i][k] = int16_t(w);
        }
    for (int i = 0; i < 3; ++i) {
        p.in[i] = frame->data[i];
        p.inStride[i] = frame->linesize[i];
        p.out[i] = out->data[i];
        p.outStride[i] = out->linesize[i];
    }
    p.width = frame->width & ~15;
    p.height = frame->height;
    p.log2ChromaH = desc->log2_chroma_h;
    p.wy = rgb.y;
    p.base = (1 << (kRgbShift - 1)) - rgb.y * rgb.yOffset;
    p.rV = rgb.rV;
    p.gU = rgb.gU;
    p.gV = rgb.gV;
    p.bU = rgb.bU;
    p.formula = *formula;
    return p;
}

} // namespace

bool colorPassFused(const AVFrame* frame, AVFrame* out, const uint8_t* table, bool perPixel,
                    bool fullRange, const ColorFormula* formula, const BoxPictures* boxes) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    if (!desc || frame->width <= 0 || frame->height <= 0)
        return false;
    const RgbWeights rgbWeights(fullRange);
    const YuvWeights yuvWeights(fullRange);
    const int width = frame->width, height = frame->height;
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const int chromaRows = (height + (1 << sh) - 1) >> sh;
    // The kernel takes the columns it can, 16 at a time; the rows below the rest.
    int x0 = 0;
    if (auto pass = kernelPass(frame, out, desc, rgbWeights, yuvWeights, formula)) {
        // The kernel writes the boxes' pixels on its way when it takes every column.
        std::vector<std::pair<int, int>> columns;
        const bool fillBoxes = boxes && pass->width == width;
        if (fillBoxes) {
            columns.assign(size_t(height), {width, 0});
            for (const QRect& box : boxes->boxes) {
                const QRect inside = box & QRect(0, 0, width, height);
                for (int y = inside.top(); y <= inside.bottom(); ++y) {
                    auto& [from, to] = columns[size_t(y)];
                    from = std::min(from, inside.left());
                    to = std::max(to, inside.right() + 1);
                }
            }
            pass->bgrBefore = boxes->before;
            pass->bgrAfter = boxes->after;
            pass->bgrStride = boxes->stride;
            pass->bgrColumns = columns.data();
        }
        runFormulaKernel(*pass, 0, chromaRows);
        x0 = pass->width;
        if (x0 == width)
            return fillBoxes;
    }
    // On the calling thread alone: the conversion's other threads keep the cores busy, and
    // bands on the pool cost more in hand-overs than they gain (measured with bench-composite:
    // mpeg4 at 720p, effects 3.2 ms of CPU a frame against 3.6 with bands).
    const auto rows = [&](int cyFirst, int cyEnd) {
        const int cx0 = x0 >> sw;
        const int n = width - x0;
        const size_t columns = size_t(n);
        ChromaTerms terms(columns);
        int32_t* tr = terms.r.data();
        int32_t* tg = terms.g.data();
        int32_t* tb = terms.b.data();
        std::vector<uint32_t> pixels(columns * 2);
        uint32_t* before = pixels.data();
        uint32_t* after = before + columns;
        std::vector<int32_t> sums(columns * 4);
        int32_t* oldCb = sums.data();
        int32_t* oldCr = oldCb + columns;
        int32_t* cbSum = oldCr + columns;
        int32_t* crSum = cbSum + columns;
        for (int cy = cyFirst; cy < cyEnd; ++cy) {
            const uint8_t* cb = frame->data[1] + qsizetype(cy) * frame->linesize[1] + cx0;
            const uint8_t* cr = frame->data[2] + qsizetype(cy) * frame->linesize[2] + cx0;
            switch (sw) {
            case 0:
                spreadChromaRow<0>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            case 1:
                spreadChromaRow<1>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            default:
                spreadChromaRow<2>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            }
            std::fill(cbSum, cbSum + n, 0);
            std::fill(crSum, crSum + n, 0);
            const int yFrom = cy << sh, yTo = std::min(height, (cy + 1) << sh);
            for (int y = yFrom; y < yTo; ++y) {
                const uint8_t* luma = frame->data[0] + qsizetype(y) * frame->linesize[0] + x0;
                rgbRow(luma, tr, tg, tb, rgbWeights.y, n, before);
                tableRow(table, perPixel, n, before, after);
                backRow(luma, before, after, oldCb, oldCr, yuvWeights, n,
                        out->data[0] + qsizetype(y) * out->linesize[0] + x0, cbSum, crSum);
            }
            uint8_t* outCb = out->data[1] + qsizetype(cy) * out->linesize[1] + cx0;
            uint8_t* outCr = out->data[2] + qsizetype(cy) * out->linesize[2] + cx0;
            const int rows = yTo - yFrom;
            switch (sw) {
            case 0:
                chromaSamplesRow<0>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            case 1:
                chromaSamplesRow<1>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            default:
                chromaSamplesRow<2>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            }
        }
    };
    rows(0, chromaRows);
    return false;
}

} // namespace vorlin::media
