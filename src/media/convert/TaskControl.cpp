/*
 * Stop and pause requests share one mutex and condition variable, so a paused worker wakes on a
 * resume or a stop.
 */
#include "media/convert/TaskControl.h"

namespace vorlin::media {

void RunControl::requestStop() {
    stop_.store(true);
    // Locking first means a waiter cannot miss the stop between checking and waiting.
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

void RunControl::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    cv_.notify_all();
}

bool RunControl::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool RunControl::waitWhilePaused() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !paused_ || stop_.load(); });
    return !stop_.load();
}

void RunControl::reset() {
    std::lock_guard lock(mutex_);
    stop_.store(false);
    paused_ = false;
}

} // namespace vorlin::media
