// What a viewer and an authoring tool see of the outputs: a white square drawn in the source
// must stay square on the display that plays the file (its pixels counted with the output's
// pixel shape), DVD files must be accepted by dvdauthor, VCD and SVCD files by vcdimager, and
// MP4-family files must start with their index.
#include "BatchRun.h"

#include "formats/IniFile.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vorlin::test;

// Sources with a white box that is square on their display: square pixels, 16:9 PAL DV
// (64:45 pixels) and HDV (4:3 pixels). `picture` draws the box and sets the pixel shape.
QString boxSource(const QString& name, const QString& picture) {
    // The picture graph and a one-second tone are encoded as H.264 and AAC in a MOV container;
    // `fixture` is handed the file name and these ffmpeg arguments.
    return fixture(name, {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                          "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-f", "mov"});
}

QString squareSource() {
    // Square pixels: a 200x200 box at (220,140) is centred in 640x480 (220+100=320, 140+100=240)
    // and is shown 200/200 = 1.0 wide per high.
    return boxSource("shape-square-640x480.mov",
                     "color=black:s=640x480:r=30000/1001:d=1,"
                     "drawbox=x=220:y=140:w=200:h=200:color=white:t=fill");
}

QString wideDvSource() {
    // The box is 135x192 stored pixels; at 64:45 each column shows 64/45 wide, so 135*64/45 = 192
    // and the box is shown 192x192.
    return boxSource("shape-dv-wide-720x576.mov",
                     "color=black:s=720x576:r=25:d=1,"
                     "drawbox=x=300:y=200:w=135:h=192:color=white:t=fill,setsar=64/45");
}

QString hdvSource() {
    // At 4:3 pixels the 225 stored columns show 225*4/3 = 300 wide, matching the 300 rows.
    return boxSource("shape-hdv-1440x1080.mov",
                     "color=black:s=1440x1080:r=25:d=1,"
                     "drawbox=x=600:y=400:w=225:h=300:color=white:t=fill,setsar=4/3");
}

QString profilePath() {
    // The profile file that `setProfile` edits.
    return testHome() + "/.local/share/Vorlin/vorlinmovmp4format.ini";
}

