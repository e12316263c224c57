#include "media/convert/ConvertTask.h"
#include "media/probe/MediaProbe.h"

#include "media/FFmpegPtr.h"
#include "media/MediaUtil.h"
#include "media/convert/AudioPath.h"
#include "media/convert/ConvertError.h"
#include "media/convert/Input.h"
#include "media/convert/Muxer.h"
#include "media/convert/OutputPlan.h"
#include "media/convert/SmartCut.h"
#include "media/convert/StreamCopy.h"
#include "media/convert/TaskContext.h"
#include "media/convert/VideoPath.h"

#include <QFileInfo>

#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace vorlin::media {

namespace {

using Clock = std::chrono::steady_clock;

// One task's run: sets the stages up, moves the frames from the input through the video and
// audio paths into the muxer, and reports progress and previews.
class Conversion {
public:
    Conversion(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
               RunControl& control, const TaskEvents& events, InputContextPtr opened)
        : task_(taskIndex, in, out, control, events), opened_(std::move(opened)) {}

    TaskOutcome run();

private:
    void setUp();
    // Moves every frame through; false when the task was stopped.
    bool convertAll();
    // Ends both paths once the input is done, and completes the file.
    void finish();
    void maybeProgress(bool force);
    // Ends a task that threw: a stopped task ends as a stop does (what was written is kept),
    // any other ends with the reason, and its file is removed.
    void endFailed(const QString& reason, TaskOutcome& outcome);
    // A source that ended well before its announced length gives a short output: said in a
    // warning and in the outcome.
    void noteShortSource(TaskOutcome& outcome);
    void maybePreview(const AVFrame* f, AVRational tb);
    // A format that copies: the streams it may copy are read as packets, the others get the
    // fallback encoders, each with a warning that says why.
    void decideCopies();
    // Every stream copied: the index gets its room at the front (see frontIndexRoom).
    void keepIndexRoomWhenAllCopied();
    // A copying format keeps every track of a kind the container can hold, not only the one
    // it converts; further video tracks only when the job's pictures stay as they are.
    void copyFurtherTracks(StreamKind kind);
    // Why the container cannot take a stream as it is; empty when it can.
    QString containerRefusal(const AVStream* st) const;
    // Why a further video track cannot be copied as it is; empty when it can.
    QString furtherVideoRefusal(const AVStream* st) const;
    // The output stream of a copied packet's source stream; null when it is not copied.
    AVStream* copiedOutput(StreamKind kind, int sourceIndex) const;
    bool changesPictures() const;
    // Writes a copied packet (times moved to the output's start).
    void copyPacket(StreamKind kind, AVPacket* pkt);
    // A copied packet read: cut to the trim, and written.
    void onCopiedPacket(StreamKind kind, AVPacket* pkt);
    bool cut() const { return task_.startUs > 0 || task_.endUs > 0; }

