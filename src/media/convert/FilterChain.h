#pragma once

// Pieces the video and audio filter graphs share: their two ends, the user's chain between
// them and the trim that cuts what lies outside the recording. Used on the conversion thread.

#include "media/FFmpegPtr.h"

#include <QString>

#include <cstdint>

namespace vorlin::media {

// Creates a graph's source and sink filters; `what` ("video", "audio") names the graph in the
// error. Throws ConvertError.
void openGraphEnds(AVFilterGraph* graph, const char* sourceName, const QString& sourceArgs,
                   const char* sinkName, const char* what, AVFilterContext** source,
                   AVFilterContext** sink);

// Links source through the filters of chain into sink; FFmpeg's result.
int parseChain(AVFilterGraph* graph, AVFilterContext* source, AVFilterContext* sink,
               const QString& chain);

// A chain's first filter: frames before the start point (decoded after the seek) and after
// the recording's end are cut first. name is "trim" or "atrim".
QString trimFilter(const char* name, int64_t endUs);

// Tells a graph's source that no more frames come, the stream ending at endPts (in the
// source's time base, the end of the last frame); the graph then flushes. Throws ConvertError
// when the graph refuses.
void closeSource(AVFilterContext* src, int64_t endPts);

} // namespace vorlin::media
