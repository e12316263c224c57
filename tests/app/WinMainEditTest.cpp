// The trim and crop dialogs opened from the main window as a user does it, and what the run
// then makes of the chosen range and frame: the converted file is checked with ffprobe and by
// decoding its pictures.
#include "app/MainEdit.h"
#include "app/MainJobs.h"
#include "app/MainPreview.h"
#include "app/WinMain.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"

#include "../preview/EditFixtures.h"
#include "app/RunToEnd.h"
#include "effects/windows/WinWaterMark.h"
#include "formats/IniFile.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "media/convert/MediaConverter.h"
#include "platform/Shell.h"
#include "preview/PreviewTime.h"
#include "preview/windows/WinCrop.h"
#include "preview/windows/WinTrim.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/RectTracker.h"
#include "widgets/SelectionTrackBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vorlin::test::kPatienceMs;

using vorlin::formats::IniFile;

class EditDialogsTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TfrmMain>();
        window->show();
        outDir = vorlin::test::testHome() + "/out";
        QDir().mkpath(outDir);
        IniFile settings(GlobalObj->SettingsFile());
        settings.writeString("settings", "OutPutDir", outDir);
        // The default MPEG-4 format at a small size and the source's own frame rate.
        settings.writeString("formatInfo1", "paraVideoSize", "480x320");
        settings.writeString("formatInfo1", "paraFrameRate", "as source");
        window->FormShow();
    }
    void TearDown() override {
        if (GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        window.reset();
        GlobalObj.reset();
    }
    void add(const QString& file) {
        dialogs->files.push_back({file});
        window->jobs().btnAddClick();
        vorlin::test::waitForProbes(*window);
    }
    // Runs `drive` once the modal dialog opened by `open` is up; the dialog is cancelled
    // afterwards if `drive` left it open (also when an assertion stopped it early).
    void whileModal(QAction* open, std::function<void(QDialog&)> drive) {
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ran = true;
            if (!dialog) {
                ADD_FAILURE() << "no modal dialog";
                return;
            }
            drive(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        open->trigger();
        EXPECT_TRUE(ran);
    }
    // Clicks the seek bar of the trim dialog at `fraction` of the file and waits for the
    // picture there; returns the player's position.
    static int64_t seekTrimByClick(TfrmTrim& d, double fraction) {
        auto* bar = d.trcPreview;
        int x = 0;
        while (x < bar->width() && bar->valueAt(x) < fraction * bar->maximum())
            ++x;
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, bar->height() / 2));
        const int64_t target =
            vorlin::preview::SeekTarget(bar->value(), bar->maximum(), d.SliderDuration);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const int64_t p = d.FFPlayer->PlayerPosition();
                return !d.SliderDragging && p > target - 100000 && p <= target;
            },
            kPatienceMs));
        return d.FFPlayer->PlayerPosition();
    }
    // Drags a handle of the crop frame by `delta` with real mouse events.
    static void dragHandle(vorlin::widgets::TRectTracker* t, Qt::Edges handle, QPoint delta) {
        QPoint from;
        for (const auto& h : t->handles())
            if (h.edges == handle)
                from = h.rect.center();
        const QPoint startGlobal = t->mapToGlobal(from);
        QTest::mousePress(t, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(t, t->mapFromGlobal(startGlobal + delta * i / 5));
        QTest::mouseRelease(t, Qt::LeftButton, {}, t->mapFromGlobal(startGlobal + delta));
    }
    // Picks 30 % to 70 % of the clip in the trim dialog; returns the kept range.
    std::pair<int64_t, int64_t> trimInDialog() {
        int64_t from = 0, to = 0;
        whileModal(window->trimAction, [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmTrim&>(dialog);
            ASSERT_TRUE(QTest::qWaitFor([&] { return d.FFPlayer->IsOpen(); }, kPatienceMs));
            QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
            from = seekTrimByClick(d, 0.3);
            QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
            to = seekTrimByClick(d, 0.7);
            QTest::mouseClick(d.btnSetEnd, Qt::LeftButton);
            QTest::mouseClick(d.btnOk, Qt::LeftButton);
        });
        return {from, to};
    }
    void start() { vorlin::test::startAndWaitForTheEnd(*window); }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
    QString outDir;
};

