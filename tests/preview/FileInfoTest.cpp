/*
 * Checks the text helpers of the file information dialog and the dialog itself, whose fields are
 * read back after it has read a generated media file in the background.
 */
#include "preview/FileInfo.h"
#include "preview/windows/WinFileInfo.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

using namespace vorlin::preview;
using vorlin::test::kPatienceMs;

TEST(FileInfoText, NamesDurationsAudioFormatAndRates) {
    const QString p45 = "/" + QString(40, 'a') + ".mov"; // 45 characters
    const QString p46 = "/" + QString(41, 'b') + ".mov";
    ASSERT_EQ(p45.length(), 45);
    EXPECT_EQ(ShortenedSourceName(p45), p45);
    // At 46 characters the name keeps its first 40, then three dots, then the extension followed
    // by two spaces.
    EXPECT_EQ(ShortenedSourceName(p46), p46.left(40) + "...mov  ");

    // Microseconds become seconds with three decimals, truncated: 1999999 gives 1.999. A negative
    // duration shows as zero.
    EXPECT_EQ(SecondsText(90500000), "90.500 Second");
    EXPECT_EQ(SecondsText(-1), "0.000 Second");
    EXPECT_EQ(SecondsText(1999999), "1.999 Second");

    // The format is the text after "Audio: " up to the next comma. A stream with no comma after
    // its codec, or a video stream, gives an empty text.
    EXPECT_EQ(AudioFormatFromDescription("Input #0\n  Stream #0:1(und): Audio: aac (LC), 44100 "
                                         "Hz, mono, fltp, 69 kb/s"),
              "aac (LC)");
    EXPECT_EQ(AudioFormatFromDescription("  Stream #0:0: Audio: pcm_s16le"), "");
    EXPECT_EQ(AudioFormatFromDescription("  Stream #0:0: Video: h264, yuv420p"), "");

    // Non-integer rates get two decimals (30000/1001 ≈ 29.970 shows as 29.97), while a whole rate
    // shows without decimals.
    EXPECT_EQ(FrameRateText(30000, 1001), "29.97");
    EXPECT_EQ(FrameRateText(25, 1), "25");
    EXPECT_EQ(FrameRateText(24000, 1001), "23.98");
    EXPECT_EQ(FrameRateText(0, 1), "");
    // A frame count from the container is used as is. Without one, the duration times the rate is
    // marked approximate: 10 s at 29.97 gives ~300. A negative duration gives nothing.
    EXPECT_EQ(TotalFrameText(250, 0, 25, 1), "250");
    EXPECT_EQ(TotalFrameText(0, 10000000, 30000, 1001), "~300");
    EXPECT_EQ(TotalFrameText(0, -1, 25, 1), "");
}

class FileInfoDialogTest : public testing::Test {
protected:
    struct Shown {
        QString name, length, format, resolution, bitRate, frameRate, totalFrame;
        QString audioFormat, audioBitRate, sampleRate, channel;
    };
    // Hiding at the end matters: the next show() must start a new read rather than find the dialog
    // already visible.
    Shown show(const QString& path) {
        dialog.setSourceFile(path);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.Reading(); }, kPatienceMs));
        Shown s{dialog.lblSourceName->text(),   dialog.lblFileLength->text(),
                dialog.edtFormat->text(),       dialog.edtResloution->text(),
                dialog.edtBitRate->text(),      dialog.edtFrameRate->text(),
                dialog.edtTotalFrame->text(),   dialog.edtAudioForamt->text(),
                dialog.edtAudioBitRate->text(), dialog.edtSampleRate->text(),
                dialog.edtChannel->text()};
        dialog.hide();
        return s;
    }
    TfrmFileInfo dialog;
};

