/*
 * Turns a command line into a batch conversion. ParseBatchCommandLine reads the options and keeps
 * each input's exact bytes. RunBatch either prints a help, version or format text, or prepares and
 * runs a conversion. It reads an optional job file as a template record, makes the output folder,
 * checks the stored settings and copies them into a scratch folder, where the command's overrides
 * are written. It then builds one record per input and hands them to a BatchScheduler, whose
 * callbacks print one OK, FAILED or STOPPED line per file on out, and warnings and a progress line
 * on err. As the run advances, InterruptWatch is kept told which scratch files and folders to
 * remove.
 */
#include "cli/BatchConvert.h"

#include "cli/BatchScheduler.h"
#include "cli/BatchText.h"
#include "cli/Interrupts.h"
#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"
#include "formats/OutputName.h"
#include "jobs/ConversionRun.h"
#include "jobs/JobFile.h"
#include "media/FFmpegPtr.h"
#include "platform/Leftovers.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"

#include "formats/FormatCatalog.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace vorlin::cli {
namespace {

// Writes the terminal's progress line over itself, and takes it away before other lines.
class ProgressLine {
public:
    // shown is fixed by the caller; when it is false, draw and finish do nothing and clear never
    // finds anything to erase.
    ProgressLine(std::FILE* err, bool shown) : err_(err), shown_(shown) {}
    // "\r" returns to the start of the line and "\033[K" erases what is left of a longer earlier
    // line, so each draw replaces the last in place.
    void draw(const BatchScheduler& batch) {
        if (!shown_)
            return;
        const auto& progress = batch.progress();
        const auto& estimate = progress.estimate();
        const QString line =
            ProgressLineText(batch.filesDone(), batch.fileCount(), progress.doneUs(),
                             progress.totalUs(), estimate.speed(), estimate.remainingSeconds());
        std::fprintf(err_, "\r%s\033[K", qPrintable(line));
        std::fflush(err_);
        drawn_ = true;
    }
    // Erases only when a line is on screen, so the callbacks can call it before every message at
    // no cost when the line is hidden.
    void clear() {
        if (!drawn_)
            return;
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        drawn_ = false;
    }
    // Draws the final state once more and ends it with a newline so it stays; resetting drawn_
    // keeps a later clear from erasing it.
    void finish(const BatchScheduler& batch) {
        if (!shown_)
            return;
        draw(batch);
        std::fputs("\n", err_);
        drawn_ = false;
    }

private:
    std::FILE* err_;
    bool shown_;
    bool drawn_ = false;
};

// Reasons and output names go through the same escaping as inputs, so a line break in them cannot
// split a result line.
QByteArray escaped(const QString& text) {
    return EscapedName(text.toUtf8());
}

// One result line: "<word> <input>" + the rest.
void printLine(std::FILE* out, const char* word, const QByteArray& input, const QByteArray& rest) {
    // Only the input is escaped here; callers pass rest already escaped. For example, "OK", an
    // input with a line break between "a" and "b.mov", and " -> x.mp4" give "OK a\nb.mov -> x.mp4"
    // with a literal backslash-n.
    const QByteArray line = QByteArray(word) + ' ' + EscapedName(input) + rest + '\n';
    // fwrite with the array's size writes the bytes as they are, with no text conversion.
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
}

// Nothing can be converted: every file gets its FAILED line with the reason, exit 1.
int failAll(const QList<QByteArray>& files, const QString& reason, std::FILE* out, std::FILE* err) {
    // The reason is printed once on err, then repeated on every input's FAILED line on out, so a
    // script reading out still sees one line per file.
    std::fprintf(err, "vorlin-convert: %s\n", qPrintable(reason));
    for (const QByteArray& file : files)
        printLine(out, "FAILED", file, ": " + escaped(reason));
    std::fflush(out);
    return 1;
}

// Reads the whole source into memory and writes the copy with scratch durability, replacing any
// existing file; the result is true only when the write reports Written.
bool copyForRun(const QString& from, const QString& to, QString* error) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + from + ": " + source.errorString();
        return false;
    }
    return platform::writeFileSafely(to, source.readAll(), platform::Replace::Existing, error,
                                     platform::Durability::Scratch) ==
           platform::WriteResult::Written;
}

