// Properties of real camera and phone files: rotation tags, streams that start at different
// times, variable frame rates, 10-bit and 4:2:2 pictures.
#include "MediaTestSupport.h"

#include "media/convert/MediaConverter.h"
#include "support/Fixtures.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <mutex>

using namespace vorlin::test;

namespace {

// Thresholds loose enough to survive x264 colour loss on the red block.
bool isRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80;
}

// Where the red block of the rotated fixture is in an upright picture: the ffmpeg command's
// own autorotation decides.
QPoint redCorner(const QImage& img) {
    // Samples the four points 8 pixels in from each corner. It returns the first red one, or (-1,
    // -1) when none is red.
    const int m = 8;
    for (QPoint p : {QPoint(m, m), QPoint(img.width() - m, m), QPoint(m, img.height() - m),
                     QPoint(img.width() - m, img.height() - m)})
        if (isRed(img.pixel(p)))
            return p;
    return {-1, -1};
}

TEST(CameraSource, RotationIsAppliedBeforeEverythingElse) {
    const QString source = rotatedMov();
    const QImage upright = decodeFrame(source); // the ffmpeg command turns it
    ASSERT_EQ(upright.size(), QSize(120, 160));
    const QPoint corner = redCorner(upright);
    ASSERT_NE(corner, QPoint(-1, -1));

    MediaConverter vcl;
    std::mutex mutex;
    QImage seenByHook;
    // Only the first frame the hook sees is kept, under the mutex. copy() detaches it from the
    // converter's buffer so it stays valid after the call.
    vcl.OnCustomHook = [&](PHookInfo& info) {
        std::lock_guard lock(mutex);
        if (seenByHook.isNull())
            seenByHook = info.Bitmap.copy();
    };
    TOutputOptions plain = x264Output("rotated.mp4");
    TOutputOptions hooked = x264Output("rotated-hooked.mp4");
    hooked.CustomHook = true;
    // Bands count on the upright picture: cut its top 40 rows.
    TOutputOptions banded = x264Output("rotated-banded.mp4");
    // 160 upright rows minus 40 leave a 120x120 picture, compared below with rows 40 to 159 of the
    // upright frame.
    banded.BandTop = 40;
    addTask(vcl, source, plain);
    addTask(vcl, source, hooked);
    addTask(vcl, source, banded);
    const RunLog log = runConverter(vcl);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(log.terminateOf(i).Finished) << log.terminateOf(i).ExceptionMsg.toStdString();

    // Both outputs must be turned to 120x160 with no rotation side data left. The red block must
    // stay in the same corner, so a player does not rotate them a second time.
    for (const QString& file : {plain.OutputFileName, hooked.OutputFileName}) {
        const QJsonObject v = ffprobeStream(ffprobe(file), "video");
        EXPECT_EQ(v.value("width").toInt(), 120);
        EXPECT_EQ(v.value("height").toInt(), 160);
        EXPECT_TRUE(v.value("side_data_list").toArray().isEmpty()) << "no rotation tag is left";
        const QImage out = decodeFrame(file);
        EXPECT_LT(meanDifference(out, upright), 8.0) << file.toStdString();
        EXPECT_EQ(redCorner(out), corner);
    }
    ASSERT_EQ(seenByHook.size(), QSize(120, 160));
    EXPECT_EQ(redCorner(seenByHook.convertToFormat(QImage::Format_RGB888)), corner);

    const QImage cut = decodeFrame(banded.OutputFileName);
    ASSERT_EQ(cut.size(), QSize(120, 120));
    EXPECT_LT(meanDifference(cut, upright.copy(0, 40, 120, 120)), 8.0);
}

