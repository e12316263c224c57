/*
 * Picks what the encoder is given (pixel format, frame rate, sample format, sample rate and
 * channel layout) from what was asked, what the source has and what the encoder lists as
 * supported. Each falls back to a fixed default when neither gives a usable value. The functions
 * keep no state and do not call each other, except that chooseFrameRate consults
 * encoderTakesVariableRate.
 */
#include "media/convert/EncoderChoice.h"

#include <cstdlib>
#include <cstring>

namespace vorlin::media {

// Codec ids listed here may keep variable frame timing; chooseFrameRate gives every other codec a
// constant rate.
bool encoderTakesVariableRate(AVCodecID id) {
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

AVPixelFormat encoderPixelFormat(const AVCodec* encoder, AVPixelFormat source, bool discTarget) {
    // libx264 gets 8-bit 4:2:0 whatever the source holds, as do MPEG-1 and MPEG-2 for disc
    // targets.
    if (std::strcmp(encoder->name, "libx264") == 0)
        return AV_PIX_FMT_YUV420P;
    if (discTarget &&
        (encoder->id == AV_CODEC_ID_MPEG1VIDEO || encoder->id == AV_CODEC_ID_MPEG2VIDEO))
        return AV_PIX_FMT_YUV420P;
    const AVPixelFormat* fmts = encoder->pix_fmts;
    if (!fmts)
        return source;
    for (const AVPixelFormat* f = fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == source)
            return source;
    // The source format is not listed, so libavcodec's best match to it among the encoder's
    // formats is taken.
    return avcodec_find_best_pix_fmt_of_list(fmts, source, 0, nullptr);
}

AVPixelFormat dvPixelFormat(AVPixelFormat chosen, int outputLines) {
    if (chosen == AV_PIX_FMT_YUV422P)
        return chosen;
    // Any format but 4:2:2 becomes 4:1:1 for 480 output lines and 4:2:0 for any other count.
    return outputLines == 480 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
}

FrameRateChoice chooseFrameRate(AVRational asked, int muxerFlags, const AVCodec* encoder,
                                AVRational sourceRate) {
    FrameRateChoice choice;
    // Variable only when no rate was asked, the muxer allows variable rate or no timestamps, and
    // the codec is listed; e.g. asked 0/1, a muxer flagging AVFMT_VARIABLE_FPS and H.264 give
    // variable, and rate stays unset.
    choice.constant = asked.num > 0 || !(muxerFlags & (AVFMT_VARIABLE_FPS | AVFMT_NOTIMESTAMPS)) ||
                      !encoderTakesVariableRate(encoder->id);
    if (!choice.constant)
        return choice;
    AVRational rate = asked;
    if (rate.num <= 0) {
        // The stream's base rate, not its average: a variable-rate source keeps its clock
        // and its pauses become repeated frames.
        rate = sourceRate;
        // An invalid source rate, or one above 1000 fps, falls back to 25 fps.
        if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000)
            rate = AVRational{25, 1};
    }
    if (encoder->supported_framerates)
        rate =
            encoder
                ->supported_framerates[av_find_nearest_q_idx(rate, encoder->supported_framerates)];
    choice.rate = rate;
    return choice;
}

AVSampleFormat chooseSampleFormat(const AVCodec* encoder, AVSampleFormat source) {
    AVSampleFormat fmt = source;
    if (encoder->sample_fmts) {
        bool found = false;
        for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            found = found || *f == fmt;
        if (!found)
            fmt = encoder->sample_fmts[0];
    }
    // An unset format falls back to planar float.
    return fmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_FLTP : fmt;
}

int chooseSampleRate(const AVCodec* encoder, int asked, int source) {
    int rate = asked > 0 ? asked : source;
    if (rate <= 0)
        rate = 44100;
    if (encoder->supported_samplerates) {
        int best = encoder->supported_samplerates[0];
        // The list ends at 0; ties keep the earlier entry. E.g. 44100 against {48000, 44100}:
        // 48000 differs by 3900, 44100 by 0, so 44100.
        for (const int* r = encoder->supported_samplerates; *r; ++r)
            if (std::abs(*r - rate) < std::abs(best - rate))
                best = *r;
        rate = best;
    }
    return rate;
}

void chooseChannelLayout(const AVCodec* encoder, int askedChannels, const AVChannelLayout& source,
                         AVChannelLayout* out) {
    AVChannelLayout layout{};
    if (askedChannels > 0)
        av_channel_layout_default(&layout, askedChannels);
    else if (source.order != AV_CHANNEL_ORDER_UNSPEC && source.nb_channels > 0)
        av_channel_layout_copy(&layout, &source);
    else
        av_channel_layout_default(&layout, source.nb_channels > 0 ? source.nb_channels : 1);
    if (encoder->ch_layouts) {
        const AVChannelLayout* best = nullptr;
        // An exact match wins at once; otherwise the nearest channel count, the first listed on
        // ties.
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l) {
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
    *out = layout; // moves: layout is not uninit here
}

} // namespace vorlin::media
