#pragma once

// Writing the frame hook's changes back into a decoded picture. The hook draws on a 24-bit
// BGR copy of the picture; only the pixels it changed are converted back, exactly and with
// rounding to the nearest level, so that everything else stays as decoded. Internal to
// src/media.

#include <QRect>

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace vorlin::media {

// Whether writeBackChanges takes pictures of this format: planar YUV (any chroma
// subsampling) and planar or packed RGB, 8 to 16 bits a component, in the machine's byte
// order.
bool canWriteBackExactly(AVPixelFormat format);

// Which code writes 8-bit planar pictures back: the fastest this processor runs, or the
// portable scalar code. Both give the same pictures, byte for byte.
enum class WriteBackCode { Fastest, Portable };

// Puts into `picture` every pixel inside `box` where `after` differs from `before`. Both are
// BGR24 pictures of the picture's size; `before` is what the hook was given, `after` what it
// returned. The picture must be writable, hold the decoded pixels and have a format that
// canWriteBackExactly accepts; nothing else of it changes, and the caller keeps all three.
//
// YUV uses the BT.601 coefficients (the picture converter's default, which made `before`),
// in full range when fullRange is set, else in limited range. A chroma sample some of whose
// pixels changed becomes the mean over its pixels of their new chroma (changed ones) and its
// old value (the others); one whose pixels all stay keeps its value.
void writeBackChanges(AVFrame* picture, const uint8_t* before, qsizetype beforeStride,
                      const uint8_t* after, qsizetype afterStride, QRect box, bool fullRange,
                      WriteBackCode code = WriteBackCode::Fastest);

} // namespace vorlin::media
