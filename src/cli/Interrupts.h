#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace vorlin::cli {

// SIGINT and SIGTERM for the batch command. The first signal is only noted by the handler
// (a byte into a pipe) and reaches the event loop as interrupted(), where the run stops as
// Cancel stops it in the window. A second signal ends the process at once with 128 + the
// signal number, after removing the files registered here (async-signal-safe calls only:
// unlink, rmdir, _exit). One watch at a time; the previous handlers come back when
// it is destroyed.
class InterruptWatch : public QObject {
    Q_OBJECT
public:
    InterruptWatch();
    ~InterruptWatch() override;

    // The first signal received, 0 while none came.
    int signalNumber() const;

    // Removed on the second signal: the `files` (scratch files and the temporary files of
    // the outputs), then the `folders`, in order.
    void setLeftovers(const QList<QByteArray>& files, const QList<QByteArray>& folders);

signals:
    void interrupted(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};

// The exit code of a run ended by a signal: 128 + its number.
inline int exitCodeForSignal(int signalNumber) {
    return 128 + signalNumber;
}

} // namespace vorlin::cli
