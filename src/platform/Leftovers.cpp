/*
 * Names scratch entries after the process that made them and later clears those whose maker is
 * gone. scratchTemplate builds the name, scratchOwner reads the process id back out of it, and
 * removeDeadScratch lists a folder and deletes the matching entries of ended processes owned by
 * this user.
 */
#include "platform/Leftovers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlin::platform {

QString scratchTemplate(const QString& prefix, const QString& suffix) {
    // With prefix ".vorlin-", process 4321 and suffix ".tmp" this gives ".vorlin-4321-XXXXXX.tmp".
    return prefix + QString::number(::getpid()) + QStringLiteral("-XXXXXX") + suffix;
}

std::optional<long> scratchOwner(const QString& fileName, const QString& prefix,
                                 const QString& suffix) {
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    const QString middle =
        fileName.mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    // One to ten digits without a leading zero, a dash, then six letters or digits:
    // ".vorlin-4321-aB3x9Z.tmp" gives 4321.
    static const QRegularExpression pattern(QStringLiteral("^([1-9][0-9]{0,9})-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch m = pattern.match(middle);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const long pid = m.captured(1).toLong(&ok);
    return ok ? std::optional<long>(pid) : std::nullopt;
}

int removeDeadScratch(const QString& folder, const QString& prefix, const QString& suffix) {
    int removed = 0;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({prefix + QLatin1Char('*')},
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const std::optional<long> pid = scratchOwner(name, prefix, suffix);
        // A live process (or one we may not signal) keeps its scratch; so does this one.
        if (!pid || *pid == ::getpid() || ::kill(pid_t(*pid), 0) == 0 || errno != ESRCH)
            continue;
        const QString path = dir.filePath(name);
        struct stat st {};
        // lstat judges the entry itself, so a link is removed as a link; entries owned by another
        // user are left alone.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        // A folder is emptied without following links out of it.
        const bool gone = S_ISDIR(st.st_mode) ? QDir(path).removeRecursively()
                                              : ::unlink(QFile::encodeName(path).constData()) == 0;
        removed += gone ? 1 : 0;
    }
    return removed;
}

} // namespace vorlin::platform
