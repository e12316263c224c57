#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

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

// "h:mm:ss" for a number of seconds; "--:--:--" for nothing.
QString RemainingTimeText(std::optional<int64_t> seconds);
// "1.8x" for a speed; "--x" for nothing.
QString SpeedText(std::optional<double> speed);

} // namespace vorlin::jobs
