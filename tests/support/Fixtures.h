#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace vorlin::test {

// Returns the path of a media fixture made by the `ffmpeg` command with the given
// arguments (everything between "ffmpeg -y" and the output path). Fixtures are cached in
// the build tree by name, made once even when several test processes ask at once.
// Fails the calling test (and returns an empty string) when ffmpeg cannot make it.
QString fixture(const QString& name, const QStringList& ffmpegArgs);

// A QuickTime file of testsrc2 video (H.264) and a sine tone (AAC).
QString movFixture(const QString& name, int width, int height, double seconds, int fps = 25,
                   bool withAudio = true);

// A copy at `to` of the QuickTime file `from` whose track with the sample description
// `fourcc` ("mp4a", "avc1") is damaged: its codec tag and codec configuration are garbage,
// so no decoder can be found for it. Returns `to`; fails the test and returns an empty
// string when the file has no such track.
QString damagedCodecCopy(const QString& from, const QString& to, const QByteArray& fourcc);

// A QuickTime file of 1 s: 10 pictures stored as PNG images, which decode one by one (a
// damaged one is an error of its own), and a sine tone (AAC).
QString pngMovFixture();

// A copy at `to` of the media file `from` in which packet `index` (from 0) of the first
// stream of `codecType` ("video", "audio") is overwritten with zeros, as a damaged stretch of
// a disc or a download leaves it. Returns `to`; fails the test and returns an empty string
// when the file has no such packet.
QString damagedPacketCopy(const QString& from, const QString& to, const QString& codecType,
                          int index);

// ffprobe -show_format -show_streams as JSON; an empty object when ffprobe fails.
QJsonObject ffprobe(const QString& path);

// The first stream of the given codec_type ("video", "audio") in an ffprobe result.
QJsonObject ffprobeStream(const QJsonObject& probe, const QString& codecType);

// Number of streams of the given codec_type.
int ffprobeStreamCount(const QJsonObject& probe, const QString& codecType);

// Runs a program with arguments (no shell); returns its exit code, -1 when it did not run.
int runProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               int timeoutMs = 120000);

// The top-level boxes of an MP4-family file, in order.
QStringList topLevelBoxes(const QString& path);
// The same with each box's size in bytes.
std::vector<std::pair<QString, quint64>> topLevelBoxSizes(const QString& path);

} // namespace vorlin::test
