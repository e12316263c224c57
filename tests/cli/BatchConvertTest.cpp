/*
 * Tests the batch conversion command in two ways: ParseBatchArguments is called directly, and the
 * converter binary is run through runBatch, checking its exit code, its standard output lines and
 * the files it writes, which are probed with ffprobe. As these tests expect it, the command exits
 * 2 on a usage error before touching any file, 1 when any file failed and 0 when all converted. It
 * prints one "OK input -> output" or "FAILED input: reason" line per file, in argument order. Each
 * output lands in the --outdir folder, named after its input with "_(new)" and the format's
 * extension. A parameterised suite runs every format code in its table.
 */
#include "cli/BatchConvert.h"
#include "cli/BatchRun.h"

#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace vorlin::test;

// Creates or truncates the file directly under testHome(), without making any folder, and returns
// its path so it can be passed on the command line.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = testHome() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// The result is tested as a boolean and read through "->", so a rejected command line gives an
// empty result and fills error. The only accepted case reads 206 as the format code, "/o" as the
// folder, and takes the one remaining argument as the file list.
TEST(BatchArguments, UsageErrorsAreRecognised) {
    QString error;
    // 7 is not a format code, and the message must name the offending option.
    EXPECT_FALSE(vorlin::cli::ParseBatchArguments({"--format", "7", "a.mov"}, &error));
    EXPECT_TRUE(error.contains("format"));
    EXPECT_FALSE(vorlin::cli::ParseBatchArguments({"--speed", "a.mov"}, &error));
    EXPECT_FALSE(vorlin::cli::ParseBatchArguments({"--outdir"}, &error));
    EXPECT_FALSE(vorlin::cli::ParseBatchArguments({}, &error));
    const auto ok =
        vorlin::cli::ParseBatchArguments({"--format", "206", "--outdir", "/o", "x.mov"}, &error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->formatCode, 206);
    EXPECT_EQ(ok->outputFolder, "/o");
    EXPECT_EQ(ok->files, QStringList{"x.mov"});
}

// The cases are an unknown format code, an unknown option, a job file that does not exist and no
// arguments at all. Each must end with 2 and an empty standard output: since every converted or
// failed file prints a line, no file was attempted.
TEST(BatchCommand, ExitsTwoForUsageErrorsWithoutConverting) {
    const QString clip = movFixture("batch-160x120.mov", 160, 120, 1.0, 10);
    for (const QStringList& args :
         {QStringList{"--format", "999", clip}, QStringList{"--bogus", clip},
          QStringList{"--job", testHome() + "/missing.ini", clip}, QStringList{}}) {
        const Outcome o = runBatch(args);
        EXPECT_EQ(o.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(o.out.isEmpty());
    }
}

// The good clip sits between bad ones, so the run must go on past failures both before and after
// it. It still ends with 1 because some files failed.
TEST(BatchCommand, BadInputsFailAndTheRestConverts) {
    const QString good = movFixture("batch-160x120.mov", 160, 120, 1.0, 10);
    QFile whole(good);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Keeps the first half of the real clip's bytes; for a 10000-byte file that is bytes 0 to
    // 4999.
    const QString truncated = writeFile("truncated.mov", bytes.left(bytes.size() / 2));
    const QString text = writeFile("text.mov", "this is not a movie");
    const QString empty = writeFile("empty.mov", "");
    const QString missing = testHome() + "/missing.mov";
    const QString out = testHome() + "/out";

    const Outcome o = runBatch({"--outdir", out, text, empty, good, truncated, missing});
    EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
    const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5) << o.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("FAILED " + text + ": "));
    EXPECT_TRUE(lines[1].startsWith("FAILED " + empty + ": "));
    // No --format is given, so the stored or default format applies; the probe below expects H.264
    // in an .mp4 for it.
    EXPECT_EQ(lines[2], "OK " + good + " -> " + out + "/batch-160x120_(new).mp4");
    EXPECT_TRUE(lines[3].startsWith("FAILED " + truncated + ": ")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("FAILED " + missing + ": "));
    EXPECT_EQ(ffprobeStream(ffprobe(out + "/batch-160x120_(new).mp4"), "video")
                  .value("codec_name")
                  .toString(),
              "h264");
}

