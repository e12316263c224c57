#pragma once

// Probes files on a thread of its own, one after another in the order they were asked for,
// so that the window's thread never waits for a slow disk or a hung source. Each answer is
// delivered on the thread that owns the worker.

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class MediaProbe;

namespace vorlin::media {

class Mailbox;

// What a probe found out about one file.
struct ProbeAnswer {
    quint64 ticket = 0;
    QString file;
    bool ok = false;
    int64_t durationUs = 0; // 0 when unknown
    QString error;          // why it could not be opened, when !ok
    // The opened probe itself, when asked for and the file opened; it is the owner's now.
    std::shared_ptr<const MediaProbe> probe;
};

class ProbeWorker : public QObject {
    Q_OBJECT
public:
    explicit ProbeWorker(QObject* parent = nullptr);
    // Ends the thread at once: a probe under way is interrupted, and nothing more arrives.
    ~ProbeWorker() override;
    ProbeWorker(const ProbeWorker&) = delete;
    ProbeWorker& operator=(const ProbeWorker&) = delete;

    // Queues a file; the ticket names its answer, which carries the opened probe when
    // `keepProbe` (for a caller that reads more than the length). Owner's thread.
    quint64 enqueue(const QString& file, bool keepProbe = false);
    // Its answer is not delivered; a probe under way is interrupted. Owner's thread.
    void cancel(quint64 ticket);
    void cancelAll();
    // Files asked for whose answer has not been delivered (nor cancelled).
    int pending() const;

signals:
    // Owner's thread, in the order the files were queued.
    void probed(const vorlin::media::ProbeAnswer& answer);

private:
    struct Job {
        quint64 ticket = 0;
        QString file;
        bool keepProbe = false;
    };
    void run();
    bool cancelled(quint64 ticket) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_; // guarded by mutex_
    quint64 nextTicket_ = 1;
    quint64 running_ = 0;       // the ticket being probed, 0 when none; guarded
    quint64 cancelBelow_ = 0;   // every ticket up to it is cancelled; guarded
    std::set<quint64> dropped_; // tickets cancelled once out of the queue; guarded
    int pending_ = 0;           // owner's thread
    bool quit_ = false;         // guarded
    Mailbox* mailbox_ = nullptr;
    std::thread thread_;
};

} // namespace vorlin::media

Q_DECLARE_METATYPE(vorlin::media::ProbeAnswer)
