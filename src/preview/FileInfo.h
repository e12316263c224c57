#pragma once

#include <QString>

#include <cstdint>

class MediaProbe;

// What the file information dialog shows, worked out from a probe.
namespace vorlin::preview {

struct FileInfoFields {
    QString sourceName; // shortened path
    QString length;     // "90.500 Second"
    QString format;     // container
    QString resolution; // "640x480"
    QString bitRate;
    QString frameRate;  // frames per second, "29.97"
    QString totalFrame; // frame count; "~n" when estimated from duration and rate
    QString audioFormat;
    QString audioBitRate;
    QString sampleRate;
    QString channel;
};

// Fields of an open probe. A file that could not be probed gives all fields empty.
FileInfoFields DescribeFile(const MediaProbe& probe);

// The path when it has at most 45 characters; otherwise its first 40, "..", its extension
// (with the dot) and two blanks.
QString ShortenedSourceName(const QString& path);

// Seconds with milliseconds and " Second" (a negative duration shows as 0.000).
QString SecondsText(int64_t durationUs);

// The codec name between "Audio: " and the next comma of a probe description; empty when
// there is no such comma.
QString AudioFormatFromDescription(const QString& description);

// Frames per second with at most two decimals ("25", "29.97"); empty when unknown.
QString FrameRateText(int num, int den);

// The stream's frame count when known, else duration x rate marked "~"; empty when neither.
QString TotalFrameText(int64_t frameCount, int64_t durationUs, int num, int den);

} // namespace vorlin::preview