// Colour halved across only cannot be turned sample for sample: such a clip reaches the hook
// upright through BGR instead, and what the hook draws lands on the upright output.
TEST(CameraSource, RotatedFourTwoTwoClipIsHookedUpright) {
    // A lossless (-qp 0) 4:2:2 clip, 160x120, with a 40x30 red block in its top-left corner.
    const QString stored = fixture(
        "corner-160x120-422.mov",
        {"-f", "lavfi", "-i",
         "color=c=gray:s=160x120:r=25:d=0.4,drawbox=x=0:y=0:w=40:h=30:color=red:t=fill", "-c:v",
         "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv422p", "-f", "mov"});
    // Stream copy plus a rotate=90 tag: the stored pixels are unchanged, and the upright picture
    // is 120x160.
    const QString source =
        fixture("rotated-90-422.mov",
                {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"});
    const QImage upright = decodeFrame(source);
    ASSERT_EQ(upright.size(), QSize(120, 160));
    const QPoint corner = redCorner(upright);
    ASSERT_NE(corner, QPoint(-1, -1));

    MediaConverter vcl;
    std::mutex mutex;
    QImage seenByHook;
    vcl.OnCustomHook = [&](PHookInfo& info) {
        {
            std::lock_guard lock(mutex);
            if (seenByHook.isNull())
                seenByHook = info.Bitmap.copy();
        }
        // A blue square at the upright picture's centre.
        for (int y = 70; y < 90; ++y)
            for (int x = 50; x < 70; ++x)
                info.Bitmap.setPixel(x, y, qRgb(0, 0, 255));
        // Update is set so the drawn square must appear in the output, as checked at the centre
        // pixel below.
        info.Update = true;
    };
    TOutputOptions hooked = x264Output("rotated-422-hooked.mp4");
    hooked.CustomHook = true;
    addTask(vcl, source, hooked);
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished) << log.terminateOf(0).ExceptionMsg.toStdString();
    ASSERT_EQ(seenByHook.size(), QSize(120, 160));
    EXPECT_EQ(redCorner(seenByHook.convertToFormat(QImage::Format_RGB888)), corner);
    const QJsonObject v = ffprobeStream(ffprobe(hooked.OutputFileName), "video");
    EXPECT_EQ(QSize(v.value("width").toInt(), v.value("height").toInt()), QSize(120, 160));
    EXPECT_TRUE(v.value("side_data_list").toArray().isEmpty());
    const QImage out = decodeFrame(hooked.OutputFileName);
    EXPECT_EQ(redCorner(out), corner);
    const QRgb centre = out.pixel(60, 80);
    EXPECT_TRUE(qBlue(centre) > 200 && qRed(centre) < 60 && qGreen(centre) < 60)
        << QColor(centre).name().toStdString();
}

TEST(CameraSource, StreamsStartingAtDifferentTimesStayInSync) {
    // The video starts half a second after the sound, as with a camera's edit list.
    const QString late = fixture("late-video-passthrough.mov",
                                 {"-itsoffset", "0.5",
                                  "-f",         "lavfi",
                                  "-i",         "testsrc2=size=160x120:rate=25:duration=1.5",
                                  "-f",         "lavfi",
                                  "-i",         "sine=frequency=440:sample_rate=44100:duration=2",
                                  "-vsync",     "passthrough",
                                  "-c:v",       "libx264",
                                  "-preset",    "ultrafast",
                                  "-c:a",       "aac",
                                  "-f",         "mov"});
    const QJsonObject src = ffprobe(late);
    // The start gap is video start minus audio start, about 0.5 s in the source.
    const double srcGap = probeNumber(ffprobeStream(src, "video"), "start_time") -
                          probeNumber(ffprobeStream(src, "audio"), "start_time");
    ASSERT_NEAR(srcGap, 0.5, 0.03);

    MediaConverter vcl;
    TOutputOptions mp4 = x264Output("late.mp4");
    TOutputOptions mkv = x264Output("late.mkv");
    addTask(vcl, late, mp4);
    addTask(vcl, late, mkv);
    const RunLog log = runConverter(vcl);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(log.terminateOf(i).Finished) << log.terminateOf(i).ExceptionMsg.toStdString();
        const QJsonObject out = ffprobe(i == 0 ? mp4.OutputFileName : mkv.OutputFileName);
        const double gap = probeNumber(ffprobeStream(out, "video"), "start_time") -
                           probeNumber(ffprobeStream(out, "audio"), "start_time");
        // One frame at 25 fps is 0.04 s; 0.041 allows that plus rounding.
        EXPECT_NEAR(gap, srcGap, 0.041) << "within one frame";
    }
}

