/*
 * Turns a decoded picture a quarter, half or three quarters clockwise, copying each sample to its
 * new place in a newly allocated frame of the same format. canTurnSamples admits only formats
 * whose planes are arrays of equal-size samples with equal subsampling across and down, so a
 * turned chroma plane still fits the turned luma plane. turnedFrame checks this, then sizes the
 * output, swapping width and height for 90 and 270. It walks each plane through turnPlane,
 * instantiated for that plane's sample size in bytes.
 */
#include "media/convert/FrameTurn.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace vorlin::media {

namespace {

// Samples of `step` bytes, copied by value so that the loops below stay simple.
template <int Step>
void turnPlane(const uint8_t* src, int srcStride, int w, int h, uint8_t* dst, int dstStride,
               int clockwise) {
    // In blocks, so that both pictures' rows stay in the cache while one is read down.
    constexpr int kBlock = 32;
    for (int by = 0; by < h; by += kBlock)
        for (int bx = 0; bx < w; bx += kBlock) {
            const int yEnd = std::min(h, by + kBlock), xEnd = std::min(w, bx + kBlock);
            for (int y = by; y < yEnd; ++y) {
                const uint8_t* in = src + ptrdiff_t(y) * srcStride;
                for (int x = bx; x < xEnd; ++x) {
                    // Where source sample (x, y) goes in the turned picture.
                    int tx = 0, ty = 0;
                    // Example for a 4x2 plane turned 90: source (3, 0), the top right, lands at tx
                    // 1, ty 3, the bottom right of the 2x4 result.
                    if (clockwise == 90) {
                        tx = h - 1 - y;
                        ty = x;
                    } else if (clockwise == 180) {
                        tx = w - 1 - x;
                        ty = h - 1 - y;
                    } else {
                        // The 270 case: source (0, 0), the top left, lands at tx 0, ty w - 1, the
                        // bottom left of the result.
                        tx = y;
                        ty = w - 1 - x;
                    }
                    std::memcpy(dst + ptrdiff_t(ty) * dstStride + ptrdiff_t(tx) * Step,
                                in + ptrdiff_t(x) * Step, Step);
                }
            }
        }
}

} // namespace

bool canTurnSamples(AVPixelFormat fmt) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    // Palette, bit-packed and hardware formats have no plain samples in memory to move. Unequal
    // subsampling such as 4:2:2 would give a chroma plane of the wrong shape once width and height
    // swap.
    if (!desc ||
        (desc->flags &
         (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
        desc->log2_chroma_w != desc->log2_chroma_h)
        return false;
    // steps receives each plane's largest per-pixel byte step. Only the sizes turnPlane is
    // instantiated for are accepted.
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    const int planes = av_pix_fmt_count_planes(fmt);
    for (int p = 0; p < planes; ++p)
        if (steps[p] != 1 && steps[p] != 2 && steps[p] != 3 && steps[p] != 4 && steps[p] != 6 &&
            steps[p] != 8)
            return false;
    // A plane holding samples of several sizes (none in practice) would be moved wrongly.
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].step != steps[desc->comp[c].plane])
            return false;
    // A format with no planes is refused.
    return planes > 0;
}

FramePtr turnedFrame(const AVFrame* f, int clockwise) {
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    if ((clockwise != 90 && clockwise != 180 && clockwise != 270) || !canTurnSamples(fmt))
        return nullptr;
    // Quarter turns swap the picture's width and height; a half turn keeps them.
    const bool swap = clockwise != 180;
    FramePtr out(av_frame_alloc());
    if (!out)
        return nullptr;
    out->format = f->format;
    out->width = swap ? f->height : f->width;
    out->height = swap ? f->width : f->height;
    // Alignment 0 lets FFmpeg choose the line padding. Properties such as timestamps are copied
    // after the buffer exists.
    if (av_frame_get_buffer(out.get(), 0) < 0 || av_frame_copy_props(out.get(), f) < 0)
        return nullptr;
    // The sample aspect ratio turns with the picture, so 16:11 pixels become 11:16. A ratio with a
    // zero or negative term is left as copied.
    if (swap && f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
        out->sample_aspect_ratio =
            AVRational{f->sample_aspect_ratio.den, f->sample_aspect_ratio.num};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    const int planes = av_pix_fmt_count_planes(fmt);
    for (int p = 0; p < planes; ++p) {
        // In YUV formats, planes 1 and 2 carry subsampled chroma. In planar RGB, and for an alpha
        // plane, every plane is full size.
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        // Rounded up so an odd size keeps its last chroma column: width 5 with log2_chroma_w 1
        // gives 3.
        const int w = chroma ? AV_CEIL_RSHIFT(f->width, desc->log2_chroma_w) : f->width;
        const int h = chroma ? AV_CEIL_RSHIFT(f->height, desc->log2_chroma_h) : f->height;
        const uint8_t* src = f->data[p];
        uint8_t* dst = out->data[p];
        const int ss = f->linesize[p], ds = out->linesize[p];
        switch (steps[p]) {
        case 1:
            turnPlane<1>(src, ss, w, h, dst, ds, clockwise);
            break;
        case 2:
            turnPlane<2>(src, ss, w, h, dst, ds, clockwise);
            break;
        case 3:
            turnPlane<3>(src, ss, w, h, dst, ds, clockwise);
            break;
        case 4:
            turnPlane<4>(src, ss, w, h, dst, ds, clockwise);
            break;
        case 6:
            turnPlane<6>(src, ss, w, h, dst, ds, clockwise);
            break;
        // Only step 8 reaches here, since canTurnSamples refuses every step without a case.
        default:
            turnPlane<8>(src, ss, w, h, dst, ds, clockwise);
            break;
        }
    }
    return out;
}

} // namespace vorlin::media
