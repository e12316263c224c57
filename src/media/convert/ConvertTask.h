#pragma once

// One conversion (one source file into one output file), run synchronously on the calling
// thread (MediaConverter's worker thread, which filters, encodes and writes the file). The
// conversion starts two long-lived threads of its own and joins them before it returns: the
// input thread (reads and decodes; see convert/Input.h) and the hook thread (see
// convert/HookStage.h). Internal to src/media; tests and the benchmark use it through
// MediaConverter.

#include "media/FFmpegPtr.h"
#include "media/MediaOptions.h"
#include "media/convert/TaskControl.h"

class MediaProbe;

namespace vorlin::media {

// Converts in.InputFileName into out.OutputFileName. Never throws. opened, when given, is
// that file already opened by the task's probe; it is used unless the input options hold
// demuxer options, which need a fresh open.
TaskOutcome runConversion(int taskIndex, const TInputOptions& in, const TOutputOptions& out,
                          RunControl& control, const TaskEvents& events,
                          InputContextPtr opened = nullptr);

// Whether a source whose packets ended at readEndUs (output time) fell short of the length it
// announced (expectedUs): by more than one second and by more than 2 % of that length. Real
// files differ from their announced length by a few frames; a file cut while it was read, or
// damaged at its end, by much more.
bool endedShort(int64_t readEndUs, int64_t expectedUs);
inline constexpr int64_t kShortSlackUs = 1000000;
inline constexpr int kShortSlackPercent = 2;

// Checks the names and texts of output options (muxer, encoders, preset, sizes, rates,
// filters) for a source; empty when usable, else the reason. source may be null.
QString checkOutputOptions(const TOutputOptions& out, const MediaProbe* source);

} // namespace vorlin::media
