/*
 * Reads the snapshot choices and folder from the settings file and writes the chosen pictures.
 * ReadSnapshotChoice and PrepareSnapshotFolder work on the settings; WriteSnapshotFiles then
 * writes each wanted size and format into that folder through writeImage.
 */
#include "jobs/Snapshot.h"

#include "formats/IniFile.h"
#include "platform/Platform.h"

#include <QDir>
#include <QImageWriter>
#include <QSaveFile>

namespace vorlin::jobs {

namespace {

const QString kSettings = QStringLiteral("settings");

bool flagOn(const formats::IniFile& ini, const char* key) {
    // A missing key defaults to 1, so every flag is on until the settings store another value.
    return ini.readInteger(kSettings, QString::fromLatin1(key), 1) == 1;
}

// Writes through a temporary file, so a failed write never leaves half a picture under the
// name of the previous snapshot.
bool writeImage(const QImage& image, const QString& path, const char* format, int quality) {
    QSaveFile file(path);
    // Until commit, the data goes to a temporary file; cancelWriting discards it, so the existing
    // snapshot stays in place.
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

SnapshotChoice ReadSnapshotChoice(const QString& settingsFile) {
    const formats::IniFile ini(settingsFile);
    SnapshotChoice c;
    c.fullSize = flagOn(ini, "snapFullSize");
    c.smallSize = flagOn(ini, "snapSmallSize");
    c.bmp = flagOn(ini, "snapBmp");
    c.jpg = flagOn(ini, "snapJpg");
    // Out-of-range values are pulled in rather than refused: 0 becomes 1 and 150 becomes 100.
    c.jpgQuality = std::clamp(ini.readInteger(kSettings, "jpgCmp", 30), 1, 100);
    return c;
}

SnapshotFolder PrepareSnapshotFolder(const QString& settingsFile) {
    formats::IniFile ini(settingsFile);
    const QString fallback = platform::defaultOutputFolder();
    SnapshotFolder result;
    result.folder = ini.readString(kSettings, "SnapOutPutDir", fallback);
    // mkpath also succeeds for a folder that already exists; the isDir check then refuses a path
    // that names a file.
    if (!result.folder.isEmpty() && QDir().mkpath(result.folder) &&
        QFileInfo(result.folder).isDir())
        return result;
    result.warning = "Cannot create output directory:" + result.folder +
                     ".It will create default directory " + fallback + "!";
    QDir().mkpath(fallback);
    // The default folder replaces the stored one, so later snapshots go there without this
    // warning.
    ini.writeString(kSettings, "SnapOutPutDir", fallback);
    result.folder = fallback;
    return result;
}

SnapshotFiles WriteSnapshotFiles(const QString& folder, const QImage& full, const QImage& small,
                                 const SnapshotChoice& choice) {
    struct File {
        const char* name;
        bool wanted;
        const QImage& picture;
        const char* format;
    };
    const File files[] = {
        {"Snapshot_full.bmp", choice.fullSize && choice.bmp, full, "BMP"},
        {"Snapshot_small.bmp", choice.smallSize && choice.bmp, small, "BMP"},
        {"Snapshot_full.jpg", choice.fullSize && choice.jpg, full, "JPEG"},
        {"Snapshot_small.jpg", choice.smallSize && choice.jpg, small, "JPEG"},
    };
    const QDir dir(folder);
    SnapshotFiles result;
    for (const File& f : files) {
        if (!f.wanted)
            continue;
        const QString path = dir.filePath(QString::fromLatin1(f.name));
        // A failure does not stop the loop; only the first failing path goes into error.
        if (writeImage(f.picture, path, f.format, choice.jpgQuality))
            result.written << path;
        else if (result.error.isEmpty())
            result.error = "Cannot write the snapshot picture " + QDir::toNativeSeparators(path);
    }
    return result;
}

QImage SmallSnapshot(const QImage& picture) {
    return picture.scaled(kSmallSnapshotSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace vorlin::jobs
