#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace vorlin::platform {

// The calls that put a file's bytes on the disk. Tests replace them to make a disk that is
// full or that fails to sync, without needing a real one.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // As ::write: bytes written, or -1 with errno set.
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    // As ::fsync: 0, or -1 with errno set.
    virtual int fsync(int fd);
    // Renames without replacing anything at `to`: 0, or -1 with errno set (EEXIST when `to`
    // is taken).
    virtual int renameNoReplace(const char* from, const char* to);
};

// Installs a writer for every later safe write and returns the one it replaces; nullptr
// puts back the system's calls.
std::shared_ptr<FileWriter> setFileWriter(std::shared_ptr<FileWriter> writer);

enum class Replace { Existing, Never };

enum class WriteResult { Written, AlreadyExists, Failed };

// Scratch files (rebuilt when lost, e.g. one run's private copy of the settings) skip the
// syncs; every write is still checked.
enum class Durability { Synced, Scratch };

// Writes `bytes` as the whole content of `path` so that the file on disk is always either the
// old complete text or the new one: a temporary file beside it is written with every write
// checked, synced, renamed into place, and the folder synced. With Replace::Never an existing
// file (or link) is kept and AlreadyExists returned. A link to an existing file is written
// through (the link stays a link); an existing file keeps its permissions, a new one gets
// rw-r--r--. On failure the old file is untouched, no temporary file is left, and *error
// (when given) says what failed and why. (Only a folder that cannot be synced after the
// rename fails with the new text already in place.)
WriteResult writeFileSafely(const QString& path, const QByteArray& bytes, Replace mode,
                            QString* error = nullptr, Durability durability = Durability::Synced);

// Moves `from` to `to` unless something exists at `to` (then false with errno EEXIST).
bool renameWithoutReplacing(const QString& from, const QString& to);

// Syncs a folder, so that a rename in it survives a crash. False with errno set on failure.
bool syncFolder(const QString& folder);

// Syncs a file's content to disk. False with errno set on failure.
bool syncFile(const QString& path);

// While it lives, a thread of its own asks the kernel every few tens of milliseconds to start
// writing a growing file's dirty pages to disk, so that the sync that ends the file waits for
// little more than its last pages. Only a hint: it never fails and never blocks its owner.
class EarlyWriteback {
public:
    explicit EarlyWriteback(const QString& path);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Holds an exclusive lock on a folder, across processes (flock on the folder itself, which the
// kernel drops when the process ends however it ends): the read-modify-write cycles of the
// settings and their repair take it, so that two processes never interleave them. Re-entrant
// within a thread. A folder that cannot be opened is not locked (held() is false) and the
// caller goes on, as before there were locks.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }

private:
    QString key_;
    int fd_ = -1;
    bool held_ = false;
};

} // namespace vorlin::platform
