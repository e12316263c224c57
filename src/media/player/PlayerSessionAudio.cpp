/*
 * The audio thread pops packets from the audio queue, skips those of an older seek, and on each
 * new segment flushes the decoder, the ring and the output before decoding again. Each decoded
 * frame is resampled to the output's format, scaled by the volume settings (its peak kept in the
 * statistics) and written to the ring with its position. At the end-of-stream marker it waits
 * until the ring has played out and the device's latency has passed, then marks its part of the
 * segment done. Without video, reportAudioPosition turns the clock into throttled position events.
 */
#include "media/player/PlayerSession.h"

#include "media/player/AudioOutput.h"

#include <algorithm>

// The audio thread: decodes and resamples into the ring the audio output plays from; the
// output's clock is the session's clock. A file without video reports its position from here.

namespace vorlin::media {

namespace {

// A file without video reports its position this often.
constexpr int64_t kAudioPositionIntervalUs = 100000;

} // namespace

// The resampler is made from the first frame's format, to the output's rate and channel count; out
// holds interleaved int16 samples, so 1024 frames at 2 channels take 2048 values. Returns false
// when no resampler can be made or conversion fails.
bool PlayerSession::resample(const AVFrame* frame, std::vector<int16_t>& out) {
    const int outChannels = output_->channels();
    if (!swr_) {
        swr_ = makePlaybackResampler(*frame, output_->sampleRate(), outChannels);
        if (!swr_)
            return false;
    }
    const int capacity = swr_get_out_samples(swr_.get(), frame->nb_samples);
    if (capacity <= 0)
        return false;
    out.resize(static_cast<size_t>(capacity) * outChannels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int n = swr_convert(swr_.get(), &dst, capacity,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) {
        // The input changed its format: start over with a new resampler next time.
        swr_.reset();
        return false;
    }
    out.resize(static_cast<size_t>(n) * outChannels);
    return true;
}

void PlayerSession::reportAudioPosition(bool force) {
    if (hasVideo())
        return;
    const int64_t now = monotonicUs();
    if (!force && now - lastAudioReportUs_ < kAudioPositionIntervalUs)
        return;
    lastAudioReportUs_ = now;
    // Clock clamped between the floor and the decoded end, e.g. clock 5.2 s, decoded end 5.0 s,
    // floor 4.9 s gives 5.0 s, which also becomes the new floor.
    const int64_t pos = std::max(audioPositionFloorUs_, std::min(clock_.get(), audioDecodedEndUs_));
    audioPositionFloorUs_ = pos;
    if (pos == position_.load())
        return;
    position_ = pos;
    if (events_.position)
        events_.position();
}

void PlayerSession::audioLoop() {
    const AVRational tb = input_->streams[audioIndex_]->time_base;
    AVCodecContext* dec = audioCodec_.get();
    FramePtr frame(av_frame_alloc());
    std::vector<int16_t> pcm;
    int current = -1;
    Segment seg;
    int64_t nextGuessUs = 0;
    const auto abort = [&] {
        return stale(current);
    };
    const auto idle = [&] {
        output_->pump();
        reportAudioPosition(false);
    };
    while (!quit_) {
        QueuedPacket item;
        if (!audioQueue_.pop(item))
            break;
        if (item.serial != serial_.load())
            continue;
        // A new seek generation: flushing here drops what the decoder, ring and device still hold
        // of the old position, so it is not heard after the seek.
        if (item.serial != current) {
            if (current != -1) {
                avcodec_flush_buffers(dec);
                ring_.clear();
                output_->flush();
            }
            current = item.serial;
            seg = segment(current);
            nextGuessUs = seg.targetUs;
            if (!hasVideo() && current != 0) {
                // Without pictures the clock starts over at the seek target.
                clock_.set(seg.targetUs);
                audioPositionFloorUs_ = seg.targetUs;
                audioDecodedEndUs_ = seg.targetUs;
                reportAudioPosition(true);
            }
        }
        const bool eof = !item.packet;
        // A rejected packet is skipped; the null end packet goes on to drain the frames the
        // decoder still holds.
        if (avcodec_send_packet(dec, eof ? nullptr : item.packet.get()) < 0 && !eof)
            continue;
        while (!stale(current)) {
            if (avcodec_receive_frame(dec, frame.get()) < 0)
                break;
            const int64_t pos = framePositionUs(frame.get(), tb, nextGuessUs);
            // Frame length in microseconds, e.g. 1024 samples at 48000 Hz give 21333 µs; it
            // becomes the guessed position of the next frame when one lacks a timestamp.
            const int64_t dur = frame->sample_rate > 0
                                    ? int64_t{frame->nb_samples} * 1000000 / frame->sample_rate
                                    : 0;
            nextGuessUs = pos + dur;
            audioDecodedEndUs_ = std::max(audioDecodedEndUs_, pos + dur);
            // A frame-exact seek drops frames ending at or before the target: at target 10 s, a
            // frame at 9.98 s lasting 21 ms ends at 10.001 s and is kept.
            const bool early = seg.anyFrame && pos + dur <= seg.targetUs;
            if (!early && resample(frame.get(), pcm) && !pcm.empty()) {
                const int peak = applyVolume(pcm.data(), pcm.size(), settings_->volume.load(),
                                             settings_->mute.load());
                {
                    std::lock_guard lock(statsMutex_);
                    stats_.audioPeak = peak;
                }
                ring_.write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(int16_t),
                            pos, abort, idle);
                idle();
            }
            av_frame_unref(frame.get());
        }
        if (!eof || stale(current))
            continue;
        // Let the output play out what it has, then the audio of this file is done.
        std::unique_lock lock(wakeMutex_);
        // The wake lock is dropped around each pump so that pause, seek and stop can take it and
        // notify; otherwise the wait rechecks every 5 ms.
        while (!stale(current) && (ring_.buffered() > 0 || paused_.load())) {
            lock.unlock();
            idle();
            lock.lock();
            if (ring_.buffered() > 0 || paused_.load())
                wakeCv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        // Audio already handed to the device still takes its latency to be heard, so the end waits
        // for it too.
        const int64_t tailUs = output_->latencyUs();
        if (tailUs > 0 && !stale(current))
            wakeCv_.wait_for(lock, std::chrono::microseconds(tailUs));
        lock.unlock();
        if (stale(current))
            continue;
        reportAudioPosition(true);
        // The decoder was drained by the null packet and needs a flush before it accepts packets
        // again after a later seek.
        avcodec_flush_buffers(dec);
        markDone(false, current);
    }
}

} // namespace vorlin::media