TEST(BatchCommand, TrimLengthEndsTheOutputAndTheUsersSettingsStay) {
    const QString clip = movFixture("batch-320x240-4s.mov", 320, 240, 4.0, 25);
    const QString job = writeFile("job.ini", "[job]\nTrimStart=1000000\nTrimLength=1500000\n");
    const QString out = testHome() + "/trim";
    const Outcome o = runBatch({"--format", "204", "--outdir", out, "--job", job, clip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    const QJsonObject probe = ffprobe(out + "/batch-320x240-4s_(new).wav");
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.5,
                0.05);
    EXPECT_EQ(ffprobeStreamCount(probe, "video"), 0);
    // The options held for this run only: the stored format and folder are unchanged.
    const QString settings = testHome() + "/.local/share/Vorlin/vorlinmovmp4converter.ini";
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    EXPECT_FALSE(stored.contains("FormatCode=204"));
    EXPECT_FALSE(stored.contains(out.toUtf8()));
}

// Left 100 plus right 60 removes all 160 columns of the picture. The failure must be this exact
// sentence, and the output folder must stay empty, without even a partial file.
TEST(BatchCommand, CropLargerThanThePictureFailsInWords) {
    const QString clip = movFixture("batch-160x120.mov", 160, 120, 1.0, 10);
    const QString job = writeFile("job.ini", "[job]\nCropLeft=100\nCropRight=60\n");
    const QString out = testHome() + "/out";
    const Outcome o = runBatch({"--format", "1", "--outdir", out, "--job", job, clip});
    EXPECT_EQ(o.exitCode, 1) << o.err.toStdString();
    EXPECT_EQ(o.out.toStdString(),
              ("FAILED " + clip +
               ": The crop (top 0, bottom 0, left 100, right 60) leaves nothing of the 160x120 "
               "picture\n")
                  .toStdString());
    EXPECT_TRUE(QDir(out).isEmpty());
}

// A batch killed in the middle of a file leaves nothing under the file's final name; the next
// run converts the same file to that name and is not put off by what the killed one left.
TEST(BatchCommand, KilledRunLeavesNoFinishedLookingFile) {
    // A 30 s clip makes the conversion last long enough to be caught while it is still writing.
    const QString clip = movFixture("batch-320x240-30s.mov", 320, 240, 30.0, 25);
    const QString out = testHome() + "/killed";
    const QString finalName = out + "/batch-320x240-30s_(new).mp4";
    QProcess p;
    p.start(VORLIN_CONVERT_BIN, {"--outdir", out, clip});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    bool writing = false;
    // Polls every 20 ms, for up to 60 s and only while the converter runs, until any file in the
    // output folder passes 20000 bytes.
    while (!writing && timer.elapsed() < 60000 && p.state() == QProcess::Running) {
        for (const QFileInfo& f : QDir(out).entryInfoList(QDir::Files))
            writing = writing || f.size() > 20000;
        QThread::msleep(20);
    }
    ASSERT_TRUE(writing) << "the conversion should have been writing its output";
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    p.waitForFinished(10000);
    EXPECT_FALSE(QFileInfo::exists(finalName));
    EXPECT_FALSE(QDir(out).entryList(QDir::Files).isEmpty()) << "the temporary file stays";

    // The rerun must take the exact final name, not a numbered variant, and write the whole 30 s,
    // even though the killed run's file is still in the folder.
    const Outcome again = runBatch({"--outdir", out, clip});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_EQ(again.out.trimmed().toStdString(), ("OK " + clip + " -> " + finalName).toStdString());
    EXPECT_NEAR(
        ffprobe(finalName).value("format").toObject().value("duration").toString().toDouble(), 30.0,
        0.1);
}

// Every delivered format converts a 640x480 H.264 + AAC movie with its default values.
struct FormatCase {
    // Passed to --format.
    int code;
    // Expected extension of the output, after "_(new).".
    const char* ext;
    const char* videoCodec; // nullptr: audio only
    // Expected frame size, checked only when videoCodec is set.
    int width, height;
    // Expected codec name, as ffprobe reports it.
    const char* audioCodec;
};

// Lets gtest name a failing parameter as "format N" instead of dumping the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << "format " << c.code;
}

