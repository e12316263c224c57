/*
 * Turns the trim dialog's chosen points into what Ok stores, and builds the dialog's title and
 * slider positions.
 */
#include "preview/TrimRules.h"

#include <QFileInfo>

namespace vorlin::preview {

namespace {

constexpr int64_t kOneMillisecondUs = 1000;
constexpr int kLongestShownPath = 50;

} // namespace

TrimDecision TrimOk(int64_t startUs, int64_t endUs, int64_t durationUs) {
    const bool valid = startUs >= 0 && endUs > 0 && startUs < endUs && endUs <= durationUs;
    // Start 2 s, end 5 s, duration 10 s keeps 3 s: TrimStart 2 000 000, TrimLength 3 000 000,
    // TrimmedSeconds 3. An invalid range keeps the whole duration, which then stores TrimLength 0.
    const int64_t kept = valid ? endUs - startUs : durationUs;
    TrimDecision d;
    // Zero or negative kept time leaves TrimmedSeconds empty, so the list's cell keeps its text.
    if (kept <= 0)
        return d;
    d.TrimStart = startUs > 0 ? startUs : 0;
    const bool wholeFile =
        kept < kOneMillisecondUs || durationUs - kept < kOneMillisecondUs || kept == durationUs;
    d.TrimLength = wholeFile ? 0 : kept;
    d.TrimmedSeconds = kept / 1000000;
    return d;
}

QString ShortenedPath(const QString& path, int keep) {
    if (path.size() <= kLongestShownPath)
        return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(keep) + ".." + (suffix.isEmpty() ? QString() : "." + suffix) + "  ";
}

QString TrimTitle(const QString& sourcePath) {
    if (sourcePath.size() <= kLongestShownPath)
        return sourcePath;
    return "Trim   " + ShortenedPath(sourcePath, kLongestShownPath);
}

int SliderPositionOf(int64_t timeUs, int64_t durationUs, int maximum) {
    if (durationUs <= 0)
        return 0;
    // Multiplied in 64 bits before dividing: 15 s of 60 s on a bar of 1000 gives 250.
    return static_cast<int>(int64_t(maximum) * timeUs / durationUs);
}

} // namespace vorlin::preview