    TaskContext task_;
    bool copy_[2] = {false, false};
    AVStream* copied_[2] = {nullptr, nullptr}; // output streams of the copied kinds
    // Further tracks a copying format keeps: source stream index to output stream.
    std::vector<std::pair<int, AVStream*>> alsoCopied_;
    SmartCut smartCut_{task_};
    // The input as the task's probe left it open; taken by the input when it opens.
    InputContextPtr opened_;
    Input input_{task_};
    Muxer mux_{task_, [this] {
                   maybeProgress(false);
               }};
    AudioPath audio_{task_, input_, mux_};
    VideoPath video_{task_, input_, mux_, [this](const AVFrame* f, AVRational tb) {
                         maybePreview(f, tb);
                     }};
    Clock::time_point lastProgress_;
    Clock::time_point lastPreview_;
    SwsPtr toPreview_;
};

void Conversion::setUp() {
    input_.open(std::move(opened_));
    AVFormatContext* ic = input_.context();
    AVRational sourceRate{0, 0};
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            sourceRate = ic->streams[i]->avg_frame_rate;
            break;
        }
    const QString planError = resolvePlan(task_.out, sourceRate, &task_.plan);
    if (!planError.isEmpty())
        fail(planError);
    input_.pickStreams();
    mux_.create();
    // Read before a first track re-encoded clears them.
    const bool copiesPictures = task_.plan.copyVideo;
    const bool copiesSound = task_.plan.copyAudio;
    decideCopies();
    if (copiesPictures)
        copyFurtherTracks(StreamKind::Video);
    if (copiesSound)
        copyFurtherTracks(StreamKind::Audio);
    if (!copy_[int(StreamKind::Video)])
        video_.setup();
    if (!copy_[int(StreamKind::Audio)])
        audio_.setup();
    // A damaged stream is left out while another one can be converted; not when it is the
    // only one, nor DV's picture, which carries the sound.
    QStringList lost;
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio})
        if (!input_.leftOut(kind).isEmpty())
            lost << input_.leftOut(kind);
    const bool anyCopied = copy_[0] || copy_[1];
    if (!video_.active() && !audio_.active() && !anyCopied && !lost.isEmpty())
        fail(QString("%1; the file has no other stream for this format").arg(lost.join("; ")));
    const QString& lostVideo = input_.leftOut(StreamKind::Video);
    if (!lostVideo.isEmpty() && task_.soundRidesInPictures())
        fail(QString("%1; DV carries the sound inside the pictures").arg(lostVideo));
    for (const QString& reason : lost)
        task_.warnings << reason + ": converted without it";
    if (!video_.active() && !audio_.active() && !anyCopied)
        fail(QString("Nothing to convert: '%1' has no audio or video stream to write into '%2'")
                 .arg(task_.in.InputFileName)
                 .arg(task_.out.OutputFileName));
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        if (copy_[int(kind)])
            copied_[int(kind)] = mux_.addCopiedStream(input_.stream(kind));
        if (copy_[int(kind)] && kind == StreamKind::Video && cut())
            smartCut_.configure(copied_[int(kind)]);
        else if (kind == StreamKind::Video && video_.active())
            video_.addStream();
        else if (kind == StreamKind::Audio && audio_.active())
            audio_.addStream();
    }
    for (auto& [index, ost] : alsoCopied_)
        ost = mux_.addCopiedStream(input_.context()->streams[index]);
    if (anyCopied)
        av_dict_copy(&mux_.context()->metadata, input_.context()->metadata, 0);
    keepIndexRoomWhenAllCopied();
    mux_.open();
}

void Conversion::keepIndexRoomWhenAllCopied() {
    if (video_.active() || audio_.active())
        return; // an encoder's packet count is not known before it ends
    std::vector<const AVStream*> sources;
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio})
        if (copy_[int(kind)])
            sources.push_back(input_.stream(kind));
    for (const auto& [index, ost] : alsoCopied_)
        sources.push_back(input_.context()->streams[index]);
    const int64_t room = frontIndexRoom(sources, input_.context()->metadata);
    // Moving a small file back costs less than the room a large index table leaves unused:
    // the room is kept when it is under 1 % of the source.
    const int64_t sourceBytes = input_.context()->pb ? avio_size(input_.context()->pb) : 0;
    if (room > 0 && room * 100 < sourceBytes)
        mux_.keepIndexRoom(room);
}

bool Conversion::changesPictures() const {
    const TOutputOptions& o = task_.out;
    return o.BandTop > 0 || o.BandBottom > 0 || o.BandLeft > 0 || o.BandRight > 0 ||
           !task_.plan.filters.isEmpty() || task_.plan.width > 0 || task_.plan.frameRate.num > 0 ||
           (o.CustomHook && task_.events.hook);
}

void Conversion::decideCopies() {
    OutputPlan& plan = task_.plan;
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        const bool video = kind == StreamKind::Video;
        if (!(video ? plan.copyVideo : plan.copyAudio))
            continue;
        const AVStream* st = input_.stream(kind);
        if (!st)
            continue;
        QString why = containerRefusal(st);
        if (why.isEmpty() && video && changesPictures())
            why = QStringLiteral("crop, zoom, effects or watermarks change its pictures");
        // A trimmed video is cut to the frame: the pictures before its first key frame are
        // re-encoded, the rest copied.
        if (why.isEmpty() && video && cut()) {
            why = smartCut_.prepare(st);
            if (!why.isEmpty())
                why = "a trimmed part cannot be copied to the frame: " + why;
        }
        if (why.isEmpty()) {
            input_.copyStream(kind);
            copy_[int(kind)] = true;
            continue;
        }
        if (video)
            reencodeVideoInstead(plan);
        else
            reencodeAudioInstead(plan);
        task_.warnings << QString("The %1 stream (%2) is re-encoded as %3: %4")
                              .arg(video ? "video" : "audio")
                              .arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)))
                              .arg(video ? "H.264" : "AAC")
                              .arg(why);
    }
}

QString Conversion::containerRefusal(const AVStream* st) const {
    const AVOutputFormat* format = task_.plan.oformat;
    if (QString why = copyRefusal(format, st->codecpar); !why.isEmpty())
        return why;
    // FFmpeg 5.1 writes no rotation into Matroska: a copied phone video would show on its
    // side, so its pictures are turned upright instead.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && streamRotation(st) != 0 &&
        !wantsIndexFirst(format))
        return QString("%1 cannot carry its rotation").arg(QString::fromUtf8(format->name));
    return {};
}

