/*
 * Carries one input's video stream through a conversion. setup reads the decoded picture's size,
 * format and rotation, decides whether the custom hook works in the source's format or in BGR24,
 * builds the filter graph and opens the encoder from what the graph's sink delivers. onFrame
 * shifts each frame by the task's offset and turns it upright when needed. It then either queues a
 * clone in pending_ while the hook stage works on it, or passes the frame through the hook at
 * once. push brings each picture to the graph's input, and drain encodes what the sink yields.
 * graphW_, graphH_ and graphFmt_ are shared by buildGraph, push and the hook's geometry, so they
 * are settled before the first buildGraph.
 */
#include "media/convert/VideoPath.h"

#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/convert/EncoderChoice.h"
#include "media/convert/FilterChain.h"
#include "media/convert/FrameTurn.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QStringList>

namespace vorlin::media {

// The steps run in a fixed order: the graph's input is decided first; the graph may then be
// rebuilt for DV or for an odd size; openEncoder reads the final sink.
void VideoPath::setup() {
    if (!openInput())
        return;
    const OutputPlan& plan = task_.plan;
    const AVCodecParameters* par = ist_->codecpar;
    decW_ = par->width;
    decH_ = par->height;
    decFmt_ = static_cast<AVPixelFormat>(par->format);
    if (decW_ <= 0 || decH_ <= 0)
        fail(QString("The video stream of '%1' has no picture size").arg(task_.in.InputFileName));
    // A stream that reports no format is taken as YUV420P.
    if (decFmt_ == AV_PIX_FMT_NONE)
        decFmt_ = AV_PIX_FMT_YUV420P;
    rotation_ = streamRotation(ist_);
    hookOn_ = task_.out.CustomHook && static_cast<bool>(task_.events.hook);
    // Quarter turns exchange width and height.
    const bool swap = rotation_ == 90 || rotation_ == 270;
    // The hook sees the upright picture. Turned first in the source's own format, a rotated
    // picture then takes the same way as an upright one: only what the handler changed is
    // converted back.
    turnFirst_ = hookOn_ && rotation_ != 0 && canTurnSamples(decFmt_);
    // Example: a 1920x1080 stream stored with rotation 90 and turned first reaches the hook as
    // 1080x1920.
    const int hookW = swap && turnFirst_ ? decH_ : decW_;
    const int hookH = swap && turnFirst_ ? decW_ : decH_;
    const int hookRotation = turnFirst_ ? 0 : rotation_;
    // Handing pictures back in the source's format needs an unrotated hook picture and a format
    // swscale can write, so that changed pictures can be converted back.
    hookInSourceFormat_ = hookOn_ && hookRotation == 0 && sws_isSupportedOutput(decFmt_);
    // Otherwise the hook hands the graph upright BGR24, so the graph takes the swapped size even
    // when nothing was turned first.
    if (hookOn_ && !hookInSourceFormat_) {
        graphFmt_ = AV_PIX_FMT_BGR24;
        graphW_ = swap ? decH_ : decW_;
        graphH_ = swap ? decW_ : decH_;
    } else {
        // Without a hook, turnFirst_ is false, so the graph takes the decoded size and format
        // unchanged.
        graphFmt_ = decFmt_;
        graphW_ = hookW;
        graphH_ = hookH;
    }

    encFmt_ = encoderPixelFormat(encoder_, decFmt_, task_.plan.haveTarget);
    const FrameRateChoice rate =
        chooseFrameRate(task_.plan.frameRate, plan.oformat->flags, encoder_,
                        av_guess_frame_rate(input_.context(), ist_, nullptr));
    cfr_ = rate.constant;
    // The chosen rate replaces the plan's: buildGraph's fps filter and openEncoder both read it.
    task_.plan.frameRate = rate.rate;

    // The first build has no trim; the sink's size and format are only known once the graph is
    // built.
    buildGraph(0, 0);
    // DV's sampling follows the lines the filters deliver, after scaling and padding.
    if (encoder_->id == AV_CODEC_ID_DVVIDEO) {
        // The DV format is picked from the sink's height; the graph is rebuilt only if the format
        // changes.
        const AVPixelFormat dv = dvPixelFormat(encFmt_, av_buffersink_get_h(sink_));
        if (dv != encFmt_) {
            encFmt_ = dv;
            buildGraph(0, 0);
        }
    }
    // Encoders of subsampled formats need even sizes; an odd result loses its last row or
    // column rather than failing the task.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(encFmt_);
    const int outW = av_buffersink_get_w(sink_);
    const int outH = av_buffersink_get_h(sink_);
    // A nonzero log2_chroma_w or log2_chroma_h marks horizontal or vertical subsampling. Example:
    // a 4:2:0 output of 721x481 gives trims of 1 and 1, and the crop yields 720x480.
    const int trimW = desc && desc->log2_chroma_w ? outW % 2 : 0;
    const int trimH = desc && desc->log2_chroma_h ? outH % 2 : 0;
    if (trimW || trimH)
        buildGraph(trimW, trimH);

    openEncoder();
    // The hook is told the size it shows, the graph's size and format, and the rotation it must
    // still apply itself.
    hook_.setGeometry(HookGeometry{hookW, hookH, graphW_, graphH_, graphFmt_, hookRotation});
}

void VideoPath::openEncoder() {
    const OutputPlan& plan = task_.plan;
    CodecContextPtr enc = allocEncoder();
    // Size, aspect and format come from the sink, so they match every frame drain sends.
    enc->width = av_buffersink_get_w(sink_);
    enc->height = av_buffersink_get_h(sink_);
    enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
    enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink_));
    if (cfr_) {
        // With a constant rate, one tick is one picture: 30000/1001 fps gives a time base of
        // 1001/30000, which drain's check for repeated timestamps relies on.
        enc->time_base = av_inv_q(plan.frameRate);
        enc->framerate = plan.frameRate;
    } else {
        // With a variable rate, frames keep the sink's timestamps; the frame rate is set only when
        // the stream's average rate is valid.
        enc->time_base = av_buffersink_get_time_base(sink_);
        AVRational avg = ist_->avg_frame_rate;
        if (avg.num > 0 && avg.den > 0)
            enc->framerate = avg;
    }
    if (plan.videoBitRate > 0)
        enc->bit_rate = plan.videoBitRate;
    if (plan.haveTarget) {
        // The maximum rate is at least the bit rate, and the minimum rate at most the bit rate; a
        // minimum rate of 0 or less gives 0.
        enc->rc_max_rate = qMax(plan.target.maxRate, enc->bit_rate);
        enc->rc_min_rate = plan.target.minRate > 0 ? qMin(plan.target.minRate, enc->bit_rate) : 0;
        enc->rc_buffer_size = plan.target.bufferSize;
        if (plan.target.gopSize > 0)
            enc->gop_size = plan.target.gopSize;
        if (plan.target.scanOffset)
            av_opt_set(enc.get(), "scan_offset", "1", AV_OPT_SEARCH_CHILDREN);
    }
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    Dictionary opts;
    // These preset, profile and level settings go only to the encoder named libx264.
    if (QByteArray(encoder_->name) == "libx264") {
        if (!plan.x264.preset.isEmpty())
            opts.set("preset", plan.x264.preset);
        if (!plan.x264.profile.isEmpty())
            opts.set("profile", plan.x264.profile);
        if (!plan.x264.level.isEmpty())
            opts.set("level", plan.x264.level);
    }
    // The user's options, as key=value pairs joined by ':', are parsed into the same dictionary
    // after the x264 ones and replace keys already set.
    if (!plan.videoOptions.isEmpty() &&
        av_dict_parse_string(&opts.d, plan.videoOptions.toUtf8().constData(), "=", ":", 0) < 0)
        fail(QString("Invalid encoder options '%1'").arg(plan.videoOptions));
    // The context is moved in; the encoder is opened with the collected options.
    openEncoderContext(std::move(enc), &opts.d);
}

