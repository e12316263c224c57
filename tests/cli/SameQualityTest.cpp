// The formats that keep the source's quality, judged by FFmpeg's own tools: copied streams
// must hold the source's packets byte for byte, a stream the container cannot hold is
// re-encoded with a warning that says so, and the modern encoders write what they promise.
#include "BatchRun.h"

#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace vorlin::test;

QString source(const QString& name, const QStringList& streams) {
    return fixture(name, QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-f",
                                     "lavfi", "-i", "sine=f=440:d=3"} +
                             streams + QStringList{"-f", "mov"});
}

// A phone's kind of clip: H.264 with B-frames (or HEVC) and AAC, tagged to be shown turned, in
// French, with a creation time. MP4 carries the turn; Matroska (as FFmpeg 5.1 writes it)
// cannot, so its pictures are turned upright instead.
QString taggedClip(const QString& codec) {
    const QStringList video =
        codec == "hevc" ? QStringList{"-c:v",      "libx265",      "-preset",
                                      "ultrafast", "-x265-params", "log-level=error:bframes=2"}
                        : QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2"};
    const QString plain =
        source("copy-" + codec + "-plain.mov", video + QStringList{"-g", "25", "-c:a", "aac"});
    return fixture("copy-" + codec + "-tagged.mov",
                   {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-metadata:s:a:0",
                    "language=fra", "-metadata", "creation_time=2025-05-01T10:00:00Z"});
}

// The packets of one stream as FFmpeg reads them: size and hash of each, in order.
QStringList packets(const QString& file, const QString& stream) {
    QByteArray out;
    if (runProgram(
            "ffmpeg",
            {"-v", "error", "-i", file, "-map", "0:" + stream, "-c", "copy", "-f", "framemd5", "-"},
            &out) != 0)
        return {"ffmpeg failed"};
    QStringList rows;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 6)
            rows << QString::fromLatin1(fields[4].trimmed() + " " + fields[5].trimmed());
    }
    return rows;
}

bool decodesCleanly(const QString& file) {
    return runProgram("ffmpeg", {"-v", "error", "-xerror", "-i", file, "-f", "null", "-"}) == 0;
}

// A second, independent player reads the file to its end without an error or a warning
// (GStreamer's demuxers, parsers and decoders).
bool otherPlayerDecodes(const QString& file) {
    QByteArray said; // what it says on either stream
    const int rc = runProgram("sh",
                              {"-c",
                               "exec gst-launch-1.0 -q filesrc location=\"$0\" ! decodebin ! "
                               "fakesink sync=false 2>&1",
                               file},
                              &said);
    return rc == 0 && !said.contains("ERROR") && !said.contains("WARNING");
}

QString codecOf(const QString& file, const QString& type) {
    return ffprobeStream(ffprobe(file), type).value("codec_name").toString();
}

class SameQuality : public testing::Test {
protected:
    void SetUp() override {
        outDir = testHome() + "/same-quality";
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
    }
    // Converts one file; the output's path (empty when the command failed).
    QString convert(int code, const QString& file, QStringList extra = {}) {
        last = runBatch(extra +
                        QStringList{"--format", QString::number(code), "--outdir", outDir, file});
        const QStringList made = QDir(outDir).entryList(QDir::Files, QDir::Time);
        return last.exitCode == 0 && !made.isEmpty() ? outDir + "/" + made.first() : QString();
    }
    // A job file holding text; empty when it could not be written.
    QString jobFile(const QByteArray& text, const QString& name = "cut.job") {
        const QString path = testHome() + "/" + name;
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size()
                   ? path
                   : QString();
    }
    QString outDir;
    Outcome last;
};

