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
QString MakeOutputName(const QString& settingsFile, const QString& sourcePath,
                       const QString& suffix, const QSet<QString>* taken = nullptr,
                       QString* folderWarning = nullptr);

inline constexpr const char* kOutputFolderWarningTitle = "Warning";

// The name MakeOutputName gives, reserved: the file is created empty and exclusively
// (O_EXCL), so no other run, in this process or another, gets the same name, and no
// existing file is ever replaced; a name taken meanwhile is passed over for the next one.
// The reserved empty file belongs to the caller's task: the converter opens it for writing,
// or writes a temporary name and renames that over it (a rename replaces the empty
// placeholder the task owns, nothing else). `taken` and *folderWarning as for
// MakeOutputName. Nothing, with the reason in *error, when no file can be created in the
// output folder.
std::optional<QString> ReserveOutputName(const QString& settingsFile, const QString& sourcePath,
                                         const QString& suffix,
                                         const QSet<QString>* taken = nullptr,
                                         QString* folderWarning = nullptr,
                                         QString* error = nullptr);

// Gives back a reserved name whose task wrote nothing: the file is removed while it is
// still empty; a file with content is kept.
void ReleaseOutputName(const QString& path);

} // namespace vorlin::formats
