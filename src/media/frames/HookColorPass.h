#pragma once

// The hook's own conversions of 8-bit planar YUV pictures: the decoded picture to the hook's
// BGR picture, exactly, and the colour pass of a THookPlan taken through the decoded picture
// in one go (to BGR, through the table, and back), with no BGR picture of the frame. Internal
// to src/media.

#include "media/frames/HookColorFormula.h"

#include <QRect>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace vorlin::media {

// Whether the functions below take pictures of this format: 8-bit planar YUV in three planes,
// chroma at most quartered in either direction (yuv420p, yuv422p, yuv444p, yuv411p, their
// full-range yuvj forms and the like).
bool canConvertExactly(AVPixelFormat format);

// Whether the samples of this format use the full range of levels (the yuvj formats), as the
// picture converter takes them.
bool isFullRangeFormat(AVPixelFormat format);

// Writes the pixels inside `box` of a BGR24 picture of the frame's size (bgr: its first row)
// from `frame`, whose format canConvertExactly takes: BT.601 in full or limited range, each
// pixel from its own luma and its chroma block's samples, rounded to the nearest level. The
// caller keeps both.
void toBgrExactly(const AVFrame* frame, uint8_t* bgr, qsizetype bgrStride, QRect box,
                  bool fullRange);

// The same for a whole frame into 32-bit pixels 0xffRRGGBB (QImage::Format_RGB32) in the
// machine's byte order: the player's pictures, so that what it shows is what the hook gets.
void toRgb32Exactly(const AVFrame* frame, uint8_t* rgb32, qsizetype stride, bool fullRange);

// The table of a THookPlan (256 or 766 * 256 entries) applied to the BGR24 pixels inside box,
// from `from` into `to` (both pictures' first rows; they may be the same).
void applyColorTable(const uint8_t* table, bool perPixel, const uint8_t* from, qsizetype fromStride,
                     uint8_t* to, qsizetype toStride, QRect box);

// BGR24 pictures of a frame's size (first rows) for colorPassFused to fill inside boxes: the
// pixels before the table, as toBgrExactly gives them, and after it, as applyColorTable does.
struct BoxPictures {
    uint8_t* before = nullptr;
    uint8_t* after = nullptr;
    qsizetype stride = 0;
    std::vector<QRect> boxes;
};

// `out` (same size and format as `frame`, writable) gets what converting frame to BGR with
// toBgrExactly, applying the table to every pixel and writing the changed pixels back with
// writeBackChanges would give, byte for byte; every sample of it is written. The caller keeps
// both. formula, when given, must give the table (formulaGivesTable); the pass then computes
// the entries where this processor can, which is faster than looking them up. True when it
// also filled the boxes of `boxes` (when given); false when the caller has to.
bool colorPassFused(const AVFrame* frame, AVFrame* out, const uint8_t* table, bool perPixel,
                    bool fullRange, const ColorFormula* formula = nullptr,
                    const BoxPictures* boxes = nullptr);

} // namespace vorlin::media
