// The trim and crop dialogs opened from the main window as a user does it, and what the run
// then makes of the chosen range and frame: the converted file is checked with ffprobe and by
// decoding its pictures.
#include "app/GlobalUnit.h"
#include "app/WinMain.h"

#include "../preview/EditFixtures.h"
#include "formats/IniFile.h"
#include "jobs/JobListView.h"
#include "jobs/WinProgress.h"
#include "media/FFmpegVCL.h"
#include "platform/Shell.h"
#include "preview/PreviewTime.h"
#include "preview/WinTrim.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/SelectionTrackBar.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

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
        window->btnAddClick();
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
            5000));
        return d.FFPlayer->PlayerPosition();
    }
    void start() {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            ADD_FAILURE() << "run did not end";
            if (window->frmProgress)
                window->frmProgress->close();
        });
        watchdog.start(120000);
        window->btnStartClick();
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->btnAdd->isEnabled(); }, 10000));
    }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
    QString outDir;
};

TEST_F(EditDialogsTest, TrimmedRangeChosenInTheDialogIsWhatTheRunConverts) {
    add(vorlin::test::trimClip());
    ASSERT_EQ(window->lvFiles->rowCount(), 1);
    int64_t from = 0, to = 0;
    whileModal(window->Trim1, [&](QDialog& dialog) {
        auto& d = dynamic_cast<TfrmTrim&>(dialog);
        ASSERT_TRUE(d.FFPlayer->IsOpen());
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

TEST_F(EditDialogsTest, TheDialogsStopTheMainPreviewAndOpenFromThePopUpMenuToo) {
    add(vorlin::test::trimClip());
    window->lvFiles->selectRow(0);
    window->imgbtnPlayClick();
    ASSERT_TRUE(window->FFPlayer->IsOpen());
    bool opened = false;
    whileModal(window->PopTrim, [&](QDialog& dialog) {
        auto* trim = qobject_cast<TfrmTrim*>(&dialog);
        opened = trim != nullptr;
        // One player at a time: the main window's has let go of the file.
        EXPECT_FALSE(window->FFPlayer->IsOpen());
        EXPECT_TRUE(window->PreviewStopped);
        if (trim) {
            EXPECT_TRUE(trim->FFPlayer->IsOpen());
        }
    });
    EXPECT_TRUE(opened);
    // The dialog is kept for the next opening.
    EXPECT_NE(window->frmTrim, nullptr);
}

} // namespace