TEST(CameraSource, VariableFrameRateKeepsItsTiming) {
    // 25 fps with frames 10 to 29 missing: a 0.8 s hold, as a phone writes when nothing moves.
    const QString vfr =
        fixture("vfr-gap.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                "-vf", "select='not(between(n\\,10\\,29))'", "-vsync", "vfr",
                                "-c:v", "libx264", "-preset", "ultrafast", "-f", "mov"});
    ASSERT_EQ(ffprobeStream(ffprobe(vfr), "video").value("nb_frames").toString(), "30");

    MediaConverter vcl;
    TOutputOptions mkv = x264Output("vfr.mkv"); // takes the frames' own times
    TOutputOptions mp4 = x264Output("vfr.mp4"); // a constant clock: the hold is repeated frames
    addTask(vcl, vfr, mkv);
    addTask(vcl, vfr, mp4);
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished) << log.terminateOf(0).ExceptionMsg.toStdString();
    ASSERT_TRUE(log.terminateOf(1).Finished) << log.terminateOf(1).ExceptionMsg.toStdString();

    QByteArray times;
    ASSERT_EQ(runProgram("ffprobe",
                         {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", mkv.OutputFileName},
                         &times),
              0);
    QList<double> pts;
    for (const QByteArray& line : times.split('\n'))
        if (!line.trimmed().isEmpty())
            pts << line.trimmed().toDouble();
    // Packets can come out in decode order, not presentation order, so the times are sorted before
    // indexing.
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), 30);
    EXPECT_NEAR(pts[9], 0.36, 0.002);
    // Sorted index 10 is source frame 30; its time of 1.20 s shows the 0.84 s gap after frame 9
    // survived.
    EXPECT_NEAR(pts[10], 1.20, 0.002) << "the hold is kept";

    const QJsonObject v = ffprobeStream(ffprobe(mp4.OutputFileName), "video");
    // On the constant clock the hold is filled with repeats, so the duration stays at about 2 s.
    EXPECT_NEAR(probeNumber(v, "duration"), 2.0, 0.041);
    // On the constant clock, the frame at 1.2 s is still the source's frame from 1.2 s.
    EXPECT_LT(meanDifference(decodeFrame(mp4.OutputFileName, 30), decodeFrame(vfr, 10)), 6.0);
    EXPECT_LT(meanDifference(decodeFrame(mp4.OutputFileName, 20), decodeFrame(vfr, 9)), 6.0);
}

TEST(CameraSource, TenBitAndFourTwoTwoSources) {
    const QString prores =
        fixture("prores-422-10bit.mov",
                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-pix_fmt",
                 "yuv422p10le", "-c:v", "prores_ks", "-profile:v", "2", "-f", "mov"});
    const QString mpeg2 = fixture(
        "mpeg2-422.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                          "-pix_fmt", "yuv422p", "-c:v", "mpeg2video", "-q:v", "2", "-f", "mov"});
    // The ProRes fixture must really be 10-bit 4:2:2, or the cases below test nothing.
    ASSERT_EQ(ffprobeStream(ffprobe(prores), "video").value("pix_fmt").toString(), "yuv422p10le");

    MediaConverter vcl;
    struct Case {
        QString source;
        TOutputOptions out;
        const char* pixFmt;
    };
    std::vector<Case> cases;
    cases.push_back({prores, x264Output("prores.mp4"), "yuv420p"});
    TOutputOptions avi;
    avi.OutputFileName = outputPath("prores.avi");
    avi.VideoCodec = "mpeg4";
    cases.push_back({prores, avi, "yuv420p"});
    cases.push_back({mpeg2, x264Output("mpeg2.mp4"), "yuv420p"});
    TOutputOptions dv;
    dv.OutputFileName = outputPath("prores.dv");
    dv.VideoCodec = "dvvideo";
    dv.FrameSize = "720x576";
    dv.FrameRate = "25";
    dv.AudioDisabled = true;
    // H.264, MPEG-4 and MPEG-2 targets are expected to end as 4:2:0. Only the DV case, at 720x576
    // and 25 fps with no audio, keeps 4:2:2.
    cases.push_back({prores, dv, "yuv422p"}); // 4:2:2 DV at 50 Mbit/s
    for (const Case& c : cases)
        addTask(vcl, c.source, c.out);
    const RunLog log = runConverter(vcl);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.out.OutputFileName.toStdString());
        ASSERT_TRUE(log.terminateOf(int(i)).Finished)
            << log.terminateOf(int(i)).ExceptionMsg.toStdString();
        const QJsonObject v = ffprobeStream(ffprobe(c.out.OutputFileName), "video");
        EXPECT_EQ(v.value("pix_fmt").toString(), c.pixFmt);
        // Only outputs at the source size can be compared pixel for pixel; the rescaled DV case is
        // skipped.
        if (c.out.FrameSize.isEmpty()) {
            EXPECT_LT(
                meanDifference(decodeFrame(c.out.OutputFileName, 3), decodeFrame(c.source, 3)),
                8.0);
        }
    }
}

} // namespace
