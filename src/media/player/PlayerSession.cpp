/*
 * Opens a file for playback and runs it as a session. open picks the best video and audio streams,
 * opens their decoders and derives the sizes and frame duration. start wires the sink, chooses a
 * device or wall-clock audio output, sizes the PCM ring and launches the reader, video and audio
 * threads. Controls such as seek and setPaused only update state under locks and wake the threads.
 * Seeks are numbered by serial; segments and end notices for an older serial are ignored. Closing
 * stops the decoding threads at once and lets a reader held by the file system end later on a
 * thread of its own.
 */
#include "media/player/PlayerSession.h"

#include "media/Decoder.h"
#include "media/MediaUtil.h"
#include "media/player/AudioOutput.h"

#include <QTransform>
#include <QtGlobal>

#include <algorithm>

// The session's life: opening the file, starting and ending its threads, the owner's controls
// and the end of the file. The reader, video and audio threads each have a file of their own.

namespace vorlin::media {

namespace {

// Audio waiting in the ring between decoder and output. A device pulls in periods of its own
// choosing (some take close to 200 ms at once), so it gets more to avoid running dry.
constexpr int64_t kRingUs = 150000;
constexpr int64_t kDeviceRingUs = 400000;

// The largest size of the picture's aspect that fits the screen.
QSize fitInto(QSize picture, QSize screen) {
    // An empty picture size gives an empty display size; an empty screen leaves the picture at its
    // own size.
    if (picture.isEmpty())
        return {};
    if (screen.isEmpty())
        return picture;
    QSize s = picture.scaled(screen, Qt::KeepAspectRatio);
    // E.g. 1920 x 1080 into 800 x 800 gives 800 x 450. Each side keeps at least one pixel: 4000 x
    // 10 into 100 x 100 scales to 100 x 0 and becomes 100 x 1.
    return s.expandedTo(QSize(1, 1));
}

} // namespace

// FFmpeg's interrupt callback: a nonzero return makes a blocking open or read give up, which
// happens once the session is stopped or its opening dropped.
int PlayerSession::interruptCallback(void* opaque) {
    const auto* s = static_cast<PlayerSession*>(opaque);
    return s->quit_.load() || (s->cancelled_ && s->cancelled_->load()) ? 1 : 0;
}

std::unique_ptr<PlayerSession>
PlayerSession::open(const QString& fileName, std::shared_ptr<PlayerSettings> settings,
                    const PlayerHookSlot* hook, std::shared_ptr<const std::atomic<bool>> cancelled,
                    QString* error) {
    std::unique_ptr<PlayerSession> s(new PlayerSession);
    s->settings_ = std::move(settings);
    s->hook_ = hook;
    s->cancelled_ = std::move(cancelled);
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
    // A video stream whose decoder fails to open counts as absent, and the audio search below then
    // relates to no stream.
    if (v >= 0 &&
        (s->videoCodec_ = openDecoder(ic->streams[v], DecoderThreads::Many, nullptr, nullptr)))
        s->videoIndex_ = v;
    // Passing the video index asks for the audio stream related to it.
    const int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, s->videoIndex_, nullptr, 0);
    if (a >= 0 &&
        (s->audioCodec_ = openDecoder(ic->streams[a], DecoderThreads::One, nullptr, nullptr)))
        s->audioIndex_ = a;
    if (s->videoIndex_ < 0 && s->audioIndex_ < 0) {
        if (error)
            *error = QString("Cannot play '%1': it has no audio or video stream that can be "
                             "decoded")
                         .arg(fileName);
        return nullptr;
    }
    // Every other stream is set to AVDISCARD_ALL so the demuxer drops its packets.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (static_cast<int>(i) != s->videoIndex_ && static_cast<int>(i) != s->audioIndex_)
            ic->streams[i]->discard = AVDISCARD_ALL;

