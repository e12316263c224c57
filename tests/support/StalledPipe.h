#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vorlin::test {

// A named pipe standing in for a file that is slow to come: whoever opens it for reading
// waits in open(2) until the pipe is fed or released. Nothing here ever hangs a test: by the
// deadline (counted from construction) a pipe not yet fed is released (its reader then sees an
// empty file) and a stall ends (its reader sees the end of the file), and the destructor frees
// whatever is still held. A test that wants to show a call does not wait for the pipe checks
// expired() once the call returned: only a call that waited for the pipe sees the deadline.
class StalledPipe {
public:
    // Makes the pipe at `path` (which must not exist).
    explicit StalledPipe(QString path, int deadlineMs = 4000);
    ~StalledPipe();
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    bool made() const { return made_; }
    const QString& path() const { return path_; }

    enum class Then { Close, Stall };
    // Opens the writing end (as soon as a reader is there) and writes the bytes; then closes
    // it (the reader sees the end of the file) or keeps it open without writing more until
    // release() or the destructor.
    void feed(QByteArray bytes, Then then = Then::Close);
    // Opens and closes the writing end: the reader's open returns and finds nothing.
    void release() { feed({}, Then::Close); }
    // Bytes the reader has taken so far.
    qint64 written() const;
    // While the pipe stalls: every byte fed is written and the reader has taken it out of the
    // pipe, so its next read waits for the rest.
    bool drained() const;
    // The deadline, not the test, let the pipe go (or ended its stall).
    bool expired() const;

private:
    void writer(std::chrono::steady_clock::time_point deadline);

    QString path_;
    bool made_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool commanded_ = false;
    bool ending_ = false;
    bool opening_ = false;
    QByteArray bytes_;
    Then then_ = Then::Close;
    qint64 written_ = 0;
    int fd_ = -1; // the writing end while it is open
    bool expired_ = false;
};

} // namespace vorlin::test
