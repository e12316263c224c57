/*
 * Shared steps of the audio and video conversion paths. openInput finds the stream, resolves its
 * encoder into encoder_ and opens the decoder, so it must come before allocEncoder.
 * openEncoderContext stores the opened encoder in enc_, which makes active() true. pullFiltered
 * reads enc_'s time base, so it needs the encoder open first.
 */
#include "media/convert/StreamPath.h"

#include "media/convert/ConvertError.h"

extern "C" {
#include <libavfilter/buffersink.h>
}

namespace vorlin::media {

const char* StreamPath::kindName() const {
    return kind_ == StreamKind::Audio ? "audio" : "video";
}

const AVCodecContext* StreamPath::openInput() {
    ist_ = input_.stream(kind_);
    if (!ist_)
        return nullptr;
    QString noEncoder;
    encoder_ = streamEncoder(task_.plan,
                             kind_ == StreamKind::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO,
                             &noEncoder);
    // A plan that names a missing encoder is fatal. A container that takes no such stream only
    // drops the stream, below.
    if (!noEncoder.isEmpty())
        fail(noEncoder);
    if (!encoder_) {
        input_.dropStream(kind_); // the container takes no stream of this kind
        ist_ = nullptr;
        return nullptr;
    }
    const AVCodecContext* dec = input_.openDecoder(kind_);
    // An undecodable stream leaves ist_ null, so the path stays inactive.
    if (!dec)
        ist_ = nullptr;
    return dec;
}

CodecContextPtr StreamPath::allocEncoder() const {
    CodecContextPtr enc(avcodec_alloc_context3(encoder_));
    if (!enc)
        fail(avErrorText(AVERROR(ENOMEM)));
    return enc;
}

void StreamPath::openEncoderContext(CodecContextPtr enc, AVDictionary** options) {
    if (task_.plan.oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A thread count of 0 lets libavcodec choose the number of threads.
    enc->thread_count = 0;
    if (encoder_->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    clearLastLogError();
    const int rc = avcodec_open2(enc.get(), encoder_, options);
    if (rc < 0)
        fail(QString("Could not open the %1 encoder '%2': %3")
                 .arg(kindName())
                 .arg(encoder_->name)
                 .arg(withLog(rc)));
    // An option the encoder did not take is a typing error in a profile, not a default.
    if (options && *options && av_dict_count(*options) > 0)
        fail(QString("The %1 encoder '%2' has no option '%3'")
                 .arg(kindName())
                 .arg(encoder_->name)
                 .arg(QString::fromUtf8(
                     av_dict_get(*options, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key)));
    enc_ = std::move(enc);
}

StreamPath::Pull StreamPath::pullFiltered() {
    const int rc = av_buffersink_get_frame(sink_, filtered_.get());
    if (rc == AVERROR(EAGAIN))
        return Pull::Later;
    if (rc == AVERROR_EOF) {
        sinkDone_ = true;
        return Pull::Ended;
    }
    if (rc < 0)
        fail(QString("Error while filtering the %1: %2").arg(kindName()).arg(withLog(rc)));
    AVFrame* fr = filtered_.get();
    if (fr->pts != AV_NOPTS_VALUE)
        fr->pts = av_rescale_q(fr->pts, av_buffersink_get_time_base(sink_), enc_->time_base);
    return Pull::Frame;
}

} // namespace vorlin::media
