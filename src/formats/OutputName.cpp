#include "formats/OutputName.h"

#include "formats/IniFile.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorlin::formats {

QString MakeOutputName(const QString& settingsFile, const QString& sourcePath,
                       const QString& suffix, const QSet<QString>* taken, QString* folderWarning,
                       QString* runFolder) {
    IniFile settings(settingsFile);
    const QString fallback = platform::defaultOutputFolder();
    QString folder =
        runFolder ? *runFolder : settings.readString("settings", "OutPutDir", fallback);
    // QDir("") is the working folder and counts as existing: a blank setting would put the
    // files at the root of the filesystem, so it takes the fallback like a folder that
    // cannot be made.
    const bool blank = folder.trimmed().isEmpty();
    if (blank || (!QDir(folder).exists() && !QDir().mkpath(folder))) {
        if (folderWarning)
            *folderWarning = "Cannot create output directory:" + folder +
                             ".It will create default directory " + fallback + "!";
        QDir().mkpath(fallback);
        settings.writeString("settings", "OutPutDir", fallback);
        folder = fallback;
        if (runFolder)
            *runFolder = fallback;
    }
    if (!folder.endsWith('/') && !folder.endsWith(QDir::separator()))
        folder += '/';
    const QString base = folder + QFileInfo(sourcePath).completeBaseName();
    const auto free = [taken](const QString& name) {
        return !QFileInfo::exists(name) && !(taken && taken->contains(name));
    };
    QString candidate = base + "_(new)" + suffix;
    for (int n = 1; !free(candidate); ++n)
        candidate = base + "_(new_" + QString::number(n) + ")" + suffix;
    return candidate;
}

namespace {

// The locks this process holds: final name -> descriptor of its temporary file.
std::mutex g_reservedGuard;
std::map<QString, int> g_reserved;

// Whether anything, a dangling link included, is there.
bool nameTaken(const QByteArray& name) {
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0;
}

enum class Claim { Reserved, Busy, Retry, Failed };

// Every temporary output file we create carries this extended attribute, so that a later run
// takes over only files of ours that a killed run left, never a file of somebody else's that
// happens to have the name (a browser's partial download, a hard link to another file).
constexpr char kPartMark[] = "user.vorlin.part";

bool markedOurs(int fd) {
    char value[8];
    return ::fgetxattr(fd, kPartMark, value, sizeof value) >= 0;
}

// Opens an existing temporary file that may be ours: a plain file of our user with no other
// name (a FIFO or device is never opened, a hard link to another file never touched). The
// descriptor, or -errno (-ENOENT when it has gone) when it cannot be ours.
int openIfOurs(const QByteArray& part) {
    struct stat st {};
    if (::lstat(part.constData(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        return -EPERM;
    const int fd = ::open(part.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
        opened.st_nlink != 1) {
        ::close(fd);
        return -EPERM;
    }
    return fd;
}

// Removes the temporary files that killed runs of ours left in a folder: marked as ours, held
// by no live run.
void removeStaleParts(const QString& folder) {
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.part")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : names) {
        const QByteArray part = QFile::encodeName(folder + QLatin1Char('/') + entry);
        const int fd = openIfOurs(part);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && markedOurs(fd) && ::fstat(fd, &held) == 0 &&
            ::lstat(part.constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            ::unlink(part.constData());
        ::close(fd);
    }
}

// Each output folder is cleaned once per process, at its first reservation.
void cleanFolderOnce(const QString& folder) {
    static std::mutex guard;
    static QSet<QString> cleaned;
    {
        std::lock_guard lock(guard);
        if (cleaned.contains(folder))
            return;
        cleaned.insert(folder);
    }
    removeStaleParts(folder);
}

// Tries to hold `part` for the final name `name`.
Claim claim(const QByteArray& name, const QByteArray& part, int* fdOut) {
    int fd = ::open(part.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    const bool created = fd >= 0;
    if (!created) {
        if (errno != EEXIST)
            return Claim::Failed;
        fd = openIfOurs(part);
        if (fd == -ENOENT)
            return Claim::Retry;
        if (fd < 0)
            return Claim::Busy;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Claim::Busy; // a live run writes it
    }
    // The holder before us may have renamed or removed the file between our open and our
    // lock: the lock counts only for the file that still has the name.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(part.constData(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return Claim::Retry;
    }
    if (created) {
        // Without extended attributes (some file systems) the file is still ours while we hold
        // it; a leftover of it is then passed over rather than taken over.
        ::fsetxattr(fd, kPartMark, "1", 1, 0);
    } else if (!markedOurs(fd)) {
        ::close(fd);
        return Claim::Busy; // not ours: left as it is
    }
    if (nameTaken(name)) {
        ::close(fd);
        if (created)
            ::unlink(part.constData());
        return Claim::Busy;
    }
    // What a killed run left is no one's any more.
    if (held.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return Claim::Failed;
    }
    *fdOut = fd;
    return Claim::Reserved;
}

} // namespace

QString OutputPartName(const QString& finalName) {
    return finalName + QStringLiteral(".part");
}

std::optional<QString> ReserveOutputName(const QString& settingsFile, const QString& sourcePath,
                                         const QString& suffix, const QSet<QString>* taken,
                                         QString* folderWarning, QString* error,
                                         QString* runFolder) {
    // The caller's names, and those another run holds or finished meanwhile.
    QSet<QString> passed = taken ? *taken : QSet<QString>();
    for (;;) {
        const QString name =
            MakeOutputName(settingsFile, sourcePath, suffix, &passed, folderWarning, runFolder);
        cleanFolderOnce(QFileInfo(name).absolutePath());
        const QByteArray bytes = QFile::encodeName(name);
        if (nameTaken(bytes)) { // a dangling link, which MakeOutputName does not see
            passed.insert(name);
            continue;
        }
        int fd = -1;
        switch (claim(bytes, QFile::encodeName(OutputPartName(name)), &fd)) {
        case Claim::Reserved: {
            std::lock_guard lock(g_reservedGuard);
            g_reserved[name] = fd;
            return name;
        }
        case Claim::Busy:
            passed.insert(name);
            break;
        case Claim::Retry:
            break;
        case Claim::Failed:
            if (error)
                *error = QStringLiteral("Cannot create the output file %1: %2")
                             .arg(QDir::toNativeSeparators(name),
                                  QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
    }
}

void ReleaseOutputName(const QString& finalName) {
    int fd = -1;
    {
        std::lock_guard lock(g_reservedGuard);
        const auto found = g_reserved.find(finalName);
        if (found == g_reserved.end())
            return;
        fd = found->second;
        g_reserved.erase(found);
    }
    // Removed while still held, and only when it is the file we hold and nothing was written.
    const QByteArray part = QFile::encodeName(OutputPartName(finalName));
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(part.constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && named.st_size == 0)
        ::unlink(part.constData());
    ::close(fd);
}

} // namespace vorlin::formats
