#include "app/MainJobs.h"
#include "app/MainPreview.h"
#include "app/MainRun.h"
#include "app/RunToEnd.h"
#include "app/WinMain.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"

#include "formats/IniFile.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "media/convert/MediaConverter.h"
#include "platform/Shell.h"
#include "preview/windows/WinFileInfo.h"
#include "preview/windows/WinPreference.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/StalledPipe.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/SeekBar.h"
#include "widgets/VideoSurface.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

using vorlin::formats::IniFile;

using vorlin::test::kPatienceMs;
// Deadline of a pipe the test holds: a call that waited for the pipe returns only then.
constexpr int kHeldMs = 60000;

// 160x120 at 10 fps with a tone; every picture a key frame, so a seek lands where it aims.
QString clipFixture(double seconds, int width = 160, int height = 120) {
    const QString name = QString("preview-%1x%2-%3s.mov").arg(width).arg(height).arg(seconds);
    const QString video =
        QString("testsrc2=size=%1x%2:rate=10:duration=%3").arg(width).arg(height).arg(seconds);
    return vorlin::test::fixture(
        name,
        {"-f",   "lavfi",   "-i",        video,
         "-f",   "lavfi",   "-i",        QString("sine=frequency=440:duration=%1").arg(seconds),
         "-c:v", "libx264", "-preset",   "ultrafast",
         "-g",   "1",       "-pix_fmt",  "yuv420p",
         "-c:a", "aac",     "-shortest", "-f",
         "mov"});
}