QString Conversion::furtherVideoRefusal(const AVStream* st) const {
    if (QString why = containerRefusal(st); !why.isEmpty())
        return why;
    // Only the converted track is cut to the frame and gets the job's picture changes: a
    // further one copied as it is would not match it.
    if (cut())
        return QStringLiteral("a trimmed copy keeps one video track");
    if (changesPictures())
        return QStringLiteral("its pictures would miss the crop, zoom, effects or watermarks");
    return {};
}

void Conversion::copyFurtherTracks(StreamKind kind) {
    const bool video = kind == StreamKind::Video;
    if (!input_.stream(kind))
        return;
    const AVFormatContext* ic = input_.context();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        if (st->codecpar->codec_type != (video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO) ||
            int(i) == input_.streamIndex(kind) || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        const QString why = video ? furtherVideoRefusal(st) : containerRefusal(st);
        if (!why.isEmpty()) {
            task_.warnings << QString("The %1 stream #%2 (%3) is left out: %4")
                                  .arg(video ? "video" : "audio")
                                  .arg(i)
                                  .arg(QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)))
                                  .arg(why);
            continue;
        }
        input_.copyAlso(kind, int(i));
        alsoCopied_.emplace_back(int(i), nullptr);
    }
}

AVStream* Conversion::copiedOutput(StreamKind kind, int sourceIndex) const {
    if (sourceIndex == input_.streamIndex(kind))
        return copied_[int(kind)];
    for (const auto& [index, ost] : alsoCopied_)
        if (index == sourceIndex)
            return ost;
    return nullptr;
}

void Conversion::copyPacket(StreamKind kind, AVPacket* pkt) {
    const AVStream* ist = input_.context()->streams[pkt->stream_index];
    AVStream* ost = copiedOutput(kind, pkt->stream_index);
    if (!ost)
        return;
    const int64_t shift = av_rescale_q(task_.offsetUs, AV_TIME_BASE_Q, ist->time_base);
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += shift;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += shift;
    av_packet_rescale_ts(pkt, ist->time_base, ost->time_base);
    pkt->pos = -1;
    mux_.write(pkt, ost);
}

void Conversion::onCopiedPacket(StreamKind kind, AVPacket* pkt) {
    if (!cut()) {
        copyPacket(kind, pkt);
        return;
    }
    if (kind == StreamKind::Video) {
        smartCut_.onPacket(pkt, [this](AVPacket* out) { copyPacket(StreamKind::Video, out); });
        if (smartCut_.done())
            input_.streamDone(kind);
        return;
    }
    // Sound is cut on whole packets: those whose middle lies inside the trim.
    const AVRational tb = input_.context()->streams[pkt->stream_index]->time_base;
    const bool further = pkt->stream_index != input_.streamIndex(kind);
    const int64_t middle = pkt->pts + pkt->duration / 2;
    if (pkt->pts == AV_NOPTS_VALUE || middle < task_.trimStartIn(tb))
        return;
    if (middle >= task_.trimEndIn(tb)) {
        if (!further)
            input_.streamDone(kind);
        return;
    }
    copyPacket(kind, pkt);
}

bool Conversion::convertAll() {
    lastProgress_ = Clock::now();
    DecodedFrame decoded;
    for (;;) {
        if (task_.control.stopRequested() || !task_.control.waitWhilePaused())
            return false;
        if (!input_.next(&decoded))
            return !task_.control.stopRequested();
        if (decoded.packet)
            onCopiedPacket(decoded.kind, decoded.packet.get());
        else if (decoded.kind == StreamKind::Video)
            video_.onFrame(decoded.frame.get());
        else
            audio_.onFrame(decoded.frame.get());
        decoded.frame.reset();
        decoded.packet.reset();
        maybeProgress(false);
    }
}

void Conversion::finish() {
    if (copy_[int(StreamKind::Video)] && cut())
        smartCut_.finish([this](AVPacket* out) { copyPacket(StreamKind::Video, out); });
    if (video_.active())
        video_.flushPending();
    // With sound inside the pictures, the longer stream sets where both end: the last picture
    // is held (the fps filter repeats it up to the closing point) and the sound is padded with
    // silence.
    int64_t bothEndUs = -1;
    if (video_.active() && audio_.started() && task_.soundRidesInPictures())
        bothEndUs = task_.wholePictures(qMax(video_.inputEndUs(), audio_.inputEndUs()));
    if (video_.active())
        video_.finish(bothEndUs);
    if (audio_.active())
        audio_.finish(bothEndUs >= 0 ? video_.encodedEndUs() : -1);
}

