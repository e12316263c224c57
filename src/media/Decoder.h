#pragma once

// Opening a stream's decoder, shared by the converter and the player.

#include "media/FFmpegPtr.h"

#include <QString>

namespace vorlin::media {

enum class DecoderThreads {
    One,  // the library's default
    Many, // frame and slice threads, as many as the machine has (like the ffmpeg command)
};

// Opens a decoder for st with options (may be null; FFmpeg removes the options it takes).
// The decoder is owned by the caller; null on failure, with the reason in *error (when given).
CodecContextPtr openDecoder(const AVStream* st, DecoderThreads threads, AVDictionary** options,
                            QString* error);

} // namespace vorlin::media