TEST_F(EditDialogsTest, TrimmedRangeChosenInTheDialogIsWhatTheRunConverts) {
    add(vorlin::test::trimClip());
    ASSERT_EQ(window->lvFiles->rowCount(), 1);
    int64_t from = 0, to = 0;
    whileModal(window->trimAction, [&](QDialog& dialog) {
        auto& d = dynamic_cast<TfrmTrim&>(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.FFPlayer->IsOpen(); }, kPatienceMs));
        QTest::mouseClick(d.imgbtnpause, Qt::LeftButton);
        from = seekTrimByClick(d, 0.25);
        QTest::mouseClick(d.btnSetStart, Qt::LeftButton);
        to = seekTrimByClick(d, 0.75);
        QTest::mouseClick(d.btnSetEnd, Qt::LeftButton);
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from);
    const TlvFilesRecord& record = window->lvFiles->row(0)->Record;
    EXPECT_EQ(record.TrimStart, from);
    EXPECT_EQ(record.TrimLength, to - from);
    EXPECT_EQ(window->lvFiles->row(0)->text(2), QString::number((to - from) / 1000000));

    start();
    const QString output = outDir + "/trim-160x120-4s_(new).mp4";
    ASSERT_TRUE(QFile::exists(output)) << window->mmoLog->toPlainText().toStdString();
    const QJsonObject probe = vorlin::test::ffprobe(output);
    const double kept = double(to - from) / 1e6;
    const double frame = 0.1;
    const QJsonObject video = vorlin::test::ffprobeStream(probe, "video");
    EXPECT_NEAR(video.value("duration").toString().toDouble(), kept, frame);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), kept,
                frame);
}

// Every window a user can open, one after another, in two orders, twice, on a clip with sound:
// each player plays for a moment before its window closes. The program must live through it.
TEST_F(EditDialogsTest, EveryWindowOpensAfterTheOthersInAnyOrder) {
    add(vorlin::test::trimClip());
    window->lvFiles->selectRow(0);
    // Plays a window's player until its position moves (its audio has begun), then pauses.
    const auto play = [](MediaPlayer* player, QAbstractButton* playButton) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->IsOpen(); }, kPatienceMs));
        QTest::mouseClick(playButton, Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return player->PlayerPosition() > 300000; }, kPatienceMs));
    };
    const auto previewPlayer = [&] {
        QTest::mouseClick(window->imgbtnPlay, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->FFPlayer->IsOpen(); }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->FFPlayer->PlayerPosition() > 300000; },
                                    kPatienceMs));
        QTest::mouseClick(window->imgbtnStop, Qt::LeftButton);
    };
    const auto trim = [&] {
        whileModal(window->trimAction, [&](QDialog& d) {
            auto& t = dynamic_cast<TfrmTrim&>(d);
            play(t.FFPlayer, t.imgbtnPlay);
        });
    };
    const auto crop = [&] {
        whileModal(window->cropAction, [&](QDialog& d) {
            auto& c = dynamic_cast<TfrmCrop&>(d);
            play(c.FFPlayer, c.imgbtnPlay);
        });
    };
    const auto editor = [&] {
        window->effectsAction->trigger();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->edit().frmWaterMark && window->edit().frmWaterMark->isVisible(); },
            kPatienceMs));
        MediaPlayer* player = window->edit().frmWaterMark->FFPlayer;
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->IsOpen(); }, kPatienceMs));
        QTest::mouseClick(window->edit().frmWaterMark->btnCancel, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->edit().frmWaterMark->isVisible(); },
                                    kPatienceMs));
    };
    const auto modal = [&](QAction* action) {
        return [this, action] {
            whileModal(action, [](QDialog&) {});
        };
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"preview", previewPlayer},
        {"trim", trim},
        {"crop", crop},
        {"effect editor", editor},
        {"file information", modal(window->popInfoAction)},
        {"preferences", modal(window->preferenceAction)},
        {"settings", modal(window->settingsAction)},
    };
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2, 3, 4, 5, 6, 0, 2, 1},
                                                     {2, 0, 3, 1, 6, 5, 4, 1, 0, 3, 2}};
    for (int round = 0; round < 2; ++round)
        for (const auto& order : orders)
            for (const size_t i : order) {
                SCOPED_TRACE(std::string(steps[i].first) + ", round " + std::to_string(round));
                steps[i].second();
                if (testing::Test::HasFatalFailure())
                    return;
                // The window answers between windows, as a person would see it.
                QTest::qWait(50);
                ASSERT_TRUE(window->isVisible());
            }
}