    // Positions count from the file's start: framePositionUs subtracts startUs_.
    s->startUs_ = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    // An unknown or non-positive duration becomes 0.
    s->durationUs_ = ic->duration != AV_NOPTS_VALUE && ic->duration > 0 ? ic->duration : 0;
    if (s->videoIndex_ >= 0) {
        AVStream* st = ic->streams[s->videoIndex_];
        s->rotation_ = streamRotation(st);
        const int w = st->codecpar->width;
        const int h = st->codecpar->height;
        const bool turned = s->rotation_ == 90 || s->rotation_ == 270;
        s->frameSize_ = turned ? QSize(h, w) : QSize(w, h);
        // E.g. 720 x 576 with sample aspect 16:15 gives aw 768 and aspectSize_ 768 x 576; with
        // rotation 90 that is 576 x 768, and frameSize_ 576 x 720.
        AVRational sar = av_guess_sample_aspect_ratio(ic, st, nullptr);
        double aw = w, ah = h;
        if (sar.num > 0 && sar.den > 0)
            aw = w * av_q2d(sar);
        s->aspectSize_ = turned ? QSize(qRound(ah), qRound(aw)) : QSize(qRound(aw), qRound(ah));
        const AVRational rate = av_guess_frame_rate(ic, st, nullptr);
        // 25 fps gives 1000000 * 1 / 25 = 40000 us; the clamp keeps the duration between 1 ms and
        // 1 s.
        if (rate.num > 0 && rate.den > 0)
            s->frameDurationUs_ =
                std::clamp<int64_t>(av_rescale(1000000, rate.den, rate.num), 1000, 1000000);
    }
    return s;
}

// stopDecoding leaves the reader running; the destructor joins it, and may run on close's detached
// thread.
PlayerSession::~PlayerSession() {
    stopDecoding();
    if (reader_.joinable())
        reader_.join();
}

void PlayerSession::stopDecoding() {
    // Order matters: the queues are aborted and the waits woken before the joins, so video and
    // audio threads blocked on them return; the output is destroyed only after the audio thread
    // has ended, and the sink is dropped after both threads, so no thread draws into it
    // afterwards.
    quit_ = true;
    videoQueue_.abort();
    audioQueue_.abort();
    readerCv_.notify_all();
    wake();
    ring_.clear();
    for (std::thread* t : {&video_, &audio_})
        if (t->joinable())
            t->join();
    output_.reset();
    if (sink_)
        sink_->clearPicture();
    sink_ = nullptr;
    hook_ = nullptr;
    events_ = {};
}

bool PlayerSession::waitReaderEnded(int timeoutMs) {
    std::unique_lock lock(readerEndMutex_);
    return readerEndCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return readerEnded_; });
}

void PlayerSession::close(std::unique_ptr<PlayerSession> session) {
    if (!session)
        return;
    session->stopDecoding();
    // A reader between two reads sees the stop within a few milliseconds.
    if (!session->reader_.joinable() || session->waitReaderEnded(200)) {
        session.reset();
        return;
    }
    // Otherwise the session, with the reader join in its destructor, is destroyed on a detached
    // thread, so the owner never waits for a read held in the file system.
    std::thread([s = std::move(session)]() mutable { s.reset(); }).detach();
}

void PlayerSession::setScreen(QSize screen) {
    std::lock_guard lock(displayMutex_);
    displaySize_ = fitInto(aspectSize_, screen);
}

void PlayerSession::start(RenderSink* sink, QSize screen, bool paused, const QAudioDevice& device,
                          SessionEvents events) {
    sink_ = sink;
    events_ = std::move(events);
    {
        std::lock_guard lock(displayMutex_);
        displaySize_ = fitInto(aspectSize_, screen);
    }
    paused_ = paused;
    clock_.set(0);
    clock_.setPaused(paused);
    if (hasAudio()) {
        const int rate = audioCodec_->sample_rate;
        const int channels = audioCodec_->ch_layout.nb_channels;
        output_ = makeDeviceAudioOutput(device, rate, channels, ring_, clock_);
        if (!output_)
            output_ = makeWallClockAudioOutput(rate, channels, ring_, clock_);
        // E.g. 48000 Hz stereo: frameBytes 4 and bytesPerSecond 192000, so the ring holds 76800
        // bytes for a device or 28800 bytes for the wall-clock output.
        const int frameBytes = output_->channels() * 2;
        const int bytesPerSecond = output_->sampleRate() * frameBytes;
        const int64_t ringUs = output_->kind() == QLatin1String("device") ? kDeviceRingUs : kRingUs;
        ring_.configure(bytesPerSecond, frameBytes,
                        static_cast<size_t>(bytesPerSecond * ringUs / 1000000));
        // With video the gate starts closed, so the output stays paused until setAudioGate(true);
        // an audio-only file plays at once.
        audioGate_ = !hasVideo();
        applyOutputState();
        output_->flush();
    }
    {
        std::lock_guard lock(statsMutex_);
        stats_.audioOutput = output_ ? output_->kind() : QStringLiteral("none");
    }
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
    wake();
}

