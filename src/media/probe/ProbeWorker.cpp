/*
 * Runs probes one at a time on a private thread and delivers each answer on the owner's thread
 * through a Mailbox. enqueue issues increasing tickets and the thread takes jobs in order. Each
 * probe is given an abandon callback that polls cancelled(). The posted answer decrements pending_
 * and emits probed only if its ticket is still wanted. A ticket can be cancelled in three ways: it
 * is removed while still queued, it is marked in dropped_ once under way, or cancelAll raises a
 * threshold that covers every ticket issued so far.
 */
#include "media/probe/ProbeWorker.h"

#include "media/probe/MediaProbe.h"
#include "media/Mailbox.h"

namespace vorlin::media {

ProbeWorker::ProbeWorker(QObject* parent) : QObject(parent), mailbox_(new Mailbox(this)) {
    // Registering the type lets ProbeAnswer be carried by queued signal connections.
    qRegisterMetaType<ProbeAnswer>("vorlin::media::ProbeAnswer");
    thread_ = std::thread([this] { run(); });
}

ProbeWorker::~ProbeWorker() {
    {
        std::lock_guard lock(mutex_);
        // Setting quit_ makes cancelled() true for every ticket, so a probe in progress is
        // abandoned and join does not wait for a slow source.
        quit_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

quint64 ProbeWorker::enqueue(const QString& file, bool keepProbe) {
    quint64 ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = nextTicket_++;
        queue_.push_back({ticket, file, keepProbe});
    }
    ++pending_;
    wake_.notify_one();
    return ticket;
}

void ProbeWorker::cancel(quint64 ticket) {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->ticket == ticket) {
            queue_.erase(it);
            --pending_;
            return;
        }
    // Under way or on its way to the owner: its answer is dropped when it arrives.
    if (ticket < nextTicket_)
        dropped_.insert(ticket);
}

void ProbeWorker::cancelAll() {
    std::lock_guard lock(mutex_);
    pending_ -= int(queue_.size());
    queue_.clear();
    // Every ticket issued so far now counts as cancelled. For example, after tickets up to 5 are
    // issued, nextTicket_ is 6 and the threshold becomes 5. Answers already in flight still
    // decrement pending_ when they arrive.
    cancelBelow_ = nextTicket_ - 1;
}

int ProbeWorker::pending() const {
    return pending_;
}

bool ProbeWorker::cancelled(quint64 ticket) const {
    std::lock_guard lock(mutex_);
    return quit_ || ticket <= cancelBelow_ || dropped_.count(ticket) != 0;
}

void ProbeWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = job.ticket;
        }
        auto opened = std::make_shared<MediaProbe>();
        MediaProbe& probe = *opened;
        // The abandon callback runs on this thread, locking mutex_ on every poll.
        const bool ok = probe.OpenProbe(job.file, QString(),
                                        [this, ticket = job.ticket] { return cancelled(ticket); });
        ProbeAnswer answer;
        answer.ticket = job.ticket;
        answer.file = job.file;
        answer.ok = ok;
        // An unknown (negative) duration is reported as 0.
        answer.durationUs = ok ? std::max<int64_t>(0, probe.ProbeFileInfo().Duration) : 0;
        answer.error = ok ? QString() : probe.LastError();
        if (ok && job.keepProbe)
            answer.probe = std::move(opened);
        {
            std::lock_guard lock(mutex_);
            running_ = 0;
        }
        // Cancelled or not, the answer counts down what is pending on the owner's thread,
        // which also decides there whether it still wants it.
        mailbox_->post([this, answer] {
            --pending_;
            // Whether the answer is still wanted is decided at delivery, so a cancel made after
            // posting still suppresses the signal.
            const bool wanted = !cancelled(answer.ticket);
            {
                std::lock_guard lock(mutex_);
                // Removes the ticket from dropped_ so the set does not grow with delivered
                // tickets.
                dropped_.erase(answer.ticket);
            }
            if (wanted)
                emit probed(answer);
        });
    }
}

} // namespace vorlin::media
