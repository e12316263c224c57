#include "media/convert/HookStage.h"

#include <pthread.h>
#include <sched.h>

#include <stdexcept>
#include <utility>

namespace vorlin::media {

HookStage::~HookStage() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void HookStage::submit(Job job) {
    if (!thread_.joinable())
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "vorlin-hook");
            // A batch thread keeps the task's nice value and its share of the cores, but does
            // not preempt the conversion thread, which encodes while a frame is handed over:
            // the stage has frames in hand, the encoder is the conversion's slowest step. An
            // idle task stays idle.
            if (sched_getscheduler(0) == SCHED_OTHER) {
                const sched_param none{};
                sched_setscheduler(0, SCHED_BATCH, &none);
            }
            loop();
        });
    if (inStage_ >= kDepth)
        throw std::logic_error("HookStage: the stage is full");
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ++inStage_;
    cv_.notify_all();
}

FramePtr HookStage::take() {
    if (inStage_ == 0)
        return nullptr;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !results_.empty(); });
    Result result = std::move(results_.front());
    results_.pop_front();
    lock.unlock();
    --inStage_;
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(result.picture);
}

void HookStage::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        // Frames not started yet are dropped: nobody takes them any more.
        if (quit_)
            return;
        const Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Result result;
        try {
            result.picture = job();
        } catch (...) {
            result.error = std::current_exception();
        }
        lock.lock();
        results_.push_back(std::move(result));
        cv_.notify_all();
    }
}

} // namespace vorlin::media
