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
    if (wallUs <= previous.wallUs)
        return;
    window_.push_back({wallUs, doneUs});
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

QString RemainingTimeText(std::optional<int64_t> seconds) {
    if (!seconds)
        return "--:--:--";
    const int64_t s = std::max<int64_t>(0, *seconds);
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

QString SpeedText(std::optional<double> speed) {
    if (!speed)
        return "--x";
    return QString::number(*speed, 'f', *speed < 10 ? 1 : 0) + "x";
}

} // namespace vorlin::jobs
