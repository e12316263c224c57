#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace vorlin::formats {

// The output path for a source: the output folder (settings key OutPutDir) + the source's
// base name + "_(new)" + suffix, or "_(new_n)" with the first n = 1, 2, ... whose file does
// not exist. A folder that cannot be created is replaced by the default output folder, which
// is then stored; *folderWarning then receives the text of the message the window shows
// under the caption "Warning" (kOutputFolderWarningTitle). Names in `taken` count as
// existing, so that jobs of one run whose sources share a name do not overwrite each other.
// With `runFolder`, the folder is *runFolder (OutPutDir as the run read it) rather than the
// file's value, and a replacement by the default folder is put there as well.
QString MakeOutputName(const QString& settingsFile, const QString& sourcePath,
                       const QString& suffix, const QSet<QString>* taken = nullptr,
                       QString* folderWarning = nullptr, QString* runFolder = nullptr);

inline constexpr const char* kOutputFolderWarningTitle = "Warning";

// The name the converter writes a task's output under until the task keeps it (it then
// renames it to the final name).
QString OutputPartName(const QString& finalName);

// The name MakeOutputName gives, reserved for this process until ReleaseOutputName: no
// other run, in this process or another, gets the same name, and no existing file (or link)
// is ever replaced. The reservation is the converter's temporary file itself, created or
// opened and held under an exclusive lock (flock) that the kernel drops when the process
// ends however it ends: a live run's name is passed over, while a name whose temporary file
// a killed run left behind is taken over (the file is emptied) rather than avoided forever.
// Nothing appears under the final name until the converter renames its finished file there.
// `taken`, *folderWarning and `runFolder` as for MakeOutputName. Nothing, with the reason in
// *error, when no file can be created in the output folder.
std::optional<QString> ReserveOutputName(const QString& settingsFile, const QString& sourcePath,
                                         const QString& suffix,
                                         const QSet<QString>* taken = nullptr,
                                         QString* folderWarning = nullptr, QString* error = nullptr,
                                         QString* runFolder = nullptr);

// Ends the reservation of a name: a temporary file its task never wrote is removed, and
// the lock is dropped. Names this process did not reserve are left alone.
void ReleaseOutputName(const QString& finalName);

} // namespace vorlin::formats
