#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vorlin::cli {

// Exit codes of vorlin-convert.
inline constexpr int kExitOk = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitUsage = 2;
// Every file converted, but a source ended well before its announced length (a file cut or
// still being written): its output is short. --accept-short turns this into kExitOk.
inline constexpr int kExitShort = 3;

// The --help text: usage, every option, the job-file keys and the exit codes.
QString HelpText();

// The --version text: the program's version and the libraries it runs on.
QString VersionText();

// The --list-formats text: one line per format, "CODE  EXTENSION  NAME", in the catalogue's
// order, extensions from the profile file (the delivered one when the file is missing).
QString FormatListText(const QString& formatFile);

// The terminal's progress line (without the carriage return): files done of all, percent of
// the media time, speed and time remaining, e.g. "[3/8]  45%  2.3x  ETA 0:01:10".
QString ProgressLineText(int filesDone, int files, int64_t doneUs, int64_t totalUs,
                         std::optional<double> speed, std::optional<int64_t> remainingSeconds);

} // namespace vorlin::cli
