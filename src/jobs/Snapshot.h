#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// Snapshot pictures: the settings that choose the files, the folder they go to and the
// writing of the four fixed file names. Used by the preview and the progress window.
namespace vorlin::jobs {

// Size of the small picture: the main window's video panel.
inline constexpr QSize kSmallSnapshotSize{256, 183};

// What a snapshot writes. A flag counts as on only when its stored value is exactly 1.
struct SnapshotChoice {
    bool fullSize = true;
    bool smallSize = true;
    bool bmp = true;
    bool jpg = true;
    int jpgQuality = 30; // 1..100, higher is better quality
};

SnapshotChoice ReadSnapshotChoice(const QString& settingsFile);

// The snapshot folder, created with its parents when missing. When the stored one cannot be
// created, the default folder is created and stored instead, and `warning` holds the text
// to show the user.
struct SnapshotFolder {
    QString folder;
    QString warning;
};
SnapshotFolder PrepareSnapshotFolder(const QString& settingsFile);

// The files written, in order: "Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg",
// "Snapshot_small.jpg", each only when its size and format are chosen. Existing files are
// replaced. `error` names the first file that could not be written (the rest are still tried).
struct SnapshotFiles {
    QStringList written;
    QString error;
};
SnapshotFiles WriteSnapshotFiles(const QString& folder, const QImage& full, const QImage& small,
                                 const SnapshotChoice& choice);

// The small picture of the main window: the picture stretched over the panel's size, its
// aspect not kept.
QImage SmallSnapshot(const QImage& picture);

} // namespace vorlin::jobs
