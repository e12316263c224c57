/*
 * Sets up an audio encoder from the decoder's format and the task's plan. Each decoded frame, its
 * time shifted by the task's offset, then passes through a filter graph that trims, may change the
 * volume, may fill gaps with silence, and converts to the encoder's format. The graph is built
 * from the first frame and rebuilt whenever a frame's rate, sample format or channel layout
 * differs from what it was built for. drain passes each filtered frame to the muxer's encoder and
 * tracks encodedEnd_, from which padSilence appends silence. finish closes the graph if it is
 * still open, pads, and flushes the encoder.
 */
#include "media/convert/AudioPath.h"

#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/convert/EncoderChoice.h"
#include "media/convert/FilterChain.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <QStringList>

namespace vorlin::media {

namespace {

// Gives the layout's text for the abuffer and aformat arguments, so both ends of the graph name
// their layouts the same way.
QString channelLayoutText(const AVChannelLayout& layout) {
    char buf[128] = {};
    av_channel_layout_describe(&layout, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

} // namespace

void AudioPath::setup() {
    const AVCodecContext* dec = openInput();
    if (!dec)
        return;
    const OutputPlan& plan = task_.plan;
    const AVCodec* codec = encoder_;
    CodecContextPtr enc = allocEncoder();
    enc->sample_fmt = chooseSampleFormat(codec, dec->sample_fmt);
    const int rate = chooseSampleRate(codec, plan.sampleRate, dec->sample_rate);
    enc->sample_rate = rate;
    chooseChannelLayout(codec, plan.channels, dec->ch_layout, &enc->ch_layout);
    // One tick per sample, so a frame's end is its pts plus nb_samples: at 48000 Hz, a 1024-sample
    // frame at pts 0 ends at 1024.
    enc->time_base = AVRational{1, rate};
    if (plan.audioBitRate > 0)
        enc->bit_rate = plan.audioBitRate;
    openEncoderContext(std::move(enc));
}

void AudioPath::buildGraph() {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        fail(avErrorText(AVERROR(ENOMEM)));
    // The source takes the input stream's time base, so frames from onFrame keep their input-time
    // pts.
    const AVRational tb = ist_->time_base;
    const QString args = QString("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                             .arg(tb.num)
                             .arg(tb.den)
                             .arg(srcRate_)
                             .arg(av_get_sample_fmt_name(srcFmt_))
                             .arg(channelLayoutText(srcLayout_));
    openGraphEnds(graph_.get(), "abuffer", args, "abuffersink", "audio", &src_, &sink_);

    QStringList chain;
    chain << trimFilter("atrim", task_.endUs);
    // Volume is in 256ths: 256 adds no filter, 512 gives volume=2.000000, and negative values add
    // no filter.
    if (task_.plan.volume >= 0 && task_.plan.volume != 256)
        chain << QString("volume=%1").arg(QString::asprintf("%.6f", task_.plan.volume / 256.0));
    // Each picture carries its own stretch of sound: silence where the source has none yet
    // or has a gap, so that every picture finds its sound waiting.
    if (task_.soundRidesInPictures())
        chain << "aresample=async=1:first_pts=0";
    chain << QString("aformat=sample_fmts=%1:sample_rates=%2:channel_layouts=%3")
                 .arg(av_get_sample_fmt_name(enc_->sample_fmt))
                 .arg(enc_->sample_rate)
                 .arg(channelLayoutText(enc_->ch_layout));

    int rc = parseChain(graph_.get(), src_, sink_, chain.join(','));
    if (rc >= 0)
        rc = avfilter_graph_config(graph_.get(), nullptr);
    if (rc < 0)
        fail(QString("Cannot set up the audio filters '%1': %2")
                 .arg(chain.join(','))
                 .arg(withLog(rc)));
    // Encoders with a fixed frame size get exactly that many samples per frame.
    if (enc_->frame_size > 0 && !(encoder_->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(sink_, enc_->frame_size);
}

void AudioPath::onFrame(AVFrame* f) {
    if (inputDone_)
        return;
    int64_t pts = frameTimestamp(f);
    const AVRational tb = ist_->time_base;
    // A frame without a timestamp continues where the last one ended; nextPts_ already includes
    // the offset, so it is taken off here because the next step adds it again.
    if (pts == AV_NOPTS_VALUE && nextPts_ != AV_NOPTS_VALUE)
        pts = nextPts_ - av_rescale_q(task_.offsetUs, AV_TIME_BASE_Q, tb);
    if (pts == AV_NOPTS_VALUE)
        return;
    pts += av_rescale_q(task_.offsetUs, AV_TIME_BASE_Q, tb);
    nextPts_ = pts + av_rescale_q(f->nb_samples, AVRational{1, f->sample_rate}, tb);
    // The first frame at or past the trim end closes the graph; every later frame returns at the
    // check above.
    if (task_.endUs > 0 && toOutputUs(pts, tb) >= task_.endUs) {
        inputDone_ = true;
        input_.streamDone(StreamKind::Audio);
        if (graph_) {
            closeSource(src_, task_.closingPts(nextPts_, ist_->time_base));
            drain();
        }
        return;
    }
    // The graph is built from the first frame (some decoders only then know their format)
    // and rebuilt when the source's audio format changes.
    const bool changed = !graph_ || f->sample_rate != srcRate_ || f->format != srcFmt_ ||
                         av_channel_layout_compare(&f->ch_layout, &srcLayout_);
    if (changed) {
        // The old graph is closed and drained first, so samples it still holds reach the encoder
        // before the new graph takes over.
        if (graph_) {
            closeSource(src_, task_.closingPts(nextPts_, ist_->time_base));
            drain();
            sinkDone_ = false;
        }
        srcRate_ = f->sample_rate;
        srcFmt_ = static_cast<AVSampleFormat>(f->format);
        av_channel_layout_uninit(&srcLayout_);
        // A layout with no channel order becomes the default one for its channel count, so the
        // filter arguments can name it.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&srcLayout_, f->ch_layout.nb_channels);
        else
            av_channel_layout_copy(&srcLayout_, &f->ch_layout);
        buildGraph();
    }
    f->pts = pts;
    // KEEP_REF leaves the caller's frame referenced; an end-of-file answer from the source is not
    // treated as a failure.
    const int rc = av_buffersrc_add_frame_flags(src_, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while filtering the audio: %1").arg(withLog(rc)));
    drain();
}

void AudioPath::drain() {
    while (pullFiltered() == Pull::Frame) {
        AVFrame* fr = filtered_.get();
        // A frame without a timestamp leaves encodedEnd_ where it was.
        if (fr->pts != AV_NOPTS_VALUE)
            encodedEnd_ = fr->pts + fr->nb_samples;
        mux_.encode(enc_.get(), ost_, fr);
        av_frame_unref(fr);
    }
}

void AudioPath::padSilence(int64_t endUs) {
    AVCodecContext* enc = enc_.get();
    const int64_t end = av_rescale_q(endUs, AV_TIME_BASE_Q, enc->time_base);
    // Encoders with a fixed frame size take whole frames; the last may reach past the end.
    const int chunk = enc->frame_size > 0 ? enc->frame_size : enc->sample_rate / 10;
    while (encodedEnd_ < end) {
        FramePtr silence(av_frame_alloc());
        if (!silence)
            fail(avErrorText(AVERROR(ENOMEM)));
        silence->format = enc->sample_fmt;
        silence->sample_rate = enc->sample_rate;
        // Variable-size encoders get the last chunk cut to reach the end exactly: 1000 samples
        // short gives a frame of 1000.
        silence->nb_samples =
            enc->frame_size > 0 ? chunk : int(qMin<int64_t>(chunk, end - encodedEnd_));
        if (av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout) < 0 ||
            av_frame_get_buffer(silence.get(), 0) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                               silence->ch_layout.nb_channels, enc->sample_fmt);
        silence->pts = encodedEnd_;
        encodedEnd_ += silence->nb_samples;
        mux_.encode(enc, ost_, silence.get());
    }
}

int64_t AudioPath::inputEndUs() const {
    int64_t end = nextPts_;
    // The container's end for the stream, shifted by the offset, caps the last frame's end, unless
    // that duration was only estimated from the bit rate.
    if (end != AV_NOPTS_VALUE && ist_->start_time != AV_NOPTS_VALUE &&
        ist_->duration != AV_NOPTS_VALUE && ist_->duration > 0 &&
        input_.context()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
        end = qMin(end, ist_->start_time + ist_->duration +
                            av_rescale_q(task_.offsetUs, AV_TIME_BASE_Q, ist_->time_base));
    return toOutputUs(task_.closingPts(end, ist_->time_base), ist_->time_base);
}

void AudioPath::finish(int64_t padToUs) {
    // Unless the sink has already ended, the source is closed at the closing point and the filters
    // give up what they still hold.
    if (graph_ && !sinkDone_) {
        closeSource(src_, task_.closingPts(nextPts_, ist_->time_base));
        drain();
    }
    // Every picture written gets its sound.
    if (padToUs >= 0)
        padSilence(padToUs);
    mux_.encode(enc_.get(), ost_, nullptr);
}

} // namespace vorlin::media
