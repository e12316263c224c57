/*
 * Wraps the snapshot helpers with user feedback. It prepares the folder from the settings file,
 * shows the folder's warning if there is one, writes both images as the stored choice says, and
 * shows any write error.
 */
#include "jobs/windows/SnapshotSave.h"

#include "jobs/Snapshot.h"
#include "widgets/Dialogs.h"

namespace vorlin::jobs {

QString SaveSnapshot(QWidget* parent, const QString& settingsFile, const QImage& full,
                     const QImage& small) {
    // If either image is missing, no folder is prepared and nothing is shown.
    if (full.isNull() || small.isNull())
        return {};
    const SnapshotFolder folder = PrepareSnapshotFolder(settingsFile);
    if (!folder.warning.isEmpty())
        widgets::dialogs().message(parent, "Warning", folder.warning,
                                   widgets::MessageIcon::Warning);
    const SnapshotFiles files =
        WriteSnapshotFiles(folder.folder, full, small, ReadSnapshotChoice(settingsFile));
    if (!files.error.isEmpty())
        widgets::dialogs().error(parent, widgets::applicationTitle(), files.error + ".");
    // The folder is returned even when the write failed and the error was shown.
    return folder.folder;
}

} // namespace vorlin::jobs