void PlayerSession::setAudioGate(bool open) {
    std::lock_guard lock(outputStateMutex_);
    // The output plays only while not paused and the gate is open; an unchanged gate returns
    // early.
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

void PlayerSession::seek(int64_t positionUs, bool anyFrame) {
    {
        std::lock_guard lock(readerMutex_);
        // Each seek takes a new serial, which lets threads and markDone tell work for earlier
        // seeks apart; a negative target becomes 0.
        request_.serial = request_.serial + 1;
        request_.targetUs = std::max<int64_t>(0, positionUs);
        request_.anyFrame = anyFrame;
        serial_ = request_.serial;
    }
    // With video, the audio output is held paused after a seek until the gate opens again.
    if (hasVideo())
        setAudioGate(false);
    readerCv_.notify_all();
    wake();
}

void PlayerSession::wake() {
    { std::lock_guard lock(wakeMutex_); }
    // Taking and releasing the mutex first means a thread that checked its condition under
    // wakeMutex_ but is not yet waiting cannot miss this notice.
    wakeCv_.notify_all();
}

QImage PlayerSession::picture() const {
    std::lock_guard lock(pictureMutex_);
    return picture_;
}

QImage PlayerSession::fullPicture() const {
    FramePtr frame(av_frame_alloc());
    QImage hooked;
    {
        // Only a reference to the shown frame is taken under the lock; scaling runs after it is
        // released.
        std::lock_guard lock(pictureMutex_);
        hooked = shownFull_;
        if (!frame || !shownFrame_ || !shownFrame_->buf[0] ||
            av_frame_ref(frame.get(), shownFrame_.get()) < 0)
            frame.reset();
    }
    if (aspectSize_.isEmpty())
        return {};
    // A picture the hook produced wins over the decoded frame, stretched to aspectSize_ if its
    // size differs.
    if (!hooked.isNull())
        return hooked.size() == aspectSize_
                   ? hooked
                   : hooked.scaled(aspectSize_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!frame)
        return {};
    const bool turned = rotation_ == 90 || rotation_ == 270;
    // Scales into the unrotated shape, then rotates: aspect 576 x 768 with rotation 90 is scaled
    // to 768 x 576 and turned upright.
    const QSize size = turned ? aspectSize_.transposed() : aspectSize_;
    // Its own scaler: the video thread's belongs to that thread.
    SwsPtr sws(sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), size.width(),
        size.height(), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws)
        return {};
    const int space =
        frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
    // Source coefficients follow the frame's colour space and range; the output is full range,
    // with brightness 0 and contrast and saturation at 1 << 16, which is 1.0 in this fixed-point
    // API.
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space),
                             frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    QImage img = scaleToImage(sws.get(), frame.get(), size, QImage::Format_RGB32);
    if (rotation_ != 0 && !img.isNull())
        img = img.transformed(QTransform().rotate(rotation_));
    return img;
}

PlayerStatistics PlayerSession::statistics() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

PlayerSession::Segment PlayerSession::segment(int serial) const {
    std::lock_guard lock(readerMutex_);
    // A caller asking for a serial the reader has not yet performed gets that serial with target 0
    // and anyFrame false.
    return performed_.serial == serial ? performed_ : Segment{serial, 0, false};
}

int64_t PlayerSession::framePositionUs(const AVFrame* frame, AVRational timeBase,
                                       int64_t fallbackUs) const {
    // E.g. time base 1/90000 and timestamp 900000 give 10000000 us; with a start of 1400000 the
    // position is 8600000. A frame without a timestamp gets the caller's fallback.
    const int64_t ts = frameTimestamp(frame);
    if (ts == AV_NOPTS_VALUE)
        return fallbackUs;
    return av_rescale_q(ts, timeBase, AV_TIME_BASE_Q) - startUs_;
}

// ---------------------------------------------------------------------------------------------
// End of file

void PlayerSession::markDone(bool video, int serial) {
    std::lock_guard lock(endMutex_);
    // Ended is reported once per serial, and only when every stream the file has is done. For
    // example, with video and audio after seek serial 3, the video finishing opens the audio gate
    // and returns; the audio finishing then fires ended once.
    if (serial != serial_.load())
        return;
    (video ? videoDoneSerial_ : audioDoneSerial_) = serial;
    if (video)
        setAudioGate(true); // the audio goes on alone
    if ((hasVideo() && videoDoneSerial_ != serial) || (hasAudio() && audioDoneSerial_ != serial))
        return;
    if (endReportedSerial_ == serial)
        return;
    endReportedSerial_ = serial;
    if (events_.ended)
        events_.ended();
}

} // namespace vorlin::media