void Conversion::maybeProgress(bool force) {
    if (!task_.events.progress)
        return;
    const auto now = Clock::now();
    if (!force && now - lastProgress_ < std::chrono::milliseconds(task_.events.progressIntervalMs))
        return;
    lastProgress_ = now;
    PProgressInfo info;
    info.TaskIndex = task_.taskIndex;
    info.CurrentSize = mux_.size();
    info.CurrentDuration = qMax<int64_t>(0, mux_.timeUs());
    info.TotalDuration = task_.totalUs;
    if (task_.totalUs > 0)
        info.CurrentDuration = qMin(info.CurrentDuration, task_.totalUs);
    task_.events.progress(info);
}

void Conversion::maybePreview(const AVFrame* f, AVRational tb) {
    if (!task_.events.preview)
        return;
    const auto now = Clock::now();
    if (now - lastPreview_ < std::chrono::milliseconds(task_.events.previewIntervalMs))
        return;
    lastPreview_ = now;
    toPreview_.reset(sws_getCachedContext(
        toPreview_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
        f->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!toPreview_)
        return;
    QImage img =
        scaleToImage(toPreview_.get(), f, QSize(f->width, f->height), QImage::Format_RGB888);
    if (img.isNull())
        return;
    TPreviewInfo info;
    info.TaskIndex = task_.taskIndex;
    info.Bitmap = std::move(img);
    info.PTS = f->pts != AV_NOPTS_VALUE ? toOutputUs(f->pts, tb) : 0;
    task_.events.preview(info);
}

void Conversion::noteShortSource(TaskOutcome& outcome) {
    if (!input_.reachedEndOfFile() || !endedShort(input_.readEndUs(), task_.totalUs))
        return;
    outcome.endedShort = true;
    task_.warnings << QString("The source ended at %1 s of its %2 s: the output is short")
                          .arg(double(std::max<int64_t>(0, input_.readEndUs())) / 1e6, 0, 'f', 2)
                          .arg(double(task_.totalUs) / 1e6, 0, 'f', 2);
}

void Conversion::endFailed(const QString& reason, TaskOutcome& outcome) {
    outcome.finished = false;
    if (task_.control.stopRequested()) {
        outcome.error.clear();
        try {
            mux_.finishStopped();
        } catch (...) {
            // Keeping a stopped task's file is a courtesy; it goes with the muxer otherwise.
        }
        return;
    }
    outcome.error = reason.isEmpty() ? QStringLiteral("Conversion failed") : reason;
}

TaskOutcome Conversion::run() {
    TaskOutcome outcome;
    RunControl& control = task_.control;
    installLogCapture();
    try {
        setUp();
        if (!convertAll() || control.stopRequested()) {
            mux_.finishStopped();
            return outcome;
        }
        finish();
        if (control.stopRequested()) {
            mux_.finishStopped();
            return outcome;
        }
        input_.checkDecoding();
        noteShortSource(outcome);
        mux_.finish();
        // Finished only now: the file is complete, closed and under its final name.
        if (task_.events.progress) {
            PProgressInfo info;
            info.TaskIndex = task_.taskIndex;
            info.CurrentSize = QFileInfo(mux_.keptName()).size();
            info.TotalDuration = task_.totalUs > 0 ? task_.totalUs : mux_.timeUs();
            info.CurrentDuration = info.TotalDuration;
            task_.events.progress(info);
        }
        outcome.finished = true;
    } catch (const ConvertError& e) {
        endFailed(e.text, outcome);
    } catch (const std::exception& e) {
        endFailed(QString("Conversion failed: %1").arg(QString::fromLocal8Bit(e.what())), outcome);
    } catch (...) {
        endFailed(QString(), outcome);
    }
    outcome.warnings = task_.warnings;
    outcome.output = mux_.keptName();
    // A failed task leaves no file: the muxer's file removes what was written when it goes.
    return outcome;
}

} // namespace

bool endedShort(int64_t readEndUs, int64_t expectedUs) {
    if (expectedUs <= 0)
        return false;
    const int64_t missingUs = expectedUs - std::max<int64_t>(0, readEndUs);
    return missingUs > kShortSlackUs && missingUs * 100 > expectedUs * kShortSlackPercent;
}

TaskOutcome runConversion(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
                          RunControl& control, const TaskEvents& events, InputContextPtr opened) {
    Conversion conversion(taskIndex, in, out, control, events, std::move(opened));
    return conversion.run();
}

QString checkOutputOptions(const TOutputOptions& out, const MediaProbe* source) {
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
