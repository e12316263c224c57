#include "media/RowBands.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlin::media {

namespace {

// One call's bands, shared with the pool's tasks, which may start after the call has returned
// (all bands taken by then, so they return at once).
struct Bands {
    std::function<void(int, int)> work;
    int rows = 0, count = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0; // guarded by mutex
    void run() {
        for (int band; (band = next.fetch_add(1)) < count;) {
            work(int(int64_t(rows) * band / count), int(int64_t(rows) * (band + 1) / count));
            std::lock_guard lock(mutex);
            if (++done == count)
                allDone.notify_all();
        }
    }
};

// The pool's tasks find their bands here, not in what Qt carries: the pool hands a task to a
// thread under locks of its own, which ThreadSanitizer cannot see in the uninstrumented Qt
// library, so what a task carried would look like a race; this mutex makes the hand-over
// visible. Each task started takes one entry, so the queue never outgrows the tasks waiting.
std::mutex g_queueMutex;
std::deque<std::shared_ptr<Bands>> g_queue; // guarded by g_queueMutex

void runQueuedBands() {
    std::shared_ptr<Bands> bands;
    {
        std::lock_guard lock(g_queueMutex);
        if (g_queue.empty())
            return;
        bands = std::move(g_queue.front());
        g_queue.pop_front();
    }
    bands->run();
}

} // namespace

void forRowBands(int rows, bool worthSplitting, const std::function<void(int, int)>& work) {
    const int helpers = std::min(QThreadPool::globalInstance()->maxThreadCount(),
                                 int(std::thread::hardware_concurrency())) -
                        1;
    if (!worthSplitting || helpers <= 0 || rows < 2) {
        work(0, rows);
        return;
    }
    auto bands = std::make_shared<Bands>();
    bands->work = work;
    bands->rows = rows;
    bands->count = std::min(rows, (helpers + 1) * 2);
    for (int i = 0; i < helpers; ++i) {
        {
            std::lock_guard lock(g_queueMutex);
            g_queue.push_back(bands);
        }
        QThreadPool::globalInstance()->start([] { runQueuedBands(); });
    }
    bands->run();
    std::unique_lock lock(bands->mutex);
    bands->allDone.wait(lock, [&] { return bands->done == bands->count; });
}

} // namespace vorlin::media
