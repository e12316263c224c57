#include "effects/WatermarkLayers.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace vorlin::effects {

namespace {

// Boxes and pictures are placed in source pixels; their size in points assumes 96 dpi.
constexpr int kDotsPerInch = 96;
// Point size used when an item's size is not positive (the toolkit's default).
constexpr int kDefaultPoints = 8;
// Sizes beyond this are drawn at this size: the box cuts such letters anyway.
constexpr int kMaxPixelSize = 4000;

} // namespace

QFont WatermarkFont(const TWmFont& font, bool* replaced) {
    QFont f;
    bool fallback = false;
    if (!font.Name.isEmpty() && QFontDatabase::hasFamily(font.Name)) {
        f.setFamily(font.Name);
    } else {
        // The concrete family behind the system's default (often an alias like "Sans Serif").
        f.setFamily(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
        fallback = !font.Name.isEmpty();
    }
    const int64_t points = font.Size > 0 ? font.Size : kDefaultPoints;
    // Point size to pixels as the placing editor does it: rounded, halves away from zero.
    const int64_t pixels = (points * kDotsPerInch + 36) / 72;
    f.setPixelSize(int(std::clamp<int64_t>(pixels, 1, kMaxPixelSize)));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    f.setStyleStrategy(QFont::PreferAntialias);
    if (replaced)
        *replaced = fallback;
    return f;
}

QString FormatSeconds(int32_t seconds) {
    const int32_t s = std::max(seconds, 0);
    return QString("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

QString LongTimeText(int64_t us) {
    const int64_t secs = us / 1000000;
    const int64_t ms = (us % 1000000) * 1000 / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", (long long)(secs / 60 / 60),
                             (long long)((secs / 60) % 60), (long long)(secs % 60), (long long)ms);
}

QString WaterMarkCaption(const QString& sourcePath) {
    if (sourcePath.size() <= 55)
        return "Water Mark  " + sourcePath;
    const QString suffix = QFileInfo(sourcePath).suffix();
    return "Water Mark  " + sourcePath.left(50) + ".." + (suffix.isEmpty() ? "" : "." + suffix) +
           "  ";
}

QSize TextBoxSize(const QString& text, const TWmFont& font) {
    if (text.isEmpty())
        return {};
    const QFontMetricsF metrics(WatermarkFont(font));
    return QSize(int(std::ceil(metrics.horizontalAdvance(text))), int(std::ceil(metrics.height())));
}

QImage TextLayerImage(const TWmRec& item) {
    if (item.Text.isEmpty() || item.TextWidth <= 0 || item.TextHeight <= 0)
        return {};
    // Drawn like the conversion's text box: letters from the box's top-left corner, one line,
    // cut at the box's edges.
    QImage layer(item.TextWidth, item.TextHeight, QImage::Format_ARGB32_Premultiplied);
    layer.fill(item.HasBackColor ? QColor(item.BackColor.rgb()) : QColor(Qt::transparent));
    const QFont font = WatermarkFont(item.Font);
    QString line = item.Text;
    for (QChar& c : line) {
        if (c == '\n' || c == '\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = ' ';
    }
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(QColor(item.Font.Color.rgb()));
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), line);
    return layer;
}

QString PictureFileProblem(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("file not found")
                               : QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? QStringLiteral("a folder, not a picture")
                                   : QStringLiteral("not a regular file");
    return QString();
}

QImage ReadWatermarkPicture(const QString& path, QString* error) {
    // A device or pipe is never read: /dev/zero would never end.
    if (const QString problem = PictureFileProblem(path); !problem.isEmpty()) {
        if (error)
            *error = problem;
        return {};
    }
    QImageReader reader(path);
    const QByteArray format = reader.format().toLower();
    if (format != "bmp" && format != "png" && format != "jpeg" && format != "jpg") {
        if (error)
            *error = QStringLiteral("not a BMP, PNG or JPEG picture");
        return {};
    }
    QImage image = reader.read();
    if (image.isNull() && error)
        *error = reader.errorString();
    return image;
}

} // namespace vorlin::effects
