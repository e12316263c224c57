#pragma once

#include "media/FFmpegPtr.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vorlin::media {

// The hook stage of a conversion: one long-lived thread, started by the conversion thread at
// the first frame (so it inherits the conversion's priority; it runs as a batch thread at that
// nice value, so that handing it a frame does not preempt the encoding), that shows frames to the
// hook one at a time and in order while the conversion thread filters and encodes the frames
// before. Up to kDepth frames are in the stage at once: results are taken in the order the
// frames were submitted. All calls come from the conversion thread.
class HookStage {
public:
    // Frames in the stage at most: a few, so that a frame that takes the hook longer and one
    // that takes the encoder longer even out instead of leaving a core idle.
    static constexpr int kDepth = 3;

    // Runs on the stage's thread: shows one frame to the handler and returns the picture for
    // the filters when the handler changed the frame, null when the frame goes on as it is.
    // May throw; take() rethrows.
    using Job = std::function<FramePtr()>;

    HookStage() = default;
    // Lets the frame in hand finish, then ends the thread.
    ~HookStage();
    HookStage(const HookStage&) = delete;
    HookStage& operator=(const HookStage&) = delete;

    // Hands a frame's job to the stage; at most kDepth may be in it. What the job reads stays
    // owned by the caller and must stay valid and unchanged until its take() returns.
    void submit(Job job);
    // Waits for the oldest submitted frame's result (owned by the caller); rethrows what its
    // work threw. Null when no frame is in the stage.
    FramePtr take();

private:
    void loop();

    struct Result {
        FramePtr picture;
        std::exception_ptr error;
    };

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;       // submitted, not yet worked on
    std::deque<Result> results_; // worked on, not yet taken
    int inStage_ = 0;            // the conversion thread's alone
    bool quit_ = false;
};

} // namespace vorlin::media