// The path the run opens for an input. Bytes that are not valid text cannot travel through
// the library's text paths, so such a file is reached through a link with a readable name
// in the scratch folder (the output is named after that readable name).
QString openablePath(const QByteArray& raw, const QString& scratch, int index,
                     QList<QByteArray>* links, QList<QByteArray>* folders) {
    // Decoding and re-encoding give back the same bytes only when the name is valid text; such a
    // name is used directly as an absolute path.
    const QString decoded = QFile::decodeName(raw);
    if (QFile::encodeName(decoded) == raw)
        return QFileInfo(decoded).absoluteFilePath();
    // The link lives in another folder, so its target must be absolute; a relative name is joined
    // to the current folder's encoded path.
    QByteArray target = raw;
    if (!target.startsWith('/'))
        target = QFile::encodeName(QDir::currentPath()) + '/' + target;
    // One folder per input index keeps inputs with the same readable name apart, e.g. index 3
    // gives "<scratch>/in3/<name>".
    const QString folder = scratch + QStringLiteral("/in%1").arg(index);
    const QString link = folder + '/' + QFileInfo(decoded).fileName();
    // If the folder or the link cannot be made, the run falls back to the decoded path.
    if (!QDir().mkpath(folder) ||
        ::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        return QFileInfo(decoded).absoluteFilePath();
    // The link and its folder are recorded so that interrupt handling can remove them; the folders
    // are removed in the order they are listed.
    links->append(QFile::encodeName(link));
    folders->append(QFile::encodeName(folder));
    return link;
}

} // namespace

// Backslashes are doubled so escapes stay unambiguous: a name holding a backslash followed by "n"
// becomes "\\n", which cannot be confused with "\n" for a line break. All other bytes, including
// ones that are not valid text, pass unchanged.
QByteArray EscapedName(const QByteArray& name) {
    QByteArray text;
    text.reserve(name.size());
    for (const char c : name) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else
            text += c;
    }
    return text;
}

