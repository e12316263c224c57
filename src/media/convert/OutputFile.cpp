#include "media/convert/OutputFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vorlin::media {

OutputFile::OutputFile(QString finalName) : final_(std::move(finalName)) {}

OutputFile::~OutputFile() {
    if (!kept_)
        discard();
}

QString OutputFile::keep() {
    if (!created_)
        return QString();
    const QByteArray from = QFile::encodeName(writeName());
    const QByteArray to = QFile::encodeName(final_);
    if (std::rename(from.constData(), to.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        discard();
        return QString("Cannot rename '%1' to '%2': %3").arg(writeName(), final_, reason);
    }
    kept_ = true;
    return QString();
}

void OutputFile::discard() {
    if (created_ && !kept_)
        QFile::remove(writeName());
    created_ = false;
}

} // namespace vorlin::media
