#pragma once

// The colour tables of the effects as the formula they come from, and a vector kernel that
// takes 8-bit YUV pictures with chroma halved across (4:2:0, 4:2:2) through it in one pass:
// the table entries computed instead of looked up, so that a whole row of pixels changes in a
// few instructions. Internal to src/media.

#include <QtGlobal>

#include <cstdint>
#include <utility>

namespace vorlin::media {

// Byte v of a pixel whose three bytes sum to n becomes
// levels[clamp(n / 3 - S(n / 3) + S(v), 0, 255)], S(m) = ((m + 1) * saturation) >> 8.
// Saturations 255 and 256 leave each byte on its own (the index is the byte): tables of 256
// entries.
struct ColorFormula {
    const uint8_t* levels = nullptr; // 256 entries
    int32_t saturation = 256;
};

// Whether formula gives every entry of table (256 entries, or 766 * 256 when perPixel).
bool formulaGivesTable(const ColorFormula& formula, const uint8_t* table, bool perPixel);

// Whether the kernel runs now (the level in force and the processor) and takes formula's
// saturation.
bool canRunFormulaKernel(const ColorFormula& formula);

// One pass of the kernel: columns [0, width) of chroma rows [cy0, cy1) from `in` into `out`.
// width is a multiple of 16; chroma is halved across, and down when log2ChromaH is 1.
struct FormulaPass {
    const uint8_t* in[3] = {};
    int inStride[3] = {};
    uint8_t* out[3] = {};
    int outStride[3] = {};
    int width = 0, height = 0;
    int log2ChromaH = 0;
    // YUV to RGB in 1/2^16 levels: level = (wy * luma + base + chroma terms) >> 16, with
    // 65536 <= wy < 131072.
    int32_t wy = 0, base = 0, rV = 0, gU = 0, gV = 0, bU = 0;
    // RGB to Y, Cb, Cr in 1/2^15 levels: red, green, blue and offset / 256 (Y's offset holds
    // its rounding half).
    int16_t y[4] = {}, cb[4] = {}, cr[4] = {};
    ColorFormula formula;
    // Optional: the pixels before and after the formula, as BGR24 (first rows of two pictures
    // of the frame's size), written for 16-pixel runs meeting columns
    // [bgrColumns[y].first, bgrColumns[y].second) of each pixel row y (none when first >= second).
    uint8_t* bgrBefore = nullptr;
    uint8_t* bgrAfter = nullptr;
    qsizetype bgrStride = 0;
    const std::pair<int, int>* bgrColumns = nullptr;
};
void runFormulaKernel(const FormulaPass& pass, int cy0, int cy1);

} // namespace vorlin::media
