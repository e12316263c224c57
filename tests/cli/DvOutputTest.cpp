// The DV formats (NTSC 108, PAL 109) from clips shaped like real camera, phone and web
// files, converted by the batch command with the delivered settings; outputs are checked by
// ffprobe and decoded whole by the ffmpeg command.
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <tuple>

namespace {

using namespace vorlin::test;

struct DvSource {
    const char* name;
    const char* size;
    const char* rate;
    double videoSeconds;
    int sampleRate;
    int channels;
    double soundStart; // seconds of no sound before it starts
    double soundSeconds;
    QStringList extra; // more ffmpeg output options
};

void PrintTo(const DvSource& s, std::ostream* os) {
    *os << s.name;
}

QString sourceFile(const DvSource& s) {
    QStringList args{
        "-f", "lavfi", "-i",
        QString("testsrc2=size=%1:rate=%2:duration=%3").arg(s.size, s.rate).arg(s.videoSeconds)};
    if (s.soundStart > 0)
        args << "-itsoffset" << QString::number(s.soundStart);
    args << "-f"
         << "lavfi"
         << "-i"
         << QString("sine=frequency=440:sample_rate=%1:duration=%2")
                .arg(s.sampleRate)
                .arg(s.soundSeconds)
         << "-c:v"
         << "libx264"
         << "-preset"
         << "veryfast"
         << "-pix_fmt"
         << "yuv420p"
         << "-c:a"
         << "aac"
         << "-ac" << QString::number(s.channels) << s.extra;
    return fixture(QString("dv-%1.mov").arg(s.name), args);
}

// Where the later of the two streams ends, in seconds from the file's start.
double longerStreamEnd(const QJsonObject& probe) {
    const double fileStart =
        probe.value("format").toObject().value("start_time").toString().toDouble();
    double end = 0;
    for (const QJsonValue& v : probe.value("streams").toArray()) {
        const QJsonObject s = v.toObject();
        end = std::max(end, s.value("start_time").toString().toDouble() +
                                s.value("duration").toString().toDouble() - fileStart);
    }
    return end;
}

struct DvFormat {
    int code;
    double frameSeconds;
};

class DVFormats : public testing::TestWithParam<std::tuple<DvSource, DvFormat>> {};

TEST_P(DVFormats, CarryTheWholeClipWithPictureAndSound) {
    const auto& [source, format] = GetParam();
    const QString clip = sourceFile(source);
    ASSERT_FALSE(clip.isEmpty());
    const double expected = longerStreamEnd(ffprobe(clip));
    ASSERT_GT(expected, 0.5);

    const QString outDir = testHome() + "/out";
    QProcess p;
    p.start(VORLIN_CONVERT_BIN,
            {"--format", QString::number(format.code), "--outdir", outDir, clip});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString said = QString::fromUtf8(p.readAllStandardOutput());
    const QString logged = QString::fromUtf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), 0) << said.toStdString() << logged.toStdString();
    EXPECT_FALSE(logged.contains("Can't process DV frame")) << logged.toStdString();
    const QString output = said.section(" -> ", 1).trimmed();

    const QJsonObject probe = ffprobe(output);
    ASSERT_FALSE(probe.isEmpty()) << output.toStdString();
    EXPECT_EQ(ffprobeStreamCount(probe, "video"), 1);
    EXPECT_EQ(ffprobeStreamCount(probe, "audio"), 1);
    const double duration =
        probe.value("format").toObject().value("duration").toString().toDouble();
    EXPECT_NEAR(duration, expected, format.frameSeconds + 0.001);
    // Whole pictures end nearest the clip's end: never more than half a picture of it lost.
    EXPECT_GE(duration, expected - format.frameSeconds / 2 - 0.001);

    // The whole file decodes, picture and sound, without a complaint.
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", output, "-f", "null", "-"});
    ASSERT_TRUE(decode.waitForFinished(60000));
    EXPECT_EQ(decode.exitCode(), 0);
    EXPECT_TRUE(decode.readAllStandardError().isEmpty());
}

const DvSource kSources[] = {
    {"Standard25fps48kStereo", "320x240", "25", 1.0, 48000, 2, 0, 1.0, {}},
    {"Wide2997fps48kMono", "320x180", "30000/1001", 1.0, 48000, 1, 0, 1.0, {}},
    {"Phone10fps22kMono", "320x180", "10", 1.0, 22050, 1, 0, 1.0, {}},
    {"Standard10fps22kMono", "320x240", "10", 1.0, 22050, 1, 0, 1.0, {}},
    {"StandardWithoutEditList", "320x240", "25", 1.0, 22050, 1, 0, 1.0, {"-use_editlist", "0"}},
    {"SoundStartsLate", "320x240", "25", 1.0, 48000, 2, 0.4, 0.6, {}},
    {"WideSoundStartsLate", "320x180", "30000/1001", 1.0, 44100, 1, 0.3, 0.7, {}},
    {"TwoPicturesOneSecondOfSound", "320x240", "25", 0.08, 48000, 2, 0, 1.0, {}},
};

// 30 fps sources with AAC at 44.1 or 22.05 kHz: their last sound frame is mostly the
// encoder's padding, which must not hold a picture of its own (NTSC's 1001/30000 s pictures
// are short enough for it to show).
const DvSource kThirtyFpsSources[] = {
    {"Wide30fps44kStereo", "320x180", "30", 1.0, 44100, 2, 0, 1.0, {}},
    {"VariableRate",
     "320x180",
     "30",
     1.0,
     44100,
     2,
     0,
     1.0,
     {"-vf", "select='not(between(n,8,20))'", "-fps_mode", "vfr"}},
    {"WideWithoutEditList", "320x180", "30", 1.0, 44100, 2, 0, 1.0, {"-use_editlist", "0"}},
    {"WideTwoPicturesOneSecondOfSound", "320x180", "30", 0.07, 22050, 1, 0, 1.0, {}},
};

constexpr DvFormat kNtsc{108, 1001.0 / 30000.0};
constexpr DvFormat kPal{109, 1.0 / 25.0};

std::string caseName(const testing::TestParamInfo<std::tuple<DvSource, DvFormat>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param).code == 108 ? "_NTSC" : "_PAL");
}

INSTANTIATE_TEST_SUITE_P(Generated, DVFormats,
                         testing::Combine(testing::ValuesIn(kSources),
                                          testing::Values(kNtsc, kPal)),
                         caseName);
INSTANTIATE_TEST_SUITE_P(ThirtyFps, DVFormats,
                         testing::Combine(testing::ValuesIn(kThirtyFpsSources),
                                          testing::Values(kNtsc, kPal)),
                         caseName);

} // namespace
