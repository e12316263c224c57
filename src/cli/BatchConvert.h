#pragma once

#include "formats/OptionBuilder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vorlin::cli {

// What the command was asked to do.
enum class BatchAction { Convert, Help, Version, ListFormats };

struct BatchOptions {
    BatchAction action = BatchAction::Convert;
    std::optional<int> formatCode;
    QString outputFolder;
    QString jobFile;
    // The input files as shown (decoded), and as the command line gave them (the exact
    // bytes, which name the file even when they are not valid text).
    QStringList files;
    QList<QByteArray> fileBytes;
    int jobs = 1; // files converted at once
    // The answer to the frame-size question; a warning line names each file it applied to.
    formats::FrameSizeQuestion frameSize = formats::FrameSizeQuestion::KeepSource;
    bool quiet = false; // no progress line, no warning lines
    // A source that ended well before its announced length still counts as converted (exit
    // status 0 rather than kExitShort).
    bool acceptShort = false;
};

inline constexpr int kMaxJobs = 64;

// Parses the command line (without the program name). Nothing, with the reason in *error,
// for an unknown option, a missing or bad value, an unknown format code or no input file
// (files are not needed for --help, --version and --list-formats). Everything after "--" is
// a file.
std::optional<BatchOptions> ParseBatchCommandLine(const QList<QByteArray>& args, QString* error);
std::optional<BatchOptions> ParseBatchArguments(const QStringList& args, QString* error);

// A name as it appears in an output line: a line break or a backslash is written as an
// escape ("\n", "\r", "\\"), so every file takes exactly one line.
QByteArray EscapedName(const QByteArray& name);

// Converts every file with the same settings, profiles and code as the window, up to
// options.jobs at once. Prints "OK <input> -> <output>" or "FAILED <input>: <reason>" on `out`
// as each file finishes; warnings, and the progress line when `err` is a terminal, on `err`.
// --help, --version and --list-formats print their text on `out` and return 0. SIGINT or SIGTERM
// stops the run as Cancel does in the window: the file being converted is completed readable with
// what was converted so far and its line is "STOPPED <input> -> <output>" ("STOPPED <input>:
// <reason>" when nothing was kept, as for the files that did not start); a second signal ends the
// command at once. Returns 0 when every file converted, 1 when any failed, 2 for a usage error, 128
// + the signal's number after a signal.
int RunBatch(const BatchOptions& options, std::FILE* out, std::FILE* err);

} // namespace vorlin::cli
