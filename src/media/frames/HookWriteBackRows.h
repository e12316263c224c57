#pragma once

// The vector kernel of HookWriteBack: 8-bit planar YUV with chroma halved or not in either
// direction. Internal to src/media.

#include "media/frames/CpuLevel.h"

#include <QtGlobal>

#include <cstdint>

namespace vorlin::media::writeback {

// Fractional bits of the fixed-point weights. 15 keeps every BT.601 weight, and every offset
// divided by 256, inside a signed 16-bit word, which the vector kernel multiplies in pairs.
inline constexpr int kShift = 15;

// Red, green and blue weights and the offset of Y, Cb and Cr (BT.601 at a bit depth, full or
// limited range) in 1/2^kShift levels, as writeBackChanges uses them.
void bt601Weights(int depth, bool fullRange, int64_t y[4], int64_t cb[4], int64_t cr[4]);

// One of Y, Cb, Cr as the vector kernels multiply it in pairs of signed 16-bit words: red,
// green, blue and offset / 256 (offset as the sum takes it, with any rounding half). False
// when a value does not fit a word or the offset is not a multiple of 256.
bool wordWeights(int64_t red, int64_t green, int64_t blue, int64_t offset, int16_t out[4]);

// Two such words as the dword the kernels multiply a pair of values by (madd): lo the first.
inline int32_t wordPair(int16_t lo, int16_t hi) {
    return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

// One picture's planes, the hook's two pictures, and the weights of Y, Cb and Cr: red,
// green, blue and the offset divided by 256 (Y's offset includes its rounding half).
struct Planar8 {
    uint8_t* plane[3] = {};
    int linesize[3] = {};
    const uint8_t* before = nullptr;
    qsizetype beforeStride = 0;
    const uint8_t* after = nullptr;
    qsizetype afterStride = 0;
    int log2ChromaW = 0, log2ChromaH = 0; // 0 or 1 each
    int16_t weights[3][4] = {};
};

// The widest vector kernel that runs now, by the level in force and the processor: Scalar
// when none does; Avx512 takes chroma halved across, Avx2 (which it implies) the rest.
CpuLevel vectorKernelLevel();

// Writes back the changed pixels of columns [x0, x1) of chroma rows [cy0, cy1), exactly as
// the scalar code does. x0 is a multiple of the chroma block's width, x1 - x0 a multiple of
// 8, and every pixel row of those chroma rows lies inside the picture and the changed box.
void writeRowsVector(const Planar8& p, int x0, int x1, int cy0, int cy1);

} // namespace vorlin::media::writeback
