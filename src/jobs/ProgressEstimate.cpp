/*
 * Computes the progress of a run: RunProgress keeps a done time and a length per task and, after
 * each task notice or task end, passes the run's totals with a wall time to
 * RemainingTimeEstimate::update, which derives the speed over a sliding window and a smoothed time
 * left. The two text functions format those figures for display.
 */
#include "jobs/ProgressEstimate.h"

#include <algorithm>
#include <cmath>

namespace vorlin::jobs {

void RemainingTimeEstimate::update(int64_t wallUs, int64_t doneUs, int64_t totalUs) {
    totalUs_ = totalUs;
    if (window_.empty()) {
        first_ = {wallUs, doneUs};
        window_.push_back(first_);
        return;
    }
    const Sample previous = window_.back();
    // A notice at the same or an earlier wall time is dropped, since a zero interval gives no
    // speed.
    if (wallUs <= previous.wallUs)
        return;
    window_.push_back({wallUs, doneUs});
    // The front is dropped only while the second sample is also older than the window, so the
    // oldest kept sample is at or before wallUs - 5 s. With samples at 0, 2, 4, 6 and 8 s, at 8 s
    // the limit is 3 s: 0 is dropped, 2 stays, and the speed spans 6 s.
    while (window_.size() > 2 && window_[1].wallUs <= wallUs - kSpeedWindowUs)
        window_.pop_front();
    if (wallUs - first_.wallUs < kMinWallUs || doneUs <= first_.doneUs) {
        speed_.reset();
        remaining_.reset();
        return;
    }
    const Sample& oldest = window_.front();
    speed_ = std::max(0.0, double(doneUs - oldest.doneUs) / double(wallUs - oldest.wallUs));

    const double left = double(std::max<int64_t>(0, totalUs - doneUs)) / 1e6;
    const double dt = double(wallUs - previous.wallUs) / 1e6;
    if (left <= 0) {
        remaining_ = 0.0;
        return;
    }
    if (*speed_ <= 0) { // stalled: no time can honestly be given
        remaining_.reset();
        return;
    }
    const double measured = left / *speed_;
    if (!remaining_) {
        remaining_ = measured;
        return;
    }
    // Count down with the clock, then move part of the way toward the new measurement.
    const double counted = std::max(0.0, *remaining_ - dt);
    // With dt at 1 s, alpha is about 0.28: an estimate of 60 s counts down to 59 and, with a
    // measurement of 50, becomes about 56.5.
    const double alpha = 1.0 - std::exp(-dt / kSmoothingSeconds);
    remaining_ = counted + alpha * (measured - counted);
}

std::optional<double> RemainingTimeEstimate::speed() const {
    return speed_;
}

std::optional<int64_t> RemainingTimeEstimate::remainingSeconds() const {
    if (!remaining_)
        return std::nullopt;
    return int64_t(std::llround(std::max(0.0, *remaining_)));
}

RunProgress::RunProgress(std::vector<int64_t> taskLengthsUs) {
    for (int64_t length : taskLengthsUs)
        tasks_.push_back({std::max<int64_t>(0, length), 0});
}

RunProgress::Task* RunProgress::task(int index) {
    if (index < 0)
        return nullptr;
    if (size_t(index) >= tasks_.size())
        tasks_.resize(size_t(index) + 1);
    return &tasks_[size_t(index)];
}

void RunProgress::taskProgress(int index, int64_t currentUs, int64_t taskTotalUs, int64_t wallUs) {
    Task* t = task(index);
    if (!t)
        return;
    if (taskTotalUs > 0)
        t->lengthUs = taskTotalUs;
    // Done never goes back and never passes the length: with length 10 s and done 4 s, a notice of
    // 12 s gives 10 s and one of 3 s keeps 4 s. The max keeps the upper bound from falling below
    // the lower one, which std::clamp requires.
    t->doneUs = std::clamp<int64_t>(currentUs, t->doneUs, std::max(t->doneUs, t->lengthUs));
    estimate_.update(wallUs, doneUs(), totalUs());
}

void RunProgress::taskEnded(int index, int64_t wallUs) {
    Task* t = task(index);
    if (!t)
        return;
    // What was not converted is no longer to do; it was not done either, so the speed
    // does not take it as work.
    t->lengthUs = t->doneUs;
    estimate_.update(wallUs, doneUs(), totalUs());
}

int64_t RunProgress::doneUs() const {
    int64_t sum = 0;
    for (const Task& t : tasks_)
        sum += t.doneUs;
    return sum;
}

int64_t RunProgress::totalUs() const {
    int64_t sum = 0;
    for (const Task& t : tasks_)
        sum += t.lengthUs;
    return sum;
}

QString RemainingTimeText(std::optional<int64_t> seconds) {
    if (!seconds)
        return "--:--:--";
    const int64_t s = std::max<int64_t>(0, *seconds);
    // Hours are neither padded nor capped: 3725 s gives "1:02:05".
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

QString SpeedText(std::optional<double> speed) {
    if (!speed)
        return "--x";
    // 1.84 gives "1.8x" and 12.3 gives "12x".
    return QString::number(*speed, 'f', *speed < 10 ? 1 : 0) + "x";
}

} // namespace vorlin::jobs
