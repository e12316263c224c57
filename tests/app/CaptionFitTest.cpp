// Every window as a user first sees it, in the running font and scale: each caption has room
// for its whole text. The suite runs it at the desktop's scale and again at twice the scale
// (QT_SCALE_FACTOR=2, see tests/app/CMakeLists.txt); the test itself adds a 12-point font.
#include "app/MainEdit.h"
#include "app/MainJobs.h"
#include "app/WinMain.h"
#include "platform/GlobalUnit.h"

#include "../preview/EditFixtures.h"
#include "app/RunToEnd.h"
#include "effects/windows/WinWaterMark.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "platform/Shell.h"
#include "support/CaptionFit.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using vorlin::test::kPatienceMs;

// With VORLIN_SHOT_DIR set, a picture of each window checked, to look at.
void keepShot(QWidget& window, const QString& tag) {
    const QString dir = qEnvironmentVariable("VORLIN_SHOT_DIR");
    if (dir.isEmpty())
        return;
    const QString name = window.objectName().isEmpty() ? QString("window") : window.objectName();
    window.grab().save(QString("%1/%2-%3-x%4.png")
                           .arg(dir, name, tag, qEnvironmentVariable("QT_SCALE_FACTOR", "1")));
}

// The captions of the main window and of every window it opens on a row.
QStringList captionsOfEveryWindow(const QString& tag) {
    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    auto window = std::make_unique<TfrmMain>();
    window->show();
    dialogs->files.push_back({vorlin::test::trimClip()});
    window->jobs().btnAddClick();
    vorlin::test::waitForProbes(*window);
    window->lvFiles->selectRow(0);
    QStringList problems = vorlin::test::captionsThatDoNotFit(*window);
    keepShot(*window, tag);

    const auto modal = [&](QAction* action) {
        bool ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            ran = true;
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            // The players open on their own thread; their labels are filled in by then.
            QTest::qWait(300);
            problems += vorlin::test::captionsThatDoNotFit(*dialog);
            keepShot(*dialog, tag);
            dialog->close();
        });
        action->trigger();
        if (!ran)
            problems << "nothing opened from " + action->text();
    };
    for (QAction* action : {window->trimAction, window->cropAction, window->popInfoAction,
                            window->preferenceAction, window->settingsAction, window->aboutAction})
        modal(action);
    window->effectsAction->trigger();
    if (QTest::qWaitFor(
            [&] { return window->edit().frmWaterMark && window->edit().frmWaterMark->isVisible(); },
            kPatienceMs)) {
        for (int page = 0; page < 2; ++page) {
            window->edit().frmWaterMark->suiPageControl1->setCurrentIndex(page);
            problems += vorlin::test::captionsThatDoNotFit(*window->edit().frmWaterMark);
            keepShot(*window->edit().frmWaterMark, tag + QString::number(page));
        }
        window->edit().frmWaterMark->close();
    } else {
        problems << "the effect editor did not open";
    }
    // The progress window as a run shows it.
    TfrmProgress progress(nullptr, nullptr);
    progress.setTaskLengths({20000000});
    progress.show();
    progress.lblTime->setText("00:00:12.345");
    progress.lblLength->setText("01:23:45.678");
    progress.lblSize->setText("123.45 MB");
    progress.lblProgress->setText("100 %");
    progress.lblRemaining->setText("01:23:45 (12.3 x)");
    problems += vorlin::test::captionsThatDoNotFit(progress);
    keepShot(progress, tag);
    progress.close();

    dialogs->answers.push_back(true);
    window->close();
    window.reset();
    GlobalObj.reset();
    return problems;
}

TEST(CaptionFit, EveryWindowHasRoomForItsCaptionsInTheRunningScaleAndAtTwelvePoints) {
    const QFont desktop = QApplication::font();
    const QStringList atDesktopFont = captionsOfEveryWindow("desktop");
    EXPECT_TRUE(atDesktopFont.isEmpty()) << atDesktopFont.join("\n").toStdString();

    QFont twelve = desktop;
    twelve.setPointSize(12);
    QApplication::setFont(twelve);
    const QStringList atTwelvePoints = captionsOfEveryWindow("12pt");
    QApplication::setFont(desktop);
    EXPECT_TRUE(atTwelvePoints.isEmpty()) << atTwelvePoints.join("\n").toStdString();
}

} // namespace
