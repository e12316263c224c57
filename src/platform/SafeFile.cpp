/*
 * Writes files so that a crash leaves either the old content or the new. A temporary file beside
 * the target is written through the replaceable FileWriter, optionally synced, closed, renamed
 * into place, and the folder synced. The writer is a shared pointer swapped under a mutex; each
 * operation takes its own copy, so a swap mid-write does not free the writer in use. FolderLock
 * adds per-thread nesting over flock, and EarlyWriteback runs a thread that starts writeback of a
 * growing file.
 */
#include "platform/SafeFile.h"

#include "platform/Leftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vorlin::platform {

namespace {

std::mutex g_writerGuard;
// Never null: setFileWriter turns nullptr into a fresh system writer.
std::shared_ptr<FileWriter> g_writer = std::make_shared<FileWriter>();

// The copy is taken under the lock and stays valid after any later swap.
std::shared_ptr<FileWriter> currentWriter() {
    std::lock_guard lock(g_writerGuard);
    return g_writer;
}

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes a descriptor and removes the temporary file unless it was handed over.
class TempFile {
public:
    explicit TempFile(const QString& folder) {
        // The process id in the name lets a later start remove what a killed writer left.
        name_ =
            QFile::encodeName(folder + QLatin1Char('/') +
                              scratchTemplate(QStringLiteral(".vorlin-"), QStringLiteral(".tmp")));
        // The final 4 characters, ".tmp", stay fixed and the six X before them are replaced;
        // O_CLOEXEC keeps the descriptor out of child processes.
        fd_ = ::mkostemps(name_.data(), 4, O_CLOEXEC);
        // Kept apart from fd_, which close() clears, so the destructor still knows a file was made
        // and must be unlinked.
        created_ = fd_ >= 0;
    }
    ~TempFile() {
        close();
        // Any early return leaves the temporary file unlinked; keep() after a successful rename
        // stops this.
        if (created_ && !kept_)
            ::unlink(name_.constData());
    }
    bool opened() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const QByteArray& name() const { return name_; }
    // Closes the descriptor; close can report a delayed write error (on network file systems).
    bool close() {
        if (fd_ < 0)
            return true;
        const int rc = ::close(fd_);
        // Cleared whatever close returns, so the descriptor is never closed twice; a second call
        // returns true.
        fd_ = -1;
        return rc == 0;
    }
    void keep() { kept_ = true; }

private:
    QByteArray name_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

bool writeAll(FileWriter& writer, int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    // write may take fewer bytes than asked, so the loop advances through the buffer; EINTR
    // retries, and a zero return is reported as ENOSPC so the message has a reason.
    while (left > 0) {
        const ssize_t n = writer.write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        left -= std::size_t(n);
    }
    return true;
}

} // namespace

ssize_t FileWriter::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileWriter::fsync(int fd) {
    return ::fsync(fd);
}

int FileWriter::renameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only EINVAL (flag unsupported by the file system) and ENOSYS (no renameat2) fall back to
    // link plus unlink; EEXIST and every other error is returned.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without the flag: a hard link fails on an existing name as well.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

std::shared_ptr<FileWriter> setFileWriter(std::shared_ptr<FileWriter> writer) {
    if (!writer)
        writer = std::make_shared<FileWriter>();
    std::lock_guard lock(g_writerGuard);
    std::swap(g_writer, writer);
    return writer;
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
    return currentWriter()->renameNoReplace(QFile::encodeName(from).constData(),
                                            QFile::encodeName(to).constData()) == 0;
}

namespace {

bool syncPath(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const int rc = currentWriter()->fsync(fd);
    // fsync's errno is saved across close, so callers report the sync failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc == 0;
}

} // namespace

namespace {

// The folders this thread holds, with how often, so that a nested lock does not wait on
// itself (flock locks of two descriptors exclude each other even within one process).
thread_local std::map<QString, int> t_heldFolders;

} // namespace

FolderLock::FolderLock(const QString& folder) : key_(QFileInfo(folder).absoluteFilePath()) {
    // A nested hold only bumps the depth; its fd_ stays -1, so its destructor closes nothing.
    if (int& depth = t_heldFolders[key_]; depth > 0) {
        ++depth;
        held_ = true;
        return;
    }
    fd_ = ::open(QFile::encodeName(key_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        // operator[] above inserted a zero entry; removing it keeps a failed open from looking
        // held.
        t_heldFolders.erase(key_);
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    t_heldFolders[key_] = 1;
    held_ = true;
}

FolderLock::~FolderLock() {
    if (!held_)
        return;
    const auto found = t_heldFolders.find(key_);
    // Only the outermost holder, whose count reaches zero, erases the entry and closes the
    // descriptor, which releases the flock.
    if (found != t_heldFolders.end() && --found->second > 0)
        return;
    t_heldFolders.erase(key_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool syncFolder(const QString& folder) {
    return syncPath(folder, O_RDONLY | O_DIRECTORY);
}

bool syncFile(const QString& path) {
    return syncPath(path, O_RDONLY);
}

WriteResult writeFileSafely(const QString& path, const QByteArray& bytes, Replace mode,
                            QString* error, Durability durability) {
    const bool sync = durability == Durability::Synced;
    // Every failure yields "<what> <path>: <reason>", with the path in native separators.
    const auto failed = [&](const QString& what, int code) {
        if (error)
            *error = QStringLiteral("%1 %2: %3")
                         .arg(what, QDir::toNativeSeparators(path), errnoText(code));
        return WriteResult::Failed;
    };

    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        // isSymLink checks the entry itself, so even a dangling link counts as taken.
        if (mode == Replace::Never)
            return WriteResult::AlreadyExists;
        // Write through the link to the file it names, keeping the link itself.
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old {};
    // stat follows links; its mode supplies the permissions kept below.
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && mode == Replace::Never)
        return WriteResult::AlreadyExists;

    const std::shared_ptr<FileWriter> writer = currentWriter();
    // The temporary file sits in the target's folder so that the rename stays within one file
    // system.
    const QString folder = QFileInfo(target).absolutePath();
    TempFile temp(folder);
    if (!temp.opened())
        return failed(QStringLiteral("Cannot create a temporary file for"), errno);
    // Only permission and special bits are copied: an existing 0600 file stays 0600, and since
    // fchmod is not subject to the umask a new file gets exactly 0644.
    const mode_t permissions = exists ? (old.st_mode & 07777) : 0644;
    if (::fchmod(temp.fd(), permissions) != 0)
        return failed(QStringLiteral("Cannot set the permissions of"), errno);
    if (!writeAll(*writer, temp.fd(), bytes))
        return failed(QStringLiteral("Cannot write"), errno);
    if (sync && writer->fsync(temp.fd()) != 0)
        return failed(QStringLiteral("Cannot write"), errno);
    if (!temp.close())
        return failed(QStringLiteral("Cannot write"), errno);

    // Checked again at rename time: a file created after the stat above yields AlreadyExists
    // rather than being replaced.
    if (mode == Replace::Never) {
        if (writer->renameNoReplace(temp.name().constData(), targetName.constData()) != 0) {
            if (errno == EEXIST)
                return WriteResult::AlreadyExists;
            return failed(QStringLiteral("Cannot create"), errno);
        }
    } else if (::rename(temp.name().constData(), targetName.constData()) != 0) {
        return failed(QStringLiteral("Cannot replace"), errno);
    }
    // The temporary name now belongs to the target; keep() stops the destructor from unlinking it.
    temp.keep();
    // The new name is in place; a folder that cannot be synced is still reported, since
    // the rename might not survive a crash.
    if (sync && !syncFolder(folder))
        return failed(QStringLiteral("Cannot sync the folder of"), errno);
    return WriteResult::Written;
}

struct EarlyWriteback::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    int fd = -1;
    std::thread thread;
};

EarlyWriteback::EarlyWriteback(const QString& path) : state_(std::make_unique<State>()) {
    state_->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (state_->fd < 0)
        return;
    State* st = state_.get();
    try {
        st->thread = std::thread([st] {
            std::unique_lock lock(st->mutex);
            // The lock is released only around sync_file_range; each 15 ms timeout starts
            // writeback of the whole file (0, 0 means up to its end) without waiting for it, and a
            // set stop ends the loop.
            while (!st->wake.wait_for(lock, std::chrono::milliseconds(15),
                                      [st] { return st->stop; })) {
                lock.unlock();
                ::sync_file_range(st->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                lock.lock();
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare: the final sync simply waits for all of the file.
    }
}

EarlyWriteback::~EarlyWriteback() {
    if (state_->thread.joinable()) {
        {
            // stop is set under the mutex so the waiting predicate cannot miss it; the join comes
            // before closing the descriptor the thread uses.
            std::lock_guard lock(state_->mutex);
            state_->stop = true;
        }
        state_->wake.notify_all();
        state_->thread.join();
    }
    if (state_->fd >= 0)
        ::close(state_->fd);
}

} // namespace vorlin::platform
