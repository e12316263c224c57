#include "media/player/PlayerSession.h"

#include "media/frames/HookColorPass.h"
#include "media/MediaUtil.h"

#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

// The video thread: decodes pictures, converts and hooks them, and shows each when the clock
// reaches it, dropping late ones.

namespace vorlin::media {

namespace {

// Pictures dropped in a row before one is shown anyway, so that a slow machine still moves.
constexpr int kMaxConsecutiveDrops = 8;

} // namespace

void PlayerSession::videoLoop() {
    const AVRational tb = input_->streams[videoIndex_]->time_base;
    AVCodecContext* dec = videoCodec_.get();
    FramePtr frame(av_frame_alloc());
    // The latest picture passed over: by a frame-exact seek, or dropped as late.
    FramePtr held(av_frame_alloc());
    bool holding = false;
    bool lastDropped = false;
    int current = -1;
    Segment seg;
    bool first = true;
    int64_t nextGuessUs = 0;
    while (!quit_) {
        QueuedPacket item;
        if (!videoQueue_.pop(item))
            break;
        if (item.serial != serial_.load())
            continue; // read before a newer seek
        if (item.serial != current) {
            if (current != -1)
                avcodec_flush_buffers(dec);
            current = item.serial;
            seg = segment(current);
            first = true;
            holding = false;
            lastDropped = false;
            nextGuessUs = seg.targetUs;
        }
        const bool eof = !item.packet;
        if (!eof && first && seg.anyFrame) {
            // Pictures before the target are decoded only as far as later ones need them.
            const AVPacket* pkt = item.packet.get();
            const bool before =
                pkt->pts != AV_NOPTS_VALUE &&
                av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) - startUs_ + frameDurationUs_ <=
                    seg.targetUs;
            dec->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        } else if (dec->skip_frame != AVDISCARD_DEFAULT) {
            dec->skip_frame = AVDISCARD_DEFAULT;
        }
        if (avcodec_send_packet(dec, eof ? nullptr : item.packet.get()) < 0 && !eof)
            continue; // a damaged packet: skip it
        while (!stale(current)) {
            if (avcodec_receive_frame(dec, frame.get()) < 0)
                break;
            const int64_t pos = framePositionUs(frame.get(), tb, nextGuessUs);
            nextGuessUs = pos + frameDurationUs_;
            if (first && seg.anyFrame && pos + frameDurationUs_ <= seg.targetUs) {
                av_frame_unref(held.get());
                av_frame_move_ref(held.get(), frame.get());
                holding = true;
                continue;
            }
            if (showFrame(frame.get(), pos, first, current)) {
                first = false;
                lastDropped = false;
            } else if (!stale(current)) {
                // Dropped as late; kept in case it is the last picture of the file.
                av_frame_unref(held.get());
                av_frame_move_ref(held.get(), frame.get());
                lastDropped = true;
            }
            av_frame_unref(frame.get());
        }
        if (!eof || stale(current))
            continue;
        if (first && holding) {
            // The target lies beyond the last picture: show the last one there is.
            const int64_t pos = framePositionUs(held.get(), tb, seg.targetUs);
            showFrame(held.get(), pos, true, current);
            first = false;
        } else if (lastDropped) {
            // The file ends on its last picture even when that one came late.
            const int64_t pos = framePositionUs(held.get(), tb, nextGuessUs);
            present(renderFrame(held.get(), pos), pos);
        }
        av_frame_unref(held.get());
        holding = false;
        lastDropped = false;
        // The last picture stays for its own duration before the end is reported.
        const int64_t last = position_.load();
        if (!first && last >= 0 && !waitForClock(last + frameDurationUs_, current))
            continue;
        avcodec_flush_buffers(dec);
        markDone(true, current);
    }
}

bool PlayerSession::waitForClock(int64_t ptsUs, int serial) {
    std::unique_lock lock(wakeMutex_);
    for (;;) {
        if (stale(serial))
            return false;
        const bool paused = paused_.load();
        const int64_t now = clock_.get();
        if (!paused && now >= ptsUs - 1000)
            return true;
        const int64_t waitUs = paused ? 50000 : std::clamp<int64_t>(ptsUs - now, 1000, 50000);
        wakeCv_.wait_for(lock, std::chrono::microseconds(waitUs));
    }
}

bool PlayerSession::showFrame(const AVFrame* frame, int64_t positionUs, bool immediate,
                              int serial) {
    if (!immediate && !paused_.load()) {
        // Already a whole picture late: skip the conversion and catch up.
        const int64_t late = clock_.get() - positionUs;
        if (late > frameDurationUs_ && consecutiveDrops_ < kMaxConsecutiveDrops) {
            ++consecutiveDrops_;
            std::lock_guard lock(statsMutex_);
            ++stats_.framesDropped;
            return false;
        }
    }
    QImage img = renderFrame(frame, positionUs);
    if (stale(serial))
        return false;
    if (immediate) {
        // A new start (open or seek): the clock and the audio start from this picture.
        clock_.set(positionUs);
        consecutiveDrops_ = 0;
        present(img, positionUs);
        setAudioGate(true);
        return true;
    } else if (!waitForClock(positionUs, serial)) {
        return false;
    }
    consecutiveDrops_ = 0;
    present(img, positionUs);
    return true;
}

