/*
 * Turns a list of jobs and the two ini files into converter tasks. ReadRunSettings loads snapshots
 * of the settings and format profile, settles the format code, repairs stored values and picks the
 * output folder. PrepareTasks then takes each job through probing, option building, a crop check
 * and output-name reservation, and hands the jobs that pass to the converter, collecting skipped
 * files, refusals and warnings in PreparedRun. Each reserved name is added to the taken set that
 * ReserveOutputName receives for later jobs; a caller's set carries it across runs. Small helpers
 * give expected lengths, progress percentages, priorities and shortened labels.
 */
#include "jobs/ConversionRun.h"

#include "media/probe/ProbedSource.h"

#include "formats/DeliveredFiles.h"
#include "formats/FormatCatalog.h"
#include "formats/IniFile.h"
#include "formats/NumericText.h"
#include "formats/OptionBuilder.h"
#include "formats/OutputName.h"
#include "model/JobRecord.h"
#include "platform/Platform.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>

namespace vorlin::jobs {

namespace {

// The format a settings file without a code converts to.
constexpr int kDefaultFormatCode = 1;
constexpr int kNoFormatCode = std::numeric_limits<int>::min();

// The stored format code; the default when there is none; nothing when it is not a format's.
std::optional<int> storedFormatCode(const formats::IniSnapshot& settings) {
    // A missing key means the default code 1; a key that is present but whose value is not among
    // formatCodes gives nullopt.
    if (!settings.value("settings", "FormatCode"))
        return kDefaultFormatCode;
    const int code = settings.integer("settings", "FormatCode", kNoFormatCode);
    const auto& codes = formats::formatCodes();
    return std::ranges::find(codes, code) != codes.end() ? std::optional<int>(code) : std::nullopt;
}

} // namespace

RunSettings ReadRunSettings(const RunFiles& files) {
    RunSettings s;
    s.files = files;
    // A file that cannot be loaded becomes an empty snapshot, so every later lookup takes its
    // default.
    s.settings = formats::IniSnapshot::load(files.settingsFile).value_or(formats::IniSnapshot());
    s.profile = formats::IniSnapshot::load(files.formatFile).value_or(formats::IniSnapshot());
    // A damaged format code converts with the default format, and says so.
    const std::optional<int> known = storedFormatCode(s.settings);
    s.formatCode = known.value_or(kDefaultFormatCode);
    // Repairs use the settled code, so a damaged code repairs against the default format.
    s.repairs = formats::repairDroppedStreams(files.settingsFile, files.formatFile, s.formatCode);
    // Prepended so that the unknown-code warning comes before the repair warnings.
    if (!known)
        s.repairs.warnings.prepend(
            QStringLiteral("The setting FormatCode=%1 under [settings] is not a known format "
                           "code; converting to %2 (code %3)")
                .arg(formats::quotedValue(
                         s.settings.value("settings", "FormatCode").value_or(QString())),
                     formats::formatTextOfCode(kDefaultFormatCode))
                .arg(kDefaultFormatCode));
    // Without OutPutDir the platform's default output folder is used.
    s.outputFolder =
        s.settings.value("settings", "OutPutDir").value_or(platform::defaultOutputFolder());
    return s;
}

QString OutputSuffix(const formats::IniSnapshot& profile, int formatCode) {
    // Example: FileExt=avi in the format's section gives ".avi"; no key gives ".mp4".
    return "." + profile.value(formats::formatSection(formatCode), "FileExt").value_or("mp4");
}

// Reads both files anew on each call and settles the code as a run does, but without repairs,
// warnings or a taken set, so it previews a name and reserves nothing.
QString PlannedOutputName(const RunFiles& files, const QString& sourcePath,
                          QString* folderWarning) {
    const auto settings =
        formats::IniSnapshot::load(files.settingsFile).value_or(formats::IniSnapshot());
    const auto profile =
        formats::IniSnapshot::load(files.formatFile).value_or(formats::IniSnapshot());
    const int formatCode = storedFormatCode(settings).value_or(kDefaultFormatCode);
    return formats::MakeOutputName(files.settingsFile, sourcePath,
                                   OutputSuffix(profile, formatCode), nullptr, folderWarning);
}

PreparedRun PrepareTasks(MediaConverter& converter, const std::vector<RunJob>& jobs,
                         const RunFiles& files, const formats::FrameSizePolicy& frameSize,
                         QSet<QString>* takenNames) {
    // Fresh settings for this preparation only; the overload below lets callers reuse settings
    // they already read.
    RunSettings settings = ReadRunSettings(files);
    return PrepareTasks(converter, jobs, settings, frameSize, takenNames);
}

PreparedRun PrepareTasks(MediaConverter& converter, const std::vector<RunJob>& jobs,
                         RunSettings& settings, const formats::FrameSizePolicy& frameSize,
                         QSet<QString>* takenNames) {
    PreparedRun run;
    // Tasks from an earlier preparation are dropped before new ones are added.
    converter.ClearTasks();
    QSet<QString> ownNames;
    QSet<QString>& taken = takenNames ? *takenNames : ownNames;
    const RunFiles& files = settings.files;
    const int formatCode = settings.formatCode;
    const QString section = formats::formatSection(formatCode);
    const QString suffix = OutputSuffix(settings.profile, formatCode);
    // Without parazoom in the format's section the zoom mode is "lbox".
    const QString zoomMode = settings.settings.value(section, "parazoom").value_or("lbox");
    formats::OptionFiles optionFiles{files.settingsFile, files.formatFile, settings.repairs.values,
                                     &settings.settings, &settings.profile};
    // Each file goes down once: probed (its file kept open for the run), planned, named, and
    // handed to the converter as a finished task.
    for (const RunJob& job : jobs) {
        TlvFilesRecord& record = *job.record;
        media::ProbedSource source = media::probeSource(record.SourceFile);
        if (!source.ok()) {
            run.skipped << record.SourceFile;
            run.skipReasons.insert(record.SourceFile, source.error);
            continue;
        }
        const MediaProbe& probe = *source.probe;
        TInputOptions input;
        input.InputFileName = record.SourceFile;
        if (record.TrimStart >= 0)
            input.StartTime = record.TrimStart;
        // Jobs that follow the format have their record's zoom overwritten with the format's mode.
        if (job.zoom == ZoomSource::Format)
            record.ZoomMode = zoomMode;

        TOutputOptions options;
        if (record.hasCrop()) {
            options.BandTop = record.CropTop;
            options.BandBottom = record.CropBottom;
            options.BandLeft = record.CropLeft;
            options.BandRight = record.CropRight;
        }
        // Stored values that would silently drop a stream the format has give way to the
        // profile's default, with a warning.
        for (const QString& warning : settings.repairs.warnings) {
            if (!run.warnings.contains(warning))
                run.warnings << warning;
        }
        if (const QString notice = formats::CopyReencodeNotice(record, formatCode);
            !notice.isEmpty())
            run.warnings << QFileInfo(record.SourceFile).fileName() + ": " + notice;
        const formats::SourceFacts facts = formats::sourceFacts(probe);
        if (const auto answer = formats::BuildOutputOptions(record, formatCode, options, facts,
                                                            input, optionFiles, frameSize))
            run.frameSizeAnswers.emplace_back(job.row, *answer);
        // A crop that leaves no picture is refused here, in words, before the filters would
        // fail on it.
        if (const QString why = formats::CropRefusal(record, facts);
            !options.VideoDisabled && !why.isEmpty()) {
            run.refused.push_back({job.row, record.SourceFile, why});
            continue;
        }
        QString folderWarning;
        QString reserveError;
        const std::optional<QString> reserved =
            formats::ReserveOutputName(files.settingsFile, probe.ProbeFileName(), suffix, &taken,
                                       &folderWarning, &reserveError, &settings.outputFolder);
        if (!folderWarning.isEmpty())
            run.folderWarnings << folderWarning;
        // A failed reservation skips the file with its reason, like a failed probe.
        if (!reserved) {
            run.skipped << record.SourceFile;
            run.skipReasons.insert(record.SourceFile, reserveError);
            continue;
        }
        const QString output = *reserved;
        options.OutputFileName = output;
        // The trimmed length is what the user asked for: the output ends there.
        if (record.TrimLength > 0)
            options.RecordingTime = record.TrimLength;
        options.CustomHook = record.needsFrameHook();
        const int64_t lengthUs = ExpectedLengthUs(probe.ProbeFileInfo().Duration, record);
        converter.AddProbedTask(std::move(source), input, options);
        // The name is marked taken only after the task is added, so later jobs in this run and in
        // the caller's set avoid it.
        taken.insert(output);
        run.taskRows.push_back(job.row);
        run.outputs << output;
        run.lengthsUs.push_back(lengthUs);
    }
    return run;
}

// Lengths are in microseconds. Example: a 60 s source with TrimStart 10 s and TrimLength 30 s
// gives 50 s, then 30 s. With an unknown duration (0) the trim length is used alone; a negative
// TrimStart counts as 0.
int64_t ExpectedLengthUs(int64_t sourceDurationUs, const TlvFilesRecord& record) {
    int64_t lengthUs =
        sourceDurationUs > 0 ? sourceDurationUs - std::max<int64_t>(0, record.TrimStart) : 0;
    if (record.TrimLength > 0)
        lengthUs = lengthUs > 0 ? std::min(lengthUs, record.TrimLength) : record.TrimLength;
    return std::max<int64_t>(0, lengthUs);
}

std::optional<TThreadPriority> PriorityFromSetting(int value) {
    // Values 0 to 3 map directly onto TThreadPriority; any other value gives nullopt.
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<TThreadPriority>(value);
}

int64_t ProgressPercent(int64_t currentUs, int64_t totalUs) {
    if (totalUs <= 0)
        return 0;
    // Example: 30,000,000 of 120,000,000 µs gives 25. Times past the total clamp to 100, and a
    // total of zero or less gives 0.
    return std::clamp<int64_t>(currentUs * 100 / totalUs, 0, 100);
}

QString OutputLabelText(const QString& path) {
    // Example: a 60-character path ending in ".mp4" becomes its first 44 characters, "..", and
    // ".mp4", which is 50 characters; without a suffix the result is 46.
    if (path.length() <= 50)
        return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(44) + ".." + (suffix.isEmpty() ? QString() : "." + suffix);
}

} // namespace vorlin::jobs
