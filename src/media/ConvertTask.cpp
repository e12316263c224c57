/*
 * Runs one conversion task with FFmpeg. A Conversion object opens the input (reusing the probe's
 * open context when possible), resolves the output plan, picks one video and one audio stream, and
 * sets up decoders, filter graphs and encoders before it writes the output header. run then reads
 * packets until the input ends, a stop arrives or a step fails. Each packet flows through decode,
 * then onVideoFrame or onAudioFrame, then the filter graph, then drainVideo or drainAudio, and
 * finally encode into the muxer. RunControl carries stop and pause between threads, an optional
 * hook sees decoded pictures as BGR images, and run turns any ConvertError into the TaskOutcome.
 */
#include "media/ConvertTask.h"

#include "media/FFmpegPtr.h"
#include "media/HookWriteBack.h"
#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/convert/FilterChain.h"
#include "media/convert/HookStage.h"
#include "media/convert/OutputFile.h"
#include "media/convert/OutputPlan.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTransform>

#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlin::media {

// ---------------------------------------------------------------------------------------
// RunControl

void RunControl::requestStop() {
    // The flag is set first and the notify happens under the mutex. A thread in waitWhilePaused
    // tests the flag while holding the mutex, so it cannot miss this wake-up between its test and
    // its sleep.
    stop_.store(true);
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

// Waiters are notified so that a resume takes effect at once.
void RunControl::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    cv_.notify_all();
}

bool RunControl::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

// Returns at once when not paused. Otherwise it blocks until a resume or a stop, then returns
// false if a stop is pending and true otherwise.
bool RunControl::waitWhilePaused() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !paused_ || stop_.load(); });
    return !stop_.load();
}

// Clears both stop and pause for the next run. Nothing is notified, because a waiter would only go
// on waiting.
void RunControl::reset() {
    std::lock_guard lock(mutex_);
    stop_.store(false);
    paused_ = false;
}

