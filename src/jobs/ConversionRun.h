#pragma once

#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"
#include "formats/OptionBuilder.h"
#include "media/convert/MediaConverter.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct TlvFilesRecord;

namespace vorlin::jobs {

struct RunFiles {
    QString settingsFile;
    QString formatFile;
};

// The settings and the format profile as one run reads them: each file read once, when the
// run starts, so that the run's jobs all take the values as they were then, and a long list
// costs no read per row. The default output folder a run takes for one that cannot be made
// is stored in the settings file, and kept here for the run's later jobs.
struct RunSettings {
    RunFiles files;
    formats::IniSnapshot settings;
    formats::IniSnapshot profile;
    int formatCode = 1;
    // Stored values that would drop a stream the format has, and what replaces them.
    formats::StreamRepairs repairs;
    // OutPutDir as read, or the default folder that replaced it.
    QString outputFolder;
};

RunSettings ReadRunSettings(const RunFiles& files);

// The suffix of every output name of a format: "." + the profile's FileExt for it.
QString OutputSuffix(const formats::IniSnapshot& profile, int formatCode);

// The output name a run started now would give sourcePath when none of its other jobs claims
// it first: the stored output folder and format, the files as they are now (MakeOutputName
// with the run's suffix). The job list shows it until a run reserves the name it writes
// (PreparedRun::outputs). *folderWarning as for MakeOutputName.
QString PlannedOutputName(const RunFiles& files, const QString& sourcePath,
                          QString* folderWarning = nullptr);

// Where the zoom mode of a job comes from.
enum class ZoomSource {
    Format, // the format's stored zoom replaces the record's, as every Start of the window does
    Record, // the record's own zoom (a batch job file that names one)
};

// One checked row of the job list: its index in the list and its record.
struct RunJob {
    int row = -1;
    TlvFilesRecord* record = nullptr;
    ZoomSource zoom = ZoomSource::Format;
};

// A job the run cannot convert as it stands, and why.
struct RefusedJob {
    int row = -1;
    QString file;
    QString reason;
};

struct PreparedRun {
    // Task index -> list row (TaskRows); aligned with the converter's task indices.
    std::vector<int> taskRows;
    // Output file of each task, in task order.
    QStringList outputs;
    // Media length each task is expected to convert (the trimmed length), in task order.
    std::vector<int64_t> lengthsUs;
    // Source files that could not be opened at Start (or given an output name) and were
    // left out, in list order.
    QStringList skipped;
    // Why each skipped file was left out (the library's reason), by source file.
    QHash<QString, QString> skipReasons;
    // What the run repaired to convert (a stream the stored settings would drop), one line
    // each, without repeats.
    QStringList warnings;
    // Texts of the output-folder warnings (caption formats::kOutputFolderWarningTitle), for
    // the caller to show; the default folder has replaced the one that could not be made.
    QStringList folderWarnings;
    // Rows whose stored frame size was malformed, with the answer the policy gave.
    std::vector<std::pair<int, formats::FrameSizeQuestion>> frameSizeAnswers;
    // Jobs whose settings cannot work on their source (a crop larger than the picture).
    std::vector<RefusedJob> refused;
};

// Registers one converter task per job, in order: input options (file, start time), the
// output name in the output folder (reserved, see ReserveOutputName; the caller gives every
// name in outputs back with ReleaseOutputName when the run is over), the
// format's options from the option builder, the crop
// bands, the trim length as recording time and the frame-hook switch. Jobs whose file can
// no longer be opened are skipped and jobs whose crop leaves no picture are refused, so task
// indices and taskRows stay aligned. Clears the converter's tasks first. Names in *taken (and
// those handed out here, which are added to it) count as taken, so that runs on several
// converters never share an output name.
// The settings are read once, at the start (ReadRunSettings).
PreparedRun PrepareTasks(MediaConverter& converter, const std::vector<RunJob>& jobs,
                         const RunFiles& files, const formats::FrameSizePolicy& frameSize = {},
                         QSet<QString>* taken = nullptr);
// The same with the settings a run read before (runs of one file at a time that make up one
// batch); the output folder's replacement, if one is taken, is kept in `settings`.
PreparedRun PrepareTasks(MediaConverter& converter, const std::vector<RunJob>& jobs,
                         RunSettings& settings, const formats::FrameSizePolicy& frameSize = {},
                         QSet<QString>* taken = nullptr);

// The media length a job converts: the source's duration (microseconds, -1 when unknown)
// after TrimStart, cut to TrimLength; 0 when nothing is known.
int64_t ExpectedLengthUs(int64_t sourceDurationUs, const TlvFilesRecord& record);

// The conversion priority stored in the settings (0 idle, 1 normal, 2 lower, 3 lowest);
// nothing for any other value, which keeps the converter's priority.
std::optional<TThreadPriority> PriorityFromSetting(int value);

// Whole percent of the converted time; 0 when the total is unknown or 0.
int64_t ProgressPercent(int64_t currentUs, int64_t totalUs);

// The "File:" text of the progress dialog: the path when it has at most 50 characters,
// else its first 44 characters, "..", and the extension with its point.
QString OutputLabelText(const QString& path);

} // namespace vorlin::jobs
