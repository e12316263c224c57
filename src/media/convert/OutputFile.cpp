/*
 * Keeps one task's output on disk. The muxer writes to the final name plus ".part", and
 * markCreated records that this file now exists. keep flushes it and renames it to a free name;
 * discard or the destructor removes it while it is not kept. nextOutputName gives the next name to
 * try when the target is taken.
 */
#include "media/convert/OutputFile.h"

#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vorlin::media {

namespace {

// Tries the naming rule's names this many times before giving up on a folder that fills
// faster than we look.
constexpr int kMaxRenameTries = 10000;

} // namespace

OutputFile::OutputFile(QString finalName)
    : final_(std::move(finalName)), writeName_(final_ + QStringLiteral(".part")) {}

OutputFile::~OutputFile() {
    if (!kept_)
        discard();
}

void OutputFile::markCreated() {
    created_ = true;
    // Writeback starts only once the file exists; keep and discard release it.
    writeback_ = std::make_unique<platform::EarlyWriteback>(writeName());
}

QString nextOutputName(const QString& name) {
    static const QRegularExpression numbered(QStringLiteral(R"(_\(new(?:_(\d+))?\)$)"));
    const QFileInfo info(name);
    // The suffix is the text after the last dot, so "a.tar.gz" gives "a.tar_(new_1).gz", and a
    // name without a dot gets the marker at its end.
    const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    QString stem = name.left(name.size() - suffix.size());
    int next = 1;
    // For "clip_(new_3).mp4" the stem matches with capture 3, so next is 4, the stem is chopped to
    // "clip" and the result is "clip_(new_4).mp4".
    if (const QRegularExpressionMatch m = numbered.match(stem); m.hasMatch()) {
        next = m.captured(1).isEmpty() ? 1 : m.captured(1).toInt() + 1;
        stem.chop(m.capturedLength());
    }
    return stem + QStringLiteral("_(new_%1)").arg(next) + suffix;
}

QString OutputFile::keep() {
    // When no file was created there is nothing to flush or rename, and this counts as success.
    if (!created_)
        return QString();
    writeback_.reset();
    if (!platform::syncFile(writeName())) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        discard();
        return QString("Cannot write '%1' to disk: %2").arg(writeName(), reason);
    }
    QString target = final_;
    int rc = EEXIST;
    // Each EEXIST moves to the next name; after kMaxRenameTries the code stays EEXIST and the file
    // is discarded with that reason.
    for (int tries = 0; tries < kMaxRenameTries && rc == EEXIST; ++tries) {
        if (platform::renameWithoutReplacing(writeName(), target))
            rc = 0;
        else if ((rc = errno) == EEXIST)
            target = nextOutputName(target);
    }
    if (rc != 0) {
        discard();
        return QString("Cannot rename '%1' to '%2': %3")
            .arg(writeName(), target, QString::fromLocal8Bit(std::strerror(rc)));
    }
    kept_ = true;
    keptName_ = target;
    // The file is whole under its name; a folder that cannot be synced only risks the name.
    platform::syncFolder(QFileInfo(target).absolutePath());
    return QString();
}

void OutputFile::discard() {
    writeback_.reset();
    // Only a created file that is not kept is removed; created_ is then cleared, so a second call
    // does nothing.
    if (created_ && !kept_)
        QFile::remove(writeName());
    created_ = false;
}

} // namespace vorlin::media