void VideoPath::buildGraph(int trimW, int trimH) {
    const OutputPlan& plan = task_.plan;
    // Each call replaces graph_ and opens new src_ and sink_, so pointers taken from an earlier
    // build are no longer valid.
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        fail(avErrorText(AVERROR(ENOMEM)));
    // Bicubic scaling applies to any scaler the graph inserts on its own.
    graph_->scale_sws_opts = av_strdup("flags=bicubic");
    AVRational sar = ist_->sample_aspect_ratio.num ? ist_->sample_aspect_ratio
                                                   : ist_->codecpar->sample_aspect_ratio;
    // The stream's aspect ratio is used first, then the codec's; a missing or invalid one becomes
    // 1:1.
    if (sar.num <= 0 || sar.den <= 0)
        sar = AVRational{1, 1};
    if (hookOn_ && (rotation_ == 90 || rotation_ == 270))
        sar = AVRational{sar.den, sar.num};
    const AVRational tb = ist_->time_base;
    // The pixel format is passed by its number, as the buffer source accepts.
    QString args = QString("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                       .arg(graphW_)
                       .arg(graphH_)
                       .arg(static_cast<int>(graphFmt_))
                       .arg(tb.num)
                       .arg(tb.den)
                       .arg(sar.num)
                       .arg(sar.den);
    const AVRational fr = av_guess_frame_rate(input_.context(), ist_, nullptr);
    // The frame rate hint is added only when one can be guessed.
    if (fr.num > 0 && fr.den > 0)
        args += QString(":frame_rate=%1/%2").arg(fr.num).arg(fr.den);
    openGraphEnds(graph_.get(), "buffer", args, "buffersink", "video", &src_, &sink_);

    QStringList chain;
    // Pictures past the task's end are cut first, before any other filter works on them.
    chain << trimFilter("trim", task_.endUs);
    // The filters turn the picture only when no hook runs; with the hook on, the picture is turned
    // before the graph or in the hook. Rotation 180 is a horizontal and a vertical flip.
    if (!hookOn_) {
        if (rotation_ == 90)
            chain << "transpose=clock";
        else if (rotation_ == 180)
            chain << "hflip"
                  << "vflip";
        else if (rotation_ == 270)
            chain << "transpose=cclock";
    }
    const bool swap = rotation_ == 90 || rotation_ == 270;
    // Bands are measured on the upright picture, since the crop follows the turn. Example:
    // 1920x1080 at rotation 90 is 1080x1920 upright; left and right bands of 40 leave a width of
    // 1000.
    const int uprightW = swap ? decH_ : decW_;
    const int uprightH = swap ? decW_ : decH_;
    if (plan.bandTop || plan.bandBottom || plan.bandLeft || plan.bandRight) {
        const int w = uprightW - plan.bandLeft - plan.bandRight;
        const int h = uprightH - plan.bandTop - plan.bandBottom;
        if (w <= 0 || h <= 0)
            fail(QString("The bands (top %1, bottom %2, left %3, right %4) leave no picture of "
                         "the %5x%6 source")
                     .arg(plan.bandTop)
                     .arg(plan.bandBottom)
                     .arg(plan.bandLeft)
                     .arg(plan.bandRight)
                     .arg(uprightW)
                     .arg(uprightH));
        chain << QString("crop=%1:%2:%3:%4:exact=1")
                     .arg(w)
                     .arg(h)
                     .arg(plan.bandLeft)
                     .arg(plan.bandTop);
    }
    // Scaling is added only when both width and height are given.
    if (plan.width > 0 && plan.height > 0)
        chain << QString("scale=%1:%2").arg(plan.width).arg(plan.height);
    if (plan.aspect.num > 0)
        chain << QString("setdar=%1/%2").arg(plan.aspect.num).arg(plan.aspect.den);
    // The user's filters follow the built-in ones and come before fps, trimming and the format.
    if (!plan.filters.isEmpty())
        chain << plan.filters;
    if (cfr_) {
        QString fps = QString("fps=%1/%2").arg(plan.frameRate.num).arg(plan.frameRate.den);
        // Sound travels inside the pictures: they start with the output, the first one
        // repeated while the source's pictures have not begun.
        if (task_.soundRidesInPictures())
            fps += ":start_time=0";
        chain << fps;
    }
    // The trim crop keeps the origin, so the last column and row are dropped.
    if (trimW || trimH)
        chain << QString("crop=iw-%1:ih-%2:0:0").arg(trimW).arg(trimH);
    // The format filter comes last, so the sink yields encFmt_.
    chain << QString("format=pix_fmts=%1").arg(av_get_pix_fmt_name(encFmt_));

    int rc = parseChain(graph_.get(), src_, sink_, chain.join(','));
    if (rc < 0)
        fail(QString("Invalid video filter chain '%1': %2").arg(plan.filters).arg(withLog(rc)));
    rc = avfilter_graph_config(graph_.get(), nullptr);
    if (rc < 0)
        fail(QString("Cannot apply the video filters '%1': %2")
                 .arg(chain.join(','))
                 .arg(withLog(rc)));
}

void VideoPath::onFrame(AVFrame* f) {
    // Frames that arrive after the stream has ended are ignored.
    if (inputDone_)
        return;
    int64_t pts = frameTimestamp(f);
    // Frames without a timestamp are dropped.
    if (pts == AV_NOPTS_VALUE)
        return;
    const AVRational tb = ist_->time_base;
    // The hook is given the time in the source, measured from the file's start and taken before
    // the task's offset is added.
    const int64_t sourceUs = toOutputUs(pts, tb) - task_.fileStartUs;
    pts += av_rescale_q(task_.offsetUs, AV_TIME_BASE_Q, tb);
    const int64_t outUs = toOutputUs(pts, tb);
    int64_t duration = f->pkt_duration;
    // Without a packet duration, one picture at the average rate is used: 25 fps in a 1/90000 time
    // base gives 3600.
    if (duration <= 0 && ist_->avg_frame_rate.num > 0)
        duration = av_rescale_q(1, av_inv_q(ist_->avg_frame_rate), tb);
    if (task_.endUs > 0 && outUs >= task_.endUs) {
        // Frames waiting in the hook stage go ahead first, so they come before the source is
        // closed at the end of the last frame.
        flushPending();
        inputDone_ = true;
        input_.streamDone(StreamKind::Video);
        closeSource(src_, task_.closingPts(nextPts_, ist_->time_base));
        drain();
        return;
    }
    FramePtr upright;
    if (turnFirst_) {
        // upright owns the turned frame and keeps f valid until this call returns.
        upright = turnedFrame(f, rotation_);
        if (!upright)
            fail(avErrorText(AVERROR(ENOMEM)));
        f = upright.get();
    }
    if (hookInSourceFormat_) {
        // The oldest frame in the hook stage goes on once the stage is full: the handler sees
        // one frame at a time, in order, while the frames before are filtered and encoded.
        if (int(pending_.size()) >= HookStage::kDepth)
            pushOldestPending();
        // Frames before the start point are cut by the filters; they are not shown to the hook.
        if (hook_.stopped() || outUs < 0) {
            // The queue is emptied before a frame bypasses it, so frames still reach the filters
            // in order.
            flushPending();
            push(f, pts, duration);
            return;
        }
        PendingFrame next;
        // A clone is kept because the decoded frame belongs to the caller; the hook reads the
        // clone, whose frame object stays put when the deque moves its owner.
        next.frame.reset(av_frame_clone(f));
        if (!next.frame)
            fail(avErrorText(AVERROR(ENOMEM)));
        next.pts = pts;
        next.duration = duration;
        const AVFrame* source = next.frame.get();
        pending_.push_back(std::move(next));
        hook_.submit(source, sourceUs);
        return;
    }
    FramePtr converted;
    if (hookOn_) {
        // The picture comes back in the graph's format and size; the frame's aspect ratio is
        // copied over so the filters keep it.
        converted = hook_.picture(f);
        // On the hook stage's thread too, so that the handler always runs on one thread.
        if (!hook_.stopped() && outUs >= 0)
            hook_.showInPlace(f, converted.get(), sourceUs);
        converted->sample_aspect_ratio = f->sample_aspect_ratio;
    }
    push(converted ? converted.get() : f, pts, duration);
}

void VideoPath::pushOldestPending() {
    PendingFrame oldest = std::move(pending_.front());
    pending_.pop_front();
    // When the hook gives back no picture, the unchanged clone goes on.
    FramePtr picture = hook_.take();
    push(picture ? picture.get() : oldest.frame.get(), oldest.pts, oldest.duration);
}

void VideoPath::flushPending() {
    while (!pending_.empty())
        pushOldestPending();
}

void VideoPath::push(AVFrame* picture, int64_t pts, int64_t duration) {
    FramePtr converted;
    // The cached scaler context is reused while the source size and format stay the same. Example:
    // a stream that switches to 1280x720 midway is scaled back to the graph's size.
    if (picture->width != graphW_ || picture->height != graphH_ || picture->format != graphFmt_) {
        // A picture whose size or format changed midway is brought to the filters' input.
        converted.reset(av_frame_alloc());
        if (!converted)
            fail(avErrorText(AVERROR(ENOMEM)));
        converted->format = graphFmt_;
        converted->width = graphW_;
        converted->height = graphH_;
        if (av_frame_get_buffer(converted.get(), 0) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        toGraph_.reset(sws_getCachedContext(toGraph_.release(), picture->width, picture->height,
                                            static_cast<AVPixelFormat>(picture->format), graphW_,
                                            graphH_, graphFmt_, SWS_BICUBIC, nullptr, nullptr,
                                            nullptr));
        if (!toGraph_)
            fail("Cannot convert the video frames");
        if (sws_scale(toGraph_.get(), picture->data, picture->linesize, 0, picture->height,
                      converted->data, converted->linesize) <= 0)
            fail("Cannot convert the video frames");
        converted->sample_aspect_ratio = picture->sample_aspect_ratio;
        picture = converted.get();
    }
    picture->pts = pts;
    // nextPts_ marks where this frame ends, at least one tick on, and later gives the closing
    // timestamp.
    nextPts_ = pts + qMax<int64_t>(duration, 1);
    // KEEP_REF gives the source its own reference, so the picture stays owned by the caller. EOF
    // is tolerated because the source may already be closed.
    const int rc = av_buffersrc_add_frame_flags(src_, picture, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while filtering the video: %1").arg(withLog(rc)));
    drain();
}

void VideoPath::drain() {
    for (;;) {
        const Pull got = pullFiltered();
        // Once the sink reports its end, onFrame ignores further frames.
        if (got == Pull::Ended) {
            inputDone_ = true;
            input_.streamDone(StreamKind::Video);
        }
        if (got != Pull::Frame)
            return;
        AVFrame* fr = filtered_.get();
        // Two frames on the same tick: the later one is dropped, as a frame clock demands.
        if (fr->pts != AV_NOPTS_VALUE && lastEncPts_ != AV_NOPTS_VALUE && fr->pts <= lastEncPts_) {
            av_frame_unref(fr);
            continue;
        }
        lastEncPts_ = fr->pts;
        // The picture type is cleared, so the encoder picks frame types itself.
        fr->pict_type = AV_PICTURE_TYPE_NONE;
        if (preview_)
            preview_(fr, enc_->time_base);
        mux_.encode(enc_.get(), ost_, fr);
        av_frame_unref(fr);
    }
}

void VideoPath::addStream() {
    // This runs after openEncoder, because the stream is made from the opened encoder.
    ost_ = mux_.addStream(enc_.get());
    ost_->sample_aspect_ratio = enc_->sample_aspect_ratio;
    const QByteArray tag = task_.plan.videoTag.toLatin1();
    // A codec tag is set only when it has exactly four characters.
    if (tag.size() == 4)
        ost_->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    if (enc_->framerate.num > 0)
        ost_->avg_frame_rate = enc_->framerate;
}

int64_t VideoPath::inputEndUs() const {
    // The closing timestamp is taken as it would be for the source and turned into output time.
    return toOutputUs(task_.closingPts(nextPts_, ist_->time_base), ist_->time_base);
}

void VideoPath::finish(int64_t holdUntilUs) {
    // The frames went on unchanged; the user is told why, with the task's other warnings.
    for (const QString& failure : hook_.failures())
        task_.warnings << "Error occurs OnCustomHook: " + failure;
    if (!sinkDone_) {
        // This is skipped when the sink has already ended.
        int64_t closing = task_.closingPts(nextPts_, ist_->time_base);
        // The fps filter rounds where its input ends to the nearest picture and repeats the
        // last one up to there: closing on a boundary between pictures ends the last one on
        // it. (Half a picture short, the rounding into the source's time base could drop the
        // last picture and its sound.)
        if (holdUntilUs >= 0)
            closing = qMax(closing, av_rescale_q(holdUntilUs, AV_TIME_BASE_Q, ist_->time_base));
        closeSource(src_, closing);
        drain();
    }
    // The null frame flushes the encoder's delayed pictures.
    mux_.encode(enc_.get(), ost_, nullptr);
}

int64_t VideoPath::encodedEndUs() const {
    // The last picture ends one tick after its pts. Example: a last pts of 99 at 1/25 ends at tick
    // 100, which is 4 s.
    return lastEncPts_ == AV_NOPTS_VALUE ? -1 : toOutputUs(lastEncPts_ + 1, enc_->time_base);
}

} // namespace vorlin::media