TEST_F(SameQuality, CopiedStreamsHoldTheSourcesPacketsAndTags) {
    for (const QString codec : {"h264", "hevc"})
        for (const int code : {300, 305}) {
            SCOPED_TRACE(QString("%1 into %2").arg(codec).arg(code).toStdString());
            const QString src = taggedClip(codec);
            SetUp();
            const QString out = convert(code, src);
            ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
            EXPECT_EQ(packets(out, "a:0"), packets(src, "a:0"));
            const QJsonObject probe = ffprobe(out);
            const QJsonObject video = ffprobeStream(probe, "video");
            bool turned = false;
            for (const auto& sd : video.value("side_data_list").toArray())
                turned = turned || sd.toObject().value("rotation").toInt() == 90 ||
                         sd.toObject().value("rotation").toInt() == -90;
            if (code == 300) {
                EXPECT_FALSE(last.err.contains("warning")) << last.err.toStdString();
                EXPECT_EQ(packets(out, "v:0"), packets(src, "v:0"));
                EXPECT_TRUE(turned) << "rotation lost";
                EXPECT_EQ(video.value("codec_tag_string"), codec == "hevc" ? "hvc1" : "avc1");
            } else {
                EXPECT_TRUE(last.err.contains(QString("The video stream (%1) is re-encoded as "
                                                      "H.264: matroska cannot carry its rotation")
                                                  .arg(codec)))
                    << last.err.toStdString();
                EXPECT_EQ(codecOf(out, "video"), "h264");
                EXPECT_FALSE(turned);
                EXPECT_EQ(video.value("width").toInt(), 240);
                EXPECT_EQ(video.value("height").toInt(), 320);
            }
            EXPECT_EQ(ffprobeStream(probe, "audio").value("tags").toObject().value("language"),
                      "fra");
            if (code == 300) {
                EXPECT_TRUE(probe.value("format")
                                .toObject()
                                .value("tags")
                                .toObject()
                                .value("creation_time")
                                .toString()
                                .startsWith("2025-05-01T10:00:00"));
                const QStringList boxes = topLevelBoxes(out);
                ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat"));
                EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat"))
                    << boxes.join(' ').toStdString();
            }
        }
}

// Each source into MP4 without re-encoding: what MP4 holds is copied, what it cannot hold is
// re-encoded on its own and the warning names the stream.
TEST_F(SameQuality, MpegFourCopiesWhatItHoldsAndReEncodesTheRestWithAWarning) {
    struct Case {
        const char* name;
        QStringList codecs;
        bool videoCopied;
        bool audioCopied;
        const char* warning; // empty: none expected
        const char* tag;     // the video stream's tag in the output
    };
    const Case cases[] = {
        {"copy-hevc.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-c:a",
          "aac"},
         true,
         true,
         "",
         "hvc1"},
        {"copy-mpeg2.mov", {"-c:v", "mpeg2video", "-c:a", "mp3"}, true, true, "", "mp4v"},
        {"copy-pcm.mov",
         {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"},
         true,
         false,
         "The audio stream (pcm_s16le) is re-encoded as AAC: MP4 cannot hold pcm_s16le",
         "avc1"},
        {"copy-mjpeg.mov",
         {"-c:v", "mjpeg", "-c:a", "aac"},
         false,
         true,
         "The video stream (mjpeg) is re-encoded as H.264: MP4 cannot hold mjpeg",
         "avc1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString src = source(c.name, c.codecs);
        const QString out = convert(300, src);
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        if (*c.warning)
            EXPECT_TRUE(last.err.contains(c.warning)) << last.err.toStdString();
        else
            EXPECT_FALSE(last.err.contains("warning")) << last.err.toStdString();
        EXPECT_EQ(packets(out, "v:0") == packets(src, "v:0"), c.videoCopied);
        EXPECT_EQ(packets(out, "a:0") == packets(src, "a:0"), c.audioCopied);
        if (!c.videoCopied) {
            EXPECT_EQ(codecOf(out, "video"), "h264");
        }
        if (!c.audioCopied) {
            EXPECT_EQ(codecOf(out, "audio"), "aac");
        }
        EXPECT_EQ(ffprobeStream(ffprobe(out), "video").value("codec_tag_string"), c.tag);
        EXPECT_TRUE(decodesCleanly(out));
    }
}

// Six seconds at 25 frames per second with a key frame every second, and sound.
QString gopSource(const QString& name, const QStringList& video) {
    return fixture(name, QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f",
                                     "lavfi", "-i", "sine=f=440:d=6"} +
                             video + QStringList{"-g", "25", "-c:a", "aac", "-f", "mov"});
}

