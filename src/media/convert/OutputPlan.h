#pragma once

// What a task's output options mean once the disc target and legacy names are applied: the
// muxer, the encoders and the numbers the conversion uses. Pure checks, no file is opened, so
// that names are refused when a task is set up (SetOutputFile) and not halfway through a run.

#include "media/FFmpegPtr.h"
#include "media/MediaOptions.h"
#include "media/MediaUtil.h"

#include <QString>

#include <cstdint>

namespace vorlin::media {

struct OutputPlan {
    QString muxer; // empty: chosen by file name
    const AVOutputFormat* oformat = nullptr;
    bool haveTarget = false;
    DiscTarget target;
    QString videoCodec; // empty: the muxer's default
    QString audioCodec;
    bool videoOff = false;
    bool audioOff = false;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 0};
    int64_t videoBitRate = 0;
    int64_t audioBitRate = 0;
    int sampleRate = 0;
    int channels = 0;
    int volume = -1;
    AVRational aspect{0, 0};
    int bandTop = 0, bandBottom = 0, bandLeft = 0, bandRight = 0;
    QString filters;
    X264Settings x264;
    QString videoOptions; // the encoder's own "key=value:..." options
    QString videoTag;     // four characters; empty: the muxer's
    bool copyVideo = false;
    bool copyAudio = false;
};

// The encoder called name (an encoder or a codec name) of the given type; with an empty name
// the fallback codec's encoder. Null when there is none.
const AVCodec* findEncoder(const QString& name, AVMediaType type, AVCodecID fallback);

// The encoder a stream of this type gets in the plan's output: the named one, else the
// container's own. Null with *error empty when the container takes no such stream; null with
// the reason in *error when there is no encoder for it.
const AVCodec* streamEncoder(const OutputPlan& plan, AVMediaType type, QString* error);

// Empty when the filter chain parses (or is empty), else the reason.
QString checkFilterChain(const QString& chain);

// Fills *plan from the options (sourceRate: the source's frame rate, for disc targets that
// follow it); returns the reason when the options cannot work, else empty.
QString resolvePlan(const TOutputOptions& options, AVRational sourceRate, OutputPlan* plan);

} // namespace vorlin::media
