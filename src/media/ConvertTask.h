#pragma once

// One conversion (one source file into one output file), run synchronously on the calling
// thread (TFFmpegVCL's worker thread, which filters, encodes and writes the file). The
// conversion starts two long-lived threads of its own and joins them before it returns: the
// input thread (reads and decodes; see convert/Input.h) and the hook thread (see
// convert/HookStage.h). Internal to src/media; tests and the benchmark use it through
// TFFmpegVCL.

#include "media/FFmpegPtr.h"
#include "media/FFmpegVCL.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vorlin::media {

// Stop and pause requests from the GUI thread to a running conversion.
class RunControl {
public:
    void requestStop();
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
    void setPaused(bool paused);
    bool paused() const;
    // Blocks while paused; false when a stop was requested.
    bool waitWhilePaused();
    // Clears both requests before a new run.
    void reset();

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
};

// Where a conversion reports to. progress and preview are called on the calling (worker)
// thread; hook on the conversion's hook thread (one long-lived thread per conversion, never
// the calling thread nor the GUI thread, frames one at a time and in order).
struct TaskEvents {
    std::function<void(const PProgressInfo&)> progress;
    // Null when previews are off.
    std::function<void(const TPreviewInfo&)> preview;
    // Calls the frame handler; false when none is set. May throw what the handler throws.
    std::function<bool(PHookInfo&)> hook;
    // Asks the frame handler for its plan of a frame; false when it gave none. May throw.
    std::function<bool(const PHookInfo&, QSize, THookPlan&)> plan;
    int progressIntervalMs = 500;
    int previewIntervalMs = 200;
};

struct TaskOutcome {
    bool finished = false;
    QString error;           // empty when the task finished or was stopped
    QStringList warnings;    // what the user should know, also of a finished task
    QString output;          // where the output was kept; empty when nothing was
    bool endedShort = false; // the source ended well before its announced length
};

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
QString checkOutputOptions(const TOutputOptions& out, const TAVProbe* source);

} // namespace vorlin::media