// Red on the left half, blue on the right, 2 s.
QString halvesFixture() {
    return vorlin::test::fixture(
        "preview-red-blue-160x120.mov",
        {"-f", "lavfi", "-i",
         "color=c=red:s=160x120:r=10:d=2,drawbox=x=80:y=0:w=80:h=120:color=blue:t=fill", "-c:v",
         "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-f", "mov"});
}

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Which preview buttons are enabled: Play, Pause, Stop, Snap.
struct Buttons {
    bool play, pause, stop, snap;
    bool operator==(const Buttons&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Buttons& b) {
    return os << "play " << b.play << " pause " << b.pause << " stop " << b.stop << " snap "
              << b.snap;
}
constexpr Buttons kStopped{true, false, false, false};
constexpr Buttons kPlaying{false, true, true, true};
constexpr Buttons kPaused{true, false, true, true};

// Hands every widget about to be shown to a callback while it filters the application's events.
class ShowProbe : public QObject {
public:
    explicit ShowProbe(std::function<void(QObject*)> onShow) : onShow_(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            onShow_(watched);
        return false;
    }

private:
    std::function<void(QObject*)> onShow_;
};

class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TfrmMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QObject::connect(window->FFPlayer, &MediaPlayer::OnFileOpen, window.get(),
                         [this](int64_t, int w, int h, int&, int&) { opened << QSize(w, h); });
    }
    void TearDown() override {
        if (GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        window.reset();
        GlobalObj.reset();
    }
    QString copy(const QString& fixture, const QString& name) {
        const QString path = vorlin::test::testHome() + "/src/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile::copy(fixture, path);
        return path;
    }
    void add(const QStringList& files) {
        dialogs->files.push_back(files);
        QTest::mouseClick(window->btnAdd, Qt::LeftButton);
        vorlin::test::waitForProbes(*window);
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    Buttons buttons() const {
        return {window->imgbtnPlay->isEnabled(), window->imgbtnPAuse->isEnabled(),
                window->imgbtnStop->isEnabled(), window->imgbtnSnap->isEnabled()};
    }
    int64_t position() const { return window->FFPlayer->PlayerPosition(); }
    bool waitForPosition(int64_t atLeastUs) {
        return QTest::qWaitFor([&] { return position() >= atLeastUs; }, kPatienceMs);
    }
    // The player opens on its own thread: waits until `count` files were reported open and
    // the buttons show the preview playing.
    bool waitForOpen(int count) {
        return QTest::qWaitFor([&] { return opened.size() >= count && buttons() == kPlaying; },
                               kPatienceMs);
    }
    // Every position the player had during `ms` of events (a time in which something must
    // not happen), the one at the start included.
    std::set<int64_t> positionsDuring(int ms) {
        std::set<int64_t> seen{position()};
        for (int waited = 0; waited < ms; waited += 10) {
            QTest::qWait(10);
            seen.insert(position());
        }
        return seen;
    }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
    QList<QSize> opened;
};

TEST_F(PreviewTest, PlayOnAnEmptyListAsksForFilesAndPlaysWhatIsAddedEvenAfterACancel) {
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->trcPreview->isEnabled());

    click(window->imgbtnPlay); // the recorder cancels the file dialog
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, vorlin::widgets::DialogRecorder::Shown::ChooseFiles);
    EXPECT_EQ(window->lvFiles->rowCount(), 0);
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->FFPlayer->IsOpen());

    // The next confirmed Add plays, although it was not started by Play.
    const QString file = copy(clipFixture(4), "four.mov");
    add({file});
    ASSERT_EQ(window->lvFiles->rowCount(), 1);
    ASSERT_TRUE(waitForOpen(1));
    EXPECT_EQ(opened, QList<QSize>{QSize(160, 120)});
    EXPECT_EQ(buttons(), kPlaying);
    EXPECT_TRUE(window->trcPreview->isEnabled());
    EXPECT_EQ(window->lblPTS->text(), "0:00:04");
    EXPECT_EQ(window->trcPreview->maximum(), window->trcPreview->width());
    EXPECT_TRUE(window->mmoLog->toPlainText().contains("frame size: 160x120"));
    EXPECT_TRUE(window->mmoLog->toPlainText().contains("duration: 4.0"));

    // Playback really runs into the panel, rendered at the panel's size with the aspect kept.
    ASSERT_TRUE(waitForPosition(300000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->lblTime->text() >= "00:00:00.300"; }, kPatienceMs))
        << window->lblTime->text().toStdString();
    const QImage shown = window->pan1->currentPicture();
    EXPECT_EQ(shown.size(), QSize(244, 183));
    // A larger window: the panel grows and the pictures come at its new size, aspect kept.
    window->resize(window->size() + QSize(400, 400));
    const int grown = 183 + 200 * 183 / 256;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return window->pan1->height() == grown &&
                   window->pan1->currentPicture().height() == grown;
        },
        kPatienceMs))
        << window->pan1->height() << "; picture " << window->pan1->currentPicture().width() << "x"
        << window->pan1->currentPicture().height();
    EXPECT_EQ(window->pan1->currentPicture().width(), window->pan1->height() * 4 / 3);
    window->resize(TfrmMain::kWidth, TfrmMain::kHeight);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->pan1->currentPicture().size() == QSize(244, 183); }, kPatienceMs));

    // Another Add does not open again: the pending Play was used up.
    add({copy(clipFixture(1), "one.mov")});
    QTest::qWait(300); // a second open would be under way by now
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(PreviewTest, PlayWithoutSelectionPlaysTheFirstRowAndDoubleClickPlaysTheClickedRow) {
    const QString a = copy(clipFixture(4), "a.mov");
    const QString b = copy(clipFixture(1, 192, 108), "b.mov");
    add({a, b});
    ASSERT_EQ(window->lvFiles->rowCount(), 2);
    window->lvFiles->clearSelection();
    window->lvFiles->setCurrentItem(nullptr);

    click(window->imgbtnPlay);
    EXPECT_EQ(window->lvFiles->selectedIndex(), 0);
    ASSERT_TRUE(waitForOpen(1));
    EXPECT_EQ(opened, QList<QSize>{QSize(160, 120)});
    EXPECT_EQ(buttons(), kPlaying);

    // A double click on the second row plays that row.
    QTreeWidget* list = window->lvFiles;
    const QRect second = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(window->lvFiles->selectedIndex(), 1);
    ASSERT_TRUE(waitForOpen(2));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QSize(192, 108));
    EXPECT_EQ(buttons(), kPlaying);
}