// Each picture of out against the source's from `from` to `to` seconds: its PSNR in dB
// (infinity when identical), in the order shown.
QList<double> psnrAgainstSource(const QString& out, const QString& src, double from, double to,
                                const QString& statsFile) {
    const QString graph =
        QString("[1:v]trim=start=%1:end=%2,setpts=PTS-STARTPTS[s];[0:v]setpts=PTS-STARTPTS[o];"
                "[o][s]psnr=stats_file=%3:shortest=1")
            .arg(from)
            .arg(to)
            .arg(statsFile);
    QList<double> values;
    if (runProgram("ffmpeg", {"-v", "error", "-i", out, "-i", src, "-filter_complex", graph, "-f",
                              "null", "-"}) != 0)
        return values;
    QFile stats(statsFile);
    if (!stats.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : stats.readAll().split('\n')) {
        const int at = line.indexOf("psnr_avg:");
        if (at < 0)
            continue;
        const QByteArray value = line.mid(at + 9).split(' ').first();
        values << (value == "inf" ? std::numeric_limits<double>::infinity() : value.toDouble());
    }
    return values;
}

int frameCount(const QString& file) {
    QByteArray out;
    if (runProgram("ffmpeg",
                   {"-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                    "framemd5", "-"},
                   &out) != 0)
        return -1;
    int frames = 0;
    for (const QByteArray& line : out.split('\n'))
        frames += !line.isEmpty() && !line.startsWith('#');
    return frames;
}

double streamSeconds(const QString& file, const QString& type) {
    return ffprobeStream(ffprobe(file), type).value("duration").toString().toDouble();
}

// A large copy is written once: the index goes into room kept after the header, not moved to
// the front by writing the whole file again; a trimmed copy of it too. The room that is left
// over is a "free" box right after the index.
TEST_F(SameQuality, ALargeCopyIsWrittenOnceWithItsIndexInFront) {
    const QString src = fixture("copy-large.mov", {"-f",
                                                   "lavfi",
                                                   "-i",
                                                   "testsrc2=s=1280x720:r=25:d=3",
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=f=440:d=3",
                                                   "-c:v",
                                                   "libx264",
                                                   "-preset",
                                                   "ultrafast",
                                                   "-qp",
                                                   "1",
                                                   "-g",
                                                   "25",
                                                   "-c:a",
                                                   "aac",
                                                   "-metadata",
                                                   "title=" + QString(3000, QLatin1Char('t')),
                                                   "-metadata:s:a:0",
                                                   "language=fra",
                                                   "-f",
                                                   "mov"});
    ASSERT_GT(QFileInfo(src).size(), 4 << 20) << "the source must be large for its index";
    const QString job = jobFile("[job]\nTrimStart=300000\nTrimLength=1500000\n");
    ASSERT_FALSE(job.isEmpty());
    for (const bool trimmed : {false, true}) {
        SCOPED_TRACE(trimmed ? "trimmed" : "whole");
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString out = convert(300, src, trimmed ? QStringList{"--job", job} : QStringList{});
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        const auto boxes = topLevelBoxSizes(out);
        ASSERT_GE(boxes.size(), 4u);
        EXPECT_EQ(boxes[0].first, "ftyp");
        EXPECT_EQ(boxes[1].first, "moov");
        EXPECT_EQ(boxes[2].first, "free");
        EXPECT_GT(boxes[2].second, 8u) << "no room was kept: the file was moved";
        EXPECT_EQ(boxes.back().first, "mdat");
        if (!trimmed) {
            EXPECT_EQ(packets(out, "v:0"), packets(src, "v:0"));
            EXPECT_EQ(packets(out, "a:0"), packets(src, "a:0"));
        } else {
            EXPECT_NEAR(frameCount(out), 38, 1);
        }
        const QJsonObject probe = ffprobe(out);
        EXPECT_EQ(probe.value("format").toObject().value("tags").toObject().value("title"),
                  QString(3000, QLatin1Char('t')));
        EXPECT_TRUE(decodesCleanly(out));
        EXPECT_TRUE(otherPlayerDecodes(out));
    }
}

// A trim from 1.3 s for 3 s: the pictures up to the key frame at 2 s are re-encoded, those
// from it on copied (and, where B-pictures before the end need a picture after it, the last
// second re-encoded too); the sound is cut on whole packets.
TEST_F(SameQuality, ATrimmedCopyIsCutToTheFrame) {
    // Closed groups without scene cuts, so that key frames fall every second.
    const QString x265 = "log-level=error:open-gop=0:scenecut=0";
    struct Case {
        const char* name;
        QStringList video;
        const char* codec;
        int copiedFrames; // from the key frame at 2 s, identical to the source's
    } const cases[] = {
        {"cut-bframes.mov", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2"}, "h264", 50},
        {"cut-pframes.mov",
         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0"},
         "h264",
         75 - 17},
        {"cut-hevc-pframes.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-bf", "0", "-x265-params", x265},
         "hevc",
         75 - 17},
        // Key frames that are CRA pictures without leading pictures (no B-frames).
        {"cut-hevc-cra.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-bf", "0", "-x265-params",
          "log-level=error:open-gop=1:scenecut=0"},
         "hevc",
         75 - 17},
        {"cut-hevc-bframes3.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-bf", "3", "-x265-params", x265},
         "hevc",
         50},
        // Open groups: each CRA key frame is decoded before the four B-pictures shown before
        // it. The key frame at 2 s is copied without its leading pictures (re-encoded in the
        // head); the one at 4 s has the end among its group, so the tail re-encodes from its
        // leading pictures (shown from 3.84 s) on.
        {"cut-hevc-open-gop.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=error:open-gop=1:keyint=25:min-keyint=25:b-adapt=0:bframes=4:scenecut=0"},
         "hevc",
         96 - 50},
    };
    const QString job = jobFile("[job]\nTrimStart=1300000\nTrimLength=3000000\n");
    ASSERT_FALSE(job.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString src = gopSource(c.name, c.video);
        const QString out = convert(300, src, {"--job", job});
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        EXPECT_FALSE(last.err.contains("re-encoded")) << last.err.toStdString();
        EXPECT_EQ(codecOf(out, "video"), c.codec);
        // Pictures shown from 1.32 s to 4.28 s.
        EXPECT_NEAR(frameCount(out), 75, 1);
        const QList<double> psnr = psnrAgainstSource(out, src, 1.3, 4.3, testHome() + "/cut.psnr");
        ASSERT_GE(psnr.size(), 74);
        for (int i = 0; i < psnr.size(); ++i) {
            EXPECT_GE(psnr[i], 35.0) << "picture " << i;
            // The 17 pictures before the key frame are re-encoded; from it on they are copied.
            const bool copied = i >= 17 && i < 17 + c.copiedFrames;
            EXPECT_EQ(std::isinf(psnr[i]), copied) << "picture " << i << ": " << psnr[i];
        }
        EXPECT_NEAR(streamSeconds(out, "audio"), 3.0, 0.03);
        EXPECT_TRUE(decodesCleanly(out));
        EXPECT_TRUE(otherPlayerDecodes(out));
    }
}

