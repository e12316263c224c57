// A file with one damaged stream (its codec cannot be told) converts the other stream with a
// warning naming the file and the stream, unless the format needs the damaged one; outputs
// are checked by ffprobe. Damage a conversion gets past (a damaged packet, a source that
// cannot seek) is named in a warning line too.
#include "BatchRun.h"

#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace {

using namespace vorlin::test;

struct DamagedCase {
    const char* name;
    const char* damaged; // the sample description made unrecognisable
    int format;
    // Converted: the streams the output carries. Not converted: the reason's tell-tale part.
    int videoStreams;
    int audioStreams;
    bool warned;         // a warning line names the file and the stream left out
    const char* failure; // null: converts
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedStream : public testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedStream, ConvertsTheOtherStreamUnlessTheFormatNeedsIt) {
    const DamagedCase& c = GetParam();
    const QString source = movFixture("damaged-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString clip = damagedCodecCopy(source, testHome() + "/clip.mov", c.damaged);
    ASSERT_FALSE(clip.isEmpty());
    const QString outDir = testHome() + "/out";
    const Outcome o = runBatch({"--format", QString::number(c.format), "--outdir", outDir, clip});
    const QString kind = QByteArray(c.damaged) == "mp4a" ? "audio" : "video";
    const QString said = o.out;

    if (c.failure) {
        EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
        EXPECT_TRUE(said.startsWith("FAILED " + clip + ": No decoder for the " + kind + " stream"))
            << said.toStdString();
        EXPECT_TRUE(said.contains(c.failure)) << said.toStdString();
        // Nothing under any name: no output, no temporary file.
        EXPECT_TRUE(QDir(outDir).entryList(QDir::Files).isEmpty())
            << QDir(outDir).entryList(QDir::Files).join(", ").toStdString();
        EXPECT_FALSE(o.err.contains("converted without it")) << o.err.toStdString();
        return;
    }
    ASSERT_EQ(o.exitCode, 0) << said.toStdString() << o.err.toStdString();
    ASSERT_TRUE(said.startsWith("OK " + clip + " -> ")) << said.toStdString();
    if (c.warned) {
        EXPECT_TRUE(
            o.err.contains("warning: " + clip + ": No decoder for the " + kind + " stream #"))
            << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("converted without it")) << o.err.toStdString();
    } else {
        EXPECT_FALSE(o.err.contains("warning")) << o.err.toStdString();
    }
    const QString output = said.section(" -> ", 1).trimmed();
    const QJsonObject probe = ffprobe(output);
    ASSERT_FALSE(probe.isEmpty()) << output.toStdString();
    EXPECT_EQ(ffprobeStreamCount(probe, "video"), c.videoStreams);
    EXPECT_EQ(ffprobeStreamCount(probe, "audio"), c.audioStreams);
    const double duration =
        probe.value("format").toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(duration, 1.0, 0.1) << output.toStdString();
}

const DamagedCase kCases[] = {
    // Format 1 is H.264 video with AAC sound in .mp4, 109 DV PAL, 200 MP3.
    {"DamagedSoundVideoFormat", "mp4a", 1, 1, 0, true, nullptr},
    {"DamagedPictureVideoFormat", "avc1", 1, 0, 1, true, nullptr},
    {"DamagedSoundDv", "mp4a", 109, 1, 0, true, nullptr},
    {"DamagedPictureDv", "avc1", 109, 0, 0, false, "DV carries the sound inside the pictures"},
    {"DamagedSoundAudioFormat", "mp4a", 200, 0, 0, false, "no other stream for this format"},
    // The picture an audio format does not take is never opened: nothing to warn about.
    {"DamagedPictureAudioFormat", "avc1", 200, 0, 1, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, DamagedStream, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DamagedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(DamagedStreams, BothDamagedFailsWithTheReason) {
    const QString source = movFixture("damaged-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString half = damagedCodecCopy(source, testHome() + "/half.mov", "mp4a");
    ASSERT_FALSE(half.isEmpty());
    const QString clip = damagedCodecCopy(half, testHome() + "/both.mov", "avc1");
    ASSERT_FALSE(clip.isEmpty());
    const Outcome o = runBatch({"--format", "1", "--outdir", testHome() + "/out", clip});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.out.startsWith("FAILED " + clip + ": No decoder for the video stream #0"))
        << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("; No decoder for the audio stream #1")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("no other stream for this format")) << o.out.toStdString();
}

// Packets the decoder cannot use are skipped, as the ffmpeg command skips them, and the
// user is told how many.
TEST(DamagedPackets, AreSkippedWithAWarningLine) {
    const QString clip =
        damagedPacketCopy(pngMovFixture(), testHome() + "/scratched.mov", "video", 5);
    ASSERT_FALSE(clip.isEmpty());
    const QString outDir = testHome() + "/out";
    const Outcome o = runBatch({"--format", "1", "--outdir", outDir, clip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    ASSERT_TRUE(o.out.startsWith("OK " + clip + " -> ")) << o.out.toStdString();
    EXPECT_TRUE(o.err.contains("vorlin-convert: warning: " + clip +
                               ": 1 of 10 packets of the video could not be decoded and were "
                               "skipped\n"))
        << o.err.toStdString();
    const QJsonObject probe = ffprobe(o.out.section(" -> ", 1).trimmed());
    EXPECT_EQ(ffprobeStreamCount(probe, "video"), 1);
    EXPECT_EQ(ffprobeStreamCount(probe, "audio"), 1);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.0,
                0.15);

    const Outcome quiet = runBatch({"--quiet", "--format", "1", "--outdir", outDir, clip});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_FALSE(quiet.err.contains("packets")) << quiet.err.toStdString();
}

// One picture as 160x120 grey bytes: the source's picture n, or the output's first one.
QByteArray greyPicture(const QString& file, int n = 0) {
    QByteArray bytes;
    runProgram("ffmpeg",
               {"-v", "error", "-i", file, "-vf", QString("select=eq(n\\,%1),scale=160:120").arg(n),
                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
               &bytes);
    return bytes;
}

double meanDifference(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty())
        return 255;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
    return sum / double(a.size());
}

// A source the demuxer cannot seek in (raw Motion JPEG) is read from its start, and the
// pictures before the start point are cut: the output starts where the user asked.
TEST(FailedSeek, ReadsFromTheStartAndSaysSo) {
    const QString clip = fixture("mjpeg-160x120-3s.mjpeg",
                                 {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3",
                                  "-c:v", "mjpeg", "-f", "mjpeg"});
    ASSERT_FALSE(clip.isEmpty());
    const QString job = testHome() + "/start.job";
    QFile file(job);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[job]\nTrimStart=1000000\n");
    file.close();
    const Outcome o =
        runBatch({"--format", "1", "--job", job, "--outdir", testHome() + "/out", clip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.err.contains("vorlin-convert: warning: " + clip +
                               ": Could not seek to 1 s: read from the start instead\n"))
        << o.err.toStdString();
    const QString output = o.out.section(" -> ", 1).trimmed();
    const QJsonObject probe = ffprobe(output);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 2.0, 0.1);
    // The first picture is the source's at 1 s, not its first one.
    const QByteArray first = greyPicture(output);
    const double toStart = meanDifference(first, greyPicture(clip, 25));
    const double toBeginning = meanDifference(first, greyPicture(clip, 0));
    EXPECT_LT(toStart, 6) << toBeginning;
    EXPECT_LT(toStart * 3, toBeginning);
}

} // namespace
