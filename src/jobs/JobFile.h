#pragma once

#include "formats/IniFile.h"
#include "model/JobRecord.h"

#include <QString>

#include <optional>

namespace vorlin::jobs {

// Reads a batch job file: section "job" holds job-record fields applied to every file
// (TrimStart, TrimLength in microseconds, CropTop, CropBottom, CropLeft, CropRight, ZoomMode,
// Brightness, Contrast, Saturation, Exposure) and sections "wm0", "wm1", ... hold watermark
// items with the item's field names (FontName, FontSize, FontStyle of the letters b, i, u, s,
// FontColor and BackColor as #rrggbb). Nothing (and the reason in *error) when the file
// cannot be read or a value is malformed. ZoomMode is one of "full", "lbox", "pan", "center";
// *zoomGiven tells whether the file names one.
// The file is read once; a number that does not fit its field is malformed, and so is an
// item Kind other than 0 (text) and 1 (picture). A section that appears twice is an error
// (which one applies cannot be told); items are read in number order, and *warnings names
// a gap in their numbers and any section that is not a job file's.
std::optional<TlvFilesRecord> ReadJobFile(const QString& path, QString* error = nullptr,
                                          bool* zoomGiven = nullptr,
                                          QStringList* warnings = nullptr);

// The same for a job file's text already read.
std::optional<TlvFilesRecord> ParseJobText(const formats::IniSnapshot& ini,
                                           QString* error = nullptr, bool* zoomGiven = nullptr,
                                           QStringList* warnings = nullptr);

} // namespace vorlin::jobs