namespace {

using Clock = std::chrono::steady_clock;

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

// The zeroed 128-byte buffer keeps the text terminated; longer descriptions are cut to fit.
QString channelLayoutText(const AVChannelLayout& layout) {
    char buf[128] = {};
    av_channel_layout_describe(&layout, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// ---------------------------------------------------------------------------------------

class Conversion {
public:
    // control and events are held by reference, so both must outlive the Conversion.
    Conversion(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
               RunControl& control, const TaskEvents& events, InputContextPtr opened)
        : taskIndex_(taskIndex), in_(in), out_(out), control_(control), events_(events),
          opened_(std::move(opened)) {}

    TaskOutcome run();

private:
    // State of the selected video stream: decoder, encoder, output stream, filter graph ends, the
    // scalers and buffer pool of the hook path, and the counters used at the end of the task.
    struct VideoStream {
        // -1 while no video stream is chosen. setupVideo also sets it back to -1 when the
        // container takes no video.
        int inIndex = -1;
        AVStream* ist = nullptr;
        CodecContextPtr dec;
        const AVCodec* encoder = nullptr;
        CodecContextPtr enc;
        AVStream* ost = nullptr;
        FilterGraphPtr graph;
        AVFilterContext* src = nullptr;
        AVFilterContext* sink = nullptr;
        // Degrees from streamRotation; only 90, 180 and 270 trigger any turning. At 90 and 270 the
        // upright picture swaps width and height.
        int rotation = 0;
        bool hook = false;
        // Set once the handler sets StopHook; from then on, no later frame is shown to the
        // handler.
        bool hookStopped = false;
        // The hook's pictures come back in the source's format: pictures the handler leaves
        // alone go on as decoded, changed ones are converted back. Off for rotated sources,
        // whose upright BGR pictures go to the filters as they are.
        bool hookInSourceFormat = false;
        SwsPtr fromHook;
        QSize fromHookSize;
        // Picture the decoder is expected to deliver (as stored, before rotation).
        int decW = 0, decH = 0;
        AVPixelFormat decFmt = AV_PIX_FMT_NONE;
        // Picture the filter graph takes.
        int graphW = 0, graphH = 0;
        AVPixelFormat graphFmt = AV_PIX_FMT_NONE;
        AVPixelFormat encFmt = AV_PIX_FMT_NONE;
        // Constant frame rate: the encoder's time base is one tick per frame, and the graph ends
        // with an fps filter.
        bool cfr = false;
        SwsPtr toGraph;
        // Decoded pictures to BGR for the hook, and the input they were made for.
        SwsPtr toHook;
        int toHookW = 0, toHookH = 0, toHookFmt = -1;
        SwsPtr toPreview;
        // A custom deleter is needed because av_buffer_pool_uninit takes a pointer to the pointer.
        std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> pool{nullptr, [](AVBufferPool* p) {
                                                                        av_buffer_pool_uninit(&p);
                                                                    }};
        int poolLinesize = 0;
        // In the encoder's time base; drainVideo drops any later frame whose timestamp is not
        // after it.
        int64_t lastEncPts = AV_NOPTS_VALUE;
        // End of the last frame given to the graph, in the source's time base.
        int64_t nextPts = AV_NOPTS_VALUE;
        // Once set, no more video packets are decoded. It is set when the recording end is reached
        // or the graph's sink reports its end.
        bool inputDone = false;
        bool sinkDone = false;
        // Counts only frames before the recording end, i.e. those that go on to the hook path or
        // the graph.
        int64_t frames = 0;
        int64_t packets = 0;
    };
    struct AudioStream {
        int inIndex = -1;
        AVStream* ist = nullptr;
        CodecContextPtr dec;
        const AVCodec* encoder = nullptr;
        CodecContextPtr enc;
        AVStream* ost = nullptr;
        FilterGraphPtr graph;
        AVFilterContext* src = nullptr;
        AVFilterContext* sink = nullptr;
        // Format of the sound the current audio graph was built for; onAudioFrame compares every
        // frame against it.
        int srcRate = 0;
        AVSampleFormat srcFmt = AV_SAMPLE_FMT_NONE;
        AVChannelLayout srcLayout{};
        int64_t nextPts = AV_NOPTS_VALUE;
        // End of the sound given to the encoder, in its time base.
        int64_t encodedEnd = 0;
        bool inputDone = false;
        bool sinkDone = false;
        int64_t packets = 0;
        // The layout owns memory for custom orders, so it is released when the stream state is
        // destroyed.
        ~AudioStream() { av_channel_layout_uninit(&srcLayout); }
    };

    void openInput();
    void pickStreams();
    void openOutput();
    void setupVideo();
    void buildVideoGraph(int trimW, int trimH);
    void setupAudio();
    void buildAudioGraph();
    CodecContextPtr openDecoder(AVStream* st);
    void processPacket(AVPacket* pkt);
    void decode(AVCodecContext* dec, const AVPacket* pkt, bool video);
    void onVideoFrame(AVFrame* f);
    void onAudioFrame(AVFrame* f);
    AVFrame* frameForGraph(AVFrame* f);
    void convertForHook(const AVFrame* f, AVFrame* dst);
    void callHook(const AVFrame* f, AVFrame* dst, int64_t sourceUs);
    // Calls the handler; false when it failed (logged) or none is set.
    bool invokeHook(PHookInfo& info);
    // An empty BGR picture at the hook's size, from a pool.
    FramePtr hookPicture();
    // Shows the decoded frame f to the handler; the picture for the filters when the handler
    // changed it, null when f goes on as it is.
    FramePtr hookedPicture(const AVFrame* f, int64_t sourceUs);
    // f with the box of the handler's picture converted back into it.
    FramePtr convertBack(const AVFrame* f, const uint8_t* before, int beforeStride,
                         const QImage& changed, QRect box);
    // Gives a picture to the video filters and encodes what comes out.
    void pushVideo(AVFrame* picture, int64_t pts, int64_t duration);
    // Waits for the pending frame's hook and pushes the frame on.
    void flushPending();
    void drainVideo(bool flush);
    void drainAudio(bool flush);
    void encode(AVCodecContext* enc, AVStream* ost, AVFrame* frame, int64_t* packets);
    void maybeProgress(bool force);
    // Ends a stopped task: keeps what was written as a complete file under the final name,
    // or removes the file when nothing (or nothing readable) was written.
    void finishStopped();
    // Flushes and closes the muxer's file; the first write or close error, else 0.
    int closeOutput();
    // Counts a packet the decoder could not use; fails the task past the limit.
    void decodeError(bool video, int rc);
    // Fails the task when a selected stream gave no frame; logs the skipped packets.
    void checkDecoding();
    void maybePreview(const AVFrame* f);
    int64_t outputSize() const;
    bool allInputsDone() const;
    int64_t toOutputUs(int64_t pts, AVRational tb) const;
    // Where a graph's input ends: after its last frame, but not past the recording's end.
    int64_t closingPts(int64_t nextPts, AVRational tb) const;
    // DV carries sound only inside pictures: a sound without a picture to ride in is lost,
    // and a picture whose sound has not arrived is rejected.
    bool soundRidesInPictures() const;
    // endUs moved to the nearest boundary between pictures.
    int64_t wholePictures(int64_t endUs) const;
    // Feeds silence to the audio encoder from the end of the sound up to endUs.
    void padSilence(int64_t endUs);

    int taskIndex_;
    TInputOptions in_;
    // out_ must stay declared before file_, because file_'s initializer reads out_.OutputFileName.
    TOutputOptions out_;
    RunControl& control_;
    const TaskEvents& events_;

    OutputPlan plan_;
    // The input as the task's probe left it open; taken by openInput.
    InputContextPtr opened_;
    InputContextPtr ic_;
    OutputContextPtr oc_;
    VideoStream v_;
    AudioStream a_;
    bool readVideo_ = true;
    bool readAudio_ = true;
    // Start time of the input file in microseconds, 0 when the demuxer gives none.
    int64_t fileStartUs_ = 0;
    int64_t offsetUs_ = 0; // added to source timestamps: output time = source + offset
    // The requested start point, which is never negative.
    int64_t startUs_ = 0;
    int64_t endUs_ = 0; // recording end in output time; 0 = none
    // Expected length of the output in microseconds for progress, 0 when unknown.
    int64_t totalUs_ = 0;
    // End of the latest packet written, in microseconds, as reported in progress.
    int64_t outTimeUs_ = 0;
    // Set after the header is written and cleared once the trailer has been attempted, so that the
    // trailer is written at most once.
    bool headerWritten_ = false;
    // Removes the output unless the task keeps it, on every way out of run().
    OutputFile file_{out_.OutputFileName};
    DecodeHealth health_[2]; // audio, video
    Clock::time_point lastProgress_;
    Clock::time_point lastPreview_;
    QSet<QString> hookErrors_;
    // Options that neither the demuxer nor any part of openInput took; every decoder opened later
    // receives them.
    std::vector<std::pair<std::string, std::string>> decoderOpts_;
    // These frames and this packet are reused for every decode, filter and encode step and are
    // unreferenced after each use.
    FramePtr frame_{av_frame_alloc()};
    FramePtr filtered_{av_frame_alloc()};
    PacketPtr encPacket_{av_packet_alloc()};
    // A decoded frame in the hook stage while the frame before it is filtered and encoded.
    struct PendingFrame {
        FramePtr frame;
        int64_t pts = 0;
        int64_t duration = 0;
    };
    std::optional<PendingFrame> pending_;
    // Last member: destroying it waits for the stage's thread, which uses the members above.
    HookStage hookStage_;
};

// A non-zero result aborts blocking input I/O. The callback is set only on the input, never on the
// output.
int interruptCallback(void* opaque) {
    return static_cast<const RunControl*>(opaque)->stopRequested() ? 1 : 0;
}

// Reads the extra input option lines, opens or reuses the input, and fixes the time frame.
// Afterwards, offsetUs_ maps source timestamps to output time, with the start point at 0 and
// shifted by any itsoffset.
void Conversion::openInput() {
    Dictionary opts;
    for (const auto& [name, value] : parseOptionLines(in_.ExtraOptions)) {
        // Every value other than "0" or "false" (in any letter case) counts as on. For example,
        // "vn=1" stops video reading and "vn=0" keeps it.
        const bool on = value != "0" && value.toLower() != "false";
        if (name == "vn")
            readVideo_ = !on;
        else if (name == "an")
            readAudio_ = !on;
        else if (name == "sn" || name == "dn")
            continue; // subtitle and data streams are never read
        else if (name == "itsoffset") {
            int64_t us = 0;
            // Parsed as a duration, so "2" and "00:00:02" both add 2,000,000; several itsoffset
            // lines add up.
            if (av_parse_time(&us, utf8(value).constData(), 1) < 0)
                fail(QString("Invalid value '%1' for option 'itsoffset'").arg(value));
            offsetUs_ += us;
        } else
            opts.set(utf8(name).constData(), value);
    }
    const AVIOInterruptCB cb{interruptCallback, &control_};
    // The probe's context is reused only when no option is left for the demuxer, because demuxer
    // options can only be given when the input is opened. Otherwise the probe's context is dropped
    // and the file is opened again.
    if (opened_ && av_dict_count(opts.d) == 0) {
        ic_ = std::move(opened_);
        // The reused context gets the interrupt callback too, so a stop can break a blocking read.
        ic_->interrupt_callback = cb;
    } else {
        opened_.reset();
        QString error;
        ic_ = openInputFile(in_.InputFileName, in_.ForcedFormat, &opts.d, &cb, &error);
        if (!ic_)
            fail(control_.stopRequested() ? QString() : error);
    }
    // Options the demuxer did not take are tried on the decoders; see setup*.
    for (const AVDictionaryEntry* e = nullptr;
         (e = av_dict_get(opts.d, "", e, AV_DICT_IGNORE_SUFFIX));) {
        const AVClass* cc = avcodec_get_class();
        // Each remaining option is checked against the codec options; an option that neither the
        // demuxer nor any codec knows fails the task.
        if (!av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            fail(QString("Unrecognized option '%1'").arg(QString::fromUtf8(e->key)));
        decoderOpts_.emplace_back(e->key, e->value);
    }

    // Example: file start 1.2 s, StartTime 5 s and no itsoffset give offsetUs_ = -6,200,000, so a
    // frame stamped 6.2 s in the source lands at output time 0.
    fileStartUs_ = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
    startUs_ = in_.StartTime > 0 ? in_.StartTime : 0;
    offsetUs_ -= fileStartUs_ + startUs_;
    // The recording time is counted in output time, i.e. from the start point.
    endUs_ = out_.RecordingTime > 0 ? out_.RecordingTime : 0;
    // Example: duration 60 s and start 5 s give 55 s; a recording time of 30 s then narrows this
    // to 30 s. With no duration known, the recording time alone is used.
    if (ic_->duration != AV_NOPTS_VALUE && ic_->duration > 0)
        totalUs_ = qMax<int64_t>(0, ic_->duration - startUs_);
    if (endUs_ > 0)
        totalUs_ = totalUs_ > 0 ? qMin(totalUs_, endUs_) : endUs_;

    if (startUs_ > 0) {
        // The seek target is in the file's own time, so the file start is added. A failed seek
        // only logs a warning and reading goes on from the current position.
        const int64_t ts = fileStartUs_ + startUs_;
        // Lands on the key frame before the start; frames before it are cut by the filters.
        if (avformat_seek_file(ic_.get(), -1, INT64_MIN, ts, ts, 0) < 0)
            qWarning().noquote() << QString("Could not seek to %1 s in '%2'")
                                        .arg(startUs_ / 1e6)
                                        .arg(in_.InputFileName);
    }
}

// Every stream is set to discard first; openDecoder re-enables only the streams it opens. The
// first usable video and audio streams are picked, attached cover pictures are never taken as
// video, and vn, an and the plan's switches can turn either kind off.
void Conversion::pickStreams() {
    for (unsigned i = 0; i < ic_->nb_streams; ++i) {
        AVStream* st = ic_->streams[i];
        st->discard = AVDISCARD_ALL;
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (type == AVMEDIA_TYPE_VIDEO && v_.inIndex < 0 && readVideo_ && !plan_.videoOff)
            v_.inIndex = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO && a_.inIndex < 0 && readAudio_ && !plan_.audioOff)
            a_.inIndex = static_cast<int>(i);
    }
    // Prefer the streams FFmpeg ranks first, as probing reports them.
    const int bestV = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // FFmpeg's best stream replaces the pick only when a stream of that kind was picked at all, so
    // the off switches still hold.
    if (v_.inIndex >= 0 && bestV >= 0 &&
        !(ic_->streams[bestV]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        v_.inIndex = bestV;
    const int bestA = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a_.inIndex >= 0 && bestA >= 0)
        a_.inIndex = bestA;
}

// Finds, configures and opens a decoder for st, passing the saved decoder options. A stream
// without a decoder, or an open that fails, fails the task.
CodecContextPtr Conversion::openDecoder(AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        fail(QString("No decoder for the %1 stream #%2 (%3)")
                 .arg(av_get_media_type_string(st->codecpar->codec_type))
                 .arg(st->index)
                 .arg(avcodec_get_name(st->codecpar->codec_id)));
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec)
        fail(avErrorText(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (rc < 0)
        fail(avErrorText(rc));
    // Tells the decoder the time base of the packets it will receive.
    dec->pkt_timebase = st->time_base;
    // Frame and slice threads, as many as the machine has, like the ffmpeg command.
    dec->thread_count = 0;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Dictionary opts;
    for (const auto& [k, val] : decoderOpts_)
        av_dict_set(&opts.d, k.c_str(), val.c_str(), 0);
    // The captured log is cleared first, so the error text can include what this open logged.
    clearLastLogError();
    rc = avcodec_open2(dec.get(), codec, &opts.d);
    if (rc < 0)
        fail(QString("Could not open the %1 decoder: %2").arg(codec->name).arg(withLog(rc)));
    // Only streams with an opened decoder are demuxed from here on; all others stay discarded.
    st->discard = AVDISCARD_DEFAULT;
    return dec;
}

// Encoders whose bit streams carry a fixed frame clock; they get a constant frame rate.
bool encoderTakesVariableRate(AVCodecID id) {
    // True for the listed codec IDs. setupVideo keeps a variable frame rate only for these, and
    // only when no rate is set and the container has the variable-fps or no-timestamps flag.
    switch (id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_FFV1:
        return true;
    default:
        return false;
    }
}

// Chooses the encoder and opens the decoder. It then settles the graph's input picture, the
// encoder's pixel format and the frame rate. Finally it builds the filter graph (up to three
// times) and opens the encoder with the size, format and aspect of the graph's output.
void Conversion::setupVideo() {
    if (v_.inIndex < 0)
        return;
    v_.encoder = findEncoder(plan_.videoCodec, AVMEDIA_TYPE_VIDEO, plan_.oformat->video_codec);
    if (!v_.encoder) {
        // If no encoder was asked for and the container has no default video codec, the video is
        // dropped without an error.
        if (plan_.videoCodec.isEmpty() && plan_.oformat->video_codec == AV_CODEC_ID_NONE) {
            v_.inIndex = -1; // the container takes no video
            return;
        }
        fail(plan_.videoCodec.isEmpty()
                 ? QString("No video encoder for the '%1' container").arg(plan_.oformat->name)
                 : QString("Unknown video encoder '%1'").arg(plan_.videoCodec));
    }
    v_.ist = ic_->streams[v_.inIndex];
    v_.dec = openDecoder(v_.ist);
    const AVCodecParameters* par = v_.ist->codecpar;
    v_.decW = par->width;
    v_.decH = par->height;
    v_.decFmt = static_cast<AVPixelFormat>(par->format);
    if (v_.decW <= 0 || v_.decH <= 0)
        fail(QString("The video stream of '%1' has no picture size").arg(in_.InputFileName));
    // A decoder that reports no format is assumed to deliver yuv420p.
    if (v_.decFmt == AV_PIX_FMT_NONE)
        v_.decFmt = AV_PIX_FMT_YUV420P;
    v_.rotation = streamRotation(v_.ist);
    v_.hook = out_.CustomHook && static_cast<bool>(events_.hook);
    const bool swap = v_.rotation == 90 || v_.rotation == 270;
    // The hook works in the source's format only for unrotated pictures whose format swscale can
    // also write, because changed pictures are converted back into it. Example: a 1920x1080 source
    // stored with rotation 90 goes to the graph as BGR24 at 1080x1920.
    v_.hookInSourceFormat = v_.hook && v_.rotation == 0 && sws_isSupportedOutput(v_.decFmt);
    if (v_.hook && !v_.hookInSourceFormat) {
        v_.graphFmt = AV_PIX_FMT_BGR24;
        v_.graphW = swap ? v_.decH : v_.decW;
        v_.graphH = swap ? v_.decW : v_.decH;
    } else {
        v_.graphFmt = v_.decFmt;
        v_.graphW = v_.decW;
        v_.graphH = v_.decH;
    }

    // Pixel format: libx264 always gets 8-bit 4:2:0, which every player and the device
    // profiles decode; other encoders take the source's format when they can, else the
    // nearest one they support.
    const AVPixelFormat* fmts = v_.encoder->pix_fmts;
    if (QByteArray(v_.encoder->name) == "libx264") {
        v_.encFmt = AV_PIX_FMT_YUV420P;
    } else if (plan_.haveTarget && (v_.encoder->id == AV_CODEC_ID_MPEG1VIDEO ||
                                    v_.encoder->id == AV_CODEC_ID_MPEG2VIDEO)) {
        v_.encFmt = AV_PIX_FMT_YUV420P;
    } else if (fmts) {
        v_.encFmt = fmts[0];
        bool found = false;
        // An exact match with the source format wins. Otherwise FFmpeg picks the closest listed
        // format; for example, a yuv422p source with an encoder listing only yuv420p gets yuv420p.
        for (const AVPixelFormat* f = fmts; *f != AV_PIX_FMT_NONE; ++f)
            found = found || *f == v_.decFmt;
        v_.encFmt =
            found ? v_.decFmt : avcodec_find_best_pix_fmt_of_list(fmts, v_.decFmt, 0, nullptr);
    } else {
        v_.encFmt = v_.decFmt;
    }

    AVRational rate = plan_.frameRate;
    // The rate is constant when the plan sets one, when the container has neither the variable-fps
    // nor the no-timestamps flag, or when the encoder is not one of the listed IDs.
    v_.cfr = rate.num > 0 || !(plan_.oformat->flags & (AVFMT_VARIABLE_FPS | AVFMT_NOTIMESTAMPS)) ||
             !encoderTakesVariableRate(v_.encoder->id);
    if (v_.cfr && rate.num <= 0) {
        // The stream's base rate, not its average: a variable-rate source keeps its clock
        // and its pauses become repeated frames.
        rate = av_guess_frame_rate(ic_.get(), v_.ist, nullptr);
        // An unknown rate, or one above 1000 frames per second, falls back to 25/1.
        if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000)
            rate = AVRational{25, 1};
    }
    // Encoders with a fixed list of rates get the entry nearest to the chosen rate.
    if (v_.cfr && v_.encoder->supported_framerates) {
        const int idx = av_find_nearest_q_idx(rate, v_.encoder->supported_framerates);
        rate = v_.encoder->supported_framerates[idx];
    }
    // {0,0} marks a variable rate: wholePictures then returns its input unchanged, and the graph
    // gets no fps filter.
    plan_.frameRate = v_.cfr ? rate : AVRational{0, 0};

    // The graph is built only after plan_.frameRate is final, because its fps filter reads that
    // rate.
    buildVideoGraph(0, 0);
    // DV25 fixes its sampling by the norm: 4:1:1 for 525-line (NTSC) pictures, 4:2:0 for
    // 625-line (PAL) ones; 4:2:2 is DV50 and fits both. The lines are those the filters
    // deliver, after scaling and padding.
    if (v_.encoder->id == AV_CODEC_ID_DVVIDEO && v_.encFmt != AV_PIX_FMT_YUV422P) {
        const AVPixelFormat dv =
            av_buffersink_get_h(v_.sink) == 480 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
        if (dv != v_.encFmt) {
            v_.encFmt = dv;
            buildVideoGraph(0, 0);
        }
    }
    // Encoders of subsampled formats need even sizes; an odd result loses its last row or
    // column rather than failing the task.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(v_.encFmt);
    const int outW = av_buffersink_get_w(v_.sink);
    const int outH = av_buffersink_get_h(v_.sink);
    // Example: a 721x480 output in yuv420p (chroma halved in width) gives trimW 1, so the graph is
    // rebuilt with a crop down to 720x480.
    const int trimW = desc && desc->log2_chroma_w ? outW % 2 : 0;
    const int trimH = desc && desc->log2_chroma_h ? outH % 2 : 0;
    if (trimW || trimH)
        buildVideoGraph(trimW, trimH);

    CodecContextPtr enc(avcodec_alloc_context3(v_.encoder));
    // The encoder takes everything from the graph's sink, so it matches the frames drainVideo will
    // hand it.
    enc->width = av_buffersink_get_w(v_.sink);
    enc->height = av_buffersink_get_h(v_.sink);
    enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(v_.sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(v_.sink));
    if (v_.cfr) {
        // At a constant rate each frame is one tick of the time base; drainVideo relies on this to
        // drop a second frame on the same tick.
        enc->time_base = av_inv_q(plan_.frameRate);
        enc->framerate = plan_.frameRate;
    } else {
        enc->time_base = av_buffersink_get_time_base(v_.sink);
        AVRational avg = v_.ist->avg_frame_rate;
        if (avg.num > 0 && avg.den > 0)
            enc->framerate = avg;
    }
    if (plan_.videoBitRate > 0)
        enc->bit_rate = plan_.videoBitRate;
    if (plan_.haveTarget) {
        // The maximum is never below the bit rate, and the minimum, when set, never above it. For
        // example, a bit rate of 3,000,000 with a target maximum of 2,000,000 gives a maximum of
        // 3,000,000.
        enc->rc_max_rate = qMax(plan_.target.maxRate, enc->bit_rate);
        enc->rc_min_rate = plan_.target.minRate > 0 ? qMin(plan_.target.minRate, enc->bit_rate) : 0;
        enc->rc_buffer_size = plan_.target.bufferSize;
        if (plan_.target.gopSize > 0)
            enc->gop_size = plan_.target.gopSize;
        if (plan_.target.scanOffset)
            av_opt_set(enc.get(), "scan_offset", "1", AV_OPT_SEARCH_CHILDREN);
    }
    // Containers that want codec headers out of band make the encoder put them in its extradata.
    if (plan_.oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = 0;
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Encoders marked experimental are opened with experimental compliance, because the open would
    // be refused without it.
    if (v_.encoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    Dictionary opts;
    // preset, profile and level are passed only to libx264, and only when the plan sets them.
    if (QByteArray(v_.encoder->name) == "libx264") {
        if (!plan_.x264.preset.isEmpty())
            opts.set("preset", plan_.x264.preset);
        if (!plan_.x264.profile.isEmpty())
            opts.set("profile", plan_.x264.profile);
        if (!plan_.x264.level.isEmpty())
            opts.set("level", plan_.x264.level);
    }
    clearLastLogError();
    const int rc = avcodec_open2(enc.get(), v_.encoder, &opts.d);
    if (rc < 0)
        fail(QString("Could not open the video encoder '%1': %2")
                 .arg(v_.encoder->name)
                 .arg(withLog(rc)));
    v_.enc = std::move(enc);
}

// Rebuilds the graph from scratch on every call. The buffer source uses graphW, graphH, graphFmt
// and the stream's time base. The chain is: trim, rotation (unless the hook already turned the
// pictures), band crop, scale, setdar, the user's filters, fps, the even-size crop, and a final
// format filter for encFmt.
void Conversion::buildVideoGraph(int trimW, int trimH) {
    v_.graph.reset(avfilter_graph_alloc());
    if (!v_.graph)
        fail(avErrorText(AVERROR(ENOMEM)));
    // Scalers that the graph inserts by itself use bicubic interpolation.
    v_.graph->scale_sws_opts = av_strdup("flags=bicubic");
    // The stream's aspect comes first, then the codec's, then 1:1. When the hook has already
    // turned pictures by 90 or 270 degrees, the ratio is inverted; for example, 4:3 becomes 3:4.
    AVRational sar = v_.ist->sample_aspect_ratio.num ? v_.ist->sample_aspect_ratio
                                                     : v_.ist->codecpar->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = AVRational{1, 1};
    if (v_.hook && (v_.rotation == 90 || v_.rotation == 270))
        sar = AVRational{sar.den, sar.num};
    const AVRational tb = v_.ist->time_base;
    QString args = QString("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                       .arg(v_.graphW)
                       .arg(v_.graphH)
                       .arg(static_cast<int>(v_.graphFmt))
                       .arg(tb.num)
                       .arg(tb.den)
                       .arg(sar.num)
                       .arg(sar.den);
    // The frame rate is passed to the buffer source only when it is known.
    const AVRational fr = av_guess_frame_rate(ic_.get(), v_.ist, nullptr);
    if (fr.num > 0 && fr.den > 0)
        args += QString(":frame_rate=%1/%2").arg(fr.num).arg(fr.den);
    openGraphEnds(v_.graph.get(), "buffer", args, "buffersink", "video", &v_.src, &v_.sink);

    QStringList chain;
    chain << trimFilter("trim", endUs_);
    if (!v_.hook) {
        // Without a hook, the filters turn the picture upright; with a hook, convertForHook has
        // already done it.
        if (v_.rotation == 90)
            chain << "transpose=clock";
        else if (v_.rotation == 180)
            chain << "hflip"
                  << "vflip";
        else if (v_.rotation == 270)
            chain << "transpose=cclock";
    }
    const bool swap = v_.rotation == 90 || v_.rotation == 270;
    const int uprightW = swap ? v_.decH : v_.decW;
    const int uprightH = swap ? v_.decW : v_.decH;
    // Bands are measured on the upright picture. Example: 720x576 with top 8 and bottom 8 gives
    // crop=720:560:0:8.
    if (plan_.bandTop || plan_.bandBottom || plan_.bandLeft || plan_.bandRight) {
        const int w = uprightW - plan_.bandLeft - plan_.bandRight;
        const int h = uprightH - plan_.bandTop - plan_.bandBottom;
        if (w <= 0 || h <= 0)
            fail(QString("The bands (top %1, bottom %2, left %3, right %4) leave no picture of "
                         "the %5x%6 source")
                     .arg(plan_.bandTop)
                     .arg(plan_.bandBottom)
                     .arg(plan_.bandLeft)
                     .arg(plan_.bandRight)
                     .arg(uprightW)
                     .arg(uprightH));
        chain << QString("crop=%1:%2:%3:%4:exact=1")
                     .arg(w)
                     .arg(h)
                     .arg(plan_.bandLeft)
                     .arg(plan_.bandTop);
    }
    if (plan_.width > 0 && plan_.height > 0)
        chain << QString("scale=%1:%2").arg(plan_.width).arg(plan_.height);
    if (plan_.aspect.num > 0)
        chain << QString("setdar=%1/%2").arg(plan_.aspect.num).arg(plan_.aspect.den);
    if (!plan_.filters.isEmpty())
        chain << plan_.filters;
    // The fps filter sits after the user's filters, so the constant rate applies to their output.
    if (v_.cfr) {
        QString fps = QString("fps=%1/%2").arg(plan_.frameRate.num).arg(plan_.frameRate.den);
        // Sound travels inside the pictures: they start with the output, the first one
        // repeated while the source's pictures have not begun.
        if (soundRidesInPictures())
            fps += ":start_time=0";
        chain << fps;
    }
    // The trim crop comes right before the format filter, so it cuts the final size.
    if (trimW || trimH)
        chain << QString("crop=iw-%1:ih-%2:0:0").arg(trimW).arg(trimH);
    chain << QString("format=pix_fmts=%1").arg(av_get_pix_fmt_name(v_.encFmt));

    // A parse error names the user's filters, since the other entries are generated; a
    // configuration error shows the whole chain.
    int rc = parseChain(v_.graph.get(), v_.src, v_.sink, chain.join(','));
    if (rc < 0)
        fail(QString("Invalid video filter chain '%1': %2").arg(plan_.filters).arg(withLog(rc)));
    rc = avfilter_graph_config(v_.graph.get(), nullptr);
    if (rc < 0)
        fail(QString("Cannot apply the video filters '%1': %2")
                 .arg(chain.join(','))
                 .arg(withLog(rc)));
}

// Chooses the audio encoder, opens the decoder, and opens the encoder with a sample format, rate
// and channel layout the encoder supports. The audio graph is not built here: onAudioFrame builds
// it from the first decoded frame.
void Conversion::setupAudio() {
    if (a_.inIndex < 0)
        return;
    a_.encoder = findEncoder(plan_.audioCodec, AVMEDIA_TYPE_AUDIO, plan_.oformat->audio_codec);
    if (!a_.encoder) {
        if (plan_.audioCodec.isEmpty() && plan_.oformat->audio_codec == AV_CODEC_ID_NONE) {
            a_.inIndex = -1;
            return;
        }
        fail(plan_.audioCodec.isEmpty()
                 ? QString("No audio encoder for the '%1' container").arg(plan_.oformat->name)
                 : QString("Unknown audio encoder '%1'").arg(plan_.audioCodec));
    }
    a_.ist = ic_->streams[a_.inIndex];
    a_.dec = openDecoder(a_.ist);
    const AVCodec* codec = a_.encoder;
    CodecContextPtr enc(avcodec_alloc_context3(codec));

    // The decoder's sample format is kept when the encoder lists it; otherwise the encoder's first
    // format is used.
    AVSampleFormat fmt = a_.dec->sample_fmt;
    if (codec->sample_fmts) {
        bool found = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            found = found || *f == fmt;
        if (!found)
            fmt = codec->sample_fmts[0];
    }
    // fltp is used when neither the decoder nor the encoder names a format.
    if (fmt == AV_SAMPLE_FMT_NONE)
        fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_fmt = fmt;

    int rate = plan_.sampleRate > 0 ? plan_.sampleRate : a_.dec->sample_rate;
    if (rate <= 0)
        rate = 44100;
    // The nearest supported rate wins, and a tie keeps the earlier entry. Example: 48000 against
    // the list {44100, 32000} gives 44100.
    if (codec->supported_samplerates) {
        int best = codec->supported_samplerates[0];
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (std::abs(*r - rate) < std::abs(best - rate))
                best = *r;
        rate = best;
    }
    enc->sample_rate = rate;

    // The plan's channel count comes first, then the decoder's layout when its order is known,
    // then the default layout for the decoder's channel count (at least 1).
    AVChannelLayout layout{};
    if (plan_.channels > 0)
        av_channel_layout_default(&layout, plan_.channels);
    else if (a_.dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
             a_.dec->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&layout, &a_.dec->ch_layout);
    else
        av_channel_layout_default(&layout, qMax(1, a_.dec->ch_layout.nb_channels));
    // An exact layout match wins. Otherwise the layout with the nearest channel count is used,
    // earliest on ties; for example, 6 channels against {mono, stereo} gives stereo.
    if (codec->ch_layouts) {
        const AVChannelLayout* best = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (!av_channel_layout_compare(l, &layout)) {
                best = l;
                break;
            }
            if (!best || std::abs(l->nb_channels - layout.nb_channels) <
                             std::abs(best->nb_channels - layout.nb_channels))
                best = l;
        }
        if (best && av_channel_layout_compare(best, &layout)) {
            av_channel_layout_uninit(&layout);
            av_channel_layout_copy(&layout, best);
        }
    }
    av_channel_layout_copy(&enc->ch_layout, &layout);
    av_channel_layout_uninit(&layout);
    // With a time base of one sample, timestamps count samples; encodedEnd and padSilence depend
    // on this.
    enc->time_base = AVRational{1, rate};
    if (plan_.audioBitRate > 0)
        enc->bit_rate = plan_.audioBitRate;
    if (plan_.oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = 0;
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    clearLastLogError();
    const int rc = avcodec_open2(enc.get(), codec, nullptr);
    if (rc < 0)
        fail(
            QString("Could not open the audio encoder '%1': %2").arg(codec->name).arg(withLog(rc)));
    a_.enc = std::move(enc);
}

// Builds the graph for the sound format recorded in srcRate, srcFmt and srcLayout. The chain is:
// trim, volume, the DV resampling, and an aformat filter that matches the encoder.
void Conversion::buildAudioGraph() {
    a_.graph.reset(avfilter_graph_alloc());
    if (!a_.graph)
        fail(avErrorText(AVERROR(ENOMEM)));
    const AVRational tb = a_.ist->time_base;
    const QString args = QString("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                             .arg(tb.num)
                             .arg(tb.den)
                             .arg(a_.srcRate)
                             .arg(av_get_sample_fmt_name(a_.srcFmt))
                             .arg(channelLayoutText(a_.srcLayout));
    openGraphEnds(a_.graph.get(), "abuffer", args, "abuffersink", "audio", &a_.src, &a_.sink);

    QStringList chain;
    chain << trimFilter("atrim", endUs_);
    // 256 leaves the volume unchanged and negative values are ignored. Example: 512 gives
    // volume=2.000000.
    if (plan_.volume >= 0 && plan_.volume != 256)
        chain << QString("volume=%1").arg(QString::asprintf("%.6f", plan_.volume / 256.0));
    // Each picture carries its own stretch of sound: silence where the source has none yet
    // or has a gap, so that every picture finds its sound waiting.
    if (soundRidesInPictures())
        chain << "aresample=async=1:first_pts=0";
    chain << QString("aformat=sample_fmts=%1:sample_rates=%2:channel_layouts=%3")
                 .arg(av_get_sample_fmt_name(a_.enc->sample_fmt))
                 .arg(a_.enc->sample_rate)
                 .arg(channelLayoutText(a_.enc->ch_layout));

    int rc = parseChain(a_.graph.get(), a_.src, a_.sink, chain.join(','));
    if (rc >= 0)
        rc = avfilter_graph_config(a_.graph.get(), nullptr);
    if (rc < 0)
        fail(QString("Cannot set up the audio filters '%1': %2")
                 .arg(chain.join(','))
                 .arg(withLog(rc)));
    // Encoders with a fixed frame size get exactly that many samples per frame.
    if (a_.enc->frame_size > 0 && !(a_.encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(a_.sink, a_.enc->frame_size);
}

// Adds the output streams from the opened encoders, opens the file unless the format needs none,
// and writes the header. Target muxer settings are applied first.
void Conversion::openOutput() {
    Dictionary muxOpts;
    if (plan_.haveTarget) {
        if (plan_.target.packetSize > 0)
            oc_->packet_size = plan_.target.packetSize;
        if (plan_.target.muxRate > 0)
            muxOpts.set("muxrate", QString::number(plan_.target.muxRate));
        if (plan_.target.muxer == "vcd")
            muxOpts.set("preload", QString::number((36000 + 3 * 1200) * 1000000LL / 90000));
    }
    oc_->max_delay = 700000;
    // The stream's time base here is only a request that writing the header may change, which is
    // why encode rescales each packet to ost->time_base.
    const auto addStream = [&](AVCodecContext* enc) {
        AVStream* st = avformat_new_stream(oc_.get(), nullptr);
        if (!st)
            fail(avErrorText(AVERROR(ENOMEM)));
        const int rc = avcodec_parameters_from_context(st->codecpar, enc);
        if (rc < 0)
            fail(avErrorText(rc));
        st->time_base = enc->time_base;
        return st;
    };
    if (v_.enc) {
        v_.ost = addStream(v_.enc.get());
        v_.ost->sample_aspect_ratio = v_.enc->sample_aspect_ratio;
        if (v_.enc->framerate.num > 0)
            v_.ost->avg_frame_rate = v_.enc->framerate;
    }
    if (a_.enc)
        a_.ost = addStream(a_.enc.get());

    if (!(plan_.oformat->flags & AVFMT_NOFILE)) {
        clearLastLogError();
        // The file is written under file_.writeName(). keep() later settles it under the final
        // name, and a failure removes it.
        const int rc = avio_open2(&oc_->pb, utf8(file_.writeName()).constData(), AVIO_FLAG_WRITE,
                                  &oc_->interrupt_callback, nullptr);
        if (rc < 0)
            fail(QString("Cannot open output file '%1': %2")
                     .arg(out_.OutputFileName)
                     .arg(avErrorText(rc)));
        // From here on, file_ knows a file exists that may have to be removed.
        file_.markCreated();
    }
    clearLastLogError();
    const int rc = avformat_write_header(oc_.get(), &muxOpts.d);
    if (rc < 0)
        fail(QString("Cannot write the header of '%1': %2")
                 .arg(out_.OutputFileName)
                 .arg(withLog(rc)));
    // A trailer is written only when a header was.
    headerWritten_ = true;
}

// Converts to microseconds only; offsetUs_ is applied separately by the callers.
int64_t Conversion::toOutputUs(int64_t pts, AVRational tb) const {
    return av_rescale_q(pts, tb, AV_TIME_BASE_Q);
}

// Example: end 10 s, time base 1/90000 and nextPts 950,000 give min(950,000, 900,000) = 900,000. A
// stream that never received a frame closes at 0.
int64_t Conversion::closingPts(int64_t nextPts, AVRational tb) const {
    if (nextPts == AV_NOPTS_VALUE)
        return 0;
    if (endUs_ > 0)
        return qMin(nextPts, av_rescale_q(endUs_, AV_TIME_BASE_Q, tb));
    return nextPts;
}

bool Conversion::soundRidesInPictures() const {
    return plan_.oformat && std::strcmp(plan_.oformat->name, "dv") == 0;
}

// Rounds to the nearest whole picture. Example at 25/1: 1,030,000 µs is 25.75 pictures, which
// rounds to 26 and gives 1,040,000 µs. A variable rate or a non-positive end is returned
// unchanged.
int64_t Conversion::wholePictures(int64_t endUs) const {
    const AVRational rate = plan_.frameRate;
    if (rate.num <= 0 || rate.den <= 0 || endUs <= 0)
        return endUs;
    const int64_t pictures =
        av_rescale_rnd(endUs, rate.num, int64_t(rate.den) * AV_TIME_BASE, AV_ROUND_NEAR_INF);
    return av_rescale(pictures, int64_t(rate.den) * AV_TIME_BASE, rate.num);
}

// Example without a fixed frame size at 48000 Hz: chunks of 4800 samples, with the last one cut to
// the remaining gap.
void Conversion::padSilence(int64_t endUs) {
    AVCodecContext* enc = a_.enc.get();
    const int64_t end = av_rescale_q(endUs, AV_TIME_BASE_Q, enc->time_base);
    // Encoders with a fixed frame size take whole frames; the last may reach past the end.
    const int chunk = enc->frame_size > 0 ? enc->frame_size : enc->sample_rate / 10;
    while (a_.encodedEnd < end) {
        FramePtr silence(av_frame_alloc());
        if (!silence)
            fail(avErrorText(AVERROR(ENOMEM)));
        silence->format = enc->sample_fmt;
        silence->sample_rate = enc->sample_rate;
        silence->nb_samples =
            enc->frame_size > 0 ? chunk : int(qMin<int64_t>(chunk, end - a_.encodedEnd));
        if (av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout) < 0 ||
            av_frame_get_buffer(silence.get(), 0) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                               silence->ch_layout.nb_channels, enc->sample_fmt);
        // The silence continues right after the last sound, and encodedEnd moves with it, so the
        // loop ends once it reaches end.
        silence->pts = a_.encodedEnd;
        a_.encodedEnd += silence->nb_samples;
        encode(enc, a_.ost, silence.get(), &a_.packets);
    }
}

// Streams without an encoder count as done, so only the streams being written keep the read loop
// going.
bool Conversion::allInputsDone() const {
    return (!v_.enc || v_.inputDone) && (!a_.enc || a_.inputDone);
}

// Sends one packet (or null to flush) and hands on every frame the decoder returns. When the send
// answered EAGAIN, the same packet is sent again once the waiting frames have been taken.
void Conversion::decode(AVCodecContext* dec, const AVPacket* pkt, bool video) {
    int rc = avcodec_send_packet(dec, pkt);
    // A packet is counted once, on the send that does not answer EAGAIN; flush calls are not
    // counted.
    if (pkt && rc != AVERROR(EAGAIN))
        ++health_[video].packets;
    // EOF after a flush is expected and is not an error.
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
        decodeError(video, rc); // a damaged packet is skipped, as the ffmpeg command does
        return;
    }
    for (;;) {
        const int got = avcodec_receive_frame(dec, frame_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0) {
            decodeError(video, got);
            break;
        }
        ++health_[video].frames;
        if (video)
            onVideoFrame(frame_.get());
        else
            onAudioFrame(frame_.get());
        // Handlers must not keep f past their return; the pending hook path works on a clone.
        av_frame_unref(frame_.get());
        // A stop leaves at once, without the retry of an EAGAIN packet.
        if (control_.stopRequested())
            return;
    }
    if (rc == AVERROR(EAGAIN))
        decode(dec, pkt, video);
}

// Failure depends on DecodeHealth's limit, checked after each new error.
void Conversion::decodeError(bool video, int rc) {
    DecodeHealth& health = health_[video];
    ++health.errors;
    if (health.overLimit())
        fail(QString("Too many errors decoding the %1 of '%2' (%3 of %4 packets): %5")
                 .arg(video ? "video" : "audio")
                 .arg(in_.InputFileName)
                 .arg(health.errors)
                 .arg(health.packets)
                 .arg(withLog(rc)));
}

// Only streams that are written are checked. No frame at all fails the task; skipped packets only
// log a warning.
void Conversion::checkDecoding() {
    for (const bool video : {true, false}) {
        const DecodeHealth& health = health_[video];
        if (!(video ? v_.enc != nullptr : a_.enc != nullptr))
            continue;
        if (health.frames == 0)
            fail(QString("The %1 of '%2' could not be decoded (%3 of %4 packets failed)")
                     .arg(video ? "video" : "audio")
                     .arg(in_.InputFileName)
                     .arg(health.errors)
                     .arg(health.packets));
        if (health.errors > 0)
            qWarning().noquote() << QString("%1 of %2 packets of the %3 of '%4' could not be "
                                            "decoded and were skipped")
                                        .arg(health.errors)
                                        .arg(health.packets)
                                        .arg(video ? "video" : "audio")
                                        .arg(in_.InputFileName);
    }
}

// Makes dst (BGR24 at graphW x graphH) from the decoded frame. The scaler is rebuilt whenever f's
// size or format differs from the last frame, and it always scales to decW x decH. Rotated
// pictures go through a temporary picture in stored orientation, are turned with QImage, and are
// copied into dst row by row.
void Conversion::convertForHook(const AVFrame* f, AVFrame* dst) {
    if (!v_.toHook || f->width != v_.toHookW || f->height != v_.toHookH ||
        f->format != v_.toHookFmt) {
        v_.toHook = makeThreadedScaler(f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                       v_.decW, v_.decH, AV_PIX_FMT_BGR24, SWS_BICUBIC);
        if (!v_.toHook)
            fail("Cannot convert the video frames to pictures");
        v_.toHookW = f->width;
        v_.toHookH = f->height;
        v_.toHookFmt = f->format;
    }
    if (v_.rotation == 0) {
        if (sws_scale_frame(v_.toHook.get(), dst, f) < 0)
            fail("Cannot convert the video frames to pictures");
        return;
    }
    FramePtr stored(av_frame_alloc());
    stored->format = AV_PIX_FMT_BGR24;
    stored->width = v_.decW;
    stored->height = v_.decH;
    if (av_frame_get_buffer(stored.get(), 0) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    if (sws_scale_frame(v_.toHook.get(), stored.get(), f) < 0)
        fail("Cannot convert the video frames to pictures");
    const QImage upright =
        QImage(stored->data[0], v_.decW, v_.decH, stored->linesize[0], QImage::Format_BGR888)
            .transformed(QTransform().rotate(v_.rotation));
    // The row copy is bounded by both sizes. Example: a 1920x1080 frame turned by 90 degrees is
    // 1080x1920, so each of its rows copies 3240 bytes.
    const int rowBytes = v_.graphW * 3;
    for (int y = 0; y < v_.graphH && y < upright.height(); ++y)
        std::memcpy(dst->data[0] + y * dst->linesize[0], upright.constScanLine(y),
                    qMin<int>(rowBytes, upright.bytesPerLine()));
}

// The handler's exceptions become a logged error and a false result. StopHook is honoured when the
// handler returned true or threw, but not when it returned false.
bool Conversion::invokeHook(PHookInfo& info) {
    QString error;
    try {
        if (!events_.hook(info))
            return false;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("unknown exception");
    }
    if (info.StopHook)
        v_.hookStopped = true;
    if (error.isEmpty())
        return true;
    // Logged once per message and task: a failing handler fails on every frame.
    if (!hookErrors_.contains(error)) {
        hookErrors_.insert(error);
        qWarning().noquote() << "Error occurs OnCustomHook: " + error;
    }
    return false;
}

// The handler sees dst's buffer through a QImage. When its image still points at that buffer,
// whatever it wrote there is used as it is. An image of the same size in another buffer is copied
// back. A refused update, a failure or a different size makes dst be converted again from f.
void Conversion::callHook(const AVFrame* f, AVFrame* dst, int64_t sourceUs) {
    PHookInfo info;
    info.TaskIndex = taskIndex_;
    info.PTS = sourceUs;
    info.Bitmap =
        QImage(dst->data[0], v_.graphW, v_.graphH, dst->linesize[0], QImage::Format_BGR888);
    bool restore = false;
    if (!invokeHook(info) || !info.Update) {
        restore = true;
    } else if (info.Bitmap.constBits() != dst->data[0]) {
        // The handler's image no longer shares our buffer: copy its pixels back.
        if (info.Bitmap.width() == v_.graphW && info.Bitmap.height() == v_.graphH) {
            const QImage img = info.Bitmap.convertToFormat(QImage::Format_BGR888);
            for (int y = 0; y < v_.graphH; ++y)
                std::memcpy(dst->data[0] + y * dst->linesize[0], img.constScanLine(y),
                            size_t(v_.graphW) * 3);
        } else {
            restore = true;
        }
    }
    // The image is released before the restore, so that nothing else refers to dst's buffer.
    info.Bitmap = QImage();
    if (restore)
        convertForHook(f, dst);
}

// All pictures from the pool have the same size, fixed at the first call from the graph size.
// Example: graphW 1000 gives rows of 3000 bytes, rounded up to 3008.
FramePtr Conversion::hookPicture() {
    // Pictures for the hook come from a pool: a fresh large buffer per frame would cost page
    // faults on every frame.
    if (!v_.pool) {
        v_.poolLinesize = FFALIGN(v_.graphW * 3, 64);
        v_.pool.reset(av_buffer_pool_init(v_.poolLinesize * v_.graphH, nullptr));
    }
    FramePtr picture(av_frame_alloc());
    // The buffer goes back to the pool when the frame is freed.
    if (!picture || !v_.pool || !(picture->buf[0] = av_buffer_pool_get(v_.pool.get())))
        fail(avErrorText(AVERROR(ENOMEM)));
    picture->format = AV_PIX_FMT_BGR24;
    picture->width = v_.graphW;
    picture->height = v_.graphH;
    picture->data[0] = picture->buf[0]->data;
    picture->linesize[0] = v_.poolLinesize;
    return picture;
}

FramePtr Conversion::hookedPicture(const AVFrame* f, int64_t sourceUs) {
    FramePtr bgr = hookPicture();
    convertForHook(f, bgr.get());
    PHookInfo info;
    info.TaskIndex = taskIndex_;
    info.PTS = sourceUs;
    // Read-only pixels: a handler that writes gets its own copy (QImage detaches), so a
    // picture it leaves alone is known without comparing, and goes on as decoded, untouched
    // by a round trip through BGR.
    const uint8_t* pixels = bgr->data[0];
    info.Bitmap = QImage(pixels, v_.graphW, v_.graphH, bgr->linesize[0], QImage::Format_BGR888);
    // Null means f goes on as decoded. That happens when the handler failed, declined the update,
    // left the pixels unwritten, or returned a picture of another size.
    if (!invokeHook(info) || !info.Update || info.Bitmap.constBits() == pixels ||
        info.Bitmap.width() != v_.graphW || info.Bitmap.height() != v_.graphH)
        return nullptr;
    const QImage changed = info.Bitmap.format() == QImage::Format_BGR888
                               ? info.Bitmap
                               : info.Bitmap.convertToFormat(QImage::Format_BGR888);
    info.Bitmap = QImage();
    const QRect box = differingBox(pixels, bgr->linesize[0], changed.constBits(),
                                   changed.bytesPerLine(), v_.graphW, v_.graphH);
    // An empty difference box means the handler wrote back identical pixels.
    if (box.isEmpty())
        return nullptr;
    return convertBack(f, pixels, bgr->linesize[0], changed, box);
}

FramePtr Conversion::convertBack(const AVFrame* f, const uint8_t* before, int beforeStride,
                                 const QImage& changed, QRect box) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(v_.graphFmt);
    // A frame whose size or format changed midway cannot be patched, so it is converted whole.
    const bool sameInput =
        f->width == v_.graphW && f->height == v_.graphH && f->format == v_.graphFmt;
    if (sameInput && canWriteBackExactly(v_.graphFmt)) {
        // Only the pixels the handler changed are converted back, exactly; every other pixel
        // keeps its decoded value.
        FramePtr out(av_frame_alloc());
        if (!out)
            fail(avErrorText(AVERROR(ENOMEM)));
        out->format = v_.graphFmt;
        out->width = v_.graphW;
        out->height = v_.graphH;
        if (av_frame_get_buffer(out.get(), 0) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        if (av_frame_copy(out.get(), f) < 0)
            fail("Cannot copy the video frames");
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceFullRange = 0, pictureFullRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Reads whether the conversion to BGR treated the source as full range, so that the
        // changes are written back with the same range.
        sws_getColorspaceDetails(v_.toHook.get(), &inverse, &sourceFullRange, &table,
                                 &pictureFullRange, &brightness, &contrast, &saturation);
        writeBackChanges(out.get(), before, beforeStride, changed.constBits(),
                         changed.bytesPerLine(), box, sourceFullRange != 0);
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
        // Example in yuv420p: a box from (5,3) to (9,3) grows to start at (4,2) and end before
        // (10,4), giving 6x2 pixels, so whole chroma samples are rewritten.
        const int ax = 1 << desc->log2_chroma_w, ay = 1 << desc->log2_chroma_h;
        const int x0 = box.left() / ax * ax, y0 = box.top() / ay * ay;
        const int x1 = qMin(v_.graphW, (box.right() + ax) / ax * ax);
        const int y1 = qMin(v_.graphH, (box.bottom() + ay) / ay * ay);
        box = QRect(x0, y0, x1 - x0, y1 - y0);
    } else {
        box = QRect(0, 0, v_.graphW, v_.graphH);
    }

    FramePtr out(av_frame_alloc());
    FramePtr src(av_frame_alloc());
    FramePtr dst(av_frame_alloc());
    if (!out || !src || !dst)
        fail(avErrorText(AVERROR(ENOMEM)));
    out->format = v_.graphFmt;
    out->width = v_.graphW;
    out->height = v_.graphH;
    if (av_frame_get_buffer(out.get(), 0) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    // When the whole picture is converted, the copy is skipped because every pixel is overwritten.
    const bool whole = box.size() == QSize(v_.graphW, v_.graphH);
    if (!whole && av_frame_copy(out.get(), f) < 0)
        fail("Cannot copy the video frames");

    // The changed part as frames the converter can reference: the handler's image borrowed,
    // and a window into `out`.
    src->format = AV_PIX_FMT_BGR24;
    src->width = box.width();
    src->height = box.height();
    // The buffer borrows the QImage's pixels with a free function that does nothing. changed
    // outlives src within this call.
    src->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(changed.constBits()), size_t(changed.sizeInBytes()),
        [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!src->buf[0])
        fail(avErrorText(AVERROR(ENOMEM)));
    src->data[0] = src->buf[0]->data + box.top() * changed.bytesPerLine() + box.left() * 3;
    src->linesize[0] = int(changed.bytesPerLine());
    // dst shares out's buffers, so the scaler's writes into dst land in out. The plane pointers
    // are moved to the box origin, and chroma planes are shifted by their subsampling.
    if (av_frame_ref(dst.get(), out.get()) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    dst->width = box.width();
    dst->height = box.height();
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int p = 0; p < 4 && dst->data[p]; ++p) {
        // Planes 1 and 2 are chroma unless the format is RGB; planar GBR planes are full size.
        const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int sx = chroma ? desc->log2_chroma_w : 0;
        const int sy = chroma ? desc->log2_chroma_h : 0;
        dst->data[p] += (box.top() >> sy) * dst->linesize[p] + (box.left() >> sx) * steps[p];
    }
    // The scaler is kept while the box size stays the same.
    if (!v_.fromHook || v_.fromHookSize != box.size()) {
        v_.fromHook = makeThreadedScaler(box.width(), box.height(), AV_PIX_FMT_BGR24, box.width(),
                                         box.height(), v_.graphFmt, SWS_BICUBIC);
        if (!v_.fromHook)
            fail("Cannot convert the hook's pictures back");
        v_.fromHookSize = box.size();
    }
    if (sws_scale_frame(v_.fromHook.get(), dst.get(), src.get()) < 0)
        fail("Cannot convert the hook's pictures back");
    out->sample_aspect_ratio = f->sample_aspect_ratio;
    return out;
}

// Computes two times for each frame. sourceUs counts from the file start and is what the hook
// sees; outUs is output time. Example: start point 5 s and a frame at 4.96 s give outUs -40,000.
// That frame still goes to the graph but is not shown to the hook.
void Conversion::onVideoFrame(AVFrame* f) {
    if (v_.inputDone)
        return;
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = f->pts;
    if (pts == AV_NOPTS_VALUE)
        return;
    const AVRational tb = v_.ist->time_base;
    const int64_t sourceUs = toOutputUs(pts, tb) - fileStartUs_;
    pts += av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb);
    const int64_t outUs = toOutputUs(pts, tb);
    // A missing duration falls back to one frame at the average rate; at 25 fps with time base
    // 1/12800 that is 512.
    int64_t duration = f->pkt_duration;
    if (duration <= 0 && v_.ist->avg_frame_rate.num > 0)
        duration = av_rescale_q(1, av_inv_q(v_.ist->avg_frame_rate), tb);
    // At the recording end, the pending frame is pushed first to keep the order, then the graph's
    // input is closed at the closing point and drained.
    if (endUs_ > 0 && outUs >= endUs_) {
        flushPending();
        v_.inputDone = true;
        closeSource(v_.src, closingPts(v_.nextPts, v_.ist->time_base));
        drainVideo(false);
        return;
    }
    ++v_.frames;
    if (v_.hookInSourceFormat) {
        // The previous frame's hook has to end first: the handler sees one frame at a time,
        // in order, and may have asked to stop hooking.
        std::optional<PendingFrame> previous = std::move(pending_);
        pending_.reset();
        FramePtr previousPicture = previous ? hookStage_.take() : nullptr;
        // Frames before the start point are cut by the filters; they are not shown to the hook.
        if (!v_.hookStopped && outUs >= 0) {
            PendingFrame next;
            next.frame.reset(av_frame_clone(f));
            if (!next.frame)
                fail(avErrorText(AVERROR(ENOMEM)));
            next.pts = pts;
            next.duration = duration;
            const AVFrame* source = next.frame.get();
            pending_ = std::move(next);
            // source points into the clone held by pending_, which stays alive until flushPending
            // or the next frame takes the result.
            hookStage_.submit([this, source, sourceUs] { return hookedPicture(source, sourceUs); });
        }
        if (previous)
            pushVideo(previousPicture ? previousPicture.get() : previous->frame.get(),
                      previous->pts, previous->duration);
        // A frame that was not submitted to the hook goes on at once, after the previous one.
        if (!pending_)
            pushVideo(f, pts, duration);
        return;
    }
    FramePtr converted;
    // The synchronous hook path is used for rotated sources and formats the converter cannot write
    // back. The BGR picture always goes to the graph, even without a call to the handler, and
    // take() waits for the call to finish.
    if (v_.hook) {
        converted = hookPicture();
        convertForHook(f, converted.get());
        if (!v_.hookStopped && outUs >= 0) {
            // On the hook stage's thread too, so that the handler always runs on one thread.
            AVFrame* picture = converted.get();
            hookStage_.submit([this, f, picture, sourceUs] {
                callHook(f, picture, sourceUs);
                return FramePtr();
            });
            hookStage_.take();
        }
        // Pictures from the pool carry no aspect ratio, so the frame's ratio is copied.
        converted->sample_aspect_ratio = f->sample_aspect_ratio;
    }
    pushVideo(converted ? converted.get() : f, pts, duration);
}

void Conversion::flushPending() {
    if (!pending_)
        return;
    PendingFrame previous = std::move(*pending_);
    pending_.reset();
    FramePtr picture = hookStage_.take();
    pushVideo(picture ? picture.get() : previous.frame.get(), previous.pts, previous.duration);
}

// A picture of another size or format than the graph's input is converted first. The scaler
// context is cached and reused while the conversion stays the same.
void Conversion::pushVideo(AVFrame* picture, int64_t pts, int64_t duration) {
    FramePtr converted;
    if (picture->width != v_.graphW || picture->height != v_.graphH ||
        picture->format != v_.graphFmt) {
        // A picture whose size or format changed midway is brought to the filters' input.
        converted.reset(av_frame_alloc());
        converted->format = v_.graphFmt;
        converted->width = v_.graphW;
        converted->height = v_.graphH;
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        v_.toGraph.reset(sws_getCachedContext(v_.toGraph.release(), picture->width, picture->height,
                                              static_cast<AVPixelFormat>(picture->format),
                                              v_.graphW, v_.graphH, v_.graphFmt, SWS_BICUBIC,
                                              nullptr, nullptr, nullptr));
        if (!v_.toGraph)
            fail("Cannot convert the video frames");
        sws_scale(v_.toGraph.get(), picture->data, picture->linesize, 0, picture->height,
                  converted->data, converted->linesize);
        converted->sample_aspect_ratio = picture->sample_aspect_ratio;
        picture = converted.get();
    }
    // pts is set on the caller's frame itself.
    picture->pts = pts;
    // nextPts is the end of this frame, with a duration of at least one tick.
    v_.nextPts = pts + qMax<int64_t>(duration, 1);
    // KEEP_REF leaves the caller's reference alone, and EOF from a source already closed by the
    // trim is not an error.
    const int rc = av_buffersrc_add_frame_flags(v_.src, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while filtering the video: %1").arg(withLog(rc)));
    drainVideo(false);
}

// Takes every frame the graph has ready. At the sink's end, video input is also marked done, so
// run stops decoding further video packets.
void Conversion::drainVideo(bool flush) {
    for (;;) {
        const int rc = av_buffersink_get_frame(v_.sink, filtered_.get());
        if (rc == AVERROR(EAGAIN))
            return;
        if (rc == AVERROR_EOF) {
            v_.sinkDone = true;
            v_.inputDone = true;
            return;
        }
        if (rc < 0)
            fail(QString("Error while filtering the video: %1").arg(withLog(rc)));
        AVFrame* fr = filtered_.get();
        // Example at a constant 25/1: the encoder's time base is 1/25, so consecutive frames are
        // one tick apart.
        if (fr->pts != AV_NOPTS_VALUE)
            fr->pts =
                av_rescale_q(fr->pts, av_buffersink_get_time_base(v_.sink), v_.enc->time_base);
        // Two frames on the same tick: the later one is dropped, as a frame clock demands.
        if (fr->pts != AV_NOPTS_VALUE && v_.lastEncPts != AV_NOPTS_VALUE &&
            fr->pts <= v_.lastEncPts) {
            av_frame_unref(fr);
            continue;
        }
        v_.lastEncPts = fr->pts;
        // The encoder chooses the picture types itself instead of taking the decoder's.
        fr->pict_type = AV_PICTURE_TYPE_NONE;
        maybePreview(fr);
        encode(v_.enc.get(), v_.ost, fr, &v_.packets);
        av_frame_unref(fr);
    }
    (void)flush;
}

// A frame without a timestamp continues from the end of the previous frame. nextPts is kept in
// output terms, so subtracting the offset gives back the source timestamp before the offset is
// added again.
void Conversion::onAudioFrame(AVFrame* f) {
    if (a_.inputDone)
        return;
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = f->pts;
    const AVRational tb = a_.ist->time_base;
    if (pts == AV_NOPTS_VALUE && a_.nextPts != AV_NOPTS_VALUE)
        pts = a_.nextPts - av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb);
    if (pts == AV_NOPTS_VALUE)
        return;
    pts += av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb);
    // Example: 1024 samples at 48000 Hz in time base 1/48000 move nextPts by 1024.
    a_.nextPts = pts + av_rescale_q(f->nb_samples, AVRational{1, f->sample_rate}, tb);
    // The test uses the frame's start, so a frame starting before the end still goes in and the
    // trim filter cuts it.
    if (endUs_ > 0 && toOutputUs(pts, tb) >= endUs_) {
        a_.inputDone = true;
        if (a_.graph) {
            closeSource(a_.src, closingPts(a_.nextPts, a_.ist->time_base));
            drainAudio(false);
        }
        return;
    }
    // The graph is built from the first frame (some decoders only then know their format)
    // and rebuilt when the source's audio format changes.
    const bool changed = !a_.graph || f->sample_rate != a_.srcRate || f->format != a_.srcFmt ||
                         av_channel_layout_compare(&f->ch_layout, &a_.srcLayout);
    if (changed) {
        if (a_.graph) {
            // The old graph is closed and drained before the rebuild, so the sound it still holds
            // is encoded. sinkDone is reset for the new graph.
            closeSource(a_.src, closingPts(a_.nextPts, a_.ist->time_base));
            drainAudio(true);
            a_.sinkDone = false;
        }
        a_.srcRate = f->sample_rate;
        a_.srcFmt = static_cast<AVSampleFormat>(f->format);
        av_channel_layout_uninit(&a_.srcLayout);
        // A layout of unknown order is replaced by the default layout for its channel count.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&a_.srcLayout, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&a_.srcLayout, &f->ch_layout);
        buildAudioGraph();
    }
    f->pts = pts;
    const int rc = av_buffersrc_add_frame_flags(a_.src, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while filtering the audio: %1").arg(withLog(rc)));
    drainAudio(false);
}

// Encodes every frame the graph has ready; encodedEnd follows the end of the last frame for
// padSilence.
void Conversion::drainAudio(bool flush) {
    (void)flush;
    for (;;) {
        const int rc = av_buffersink_get_frame(a_.sink, filtered_.get());
        if (rc == AVERROR(EAGAIN))
            return;
        if (rc == AVERROR_EOF) {
            a_.sinkDone = true;
            return;
        }
        if (rc < 0)
            fail(QString("Error while filtering the audio: %1").arg(withLog(rc)));
        AVFrame* fr = filtered_.get();
        if (fr->pts != AV_NOPTS_VALUE)
            fr->pts =
                av_rescale_q(fr->pts, av_buffersink_get_time_base(a_.sink), a_.enc->time_base);
        if (fr->pts != AV_NOPTS_VALUE)
            a_.encodedEnd = fr->pts + fr->nb_samples;
        encode(a_.enc.get(), a_.ost, fr, &a_.packets);
        av_frame_unref(fr);
    }
}

// A null frame flushes the encoder, and EOF from a repeated flush is ignored. Every packet
// received is written to the muxer through interleaving.
void Conversion::encode(AVCodecContext* enc, AVStream* ost, AVFrame* frame, int64_t* packets) {
    int rc = avcodec_send_frame(enc, frame);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while encoding with '%1': %2").arg(enc->codec->name).arg(withLog(rc)));
    AVPacket* pkt = encPacket_.get();
    for (;;) {
        rc = avcodec_receive_packet(enc, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            fail(QString("Error while encoding with '%1': %2")
                     .arg(enc->codec->name)
                     .arg(withLog(rc)));
        pkt->stream_index = ost->index;
        // Packets are rescaled to the stream's time base as the muxer fixed it.
        av_packet_rescale_ts(pkt, enc->time_base, ost->time_base);
        if (pkt->pts != AV_NOPTS_VALUE)
            outTimeUs_ = qMax(outTimeUs_, toOutputUs(pkt->pts + pkt->duration, ost->time_base));
        clearLastLogError();
        rc = av_interleaved_write_frame(oc_.get(), pkt);
        if (rc < 0) {
            // A write failure during a stop leaves no error message.
            if (control_.stopRequested())
                fail(QString());
            fail(QString("Error writing to '%1': %2").arg(out_.OutputFileName).arg(withLog(rc)));
        }
        ++*packets;
        // maybeProgress is called after every packet but only reports at its interval.
        maybeProgress(false);
    }
}

// A stopped task keeps a playable file of what was written (the encoders' queued frames are
// dropped so that stopping stays quick); a file with nothing in it yet is removed.
void Conversion::finishStopped() {
    // A file counts as written only with a header and at least one packet.
    const bool written = headerWritten_ && v_.packets + a_.packets > 0;
    // Cleared first, so the trailer is never attempted a second time.
    headerWritten_ = false;
    // The trailer, the close and keep() must all succeed; if any fails, the context is freed and
    // the file removed.
    if (written && av_write_trailer(oc_.get()) >= 0 && closeOutput() >= 0 && file_.keep().isEmpty())
        return;
    oc_.reset();
    file_.discard();
}

// Flushes first so that pb->error covers buffered writes. A write error takes precedence over the
// close result.
int Conversion::closeOutput() {
    if (!oc_ || !oc_->pb || (oc_->oformat->flags & AVFMT_NOFILE))
        return 0;
    avio_flush(oc_->pb);
    const int writeError = oc_->pb->error;
    const int rc = avio_closep(&oc_->pb);
    return writeError < 0 ? writeError : rc;
}

// The current write position stands for the bytes written so far; a negative position gives 0.
int64_t Conversion::outputSize() const {
    if (!oc_ || !oc_->pb)
        return 0;
    const int64_t n = avio_tell(oc_->pb);
    return n > 0 ? n : 0;
}

void Conversion::maybeProgress(bool force) {
    if (!events_.progress)
        return;
    const auto now = Clock::now();
    if (!force && now - lastProgress_ < std::chrono::milliseconds(events_.progressIntervalMs))
        return;
    lastProgress_ = now;
    PProgressInfo info;
    info.TaskIndex = taskIndex_;
    info.CurrentSize = outputSize();
    info.CurrentDuration = qMax<int64_t>(0, outTimeUs_);
    info.TotalDuration = totalUs_;
    if (totalUs_ > 0)
        info.CurrentDuration = qMin(info.CurrentDuration, totalUs_);
    events_.progress(info);
}

// At most once per interval, the filtered frame is converted to an RGB image of the same size. Its
// PTS is given in output microseconds.
void Conversion::maybePreview(const AVFrame* f) {
    if (!events_.preview)
        return;
    const auto now = Clock::now();
    if (now - lastPreview_ < std::chrono::milliseconds(events_.previewIntervalMs))
        return;
    lastPreview_ = now;
    v_.toPreview.reset(sws_getCachedContext(
        v_.toPreview.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
        f->width, f->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!v_.toPreview)
        return;
    QImage img(f->width, f->height, QImage::Format_RGB888);
    uint8_t* planes[4] = {img.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(img.bytesPerLine()), 0, 0, 0};
    sws_scale(v_.toPreview.get(), f->data, f->linesize, 0, f->height, planes, strides);
    TPreviewInfo info;
    info.TaskIndex = taskIndex_;
    info.Bitmap = std::move(img);
    info.PTS = f->pts != AV_NOPTS_VALUE ? toOutputUs(f->pts, v_.enc->time_base) : 0;
    events_.preview(info);
}

// Runs the whole task in order: input, plan, streams, output, read loop, flushes and trailer. A
// stop ends with finishStopped and no error. A completed task reports finished only after the file
// is kept under its final name.
TaskOutcome Conversion::run() {
    TaskOutcome outcome;
    installLogCapture();
    try {
        openInput();
        // The plan gets the first video stream's average rate; {0,0} when there is none.
        AVRational sourceRate{0, 0};
        for (unsigned i = 0; i < ic_->nb_streams; ++i)
            if (ic_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                sourceRate = ic_->streams[i]->avg_frame_rate;
                break;
            }
        const QString planError = resolvePlan(out_, sourceRate, &plan_);
        if (!planError.isEmpty())
            fail(planError);
        pickStreams();
        // Absolute paths are compared as text.
        if (QFileInfo(out_.OutputFileName).absoluteFilePath() ==
            QFileInfo(in_.InputFileName).absoluteFilePath())
            fail(QString("The output file '%1' is the input file").arg(out_.OutputFileName));
        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, plan_.oformat, nullptr,
                                                utf8(out_.OutputFileName).constData());
        if (rc < 0 || !raw)
            fail(QString("Cannot create the output '%1': %2")
                     .arg(out_.OutputFileName)
                     .arg(avErrorText(rc)));
        oc_.reset(raw);
        // No interrupt callback on the output: a stopped task still completes its file.
        setupVideo();
        setupAudio();
        if (!v_.enc && !a_.enc)
            fail(QString("Nothing to convert: '%1' has no audio or video stream to write into "
                         "'%2'")
                     .arg(in_.InputFileName)
                     .arg(out_.OutputFileName));
        openOutput();

        PacketPtr pkt(av_packet_alloc());
        lastProgress_ = Clock::now();
        bool stopped = false;
        for (;;) {
            // Pause blocks here between packets, and a stop is checked before every read.
            if (control_.stopRequested() || !control_.waitWhilePaused()) {
                stopped = true;
                break;
            }
            // Reading ends once every written stream is done, even if the file goes on.
            if (allInputsDone())
                break;
            rc = av_read_frame(ic_.get(), pkt.get());
            // A temporary EAGAIN is retried after 5 ms.
            if (rc == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0) {
                // Only the end of the file ends the input; a stop interrupts the read.
                if (control_.stopRequested())
                    continue;
                fail(QString("Cannot read '%1': %2").arg(in_.InputFileName).arg(withLog(rc)));
            }
            // Packets of other streams, or of a stream already done, are dropped.
            if (v_.enc && pkt->stream_index == v_.inIndex && !v_.inputDone)
                decode(v_.dec.get(), pkt.get(), true);
            else if (a_.enc && pkt->stream_index == a_.inIndex && !a_.inputDone)
                decode(a_.dec.get(), pkt.get(), false);
            av_packet_unref(pkt.get());
            maybeProgress(false);
        }
        // A stop keeps what was written; the outcome is not finished and has no error.
        if (stopped || control_.stopRequested()) {
            finishStopped();
            return outcome;
        }
        // Null packets flush the decoders, so frames they held back still go through.
        if (v_.enc && !v_.inputDone)
            decode(v_.dec.get(), nullptr, true);
        if (a_.enc && !a_.inputDone)
            decode(a_.dec.get(), nullptr, false);
        if (v_.enc)
            flushPending();
        // With sound inside the pictures, the longer stream sets where both end: the last
        // picture is held (the fps filter repeats it up to the closing point) and the sound
        // is padded with silence.
        int64_t bothEndUs = -1;
        // DV only: both streams end at the later end, rounded to a whole picture. Example at 25/1:
        // video 10.00 s and audio 10.03 s give 10.04 s.
        if (v_.enc && a_.graph && soundRidesInPictures())
            bothEndUs = wholePictures(
                qMax(toOutputUs(closingPts(v_.nextPts, v_.ist->time_base), v_.ist->time_base),
                     toOutputUs(closingPts(a_.nextPts, a_.ist->time_base), a_.ist->time_base)));
        if (v_.enc) {
            if (!v_.sinkDone) {
                // Example at 25/1: a picture lasts 40,000 µs, so the video input closes 20,000 µs
                // before the shared end.
                int64_t closing = closingPts(v_.nextPts, v_.ist->time_base);
                // Half a picture short of the end: the fps filter rounds to the nearest
                // picture, so that the last one ends there.
                if (bothEndUs >= 0)
                    closing = qMax(
                        closing, av_rescale_q(bothEndUs - av_rescale_q(1, av_inv_q(plan_.frameRate),
                                                                       AV_TIME_BASE_Q) /
                                                              2,
                                              AV_TIME_BASE_Q, v_.ist->time_base));
                closeSource(v_.src, closing);
                drainVideo(true);
            }
            // A null frame drains the video encoder.
            encode(v_.enc.get(), v_.ost, nullptr, &v_.packets);
        }
        if (a_.enc) {
            if (a_.graph && !a_.sinkDone) {
                closeSource(a_.src, closingPts(a_.nextPts, a_.ist->time_base));
                drainAudio(true);
            }
            // Every picture written gets its sound.
            if (bothEndUs >= 0 && v_.lastEncPts != AV_NOPTS_VALUE)
                padSilence(toOutputUs(v_.lastEncPts + 1, v_.enc->time_base));
            encode(a_.enc.get(), a_.ost, nullptr, &a_.packets);
        }
        // A stop during the flushes still keeps the partial file.
        if (control_.stopRequested()) {
            finishStopped();
            return outcome;
        }
        // Runs after the flushes so that late frames are counted.
        checkDecoding();
        clearLastLogError();
        rc = av_write_trailer(oc_.get());
        // Cleared before the result is checked, so no later path writes the trailer again.
        headerWritten_ = false;
        if (rc < 0)
            fail(QString("Cannot complete '%1': %2").arg(out_.OutputFileName).arg(withLog(rc)));
        // A file with a header but no packets fails the task.
        if (v_.packets == 0 && a_.packets == 0)
            fail(QString("Nothing was encoded from '%1'").arg(in_.InputFileName));
        clearLastLogError();
        rc = closeOutput();
        if (rc < 0)
            fail(QString("Cannot complete '%1': %2").arg(out_.OutputFileName).arg(withLog(rc)));
        // keep() returns an error text, which fails the task when it is not empty.
        const QString kept = file_.keep();
        if (!kept.isEmpty())
            fail(kept);
        // Finished only now: the file is complete, closed and under its final name.
        if (events_.progress) {
            PProgressInfo info;
            info.TaskIndex = taskIndex_;
            info.CurrentSize = QFileInfo(out_.OutputFileName).size();
            info.TotalDuration = totalUs_ > 0 ? totalUs_ : outTimeUs_;
            info.CurrentDuration = info.TotalDuration;
            events_.progress(info);
        }
        outcome.finished = true;
    } catch (const ConvertError& e) {
        outcome.finished = false;
        outcome.error = control_.stopRequested() ? QString() : e.text;
        if (outcome.error.isEmpty() && !control_.stopRequested())
            outcome.error = QStringLiteral("Conversion failed");
        if (control_.stopRequested())
            finishStopped();
    } catch (const std::exception& e) {
        outcome.finished = false;
        outcome.error = QString("Conversion failed: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        outcome.finished = false;
        outcome.error = QStringLiteral("Conversion failed");
    }
    // A failed task leaves no file: file_ removes what was written when run() returns.
    headerWritten_ = false;
    return outcome;
}

} // namespace

// The Conversion lives only for this call; destroying it waits for the hook stage's thread.
TaskOutcome runConversion(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
                          RunControl& control, const TaskEvents& events, InputContextPtr opened) {
    Conversion conversion(taskIndex, in, out, control, events, std::move(opened));
    return conversion.run();
}

// Resolves the plan without converting anything, using the first video stream's rate when the
// probe has one. Returns the plan's error text, empty when the options are usable.
QString checkOutputOptions(const TOutputOptions& out, const TAVProbe* source) {
    installLogCapture();
    AVRational rate{0, 0};
    if (source) {
        const TVideoStreamInfo v = source->ProbeVideoInfo(source->FirstVideoStream());
        if (v.FrameRateNum > 0)
            rate = AVRational{v.FrameRateNum, v.FrameRateDen};
    }
    OutputPlan plan;
    return resolvePlan(out, rate, &plan);
}

} // namespace vorlin::media
