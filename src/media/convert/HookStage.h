#pragma once

#include "media/FFmpegPtr.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlin::media {

// The hook stage of a conversion: one long-lived thread, started by the conversion thread at
// the first frame (so it inherits the conversion's priority), that shows frames to the hook
// one at a time and in order while the conversion thread filters and encodes the frame
// before. The queue between the two holds one frame: submit, then take before the next
// submit. All calls come from the conversion thread.
class HookStage {
public:
    // Runs on the stage's thread: shows one frame to the handler and returns the picture for
    // the filters when the handler changed the frame, null when the frame goes on as it is.
    // May throw; take() rethrows.
    using Job = std::function<FramePtr()>;

    HookStage() = default;
    // Lets the frame in hand finish, then ends the thread.
    ~HookStage();
    HookStage(const HookStage&) = delete;
    HookStage& operator=(const HookStage&) = delete;

    // Hands a frame's job to the stage. What the job reads stays owned by the caller and must
    // stay valid and unchanged until take() returns.
    void submit(Job job);
    // Waits for the submitted frame's result (owned by the caller); rethrows what the work
    // threw.
    FramePtr take();

private:
    void loop();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    Job job_;           // submitted, not yet worked on
    bool busy_ = false; // submitted and not yet taken
    bool ready_ = false;
    bool quit_ = false;
    FramePtr result_;
    std::exception_ptr error_;
};

} // namespace vorlin::media
