#include "formats/OutputName.h"

#include "formats/IniFile.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlin::formats {

QString MakeOutputName(const QString& settingsFile, const QString& sourcePath,
                       const QString& suffix, const QSet<QString>* taken, QString* folderWarning) {
    IniFile settings(settingsFile);
    const QString fallback = platform::defaultOutputFolder();
    QString folder = settings.readString("settings", "OutPutDir", fallback);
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

std::optional<QString> ReserveOutputName(const QString& settingsFile, const QString& sourcePath,
                                         const QString& suffix, const QSet<QString>* taken,
                                         QString* folderWarning, QString* error) {
    // The caller's names, and those another run created between our look and our create.
    QSet<QString> lost = taken ? *taken : QSet<QString>();
    for (;;) {
        const QString name = MakeOutputName(settingsFile, sourcePath, suffix, &lost, folderWarning);
        const int fd = ::open(QFile::encodeName(name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            if (error)
                *error = QStringLiteral("Cannot create the output file %1: %2")
                             .arg(QDir::toNativeSeparators(name),
                                  QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        lost.insert(name);
    }
}

void ReleaseOutputName(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(name.constData());
}

} // namespace vorlin::formats
