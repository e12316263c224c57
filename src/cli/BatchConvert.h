#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vorlin::cli {

struct BatchOptions {
    std::optional<int> formatCode;
    QString outputFolder;
    QString jobFile;
    // The input files as shown (decoded), and as the command line gave them (the exact
    // bytes, which name the file even when they are not valid text).
    QStringList files;
    QList<QByteArray> fileBytes;
};

// Parses the command line (without the program name). Nothing, with the reason in *error,
// for an unknown option, a missing value, an unknown format code or no input file.
// Everything after "--" is a file.
std::optional<BatchOptions> ParseBatchCommandLine(const QList<QByteArray>& args, QString* error);
std::optional<BatchOptions> ParseBatchArguments(const QStringList& args, QString* error);

// A name as it appears in an output line: a line break or a backslash is written as an
// escape ("\n", "\r", "\\"), so every file takes exactly one line.
QByteArray EscapedName(const QByteArray& name);

// Converts every file with the same settings, profiles and code as the window. Prints
// "OK <input> -> <output>" or "FAILED <input>: <reason>" per file on `out`, progress and
// warnings on `err`. SIGINT or SIGTERM stops the run as Cancel does in the window: the file
// being converted is completed readable with what was converted so far and its line is
// "STOPPED <input> -> <output>" ("STOPPED <input>: <reason>" when nothing was kept, as for
// the files that did not start); a second signal ends the command at once. Returns 0 when
// every file converted, 1 when any failed, 2 for a usage error, 128 + the signal's number
// after a signal.
int RunBatch(const BatchOptions& options, std::FILE* out, std::FILE* err);

} // namespace vorlin::cli