TEST_F(PreviewTest, PauseHoldsAndPlayResumesWithoutOpeningAgain) {
    add({copy(clipFixture(4), "a.mov")});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForPosition(300000));

    click(window->imgbtnPAuse);
    EXPECT_EQ(buttons(), kPaused);
    EXPECT_TRUE(window->trcPreview->isEnabled());
    EXPECT_TRUE(window->preview().PreviewPaused);
    // The pause is taken between two pictures: only the one already on its way may still
    // arrive, whenever it does.
    const int64_t atPause = position();
    const std::set<int64_t> seen = positionsDuring(400);
    EXPECT_LE(seen.size(), 2u) << "the pause must hold the position";
    EXPECT_EQ(*seen.begin(), atPause);
    const int64_t held = position();

    click(window->imgbtnPlay);
    EXPECT_EQ(buttons(), kPlaying);
    EXPECT_TRUE(waitForPosition(held + 300000));
    EXPECT_EQ(opened.size(), 1); // resumed, not reopened
}

TEST_F(PreviewTest, StopClosesTheFileAndASecondStopChangesNothing) {
    add({copy(clipFixture(4), "a.mov")});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForPosition(200000));
    ASSERT_FALSE(window->lblTime->text() == "00:00:00");

    click(window->imgbtnStop);
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->FFPlayer->IsOpen());
    EXPECT_FALSE(window->trcPreview->isEnabled());
    EXPECT_EQ(window->trcPreview->value(), 0);
    EXPECT_EQ(window->lblTime->text(), "00:00:00");
    EXPECT_EQ(window->lblPTS->text(), "00:00:00");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->pan1->currentPicture().isNull(); }, kPatienceMs));
    QTest::qWait(200); // late position notices of the closed file change nothing
    EXPECT_EQ(window->lblTime->text(), "00:00:00");

    window->preview().imgbtnStopClick();
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_TRUE(window->preview().PreviewStopped);
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(PreviewTest, EndOfFileRewindsToAPausedFirstPictureAndPlayOpensAgain) {
    add({copy(clipFixture(1), "one.mov")});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForOpen(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->preview().PreviewStopped; }, kPatienceMs));

    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->trcPreview->isEnabled());
    EXPECT_EQ(window->lblPTS->text(), "00:00:00");
    // The player keeps the file, paused on its first picture.
    EXPECT_TRUE(window->FFPlayer->IsOpen());
    EXPECT_TRUE(window->FFPlayer->PlayerPaused());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return position() >= 0 && position() < 150000; }, kPatienceMs))
        << position();
    EXPECT_FALSE(window->pan1->currentPicture().isNull());
    QTest::qWait(300); // late position notices of the rewound file change nothing
    EXPECT_EQ(window->lblTime->text(), "00:00:00");

    click(window->imgbtnPlay);
    EXPECT_TRUE(waitForOpen(2));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(buttons(), kPlaying);

    // Stopping a finished preview releases the file the player still held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->preview().PreviewStopped; }, kPatienceMs));
    window->preview().imgbtnStopClick();
    EXPECT_FALSE(window->FFPlayer->IsOpen());
}

TEST_F(PreviewTest, ReleaseOnTheMiddleOfTheSeekBarSeeksToHalfTheDuration) {
    add({copy(clipFixture(4), "a.mov")});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForPosition(100000));
    click(window->imgbtnPAuse);
    const int64_t atPause = position();

    // A release elsewhere does not seek (the bar is at its start: a seek would go back). Only
    // the picture already on its way at the pause may still arrive.
    ASSERT_EQ(window->trcPreview->value(), 0);
    click(window->pan1);
    const std::set<int64_t> seen = positionsDuring(300);
    EXPECT_LE(seen.size(), 2u) << "the position moved";
    EXPECT_EQ(*seen.begin(), atPause);

    vorlin::widgets::SeekBar* bar = window->trcPreview;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
    EXPECT_NEAR(bar->value(), bar->maximum() / 2, 2);
    const int64_t half = window->preview().PreviewDuration / 2;
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(position() - half) <= 150000; }, kPatienceMs))
        << position() << " for " << half;
    EXPECT_TRUE(window->FFPlayer->PlayerPaused());
    EXPECT_EQ(buttons(), kPaused);
}