QImage PlayerSession::scaleFrame(const AVFrame* frame, QSize size) {
    if (size.isEmpty() || frame->width <= 0 || frame->height <= 0)
        return {};
    // At the source's size, in BT.601 and the range the format names, the picture is made as
    // the converter makes the hook's: the effects shown here are then the ones converted.
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const bool bt601 = frame->colorspace == AVCOL_SPC_UNSPECIFIED ||
                       frame->colorspace == AVCOL_SPC_BT470BG ||
                       frame->colorspace == AVCOL_SPC_SMPTE170M;
    if (size == QSize(frame->width, frame->height) && bt601 && canConvertExactly(format) &&
        isFullRangeFormat(format) == (frame->color_range == AVCOL_RANGE_JPEG)) {
        QImage img(size, QImage::Format_RGB32);
        if (img.isNull())
            return {};
        toRgb32Exactly(frame, img.bits(), img.bytesPerLine(), isFullRangeFormat(format));
        return img;
    }
    sws_.reset(sws_getCachedContext(
        sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        size.width(), size.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_)
        return {};
    const int space =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // Fails harmlessly for sources that are already RGB.
    sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(space), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return scaleToImage(sws_.get(), frame, size, QImage::Format_RGB32);
}

QImage PlayerSession::renderFrame(const AVFrame* frame, int64_t positionUs) {
    const bool turned = rotation_ == 90 || rotation_ == 270;
    const bool hooking = settings_->hook.load() && hook_ && *hook_;
    QSize displaySize;
    {
        std::lock_guard lock(displayMutex_);
        displaySize = displaySize_;
    }
    // Kept for a full-size snapshot of this picture, should it be shown.
    renderedFull_ = QImage();
    if (!renderedFrame_)
        renderedFrame_.reset(av_frame_alloc());
    if (renderedFrame_) {
        av_frame_unref(renderedFrame_.get());
        if (av_frame_ref(renderedFrame_.get(), frame) < 0)
            av_frame_unref(renderedFrame_.get());
    }
    // The hook sees the source's own pixels; otherwise scale straight to the screen.
    QSize size = hooking ? QSize(frame->width, frame->height) : displaySize;
    if (!hooking && turned)
        size.transpose();
    QImage img = scaleFrame(frame, size);
    if (rotation_ != 0 && !img.isNull())
        img = img.transformed(QTransform().rotate(rotation_));
    if (!hooking)
        return img;
    try {
        hook_->invoke(img, positionUs);
    } catch (const std::exception& e) {
        if (!std::exchange(hookFailureReported_, true))
            qWarning("Error occurs OnHook: %s", e.what());
    } catch (...) {
        if (!std::exchange(hookFailureReported_, true))
            qWarning("Error occurs OnHook: unknown exception");
    }
    if (img.isNull())
        return img;
    renderedFull_ = img;
    if (img.format() != QImage::Format_RGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    if (img.size() != displaySize && !displaySize.isEmpty())
        img = img.scaled(displaySize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

void PlayerSession::present(const QImage& picture, int64_t positionUs) {
    const int64_t now = clock_.get();
    {
        std::lock_guard lock(pictureMutex_);
        picture_ = picture;
        shownFull_ = renderedFull_;
        if (!shownFrame_)
            shownFrame_.reset(av_frame_alloc());
        if (shownFrame_) {
            av_frame_unref(shownFrame_.get());
            if (renderedFrame_ && renderedFrame_->buf[0])
                av_frame_ref(shownFrame_.get(), renderedFrame_.get());
        }
    }
    position_ = std::max<int64_t>(0, positionUs);
    if (sink_)
        sink_->presentPicture(picture, positionUs);
    {
        std::lock_guard lock(statsMutex_);
        ++stats_.framesShown;
        const int64_t late = now - positionUs;
        stats_.latenessSumUs += late;
        stats_.latenessMaxUs = std::max(stats_.latenessMaxUs, late);
        if (output_ && !paused_.load()) {
            // The clock follows the audio being heard, so this is video time minus audio time.
            const int64_t drift = std::abs(positionUs - now);
            ++stats_.driftSamples;
            stats_.driftAbsSumUs += drift;
            stats_.driftAbsMaxUs = std::max(stats_.driftAbsMaxUs, drift);
            stats_.driftOver40Ms += drift > 40000 ? 1 : 0;
        }
    }
    if (events_.position)
        events_.position();
}

} // namespace vorlin::media
