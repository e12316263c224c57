/*
 * Plays one media file through three threads that share a clock and a generation number. `open`
 * picks the best video and audio streams, opens their decoders, discards every other stream and
 * works out start time, duration, rotation, display aspect and picture duration. `start` makes the
 * audio output and ring, then runs a reader thread that fills two packet queues, a video thread
 * that decodes, drops or waits for each picture against `clock_` and hands it to the sink, and an
 * audio thread that converts samples to 16-bit, applies the volume and writes them into the ring
 * the output plays. `seek` raises the serial, and every stage drops packets and work of older
 * serials. `stopDecoding` (or `close`) must run before destruction, and `markDone` reports the end
 * once each present stream has finished the current serial.
 */
#include "media/PlayerSession.h"

#include "media/AudioOutput.h"
#include "media/Decoder.h"
#include "media/MediaUtil.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
}

#include <QTransform>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>

namespace vorlin::media {

namespace {

// The reader stops when every stream has this many packets waiting, or at this many bytes.
constexpr size_t kEnoughVideoPackets = 30;
constexpr size_t kEnoughAudioPackets = 60;
// Counted over both queues and checked first in queuesFull, so large packets stop the reader even
// when the counts are still low.
constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
// Audio waiting in the ring between decoder and output. A device pulls in periods of its own
// choosing (some take close to 200 ms at once), so it gets more to avoid running dry.
constexpr int64_t kRingUs = 150000;
// Used instead of kRingUs when the output's kind is "device".
constexpr int64_t kDeviceRingUs = 400000;
// A file without video reports its position this often.
constexpr int64_t kAudioPositionIntervalUs = 100000;
// Pictures dropped in a row before one is shown anyway, so that a slow machine still moves.
constexpr int kMaxConsecutiveDrops = 8;

// The largest size of the picture's aspect that fits the screen.
QSize fitInto(QSize picture, QSize screen) {
    // No picture size (no video, or none known) gives an empty display size.
    if (picture.isEmpty())
        return {};
    // Without a known screen the picture keeps its own size.
    if (screen.isEmpty())
        return picture;
    QSize s = picture.scaled(screen, Qt::KeepAspectRatio);
    // Very wide or tall pictures can round a side to 0: 10000x1 fitted into 400x300 gives 400x0,
    // kept at 400x1 here.
    return s.expandedTo(QSize(1, 1));
}

} // namespace

void PlayerSession::SwrDeleter::operator()(SwrContext* s) const {
    // swr_free takes the pointer's address and frees through it; the copy in s is the one it
    // clears.
    swr_free(&s);
}

// FFmpeg calls this during blocking I/O; a nonzero result breaks off the read. It fires when the
// session stops or when the caller's cancel flag, which may be absent, is set.
int PlayerSession::interruptCallback(void* opaque) {
    const auto* s = static_cast<PlayerSession*>(opaque);
    return s->quit_.load() || (s->cancelled_ && s->cancelled_->load()) ? 1 : 0;
}

// Returns a session ready for start(), or null with *error set when the file cannot be opened or
// has no decodable audio or video.
std::unique_ptr<PlayerSession>
PlayerSession::open(const QString& fileName, std::shared_ptr<TFFPlayer::Settings> settings,
                    const TFFPlayer::HookSlot* hook,
                    std::shared_ptr<const std::atomic<bool>> cancelled, QString* error) {
    std::unique_ptr<PlayerSession> s(new PlayerSession);
    s->settings_ = std::move(settings);
    s->hook_ = hook;
    s->cancelled_ = std::move(cancelled);
    // The callback receives the session itself, so quit_ set by stopDecoding also ends a read that
    // is blocked in open or in the reader loop.
    const AVIOInterruptCB interrupt{&PlayerSession::interruptCallback, s.get()};
    // The player opens on a thread of its own, so a pipe that waits for its writer holds
    // nobody up.
    s->input_ = openInputFile(fileName, QString(), nullptr, &interrupt, error, PipeInput::Accept);
    if (!s->input_)
        return nullptr;
    AVFormatContext* ic = s->input_.get();

    int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0 && (ic->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        v = -1; // a cover picture is no video
    // If the video decoder fails to open, videoIndex_ stays unset and the file plays as audio
    // only.
    if (v >= 0 &&
        (s->videoCodec_ = openDecoder(ic->streams[v], DecoderThreads::Many, nullptr, nullptr)))
        s->videoIndex_ = v;
    // The video index is passed as the related stream so the audio chosen belongs with the
    // picture; with no video it is still unset.
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, s->videoIndex_, nullptr, 0);
    if (a >= 0 &&
        (s->audioCodec_ = openDecoder(ic->streams[a], DecoderThreads::One, nullptr, nullptr)))
        s->audioIndex_ = a;
    // Opening fails only when neither decoder could be opened.
    if (s->videoIndex_ < 0 && s->audioIndex_ < 0) {
        if (error)
            *error = QString("Cannot play '%1': it has no audio or video stream that can be "
                             "decoded")
                         .arg(fileName);
        return nullptr;
    }
    // Streams not played are discarded so the demuxer does less work for them; the reader still
    // drops any of their packets that arrive.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (static_cast<int>(i) != s->videoIndex_ && static_cast<int>(i) != s->audioIndex_)
            ic->streams[i]->discard = AVDISCARD_ALL;

    // startUs_ is subtracted from every position so they begin at 0, and the reader adds it back
    // to seek targets.
    s->startUs_ = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    // A duration of 0 stands for unknown.
    s->durationUs_ = ic->duration != AV_NOPTS_VALUE && ic->duration > 0 ? ic->duration : 0;
    if (s->videoIndex_ >= 0) {
        AVStream* st = ic->streams[s->videoIndex_];
        s->rotation_ = streamRotation(st);
        const int w = st->codecpar->width;
        const int h = st->codecpar->height;
        const bool turned = s->rotation_ == 90 || s->rotation_ == 270;
        // A 90 or 270 degree turn swaps the sides: 1920x1080 becomes 1080x1920.
        s->frameSize_ = turned ? QSize(h, w) : QSize(w, h);
        AVRational sar = av_guess_sample_aspect_ratio(ic, st, nullptr);
        double aw = w, ah = h;
        if (sar.num > 0 && sar.den > 0)
            aw = w * av_q2d(sar);
        // The sample aspect stretches only the width: 720x576 with 16/15 gives 768x576, or 576x768
        // when turned.
        s->aspectSize_ = turned ? QSize(qRound(ah), qRound(aw)) : QSize(qRound(aw), qRound(ah));
        // frameDurationUs_ drives drop, hold and end timing; for 30000/1001 it is
        // 1000000*1001/30000, rounded to 33367 us, clamped to 1 ms..1 s. An unknown rate leaves
        // its default.
        const AVRational rate = av_guess_frame_rate(ic, st, nullptr);
        if (rate.num > 0 && rate.den > 0)
            s->frameDurationUs_ =
                std::clamp<int64_t>(av_rescale(1000000, rate.den, rate.num), 1000, 1000000);
    }
    return s;
}

PlayerSession::~PlayerSession() {
    // The reader is not joined by stopDecoding, so it is joined here; the interrupt callback ends
    // a read it may be blocked in.
    stopDecoding();
    if (reader_.joinable())
        reader_.join();
}

// May run twice (close, then the destructor); the second call finds the threads joined and the
// sink already cleared.
void PlayerSession::stopDecoding() {
    // Set first so every loop, wait and the I/O interrupt callback see the stop.
    quit_ = true;
    // Aborting the queues releases decoder threads blocked in pop.
    videoQueue_.abort();
    audioQueue_.abort();
    readerCv_.notify_all();
    wake();
    // Clearing the ring frees an audio thread that may be waiting in ring_.write.
    ring_.clear();
    for (std::thread* t : {&video_, &audio_})
        if (t->joinable())
            t->join();
    // The output is released only after the audio thread has been joined, because that thread
    // calls into it.
    output_.reset();
    if (sink_)
        sink_->clearPicture();
    sink_ = nullptr;
    hook_ = nullptr;
    // Clearing the events keeps a reader or late call from reporting anything after the stop.
    events_ = {};
}

// True when the reader has exited within timeoutMs; the flag is set by readerLoop's EndNotice
// however the loop ends.
bool PlayerSession::waitReaderEnded(int timeoutMs) {
    std::unique_lock lock(readerEndMutex_);
    return readerEndCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return readerEnded_; });
}