TEST_F(PreviewTest, VolumeAndMuteComeFromTheSettingsAndReachThePlayer) {
    const struct {
        const char* volume;
        const char* mute;
        int slider;
        bool muted;
    } cases[] = {
        {"200", "2", 64, false}, {"-1", "1", 64, true},    {"0", "0", 0, false},
        {"100", "1", 100, true}, {"128", "0", 128, false},
    };
    for (const auto& c : cases) {
        IniFile ini(GlobalObj->SettingsFile());
        ini.writeString("settings", "volume", c.volume);
        ini.writeString("settings", "mute", c.mute);
        window->hide();
        window->show();
        EXPECT_EQ(window->trcVolume->value(), c.slider) << c.volume;
        EXPECT_EQ(window->FFPlayer->AudioVolume(), c.slider) << c.volume;
        EXPECT_EQ(window->ckMute->isChecked(), c.muted) << c.mute;
        EXPECT_EQ(window->FFPlayer->Mute(), c.muted) << c.mute;
        // An out-of-range value is not written back.
        EXPECT_EQ(ini.readString("settings", "volume", ""), c.volume);
    }

    // Moving the slider sets the player's volume; releasing it stores it.
    window->ckMute->setChecked(false);
    QTest::mouseClick(window->trcVolume, Qt::LeftButton, {},
                      QPoint(3, window->trcVolume->height() / 2));
    const int moved = window->trcVolume->value();
    EXPECT_NE(moved, 128);
    EXPECT_EQ(window->FFPlayer->AudioVolume(), moved);
    EXPECT_EQ(IniFile(GlobalObj->SettingsFile()).readInteger("settings", "volume", -5), moved);

    // Mute silences what is played, and is stored.
    add({copy(clipFixture(4), "a.mov")});
    click(window->imgbtnPlay);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->FFPlayer->Statistics().audioPeak > 1000; },
                                kPatienceMs));
    click(window->ckMute);
    EXPECT_TRUE(window->ckMute->isChecked());
    EXPECT_EQ(IniFile(GlobalObj->SettingsFile()).readInteger("settings", "mute", -1), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->FFPlayer->Statistics().audioPeak == 0; },
                                kPatienceMs));
    click(window->ckMute);
    EXPECT_EQ(IniFile(GlobalObj->SettingsFile()).readInteger("settings", "mute", -1), 0);
}

TEST_F(PreviewTest, ClearRemovingTheLastRowAndStartStopThePreviewFirst) {
    const QString file = copy(clipFixture(1), "one.mov");
    add({file});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForOpen(1));
    click(window->btnClear);
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->FFPlayer->IsOpen());

    add({file});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForOpen(2));
    window->jobs().btnRemoveClick();
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->FFPlayer->IsOpen());

    // Start: the preview is stopped before the progress dialog runs the conversion.
    IniFile(GlobalObj->SettingsFile())
        .writeString("settings", "OutPutDir", vorlin::test::testHome() + "/out");
    window->hide();
    window->show();
    add({file});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForOpen(3));
    bool progressShown = false;
    bool openDuringRun = true;
    ShowProbe probe([&](QObject* shown) {
        if (qobject_cast<TfrmProgress*>(shown)) {
            progressShown = true;
            openDuringRun = window->FFPlayer->IsOpen();
        }
    });
    qApp->installEventFilter(&probe);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (window->run().frmProgress)
            window->run().frmProgress->close();
    });
    watchdog.start(60000);
    window->run().btnStartClick();
    qApp->removeEventFilter(&probe);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->btnAdd->isEnabled(); }, kPatienceMs));
    ASSERT_TRUE(progressShown);
    EXPECT_FALSE(openDuringRun);
    EXPECT_EQ(buttons(), kStopped);
}

