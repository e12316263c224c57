#pragma once

// The row loops of the hook's colour conversions (HookColorPass): 8-bit planar YUV to pixels,
// pixels through a colour table, and the changed pixels back. Internal to src/media.

#include "media/frames/HookWriteBackRows.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlin::media::colorrows {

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

    // What every chroma term starts from: the luma offset's share and the rounding half.
    int32_t base() const { return (1 << (kRgbShift - 1)) - y * yOffset; }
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

// Fills t's terms for pixels [x0, x1) of a row from the chroma row (chroma width 1 / 2^sw).
void fillChromaTerms(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int sw, int x0,
                     int x1, const RgbWeights& w, ChromaTerms& t);

// Whether rgbRow, backRow and bgrRow take their AVX2 builds now (the level in force reaches
// AVX2); else their portable builds.
bool useAvx2();

// Pixels are handled as 32-bit words: blue | green << 8 | red << 16, so that the vector code
// needs no byte shuffling and one comparison tells whether a pixel changed.

// Pixels [0, n) of a luma row with their chroma terms.
void rgbRow(const uint8_t* __restrict luma, const int32_t* __restrict tr,
            const int32_t* __restrict tg, const int32_t* __restrict tb, int32_t wy, int n,
            uint32_t* __restrict px);
// New luma of the pixels the table changed (the others keep theirs), and each pixel's share
// of its chroma samples added to cbSum and crSum: its new chroma when changed, else the old
// sample's.
void backRow(const uint8_t* __restrict luma, const uint32_t* __restrict before,
             const uint32_t* __restrict after, const int32_t* __restrict oldCb,
             const int32_t* __restrict oldCr, const YuvWeights& w, int n,
             uint8_t* __restrict outLuma, int32_t* __restrict cbSum, int32_t* __restrict crSum);
// Pixels into a BGR24 row.
void bgrRow(const uint32_t* __restrict px, int n, uint8_t* __restrict bgr);
// The table (256 or 766 * 256 entries) on a row of pixels.
void tableRow(const uint8_t* __restrict table, bool perPixel, int n, const uint32_t* __restrict px,
              uint32_t* __restrict out);
// Per pixel [0, n) of a row: the chroma terms of its levels and its old chroma samples (in
// 1/2^kShift levels); chroma width 1 / 2^SW (0, 1 or 2).
template <int SW>
void spreadChromaRow(const uint8_t* __restrict cb, const uint8_t* __restrict cr, int n,
                     const RgbWeights& w, int32_t* __restrict tr, int32_t* __restrict tg,
                     int32_t* __restrict tb, int32_t* __restrict oldCb, int32_t* __restrict oldCr);
// The new chroma samples of a row from the per-pixel shares of `rows` pixel rows.
template <int SW>
void chromaSamplesRow(const int32_t* __restrict cbSum, const int32_t* __restrict crSum, int n,
                      int rows, uint8_t* __restrict outCb, uint8_t* __restrict outCr);

} // namespace vorlin::media::colorrows
