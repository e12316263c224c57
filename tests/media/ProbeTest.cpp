/*
 * Exercises the media probe on small generated movie fixtures and on broken files. It checks what
 * an open probe reports: container, streams, rate, rotation and description text. After CloseProbe
 * or a failed open, every query falls back to empty strings and -1. Two further tests check the
 * linked-library loader and probeSource, which is run on a worker thread to find out whether a
 * file can be converted.
 */
#include "MediaTestSupport.h"

#include "media/probe/MediaProbe.h"
#include "media/probe/ProbedSource.h"
#include "media/FFmpegLibraryCheck.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <thread>

using namespace vorlin::test;

namespace {

// The audio codec as the file information dialog takes it from the description: the text
// between "Audio: " and the next comma.
QString audioFormatFromDescription(const QString& description) {
    const int from = description.indexOf("Audio:");
    // With no "Audio:" text there is no audio stream to describe, so the format is empty.
    if (from < 0)
        return {};
    const QString rest = description.mid(from);
    const int comma = rest.indexOf(',');
    // The offset 7 skips "Audio:" and its space, so for "Audio: aac, 44100 Hz" the comma lies at
    // 10 and mid(7, 3) gives "aac"; with no comma after it the result is empty too.
    return comma < 0 ? QString() : rest.mid(7, comma - 7);
}

TEST(Probe, ReportsContainerStreamsAndDuration) {
    MediaProbe probe;
    const QString file = smallMov();
    ASSERT_TRUE(probe.OpenProbe(file)) << probe.LastError().toStdString();
    EXPECT_EQ(probe.ProbeFileName(), file);
    // Expects the demuxer's full comma-joined alias list for the QuickTime family, not a single
    // name.
    EXPECT_EQ(probe.ProbeFormatName(), "mov,mp4,m4a,3gp,3g2,mj2");
    const TFileStreamInfo info = probe.ProbeFileInfo();
    // Allows ±50,000 around 2,000,000, so small container rounding still passes.
    EXPECT_NEAR(info.Duration, 2000000, 50000);
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);

    const int v = probe.FirstVideoStream();
    const int a = probe.FirstAudioStream();
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    EXPECT_NE(v, a);
    EXPECT_TRUE(probe.ProbeIsVideo(v));
    EXPECT_FALSE(probe.ProbeIsAudio(v));
    EXPECT_TRUE(probe.ProbeIsAudio(a));
    EXPECT_FALSE(probe.ProbeIsVideo(a));
    // Index 7 lies past the file's two streams and -1 is the "no stream" value; both must answer
    // false rather than fail.
    EXPECT_FALSE(probe.ProbeIsVideo(7));
    EXPECT_FALSE(probe.ProbeIsAudio(-1));

    const TVideoStreamInfo video = probe.ProbeVideoInfo(v);
    EXPECT_EQ(video.Width, 320);
    EXPECT_EQ(video.Height, 240);
    EXPECT_GT(video.BitRate, 0);
    EXPECT_EQ(video.FrameRateNum, 25);
    EXPECT_EQ(video.FrameRateDen, 1);
    EXPECT_EQ(video.CodecName, "h264");
    // StreamIndex -1 marks info asked of a stream of the wrong kind.
    EXPECT_EQ(probe.ProbeVideoInfo(a).StreamIndex, -1) << "an audio stream has no video info";

    const TAudioStreamInfo audio = probe.ProbeAudioInfo(a);
    EXPECT_EQ(audio.SampleRate, 44100);
    EXPECT_EQ(audio.Channels, 1);
    EXPECT_GT(audio.BitRate, 0);
    EXPECT_EQ(audio.CodecName, "aac");

    const QString description = probe.ProbeDescription();
    // Three or more newlines means at least four lines of text.
    EXPECT_GE(description.count('\n'), 3) << description.toStdString();
    EXPECT_EQ(audioFormatFromDescription(description), "aac") << description.toStdString();
    EXPECT_TRUE(description.contains("Video: h264,")) << description.toStdString();

    // Closing must reset every query below to its empty value.
    probe.CloseProbe();
    EXPECT_FALSE(probe.IsOpen());
    EXPECT_EQ(probe.FirstVideoStream(), -1);
    EXPECT_TRUE(probe.ProbeDescription().isEmpty());
    EXPECT_TRUE(probe.ProbeFileName().isEmpty());
}

TEST(Probe, OneKindOfStreamOnly) {
    MediaProbe probe;
    ASSERT_TRUE(probe.OpenProbe(audioOnlyMov()));
    EXPECT_EQ(probe.VideoStreamCount(), 0);
    EXPECT_EQ(probe.FirstVideoStream(), -1);
    EXPECT_GE(probe.FirstAudioStream(), 0);

    // The trailing false makes a fixture with no audio track, which the checks below rely on.
    const QString silent = movFixture("video-only-160x120.mov", 160, 120, 1.0, 25, false);
    // Opening again on the same probe replaces the file opened before.
    ASSERT_TRUE(probe.OpenProbe(silent));
    EXPECT_EQ(probe.FirstAudioStream(), -1);
    EXPECT_FALSE(probe.ProbeIsAudio(probe.FirstAudioStream()));
    EXPECT_EQ(audioFormatFromDescription(probe.ProbeDescription()), "");
}

