// Crops and zoom modes end to end: the run prepares the tasks from the settings as Start
// does, the converter writes the files, and the ffmpeg command decodes them. Each output is
// checked for its size and for which part of a picture of known colour blocks it shows.
#include "jobs/ConversionRun.h"

#include "formats/IniFile.h"
#include "model/JobRecord.h"
#include "media/MediaTestSupport.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace vorlin;

// The source: 320x180, a grid of 4 x 3 blocks of 80x60, each of its own colour.
constexpr int kSrcW = 320, kSrcH = 180, kBlockW = 80, kBlockH = 60;
constexpr int kOutW = 320, kOutH = 240; // the format's frame size
const QRgb kBlocks[3][4] = {
    {0xff0000, 0x00ff00, 0x0000ff, 0xffff00},
    {0xff00ff, 0x00ffff, 0xffffff, 0x808080},
    {0xff8000, 0x0080ff, 0x80ff00, 0x800080},
};

QString blockSource() {
    QString chain = QString("color=c=black:s=%1x%2:r=10:d=0.4").arg(kSrcW).arg(kSrcH);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            chain += QString(",drawbox=x=%1:y=%2:w=%3:h=%4:t=fill:color=0x%5")
                         .arg(col * kBlockW)
                         .arg(row * kBlockH)
                         .arg(kBlockW)
                         .arg(kBlockH)
                         .arg(kBlocks[row][col] & 0xffffff, 6, 16, QChar('0'));
        }
    }
    return test::fixture("crop-blocks-320x180.mov",
                         {"-f", "lavfi", "-i", chain, "-c:v", "libx264", "-preset", "ultrafast",
                          "-qp", "0", "-pix_fmt", "yuv444p"});
}

struct Crop {
    const char* name;
    int top, bottom, left, right;
};

// What one output must show: the part of the output frame that holds the picture (the rest
// is black) and the part of the source that fills it.
struct Expected {
    QRect area;
    QRect source;
};

