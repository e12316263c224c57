/*
 * Turns a task's output options into an OutputPlan without opening any file. resolvePlan first
 * copies a disc target's settings, then lets each non-empty option override them. It then checks
 * the codec tag, frame size, rate, aspect, container, encoder names, x264 preset and filter chain,
 * and returns the first reason one fails. findEncoder resolves a name first as an encoder and then
 * as a codec. streamEncoder uses findEncoder with the container's default codec, so it needs
 * plan.oformat, which resolvePlan sets, before it is called.
 */
#include "media/convert/OutputPlan.h"

#include "media/FFmpegPtr.h"
#include "media/convert/ConvertError.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/parseutils.h>
}

namespace vorlin::media {

namespace {

// Each call builds a new byte array. Callers read constData() only inside the same full
// expression, while the temporary still lives.
QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

} // namespace

// An empty name goes straight to the fallback. A non-empty name never falls back, so a misspelled
// name gives null rather than the container's default.
const AVCodec* findEncoder(const QString& name, AVMediaType type, AVCodecID fallback) {
    if (name.isEmpty())
        return fallback != AV_CODEC_ID_NONE ? avcodec_find_encoder(fallback) : nullptr;
    const AVCodec* c = avcodec_find_encoder_by_name(utf8(name).constData());
    if (!c) {
        // A codec name rather than an encoder name ("h263p" style names are both).
        const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(utf8(name).constData());
        if (desc)
            c = avcodec_find_encoder(desc->id);
    }
    // The type check makes an audio encoder named for a video stream, or the reverse, count as not
    // found.
    return c && c->type == type ? c : nullptr;
}

const AVCodec* streamEncoder(const OutputPlan& plan, AVMediaType type, QString* error) {
    const bool video = type == AVMEDIA_TYPE_VIDEO;
    const QString& name = video ? plan.videoCodec : plan.audioCodec;
    // The container's default codec is used only when the plan names no encoder for this kind.
    const AVCodecID own = video ? plan.oformat->video_codec : plan.oformat->audio_codec;
    error->clear();
    if (const AVCodec* c = findEncoder(name, type, own))
        return c;
    // With no name and no container default, the container takes no stream of this kind. That is
    // not an error, so *error stays empty.
    if (name.isEmpty() && own == AV_CODEC_ID_NONE)
        return nullptr;
    const QString kind = video ? "video" : "audio";
    *error = name.isEmpty()
                 ? QString("No %1 encoder for the '%2' container").arg(kind, plan.oformat->name)
                 : QString("Unknown %1 encoder '%2'").arg(kind, name);
    return nullptr;
}

QString checkFilterChain(const QString& chain) {
    if (chain.trimmed().isEmpty())
        return {};
    // The graph only parses the chain, and FilterGraphPtr frees it on return.
    // avfilter_graph_parse2 puts the chain's unlinked inputs and outputs in ins and outs; they are
    // freed at once, since only the return code is used.
    FilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterInOut* ins = nullptr;
    AVFilterInOut* outs = nullptr;
    clearLastLogError();
    const int rc = avfilter_graph_parse2(graph.get(), utf8(chain).constData(), &ins, &outs);
    avfilter_inout_free(&ins);
    avfilter_inout_free(&outs);
    if (rc < 0)
        return QString("Invalid video filter chain '%1': %2").arg(chain, withLog(rc));
    return {};
}

// The order of steps matters. Disc target values come first, each non-empty or positive option
// then overrides them, and the checks run last on the merged values.
QString resolvePlan(const TOutputOptions& o, AVRational sourceRate, OutputPlan* p) {
    // A TargetType of 0 means no disc target; any other value must be one that discTarget knows.
    if (o.TargetType != 0) {
        if (!discTarget(o.TargetType, o.TargetNorm, sourceRate, &p->target))
            return QString("Unknown disc target type %1").arg(o.TargetType);
        p->haveTarget = true;
        p->muxer = p->target.muxer;
        p->videoCodec = p->target.videoCodec;
        p->audioCodec = p->target.audioCodec;
        p->width = p->target.width;
        p->height = p->target.height;
        p->frameRate = p->target.frameRate;
        p->videoBitRate = p->target.videoBitRate;
        p->audioBitRate = p->target.audioBitRate;
        p->sampleRate = p->target.sampleRate;
        p->channels = p->target.channels;
    }
    // For example, a disc target with an AC-3 encoder and AudioCodec "mp2" sets audioBitRate to 0
    // below. A positive AudioBitRate then sets it again further down.
    if (!o.ContainerFormat.trimmed().isEmpty())
        p->muxer = o.ContainerFormat.trimmed();
    if (!o.VideoCodec.trimmed().isEmpty())
        p->videoCodec = mapVideoEncoderName(o.VideoCodec);
    if (!o.AudioCodec.trimmed().isEmpty()) {
        p->audioCodec = mapAudioEncoderName(o.AudioCodec);
        // The disc's audio bit rate belongs to the disc's encoder (448 kbit/s AC-3 is no
        // valid MP2 rate); another encoder starts from its own default.
        if (p->haveTarget && p->audioCodec != p->target.audioCodec)
            p->audioBitRate = 0;
    }
    p->videoOff = o.VideoDisabled;
    p->audioOff = o.AudioDisabled;
    // "copy" is tested after the legacy-name mapping. Clearing the name afterwards makes the
    // explicit-encoder checks further down skip copied streams.
    p->copyVideo = p->videoCodec == QLatin1String("copy");
    p->copyAudio = p->audioCodec == QLatin1String("copy");
    if (p->copyVideo)
        p->videoCodec.clear();
    if (p->copyAudio)
        p->audioCodec.clear();
    p->videoOptions = o.VideoEncoderOptions.trimmed();
    p->videoTag = o.VideoCodecTag.trimmed();
    // The size is counted in QString characters, so "avc1" passes and "avc" or "avc1 " are
    // refused. Trimming is already done.
    if (!p->videoTag.isEmpty() && p->videoTag.size() != 4)
        return QString("Invalid codec tag '%1': four characters").arg(p->videoTag);

    // av_parse_video_size takes "WxH" or a named size; "1280x720" gives w=1280 and h=720. A result
    // of zero or below is refused, even if parsing succeeded.
    if (!o.FrameSize.trimmed().isEmpty()) {
        int w = 0, h = 0;
        if (av_parse_video_size(&w, &h, utf8(o.FrameSize.trimmed()).constData()) < 0 || w <= 0 ||
            h <= 0)
            return QString("Invalid frame size '%1'").arg(o.FrameSize);
        p->width = w;
        p->height = h;
    }
    if (!o.FrameRate.trimmed().isEmpty()) {
        // Only a positive numerator counts as a valid rate; anything else refuses the options.
        const AVRational r = parseFrameRate(o.FrameRate);
        if (r.num <= 0)
            return QString("Invalid frame rate '%1'").arg(o.FrameRate);
        p->frameRate = r;
    }
    if (!o.AspectRatio.trimmed().isEmpty()) {
        AVRational a{0, 0};
        QString text = o.AspectRatio.trimmed();
        // av_parse_ratio limits numerator and denominator to 10000. "16:9" gives 16/9, and a
        // decimal such as "1.7778" gives the nearest such fraction.
        if (av_parse_ratio(&a, utf8(text).constData(), 10000, 0, nullptr) < 0 || a.num <= 0 ||
            a.den <= 0)
            return QString("Invalid aspect ratio '%1'").arg(o.AspectRatio);
        p->aspect = a;
    }
    // Zero or negative numbers keep what the disc target set, or 0 when there is no target.
    if (o.VideoBitRate > 0)
        p->videoBitRate = o.VideoBitRate;
    if (o.AudioBitRate > 0)
        p->audioBitRate = o.AudioBitRate;
    if (o.AudioSampleRate > 0)
        p->sampleRate = o.AudioSampleRate;
    if (o.AudioChannels > 0)
        p->channels = o.AudioChannels;
    p->volume = o.AudioVolume;
    // Negative band sizes are clamped to 0, so later code can rely on them being non-negative.
    p->bandTop = qMax(0, o.BandTop);
    p->bandBottom = qMax(0, o.BandBottom);
    p->bandLeft = qMax(0, o.BandLeft);
    p->bandRight = qMax(0, o.BandRight);
    p->filters = o.VideoFilters.trimmed();

    // Kept in a named variable because the else branch passes its bytes to av_guess_format.
    const QByteArray file = utf8(o.OutputFileName);
    // A named container wins over the file's extension. Without one, "out.mkv" lets
    // av_guess_format choose by the extension.
    if (!p->muxer.isEmpty()) {
        p->oformat = av_guess_format(utf8(p->muxer).constData(), nullptr, nullptr);
        if (!p->oformat)
            return QString("Unknown container format '%1'").arg(p->muxer);
    } else {
        p->oformat = av_guess_format(nullptr, file.constData(), nullptr);
        if (!p->oformat)
            return QString("Cannot choose a container format for '%1'; name one or use a known "
                           "file extension")
                .arg(o.OutputFileName);
    }
    // Explicit names are checked with no fallback, so a bad name is refused here instead of
    // quietly becoming the container's default.
    if (!p->videoOff && !p->videoCodec.isEmpty() &&
        !findEncoder(p->videoCodec, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE))
        return QString("Unknown video encoder '%1'").arg(p->videoCodec);
    if (!p->audioOff && !p->audioCodec.isEmpty() &&
        !findEncoder(p->audioCodec, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_NONE))
        return QString("Unknown audio encoder '%1'").arg(p->audioCodec);
    if (!p->videoOff) {
        // The encoder is resolved again with the container's default, so the preset is also
        // checked when the container's default codec resolves to libx264. VideoPreset is read only
        // in that case.
        const AVCodec* vc = findEncoder(p->videoCodec, AVMEDIA_TYPE_VIDEO, p->oformat->video_codec);
        if (vc && QByteArray(vc->name) == "libx264") {
            p->x264 = mapX264Preset(o.VideoPreset);
            if (!p->x264.valid)
                return QString("Unknown preset '%1'").arg(o.VideoPreset);
        }
        // The filter chain is checked only when video is on; with video disabled, a broken chain
        // is not reported.
        const QString filterError = checkFilterChain(p->filters);
        if (!filterError.isEmpty())
            return filterError;
    }
    return {};
}

} // namespace vorlin::media
