#include "cli/BatchConvert.h"

#include "cli/Interrupts.h"
#include "effects/FrameCompositing.h"
#include "formats/DeliveredFiles.h"
#include "formats/IniFile.h"
#include "formats/OutputName.h"
#include "jobs/ConversionRun.h"
#include "jobs/JobFile.h"
#include "media/FFmpegVCL.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

#include <map>

namespace vorlin::cli {
namespace {

const int kFormatCodes[] = {0,   1,   100, 101, 102, 103, 104, 105, 106, 107,
                            108, 109, 200, 201, 202, 203, 204, 205, 206};

// The warning line of a frame-size question the command line answered.
QString frameSizeNote(formats::FrameSizeQuestion answer) {
    return answer == formats::FrameSizeQuestion::UseDefault
               ? QString("the stored frame size is malformed; using the default size %1x%2")
                     .arg(formats::kDefaultFrameWidth)
                     .arg(formats::kDefaultFrameHeight)
               : QString("the stored frame size is malformed; keeping the source's size");
}

void drawProgressBar(std::FILE* err, int task, int tasks, int64_t percent) {
    const int width = 30;
    const int filled = int(percent * width / 100);
    std::fprintf(err, "\r[%d/%d] [%s%s] %3lld%%", task, tasks, QByteArray(filled, '#').constData(),
                 QByteArray(width - filled, '.').constData(), static_cast<long long>(percent));
    std::fflush(err);
}

QByteArray escaped(const QString& text) {
    return EscapedName(text.toUtf8());
}

// One result line: "<word> <input>" + the rest.
void printLine(std::FILE* out, const char* word, const QByteArray& input, const QByteArray& rest) {
    const QByteArray line = QByteArray(word) + ' ' + EscapedName(input) + rest + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
}

// Nothing can be converted: every file gets its FAILED line with the reason, exit 1.
int failAll(const QList<QByteArray>& files, const QString& reason, std::FILE* out, std::FILE* err) {
    std::fprintf(err, "vorlin-convert: %s\n", qPrintable(reason));
    for (const QByteArray& file : files)
        printLine(out, "FAILED", file, ": " + escaped(reason));
    std::fflush(out);
    return 1;
}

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
    const QString decoded = QFile::decodeName(raw);
    if (QFile::encodeName(decoded) == raw)
        return QFileInfo(decoded).absoluteFilePath();
    QByteArray target = raw;
    if (!target.startsWith('/'))
        target = QFile::encodeName(QDir::currentPath()) + '/' + target;
    const QString folder = scratch + QStringLiteral("/in%1").arg(index);
    const QString link = folder + '/' + QFileInfo(decoded).fileName();
    if (!QDir().mkpath(folder) ||
        ::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        return QFileInfo(decoded).absoluteFilePath();
    links->append(QFile::encodeName(link));
    folders->append(QFile::encodeName(folder));
    return link;
}

} // namespace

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
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const auto addFile = [&options](const QByteArray& raw) {
        options.files << QFile::decodeName(raw);
        options.fileBytes << raw;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QByteArray& a = args[i];
        const bool takesValue = a == "--format" || a == "--outdir" || a == "--job";
        if (takesValue && i + 1 >= args.size())
            return fail(QString::fromLocal8Bit(a) + " needs a value");
        if (a == "--format") {
            bool ok = false;
            const int code = args[++i].toInt(&ok);
            if (!ok || std::find(std::begin(kFormatCodes), std::end(kFormatCodes), code) ==
                           std::end(kFormatCodes))
                return fail("unknown format code " + QString::fromLocal8Bit(args[i]));
            options.formatCode = code;
        } else if (a == "--outdir") {
            options.outputFolder = QFile::decodeName(args[++i]);
        } else if (a == "--job") {
            options.jobFile = QFile::decodeName(args[++i]);
        } else if (a == "--") {
            for (int j = i + 1; j < args.size(); ++j)
                addFile(args[j]);
            break;
        } else if (a.startsWith("--")) {
            return fail("unknown option " + QString::fromLocal8Bit(a));
        } else {
            addFile(a);
        }
    }
    if (options.files.isEmpty())
        return fail("no input file");
    return options;
}