// The user's crop rectangle of the source.
QRect cropRect(const Crop& c) {
    return QRect(c.left, c.top, kSrcW - c.left - c.right, kSrcH - c.top - c.bottom);
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Compares a decoded frame with the expectation on a grid of points; the points next to a
// block edge or a bar edge are left out (scaling blurs them). Returns the first mismatches.
std::vector<std::string> mismatches(const QImage& frame, const Expected& e, int* checked) {
    std::vector<std::string> wrong;
    *checked = 0;
    const int margin = 4;
    for (int y = 1; y < frame.height(); y += 3) {
        for (int x = 1; x < frame.width(); x += 3) {
            const QRgb got = frame.pixel(x, y);
            QRgb want = 0;
            if (!e.area.adjusted(-margin, -margin, margin, margin).contains(x, y)) {
                want = 0x000000;
            } else if (e.area.adjusted(margin, margin, -margin, -margin).contains(x, y)) {
                const double sx =
                    e.source.x() + (x - e.area.x() + 0.5) * e.source.width() / e.area.width();
                const double sy =
                    e.source.y() + (y - e.area.y() + 0.5) * e.source.height() / e.area.height();
                const double edgeX = std::fmod(sx, kBlockW), edgeY = std::fmod(sy, kBlockH);
                if (edgeX < 5 || edgeX > kBlockW - 5 || edgeY < 5 || edgeY > kBlockH - 5)
                    continue;
                want = kBlocks[int(sy) / kBlockH][int(sx) / kBlockW];
            } else {
                continue;
            }
            ++*checked;
            if (!near(got, want, 40) && wrong.size() < 5) {
                wrong.push_back(QString("(%1,%2) is #%3, wants #%4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(got & 0xffffff, 6, 16, QChar('0'))
                                    .arg(want & 0xffffff, 6, 16, QChar('0'))
                                    .toStdString());
            }
        }
    }
    return wrong;
}

class CropZoom : public testing::Test {
protected:
    // Settings and profile of one H.264 format with the given zoom, as the window stores them.
    jobs::RunFiles files(const QString& zoom) {
        const QString home = test::testHome();
        jobs::RunFiles f{home + "/settings-" + zoom + ".ini", home + "/format.ini"};
        formats::IniFile settings(f.settingsFile);
        settings.writeInteger("settings", "FormatCode", 1);
        settings.writeString("settings", "OutPutDir", home + "/out-" + zoom);
        const QString section = formats::formatSection(1);
        settings.writeString(section, "paraVideoEncoder", "libx264");
        settings.writeString(section, "paraVideoSize", QString("%1x%2").arg(kOutW).arg(kOutH));
        settings.writeString(section, "paraVideoBitRate", "4000");
        settings.writeString(section, "paraFrameRate", "as source");
        settings.writeString(section, "parazoom", zoom);
        formats::IniFile format(f.formatFile);
        format.writeString(section, "FileExt", "mp4");
        format.writeString(section, "Format", "mp4");
        return f;
    }
};

TEST_F(CropZoom, EveryZoomShowsTheCroppedPartOfThePicture) {
    const QString source = blockSource();
    ASSERT_FALSE(source.isEmpty());
    const Crop crops[] = {
        {"top only", 60, 0, 0, 0},
        {"all four", 30, 30, 40, 40},
        {"odd values", 7, 11, 13, 21},
    };
    // The part of the output frame that holds the picture, per zoom and crop. Letterbox keeps
    // the bars of the whole source (320x180 fits 320x240 with 30 rows above and below) and
    // fills them with the crop; centre fits the crop itself; full stretches the crop over the
    // frame; pan and scan narrows the crop to 4:3 around its middle and fills the frame.
    struct Case {
        const char* zoom;
        std::function<Expected(const Crop&)> expected;
    };
    const Case cases[] = {
        {"full",
         [](const Crop& c) {
             return Expected{QRect(0, 0, kOutW, kOutH), cropRect(c)};
         }},
        {"lbox",
         [](const Crop& c) {
             return Expected{QRect(0, 30, 320, 180), cropRect(c)};
         }},
        {"center",
         [](const Crop& c) {
             const QRect r = cropRect(c);
             const double scale = std::min(double(kOutW) / r.width(), double(kOutH) / r.height());
             const int w = int(std::lround(r.width() * scale));
             const int h = int(std::lround(r.height() * scale));
             return Expected{QRect((kOutW - w) / 2, (kOutH - h) / 2, w, h), r};
         }},
        {"pan",
         [](const Crop& c) {
             QRect r = cropRect(c);
             const int keepW = std::min(r.width(), int(std::lround(r.height() * 4.0 / 3)));
             const int keepH = std::min(r.height(), int(std::lround(r.width() * 3.0 / 4)));
             r = QRect(r.center().x() - keepW / 2 + 1, r.center().y() - keepH / 2 + 1, keepW,
                       keepH);
             return Expected{QRect(0, 0, kOutW, kOutH), r};
         }},
    };
    for (const Case& zc : cases) {
        std::vector<TlvFilesRecord> records;
        for (const Crop& c : crops) {
            TlvFilesRecord r;
            r.SourceFile = source;
            r.CropTop = c.top;
            r.CropBottom = c.bottom;
            r.CropLeft = c.left;
            r.CropRight = c.right;
            records.push_back(r);
        }
        // A crop larger than the picture is refused in words before any filter sees it.
        TlvFilesRecord tooLarge;
        tooLarge.SourceFile = source;
        tooLarge.CropTop = 100;
        tooLarge.CropBottom = 100;
        records.push_back(tooLarge);
        std::vector<jobs::RunJob> jobs;
        for (size_t i = 0; i < records.size(); ++i)
            jobs.push_back({int(i), &records[i]});
        MediaConverter converter;
        const jobs::PreparedRun run = jobs::PrepareTasks(converter, jobs, files(zc.zoom));
        ASSERT_EQ(run.taskRows, (std::vector<int>{0, 1, 2})) << zc.zoom;
        ASSERT_EQ(run.refused.size(), 1u) << zc.zoom;
        EXPECT_EQ(run.refused[0].row, 3);
        EXPECT_EQ(run.refused[0].reason.toStdString(),
                  "The crop (top 100, bottom 100, left 0, right 0) leaves nothing of the 320x180 "
                  "picture");
        const test::RunLog log = test::runConverter(converter);
        ASSERT_FALSE(log.timedOut);
        for (size_t task = 0; task < run.taskRows.size(); ++task) {
            const Crop& crop = crops[run.taskRows[task]];
            const std::string what = std::string(zc.zoom) + ", " + crop.name;
            const TTerminateInfo done = log.terminateOf(int(task));
            EXPECT_TRUE(done.Finished) << what << ": " << done.ExceptionMsg.toStdString();
            if (!done.Finished)
                continue;
            const QString output = run.outputs[int(task)];
            const QJsonObject video = test::ffprobeStream(test::ffprobe(output), "video");
            EXPECT_EQ(video.value("width").toInt(), kOutW) << what;
            EXPECT_EQ(video.value("height").toInt(), kOutH) << what;
            // Every zoom makes a frame of the format's shape: its pixels are square.
            EXPECT_EQ(video.value("sample_aspect_ratio").toString().toStdString(), "1:1") << what;
            const QImage frame = test::decodeFrame(output, 1);
            ASSERT_EQ(frame.size(), QSize(kOutW, kOutH)) << what;
            int checked = 0;
            const auto wrong = mismatches(frame, zc.expected(crop), &checked);
            EXPECT_GT(checked, 1000) << what;
            EXPECT_TRUE(wrong.empty()) << what << ": " << testing::PrintToString(wrong);
        }
    }
}

// The batch command takes the zoom of the job file; without one, the format's. Each output
// shows what its zoom makes of the same crop, and no two of them are alike.
TEST(BatchZoom, TheJobFilesZoomModeWinsOverTheFormats) {
    const QString source = blockSource();
    ASSERT_FALSE(source.isEmpty());
    const QString home = test::testHome();
    // The user's settings: format 1 as an H.264 320x240 format whose zoom is pan and scan.
    const QString settingsFile = platform::appDataFolder() + "vorlinmovmp4converter.ini";
    QDir().mkpath(platform::appDataFolder());
    formats::IniFile settings(settingsFile);
    settings.writeInteger("settings", "FormatCode", 1);
    const QString section = formats::formatSection(1);
    settings.writeString(section, "paraVideoEncoder", "libx264");
    settings.writeString(section, "paraVideoSize", QString("%1x%2").arg(kOutW).arg(kOutH));
    settings.writeString(section, "paraVideoBitRate", "4000");
    settings.writeString(section, "paraFrameRate", "as source");
    settings.writeString(section, "parazoom", "pan");

    const Crop crop{"all four", 30, 30, 40, 40};
    struct Case {
        const char* zoomLine; // the job file's ZoomMode line
        Expected expected;
    };
    const Case cases[] = {
        {"ZoomMode=full\n", {QRect(0, 0, 320, 240), cropRect(crop)}},
        {"ZoomMode=lbox\n", {QRect(0, 30, 320, 180), cropRect(crop)}},
        {"ZoomMode=center\n", {QRect(0, 40, 320, 160), cropRect(crop)}},
        {"ZoomMode=pan\n", {QRect(0, 0, 320, 240), QRect(80, 30, 160, 120)}},
        {"", {QRect(0, 0, 320, 240), QRect(80, 30, 160, 120)}}, // the format's pan
    };
    std::vector<QImage> frames;
    for (const Case& c : cases) {
        const std::string what = c.zoomLine[0] ? c.zoomLine : "no ZoomMode";
        const QString job = home + "/job.ini";
        QFile::remove(job);
        QFile f(job);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("[job]\nCropTop=30\nCropBottom=30\nCropLeft=40\nCropRight=40\n") +
                c.zoomLine);
        f.close();
        const QString out = home + "/out-" + QString::number(frames.size());
        QProcess p;
        p.start(VORLIN_CONVERT_BIN, {"--outdir", out, "--job", job, source});
        ASSERT_TRUE(p.waitForFinished(120000)) << what;
        ASSERT_EQ(p.exitCode(), 0) << what << p.readAllStandardOutput().toStdString()
                                   << p.readAllStandardError().toStdString();
        const QString output = out + "/crop-blocks-320x180_(new).mp4";
        const QImage frame = test::decodeFrame(output, 1);
        ASSERT_EQ(frame.size(), QSize(kOutW, kOutH)) << what;
        int checked = 0;
        const auto wrong = mismatches(frame, c.expected, &checked);
        EXPECT_GT(checked, 1000) << what;
        EXPECT_TRUE(wrong.empty()) << what << ": " << testing::PrintToString(wrong);
        frames.push_back(frame);
    }
    // The four zooms make four different pictures.
    for (size_t a = 0; a < 4; ++a) {
        for (size_t b = a + 1; b < 4; ++b)
            EXPECT_GT(test::meanDifference(frames[a], frames[b]), 10.0) << a << " vs " << b;
    }
}

} // namespace
