#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vorlin::preview {

// What Ok of the trim dialog stores for a chosen start and end point of a file of the given
// duration (all microseconds).
struct TrimDecision {
    int64_t TrimStart = 0;
    int64_t TrimLength = 0; // 0: to the end of the file
    // Whole seconds for the list's "Trimmed Length" cell; none: the cell keeps its text.
    std::optional<int64_t> TrimmedSeconds;

    bool operator==(const TrimDecision&) const = default;
};

// An invalid or empty range (negative start, end not after start, end past the file) keeps
// everything from the start point on; a length within 1 ms of nothing or of the whole file
// is stored as 0 (to the end).
TrimDecision TrimOk(int64_t startUs, int64_t endUs, int64_t durationUs);

// The trim dialog's title for a source path: the path itself up to 50 characters, otherwise
// "Trim   " + its first 50 characters + ".." + its extension + two spaces.
QString TrimTitle(const QString& sourcePath);

// Slider position of a time on a bar of `maximum` steps; 0 for a file without duration.
int SliderPositionOf(int64_t timeUs, int64_t durationUs, int maximum);

// The path itself up to 50 characters, otherwise its first `keep` characters + ".." + its
// extension (with the dot) + two spaces.
QString ShortenedPath(const QString& path, int keep);

} // namespace vorlin::preview