// Destroys the session at once when the reader has stopped within 200 ms or never ran; otherwise
// the destruction, which joins the reader, happens on a detached thread so the caller does not
// wait on stuck I/O.
void PlayerSession::close(std::unique_ptr<PlayerSession> session) {
    if (!session)
        return;
    session->stopDecoding();
    // A reader between two reads sees the stop within a few milliseconds.
    if (!session->reader_.joinable() || session->waitReaderEnded(200)) {
        session.reset();
        return;
    }
    std::thread([s = std::move(session)]() mutable { s.reset(); }).detach();
}

// Call once, after open. The audio output falls back to one paced by the wall clock when the
// device cannot be used.
void PlayerSession::start(RenderSink* sink, QSize screen, bool paused, const QAudioDevice& device,
                          SessionEvents events) {
    sink_ = sink;
    events_ = std::move(events);
    displaySize_ = fitInto(aspectSize_, screen);
    paused_ = paused;
    clock_.set(0);
    clock_.setPaused(paused);
    if (hasAudio()) {
        const int rate = audioCodec_->sample_rate;
        const int channels = audioCodec_->ch_layout.nb_channels;
        output_ = makeDeviceAudioOutput(device, rate, channels, ring_, clock_);
        if (!output_)
            output_ = makeWallClockAudioOutput(rate, channels, ring_, clock_);
        // Two bytes per sample because resample() always produces 16-bit samples.
        const int frameBytes = output_->channels() * 2;
        const int bytesPerSecond = output_->sampleRate() * frameBytes;
        const int64_t ringUs = output_->kind() == QLatin1String("device") ? kDeviceRingUs : kRingUs;
        // At 48000 Hz stereo: 4-byte frames, 192000 bytes per second, so a device ring of 400 ms
        // holds 76800 bytes and the other kind 150 ms, 28800 bytes.
        ring_.configure(bytesPerSecond, frameBytes,
                        static_cast<size_t>(bytesPerSecond * ringUs / 1000000));
        // With video the gate stays closed until showFrame shows the first picture, so sound and
        // picture start together.
        audioGate_ = !hasVideo();
        applyOutputState();
        output_->flush();
    }
    {
        std::lock_guard lock(statsMutex_);
        stats_.audioOutput = output_ ? output_->kind() : QStringLiteral("none");
    }
    // Each thread uses this; stopDecoding joins video and audio, the destructor joins the reader.
    reader_ = std::thread([this] { readerLoop(); });
    if (hasVideo())
        video_ = std::thread([this] { videoLoop(); });
    if (hasAudio())
        audio_ = std::thread([this] { audioLoop(); });
}

