#include "media/frames/HookColorRows.h"

#include "media/frames/CpuLevel.h"

#include <algorithm>
#include <bit>

// The row loops are written for the compiler's vectoriser (this file is built with -O3); on
// x86-64 each also comes in an AVX2 build, picked on every call by the level in force.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VORLIN_COLORPASS_AVX2 1
#endif

namespace vorlin::media::colorrows {

void fillChromaTerms(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int sw, int x0,
                     int x1, const RgbWeights& w, ChromaTerms& t) {
    const int32_t base = w.base();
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

// The extensions of the AVX2 builds, for their target attribute and the runtime check.
#define VORLIN_ROWS_AVX2_FEATURES "avx2"

#ifdef VORLIN_COLORPASS_AVX2
#define VORLIN_AVX2 [[gnu::target(VORLIN_ROWS_AVX2_FEATURES)]]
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
    static constexpr CpuKernel kRowsAvx2{CpuLevel::Avx2, cpuFeatureBits(VORLIN_ROWS_AVX2_FEATURES)};
    return kernelRuns(kRowsAvx2);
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
    const int32_t base = w.base();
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

template void spreadChromaRow<0>(const uint8_t*, const uint8_t*, int, const RgbWeights&, int32_t*,
                                 int32_t*, int32_t*, int32_t*, int32_t*);
template void spreadChromaRow<1>(const uint8_t*, const uint8_t*, int, const RgbWeights&, int32_t*,
                                 int32_t*, int32_t*, int32_t*, int32_t*);
template void spreadChromaRow<2>(const uint8_t*, const uint8_t*, int, const RgbWeights&, int32_t*,
                                 int32_t*, int32_t*, int32_t*, int32_t*);
template void chromaSamplesRow<0>(const int32_t*, const int32_t*, int, int, uint8_t*, uint8_t*);
template void chromaSamplesRow<1>(const int32_t*, const int32_t*, int, int, uint8_t*, uint8_t*);
template void chromaSamplesRow<2>(const int32_t*, const int32_t*, int, int, uint8_t*, uint8_t*);

} // namespace vorlin::media::colorrows