class EveryFormat : public testing::TestWithParam<FormatCase> {};

// Each format must give exactly one audio stream, the expected video stream or none, and keep the
// 5 s length within 0.2 s.
TEST_P(EveryFormat, ConvertsWithTheDeliveredDefaults) {
    const FormatCase& c = GetParam();
    const QString clip = movFixture("formats-640x480-5s.mov", 640, 480, 5.0, 25);
    const QString out = testHome() + "/out";
    const Outcome o = runBatch({"--format", QString::number(c.code), "--outdir", out, clip});
    ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    const QString output = out + "/formats-640x480-5s_(new)." + c.ext;
    ASSERT_TRUE(o.out.contains(output)) << o.out.toStdString();

    const QJsonObject probe = ffprobe(output);
    ASSERT_FALSE(probe.isEmpty()) << "ffprobe cannot read " << output.toStdString();
    if (c.videoCodec) {
        const QJsonObject video = ffprobeStream(probe, "video");
        EXPECT_EQ(video.value("codec_name").toString(), c.videoCodec);
        EXPECT_EQ(video.value("width").toInt(), c.width);
        EXPECT_EQ(video.value("height").toInt(), c.height);
    } else {
        EXPECT_EQ(ffprobeStreamCount(probe, "video"), 0);
    }
    EXPECT_EQ(ffprobeStreamCount(probe, "audio"), 1);
    EXPECT_EQ(ffprobeStream(probe, "audio").value("codec_name").toString(), c.audioCodec);
    const double duration =
        probe.value("format").toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(duration, 5.0, 0.2);
}

// Where an expected size differs from the 640x480 source, the output must be rescaled to it. For
// example, 100 expects 352x240, and 108 and 109 expect 720x480 and 720x576.
INSTANTIATE_TEST_SUITE_P(Delivered, EveryFormat,
                         testing::Values(FormatCase{0, "mp4", "mpeg4", 640, 480, "aac"},
                                         FormatCase{1, "mp4", "h264", 640, 480, "aac"},
                                         FormatCase{100, "mpg", "mpeg1video", 352, 240, "mp2"},
                                         FormatCase{101, "mpg", "mpeg2video", 720, 480, "mp2"},
                                         FormatCase{102, "mp4", "mpeg4", 640, 480, "aac"},
                                         FormatCase{103, "mp4", "h264", 640, 480, "aac"},
                                         FormatCase{104, "avi", "mpeg4", 640, 480, "mp3"},
                                         FormatCase{105, "wmv", "wmv2", 640, 480, "wmav2"},
                                         FormatCase{106, "avi", "mpeg4", 640, 480, "mp3"},
                                         FormatCase{107, "avi", "mpeg4", 640, 480, "mp3"},
                                         FormatCase{108, "dv", "dvvideo", 720, 480, "pcm_s16le"},
                                         FormatCase{109, "dv", "dvvideo", 720, 576, "pcm_s16le"},
                                         FormatCase{200, "mp3", nullptr, 0, 0, "mp3"},
                                         FormatCase{201, "aac", nullptr, 0, 0, "aac"},
                                         FormatCase{202, "m4a", nullptr, 0, 0, "aac"},
                                         FormatCase{203, "wma", nullptr, 0, 0, "wmav2"},
                                         FormatCase{204, "wav", nullptr, 0, 0, "pcm_s16le"},
                                         FormatCase{205, "ogg", nullptr, 0, 0, "vorbis"},
                                         FormatCase{206, "ac3", nullptr, 0, 0, "ac3"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             // Names each instance after its code, for example
                             // Delivered/EveryFormat.ConvertsWithTheDeliveredDefaults/code206.
                             return "code" + std::to_string(info.param.code);
                         });

} // namespace
