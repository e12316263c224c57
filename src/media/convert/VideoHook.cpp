/*
 * Turns decoded frames into BGR pictures for the frame handler, calls the handler with its
 * exceptions caught, and converts what it changed back into the filters' format. A submitted frame
 * goes to the hook stage's thread, which tries the handler's plan first, or else converts the
 * whole frame, shows it, finds the box of changed pixels and writes that box back. The scalers to
 * and from BGR are cached and rebuilt only when their input size or format changes. convertForHook
 * records the range it assumed in hookFullRange_, which the later write-back of the same frame
 * reads, so a frame's conversion must come before its write-back.
 */
#include "media/convert/VideoHook.h"

#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/frames/HookColorPass.h"
#include "media/frames/HookWriteBack.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <QDebug>
#include <QTransform>

#include <algorithm>
#include <cstring>
#include <exception>

namespace vorlin::media {

// Runs on the calling thread; the picture comes from the pool at the filters' size.
FramePtr VideoHook::picture(const AVFrame* f) {
    FramePtr bgr = hookPicture();
    convertForHook(f, bgr.get());
    return bgr;
}

// The stage runs callHook on its own thread, and the take() right after waits for it, so f and
// picture are only borrowed for the call; the stage's null result is dropped.
void VideoHook::showInPlace(const AVFrame* f, AVFrame* picture, int64_t sourceUs) {
    stage_.submit([this, f, picture, sourceUs] {
        callHook(f, picture, sourceUs);
        return FramePtr();
    });
    stage_.take();
}

// Runs later on the stage's thread; once the handler has asked to stop, queued frames skip it and
// come back null, meaning unchanged.
void VideoHook::submit(const AVFrame* f, int64_t sourceUs) {
    stage_.submit([this, f, sourceUs] {
        return stopped_.load(std::memory_order_relaxed) ? FramePtr() : hookedPicture(f, sourceUs);
    });
}

void VideoHook::convertForHook(const AVFrame* f, AVFrame* dst) {
    // Planar 8-bit pictures are converted by our own exact code; the scaler's shortcuts for
    // them come out up to 2 levels off on saturated colours.
    const bool exact = canConvertExactly(static_cast<AVPixelFormat>(f->format)) &&
                       f->width == g_.decW && f->height == g_.decH;
    // The exact path reads the range from the pixel format itself.
    if (exact) {
        hookFullRange_ = isFullRangeFormat(static_cast<AVPixelFormat>(f->format));
    } else {
        // Rebuilt only when the input's size or format differs from the one the scaler was made
        // for.
        if (!toHook_ || f->width != toHookW_ || f->height != toHookH_ || f->format != toHookFmt_) {
            toHook_ = makeThreadedScaler(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                         g_.decW, g_.decH, AV_PIX_FMT_BGR24, SWS_BICUBIC);
            if (!toHook_)
                fail("Cannot convert the video frames to pictures");
            toHookW_ = f->width;
            toHookH_ = f->height;
            toHookFmt_ = f->format;
        }
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceFullRange = 0, pictureFullRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // The range the scaler was set up with is read back, so the write-back later uses the same
        // one.
        sws_getColorspaceDetails(toHook_.get(), &inverse, &sourceFullRange, &table,
                                 &pictureFullRange, &brightness, &contrast, &saturation);
        hookFullRange_ = sourceFullRange != 0;
    }
    const auto toPicture = [&](AVFrame* to) {
        if (exact)
            toBgrExactly(f, to->data[0], to->linesize[0], QRect(0, 0, g_.decW, g_.decH),
                         hookFullRange_);
        else if (sws_scale_frame(toHook_.get(), to, f) < 0)
            fail("Cannot convert the video frames to pictures");
    };
    // Unrotated: converted straight into dst.
    if (g_.rotation == 0) {
        toPicture(dst);
        return;
    }
    // Rotated: converted into a temporary picture at the decoded size, then turned by QImage.
    FramePtr stored(av_frame_alloc());
    if (!stored)
        fail(avErrorText(AVERROR(ENOMEM)));
    stored->format = AV_PIX_FMT_BGR24;
    stored->width = g_.decW;
    stored->height = g_.decH;
    if (av_frame_get_buffer(stored.get(), 0) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    toPicture(stored.get());
    const QImage upright =
        QImage(stored->data[0], g_.decW, g_.decH, stored->linesize[0], QImage::Format_BGR888)
            .transformed(QTransform().rotate(g_.rotation));
    // Rows are clipped to both sizes; e.g. 1920x1080 rotated by 90 gives rows 1080 pixels, 3240
    // bytes, wide.
    const int rowBytes = g_.graphW * 3;
    for (int y = 0; y < g_.graphH && y < upright.height(); ++y)
        std::memcpy(dst->data[0] + y * dst->linesize[0], upright.constScanLine(y),
                    qMin<int>(rowBytes, upright.bytesPerLine()));
}

// Any exception becomes false, and its message goes into errors_ for failures().
bool VideoHook::guarded(const std::function<bool()>& call) {
    QString error;
    try {
        return call();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown exception");
    }
    // Said once per message and task: a failing handler fails on every frame.
    if (!errors_.contains(error))
        errors_ << error;
    return false;
}

// StopHook is read after the call, so it counts even when the call failed or returned false.
bool VideoHook::invokeHook(PHookInfo& info) {
    const bool called = guarded([&] { return task_.events.hook(info); });
    if (info.StopHook)
        stopped_ = true;
    return called;
}

// The QImage wraps dst's buffer writably, so a handler drawing in place writes into dst directly.
void VideoHook::callHook(const AVFrame* f, AVFrame* dst, int64_t sourceUs) {
    PHookInfo info;
    info.TaskIndex = task_.taskIndex;
    info.PTS = sourceUs;
    info.Bitmap =
        QImage(dst->data[0], g_.graphW, g_.graphH, dst->linesize[0], QImage::Format_BGR888);
    // On a failed call, no Update, or a resized image, dst is rebuilt from f, since the handler
    // may already have drawn into it.
    bool restore = false;
    if (!invokeHook(info) || !info.Update) {
        restore = true;
    } else if (info.Bitmap.constBits() != dst->data[0]) {
        // The handler's image no longer shares our buffer: copy its pixels back.
        if (info.Bitmap.width() == g_.graphW && info.Bitmap.height() == g_.graphH) {
            const QImage img = info.Bitmap.convertToFormat(QImage::Format_BGR888);
            for (int y = 0; y < g_.graphH; ++y)
                std::memcpy(dst->data[0] + y * dst->linesize[0], img.constScanLine(y),
                            size_t(g_.graphW) * 3);
        } else {
            restore = true;
        }
    }
    // The wrapper is dropped before a restore writes into dst.
    info.Bitmap = QImage();
    if (restore)
        convertForHook(f, dst);
}

FramePtr VideoHook::hookPicture() {
    // Pictures for the hook come from a pool: a fresh large buffer per frame would cost page
    // faults on every frame.
    if (!pool_) {
        // Rows are aligned to 64 bytes; e.g. a width of 1000 gives 3000 bytes, rounded up to 3008.
        poolLinesize_ = FFALIGN(g_.graphW * 3, 64);
        pool_.reset(av_buffer_pool_init(poolLinesize_ * g_.graphH, nullptr));
    }
    FramePtr picture(av_frame_alloc());
    // A failed pool or frame allocation ends in the ENOMEM failure.
    if (!picture || !pool_ || !(picture->buf[0] = av_buffer_pool_get(pool_.get())))
        fail(avErrorText(AVERROR(ENOMEM)));
    picture->format = AV_PIX_FMT_BGR24;
    picture->width = g_.graphW;
    picture->height = g_.graphH;
    picture->data[0] = picture->buf[0]->data;
    picture->linesize[0] = poolLinesize_;
    return picture;
}

FramePtr VideoHook::hookedPicture(const AVFrame* f, int64_t sourceUs) {
    // A frame the plan handled skips the whole-frame path; nullopt falls through to it.
    if (std::optional<FramePtr> planned = plannedPicture(f, sourceUs))
        return std::move(*planned);
    FramePtr bgr = hookPicture();
    convertForHook(f, bgr.get());
    PHookInfo info;
    info.TaskIndex = task_.taskIndex;
    info.PTS = sourceUs;
    // Read-only pixels: a handler that writes gets its own copy (QImage detaches), so a
    // picture it leaves alone is known without comparing, and goes on as decoded, untouched
    // by a round trip through BGR.
    const uint8_t* pixels = bgr->data[0];
    info.Bitmap = QImage(pixels, g_.graphW, g_.graphH, bgr->linesize[0], QImage::Format_BGR888);
    // Null (frame unchanged) when the call failed, Update is false, the image still points at the
    // pool buffer, or its size changed.
    if (!invokeHook(info) || !info.Update || info.Bitmap.constBits() == pixels ||
        info.Bitmap.width() != g_.graphW || info.Bitmap.height() != g_.graphH)
        return nullptr;
    const QImage changed = info.Bitmap.format() == QImage::Format_BGR888
                               ? info.Bitmap
                               : info.Bitmap.convertToFormat(QImage::Format_BGR888);
    info.Bitmap = QImage();
    // Only the bounding box of differing pixels goes back; an empty box means the handler wrote
    // the same values.
    const QRect box = differingBox(pixels, bgr->linesize[0], changed.constBits(),
                                   changed.bytesPerLine(), g_.graphW, g_.graphH);
    if (box.isEmpty())
        return nullptr;
    return convertBack(f, pixels, bgr->linesize[0], changed, box);
}

FramePtr VideoHook::convertBack(const AVFrame* f, const uint8_t* before, int beforeStride,
                                const QImage& changed, QRect box) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(g_.graphFmt);
    // Exact write-back needs f itself to be at the filters' size and format.
    const bool sameInput =
        f->width == g_.graphW && f->height == g_.graphH && f->format == g_.graphFmt;
    if (sameInput && canWriteBackExactly(g_.graphFmt)) {
        // Only the pixels the handler changed are converted back, exactly; every other pixel
        // keeps its decoded value.
        FramePtr out = graphPicture();
        if (av_frame_copy(out.get(), f) < 0)
            fail("Cannot copy the video frames");
        writeBackChanges(out.get(), before, beforeStride, changed.constBits(),
                         changed.bytesPerLine(), box, hookFullRange_);
        out->sample_aspect_ratio = f->sample_aspect_ratio;
        return out;
    }
    // Other layouts: the part the handler changed is converted back, on whole chroma samples;
    // the rest of the picture keeps the decoded pixels exactly.
    // Planar layouts only: their planes can be addressed from a pixel position alone.
    const bool partial = sameInput && desc &&
                         !(desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) &&
                         ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components == 1);
    if (partial) {
        // The box grows to whole chroma samples; e.g. for 4:2:0 (ax = ay = 2), x 3..6 becomes x
        // 2..7, width 6.
        const int ax = 1 << desc->log2_chroma_w, ay = 1 << desc->log2_chroma_h;
        const int x0 = box.left() / ax * ax, y0 = box.top() / ay * ay;
        const int x1 = qMin(g_.graphW, (box.right() + ax) / ax * ax);
        const int y1 = qMin(g_.graphH, (box.bottom() + ay) / ay * ay);
        box = QRect(x0, y0, x1 - x0, y1 - y0);
    } else {
        // Other layouts convert the whole picture back.
        box = QRect(0, 0, g_.graphW, g_.graphH);
    }