std::optional<BatchOptions> ParseBatchCommandLine(const QList<QByteArray>& args, QString* error) {
    BatchOptions options;
    // Stores the reason only when error is non-null, and returns nullopt so that each failure is a
    // single return.
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // files and fileBytes grow together, so the same index names the same input in both.
    const auto addFile = [&options](const QByteArray& raw) {
        options.files << QFile::decodeName(raw);
        options.fileBytes << raw;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QByteArray& a = args[i];
        // Checking for a value before the branches means no args[++i] below reads past the end;
        // "--jobs" as the last argument fails with "--jobs needs a value".
        const bool takesValue = a == "--format" || a == "--outdir" || a == "--job" ||
                                a == "--jobs" || a == "--bad-frame-size";
        if (takesValue && i + 1 >= args.size())
            return fail(QString::fromLocal8Bit(a) + " needs a value");
        if (a == "--format") {
            bool ok = false;
            const int code = args[++i].toInt(&ok);
            const auto& codes = formats::formatCodes();
            // The code must parse as a number and be one of the catalog's format codes.
            if (!ok || std::find(codes.begin(), codes.end(), code) == codes.end())
                return fail("unknown format code " + QString::fromLocal8Bit(args[i]));
            options.formatCode = code;
        } else if (a == "--outdir") {
            options.outputFolder = QFile::decodeName(args[++i]);
        } else if (a == "--job") {
            options.jobFile = QFile::decodeName(args[++i]);
        } else if (a == "--jobs") {
            bool ok = false;
            options.jobs = args[++i].toInt(&ok);
            // The range is 1 to kMaxJobs, so "0", "65" and "abc" all fail.
            if (!ok || options.jobs < 1 || options.jobs > kMaxJobs)
                return fail(QString("--jobs takes a number from 1 to %1, not %2")
                                .arg(kMaxJobs)
                                .arg(QString::fromLocal8Bit(args[i])));
        } else if (a == "--bad-frame-size") {
            const QByteArray answer = args[++i];
            if (answer == "source")
                options.frameSize = formats::FrameSizeQuestion::KeepSource;
            else if (answer == "default")
                options.frameSize = formats::FrameSizeQuestion::UseDefault;
            else
                return fail("--bad-frame-size takes source or default, not " +
                            QString::fromLocal8Bit(answer));
        } else if (a == "--quiet" || a == "-q") {
            options.quiet = true;
        } else if (a == "--accept-short") {
            options.acceptShort = true;
        } else if (a == "--help" || a == "-h") {
            // Help, version and list-formats only set the action and parsing goes on, so a later
            // bad option still fails and the last of these wins.
            options.action = BatchAction::Help;
        } else if (a == "--version") {
            options.action = BatchAction::Version;
        } else if (a == "--list-formats") {
            options.action = BatchAction::ListFormats;
        } else if (a == "--") {
            for (int j = i + 1; j < args.size(); ++j)
                addFile(args[j]);
            break;
        } else if (a.startsWith("-") && a != "-") {
            return fail("unknown option " + QString::fromLocal8Bit(a));
        } else {
            addFile(a);
        }
    }
    // Inputs are required only for a conversion.
    if (options.action == BatchAction::Convert && options.files.isEmpty())
        return fail("no input file");
    return options;
}

// Encodes each QString back to bytes with the file-name encoding and reuses the byte parser.
std::optional<BatchOptions> ParseBatchArguments(const QStringList& args, QString* error) {
    QList<QByteArray> bytes;
    for (const QString& a : args)
        bytes << QFile::encodeName(a);
    return ParseBatchCommandLine(bytes, error);
}