// HEVC's open groups: each CRA key frame is decoded before the four pictures shown just before
// it (the one at 2 s is decoded at 1.76 s). A trim from 1.9 s starts among those: a file
// searched by decode time lands on that key frame, which cannot decode them. A trim to the
// end copies from a key frame whose leading pictures must not be copied with it. Copied or
// re-encoded, every picture of the trim is there and right.
TEST_F(SameQuality, OpenGroupsAreTrimmedWhereverTheCutFalls) {
    const QString src = gopSource(
        "cut-hevc-open-gop.mov",
        {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
         "log-level=error:open-gop=1:keyint=25:min-keyint=25:b-adapt=0:bframes=4:scenecut=0"});
    struct Case {
        int code;
        double start, length; // length 0: to the end
        int frames;
    } const cases[] = {
        {300, 1.9, 1.0, 25}, // shown from 1.92 s to 2.88 s
        {301, 1.9, 1.0, 25},
        {300, 1.3, 0, 150 - 33}, // from 1.32 s to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QString("%1 from %2 for %3").arg(c.code).arg(c.start).arg(c.length).toStdString());
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString job = jobFile(QString("[job]\nTrimStart=%1\nTrimLength=%2\n")
                                        .arg(qint64(c.start * 1e6))
                                        .arg(qint64(c.length * 1e6))
                                        .toLatin1());
        const QString out = convert(c.code, src, {"--job", job});
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        if (c.code == 300) {
            EXPECT_FALSE(last.err.contains("re-encoded")) << last.err.toStdString();
        }
        // Re-encoding puts the pictures on the output's frame grid, which may leave one out.
        EXPECT_NEAR(frameCount(out), c.frames, 1);
        const double end = c.length > 0 ? c.start + c.length : 6.0;
        const QList<double> psnr =
            psnrAgainstSource(out, src, c.start, end, testHome() + "/open-gop.psnr");
        EXPECT_GE(psnr.size(), c.frames - 1);
        for (int i = 0; i < psnr.size(); ++i)
            EXPECT_GE(psnr[i], 35.0) << "picture " << i;
        EXPECT_TRUE(decodesCleanly(out));
        EXPECT_TRUE(otherPlayerDecodes(out));
    }
}

