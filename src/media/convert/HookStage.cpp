#include "media/convert/HookStage.h"

#include <pthread.h>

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
            loop();
        });
    {
        std::lock_guard lock(mutex_);
        if (busy_)
            throw std::logic_error("HookStage: a frame is still in the stage");
        job_ = std::move(job);
        busy_ = true;
        ready_ = false;
    }
    cv_.notify_all();
}

FramePtr HookStage::take() {
    std::unique_lock lock(mutex_);
    if (!busy_)
        return nullptr;
    cv_.wait(lock, [this] { return ready_; });
    busy_ = false;
    ready_ = false;
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(result_);
}

void HookStage::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || job_; });
        if (!job_)
            return;
        const Job job = std::exchange(job_, nullptr);
        lock.unlock();
        FramePtr result;
        std::exception_ptr error;
        try {
            result = job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        result_ = std::move(result);
        error_ = error;
        ready_ = true;
        cv_.notify_all();
    }
}

} // namespace vorlin::media
