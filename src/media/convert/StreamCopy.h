#pragma once

// Which streams a conversion may copy packet for packet, and what it does with one it may not.

#include "media/FFmpegPtr.h"
#include "media/convert/OutputPlan.h"

#include <QString>

namespace vorlin::media {

// Empty when the container takes the stream's packets as they are, else why not ("MP4
// cannot hold pcm_s16le").
QString copyRefusal(const AVOutputFormat* format, const AVCodecParameters* stream);

// The encodings a copied format falls back to for a stream it cannot copy: H.264 High at
// constant quality 20 (preset medium), and AAC at 160 kbit/s.
void reencodeVideoInstead(OutputPlan& plan);
void reencodeAudioInstead(OutputPlan& plan);
inline constexpr char kFallbackVideoOptions[] = "crf=20:preset=medium:profile=high";
inline constexpr int kFallbackAudioBitRate = 160000;

} // namespace vorlin::media