TEST_F(FileInfoDialogTest, VideoAndAudio) {
    const QString file = vorlin::test::fixture(
        "fileinfo-av.mov",
        {"-f",      "lavfi",     "-i",        "testsrc2=size=320x240:rate=30000/1001:duration=2",
         "-f",      "lavfi",     "-i",        "sine=frequency=440:sample_rate=22050:duration=2",
         "-ac",     "2",         "-c:v",      "libx264",
         "-preset", "ultrafast", "-b:v",      "200k",
         "-c:a",    "aac",       "-shortest", "-f",
         "mov"});
    const Shown s = show(file);
    EXPECT_EQ(dialog.windowTitle(), "File information");
    EXPECT_EQ(dialog.size(), QSize(420, 460));
    EXPECT_EQ(s.name, ShortenedSourceName(file));
    EXPECT_TRUE(s.length.startsWith("2.0") && s.length.endsWith(" Second"))
        << s.length.toStdString();
    // The format field holds the demuxer's list of names, not the file's extension.
    EXPECT_EQ(s.format, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(s.resolution, "320x240");
    EXPECT_GT(s.bitRate.toLongLong(), 10000);
    EXPECT_EQ(s.frameRate, "29.97");
    EXPECT_EQ(s.totalFrame, "60"); // the container counts them
    EXPECT_EQ(s.audioFormat, "aac");
    EXPECT_GT(s.audioBitRate.toLongLong(), 1000);
    EXPECT_EQ(s.sampleRate, "22050");
    EXPECT_EQ(s.channel, "2");
    // Every line edit must be read-only, since the dialog only reports.
    for (QLineEdit* e : dialog.findChildren<QLineEdit*>())
        EXPECT_TRUE(e->isReadOnly());
}

// The file is read on a worker: the dialog shows its name at once, its window's thread never
// waits for the file, and closing before the answer drops it.
TEST_F(FileInfoDialogTest, TheFileIsReadWithoutHoldingTheWindow) {
    const QString file =
        vorlin::test::movFixture("fileinfo-video-only.mov", 160, 120, 1.0, 25, false);
    dialog.setSourceFile(file);
    dialog.show();
    // No event has been handled since show(): had the window read the file, the fields
    // would be filled by now.
    EXPECT_TRUE(dialog.Reading());
    EXPECT_EQ(dialog.lblSourceName->text(), ShortenedSourceName(file));
    EXPECT_EQ(dialog.edtResloution->text(), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Reading(); }, kPatienceMs));
    EXPECT_EQ(dialog.edtResloution->text(), "160x120");

    // Closed before the answer: it is dropped, and the next showing reads the file again.
    dialog.hide();
    dialog.show();
    // Rejecting drops the pending read at once. The wait then gives a late answer time to arrive,
    // and the field must still be empty.
    dialog.reject();
    EXPECT_FALSE(dialog.Reading());
    QTest::qWait(200);
    EXPECT_EQ(dialog.edtResloution->text(), "");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Reading(); }, kPatienceMs));
    EXPECT_EQ(dialog.edtResloution->text(), "160x120");
}

TEST_F(FileInfoDialogTest, VideoOnlyAudioOnlyAndUnreadableFiles) {
    // Video only, and a path long enough to be shortened.
    const QString longName = vorlin::test::testHome() + "/" + QString(50, 'v') + ".mov";
    // A copy under a 50-character name, so that the shown name is shortened.
    QFile::copy(vorlin::test::movFixture("fileinfo-video-only.mov", 160, 120, 1.0, 25, false),
                longName);
    Shown s = show(longName);
    EXPECT_EQ(s.name, longName.left(40) + "...mov  ");
    EXPECT_EQ(s.resolution, "160x120");
    EXPECT_EQ(s.frameRate, "25");
    // 1 s at 25 fps gives 25 frames.
    EXPECT_EQ(s.totalFrame, "25");
    EXPECT_EQ(s.audioFormat, "");
    EXPECT_EQ(s.audioBitRate, "");
    EXPECT_EQ(s.sampleRate, "");
    EXPECT_EQ(s.channel, "");

    // Audio only: the file and its sound are described; the video group stays empty.
    const QString audio = vorlin::test::fixture(
        "fileinfo-audio-only.mov",
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-c:a", "aac", "-f", "mov"});
    s = show(audio);
    EXPECT_TRUE(s.length.startsWith("1.5")) << s.length.toStdString();
    EXPECT_EQ(s.format, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(s.resolution, "");
    EXPECT_EQ(s.bitRate, "");
    EXPECT_EQ(s.frameRate, "");
    EXPECT_EQ(s.totalFrame, "");
    EXPECT_TRUE(s.audioFormat.startsWith("aac")) << s.audioFormat.toStdString();
    // The generator was given no rate or layout here, so these are the values it produced.
    EXPECT_EQ(s.sampleRate, "44100");
    EXPECT_EQ(s.channel, "1");

    // Not a media file: everything empty, also what the previous file showed.
    const QString junk = vorlin::test::testHome() + "/junk.mov";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a movie at all");
    f.close();
    // The name field is cleared too, so nothing of the previous file remains.
    s = show(junk);
    for (const QString& field :
         {s.name, s.length, s.format, s.resolution, s.bitRate, s.frameRate, s.totalFrame,
          s.audioFormat, s.audioBitRate, s.sampleRate, s.channel})
        EXPECT_EQ(field, "");
}

} // namespace