TEST(Probe, NtscRateIsExactFraction) {
    const QString file = movFixture("ntsc-160x120.mov", 160, 120, 1.0, 30);
    QByteArray dummy;
    // Re-encodes at 30000/1001, so the probe must keep that fraction rather than a rounded 29.97
    // or 30.
    const QString ntsc =
        fixture("ntsc-2997.mov", {"-i", file, "-r", "30000/1001", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-an", "-f", "mov"});
    MediaProbe probe;
    ASSERT_TRUE(probe.OpenProbe(ntsc));
    const TVideoStreamInfo v = probe.ProbeVideoInfo(probe.FirstVideoStream());
    EXPECT_EQ(v.FrameRateNum, 30000);
    EXPECT_EQ(v.FrameRateDen, 1001);
}

TEST(Probe, RotationTagGivesTheUprightSize) {
    MediaProbe probe;
    ASSERT_TRUE(probe.OpenProbe(rotatedMov()));
    const TVideoStreamInfo v = probe.ProbeVideoInfo(probe.FirstVideoStream());
    // The ffmpeg command writes "rotate=90" as a display matrix of a quarter turn
    // counter-clockwise, which makes the picture upright by turning it 270 degrees clockwise.
    EXPECT_EQ(v.Rotation, 270);
    // The coded picture is 160x120, and the quarter turn swaps it to an upright 120x160.
    EXPECT_EQ(v.Width, 120);
    EXPECT_EQ(v.Height, 160);
    EXPECT_EQ(v.CodedWidth, 160);
    EXPECT_EQ(v.CodedHeight, 120);
}

TEST(Probe, UnreadableFilesFailWithAReason) {
    const QString dir = testHome();
    QFile empty(dir + "/empty.mov");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile noise(dir + "/noise.mov");
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    QByteArray bytes(64 * 1024, '\0');
    // A fixed seed makes the noise the same on every run; each byte takes the top 8 bits of the
    // state.
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    noise.write(bytes);
    noise.close();

    // Four kinds of failure: a path that does not exist, a zero-byte file, a directory and random
    // bytes.
    for (const QString& path :
         {dir + "/missing.mov", dir + "/empty.mov", dir, dir + "/noise.mov"}) {
        MediaProbe probe;
        const bool opened = probe.OpenProbe(path);
        if (path.endsWith("noise.mov") && opened) {
            // Noise may pass for some headerless format; then it must at least hold no
            // picture the converter would believe in.
            EXPECT_EQ(probe.VideoStreamCount(), 0) << probe.ProbeDescription().toStdString();
            continue;
        }
        EXPECT_FALSE(opened) << path.toStdString();
        // The reason must name the path that failed.
        EXPECT_TRUE(probe.LastError().contains(path)) << probe.LastError().toStdString();
        EXPECT_EQ(probe.ProbeFileInfo().Duration, -1);
        EXPECT_EQ(probe.FirstVideoStream(), -1);
    }
}

TEST(Loader, LinkedLibrariesMatch) {
    // A directory that does not exist must still report success, together with no error text.
    EXPECT_TRUE(FFmpegLibraryCheck::LoadFFmpegLibraries("/nowhere/LibAV"));
    EXPECT_TRUE(FFmpegLibraryCheck::FFmpegLibrariesLoaded());
    EXPECT_TRUE(FFmpegLibraryCheck::LoaderLastError().isEmpty());
    // Requires libavcodec of major version 59 among the reported versions.
    EXPECT_TRUE(FFmpegLibraryCheck::LibraryVersions().contains("libavcodec 59."));
}

} // namespace

namespace {

// The service the run and the batch command probe through: from any thread, the file kept
// open for the conversion after a success, a reason in words otherwise.
TEST(ProbeService, ProbesOnAnyThreadAndKeepsTheFileOpenOnlyWhenItCanBeConverted) {
    const QString dir = testHome();
    const QString good = smallMov();
    // A subtitle stream alone: a file that opens but has nothing to convert.
    QFile srt(dir + "/only-text.srt");
    ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
    srt.write("1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    srt.close();
    // Muxes the subtitle text into a mov whose one stream is mov_text.
    const QString textOnly =
        fixture("probe-text-only.mov", {"-i", srt.fileName(), "-c:s", "mov_text", "-f", "mov"});
    struct Case {
        QString file;
        bool ok;
        QString error; // part of the reason
    } const cases[] = {
        {good, true, {}},
        {dir + "/missing.mov", false, "missing.mov"},
        {textOnly, false, "holds no audio or video stream"},
    };
    for (const Case& c : cases) {
        vorlin::media::ProbedSource source;
        // probeSource runs on a separate thread; join returns before the checks read the result.
        std::thread worker([&] { source = vorlin::media::probeSource(c.file); });
        worker.join();
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_TRUE(source.probe);
        EXPECT_EQ(source.ok(), c.ok) << source.error.toStdString();
        // opened is set only when the file can be converted, and stays null for each failure.
        EXPECT_EQ(source.opened != nullptr, c.ok);
        EXPECT_TRUE(source.error.contains(c.error)) << source.error.toStdString();
    }
}

} // namespace
