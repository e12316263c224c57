/*
 * Turns a media probe's answers into the texts of the file information dialog. DescribeFile is the
 * entry: it reads the container, the first video stream and the first audio stream and passes raw
 * numbers through the small formatting helpers, which can also be called alone. A probe that is
 * not open gives a struct of empty strings.
 */
#include "preview/FileInfo.h"

#include "media/probe/MediaProbe.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace vorlin::preview {

QString ShortenedSourceName(const QString& path) {
    // A path of 60 characters ending in "clip.mp4" keeps its first 40 characters, then "..",
    // ".mp4" and two spaces.
    if (path.length() <= 45)
        return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(40) + ".." + (suffix.isEmpty() ? QString() : "." + suffix) + "  ";
}

QString SecondsText(int64_t durationUs) {
    // 90 500 000 µs gives "90.500 Second"; the .3 precision pads the milliseconds to three digits,
    // so 5 ms shows as "005".
    return QString::asprintf("%lld.%.3lld", static_cast<long long>(durationUs / 1000000),
                             static_cast<long long>((durationUs / 1000) % 1000)) +
           " Second";
}

QString AudioFormatFromDescription(const QString& description) {
    const int from = description.indexOf("Audio:");
    if (from < 0)
        return {};
    const int comma = description.indexOf(',', from);
    if (comma < 0)
        return {};
    // The +7 skips "Audio:" and the one blank after it; the result runs up to the comma that
    // follows.
    return description.mid(from + 7, comma - from - 7);
}

QString FrameRateText(int num, int den) {
    if (num <= 0 || den <= 0)
        return {};
    // Rounded to two decimals first; the regular expression then strips trailing zeros and a bare
    // dot: 30000/1001 gives "29.97", 25/1 gives "25.00" and then "25", 61/2 gives "30.5".
    const double rate = std::round(double(num) / double(den) * 100.0) / 100.0;
    return QString::number(rate, 'f', 2).remove(QRegularExpression("\\.?0+$"));
}

QString TotalFrameText(int64_t frameCount, int64_t durationUs, int num, int den) {
    if (frameCount > 0)
        return QString::number(frameCount);
    if (durationUs <= 0 || num <= 0 || den <= 0)
        return {};
    // 10 s at 30000/1001 is 299.7 frames, so "~300".
    return "~" + QString::number(std::llround(double(durationUs) / 1e6 * num / den));
}

FileInfoFields DescribeFile(const MediaProbe& probe) {
    FileInfoFields f;
    if (!probe.IsOpen())
        return f;
    const TFileStreamInfo file = probe.ProbeFileInfo();
    f.sourceName = ShortenedSourceName(probe.ProbeFileName());
    f.length = SecondsText(file.Duration);
    f.format = probe.ProbeFormatName();
    const int v = probe.FirstVideoStream();
    // v comes from FirstVideoStream and is checked with ProbeIsVideo before any video field is
    // read; the audio block below follows the same pattern.
    if (probe.ProbeIsVideo(v)) {
        const TVideoStreamInfo video = probe.ProbeVideoInfo(v);
        f.resolution = QString("%1x%2").arg(video.Width).arg(video.Height);
        f.bitRate = QString::number(video.BitRate);
        f.frameRate = FrameRateText(video.FrameRateNum, video.FrameRateDen);
        f.totalFrame =
            TotalFrameText(video.FrameCount, video.Duration > 0 ? video.Duration : file.Duration,
                           video.FrameRateNum, video.FrameRateDen);
    }
    const int a = probe.FirstAudioStream();
    if (probe.ProbeIsAudio(a)) {
        const TAudioStreamInfo audio = probe.ProbeAudioInfo(a);
        f.audioBitRate = QString::number(audio.BitRate);
        f.sampleRate = QString::number(audio.SampleRate);
        f.channel = QString::number(audio.Channels);
        f.audioFormat = AudioFormatFromDescription(probe.ProbeDescription());
    }
    return f;
}

} // namespace vorlin::preview
