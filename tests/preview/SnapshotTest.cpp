/*
 * Exercises saving snapshots. Settings decide whether a full-size picture, a small one or both are
 * written, as BMP, JPEG or both, into the configured folder and at what JPEG quality. Other tests
 * cover the fallback when that folder cannot be made, and the progress dialog's snap button.
 * Written files are read back in an explicit format and checked by size and by the colour of each
 * half.
 */
#include "jobs/Snapshot.h"
#include "jobs/windows/SnapshotSave.h"
#include "formats/IniFile.h"
#include "jobs/windows/WinProgress.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

using vorlin::formats::IniFile;
using namespace vorlin::jobs;

// A picture whose left half is one colour and right half another.
QImage halves(QSize size, QColor left, QColor right) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, size.width() / 2, size.height(), left);
    // The right half takes the remainder, so an odd width leaves no unpainted column.
    p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), right);
    return image;
}

// True when every pixel of the region is within `tolerance` of the colour.
bool regionIs(const QImage& image, const QRect& region, QColor colour, int tolerance) {
    // QRect's bottom() and right() are inclusive, hence <=.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) > tolerance ||
                std::abs(c.green() - colour.green()) > tolerance ||
                std::abs(c.blue() - colour.blue()) > tolerance)
                return false;
        }
    }
    return true;
}