void PlayerSession::setPaused(bool paused) {
    paused_ = paused;
    clock_.setPaused(paused);
    applyOutputState();
    // Waiters in waitForClock and the audio drain recheck the pause state without waiting out
    // their timeout.
    wake();
}

// Shares outputStateMutex_ with applyOutputState so the output's pause state, paused or gate
// closed, is computed from one consistent pair.
void PlayerSession::setAudioGate(bool open) {
    std::lock_guard lock(outputStateMutex_);
    if (audioGate_ == open)
        return;
    audioGate_ = open;
    if (output_)
        output_->setPaused(paused_.load() || !audioGate_);
}

void PlayerSession::applyOutputState() {
    std::lock_guard lock(outputStateMutex_);
    if (output_)
        output_->setPaused(paused_.load() || !audioGate_);
}

// Each seek gets a new serial. serial_ lets the decoder threads drop older packets without taking
// readerMutex_; the reader performs the seek and records it in performed_.
void PlayerSession::seek(int64_t positionUs, bool anyFrame) {
    {
        std::lock_guard lock(readerMutex_);
        request_.serial = request_.serial + 1;
        request_.targetUs = std::max<int64_t>(0, positionUs);
        request_.anyFrame = anyFrame;
        serial_ = request_.serial;
    }
    if (hasVideo())
        setAudioGate(false);
    readerCv_.notify_all();
    wake();
}

