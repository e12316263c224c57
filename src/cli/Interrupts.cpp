/*
 * Installs SIGINT and SIGTERM handlers that turn the first signal into one byte on a non-blocking
 * pipe. A QSocketNotifier watches the pipe, and readPipe emits interrupted() on the event loop's
 * thread. A second signal bypasses the event loop: the handler removes the files and folders last
 * published by setLeftovers, then exits with 128 plus the signal number. All state lives in
 * file-level globals, so only one watch may exist at a time.
 */
#include "cli/Interrupts.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorlin::cli {
namespace {

// What the handler may touch: plain descriptors, atomics, and a list of C strings built
// before it is published and never changed afterwards.
struct Leftovers {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// A read end of -1 means nothing was installed, and the destructor then does nothing.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
// Lists are only ever added (a handler may be reading an older one), never freed.
std::deque<Leftovers> g_leftoverLists;
// The handler loads this pointer once, so it sees either a complete older list or a complete newer
// one.
std::atomic<const Leftovers*> g_leftovers{nullptr};
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

void removeLeftovers() {
    const Leftovers* left = g_leftovers.load();
    if (left == nullptr)
        return;
    for (const std::string& file : left->files)
        ::unlink(file.c_str());
    for (const std::string& folder : left->folders)
        ::rmdir(folder.c_str());
}

extern "C" void onSignal(int signalNumber) {
    const int savedErrno = errno;
    // fetch_add returns the earlier count, so exactly one signal takes the quiet path, even when
    // two arrive together.
    if (g_count.fetch_add(1) == 0) {
        g_first.store(signalNumber);
        const char byte = static_cast<char>(signalNumber);
        // Because the pipe is non-blocking, a full pipe cannot block the handler. One byte is
        // enough, since the number itself is read from g_first.
        [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
        errno = savedErrno;
        return;
    }
    removeLeftovers();
    ::_exit(exitCodeForSignal(signalNumber));
}

} // namespace

InterruptWatch::InterruptWatch() {
    g_count.store(0);
    g_first.store(0);
    // If pipe2 fails, no notifier or handler is installed, so signals keep their previous
    // handling.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &InterruptWatch::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, calls interrupted by the first signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previousInt);
    ::sigaction(SIGTERM, &action, &g_previousTerm);
}

InterruptWatch::~InterruptWatch() {
    if (g_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    // The notifier is dropped before the pipe is closed, so it never watches a closed descriptor.
    notifier_.reset();
    g_leftovers.store(nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

int InterruptWatch::signalNumber() const {
    return g_first.load();
}

void InterruptWatch::setLeftovers(const QList<QByteArray>& files,
                                  const QList<QByteArray>& folders) {
    // Each call appends a new list. The deque keeps older lists at their addresses, because a
    // handler may still be reading one of them.
    Leftovers& next = g_leftoverLists.emplace_back();
    for (const QByteArray& file : files)
        next.files.emplace_back(file.constData(), size_t(file.size()));
    for (const QByteArray& folder : folders)
        next.folders.emplace_back(folder.constData(), size_t(folder.size()));
    // The pointer is published only after the list is complete.
    g_leftovers.store(&next);
}

void InterruptWatch::readPipe() {
    char byte = 0;
    // Drains every byte, so the notifier stops firing. The loop ends when the non-blocking read
    // finds the pipe empty.
    while (::read(g_pipe[0], &byte, 1) == 1) {
    }
    if (const int signalNumber = g_first.load())
        emit interrupted(signalNumber);
}

} // namespace vorlin::cli