// Where the pictures cannot be spliced safely the video is re-encoded whole, with a warning
// that says why, and the output still holds the trimmed part and decodes cleanly.
TEST_F(SameQuality, ATrimThatCannotBeSplicedIsReEncodedWholeAndSaysWhy) {
    struct Case {
        const char* name;
        QStringList video;
        const char* why;
    } const cases[] = {
        {"cut-opengop.mov",
         {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-x264-params", "open-gop=1"},
         "(an open GOP)"},
        // The end falls inside the group of the first copied key frame, whose leading
        // pictures refer to a group only the head decodes.
        {"cut-hevc-leading.mov",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=error:open-gop=1:keyint=24:min-keyint=24:b-adapt=0:bframes=4"},
         "(leading pictures)"},
        {"cut-mpeg2.mov", {"-c:v", "mpeg2video", "-q:v", "3"}, "only H.264 and HEVC are cut"},
    };
    const QString job = jobFile("[job]\nTrimStart=1300000\nTrimLength=1000000\n");
    ASSERT_FALSE(job.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString out = convert(300, gopSource(c.name, c.video), {"--job", job});
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        EXPECT_TRUE(last.err.contains("is re-encoded as H.264: a trimmed part cannot be copied to "
                                      "the frame"))
            << last.err.toStdString();
        EXPECT_TRUE(last.err.contains(c.why)) << last.err.toStdString();
        EXPECT_NEAR(frameCount(out), 25, 1);
        EXPECT_TRUE(decodesCleanly(out));
    }
}

// A copying format keeps every track its container can hold, each byte for byte with its
// language; a track it cannot hold is left out with a warning, and so is a further video track
// when only the main one is cut to the frame.
TEST_F(SameQuality, EveryTrackTheContainerHoldsIsCopied) {
    const QString src = fixture("copy-tracks-av.mov", {"-f",
                                                       "lavfi",
                                                       "-i",
                                                       "testsrc2=s=320x240:r=25:d=2",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "sine=f=440:d=2",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "sine=f=660:d=2",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "sine=f=880:d=2",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "testsrc=s=160x120:r=25:d=2",
                                                       "-f",
                                                       "lavfi",
                                                       "-i",
                                                       "smptebars=s=160x120:r=25:d=2",
                                                       "-map",
                                                       "0",
                                                       "-map",
                                                       "1",
                                                       "-map",
                                                       "2",
                                                       "-map",
                                                       "3",
                                                       "-map",
                                                       "4",
                                                       "-map",
                                                       "5",
                                                       "-c:v:0",
                                                       "libx264",
                                                       "-c:v:1",
                                                       "libx264",
                                                       "-preset",
                                                       "ultrafast",
                                                       "-c:v:2",
                                                       "mjpeg",
                                                       "-c:a:0",
                                                       "aac",
                                                       "-c:a:1",
                                                       "aac",
                                                       "-c:a:2",
                                                       "pcm_s16le",
                                                       "-metadata:s:a:0",
                                                       "language=eng",
                                                       "-metadata:s:a:1",
                                                       "language=fra",
                                                       "-f",
                                                       "mov"});
    const QString trim = jobFile("[job]\nTrimStart=500000\nTrimLength=1000000\n", "trim.job");
    ASSERT_FALSE(trim.isEmpty());
    const QString pcmLeftOut = "The audio stream #3 (pcm_s16le) is left out: MP4 cannot hold "
                               "pcm_s16le";
    const QString mjpegLeftOut = "The video stream #5 (mjpeg) is left out: MP4 cannot hold mjpeg";
    const QString trimmedLeftOut = "The video stream #4 (h264) is left out: a trimmed copy keeps "
                                   "one video track";
    const QString crop = jobFile("[job]\nCropTop=16\n", "crop.job");
    ASSERT_FALSE(crop.isEmpty());
    const QString croppedLeftOut = "The video stream #4 (h264) is left out: its pictures would "
                                   "miss the crop, zoom, effects or watermarks";
    struct Case {
        int code;
        QString job; // empty: none
        int videoTracks;
        int soundTracks;
        QStringList warnings;
    } const cases[] = {
        {300, "", 2, 2, {pcmLeftOut, mjpegLeftOut}},
        {305, "", 3, 3, {}},
        {300, trim, 1, 2, {pcmLeftOut, mjpegLeftOut, trimmedLeftOut}},
        {305, crop, 1, 3, {croppedLeftOut}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 %2").arg(c.code).arg(QFileInfo(c.job).fileName()).toStdString());
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString out =
            convert(c.code, src, c.job.isEmpty() ? QStringList{} : QStringList{"--job", c.job});
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        const QJsonObject probed = ffprobe(out);
        EXPECT_EQ(ffprobeStreamCount(probed, "video"), c.videoTracks);
        EXPECT_EQ(ffprobeStreamCount(probed, "audio"), c.soundTracks);
        // Tracks keep their order: the n-th copied track of a kind is the source's n-th.
        const auto samePackets = [&](const char* kind, int tracks) {
            for (int track = 0; track < tracks; ++track) {
                const QString stream = QString("%1:%2").arg(kind).arg(track);
                EXPECT_EQ(packets(out, stream).join('\n').toStdString(),
                          packets(src, stream).join('\n').toStdString())
                    << stream.toStdString();
            }
        };
        if (c.job.isEmpty()) {
            samePackets("v", c.videoTracks);
            samePackets("a", c.soundTracks);
        }
        QByteArray languages;
        runProgram("ffprobe",
                   {"-v", "error", "-select_streams", "a", "-show_entries", "stream_tags=language",
                    "-of", "csv=p=0", out},
                   &languages);
        EXPECT_TRUE(languages.startsWith("eng\nfra")) << languages.toStdString();
        for (const QString& warning : {pcmLeftOut, mjpegLeftOut, trimmedLeftOut, croppedLeftOut})
            EXPECT_EQ(last.err.contains(warning), c.warnings.contains(warning))
                << warning.toStdString() << "\n"
                << last.err.toStdString();
        EXPECT_TRUE(decodesCleanly(out));
    }
}

TEST_F(SameQuality, ModernFormatsWriteTheirCodecsAtTheSourcesSize) {
    const QString src = taggedClip("h264");
    struct Case {
        int code;
        const char* video;
        const char* audio;
        const char* suffix;
        const char* tag; // empty: not checked
    };
    const Case cases[] = {
        {301, "h264", "aac", ".mp4", "avc1"},
        {302, "hevc", "aac", ".mp4", "hvc1"},
        {303, "vp9", "opus", ".webm", ""},
        {304, "av1", "opus", ".webm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetUp();
        const QString out = convert(c.code, src);
        ASSERT_FALSE(out.isEmpty()) << last.err.toStdString();
        EXPECT_TRUE(out.endsWith(c.suffix)) << out.toStdString();
        // No encoder library talks on standard error (x265 and SVT-AV1 do unless told).
        EXPECT_FALSE(last.err.contains("encoded") || last.err.contains("Svt["))
            << last.err.toStdString();
        const QJsonObject probe = ffprobe(out);
        const QJsonObject video = ffprobeStream(probe, "video");
        EXPECT_EQ(video.value("codec_name"), c.video);
        EXPECT_EQ(codecOf(out, "audio"), c.audio);
        if (*c.tag) {
            EXPECT_EQ(video.value("codec_tag_string"), c.tag);
        }
        if (c.code == 301) {
            EXPECT_EQ(video.value("profile"), "High");
        }
        // Stored 320x240 and turned by a quarter: shown upright at the source's size.
        const int w = video.value("width").toInt(), h = video.value("height").toInt();
        EXPECT_TRUE((w == 240 && h == 320) || (w == 320 && h == 240)) << w << "x" << h;
        EXPECT_TRUE(decodesCleanly(out));
    }
}

TEST_F(SameQuality, BadInputFailsInWordsAndLeavesNoFile) {
    const QString bad = testHome() + "/not-a-movie.mov";
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    for (const int code : {300, 302}) {
        SCOPED_TRACE(code);
        SetUp();
        last = runBatch({"--format", QString::number(code), "--outdir", outDir, bad});
        EXPECT_NE(last.exitCode, 0);
        EXPECT_TRUE(last.out.contains("FAILED") && last.out.contains("not-a-movie.mov"))
            << last.out.toStdString();
        EXPECT_TRUE(QDir(outDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

} // namespace
