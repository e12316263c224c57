#pragma once

// Hands work from any thread to the thread of a QObject, in order. The work waits in a queue
// of our own, guarded by a std::mutex, and Qt only carries a wake-up (a queued call by name,
// one per item): Qt's event queue synchronises with locks of its own, which ThreadSanitizer
// cannot see in the uninstrumented Qt libraries, so what a lambda carried through it would
// look like a race; the mutex makes the hand-over visible.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace vorlin::media {

class Mailbox : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Any thread: fn (moved in) runs on this object's thread after the work posted before it,
    // unless this object is destroyed first (then it is dropped).
    void post(std::function<void()> fn);

private slots:
    void deliverOne();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_; // guarded by mutex_
};

} // namespace vorlin::media
