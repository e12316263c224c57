#pragma once

// Probing as a service: what a source file holds, with the file kept open so that the
// conversion that follows reads from it without opening and probing it again. Callable from
// any thread; the window's probes run on ProbeWorker's thread, the run's and the batch
// command's on the caller's.

#include "media/FFmpegPtr.h"
#include "media/probe/MediaProbe.h"

#include <QString>

#include <memory>

namespace vorlin::media {

struct ProbedSource {
    std::unique_ptr<MediaProbe> probe; // always set; open when error is empty
    InputContextPtr opened;            // the file as the probe left it; null after a failure
    QString error;                     // why the file cannot be converted; empty when probed

    bool ok() const { return error.isEmpty(); }
};

// Opens and probes a file (forcedFormat names a demuxer instead of guessing). A file that
// cannot be opened or holds neither audio nor video gives an error in words.
ProbedSource probeSource(const QString& fileName, const QString& forcedFormat = QString());

} // namespace vorlin::media
