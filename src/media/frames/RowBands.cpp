#include "media/frames/RowBands.h"

#include <QThread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorlin::media {

namespace {

// One call's bands, shared with the workers, which may take it after the call has returned
// (all bands taken by then, so they return at once).
struct Bands {
    std::function<void(int, int)> work;
    int rows = 0, count = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    int done = 0; // guarded by mutex
    void run() {
        for (int band = next.fetch_add(1); band < count; band = next.fetch_add(1)) {
            work(int(int64_t(rows) * band / count), int(int64_t(rows) * (band + 1) / count));
            std::lock_guard lock(mutex);
            if (++done == count)
                allDone.notify_all();
        }
    }
};

// A thread's priority as the scheduler sees it. On Linux each thread has its own, and a new
// thread starts with its creator's.
struct Priority {
    int policy = SCHED_OTHER;
    int realTime = 0; // sched_priority of the real-time policies
    int nice = 0;
    bool operator==(const Priority&) const = default;
};

Priority priorityOfThisThread() {
    Priority p;
    p.policy = sched_getscheduler(0);
    if (p.policy < 0)
        p.policy = SCHED_OTHER;
#ifdef SCHED_RESET_ON_FORK
    p.policy &= ~SCHED_RESET_ON_FORK;
#endif
    sched_param param{};
    if (sched_getparam(0, &param) == 0)
        p.realTime = param.sched_priority;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0); // this thread's, on Linux
    if (errno == 0)
        p.nice = nice;
    return p;
}

// Best effort: a worker normally starts with its crew's priority already (its creator had it);
// this covers a creator whose children start at the default (SCHED_RESET_ON_FORK).
void takePriority(const Priority& p) {
    if (priorityOfThisThread() == p)
        return;
    sched_param param{};
    param.sched_priority = p.realTime;
    sched_setscheduler(0, p.policy, &param);
    setpriority(PRIO_PROCESS, 0, p.nice);
}

// Workers that have had no bands for this long end; the next call of their priority starts
// new ones.
constexpr auto kIdleLife = std::chrono::seconds(30);

// The workers of one priority. Bands run at the priority of the thread that hands them over,
// so that the bands of an idle or niced conversion do not compete with the player at normal
// priority. A thread that lowered its priority cannot raise it again without privileges, so
// workers never change crews: each priority has its own, started by a thread that has it.
struct Crew {
    Priority priority;
    int workers = 0; // alive, guarded by g_mutex
    std::condition_variable wake;
    // One entry per worker asked to help; taken under g_mutex, which makes the hand-over
    // visible to race checkers.
    std::deque<std::shared_ptr<Bands>> queue; // guarded by g_mutex
};

std::mutex g_mutex;
// Crews live as long as the process (their workers may outlive any caller), never freed.
std::vector<Crew*>& crews() {
    static auto* all = new std::vector<Crew*>;
    return *all;
}

Crew& crewOf(const Priority& priority) {
    for (Crew* crew : crews())
        if (crew->priority == priority)
            return *crew;
    auto* crew = new Crew;
    crew->priority = priority;
    crews().push_back(crew);
    return *crew;
}

void serve(Crew& crew) {
    pthread_setname_np(pthread_self(), "vorlin-bands");
    takePriority(crew.priority);
    std::unique_lock lock(g_mutex);
    for (;;) {
        if (!crew.wake.wait_for(lock, kIdleLife, [&] { return !crew.queue.empty(); })) {
            --crew.workers;
            return;
        }
        std::shared_ptr<Bands> bands = std::move(crew.queue.front());
        crew.queue.pop_front();
        lock.unlock();
        bands->run();
        bands.reset();
        lock.lock();
    }
}

} // namespace

void forRowBands(int rows, bool worthSplitting, const std::function<void(int, int)>& work) {
    const int helpers =
        std::min(QThread::idealThreadCount(), int(std::thread::hardware_concurrency())) - 1;
    if (!worthSplitting || helpers <= 0 || rows < 2) {
        work(0, rows);
        return;
    }
    auto bands = std::make_shared<Bands>();
    bands->work = work;
    bands->rows = rows;
    bands->count = std::min(rows, (helpers + 1) * 2);
    const Priority priority = priorityOfThisThread();
    int toStart = 0;
    Crew* crew = nullptr;
    {
        std::lock_guard lock(g_mutex);
        crew = &crewOf(priority);
        for (int i = 0; i < helpers; ++i)
            crew->queue.push_back(bands);
        toStart = std::max(0, helpers - crew->workers);
        crew->workers += toStart;
    }
    crew->wake.notify_all();
    // Started here, so that they begin with this thread's priority.
    for (int i = 0; i < toStart; ++i) {
        try {
            std::thread([crew] { serve(*crew); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the bands are done by the workers there are and this thread.
            std::lock_guard lock(g_mutex);
            crew->workers -= toStart - i;
            if (crew->workers == 0)
                crew->queue.clear(); // nobody left to take them; their callers do their own
            break;
        }
    }
    bands->run();
    std::unique_lock lock(bands->mutex);
    bands->allDone.wait(lock, [&] { return bands->done == bands->count; });
}

} // namespace vorlin::media
