#include "media/HookColorPass.h"

#include "media/HookWriteBackRows.h"
#include "media/RowBands.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

// The row loops are written for the compiler's vectoriser (this file is built with -O3); on
// x86-64 each also comes in an AVX2 build, picked once by what the processor runs.
#if defined(__x86_64__) && defined(__GNUC__)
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

void fillChromaTerms(const uint8_t* cb, const uint8_t* cr, int sw, int x0, int x1,
                     const RgbWeights& w, ChromaTerms& t) {
    const int32_t base = (1 << (kRgbShift - 1)) - w.y * w.yOffset;
    for (int x = x0; x < x1; ++x) {
        const int32_t u = int32_t(cb[x >> sw]) - 128, v = int32_t(cr[x >> sw]) - 128;
        t.r[size_t(x)] = base + w.rV * v;
        t.g[size_t(x)] = base + w.gU * u + w.gV * v;
        t.b[size_t(x)] = base + w.bU * u;
    }
}

inline uint8_t level(int32_t v) {
    return uint8_t(std::clamp(v >> kRgbShift, 0, 255));
}

// Levels of pixels [x0, x1) of a luma row, in three planes.
[[gnu::always_inline]] inline void rgbRowBody(const uint8_t* luma, const int32_t* tr,
                                              const int32_t* tg, const int32_t* tb, int32_t wy,
                                              int n, uint8_t* r, uint8_t* g, uint8_t* b) {
    for (int x = 0; x < n; ++x) {
        const int32_t yv = wy * int32_t(luma[x]);
        r[x] = level(yv + tr[x]);
        g[x] = level(yv + tg[x]);
        b[x] = level(yv + tb[x]);
    }
}

// The same, interleaved into a BGR24 row.
[[gnu::always_inline]] inline void bgrRowBody(const uint8_t* luma, const int32_t* tr,
                                              const int32_t* tg, const int32_t* tb, int32_t wy,
                                              int n, uint8_t* bgr) {
    for (int x = 0; x < n; ++x) {
        const int32_t yv = wy * int32_t(luma[x]);
        bgr[3 * x] = level(yv + tb[x]);
        bgr[3 * x + 1] = level(yv + tg[x]);
        bgr[3 * x + 2] = level(yv + tr[x]);
    }
}