void PlayerSession::wake() {
    { std::lock_guard lock(wakeMutex_); }
    wakeCv_.notify_all();
}

QImage PlayerSession::picture() const {
    std::lock_guard lock(pictureMutex_);
    return picture_;
}

PlayerStatistics PlayerSession::statistics() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

// The segment the reader last performed, or target 0 and not frame-exact when that was a different
// serial.
PlayerSession::Segment PlayerSession::segment(int serial) const {
    std::lock_guard lock(readerMutex_);
    return performed_.serial == serial ? performed_ : Segment{serial, 0, false};
}

// ---------------------------------------------------------------------------------------------
// Reader

bool PlayerSession::queuesFull() const {
    if (videoQueue_.bytes() + audioQueue_.bytes() > kMaxQueuedBytes)
        return true;
    // Full when every present stream has enough packets; a file without audio needs only the video
    // count.
    return (!hasVideo() || videoQueue_.count() >= kEnoughVideoPackets) &&
           (!hasAudio() || audioQueue_.count() >= kEnoughAudioPackets);
}

void PlayerSession::readerLoop() {
    // Its destructor marks the reader ended on every way out of the loop, which close() waits for.
    struct EndNotice {
        PlayerSession* s;
        ~EndNotice() {
            {
                std::lock_guard lock(s->readerEndMutex_);
                s->readerEnded_ = true;
            }
            s->readerEndCv_.notify_all();
        }
    } endNotice{this};
    AVFormatContext* ic = input_.get();
    PacketPtr packet(av_packet_alloc());
    bool atEnd = false;
    int serial = 0; // the generation being read
    while (!quit_) {
        bool seekNow = false;
        Segment wanted;
        {
            std::unique_lock lock(readerMutex_);
            // A pending seek comes before reading. At the end or when full, the reader polls with
            // a timeout, since consumers do not notify it; a seek does.
            if (request_.serial != performed_.serial) {
                wanted = request_;
                seekNow = true;
            } else if (atEnd || queuesFull()) {
                readerCv_.wait_for(lock, std::chrono::milliseconds(atEnd ? 100 : 5));
                continue;
            }
        }
        if (seekNow) {
            // First the last key frame at or before the target; when there is none, any position
            // after it.
            const int64_t ts = wanted.targetUs + startUs_;
            // Always the key frame at or before the target; a frame-exact seek then decodes
            // forward to it, which shows a correct picture where jumping to a non-key frame
            // would not.
            if (avformat_seek_file(ic, -1, INT64_MIN, ts, ts, 0) < 0)
                avformat_seek_file(ic, -1, INT64_MIN, ts, INT64_MAX, 0);
            // Queued packets belong to the old position; the serial check would drop them too, but
            // clearing frees their memory at once.
            videoQueue_.clear();
            audioQueue_.clear();
            {
                std::lock_guard lock(readerMutex_);
                // performed_ is updated before any packet of the new serial is queued, so a
                // decoder calling segment() on that packet finds this seek.
                performed_ = wanted;
            }
            serial = wanted.serial;
            atEnd = false;
            continue;
        }
        const int rc = av_read_frame(ic, packet.get());
        if (rc == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (rc < 0) {
            // End of file, or a file that can no longer be read: both end playback.
            if (quit_)
                break;
            if (hasVideo())
                videoQueue_.push({nullptr, serial});
            if (hasAudio())
                audioQueue_.push({nullptr, serial});
            // Reading resumes only after a seek clears atEnd.
            atEnd = true;
            continue;
        }
        PacketQueue* queue = packet->stream_index == videoIndex_   ? &videoQueue_
                             : packet->stream_index == audioIndex_ ? &audioQueue_
                                                                   : nullptr;
        if (!queue) {
            av_packet_unref(packet.get());
            continue;
        }
        // Moving the data into a new packet leaves `packet` empty for the next read.
        PacketPtr item(av_packet_alloc());
        av_packet_move_ref(item.get(), packet.get());
        queue->push({std::move(item), serial});
    }
}

// ---------------------------------------------------------------------------------------------
// Video

int64_t PlayerSession::framePositionUs(const AVFrame* frame, AVRational timeBase,
                                       int64_t fallbackUs) const {
    // Same choice as frameTimestamp, rescaled to microseconds from the file's start: pts 90000 at
    // 1/90000 with start 0 gives 1000000.
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
        ts = frame->pts;
    if (ts == AV_NOPTS_VALUE)
        return fallbackUs;
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - startUs_;
}

// held keeps one passed-over picture so a seek beyond the last picture, or a late last picture,
// still has something to show.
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
        // The first packet of a new generation resets the decoder and the per-seek state; the
        // first generation needs no flush.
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
        // While a frame-exact seek shows nothing yet, packets whose picture ends by the target
        // skip non-reference frames. With 40000 us pictures and target 1000000, pts 960000 counts
        // as before, 970000 does not.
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
        // At the end marker a null packet drains the decoder; an error then is ignored so the
        // drain still runs.
        if (avcodec_send_packet(dec, eof ? nullptr : item.packet.get()) < 0 && !eof)
            continue; // a damaged packet: skip it
        while (!stale(current)) {
            if (avcodec_receive_frame(dec, frame.get()) < 0)
                break;
            const int64_t pos = framePositionUs(frame.get(), tb, nextGuessUs);
            nextGuessUs = pos + frameDurationUs_;
            // Pictures ending at or before the target are held, not shown; the latest one replaces
            // the last.
            if (first && seg.anyFrame && pos + frameDurationUs_ <= seg.targetUs) {
                av_frame_unref(held.get());
                av_frame_move_ref(held.get(), frame.get());
                holding = true;
                continue;
            }
            // showFrame fails when the picture is dropped as late or the serial went stale; only a
            // late one is kept.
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
            // Presented directly, without waiting for the clock, since its time has already
            // passed.
            present(renderFrame(held.get(), pos), pos);
        }
        av_frame_unref(held.get());
        holding = false;
        lastDropped = false;
        // The last picture stays for its own duration before the end is reported.
        const int64_t last = position_.load();
        // Waits one picture's duration after the last one shown; a seek in between skips reporting
        // the end.
        if (!first && last >= 0 && !waitForClock(last + frameDurationUs_, current))
            continue;
        // After draining, the decoder accepts no packets until flushed.
        avcodec_flush_buffers(dec);
        markDone(true, current);
    }
}