int RunBatch(const BatchOptions& options, std::FILE* out, std::FILE* err) {
    // Our lines say what the library complained about; its own lines are for the curious.
    media::setLibraryLogEcho(!options.quiet);
    // The text actions return before any settings, scratch folder or signal watch is set up.
    switch (options.action) {
    case BatchAction::Help:
        std::fputs(qPrintable(HelpText()), out);
        return kExitOk;
    case BatchAction::Version:
        std::fputs(qPrintable(VersionText()), out);
        return kExitOk;
    case BatchAction::ListFormats:
        std::fputs(qPrintable(FormatListText(platform::appDataFolder() + "vorlinmovmp4format.ini")),
                   out);
        return kExitOk;
    case BatchAction::Convert:
        break;
    }
    TlvFilesRecord templateJob;
    // A zoom named in the job file wins over the format's.
    bool zoomGiven = false;
    if (!options.jobFile.isEmpty()) {
        QString why;
        QStringList notes;
        // A job file that cannot be read is a usage error, and nothing is printed on out.
        const auto job = jobs::ReadJobFile(options.jobFile, &why, &zoomGiven, &notes);
        if (!job) {
            std::fprintf(err, "vorlin-convert: %s\n", qPrintable(why));
            return kExitUsage;
        }
        for (const QString& note : notes)
            if (!options.quiet)
                std::fprintf(err, "vorlin-convert: warning: %s: %s\n", qPrintable(options.jobFile),
                             qPrintable(note));
        templateJob = *job;
    }
    // fileBytes is used when it pairs one-to-one with files; otherwise the names are re-encoded,
    // so inputs[i] always matches files[i].
    QList<QByteArray> inputs = options.fileBytes;
    if (inputs.size() != options.files.size()) {
        inputs.clear();
        for (const QString& file : options.files)
            inputs << QFile::encodeName(file);
    }

    // Signals from here on stop the run instead of killing it.
    InterruptWatch interrupts;

    // An output folder that cannot be made is an error, not a reason to write elsewhere.
    QString outputFolder;
    if (!options.outputFolder.isEmpty()) {
        // The folder is made absolute before it is stored in the run's settings, and must end up
        // as a folder, not just any existing path.
        outputFolder = QDir(options.outputFolder).absolutePath();
        if (!QDir().mkpath(outputFolder) || !QFileInfo(outputFolder).isDir())
            return failAll(inputs, "cannot create the output folder " + outputFolder, out, err);
    }

    const QString dataFolder = platform::appDataFolder();
    const QString settingsFile = dataFolder + "vorlinmovmp4converter.ini";
    const QString formatFile = dataFolder + "vorlinmovmp4format.ini";
    const formats::SettingsCheck check = formats::prepareSettingsFiles(settingsFile, formatFile);
    for (const QString& warning : check.warnings) {
        if (!options.quiet)
            std::fprintf(err, "vorlin-convert: warning: %s\n", qPrintable(warning));
    }
    // A failed settings check fails every input with the check's error after its warnings are
    // shown.
    if (!check.ok)
        return failAll(inputs, check.error, out, err);

    // The options override the stored format and folder for this run only: the run reads a
    // private copy of the settings, and the user's file is left as it is.
    // Scratch folders of runs that were killed go first; ours carries our process id.
    platform::removeDeadScratch(QDir::tempPath(), QStringLiteral("vorlin-convert-"));
    // QTemporaryDir removes the folder when it goes out of scope at the end of RunBatch.
    QTemporaryDir scratch(QDir::tempPath() + QLatin1Char('/') +
                          platform::scratchTemplate(QStringLiteral("vorlin-convert-")));
    if (!scratch.isValid())
        return failAll(inputs, "cannot create a temporary folder: " + scratch.errorString(), out,
                       err);
    const QString runSettings = scratch.path() + "/settings.ini";
    QList<QByteArray> scratchFiles{QFile::encodeName(runSettings)};
    // The scratch folder and its settings file are registered before the copy, so a signal during
    // setup still leads to their removal.
    interrupts.setLeftovers(scratchFiles, {QFile::encodeName(scratch.path())});
    QString why;
    if (!copyForRun(settingsFile, runSettings, &why))
        return failAll(inputs, why, out, err);
    formats::IniFile ini(runSettings, formats::IniFile::Kind::Scratch);
    // The overrides are written into the copy only; a failed write fails every input with the ini
    // file's error.
    if ((options.formatCode && !ini.writeInteger("settings", "FormatCode", *options.formatCode)) ||
        (!outputFolder.isEmpty() && !ini.writeString("settings", "OutPutDir", outputFolder)))
        return failAll(inputs, ini.errorString(), out, err);

    std::vector<TlvFilesRecord> records;
    records.reserve(size_t(inputs.size()));
    QList<QByteArray> folders; // scratch folders, removed in this order
    for (int i = 0; i < inputs.size(); ++i) {
        // Every record is a copy of the template, and only SourceFile differs between inputs.
        TlvFilesRecord record = templateJob;
        record.SourceFile = openablePath(inputs[i], scratch.path(), i, &scratchFiles, &folders);
        records.push_back(record);
    }
    // The scratch root goes last, after its in<i> subfolders, so it is empty when its turn comes.
    folders << QFile::encodeName(scratch.path());
    interrupts.setLeftovers(scratchFiles, folders);

    formats::FrameSizePolicy frameSize;
    frameSize.question = options.frameSize;
    ProgressLine progressLine(err, !options.quiet && ::isatty(fileno(err)));
    int status = kExitOk;
    // Stays null until the scheduler exists, so no callback draws the progress line before it is
    // set.
    const BatchScheduler* running = nullptr;
    BatchScheduler::Callbacks callbacks;
    // Effects, watermarks and the naming rule report here; the progress line gives way.
    callbacks.warning = [&](const QString& line) {
        if (options.quiet)
            return;
        progressLine.clear();
        std::fprintf(err, "vorlin-convert: %s\n", qPrintable(line));
        std::fflush(err);
    };
    // A second signal ends the command at once: the temporary files of the outputs begun go
    // as well.
    QList<QByteArray> leftovers = scratchFiles;
    // Each started file adds the temporary name of its output; the list only grows during the run.
    callbacks.started = [&](int, const QString& output) {
        leftovers << QFile::encodeName(formats::OutputPartName(output));
        interrupts.setLeftovers(leftovers, folders);
    };
    callbacks.finished = [&](const FileOutcome& outcome) {
        progressLine.clear();
        const QByteArray& input = inputs[outcome.index];
        // The output name reserved for the file is released whatever the outcome.
        if (!outcome.reserved.isEmpty())
            formats::ReleaseOutputName(outcome.reserved);
        const bool signalled = interrupts.signalNumber() != 0;
        // The converter's warnings (a damaged stream left out) come before the file's line.
        if (!options.quiet && !outcome.warnings.isEmpty()) {
            for (const QString& warning : outcome.warnings)
                std::fprintf(err, "vorlin-convert: warning: %s: %s\n",
                             EscapedName(input).constData(), escaped(warning).constData());
            std::fflush(err);
        }
        if (outcome.converted) {
            printLine(out, "OK", input, " -> " + escaped(outcome.output));
            // A short file sets kExitShort only while nothing has failed. A failure later
            // overwrites it with kExitSomeFailed, so files that end short then fail give
            // kExitSomeFailed, and a short file never hides a failure.
            if (outcome.endedShort && !options.acceptShort && status == kExitOk)
                status = kExitShort;
        } else {
            status = kExitSomeFailed;
            // The line is chosen in this order: a reason gives FAILED with it, a signal with an
            // existing output gives STOPPED with its path, a signal alone gives STOPPED, and
            // anything else gives FAILED.
            if (!outcome.reason.isEmpty())
                printLine(out, "FAILED", input, ": " + escaped(outcome.reason));
            else if (signalled && !outcome.output.isEmpty() && QFileInfo::exists(outcome.output))
                printLine(out, "STOPPED", input, " -> " + escaped(outcome.output));
            else if (signalled)
                printLine(out, "STOPPED", input, ": not converted");
            else
                printLine(out, "FAILED", input, ": not converted");
        }
        std::fflush(out);
        // The progress line is redrawn under the result line it gave way to.
        if (running)
            progressLine.draw(*running);
    };
    callbacks.progress = [&] {
        if (running)
            progressLine.draw(*running);
    };
    // The zoom comes from the record only when the job file named one.
    BatchScheduler batch(std::move(records),
                         zoomGiven ? jobs::ZoomSource::Record : jobs::ZoomSource::Format,
                         {runSettings, formatFile}, frameSize, options.jobs, callbacks);
    running = &batch;
    // The first signal only stops the batch; the files under way finish the part they are in, and
    // the scheduler reports them through finished.
    QObject::connect(&interrupts, &InterruptWatch::interrupted, [&](int signalNumber) {
        progressLine.clear();
        std::fprintf(err,
                     "vorlin-convert: %s: stopping after the current files' part "
                     "(again to end at once)\n",
                     signalNumber == SIGINT ? "interrupted" : "terminated");
        std::fflush(err);
        batch.stop();
    });
    // A signal caught before the connection above has no handler, so it is checked here and the
    // batch is stopped before it starts.
    if (interrupts.signalNumber() != 0)
        batch.stop();
    batch.run();
    progressLine.finish(batch);
    const int signalNumber = interrupts.signalNumber();
    // After a signal, its exit code replaces the per-file status.
    return signalNumber != 0 ? exitCodeForSignal(signalNumber) : status;
}

} // namespace vorlin::cli