// Reads a written picture with Qt's readers; the format is checked, not guessed from the name.
QImage readAs(const QString& path, const char* format) {
    QImageReader reader(path, format);
    // Forcing the format means a file written in the wrong format fails to read, and the size
    // checks then fail.
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

class SnapshotTest : public testing::Test {
protected:
    void SetUp() override {
        settings = vorlin::test::testHome() + "/settings.ini";
        folder = vorlin::test::testHome() + "/snaps";
        IniFile(settings).writeString("settings", "SnapOutPutDir", folder);
    }
    QStringList filesIn(const QString& dir) const {
        return QDir(dir).entryList({"Snapshot_*"}, QDir::Files, QDir::Name);
    }
    QString settings;
    QString folder;
};

TEST_F(SnapshotTest, FlagsChooseTheFilesAndEveryFileHoldsItsPicture) {
    const struct {
        const char* full;
        const char* small;
        const char* bmp;
        const char* jpg;
        QStringList files;
    } cases[] = {
        {"1",
         "1",
         "1",
         "1",
         {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"}},
        {"1", "0", "1", "1", {"Snapshot_full.bmp", "Snapshot_full.jpg"}},
        {"0", "1", "2", "1", {"Snapshot_small.jpg"}}, // 2 is not 1: off
        {"",
         "",
         "",
         "",
         {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp",
          "Snapshot_small.jpg"}}, // missing keys read as on
    };
    const QImage full = halves({320, 240}, Qt::red, Qt::blue);
    for (const auto& c : cases) {
        // Each case starts with no folder and no settings file, so files from an earlier case
        // cannot pass as this one's.
        QDir(folder).removeRecursively();
        QFile::remove(settings);
        IniFile ini(settings);
        ini.writeString("settings", "SnapOutPutDir", folder);
        const std::pair<const char*, const char*> keys[] = {{"snapFullSize", c.full},
                                                            {"snapSmallSize", c.small},
                                                            {"snapBmp", c.bmp},
                                                            {"snapJpg", c.jpg}};
        for (auto [key, value] : keys) {
            // An empty value leaves the key out of the file.
            if (*value)
                ini.writeString("settings", key, value);
        }
        vorlin::widgets::ScopedDialogRecorder dialogs;
        // No dialog may appear, and the returned folder is the one configured.
        EXPECT_EQ(SaveSnapshot(nullptr, settings, full, SmallSnapshot(full)), folder);
        EXPECT_TRUE(dialogs->shown.empty());
        EXPECT_EQ(filesIn(folder), c.files) << c.full << c.small << c.bmp << c.jpg;
    }

    // The content of each of the four files: size, and the colour of each half.
    const QImage fullBmp = readAs(folder + "/Snapshot_full.bmp", "BMP");
    const QImage smallBmp = readAs(folder + "/Snapshot_small.bmp", "BMP");
    const QImage fullJpg = readAs(folder + "/Snapshot_full.jpg", "JPEG");
    const QImage smallJpg = readAs(folder + "/Snapshot_small.jpg", "JPEG");
    ASSERT_EQ(fullBmp.size(), QSize(320, 240));
    ASSERT_EQ(fullJpg.size(), QSize(320, 240));
    // The small picture is 256x183 whatever the source. The checked columns 0-119 and 136-255 skip
    // the blended seam around x = 128.
    ASSERT_EQ(smallBmp.size(), QSize(256, 183));
    ASSERT_EQ(smallJpg.size(), QSize(256, 183));
    EXPECT_TRUE(regionIs(fullBmp, {0, 0, 160, 240}, Qt::red, 0));
    EXPECT_TRUE(regionIs(fullBmp, {160, 0, 160, 240}, Qt::blue, 0));
    EXPECT_TRUE(regionIs(smallBmp, {0, 0, 120, 183}, Qt::red, 0)); // stretched, not letterboxed
    EXPECT_TRUE(regionIs(smallBmp, {136, 0, 120, 183}, Qt::blue, 0));
    // JPEG is lossy, so its regions keep 8 pixels away from the borders and the seam and allow a
    // difference of 40 per channel.
    EXPECT_TRUE(regionIs(fullJpg, {8, 8, 140, 224}, Qt::red, 40));
    EXPECT_TRUE(regionIs(smallJpg, {140, 8, 108, 167}, Qt::blue, 40));
}

TEST_F(SnapshotTest, QualityAndOverwriting) {
    // A noisy picture, so that the quality setting shows in the file size.
    QImage noise(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    const QString jpg = folder + "/Snapshot_full.jpg";
    // 95 is the fine setting and 5 the coarse one; the coarse file must be less than half the
    // size.
    IniFile(settings).writeInteger("settings", "jpgCmp", 95);
    SaveSnapshot(nullptr, settings, noise, SmallSnapshot(noise));
    const qint64 fine = QFileInfo(jpg).size();
    IniFile(settings).writeInteger("settings", "jpgCmp", 5);
    SaveSnapshot(nullptr, settings, noise, SmallSnapshot(noise));
    const qint64 coarse = QFileInfo(jpg).size();
    EXPECT_LT(coarse * 2, fine);

    // The next snapshot replaces all four files.
    const QImage green = halves({100, 80}, Qt::green, Qt::green);
    SaveSnapshot(nullptr, settings, green, SmallSnapshot(green));
    // The small file stays 256x183 even for a 100x80 source.
    EXPECT_EQ(filesIn(folder).size(), 4);
    EXPECT_EQ(readAs(folder + "/Snapshot_full.bmp", "BMP").size(), QSize(100, 80));
    EXPECT_TRUE(
        regionIs(readAs(folder + "/Snapshot_small.bmp", "BMP"), {0, 0, 256, 183}, Qt::green, 0));
    EXPECT_TRUE(regionIs(readAs(jpg, "JPEG"), {0, 0, 100, 80}, Qt::green, 40));
}

TEST_F(SnapshotTest, AFolderThatCannotBeCreatedFallsBackToTheDefaultWithAWarning) {
    // Nothing can be created under a process folder of /proc; the trailing separator does not
    // matter either way.
    for (const QString& bad : {QString("/proc/self/snaps"), QString("/proc/self/snaps/")}) {
        IniFile(settings).writeString("settings", "SnapOutPutDir", bad);
        vorlin::widgets::ScopedDialogRecorder dialogs;
        const QImage picture = halves({64, 48}, Qt::red, Qt::blue);
        // The fallback is the platform's default output folder. The warning names both folders,
        // the files go there, and the setting is rewritten to it.
        const QString fallback = vorlin::platform::defaultOutputFolder();
        EXPECT_EQ(SaveSnapshot(nullptr, settings, picture, SmallSnapshot(picture)), fallback);
        ASSERT_EQ(dialogs->messages(),
                  QStringList{"Cannot create output directory:" + bad +
                              ".It will create default directory " + fallback + "!"});
        EXPECT_EQ(dialogs->shown[0].title, "Warning");
        EXPECT_EQ(filesIn(fallback).size(), 4);
        EXPECT_EQ(IniFile(settings).readString("settings", "SnapOutPutDir", ""), fallback);
        // Removed so that the next round's count of four comes from that round alone.
        QDir(fallback).removeRecursively();
    }

    // A folder that exists but takes no files (not even from root): the failure is reported,
    // never hidden.
    const QString locked = "/proc/self";
    IniFile(settings).writeString("settings", "SnapOutPutDir", locked);
    vorlin::widgets::ScopedDialogRecorder dialogs;
    const QImage picture = halves({64, 48}, Qt::red, Qt::blue);
    // Exactly one dialog, an error, naming the full-size BMP.
    SaveSnapshot(nullptr, settings, picture, SmallSnapshot(picture));
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].icon, vorlin::widgets::MessageIcon::Error);
    EXPECT_TRUE(dialogs->messages()[0].contains("Snapshot_full.bmp"));
}

TEST_F(SnapshotTest, ProgressDialogSavesTheConversionPictureAndTheLetterboxedPreview) {
    // The progress dialog reads its settings through GlobalObj, so that global is set up first and
    // reset after each dialog is gone.
    GlobalObj = std::make_unique<TGlobalObject>();
    GlobalObj->SetSettingsFile(settings);
    vorlin::platform::ScopedShellRecorder shell;
    QImage frame = halves({320, 180}, Qt::red, Qt::blue); // 16:9 into 372 x 210
    {
        TfrmProgress dialog(nullptr, &frame, nullptr);
        dialog.show();
        // Calls the timer's handler directly instead of waiting for the timer.
        dialog.Timer1Timer();
        QTest::mouseClick(dialog.imgbtnSnap, Qt::LeftButton);
        dialog.close();
    }
    GlobalObj.reset();

    const QImage full = readAs(folder + "/Snapshot_full.bmp", "BMP");
    const QImage small = readAs(folder + "/Snapshot_small.bmp", "BMP");
    ASSERT_EQ(full.size(), QSize(320, 180));
    EXPECT_TRUE(regionIs(full, {0, 0, 160, 180}, Qt::red, 0));
    ASSERT_EQ(small.size(), QSize(372, 210));
    // 320x180 fills the width (372 x 209.25): c = 0.375 rounds to 0, so no bars are left and
    // the picture's halves meet at the middle.
    EXPECT_TRUE(regionIs(small, {2, 2, 180, 206}, Qt::red, 0));
    EXPECT_TRUE(regionIs(small, {190, 2, 180, 206}, Qt::blue, 0));
    EXPECT_TRUE(shell->calls.empty()); // the folder is not opened during a run

    // A 4:3 picture is letterboxed on sky blue.
    frame = halves({160, 120}, Qt::red, Qt::red);
    // GlobalObj was reset above, so it is made again for the second dialog.
    GlobalObj = std::make_unique<TGlobalObject>();
    GlobalObj->SetSettingsFile(settings);
    {
        TfrmProgress dialog(nullptr, &frame, nullptr);
        dialog.show();
        dialog.Timer1Timer();
        QTest::mouseClick(dialog.imgbtnSnap, Qt::LeftButton);
        dialog.close();
    }
    GlobalObj.reset();
    const QImage boxed = readAs(folder + "/Snapshot_small.bmp", "BMP");
    // 160x120 scaled to 210 rows is 280 wide, leaving bars of (372-280)/2 = 46 columns on each
    // side. The checks stay two columns clear of each bar's edge.
    EXPECT_TRUE(regionIs(boxed, {0, 0, 44, 210}, QColor::fromRgb(TfrmProgress::kSkyBlue), 0));
    EXPECT_TRUE(regionIs(boxed, {48, 0, 276, 210}, Qt::red, 0));
    EXPECT_TRUE(regionIs(boxed, {328, 0, 44, 210}, QColor::fromRgb(TfrmProgress::kSkyBlue), 0));
}

} // namespace
