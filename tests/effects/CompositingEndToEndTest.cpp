// Real conversions with the compositor as the converter's frame hook; the outputs are decoded
// by the ffmpeg command, not by our own code.
#include "effects/FrameCompositing.h"
#include "media/convert/MediaConverter.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace vorlin::effects {
namespace {

constexpr int kW = 320, kH = 240, kFps = 10, kSeconds = 4;

// Moving test pattern with its contrast lowered, so that colour passes have mid-tones to
// work on (the plain pattern is mostly at levels 0 and 255, which many passes keep).
QString source() {
    return test::fixture(
        "effects_midtones.mov",
        {"-f", "lavfi", "-i",
         QString("testsrc2=size=%1x%2:rate=%3:duration=%4,eq=contrast=0.6:saturation=0.7")
             .arg(kW)
             .arg(kH)
             .arg(kFps)
             .arg(kSeconds),
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// All video frames of a file as 24-bit BGR, in decoding order, one per stored frame.
std::vector<QImage> decodeFrames(const QString& path, int width, int height) {
    QByteArray raw;
    const int rc = test::runProgram("ffmpeg",
                                    {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"},
                                    &raw);
    EXPECT_EQ(rc, 0) << path.toStdString();
    std::vector<QImage> frames;
    const qsizetype size = qsizetype(width) * height * 3;
    for (qsizetype at = 0; at + size <= raw.size(); at += size) {
        QImage frame(width, height, QImage::Format_BGR888);
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.scanLine(y), raw.constData() + at + y * width * 3, size_t(width) * 3);
        frames.push_back(frame);
    }
    return frames;
}

// Largest and mean absolute difference of the bytes of two frames inside an area.
struct Difference {
    int max = 0;
    double mean = 0;
};

Difference difference(const QImage& a, const QImage& b, const QRect& area,
                      const QList<QRect>& excluded = {}) {
    Difference d;
    int64_t sum = 0, count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            bool skip = false;
            for (const QRect& r : excluded)
                skip = skip || r.contains(x, y);
            if (skip)
                continue;
            const uchar* pa = a.constScanLine(y) + x * 3;
            const uchar* pb = b.constScanLine(y) + x * 3;
            for (int k = 0; k < 3; ++k) {
                const int diff = std::abs(int(pa[k]) - int(pb[k]));
                d.max = std::max(d.max, diff);
                sum += diff;
                ++count;
            }
        }
    }
    d.mean = count ? double(sum) / double(count) : 0.0;
    return d;
}

// Converts each job as one task of one converter run, every task hooked unless told otherwise;
// lossless FFV1, so that only what the hook drew tells the outputs apart.
struct HookedRun {
    QString input = source();
    QSize size{kW, kH};
    std::vector<TlvFilesRecord> jobs;
    std::vector<bool> hooked;
    QStringList outputs;
    QStringList log;
    std::vector<TTerminateInfo> ends;
    // The compositor also plans each frame for the converter (as the program registers it).
    bool planned = false;
    QString name = "out";

    void add(const TlvFilesRecord& job, bool hook = true) {
        jobs.push_back(job);
        hooked.push_back(hook);
    }

    void convert() {
        MediaConverter converter;
        FrameCompositor compositor(
            [this](int task) -> const TlvFilesRecord* {
                return task >= 0 && task < int(jobs.size()) ? &jobs[size_t(task)] : nullptr;
            },
            [this](int, const QString& line) { log << line; });
        if (planned)
            compositor.AttachTo(converter.OnCustomHook);
        else
            converter.OnCustomHook = [&compositor](PHookInfo& info) {
                compositor.CCAVCCustomHook(info);
            };
        for (size_t i = 0; i < jobs.size(); ++i) {
            TInputOptions in;
            in.InputFileName = input;
            const int task = converter.AddTask(in.InputFileName, in);
            ASSERT_EQ(task, int(i)) << converter.LastErrorMessage().toStdString();
            TOutputOptions out;
            out.OutputFileName = test::testHome() + QString("/%1%2.mkv").arg(name).arg(i);
            out.VideoCodec = "ffv1";
            out.AudioDisabled = true;
            out.CustomHook = hooked[i];
            ASSERT_EQ(converter.SetOutputFile(task, out.OutputFileName, out), 0)
                << converter.LastErrorMessage().toStdString();
            outputs << out.OutputFileName;
        }
        QEventLoop loop;
        QObject::connect(&converter, &MediaConverter::OnTerminate, &loop,
                         [&](const TTerminateInfo& t) {
                             ends.push_back(t);
                             if (t.TaskIndex < 0)
                                 loop.quit();
                         });
        QTimer::singleShot(90000, &loop, &QEventLoop::quit);
        converter.StartTask(1);
        loop.exec();
        converter.OnCustomHook = nullptr;
        for (int i = 0; i < int(jobs.size()); ++i) {
            bool finished = false;
            for (const TTerminateInfo& t : ends)
                finished = finished || (t.TaskIndex == i && t.Finished);
            EXPECT_TRUE(finished) << "task " << i;
        }
    }

    std::vector<QImage> frames(int task) const {
        return decodeFrames(outputs[task], size.width(), size.height());
    }

    // The stored samples of a task's frames, in the output's own pixel format.
    QByteArray samples(int task) const {
        QByteArray raw;
        EXPECT_EQ(test::runProgram("ffmpeg",
                                   {"-v", "error", "-i", outputs[task], "-map", "0:v:0",
                                    "-fps_mode", "passthrough", "-f", "rawvideo", "-"},
                                   &raw),
                  0);
        return raw;
    }
};

QString writePicture(const QString& name, QSize size, QColor color) {
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(color);
    const QString path = test::testHome() + "/" + name;
    EXPECT_TRUE(picture.save(path, "BMP"));
    return path;
}

// A flat picture of one colour, stored in limited or full range; the items' results are
// compared with the same source converted without the hook.
struct FlatSource {
    const char* name;
    const char* colour;
    const char* pixelFormat;
};

void PrintTo(const FlatSource& s, std::ostream* os) {
    *os << s.name;
}

class ItemsOnFlatSource : public ::testing::TestWithParam<FlatSource> {};

constexpr int kFlatW = 160, kFlatH = 120, kFlatFps = 10, kFlatSeconds = 2;

TWmRec filledBox(QRect box, QColor colour, int alpha, int fromSec, int toSec) {
    TWmRec item;
    item.Kind = TWmRec::KindText;
    item.Text = " ";
    item.Font.Color = colour;
    item.HasBackColor = true;
    item.BackColor = colour;
    item.TextLeft = box.x();
    item.TextTop = box.y();
    item.TextWidth = box.width();
    item.TextHeight = box.height();
    item.TextAlpha = alpha;
    item.StartSec = fromSec;
    item.EndSec = toSec;
    return item;
}

// One item as the test expects it drawn: a rectangle of one colour blended at an opacity.
struct ExpectedBox {
    QRect box;
    QColor colour;
    int alpha;
    int second;
};

// Pixels no item covers come out exactly as decoded; covered ones within 2 levels of the
// blend of their decoded value, for greys and saturated colours, limited and full range.
TEST_P(ItemsOnFlatSource, UncoveredPixelsStayAsDecodedAndCoveredOnesHoldTheBlend) {
    const FlatSource& param = GetParam();
    HookedRun run;
    run.size = QSize(kFlatW, kFlatH);
    run.input = test::fixture(QString("effects_flat_%1.mov").arg(param.name),
                              {"-f", "lavfi", "-i",
                               QString("color=c=%1:size=%2x%3:rate=%4:duration=%5")
                                   .arg(param.colour)
                                   .arg(kFlatW)
                                   .arg(kFlatH)
                                   .arg(kFlatFps)
                                   .arg(kFlatSeconds),
                               "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt",
                               param.pixelFormat});

    const QRect red(10, 10, 20, 20), blue(130, 90, 20, 20), green(60, 50, 30, 20),
        picture(70, 56, 10, 8), glyphs(100, 20, 40, 30);
    // Second 0: two opaque boxes at opposite corners. Second 1: a half-opacity box with a
    // picture over part of it. Both seconds: white letters on no background.
    TWmRec letters;
    letters.Kind = TWmRec::KindText;
    letters.Text = "Vo";
    letters.Font.Size = 8;
    letters.Font.Color = Qt::white;
    letters.TextLeft = glyphs.x();
    letters.TextTop = glyphs.y();
    letters.TextWidth = glyphs.width();
    letters.TextHeight = glyphs.height();
    letters.TextAlpha = 255;
    letters.StartSec = 0;
    letters.EndSec = 1;
    TWmRec yellow;
    yellow.Kind = TWmRec::KindImage;
    yellow.ImagePath = writePicture("yellow.bmp", picture.size(), QColor(255, 255, 0));
    yellow.ImageLeft = picture.x();
    yellow.ImageTop = picture.y();
    yellow.ImageAlpha = 255;
    yellow.StartSec = 1;
    yellow.EndSec = 1;
    TlvFilesRecord job;
    job.WmItems = {filledBox(red, QColor(255, 0, 0), 255, 0, 0),
                   filledBox(blue, QColor(0, 0, 255), 255, 0, 0),
                   filledBox(green, QColor(0, 255, 0), 128, 1, 1), yellow, letters};
    const std::vector<ExpectedBox> boxes{{red, QColor(255, 0, 0), 255, 0},
                                         {blue, QColor(0, 0, 255), 255, 0},
                                         {green, QColor(0, 255, 0), 128, 1},
                                         {picture, QColor(255, 255, 0), 255, 1}};

    run.add(TlvFilesRecord{}, false);
    run.add(job);
    run.convert();
    const std::vector<QImage> plain = run.frames(0);
    const std::vector<QImage> drawn = run.frames(1);
    ASSERT_EQ(plain.size(), size_t(kFlatFps * kFlatSeconds));
    ASSERT_EQ(drawn.size(), plain.size());

    // The letters' line is at most 16 rows high; the box's rows below stay as they were.
    const QRect letterRows(glyphs.x(), glyphs.y(), glyphs.width(), 16);
    for (size_t i = 0; i < drawn.size(); ++i) {
        const int second = int(i) / kFlatFps;
        QImage expected = plain[i].copy();
        QImage covered(expected.size(), QImage::Format_Grayscale8);
        covered.fill(0);
        for (const ExpectedBox& b : boxes) {
            if (b.second != second)
                continue;
            const int level[3] = {b.colour.blue(), b.colour.green(), b.colour.red()};
            for (int y = b.box.top(); y <= b.box.bottom(); ++y)
                for (int x = b.box.left(); x <= b.box.right(); ++x) {
                    uchar* p = expected.scanLine(y) + x * 3;
                    for (int k = 0; k < 3; ++k)
                        p[k] = uchar(((256 - b.alpha) * p[k] + b.alpha * level[k]) >> 8);
                    covered.scanLine(y)[x] = 1;
                }
        }
        int outsideWorst = 0, insideWorst = 0;
        QPoint outsideAt, insideAt;
        for (int y = 0; y < kFlatH; ++y)
            for (int x = 0; x < kFlatW; ++x) {
                if (letterRows.contains(x, y))
                    continue;
                const uchar* got = drawn[i].constScanLine(y) + x * 3;
                const uchar* want = expected.constScanLine(y) + x * 3;
                int worst = 0;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(got[k]) - int(want[k])));
                if (covered.constScanLine(y)[x] && worst > insideWorst) {
                    insideWorst = worst;
                    insideAt = QPoint(x, y);
                } else if (!covered.constScanLine(y)[x] && worst > outsideWorst) {
                    outsideWorst = worst;
                    outsideAt = QPoint(x, y);
                }
            }
        EXPECT_EQ(outsideWorst, 0) << "frame " << i << ": uncovered pixel (" << outsideAt.x() << ","
                                   << outsideAt.y() << ") changed";
        EXPECT_LE(insideWorst, 2) << "frame " << i << ": covered pixel (" << insideAt.x() << ","
                                  << insideAt.y() << ") is off the blend";
    }
    // The letters were drawn.
    EXPECT_GT(difference(drawn[5], plain[5], letterRows).max, 100);
    EXPECT_TRUE(run.log.isEmpty()) << run.log.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(CompositingEndToEnd, ItemsOnFlatSource,
                         ::testing::Values(FlatSource{"GreyLimited", "0x808080", "yuv420p"},
                                           FlatSource{"GreyFull", "0x808080", "yuvj420p"},
                                           FlatSource{"SaturatedLimited", "0x1030e0", "yuv420p"},
                                           FlatSource{"SaturatedFull", "0xe02010", "yuvj420p"}),
                         [](const ::testing::TestParamInfo<FlatSource>& info) {
                             return std::string(info.param.name);
                         });

TEST(CompositingEndToEnd, UnityColourValuesLeaveFramesAsTheUnhookedConversion) {
    TlvFilesRecord unity;
    unity.Brightness = 256;
    unity.Contrast = 0;
    unity.Saturation = 256;
    TlvFilesRecord brighter = unity;
    brighter.Brightness = 300;

    HookedRun run;
    run.add(TlvFilesRecord{}, false);
    run.add(unity);
    run.add(brighter);
    run.add(TlvFilesRecord{}); // hooked, nothing to draw
    run.convert();

    const std::vector<QImage> off = run.frames(0);
    const std::vector<QImage> same = run.frames(1);
    const std::vector<QImage> changed = run.frames(2);
    const std::vector<QImage> untouched = run.frames(3);
    ASSERT_EQ(off.size(), size_t(kFps * kSeconds));
    ASSERT_EQ(same.size(), off.size());
    ASSERT_EQ(changed.size(), off.size());
    ASSERT_EQ(untouched.size(), off.size());
    const QRect all(0, 0, kW, kH);
    for (size_t i = 0; i < off.size(); i += 7) {
        // Pixels the colour pass changes make the trip through 24-bit pictures and back:
        // chroma is resampled twice (about 1.7 levels on average) and the conversions darken
        // by about 2 levels. Frames the hook leaves alone go on exactly as decoded.
        const Difference noise = difference(same[i], off[i], all);
        EXPECT_LT(noise.mean, 3.0) << "frame " << i;
        EXPECT_LE(noise.max, 8) << "frame " << i;
        EXPECT_GT(difference(changed[i], off[i], all).mean, 10) << "frame " << i;
        EXPECT_EQ(difference(untouched[i], off[i], all).max, 0) << "frame " << i;
    }
}

TEST(CompositingEndToEnd, UnreadablePictureIsLeftOutAndTheTaskFinishes) {
    TWmRec picture;
    picture.Kind = TWmRec::KindImage;
    picture.ImagePath = test::testHome() + "/gone.bmp";
    picture.StartSec = 1;
    picture.EndSec = 1;
    TlvFilesRecord job;
    job.Exposure = 100;
    job.WmItems = {picture};

    HookedRun run;
    run.add(TlvFilesRecord{});
    run.add(job);
    run.convert();
    const std::vector<QImage> plain = run.frames(0);
    const std::vector<QImage> out = run.frames(1);
    ASSERT_EQ(out.size(), plain.size());
    ASSERT_EQ(out.size(), size_t(kFps * kSeconds));
    const QRect all(0, 0, kW, kH);
    // Its seconds get the rest of the job like every other second.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_GT(difference(out[i], plain[i], all).mean, 10)
            << "frame " << i << " lacks the exposure";
    ASSERT_EQ(run.log.size(), 1);
    EXPECT_TRUE(run.log[0].contains("gone.bmp"));
}

#ifdef VORLIN_CONVERT_BINARY
// The batch command reads effects and items from its job file and draws them without a window.
TEST(CompositingEndToEnd, BatchCommandDrawsTheJobFilesItems) {
    const QString jobFile = test::testHome() + "/job.ini";
    {
        QFile f(jobFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[job]\n"
                "Exposure=0\n"
                "[wm0]\n"
                "Kind=0\n"
                "Text=Batch\n"
                "FontName=DejaVu Sans\n"
                "FontSize=12\n"
                "FontStyle=b\n"
                "FontColor=#ffffff\n"
                "BackColor=#0000ff\n"
                "HasBackColor=1\n"
                "TextLeft=40\n"
                "TextTop=40\n"
                "TextWidth=160\n"
                "TextHeight=120\n"
                "TextAlpha=255\n"
                "StartSec=1\n"
                "EndSec=2\n");
    }
    const QString outDir = test::testHome() + "/batch-out";
    QByteArray out;
    const int rc = test::runProgram(
        VORLIN_CONVERT_BINARY, {"--format", "0", "--outdir", outDir, "--job", jobFile, source()},
        &out, 120000);
    ASSERT_EQ(rc, 0) << out.toStdString();
    ASSERT_TRUE(out.startsWith("OK ")) << out.toStdString();
    const QString output = QString::fromLocal8Bit(out).section(" -> ", 1).trimmed();
    const QJsonObject video = test::ffprobeStream(test::ffprobe(output), "video");
    const int width = video.value("width").toInt();
    const int height = video.value("height").toInt();
    ASSERT_GT(width, 0);
    // The box in output pixels: the format scales the whole picture.
    const double sx = double(width) / kW, sy = double(height) / kH;
    const QRect inner(int(50 * sx), int(120 * sy), int(140 * sx), int(30 * sy));

    const auto frameAt = [&](const char* seconds) {
        QByteArray raw;
        test::runProgram("ffmpeg",
                         {"-v", "error", "-ss", seconds, "-i", output, "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "bgr24", "-"},
                         &raw);
        QImage frame(width, height, QImage::Format_BGR888);
        if (raw.size() < qsizetype(width) * height * 3)
            return QImage();
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.scanLine(y), raw.constData() + y * width * 3, size_t(width) * 3);
        return frame;
    };
    const auto meanColour = [&](const QImage& frame) {
        std::array<double, 3> sum{};
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                for (int k = 0; k < 3; ++k)
                    sum[size_t(k)] += frame.constScanLine(y)[x * 3 + k];
        for (double& s : sum)
            s /= double(inner.width()) * inner.height();
        return sum;
    };
    const QImage before = frameAt("0.5");
    const QImage during = frameAt("1.5");
    const QImage after = frameAt("3.5");
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(during.isNull());
    ASSERT_FALSE(after.isNull());
    const auto blue = [](const std::array<double, 3>& c) {
        return c[0] > 200 && c[1] < 50 && c[2] < 50;
    };
    EXPECT_FALSE(blue(meanColour(before)));
    EXPECT_TRUE(blue(meanColour(during)));
    EXPECT_FALSE(blue(meanColour(after)));
}
#endif

// With the compositor's plan the converter applies the colour passes to the decoded picture
// itself and shows the compositor only the items' boxes: the frames must come out as when the
// compositor gets every frame whole, sample for sample, in each layout decoders deliver, at
// odd sizes, with items over the frame's edges and over each other.
TEST(CompositingEndToEnd, PlannedFramesEqualFramesShownWhole) {
    struct Case {
        const char* pixelFormat;
        QSize size;
    } const cases[] = {{"yuv420p", {161, 121}},
                       {"yuvj420p", {160, 120}},
                       {"yuv422p", {99, 50}},
                       {"yuv411p", {101, 40}},
                       {"yuv444p", {64, 48}}};
    const QString picture = writePicture("planned-logo.bmp", QSize(37, 21), QColor(250, 150, 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        const QSize size = c.size;
        const QString input = test::fixture(
            QString("planned-%1-%2x%3.mkv").arg(c.pixelFormat).arg(size.width()).arg(size.height()),
            {"-f", "lavfi", "-i",
             QString("testsrc2=size=%1x%2:rate=5:duration=2,"
                     "drawbox=w=iw/2:h=ih:color=gray:t=fill,"
                     "drawgrid=width=6:height=4:thickness=1:color=white")
                 .arg(size.width())
                 .arg(size.height()),
             "-c:v", "ffv1", "-pix_fmt", c.pixelFormat});
        TlvFilesRecord everything;
        everything.Brightness = 300;
        everything.Contrast = 20;
        everything.Saturation = 180;
        everything.Exposure = 100;
        TWmRec letters = filledBox(QRect(-7, 3, 60, 20), Qt::white, 200, 0, 5);
        letters.Text = "Vorlin";
        letters.HasBackColor = false;
        letters.Font.Size = 14;
        TWmRec logo;
        logo.Kind = TWmRec::KindImage;
        logo.ImagePath = picture;
        logo.ImageLeft = 31;
        logo.ImageTop = 11; // over the letters' box
        logo.ImageAlpha = 180;
        logo.StartSec = 0;
        logo.EndSec = 5;
        const TWmRec corner = filledBox(QRect(size.width() - 9, size.height() - 5, 30, 30),
                                        QColor(20, 40, 160), 128, 1, 1);
        // Letters over the edge of the grey half: inside their box, pixels the colours leave
        // alone (grey) share chroma samples with pixels they change.
        TWmRec across = letters;
        across.TextLeft = size.width() / 2 - 12;
        across.TextTop = size.height() / 2 - 8;
        across.TextWidth = 24;
        across.TextHeight = 16;
        across.Text = "ab";
        everything.WmItems = {letters, logo, corner, across};
        TlvFilesRecord itemsOnly;
        itemsOnly.WmItems = everything.WmItems;
        TlvFilesRecord exposureOnly = itemsOnly;
        exposureOnly.Exposure = 60;
        // Saturation alone: greys stay, colours move.
        TlvFilesRecord saturationOnly = itemsOnly;
        saturationOnly.Brightness = 256;
        saturationOnly.Contrast = 0;
        saturationOnly.Saturation = 330;
        // Brightness and contrast at the neutral saturation: each byte on its own.
        TlvFilesRecord levelsOnly = itemsOnly;
        levelsOnly.Brightness = 300;
        levelsOnly.Contrast = 20;

        HookedRun runs[2];
        for (int planned = 0; planned < 2; ++planned) {
            HookedRun& run = runs[planned];
            run.input = input;
            run.size = size;
            run.planned = planned;
            run.name = planned ? "planned" : "whole";
            run.add(everything);
            run.add(itemsOnly);
            run.add(exposureOnly);
            run.add(saturationOnly);
            run.add(levelsOnly);
            run.convert();
            EXPECT_TRUE(run.log.isEmpty()) << run.log.join("\n").toStdString();
        }
        for (int task = 0; task < 5; ++task) {
            const QByteArray whole = runs[0].samples(task);
            const QByteArray planned = runs[1].samples(task);
            ASSERT_FALSE(whole.isEmpty()) << "task " << task;
            ASSERT_EQ(planned.size(), whole.size()) << "task " << task;
            qsizetype first = 0;
            while (first < whole.size() && whole[first] == planned[first])
                ++first;
            EXPECT_EQ(first, whole.size()) << "task " << task << ": first differing byte";
        }
        // The effects were drawn at all.
        const std::vector<QImage> drawn = runs[1].frames(0);
        const std::vector<QImage> items = runs[1].frames(1);
        ASSERT_FALSE(drawn.empty());
        ASSERT_EQ(drawn.size(), items.size());
        EXPECT_GT(difference(drawn[0], items[0], QRect(QPoint(0, 0), size)).mean, 5);
    }
}

} // namespace
} // namespace vorlin::effects
