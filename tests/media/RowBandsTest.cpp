#include "media/frames/RowBands.h"

#include <QThread>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using vorlin::media::forRowBands;

namespace {

// Every row of [0, rows) worked on exactly once, all before the call returns.
bool eachRowOnce(int rows) {
    std::vector<int> seen(static_cast<size_t>(rows), 0);
    forRowBands(rows, true, [&](int first, int end) {
        for (int y = first; y < end; ++y)
            ++seen[static_cast<size_t>(y)];
    });
    return std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; });
}

} // namespace

TEST(RowBands, EveryRowIsWorkedOnOnceBeforeTheCallReturns) {
    for (const int rows : {0, 1, 2, 3, 7, 37, 1080})
        EXPECT_TRUE(eachRowOnce(rows)) << rows << " rows";
}

// Several threads split rows at once, as the player's and the converters' hooks do. The pool is
// then full, so its threads take the next task as soon as one ends, without waiting for a
// wake-up in between: what a task reads must still be handed over in a way race checkers see.
TEST(RowBands, CallsFromSeveralThreadsAtOnceEachCoverTheirRowsOnce) {
    constexpr int kCallers = 4;
    constexpr int kCalls = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&wrong, c] {
            for (int i = 0; i < kCalls; ++i)
                if (!eachRowOnce(16 + (c + i) % 48))
                    ++wrong;
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// A thread's priority: its scheduling policy and nice value.
struct Priority {
    int policy = -1, nice = 0;
    bool operator==(const Priority&) const = default;
};

Priority priorityOfThisThread() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0); // this thread's, on Linux
    return {sched_getscheduler(0), errno == 0 ? nice : 99};
}

std::ostream& operator<<(std::ostream& out, const Priority& p) {
    return out << "policy " << p.policy << ", nice " << p.nice;
}

// Lowerings of a thread's priority an unprivileged process may make (none can be undone).
int niceBy(int step) {
    return setpriority(PRIO_PROCESS, 0, std::min(19, getpriority(PRIO_PROCESS, 0) + step));
}
int policy(int which) {
    const sched_param none{};
    return sched_setscheduler(0, which, &none);
}

} // namespace

// Bands handed over by a thread of lowered priority run at that priority on every thread, so
// that an idle conversion's bands do not compete at normal priority; and a thread of normal
// priority after it gets its bands run at normal priority again.
TEST(RowBands, BandsRunAtThePriorityOfTheThreadThatHandsThemOver) {
    if (std::min(QThread::idealThreadCount(), int(std::thread::hardware_concurrency())) < 2)
        GTEST_SKIP() << "one core: every band runs on the calling thread";
    struct Case {
        const char* name;
        int (*lower)();
    };
    const Case cases[] = {
        {"normal",
         [] {
             return 0;
         }},
        {"nice +5",
         [] {
             return niceBy(5);
         }},
        {"nice +10",
         [] {
             return niceBy(10);
         }},
        {"batch",
         [] {
             return policy(SCHED_BATCH);
         }},
        {"nice +10, batch",
         [] {
             return niceBy(10) | policy(SCHED_BATCH);
         }},
        {"idle",
         [] {
             return policy(SCHED_IDLE);
         }},
        {"normal after the others",
         [] {
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Seen {
            std::thread::id thread;
            Priority priority;
        };
        std::vector<Seen> seen;
        std::mutex mutex;
        std::condition_variable helped;
        Priority caller;
        std::thread::id callerId;
        int lowered = -1;
        // Each caller a thread of its own: a lowered priority cannot be raised again.
        std::thread([&] {
            lowered = c.lower();
            caller = priorityOfThisThread();
            callerId = std::this_thread::get_id();
            forRowBands(64, true, [&](int, int) {
                std::unique_lock lock(mutex);
                seen.push_back({std::this_thread::get_id(), priorityOfThisThread()});
                helped.notify_all();
                // The caller's first band waits for a worker's, so that the workers get bands.
                helped.wait_for(lock, std::chrono::seconds(10), [&] {
                    return std::any_of(seen.begin(), seen.end(),
                                       [&](const Seen& s) { return s.thread != callerId; });
                });
            });
        }).join();
        ASSERT_EQ(lowered, 0) << "the priority could not be lowered";
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.thread != callerId;
        })) << "no band ran on a worker";
        for (const Seen& s : seen)
            EXPECT_EQ(s.priority, caller)
                << (s.thread == callerId ? "on the calling thread" : "on a worker");
    }
}
