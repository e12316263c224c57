/*
 * Runs a FIFO from a writer thread so a test can hold a reader inside open(2) or partway through
 * reading. The constructor makes the FIFO and starts writer(), which waits until feed() or the
 * destructor sets commanded_, or until the deadline. It then opens the writing end, which blocks
 * until a reader comes, writes the bytes, and closes or stalls. Every field the two threads share
 * is read and changed under mutex_. The destructor sets ending_, supplies its own reader if the
 * writer still sits in open, joins the thread and removes the FIFO.
 */
#include "support/StalledPipe.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vorlin::test {

StalledPipe::StalledPipe(QString path, int deadlineMs) : path_(std::move(path)) {
    // A reader that goes away while bytes are on their way must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // mkfifo fails if the path already exists; then no thread starts and the destructor returns at
    // once.
    made_ = ::mkfifo(QFile::encodeName(path_).constData(), 0600) == 0;
    // One deadline bounds both waits in writer(), for a command and for the end of a stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    if (made_)
        thread_ = std::thread([this, deadline] { writer(deadline); });
}

StalledPipe::~StalledPipe() {
    if (!made_)
        return;
    {
        std::lock_guard lock(mutex_);
        commanded_ = true;
        ending_ = true;
    }
    cv_.notify_all();
    // A writer waiting for a reader that never comes is let through by a reader of our own.
    int ownReader = -1;
    // Polls at most 200 times, 5 ms apart (about one second), while the writer is inside open.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(mutex_);
            if (!opening_)
                break;
        }
        if (ownReader < 0)
            ownReader = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    if (ownReader >= 0)
        ::close(ownReader);
    QFile::remove(path_);
}

void StalledPipe::feed(QByteArray bytes, Then then) {
    {
        std::lock_guard lock(mutex_);
        bytes_ = std::move(bytes);
        then_ = then;
        commanded_ = true;
    }
    cv_.notify_all();
}

qint64 StalledPipe::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

bool StalledPipe::drained() const {
    std::lock_guard lock(mutex_);
    // FIONREAD reports the bytes still sitting in the pipe, which counts only once every fed byte
    // was written.
    if (fd_ < 0 || written_ < bytes_.size())
        return false;
    int unread = 0;
    return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
}

bool StalledPipe::expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
}

void StalledPipe::writer(std::chrono::steady_clock::time_point deadline) {
    QByteArray bytes;
    Then then = Then::Close;
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [this] { return commanded_; }))
            expired_ = true;
        bytes = bytes_;
        // ending_ forces Close so a destructor that arrives first is never kept waiting in a
        // stall.
        then = ending_ ? Then::Close : then_;
        // Set before open so the destructor knows the writer may be blocked there.
        opening_ = true;
    }
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY);
    {
        std::lock_guard lock(mutex_);
        opening_ = false;
    }
    if (fd < 0)
        return;
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the reader went away
        done += n;
        std::lock_guard lock(mutex_);
        written_ = done;
    }
    std::unique_lock lock(mutex_);
    // A stall ends when the destructor sets ending_ or a later feed() or release() sets then_ to
    // Close.
    if (then == Then::Stall &&
        !cv_.wait_until(lock, deadline, [this] { return ending_ || then_ == Then::Close; }))
        expired_ = true;
    fd_ = -1;
    ::close(fd);
}

} // namespace vorlin::test