TEST_F(PreviewTest, SnapSavesThePictureShownAndOpensTheFolder) {
    const QString snaps = vorlin::test::testHome() + "/snaps";
    IniFile(GlobalObj->SettingsFile()).writeString("settings", "SnapOutPutDir", snaps);
    // Without a picture there is nothing to save.
    window->preview().imgbtnSnapClick();
    EXPECT_FALSE(QFileInfo::exists(snaps));
    EXPECT_TRUE(shell->calls.empty());

    add({copy(halvesFixture(), "halves.mov")});
    click(window->imgbtnPlay);
    ASSERT_TRUE(waitForOpen(1));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->pan1->currentPicture().isNull(); }, kPatienceMs));
    click(window->imgbtnPAuse);
    click(window->imgbtnSnap);

    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].kind, vorlin::platform::ShellRecorder::Call::OpenFolder);
    EXPECT_EQ(shell->calls[0].target, snaps);
    EXPECT_EQ(QDir(snaps).entryList(QDir::Files).size(), 4);
    // The full picture is the decoded one at the source's own size (160x120 here, smaller
    // than the panel), not the panel's picture.
    const QImage full = QImageReader(snaps + "/Snapshot_full.bmp").read();
    ASSERT_EQ(full.size(), QSize(160, 120));
    EXPECT_TRUE(near(full.pixelColor(40, 60), Qt::red));
    EXPECT_TRUE(near(full.pixelColor(120, 60), Qt::blue));
    // The small one is stretched over the whole panel.
    const QImage small = QImageReader(snaps + "/Snapshot_small.jpg").read();
    ASSERT_EQ(small.size(), QSize(256, 183));
    EXPECT_TRUE(near(small.pixelColor(10, 90), Qt::red));
    EXPECT_TRUE(near(small.pixelColor(246, 90), Qt::blue));
}

TEST_F(PreviewTest, TheListMenuShowsTheSelectedFilesInformationAndToolsOpensThePreferences) {
    const QString file = copy(clipFixture(1), "info.mov");
    add({file});
    EXPECT_EQ(window->popInfoAction->text(), "Video Information");
    window->jobs().suiPopupMenu1Popup();
    ASSERT_TRUE(window->popInfoAction->isEnabled());
    QString resolution, name;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(window->preview().frmFileInfo, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->preview().frmFileInfo->Reading(); },
                                    kPatienceMs));
        resolution = window->preview().frmFileInfo->edtResloution->text();
        name = window->preview().frmFileInfo->lblSourceName->text();
        QTest::mouseClick(window->preview().frmFileInfo->btn1, Qt::LeftButton);
    });
    window->popInfoAction->trigger();
    EXPECT_EQ(resolution, "160x120");
    EXPECT_EQ(name, file);
    EXPECT_FALSE(window->preview().frmFileInfo->isVisible());

    bool shown = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(window->preview().frmPreference, nullptr);
        shown = window->preview().frmPreference->isVisible();
        QTest::mouseClick(window->preview().frmPreference->btnCancel, Qt::LeftButton);
    });
    window->preferenceAction->trigger();
    EXPECT_TRUE(shown);
}