std::optional<BatchOptions> ParseBatchArguments(const QStringList& args, QString* error) {
    QList<QByteArray> bytes;
    for (const QString& a : args)
        bytes << QFile::encodeName(a);
    return ParseBatchCommandLine(bytes, error);
}

int RunBatch(const BatchOptions& options, std::FILE* out, std::FILE* err) {
    TlvFilesRecord templateJob;
    // A zoom named in the job file wins over the format's.
    bool zoomGiven = false;
    if (!options.jobFile.isEmpty()) {
        QString why;
        const auto job = jobs::ReadJobFile(options.jobFile, &why, &zoomGiven);
        if (!job) {
            std::fprintf(err, "vorlin-convert: %s\n", qPrintable(why));
            return 2;
        }
        templateJob = *job;
    }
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
        outputFolder = QDir(options.outputFolder).absolutePath();
        if (!QDir().mkpath(outputFolder) || !QFileInfo(outputFolder).isDir())
            return failAll(inputs, "cannot create the output folder " + outputFolder, out, err);
    }

    const QString dataFolder = platform::appDataFolder();
    const QString settingsFile = dataFolder + "vorlinmovmp4converter.ini";
    const QString formatFile = dataFolder + "vorlinmovmp4format.ini";
    const formats::SettingsCheck check = formats::prepareSettingsFiles(settingsFile, formatFile);
    for (const QString& warning : check.warnings)
        std::fprintf(err, "vorlin-convert: warning: %s\n", qPrintable(warning));
    if (!check.ok)
        return failAll(inputs, check.error, out, err);

    // The options override the stored format and folder for this run only: the run reads a
    // private copy of the settings, and the user's file is left as it is.
    QTemporaryDir scratch(QDir::tempPath() + "/vorlin-convert-XXXXXX");
    if (!scratch.isValid())
        return failAll(inputs, "cannot create a temporary folder: " + scratch.errorString(), out,
                       err);
    const QString runSettings = scratch.path() + "/settings.ini";
    QList<QByteArray> scratchFiles{QFile::encodeName(runSettings)};
    interrupts.setLeftovers(scratchFiles, {QFile::encodeName(scratch.path())});
    QString why;
    if (!copyForRun(settingsFile, runSettings, &why))
        return failAll(inputs, why, out, err);
    formats::IniFile ini(runSettings, formats::IniFile::Kind::Scratch);
    if ((options.formatCode && !ini.writeInteger("settings", "FormatCode", *options.formatCode)) ||
        (!outputFolder.isEmpty() && !ini.writeString("settings", "OutPutDir", outputFolder)))
        return failAll(inputs, ini.errorString(), out, err);

    std::vector<TlvFilesRecord> records;
    records.reserve(size_t(inputs.size()));
    std::vector<jobs::RunJob> runJobs;
    QList<QByteArray> folders; // scratch folders, removed in this order
    for (int i = 0; i < inputs.size(); ++i) {
        TlvFilesRecord record = templateJob;
        record.SourceFile = openablePath(inputs[i], scratch.path(), i, &scratchFiles, &folders);
        records.push_back(record);
    }
    for (size_t i = 0; i < records.size(); ++i)
        runJobs.push_back(
            {int(i), &records[i], zoomGiven ? jobs::ZoomSource::Record : jobs::ZoomSource::Format});
    folders << QFile::encodeName(scratch.path());
    interrupts.setLeftovers(scratchFiles, folders);

    TFFmpegVCL converter;
    formats::FrameSizePolicy frameSize;
    frameSize.question = formats::FrameSizeQuestion::KeepSource;
    const auto run = jobs::PrepareTasks(converter, runJobs, {runSettings, formatFile}, frameSize);
    // A second signal ends the command at once: the outputs' temporary files go as well.
    QList<QByteArray> leftovers = scratchFiles;
    for (const QString& output : run.outputs)
        leftovers << QFile::encodeName(formats::OutputPartName(output));
    interrupts.setLeftovers(leftovers, folders);
    for (const QString& warning : run.folderWarnings)
        std::fprintf(err, "vorlin-convert: %s\n", qPrintable(warning));
    for (const auto& [row, answer] : run.frameSizeAnswers)
        std::fprintf(err, "vorlin-convert: %s: %s\n", qPrintable(options.files[row]),
                     qPrintable(frameSizeNote(answer)));

    // Effects and watermarks of the job file, drawn on the converter's thread; the records
    // stay as they are until the run is over.
    effects::FrameCompositor compositor(
        [&run, &records](int task) -> const TlvFilesRecord* {
            if (task < 0 || task >= int(run.taskRows.size()))
                return nullptr;
            const int row = run.taskRows[size_t(task)];
            return row >= 0 && row < int(records.size()) ? &records[size_t(row)] : nullptr;
        },
        [err](const QString& line) {
            std::fprintf(err, "vorlin-convert: %s\n", qPrintable(line));
            std::fflush(err);
        });
    converter.OnCustomHook = [&compositor](PHookInfo& info) {
        compositor.CCAVCCustomHook(info);
    };
    for (const QString& warning : run.warnings)
        std::fprintf(err, "vorlin-convert: warning: %s\n", qPrintable(warning));
    std::map<int, QString> failures; // row -> reason
    for (const QString& skipped : run.skipped) {
        const QString reason = run.skipReasons.value(skipped);
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].SourceFile == skipped && !failures.count(int(i)))
                failures[int(i)] = reason.isEmpty() ? "cannot open the file" : reason;
        }
    }
    for (const auto& refused : run.refused)
        failures[refused.row] = refused.reason;

    const bool tty = ::isatty(fileno(err));
    std::map<int, bool> finished; // row -> converted
    QEventLoop loop;
    QObject::connect(&converter, &TFFmpegVCL::OnProgress, [&](const PProgressInfo& p) {
        if (tty)
            drawProgressBar(err, p.TaskIndex + 1, converter.TaskCount(),
                            jobs::ProgressPercent(p.CurrentDuration, p.TotalDuration));
    });
    QObject::connect(&converter, &TFFmpegVCL::OnTerminate, [&](const TTerminateInfo& t) {
        if (t.TaskIndex < 0) {
            loop.quit();
            return;
        }
        if (t.TaskIndex >= int(run.taskRows.size()))
            return;
        const int row = run.taskRows[size_t(t.TaskIndex)];
        finished[row] = t.Finished;
        if (!t.Finished && !t.ExceptionMsg.isEmpty())
            failures[row] = t.ExceptionMsg;
    });
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &converter, [&](int signalNumber) {
        std::fprintf(err,
                     "\nvorlin-convert: %s: stopping after the current file's part "
                     "(again to end at once)\n",
                     signalNumber == SIGINT ? "interrupted" : "terminated");
        std::fflush(err);
        converter.StopAll(false);
    });
    if (!run.taskRows.empty() && interrupts.signalNumber() == 0) {
        converter.StartTask(1);
        loop.exec();
        if (tty)
            std::fputs("\n", err);
    }
    converter.OnCustomHook = nullptr;
    const int signalNumber = interrupts.signalNumber();

    int status = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const QByteArray& input = inputs[int(i)];
        const auto task = std::find(run.taskRows.begin(), run.taskRows.end(), int(i));
        const QString output =
            task != run.taskRows.end() ? run.outputs[int(task - run.taskRows.begin())] : QString();
        if (!output.isEmpty())
            formats::ReleaseOutputName(output);
        if (task != run.taskRows.end() && finished[int(i)]) {
            printLine(out, "OK", input, " -> " + escaped(output));
            continue;
        }
        status = 1;
        if (failures.count(int(i))) {
            printLine(out, "FAILED", input, ": " + escaped(failures[int(i)]));
        } else if (signalNumber != 0 && !output.isEmpty() && QFileInfo::exists(output)) {
            printLine(out, "STOPPED", input, " -> " + escaped(output));
        } else if (signalNumber != 0) {
            printLine(out, "STOPPED", input, ": not converted");
        } else {
            printLine(out, "FAILED", input, ": not converted");
        }
    }
    std::fflush(out);
    return signalNumber != 0 ? exitCodeForSignal(signalNumber) : status;
}

} // namespace vorlin::cli
