/*
 * Decides whether a stream's packets can enter the container unchanged, and otherwise switches the
 * plan to fixed fallback encoders. MP4-style formats take only a fixed codec list, Matroska takes
 * any known codec, and any other format takes what avformat_query_codec confirms.
 */
#include "media/convert/StreamCopy.h"

#include "media/convert/Muxer.h"

#include <cstring>

namespace vorlin::media {

QString copyRefusal(const AVOutputFormat* format, const AVCodecParameters* stream) {
    const QString codec = QString::fromUtf8(avcodec_get_name(stream->codec_id));
    if (stream->codec_id == AV_CODEC_ID_NONE)
        return QStringLiteral("its codec is unknown");
    if (wantsIndexFirst(format)) {
        // What the players of MP4 files take; FFmpeg's muxer writes more than they play.
        static const AVCodecID playable[] = {
            AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG2VIDEO,
            AV_CODEC_ID_AAC,  AV_CODEC_ID_MP3,  AV_CODEC_ID_AC3};
        for (AVCodecID id : playable)
            if (stream->codec_id == id)
                return {};
        return QString("MP4 cannot hold %1").arg(codec);
    }
    if (std::strstr(format->name, "matroska"))
        return {};
    // The query returns 1 only when the muxer surely takes the codec. 0 or an error code refuses
    // the stream.
    if (avformat_query_codec(format, stream->codec_id, FF_COMPLIANCE_NORMAL) == 1)
        return {};
    return QString("%1 cannot hold %2").arg(QString::fromUtf8(format->name), codec);
}

void reencodeVideoInstead(OutputPlan& plan) {
    plan.copyVideo = false;
    plan.videoCodec = QStringLiteral("libx264");
    plan.videoOptions = QString::fromLatin1(kFallbackVideoOptions);
    // The preset settings are reset, so only kFallbackVideoOptions set the encoder.
    plan.x264 = X264Settings{};
}

void reencodeAudioInstead(OutputPlan& plan) {
    plan.copyAudio = false;
    plan.audioCodec = QStringLiteral("aac");
    plan.audioBitRate = kFallbackAudioBitRate;
}

} // namespace vorlin::media