// Sources a phone or a camera makes: each opens, plays with its time running and shows an
// upright picture fitted into the panel.
TEST_F(PreviewTest, UnusualSourcesPlayUprightAndAudioOnlyFilesRunTheirTime) {
    const QString corner = vorlin::test::fixture(
        "preview-corner-160x120.mov", {"-f", "lavfi", "-i",
                                       "color=c=gray:s=160x120:r=10:d=2,drawbox=x=0:y=0:w=40:h=30:"
                                       "color=red:t=fill",
                                       "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                       "-pix_fmt", "yuv420p", "-f", "mov"});
    const struct {
        const char* name;
        QString file;
        QSize picture; // as shown in the 256x183 panel; empty: no picture
    } cases[] = {
        {"hevc-10bit",
         vorlin::test::fixture("preview-hevc10.mov",
                               {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2",
                                "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                "log-level=error", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                                "-f", "mov"}),
         {244, 183}},
        {"rotated",
         vorlin::test::fixture(
             "preview-rotated-90.mov",
             {"-i", corner, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"}),
         {137, 183}},
        {"timecode track",
         vorlin::test::fixture("preview-timecode.mov",
                               {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2",
                                "-c:v", "libx264", "-preset", "ultrafast", "-timecode",
                                "01:00:00:00", "-f", "mov"}),
         {244, 183}},
        {"audio only",
         vorlin::test::fixture(
             "preview-audio-only.mov",
             {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", "-f", "mov"}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click(window->btnClear);
        add({copy(c.file, QString(c.name) + ".mov")});
        ASSERT_EQ(window->lvFiles->rowCount(), 1);
        const qsizetype before = opened.size();
        click(window->imgbtnPlay);
        ASSERT_TRUE(waitForOpen(int(before) + 1));
        EXPECT_EQ(window->lblPTS->text(), "0:00:02");
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return window->lblTime->text() >= "00:00:00.400"; }, kPatienceMs))
            << window->lblTime->text().toStdString();
        const QImage shown = window->pan1->currentPicture();
        EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.picture);
        if (QString(c.name) == "rotated" && !shown.isNull()) {
            // The display matrix turns the stored picture a quarter counter-clockwise, as
            // ffmpeg shows it: the stored top-left block ends up at the bottom left.
            EXPECT_TRUE(near(shown.pixelColor(8, shown.height() - 8), Qt::red));
            EXPECT_TRUE(near(shown.pixelColor(shown.width() - 8, 8), Qt::gray));
        }
    }
    click(window->imgbtnStop);
}

TEST_F(PreviewTest, AFileThatBrokeAfterItWasAddedLeavesThePreviewStoppedPromptly) {
    const QString file = copy(clipFixture(1), "breaks.mov");
    add({file});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(4096, 'x'));
    f.close();
    QElapsedTimer t;
    t.start();
    click(window->imgbtnPlay);
    // A generous ceiling: the file is read on the player's thread, and the click returns in
    // milliseconds; only a click that waited for something would come near it.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return buttons() == kStopped; }, kPatienceMs)) << buttons();
    EXPECT_FALSE(window->FFPlayer->IsOpen());
    EXPECT_EQ(window->lblPTS->text(), "00:00:00");
    EXPECT_TRUE(window->mmoLog->toPlainText().contains(file)) << "the reason goes to the log";

    QFile::remove(file);
    click(window->imgbtnPlay);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->FFPlayer->IsOpening(); }, kPatienceMs));
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_TRUE(opened.isEmpty());
}

// A file that is slow to come (here a named pipe whose writer is late, as a dead network
// folder would be) never holds the window up: Play returns, the window keeps working, the
// file plays once it comes, and Stop or closing the window while it is held up do not wait.
// The test holds each pipe until it feeds it; a call that waited for the pipe would return
// only at the pipe's deadline, which the pipe then reports as expired.
TEST_F(PreviewTest, AFileThatIsSlowToComeNeverHoldsTheWindowUp) {
    const QString stream = vorlin::test::fixture(
        "preview-stream-3s.ts", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=3",
                                 "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-c:a", "aac", "-f", "mpegts"});
    QFile in(stream);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray movie = in.readAll();
    const QString a = copy(clipFixture(1), "slow-a.mov");
    const QString b = copy(clipFixture(1), "slow-b.mov");
    const QString c = copy(clipFixture(1), "slow-c.mov");
    add({a, b, c});
    ASSERT_EQ(window->lvFiles->rowCount(), 3);
    for (const QString& path : {a, b, c})
        QFile::remove(path);
    vorlin::test::StalledPipe pipeA(a, kHeldMs), pipeB(b, kHeldMs), pipeC(c, kHeldMs);
    ASSERT_TRUE(pipeA.made() && pipeB.made() && pipeC.made());
    constexpr Buttons kOpening{false, false, true, false};

    window->lvFiles->selectRow(0);
    click(window->imgbtnPlay);
    EXPECT_FALSE(pipeA.expired()) << "Play waited for the file";
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, kPatienceMs));
    EXPECT_FALSE(pipeA.expired()) << "the window must respond while the file is held up";
    QTest::qWait(300); // nothing may come of the held open meanwhile
    EXPECT_EQ(buttons(), kOpening);
    EXPECT_FALSE(window->trcPreview->isEnabled());
    EXPECT_TRUE(opened.isEmpty());
    if (const QString shots = qEnvironmentVariable("VORLIN_SHOT_DIR"); !shots.isEmpty())
        window->grab().save(shots + "/preview-opening.png");
    // The file comes: it plays.
    pipeA.feed(movie);
    ASSERT_TRUE(waitForOpen(1));
    EXPECT_EQ(opened[0], QSize(160, 120));
    EXPECT_TRUE(window->trcPreview->isEnabled());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->lblTime->text() >= "00:00:00.300"; }, kPatienceMs))
        << window->lblTime->text().toStdString();
    click(window->imgbtnStop);
    EXPECT_EQ(buttons(), kStopped);

    // Stop while a file is held up stops at once; the file that comes later is not played.
    window->lvFiles->selectRow(1);
    click(window->imgbtnPlay);
    QTest::qWait(100); // lets the open reach the pipe
    EXPECT_EQ(buttons(), kOpening);
    click(window->imgbtnStop);
    EXPECT_FALSE(pipeB.expired()) << "Stop waited for the file";
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_EQ(window->lblTime->text(), "00:00:00");
    pipeB.feed(movie);
    QTest::qWait(800); // the file that came would be open by now
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(buttons(), kStopped);
    EXPECT_FALSE(window->FFPlayer->IsOpen());

    // Closing the window while a file is held up does not wait for it.
    window->lvFiles->selectRow(2);
    click(window->imgbtnPlay);
    QTest::qWait(100); // lets the open reach the pipe
    EXPECT_EQ(buttons(), kOpening);
    dialogs->answers.push_back(true);
    window->close();
    window.reset();
    EXPECT_FALSE(pipeC.expired()) << "closing waited for the file";
}