// False when the serial goes stale. Returns up to 1 ms early; otherwise sleeps the remaining time,
// capped at 50 ms so pause changes are seen even without wake(). With the clock at 1000000 and
// ptsUs 1020000 it sleeps 20000 us and checks again.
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
    // Immediate pictures and paused playback are never dropped.
    if (!immediate && !paused_.load()) {
        // Already a whole picture late: skip the conversion and catch up.
        const int64_t late = clock_.get() - positionUs;
        // Late by more than one picture: with 40000 us pictures, clock 1100000 and position
        // 1050000 is late by 50000. After 8 drops in a row the next picture is shown whatever its
        // lateness.
        if (late > frameDurationUs_ && consecutiveDrops_ < kMaxConsecutiveDrops) {
            ++consecutiveDrops_;
            std::lock_guard lock(statsMutex_);
            ++stats_.framesDropped;
            return false;
        }
    }
    // Converted before the wait, so conversion time overlaps it.
    QImage img = renderFrame(frame, positionUs);
    if (stale(serial))
        return false;
    if (immediate) {
        // A new start (open or seek): the clock and the audio start from this picture.
        clock_.set(positionUs);
        consecutiveDrops_ = 0;
        present(img, positionUs);
        // Opens the gate closed by start or seek.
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
    // sws_getCachedContext reuses the converter while the frame and target stay the same, or frees
    // it and makes a new one; ownership goes back into sws_.
    sws_.reset(sws_getCachedContext(
        sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        size.width(), size.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws_)
        return {};
    // The input uses the frame's YUV matrix and range; the output is full-range RGB, with
    // brightness 0 and contrast and saturation 1.0 in 16.16 fixed point.
    const int space =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
    const int fullRange = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // Fails harmlessly for sources that are already RGB.
    sws_setColorspaceDetails(sws_.get(), sws_getCoefficients(space), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return scaleToImage(sws_.get(), frame, size, QImage::Format_RGB32);
}

// Without a hook the picture is scaled straight to displaySize_, with the sides swapped when
// turned so the rotation restores them: 1080x1920 is scaled at 1920x1080, then turned 90 degrees.
QImage PlayerSession::renderFrame(const AVFrame* frame, int64_t positionUs) {
    const bool turned = rotation_ == 90 || rotation_ == 270;
    // The hook runs only when the setting is on, a slot exists and the slot holds a callable.
    const bool hooking = settings_->hook.load() && hook_ && *hook_;
    // The hook sees the source's own pixels; otherwise scale straight to the screen.
    QSize size = hooking ? QSize(frame->width, frame->height) : displaySize_;
    if (!hooking && turned)
        size.transpose();
    QImage img = scaleFrame(frame, size);
    if (rotation_ != 0 && !img.isNull())
        img = img.transformed(QTransform().rotate(rotation_));
    if (!hooking)
        return img;
    // A throwing hook never stops playback; std::exchange lets only the first failure of the
    // session be logged.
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
    if (img.format() != QImage::Format_RGB32)
        img = img.convertToFormat(QImage::Format_RGB32);
    // Aspect is ignored because displaySize_ already carries it.
    if (img.size() != displaySize_ && !displaySize_.isEmpty())
        img = img.scaled(displaySize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

void PlayerSession::present(const QImage& picture, int64_t positionUs) {
    // The clock is read before the picture is stored, so lateness is measured at presentation.
    const int64_t now = clock_.get();
    {
        std::lock_guard lock(pictureMutex_);
        picture_ = picture;
    }
    position_ = std::max<int64_t>(0, positionUs);
    // The sink and the position event are called on the thread that presents, the video thread.
    if (sink_)
        sink_->presentPicture(picture, positionUs);
    {
        std::lock_guard lock(statsMutex_);
        ++stats_.framesShown;
        const int64_t late = now - positionUs;
        stats_.latenessSumUs += late;
        stats_.latenessMaxUs = std::max(stats_.latenessMaxUs, late);
        // Drift is counted only with audio playing, since paused or silent playback has no audio
        // time to compare.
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

// ---------------------------------------------------------------------------------------------
// Audio

bool PlayerSession::resample(const AVFrame* frame, std::vector<int16_t>& out) {
    // The converter is made from the first frame: interleaved 16-bit output at the output's rate
    // and channel count, default channel order.
    const int outRate = output_->sampleRate();
    const int outChannels = output_->channels();
    if (!swr_) {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, outChannels);
        AVChannelLayout inLayout;
        // An unspecified or invalid input layout is replaced by the default one for its channel
        // count, at least 1.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            av_channel_layout_check(&frame->ch_layout) == 0)
            av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &frame->ch_layout);
        SwrContext* raw = nullptr;
        const int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                           static_cast<AVSampleFormat>(frame->format),
                                           frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        swr_.reset(raw);
        if (rc < 0 || swr_init(swr_.get()) < 0) {
            swr_.reset();
            return false;
        }
    }
    // An upper bound on the output samples, including those the converter still holds from earlier
    // frames.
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
    // Trimmed to the samples actually produced.
    out.resize(static_cast<size_t>(n) * outChannels);
    return true;
}

// Only files without video report here; with video, present() sets the position.
void PlayerSession::reportAudioPosition(bool force) {
    if (hasVideo())
        return;
    const int64_t now = monotonicUs();
    if (!force && now - lastAudioReportUs_ < kAudioPositionIntervalUs)
        return;
    lastAudioReportUs_ = now;
    // The clock, but never past the decoded audio nor back before the last report: floor 2.0 s,
    // clock 2.3 s, decoded end 2.25 s gives 2.25 s.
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
    // Handed to ring_.write so a write waiting for room gives up on a seek or stop.
    const auto abort = [&] {
        return stale(current);
    };
    // Also handed to ring_.write, and run after each write and during the final drain, to keep the
    // output fed and the position reported.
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
        if (item.serial != current) {
            // Dropping the ring and the output's buffer keeps audio from the old position from
            // being heard.
            if (current != -1) {
                avcodec_flush_buffers(dec);
                ring_.clear();
                output_->flush();
            }
            current = item.serial;
            seg = segment(current);
            nextGuessUs = seg.targetUs;
            // Generation 0 keeps the clock set by start.
            if (!hasVideo() && current != 0) {
                // Without pictures the clock starts over at the seek target.
                clock_.set(seg.targetUs);
                audioPositionFloorUs_ = seg.targetUs;
                audioDecodedEndUs_ = seg.targetUs;
                reportAudioPosition(true);
            }
        }
        const bool eof = !item.packet;
        if (avcodec_send_packet(dec, eof ? nullptr : item.packet.get()) < 0 && !eof)
            continue;
        while (!stale(current)) {
            if (avcodec_receive_frame(dec, frame.get()) < 0)
                break;
            const int64_t pos = framePositionUs(frame.get(), tb, nextGuessUs);
            // 1024 samples at 48000 Hz last 1024*1000000/48000 = 21333 us.
            const int64_t dur = frame->sample_rate > 0
                                    ? int64_t{frame->nb_samples} * 1000000 / frame->sample_rate
                                    : 0;
            nextGuessUs = pos + dur;
            audioDecodedEndUs_ = std::max(audioDecodedEndUs_, pos + dur);
            // In a frame-exact seek, audio ending at or before the target is decoded but not
            // played.
            const bool early = seg.anyFrame && pos + dur <= seg.targetUs;
            if (!early && resample(frame.get(), pcm) && !pcm.empty()) {
                // Volume and mute are read for each frame, so changes apply from the next one.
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
        while (!stale(current) && (ring_.buffered() > 0 || paused_.load())) {
            lock.unlock();
            idle();
            lock.lock();
            if (ring_.buffered() > 0 || paused_.load())
                wakeCv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        const int64_t tailUs = output_->latencyUs();
        if (tailUs > 0 && !stale(current))
            wakeCv_.wait_for(lock, std::chrono::microseconds(tailUs));
        lock.unlock();
        // A seek during the drain starts a new generation instead of ending this one.
        if (stale(current))
            continue;
        reportAudioPosition(true);
        avcodec_flush_buffers(dec);
        markDone(false, current);
    }
}

// ---------------------------------------------------------------------------------------------
// End of file

void PlayerSession::markDone(bool video, int serial) {
    // Both decoder threads call this; endMutex_ keeps the done serials and the single report
    // consistent.
    std::lock_guard lock(endMutex_);
    if (serial != serial_.load())
        return;
    (video ? videoDoneSerial_ : audioDoneSerial_) = serial;
    if (video)
        setAudioGate(true); // the audio goes on alone
    if ((hasVideo() && videoDoneSerial_ != serial) || (hasAudio() && audioDoneSerial_ != serial))
        return;
    // ended is reported once per serial, after every present stream is done.
    if (endReportedSerial_ == serial)
        return;
    endReportedSerial_ = serial;
    if (events_.ended)
        events_.ended();
}

} // namespace vorlin::media
