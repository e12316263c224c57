/*
 * Opens a source into a fresh MediaProbe and turns a failed open, or a file without streams, into
 * a worded error.
 */
#include "media/probe/ProbedSource.h"

namespace vorlin::media {

ProbedSource probeSource(const QString& fileName, const QString& forcedFormat) {
    ProbedSource source;
    source.probe = std::make_unique<MediaProbe>();
    source.opened = ProbeAccess::open(*source.probe, fileName, forcedFormat);
    if (!source.opened)
        source.error = source.probe->LastError();
    else if (source.probe->VideoStreamCount() == 0 && source.probe->AudioStreamCount() == 0)
        source.error = QString("'%1' holds no audio or video stream").arg(fileName);
    // A file that opened but has no stream also drops its context, so opened is set only when
    // error is empty.
    if (!source.ok())
        source.opened.reset();
    return source;
}

} // namespace vorlin::media