// The box's width over its height as the display shows it: its pixels times the output's
// pixel shape. Nothing when no box is found.
std::optional<double> shownBoxShape(const QString& file) {
    const QJsonObject video = ffprobeStream(ffprobe(file), "video");
    const int w = video.value("width").toInt();
    const int h = video.value("height").toInt();
    double pixel = 1;
    // The aspect is read as "N:D"; a missing value or a zero part leaves pixel at 1, so the box is
    // measured as square-pixelled.
    const QStringList sar = video.value("sample_aspect_ratio").toString().split(':');
    if (sar.size() == 2 && sar[0].toInt() > 0 && sar[1].toInt() > 0)
        pixel = sar[0].toDouble() / sar[1].toDouble();
    QProcess p;
    // Frame index 10 is decoded as 8-bit gray raw video to standard output, one byte per pixel;
    // the comma in the select expression is escaped for the filter parser.
    p.start("ffmpeg", {"-v", "error", "-i", file, "-vf", "select=eq(n\\,10)", "-frames:v", "1",
                       "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!p.waitForFinished(60000) || w <= 0 || h <= 0)
        return std::nullopt;
    const QByteArray gray = p.readAllStandardOutput();
    // Fewer bytes than width times height means no whole frame came out, so nothing is measured.
    if (gray.size() < w * h)
        return std::nullopt;
    // Bounds start inverted so the first bright pixel sets all four; right staying -1 means no
    // pixel passed.
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (uchar(gray[y * w + x]) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    // Bounds are inclusive, hence +1. For the 16:9 DV source: 135 columns * 64/45 = 192, over 192
    // rows, gives 1.0.
    return (right - left + 1) * pixel / (bottom - top + 1);
}

QString convertOne(const QStringList& args) {
    const Outcome o = runBatch(args);
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    // The output path is what follows the first " -> " in the command's report; without one this
    // returns empty, which callers assert against.
    return o.out.section(" -> ", 1).trimmed();
}

// The tool's exit code and what it printed.
std::pair<int, QString> run(const QString& program, const QStringList& args,
                            const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    // Both channels merged so `readAll` returns everything the tool printed, in order.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIDEO_FORMAT", "NTSC");
    p.setProcessEnvironment(env);
    p.start(program, args);
    // Two minutes, then the tool counts as hung with code -1.
    if (!p.waitForFinished(120000))
        return {-1, "hung"};
    // A crash also reports -1, so it fails a check for 0.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

class DisplayShape : public testing::Test {
protected:
    // Runs before each case; the conversion into 204 is what creates the settings and profile
    // files that `setProfile` and `setSetting` later edit.
    void SetUp() override {
        // Installs the settings and the profile, which the cases then change.
        out = testHome() + "/shape-out";
        ASSERT_FALSE(convertOne({"--format", "204", "--outdir", out, squareSource()}).isEmpty());
    }
    void setProfile(int code, const QString& key, const QString& value) {
        // The key is written in the section that `formatSection` names for the format code.
        ASSERT_TRUE(vorlin::formats::IniFile(profilePath())
                        .writeString(vorlin::formats::formatSection(code), key, value));
    }
    void setSetting(int code, const QString& key, const QString& value) {
        ASSERT_TRUE(
            vorlin::formats::IniFile(testHome() + "/.local/share/Vorlin/vorlinmovmp4converter.ini")
                .writeString(vorlin::formats::formatSection(code), key, value));
    }
    QString jobFile(const char* zoom) {
        // One file per zoom mode, truncated on each call; the path is returned even if opening
        // failed, with only a non-fatal expectation recording it.
        const QString path = testHome() + "/zoom-" + zoom + ".ini";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[job]\nZoomMode=") + zoom + "\n");
        return path;
    }
    QString out;
};

TEST_F(DisplayShape, ASquareStaysSquareFromEverySourceIntoEveryShapeOfFrame) {
    struct Case {
        const char* name;
        QString source;
        int code;
        const char* zoom;
        const char* aspect; // the output's display aspect, when the frame has a fixed one
    };
    // Each source's box is square on its display, so every output must show it square whatever the
    // frame shape and zoom mode.
    const Case cases[] = {
        {"16:9 DV into MP4", wideDvSource(), 1, "lbox", nullptr},
        {"HDV into MP4", hdvSource(), 1, "lbox", nullptr},
        {"HDV into MPEG-4 AVI", hdvSource(), 106, "center", nullptr},
        {"4:3 into DV NTSC", squareSource(), 108, "lbox", "4:3"},
        {"4:3 into DV PAL", squareSource(), 109, "lbox", "4:3"},
        {"16:9 DV into DV PAL", wideDvSource(), 109, "lbox", "16:9"},
        {"4:3 into MPEG-2", squareSource(), 101, "lbox", "4:3"},
        {"16:9 DV into MPEG-2", wideDvSource(), 101, "lbox", "16:9"},
        {"4:3 filling MPEG-2", squareSource(), 101, "full", "4:3"},
        {"HDV panned into DV NTSC", hdvSource(), 108, "pan", "16:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The job file selects the zoom mode for this conversion only.
        const QString file = convertOne({"--format", QString::number(c.code), "--job",
                                         jobFile(c.zoom), "--outdir", out, c.source});
        ASSERT_FALSE(file.isEmpty());
        const std::optional<double> shape = shownBoxShape(file);
        ASSERT_TRUE(shape);
        // Within 2%: a 200-row box may be off by about 4 columns.
        EXPECT_NEAR(*shape, 1.0, 0.02);
        if (c.aspect) {
            // The display aspect is compared as ffprobe's exact "N:D" string.
            EXPECT_EQ(ffprobeStream(ffprobe(file), "video")
                          .value("display_aspect_ratio")
                          .toString()
                          .toStdString(),
                      c.aspect);
        }
    }
}

TEST_F(DisplayShape, DiscFilesAreAcceptedByTheAuthoringTools) {
    if (QStandardPaths::findExecutable("dvdauthor").isEmpty() ||
        QStandardPaths::findExecutable("vcdimager").isEmpty())
        GTEST_FAIL() << "dvdauthor and vcdimager are needed (Debian packages of the same names)";
    struct Case {
        const char* name;
        QString source;
        const char* keyword; // the profile's Format, or nullptr for the delivered one
        const char* size;
        const char* tool;
    };
    const Case cases[] = {
        {"MPEG-2 as delivered, 4:3", squareSource(), nullptr, nullptr, "dvdauthor"},
        {"MPEG-2 as delivered, 16:9", wideDvSource(), nullptr, nullptr, "dvdauthor"},
        {"NTSC DVD", squareSource(), "ntsc-dvd", "720x480", "dvdauthor"},
        {"PAL DVD", wideDvSource(), "pal-dvd", "720x576", "dvdauthor"},
        {"NTSC VCD", squareSource(), "ntsc-vcd", "352x240", "vcd"},
        {"PAL SVCD", wideDvSource(), "pal-svcd", "480x576", "svcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null keyword puts back "vob", so each case starts from a known Format.
        setProfile(101, "Format", c.keyword ? c.keyword : "vob");
        if (c.size)
            setSetting(101, "paraVideoSize", c.size);
        const QString file =
            convertOne({"--format", "101", "--outdir", out + "/" + c.name, c.source});
        ASSERT_FALSE(file.isEmpty());
        const QString work = testHome() + "/author-" + c.name;
        // The work folder is emptied so a disc left from an earlier run cannot count.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        if (QByteArray(c.tool) == "dvdauthor") {
            const auto [rc, said] = run("dvdauthor", {"-o", work + "/dvd", "-t", file}, work);
            EXPECT_EQ(rc, 0) << said.toStdString();
            // A zero exit is not enough: any "ERR:" line or any mention of aspect in dvdauthor's
            // output fails the case.
            EXPECT_FALSE(said.contains("ERR:")) << said.toStdString();
            EXPECT_FALSE(said.contains("aspect")) << said.toStdString();
        } else {
            const auto [rc, said] = run("vcdimager",
                                        {"-t", QString(c.tool) == "vcd" ? "vcd2" : "svcd", "-c",
                                         work + "/disc.cue", "-b", work + "/disc.bin", file},
                                        work);
            EXPECT_EQ(rc, 0) << said.toStdString();
            EXPECT_GT(QFileInfo(work + "/disc.bin").size(), 0);
        }
    }
    // Restores the delivered Format for later tests; an assertion that stops the loop early skips
    // this.
    setProfile(101, "Format", "vob");
}

TEST_F(DisplayShape, MpegFourFilesStartWithTheirIndex) {
    // Each of these codes must place its moov index before its mdat data.
    for (const int code : {0, 1, 103, 202}) {
        SCOPED_TRACE(code);
        const QString file =
            convertOne({"--format", QString::number(code), "--outdir", out, squareSource()});
        const QStringList boxes = topLevelBoxes(file);
        ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat"))
            << boxes.join(' ').toStdString();
        EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
    }
}

} // namespace
