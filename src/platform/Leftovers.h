#pragma once

#include <QString>

#include <optional>

namespace vorlin::platform {

// Scratch files and folders carry the process id of their maker in their name
// (`<prefix><pid>-XXXXXX<suffix>`), so that what a killed process left can be told from what a
// live one is using.

// The name pattern for mkstemp-like calls: prefix + this process's id + "-XXXXXX" + suffix.
QString scratchTemplate(const QString& prefix, const QString& suffix = QString());

// The process id in a scratch name made by scratchTemplate; nothing when the name is not one.
std::optional<long> scratchOwner(const QString& fileName, const QString& prefix,
                                 const QString& suffix = QString());

// Removes the scratch files and folders in `folder` that belong to our user and whose process
// has ended. Returns how many were removed.
int removeDeadScratch(const QString& folder, const QString& prefix,
                      const QString& suffix = QString());

} // namespace vorlin::platform