TEST_F(EditDialogsTest, TheDialogsStopTheMainPreviewAndOpenFromThePopUpMenuToo) {
    add(vorlin::test::trimClip());
    window->lvFiles->selectRow(0);
    window->preview().imgbtnPlayClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->FFPlayer->IsOpen(); }, kPatienceMs));
    bool opened = false;
    whileModal(window->popTrimAction, [&](QDialog& dialog) {
        auto* trim = qobject_cast<TfrmTrim*>(&dialog);
        opened = trim != nullptr;
        // One player at a time: the main window's has let go of the file.
        EXPECT_FALSE(window->FFPlayer->IsOpen());
        EXPECT_TRUE(window->preview().PreviewStopped);
        if (trim) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return trim->FFPlayer->IsOpen(); }, kPatienceMs));
        }
    });
    EXPECT_TRUE(opened);
    // The dialog is kept for the next opening.
    EXPECT_NE(window->edit().frmTrim, nullptr);
}

// The regions clip framed just inside its red margins (in the preview: 30 left, 20 right, 25 top,
// 15 bottom, half the source's margins) and trimmed to 1.2 s - 2.8 s, converted with each
// zoom: the output keeps exactly the framed quadrants, for the kept time.
TEST_F(EditDialogsTest, FramedRegionAndTrimmedRangeAreWhatTheRunConverts) {
    struct {
        const char* zoom;
        bool rotated;
        QRect content; // where the framed picture lands in the 480x320 output
    } const cases[] = {
        {"full", false, QRect(0, 0, 480, 320)},
        {"lbox", false, QRect(26, 0, 428, 320)},
        {"full", true, QRect(0, 0, 480, 320)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << (c.rotated ? " rotated" : ""));
        IniFile(GlobalObj->SettingsFile()).writeString("formatInfo1", "parazoom", c.zoom);
        window->jobs().btnClearClick();
        // Each case writes its own output under the same name.
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        const QString clip = vorlin::test::regionsClip(c.rotated);
        ASSERT_FALSE(clip.isEmpty());
        if (c.rotated) {
            // The fixture itself: upright for ffmpeg too, blue at the top left.
            const QString png = vorlin::test::testHome() + "/fixture.png";
            vorlin::test::runProgram("ffmpeg",
                                     {"-y", "-v", "error", "-i", clip, "-frames:v", "1", png});
            const QImage upright(png);
            ASSERT_EQ(upright.size(), QSize(672, 502));
            EXPECT_EQ(upright.pixelColor(100, 100).blue() > 200, true);
        }
        add(clip);
        ASSERT_EQ(window->lvFiles->rowCount(), 1);
        const auto [from, to] = trimInDialog();
        ASSERT_GT(to, from);

        whileModal(window->cropAction, [&](QDialog& dialog) {
            auto& d = dynamic_cast<TfrmCrop&>(dialog);
            ASSERT_TRUE(QTest::qWaitFor([&] { return d.framePlaced(); }, kPatienceMs));
            ASSERT_EQ(QSize(d.PictureWidth, d.PictureHeight), QSize(336, 251));
            dragHandle(d.RectTracker, Qt::LeftEdge | Qt::TopEdge, QPoint(30, 25));
            dragHandle(d.RectTracker, Qt::RightEdge | Qt::BottomEdge, QPoint(-20, -15));
            EXPECT_EQ(d.spedUp->value(), 25);
            EXPECT_EQ(d.spedLeft->value(), 30);
            EXPECT_EQ(d.spedDown->value(), 15);
            EXPECT_EQ(d.spedRight->value(), 20);
            QTest::mouseClick(d.btnOk, Qt::LeftButton);
        });
        const TlvFilesRecord& record = window->lvFiles->row(0)->Record;
        EXPECT_EQ(record.CropTop, 50);
        EXPECT_EQ(record.CropLeft, 60);
        EXPECT_EQ(record.CropBottom, 30);
        EXPECT_EQ(record.CropRight, 40);

        start();
        const QString output = outDir + "/" + QFileInfo(clip).completeBaseName() + "_(new).mp4";
        ASSERT_TRUE(QFile::exists(output)) << window->mmoLog->toPlainText().toStdString();
        const QJsonObject probe = vorlin::test::ffprobe(output);
        const QJsonObject video = vorlin::test::ffprobeStream(probe, "video");
        EXPECT_EQ(video.value("width").toInt(), 480);
        EXPECT_EQ(video.value("height").toInt(), 320);
        EXPECT_NEAR(video.value("duration").toString().toDouble(), double(to - from) / 1e6, 0.1);

        const QString png = output + ".png";
        vorlin::test::runProgram("ffmpeg",
                                 {"-y", "-v", "error", "-i", output, "-frames:v", "1", png});
        const QImage frame = QImage(png).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(frame.size(), QSize(480, 320));
        const auto is = [&](int x, int y, QColor want) {
            const QColor got = frame.pixelColor(x, y);
            return std::abs(got.red() - want.red()) < 60 &&
                   std::abs(got.green() - want.green()) < 60 &&
                   std::abs(got.blue() - want.blue()) < 60;
        };
        // Nothing of the red margins survived, anywhere.
        int red = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QColor p = frame.pixelColor(x, y);
                red += p.red() > 180 && p.green() < 70 && p.blue() < 70;
            }
        EXPECT_EQ(red, 0);
        // The four quadrants fill the picture area, split at its middle, and the middle box
        // shows the colour of the kept time.
        const QRect a = c.content;
        const int qx = a.width() / 4, qy = a.height() / 4;
        EXPECT_TRUE(is(a.left() + qx, a.top() + qy, Qt::blue));
        EXPECT_TRUE(is(a.right() - qx, a.top() + qy, QColor(0, 255, 0)));
        EXPECT_TRUE(is(a.left() + qx, a.bottom() - qy, Qt::yellow));
        EXPECT_TRUE(is(a.right() - qx, a.bottom() - qy, Qt::magenta));
        EXPECT_TRUE(is(a.left() + 3, a.top() + 3, Qt::blue));
        EXPECT_TRUE(is(a.right() - 3, a.bottom() - 3, Qt::magenta));
        EXPECT_TRUE(is(a.center().x(), a.center().y(), Qt::cyan));
        int split = -1;
        for (int x = a.left(); x <= a.right() && split < 0; ++x)
            if (!is(x, a.top() + qy, Qt::blue))
                split = x;
        EXPECT_NEAR(split, a.left() + a.width() / 2, 3);
        split = -1;
        for (int y = a.top(); y <= a.bottom() && split < 0; ++y)
            if (!is(a.left() + qx, y, Qt::blue))
                split = y;
        EXPECT_NEAR(split, a.top() + a.height() / 2, 3);
        if (a.left() > 0) {
            EXPECT_TRUE(is(a.left() / 2, a.center().y(), Qt::black));
            EXPECT_TRUE(is(479 - a.left() / 2, a.center().y(), Qt::black));
        }
    }
}

} // namespace