// New luma of the pixels whose levels the table changed (the others keep theirs), and each
// pixel's share of its chroma samples added to cbSum and crSum: its new chroma when changed,
// else the old sample's.
[[gnu::always_inline]] inline void backRowBody(const uint8_t* luma, const uint8_t* r,
                                               const uint8_t* g, const uint8_t* b,
                                               const uint8_t* r2, const uint8_t* g2,
                                               const uint8_t* b2, const int32_t* oldCb,
                                               const int32_t* oldCr, const YuvWeights& w, int n,
                                               uint8_t* outLuma, int32_t* cbSum, int32_t* crSum) {
    const int32_t y0 = w.y[0], y1 = w.y[1], y2 = w.y[2], y3 = w.y[3];
    const int32_t b0 = w.cb[0], b1 = w.cb[1], b2w = w.cb[2], b3 = w.cb[3];
    const int32_t c0 = w.cr[0], c1 = w.cr[1], c2 = w.cr[2], c3 = w.cr[3];
    for (int x = 0; x < n; ++x) {
        const int32_t rr = r2[x], gg = g2[x], bb = b2[x];
        const bool changed = (r[x] ^ r2[x]) | (g[x] ^ g2[x]) | (b[x] ^ b2[x]);
        const int32_t yn = std::min((y0 * rr + y1 * gg + y2 * bb + y3) >> writeback::kShift, 255);
        outLuma[x] = changed ? uint8_t(yn) : luma[x];
        cbSum[x] += changed ? b0 * rr + b1 * gg + b2w * bb + b3 : oldCb[x];
        crSum[x] += changed ? c0 * rr + c1 * gg + c2 * bb + c3 : oldCr[x];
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
                    (const uint8_t* luma, const int32_t* tr, const int32_t* tg, const int32_t* tb,
                     int32_t wy, int n, uint8_t* r, uint8_t* g, uint8_t* b),
                    (luma, tr, tg, tb, wy, n, r, g, b))
VORLIN_ROW_FUNCTION(bgrRow,
                    (const uint8_t* luma, const int32_t* tr, const int32_t* tg, const int32_t* tb,
                     int32_t wy, int n, uint8_t* bgr),
                    (luma, tr, tg, tb, wy, n, bgr))
VORLIN_ROW_FUNCTION(backRow,
                    (const uint8_t* luma, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                     const uint8_t* r2, const uint8_t* g2, const uint8_t* b2, const int32_t* oldCb,
                     const int32_t* oldCr, const YuvWeights& w, int n, uint8_t* outLuma,
                     int32_t* cbSum, int32_t* crSum),
                    (luma, r, g, b, r2, g2, b2, oldCb, oldCr, w, n, outLuma, cbSum, crSum))

// The table on three planes of levels.
void tableRow(const uint8_t* table, bool perPixel, int n, const uint8_t* r, const uint8_t* g,
              const uint8_t* b, uint8_t* r2, uint8_t* g2, uint8_t* b2) {
    if (!perPixel) {
        for (int x = 0; x < n; ++x) {
            r2[x] = table[r[x]];
            g2[x] = table[g[x]];
            b2[x] = table[b[x]];
        }
        return;
    }
    for (int x = 0; x < n; ++x) {
        const unsigned rv = r[x], gv = g[x], bv = b[x];
        const uint8_t* row = table + (rv + gv + bv) * 256u;
        r2[x] = row[rv];
        g2[x] = row[gv];
        b2[x] = row[bv];
    }
}

// Rounds a non-negative sum of `count` values in 1/2^kShift levels to their mean, as the
// write-back does.
inline uint8_t meanLevel(int32_t sum, int count) {
    const int32_t div = count << writeback::kShift;
    if (sum < 0)
        return 0;
    return uint8_t(std::min((sum + div / 2) / div, 255));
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

void toBgrExactly(const AVFrame* frame, uint8_t* bgr, qsizetype bgrStride, QRect box,
                  bool fullRange) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    box &= QRect(0, 0, frame->width, frame->height);
    if (!desc || box.isEmpty())
        return;
    const RgbWeights w(fullRange);
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const int x0 = box.left(), n = box.width();
    const bool worthSplitting = qsizetype(box.width()) * box.height() >= 100000;
    forRowBands(box.height(), worthSplitting, [&](int first, int end) {
        ChromaTerms terms(size_t(frame->width));
        int termsRow = -1;
        for (int y = box.top() + first; y < box.top() + end; ++y) {
            const int cy = y >> sh;
            if (cy != termsRow) {
                fillChromaTerms(frame->data[1] + qsizetype(cy) * frame->linesize[1],
                                frame->data[2] + qsizetype(cy) * frame->linesize[2], sw, x0, x0 + n,
                                w, terms);
                termsRow = cy;
            }
            bgrRow(frame->data[0] + qsizetype(y) * frame->linesize[0] + x0, terms.r.data() + x0,
                   terms.g.data() + x0, terms.b.data() + x0, w.y, n,
                   bgr + qsizetype(y) * bgrStride + qsizetype(x0) * 3);
        }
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

void colorPassFused(const AVFrame* frame, AVFrame* out, const uint8_t* table, bool perPixel,
                    bool fullRange) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    if (!desc || frame->width <= 0 || frame->height <= 0)
        return;
    const RgbWeights rgbWeights(fullRange);
    const YuvWeights yuvWeights(fullRange);
    const int width = frame->width, height = frame->height;
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const int chromaW = (width + (1 << sw) - 1) >> sw;
    const int chromaRows = (height + (1 << sh) - 1) >> sh;
    const bool worthSplitting = qsizetype(width) * height >= 100000;
    forRowBands(chromaRows, worthSplitting, [&](int cyFirst, int cyEnd) {
        const size_t n = size_t(width);
        ChromaTerms terms(n);
        std::vector<uint8_t> levels(n * 6);
        uint8_t* r = levels.data();
        uint8_t* g = r + n;
        uint8_t* b = g + n;
        uint8_t* r2 = b + n;
        uint8_t* g2 = r2 + n;
        uint8_t* b2 = g2 + n;
        std::vector<int32_t> sums(n * 4);
        int32_t* oldCb = sums.data();
        int32_t* oldCr = oldCb + n;
        int32_t* cbSum = oldCr + n;
        int32_t* crSum = cbSum + n;
        for (int cy = cyFirst; cy < cyEnd; ++cy) {
            const uint8_t* cb = frame->data[1] + qsizetype(cy) * frame->linesize[1];
            const uint8_t* cr = frame->data[2] + qsizetype(cy) * frame->linesize[2];
            fillChromaTerms(cb, cr, sw, 0, width, rgbWeights, terms);
            for (int x = 0; x < width; ++x) {
                oldCb[x] = int32_t(cb[x >> sw]) << writeback::kShift;
                oldCr[x] = int32_t(cr[x >> sw]) << writeback::kShift;
            }
            std::fill(cbSum, cbSum + n, 0);
            std::fill(crSum, crSum + n, 0);
            const int yFrom = cy << sh, yTo = std::min(height, (cy + 1) << sh);
            for (int y = yFrom; y < yTo; ++y) {
                const uint8_t* luma = frame->data[0] + qsizetype(y) * frame->linesize[0];
                rgbRow(luma, terms.r.data(), terms.g.data(), terms.b.data(), rgbWeights.y, width, r,
                       g, b);
                tableRow(table, perPixel, width, r, g, b, r2, g2, b2);
                backRow(luma, r, g, b, r2, g2, b2, oldCb, oldCr, yuvWeights, width,
                        out->data[0] + qsizetype(y) * out->linesize[0], cbSum, crSum);
            }
            uint8_t* outCb = out->data[1] + qsizetype(cy) * out->linesize[1];
            uint8_t* outCr = out->data[2] + qsizetype(cy) * out->linesize[2];
            const int rows = yTo - yFrom;
            for (int cx = 0; cx < chromaW; ++cx) {
                const int xFrom = cx << sw, xTo = std::min(width, (cx + 1) << sw);
                int32_t sumCb = 0, sumCr = 0;
                for (int x = xFrom; x < xTo; ++x) {
                    sumCb += cbSum[x];
                    sumCr += crSum[x];
                }
                const int count = (xTo - xFrom) * rows;
                outCb[cx] = meanLevel(sumCb, count);
                outCr[cx] = meanLevel(sumCr, count);
            }
        }
    });
}

} // namespace vorlin::media
