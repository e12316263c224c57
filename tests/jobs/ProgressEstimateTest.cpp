#include "jobs/ProgressEstimate.h"

#include "jobs/ConversionRun.h"
#include "model/JobRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using vorlin::jobs::RemainingTimeEstimate;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kStepUs = 500'000; // the converter's progress interval

// Feeds notices every half second from 0 to endUs, media done given by doneAt(wall).
void feed(RemainingTimeEstimate& e, int64_t fromUs, int64_t endUs, int64_t totalUs,
          const std::function<int64_t(int64_t)>& doneAt,
          const std::function<void(int64_t)>& check = {}) {
    for (int64_t t = fromUs; t <= endUs; t += kStepUs) {
        e.update(t, std::min(totalUs, doneAt(t)), totalUs);
        if (check)
            check(t);
    }
}

TEST(RemainingTime, SteadySpeedGivesTheTruthOnceEnoughIsKnown) {
    RemainingTimeEstimate e;
    const int64_t total = 60 * kSecond;
    feed(
        e, 0, 20 * kSecond, total, [](int64_t t) { return 2 * t; },
        [&](int64_t t) {
            if (t < RemainingTimeEstimate::kMinWallUs) {
                EXPECT_FALSE(e.speed()) << t; // too early to say anything honest
                EXPECT_FALSE(e.remainingSeconds()) << t;
                return;
            }
            ASSERT_TRUE(e.speed()) << t;
            EXPECT_NEAR(*e.speed(), 2.0, 0.01) << t;
            ASSERT_TRUE(e.remainingSeconds()) << t;
            const double truth = double(total - 2 * t) / 2 / kSecond;
            EXPECT_NEAR(double(*e.remainingSeconds()), truth, 1.0) << t;
        });
}

TEST(RemainingTime, ASpeedChangeMovesTheEstimateGraduallyAndItSettlesOnTheTruth) {
    RemainingTimeEstimate e;
    const int64_t total = 300 * kSecond;
    // 3x for 10 s, then 1x: the raw estimate would leap from about 90 s to about 270 s.
    const auto done = [](int64_t t) {
        return t <= 10 * kSecond ? 3 * t : 30 * kSecond + (t - 10 * kSecond);
    };
    feed(e, 0, 10 * kSecond, total, done);
    ASSERT_TRUE(e.remainingSeconds());
    int64_t previous = *e.remainingSeconds();
    EXPECT_NEAR(double(previous), 90.0, 1.0);
    int64_t largestStep = 0;
    feed(e, 10 * kSecond + kStepUs, 60 * kSecond, total, done, [&](int64_t) {
        ASSERT_TRUE(e.remainingSeconds());
        largestStep = std::max(largestStep, std::abs(*e.remainingSeconds() - previous));
        previous = *e.remainingSeconds();
    });
    EXPECT_LT(largestStep, 25); // no leap of 180 s between two notices
    const double truth = double(total - done(60 * kSecond)) / kSecond;
    EXPECT_NEAR(double(previous), truth, truth * 0.03);
    EXPECT_NEAR(*e.speed(), 1.0, 0.01); // the speed is the recent one, not the average
}

TEST(RemainingTime, NothingWhileStalledAndZeroWhenDone) {
    RemainingTimeEstimate e;
    const int64_t total = 40 * kSecond;
    feed(e, 0, 5 * kSecond, total, [](int64_t t) { return t; });
    ASSERT_TRUE(e.remainingSeconds());
    // Nothing moves for longer than the speed window: no time can honestly be given.
    feed(e, 5 * kSecond + kStepUs, 12 * kSecond, total, [](int64_t) { return 5 * kSecond; });
    EXPECT_FALSE(e.remainingSeconds());
    ASSERT_TRUE(e.speed());
    EXPECT_EQ(*e.speed(), 0.0);
    // It moves again, and ends.
    feed(e, 12 * kSecond + kStepUs, 60 * kSecond, total,
         [](int64_t t) { return 5 * kSecond + (t - 12 * kSecond); });
    ASSERT_TRUE(e.remainingSeconds());
    EXPECT_EQ(*e.remainingSeconds(), 0);
}

// Tasks of a run, some at once: the sum of what each has done against the sum of their
// lengths; a task that ends early drops its rest instead of counting it as done.
TEST(RemainingTime, RunProgressSumsTasksAndDropsTheRestOfAnEndedOne) {
    vorlin::jobs::RunProgress run({10 * kSecond, 20 * kSecond, 30 * kSecond});
    EXPECT_EQ(run.totalUs(), 60 * kSecond);
    run.taskProgress(0, 4 * kSecond, 0, kSecond); // 0: the converter does not know the length
    run.taskProgress(1, 6 * kSecond, 24 * kSecond, kSecond); // it does, and it is longer
    EXPECT_EQ(run.doneUs(), 10 * kSecond);
    EXPECT_EQ(run.totalUs(), 64 * kSecond);
    run.taskProgress(1, 5 * kSecond, 24 * kSecond, 2 * kSecond); // never goes back
    EXPECT_EQ(run.doneUs(), 10 * kSecond);
    run.taskEnded(0, 3 * kSecond); // failed at 4 s of 10
    EXPECT_EQ(run.doneUs(), 10 * kSecond);
    EXPECT_EQ(run.totalUs(), 58 * kSecond);
    run.taskProgress(7, kSecond, 2 * kSecond, 3 * kSecond); // a task not announced
    EXPECT_EQ(run.totalUs(), 60 * kSecond);
    run.taskProgress(-1, kSecond, kSecond, 3 * kSecond); // ignored
    EXPECT_EQ(run.doneUs(), 11 * kSecond);
}

// What a job is expected to convert: the source after the trim start, cut to the trim length.
TEST(RemainingTime, ExpectedLengthOfAJob) {
    struct {
        int64_t durationUs, trimStart, trimLength, expected;
    } cases[] = {
        {10 * kSecond, -1, 0, 10 * kSecond},         // no trim
        {10 * kSecond, 4 * kSecond, 0, 6 * kSecond}, // to the end
        {10 * kSecond, 4 * kSecond, 2 * kSecond, 2 * kSecond},
        {10 * kSecond, 4 * kSecond, 9 * kSecond, 6 * kSecond}, // the file ends first
        {-1, 0, 3 * kSecond, 3 * kSecond},                     // length unknown
        {-1, 0, 0, 0},
        {10 * kSecond, 12 * kSecond, 0, 0}, // starts after the end
    };
    for (const auto& c : cases) {
        TlvFilesRecord r;
        r.TrimStart = c.trimStart;
        r.TrimLength = c.trimLength;
        EXPECT_EQ(vorlin::jobs::ExpectedLengthUs(c.durationUs, r), c.expected)
            << c.durationUs << " " << c.trimStart << " " << c.trimLength;
    }
}

TEST(RemainingTime, Texts) {
    using vorlin::jobs::RemainingTimeText;
    using vorlin::jobs::SpeedText;
    EXPECT_EQ(RemainingTimeText(std::nullopt), "--:--:--");
    EXPECT_EQ(RemainingTimeText(0), "0:00:00");
    EXPECT_EQ(RemainingTimeText(59), "0:00:59");
    EXPECT_EQ(RemainingTimeText(3725), "1:02:05");
    EXPECT_EQ(RemainingTimeText(-4), "0:00:00");
    EXPECT_EQ(SpeedText(std::nullopt), "--x");
    EXPECT_EQ(SpeedText(0.04), "0.0x");
    EXPECT_EQ(SpeedText(2.345), "2.3x");
    EXPECT_EQ(SpeedText(12.6), "13x");
}

} // namespace
