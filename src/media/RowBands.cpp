#include "media/RowBands.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlin::media {

void forRowBands(int rows, bool worthSplitting, const std::function<void(int, int)>& work) {
    const int helpers = std::min(QThreadPool::globalInstance()->maxThreadCount(),
                                 int(std::thread::hardware_concurrency())) -
                        1;
    if (!worthSplitting || helpers <= 0 || rows < 2) {
        work(0, rows);
        return;
    }
    // Shared with the pool's tasks, which may start after this call has returned (all bands
    // taken by then, so they return at once).
    struct Shared {
        std::function<void(int, int)> work;
        int rows = 0, bands = 0;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        int done = 0;
        void run() {
            for (int band; (band = next.fetch_add(1)) < bands;) {
                work(int(int64_t(rows) * band / bands), int(int64_t(rows) * (band + 1) / bands));
                std::lock_guard lock(mutex);
                if (++done == bands)
                    allDone.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->work = work;
    shared->rows = rows;
    shared->bands = std::min(rows, (helpers + 1) * 2);
    for (int i = 0; i < helpers; ++i)
        QThreadPool::globalInstance()->start([shared] { shared->run(); });
    shared->run();
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == shared->bands; });
}

} // namespace vorlin::media
