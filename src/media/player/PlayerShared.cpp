#include "media/player/PlayerShared.h"

namespace vorlin::media {

PlayerHookSlot& PlayerHookSlot::operator=(THookEvent handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return *this;
}

PlayerHookSlot::operator bool() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

bool PlayerHookSlot::invoke(QImage& bitmap, int64_t ptsUs) const {
    std::lock_guard lock(mutex_);
    if (!handler_)
        return false;
    // A copy, so that the handler may replace itself while it runs.
    const THookEvent handler = handler_;
    handler(bitmap, ptsUs);
    return true;
}

} // namespace vorlin::media