    FramePtr out(av_frame_alloc());
    FramePtr src(av_frame_alloc());
    FramePtr dst(av_frame_alloc());
    if (!out || !src || !dst)
        fail(avErrorText(AVERROR(ENOMEM)));
    out->format = g_.graphFmt;
    out->width = g_.graphW;
    out->height = g_.graphH;
    if (av_frame_get_buffer(out.get(), 0) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    // A box covering the whole picture overwrites every pixel, so copying f first is skipped.
    const bool whole = box.size() == QSize(g_.graphW, g_.graphH);
    if (!whole && av_frame_copy(out.get(), f) < 0)
        fail("Cannot copy the video frames");

    // The changed part as frames the converter can reference: the handler's image borrowed,
    // and a window into `out`.
    src->format = AV_PIX_FMT_BGR24;
    src->width = box.width();
    src->height = box.height();
    // The handler's image is wrapped without a copy; the empty free function leaves ownership with
    // changed, which outlives the scale below.
    src->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(changed.constBits()), size_t(changed.sizeInBytes()),
        [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!src->buf[0])
        fail(avErrorText(AVERROR(ENOMEM)));
    src->data[0] = src->buf[0]->data + box.top() * changed.bytesPerLine() + box.left() * 3;
    src->linesize[0] = int(changed.bytesPerLine());
    // dst references out's buffers, so moving its data pointers makes the scaler write into out's
    // box.
    if (av_frame_ref(dst.get(), out.get()) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    dst->width = box.width();
    dst->height = box.height();
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    // Each plane's pointer moves to the box's corner; the chroma planes of non-RGB formats are
    // subsampled, so their offsets are shifted by the chroma log2 factors.
    for (int p = 0; p < 4 && dst->data[p]; ++p) {
        const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int sx = chroma ? desc->log2_chroma_w : 0;
        const int sy = chroma ? desc->log2_chroma_h : 0;
        dst->data[p] += (box.top() >> sy) * dst->linesize[p] + (box.left() >> sx) * steps[p];
    }
    // The scaler back is cached by box size, since its input and output formats stay the same.
    if (!fromHook_ || fromHookSize_ != box.size()) {
        fromHook_ = makeThreadedScaler(box.width(), box.height(), AV_PIX_FMT_BGR24, box.width(),
                                       box.height(), g_.graphFmt, SWS_BICUBIC);
        if (!fromHook_)
            fail("Cannot convert the hook's pictures back");
        fromHookSize_ = box.size();
    }
    if (sws_scale_frame(fromHook_.get(), dst.get(), src.get()) < 0)
        fail("Cannot convert the hook's pictures back");
    // The converted picture keeps the decoded frame's aspect ratio.
    out->sample_aspect_ratio = f->sample_aspect_ratio;
    return out;
}

} // namespace vorlin::media
