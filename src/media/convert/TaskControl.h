#pragma once

// How a running conversion is steered and where it reports: stop and pause requests, the
// event callbacks, and the outcome it ends with.

#include "media/convert/ConverterEvents.h"

#include <QSize>
#include <QString>
#include <QStringList>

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

} // namespace vorlin::media
