#include "media/RowBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
