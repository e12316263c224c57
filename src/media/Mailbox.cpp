#include "media/Mailbox.h"

#include <utility>

namespace vorlin::media {

void Mailbox::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    // One wake-up per item, so that a nested event loop in one item still delivers the next.
    QMetaObject::invokeMethod(this, "deliverOne", Qt::QueuedConnection);
}

void Mailbox::deliverOne() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
        fn = std::move(pending_.front());
        pending_.pop_front();
    }
    fn();
}

} // namespace vorlin::media