// The preview playing and the preferences, in two skins: the picture shown in the panel is
// the player's, and the dialog takes the skin and shows a priority. Saved as pictures when
// VORLIN_SHOT_DIR names a folder.
TEST_F(PreviewTest, PlayingAndThePreferencesInTwoSkins) {
    const QString shots = qEnvironmentVariable("VORLIN_SHOT_DIR");
    add({copy(halvesFixture(), "halves.mov")});
    IniFile(GlobalObj->SettingsFile()).writeString("settings", "priority", "9");
    for (int skin : {0, 3}) {
        SCOPED_TRACE(skin);
        window->SkinClick(skin);
        click(window->imgbtnPlay);
        ASSERT_TRUE(waitForOpen(skin == 0 ? 1 : 2));
        ASSERT_TRUE(waitForPosition(500000));
        QApplication::processEvents();
        const QImage shown = window->grab().toImage();
        // The panel shows the red and blue halves, letterboxed.
        const QPoint panel = window->pan1->mapTo(window.get(), QPoint(0, 0));
        const QRect picture = window->pan1->pictureRect().translated(panel);
        ASSERT_FALSE(picture.isEmpty());
        EXPECT_TRUE(near(
            shown.pixelColor(picture.left() + picture.width() / 4, picture.center().y()), Qt::red));
        EXPECT_TRUE(
            near(shown.pixelColor(picture.left() + picture.width() * 3 / 4, picture.center().y()),
                 Qt::blue));
        EXPECT_NE(window->lblTime->text(), "00:00:00");
        if (!shots.isEmpty())
            shown.save(QString("%1/preview-playing-skin%2.png").arg(shots).arg(skin));

        QTimer::singleShot(0, [&] {
            TfrmPreference* d = window->preview().frmPreference;
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->property("vorlinTheme").toInt(), skin);
            EXPECT_EQ(d->priorityIndex(), 1); // a stored 9 shows Normal
            QApplication::processEvents();
            if (!shots.isEmpty())
                d->grab().save(QString("%1/preferences-skin%2.png").arg(shots).arg(skin));
            QTest::mouseClick(d->btnCancel, Qt::LeftButton);
        });
        window->preferenceAction->trigger();
        click(window->imgbtnStop);
    }
}

} // namespace
