#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vorlin::jobs {

// Speed and time remaining of a conversion, from how much media time is converted against the
// wall clock. The speed is measured over the last few seconds, so that a slow start does not
// weigh on it forever; the time remaining counts down with the clock between notices and moves
// toward each new measurement gradually, so that it does not jump. Nothing is shown before
// there is enough to go on, nor while nothing moves: a guess then would be a dishonest one.
// Wall times exclude pauses.
class RemainingTimeEstimate {
public:
    // One progress notice: wall time since the start, media time converted and in total (all
    // microseconds). Wall times must not go backwards.
    void update(int64_t wallUs, int64_t doneUs, int64_t totalUs);

    // Media seconds converted per wall second; nothing until enough is known.
    std::optional<double> speed() const;
    // Seconds left, smoothed; nothing until enough is known, 0 when all is converted.
    std::optional<int64_t> remainingSeconds() const;

    // Below these the figures are not shown.
    static constexpr int64_t kMinWallUs = 1'500'000;
    static constexpr int64_t kSpeedWindowUs = 5'000'000;
    static constexpr double kSmoothingSeconds = 3.0;

private:
    struct Sample {
        int64_t wallUs = 0;
        int64_t doneUs = 0;
    };
    Sample first_;
    std::deque<Sample> window_; // the samples of the last kSpeedWindowUs, and one before
    int64_t totalUs_ = 0;
    std::optional<double> speed_;
    std::optional<double> remaining_; // seconds
};

// The progress of a whole run of tasks, some of which may run at once: media time converted
// of all tasks against the sum of their lengths, and the estimate over it.
class RunProgress {
public:
    // The expected media length of each task (its trimmed length), in task order.
    explicit RunProgress(std::vector<int64_t> taskLengthsUs = {});

    // A progress notice of a task at a wall time (pauses excluded). A known total from the
    // converter replaces the expected length.
    void taskProgress(int task, int64_t currentUs, int64_t totalUs, int64_t wallUs);
    // The task is over (converted, failed or stopped): none of it is left to do.
    void taskEnded(int task, int64_t wallUs);

    int64_t doneUs() const;
    int64_t totalUs() const;
    const RemainingTimeEstimate& estimate() const { return estimate_; }

private:
    struct Task {
        int64_t lengthUs = 0;
        int64_t doneUs = 0;
    };
    Task* task(int index);
    std::vector<Task> tasks_;
    RemainingTimeEstimate estimate_;
};

// "h:mm:ss" for a number of seconds; "--:--:--" for nothing.
QString RemainingTimeText(std::optional<int64_t> seconds);
// "1.8x" for a speed; "--x" for nothing.
QString SpeedText(std::optional<double> speed);

} // namespace vorlin::jobs
