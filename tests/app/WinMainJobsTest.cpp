#include "app/MainJobs.h"
#include "app/MainRun.h"
#include "app/WinMain.h"
#include "platform/GlobalUnit.h"

#include "app/RunToEnd.h"
#include "formats/IniFile.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "media/convert/MediaConverter.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

using vorlin::test::kPatienceMs;

using vorlin::formats::IniFile;
using vorlin::platform::ShellRecorder;
using vorlin::test::ffprobe;
using vorlin::test::ffprobeStream;

// A shown main window with recorded dialogs and shell actions, an output folder of the
// test's own, and small QuickTime files copied under names of the test's choosing.
class JobListTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TfrmMain>();
        window->show();
        outDir = vorlin::test::testHome() + "/out";
        IniFile(GlobalObj->SettingsFile()).writeString("settings", "OutPutDir", outDir);
    }
    void TearDown() override {
        if (GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        window.reset();
        GlobalObj.reset();
    }
    // A copy of a 1 s 160x120 clip under the given name in the test's source folder.
    QString clip(const QString& name) {
        const QString fixture = vorlin::test::movFixture("joblist-160x120.mov", 160, 120, 1.0, 10);
        const QString path = vorlin::test::testHome() + "/src/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile::copy(fixture, path);
        return path;
    }
    QString junk(const QString& name, const QByteArray& bytes) {
        const QString path = vorlin::test::testHome() + "/src/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    void add(const QStringList& files) {
        dialogs->files.push_back(files);
        window->jobs().btnAddClick();
        vorlin::test::waitForProbes(*window);
    }
    TJobListView& list() { return *window->lvFiles; }
    QStringList column(int c) {
        QStringList out;
        for (int i = 0; i < list().rowCount(); ++i)
            out << list().row(i)->text(c);
        return out;
    }
    // The tool tip a user sees when resting the pointer on the row's Progress cell: a real
    // help event at that spot, answered by the view as Qt answers it.
    QString shownTip(int row) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kPatienceMs));
        QWidget* viewport = list().viewport();
        const QPoint pos = list().visualItemRect(list().row(row)).center();
        const QPoint cell(list().header()->sectionViewportPosition(4) + 10, pos.y());
        QHelpEvent help(QEvent::ToolTip, cell, viewport->mapToGlobal(cell));
        QApplication::sendEvent(viewport, &help);
        const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return text;
    }
    QString modelTip(int row, int col = 0) {
        return list().model()->index(row, col).data(Qt::ToolTipRole).toString();
    }
    // Runs Start with a watchdog, so a run that never ends fails instead of hanging.
    void start(std::function<void(const PProgressInfo&)> onProgress = {}) {
        QMetaObject::Connection c;
        if (onProgress)
            c = QObject::connect(window->CCAVC, &MediaConverter::OnProgress, window.get(),
                                 onProgress);
        vorlin::test::startAndWaitForTheEnd(*window);
        QObject::disconnect(c);
    }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
    QString outDir;
};

TEST_F(JobListTest, AddKeepsMediaFilesOnceAndSkipsTheRestSilently) {
    const QString a = clip("a.mov");
    const QString b = clip("B.MOV");
    const QString c = clip("c.qt");
    QDir().mkpath(vorlin::test::testHome() + "/src/folder.mov");
    add({a, b, a, vorlin::test::testHome() + "/src/folder.mov", junk("text.mov", "not a movie"),
         junk("empty.mov", ""), c});

    EXPECT_EQ(column(0), (QStringList{a, b, c}));
    EXPECT_EQ(column(1), (QStringList{"1", "1", "1"}));
    EXPECT_EQ(column(2), (QStringList{"1", "1", "1"}));
    EXPECT_EQ(column(3), (QStringList{"a_(new).mp4", "B_(new).mp4", "c_(new).mp4"}));
    EXPECT_EQ(column(4), (QStringList{"", "", ""}));
    EXPECT_TRUE(dialogs->messages().isEmpty());
    EXPECT_EQ(list().selectedIndex(), 0);
    EXPECT_TRUE(list().HasColumns());
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_TRUE(window->btnRemove->isEnabled());
    EXPECT_EQ(window->CCAVC->TaskCount(), 0); // the converter only served to probe
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(list().row(i)->checked());
        const TlvFilesRecord& r = list().row(i)->Record;
        EXPECT_EQ(r.SourceFile, column(0)[i]);
        EXPECT_EQ(r.ZoomMode, "lbox"); // the first settings file letterboxes
        EXPECT_FALSE(r.needsFrameHook());
    }

    // A file already in the list adds nothing; the filter offers upper-case names too.
    list().selectRow(2);
    add({b});
    EXPECT_EQ(list().rowCount(), 3);
    EXPECT_TRUE(vorlin::widgets::qtFileFilter(dialogs->shown.back().text).contains("*.MOV"));
}

// "vorlin FILE..." from a file manager: the same filter and duplicate rule as Add, paths
// relative to the working folder, and the first file given is the one selected.
TEST_F(JobListTest, FilesOnTheCommandLineAreAddedAsAddWouldAndTheFirstIsSelected) {
    const QString a = clip("a.mov");
    const QString b = clip("b.qt");
    const QString c = clip("C.MOV");
    const QString notQuickTime = clip("d.mp4"); // a movie, but not one Add offers
    add({a});
    ASSERT_EQ(column(0), QStringList{a});

    const QString previous = QDir::currentPath();
    QDir::setCurrent(vorlin::test::testHome() + "/src");
    window->jobs().AddCommandLineFiles({"b.qt", a, notQuickTime, "-style", c, "missing.mov"});
    vorlin::test::waitForProbes(*window);
    QDir::setCurrent(previous);
    EXPECT_EQ(column(0), (QStringList{a, b, c}));
    EXPECT_EQ(list().selectedIndex(), 1); // b, the first given
    EXPECT_EQ(column(3)[1], "b_(new).mp4");

    // A first file already in the list is selected where it is; nothing is added twice.
    window->jobs().AddCommandLineFiles({c, b});
    vorlin::test::waitForProbes(*window);
    EXPECT_EQ(column(0), (QStringList{a, b, c}));
    EXPECT_EQ(list().selectedIndex(), 2);

    // Nothing to add leaves the list and its selection alone.
    window->jobs().AddCommandLineFiles({"--help", notQuickTime});
    vorlin::test::waitForProbes(*window);
    EXPECT_EQ(list().rowCount(), 3);
    EXPECT_EQ(list().selectedIndex(), 2);
}

// Adding never waits for the files: the rows appear at once, in order, and a worker fills in
// each length; a file that cannot be opened (damaged, or a FIFO that would never answer)
// leaves the list again, and a row removed while its probe runs is simply gone.
TEST_F(JobListTest, RowsAppearAtOnceAndTheWorkerFillsInTheirLengths) {
    const QString a = clip("first.mov");
    const QString broken = junk("broken.mov", QByteArray(4096, 'x'));
    const QString fifo = vorlin::test::testHome() + "/src/pipe.mov";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString b = clip("second.mov");
    const QString removed = clip("removed.mov");
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << clip(QString("many%1.mov").arg(i, 2, 10, QChar('0')));

    dialogs->files.push_back(QStringList{a, broken, fifo, b, removed} + many);
    window->jobs().btnAddClick();
    // Straight after Add, before any answer: every row is there, in order, without a length.
    ASSERT_EQ(list().rowCount(), 45);
    EXPECT_EQ(column(0).mid(0, 5), (QStringList{a, broken, fifo, b, removed}));
    EXPECT_GT(window->jobs().ProbesPending(), 0);
    list().selectRow(4);
    window->jobs().btnRemoveClick();

    vorlin::test::waitForProbes(*window);
    EXPECT_EQ(column(0), (QStringList{a, b} + many));
    for (const QString& seconds : column(1))
        EXPECT_EQ(seconds, "1");
    // Clearing while probes run drops their answers.
    dialogs->files.push_back(many.mid(0, 3) + QStringList{clip("late.mov")});
    window->jobs().btnClearClick();
    window->jobs().btnAddClick();
    window->jobs().btnClearClick();
    vorlin::test::waitForProbes(*window);
    EXPECT_EQ(list().rowCount(), 0);
}

TEST_F(JobListTest, DroppedFilesAreAddedLikeChosenOnes) {
    const QString a = clip("drop.mov");
    emit list().filesDropped({a});
    EXPECT_EQ(column(0), QStringList{a});
    EXPECT_TRUE(TJobListView::IsQuickTimeFile("/x/CLIP.MoV"));
    EXPECT_TRUE(TJobListView::IsQuickTimeFile("/x/a.QT"));
    EXPECT_FALSE(TJobListView::IsQuickTimeFile("/x/a.mp4"));
    EXPECT_FALSE(TJobListView::IsQuickTimeFile("/x/mov"));
}

TEST_F(JobListTest, RemoveClearAndCheckMarks) {
    add({clip("1.mov"), clip("2.mov"), clip("3.mov")});
    list().selectRow(2);
    window->jobs().btnRemoveClick();
    EXPECT_EQ(list().rowCount(), 2);
    EXPECT_EQ(list().selectedIndex(), 1); // the new last row

    window->jobs().UncheckAll1Click();
    EXPECT_EQ(list().checkedCount(), 0);
    window->jobs().Check1Click();
    EXPECT_TRUE(list().row(1)->checked());
    window->jobs().ReserveCheck1Click();
    EXPECT_TRUE(list().row(0)->checked());
    EXPECT_FALSE(list().row(1)->checked());
    window->jobs().CheckAll1Click();
    EXPECT_EQ(list().checkedCount(), 2);

    // Menus: Check All is disabled while no row is selected, even with rows.
    list().clearSelection();
    window->jobs().Edit2Click();
    EXPECT_FALSE(window->checkAllAction->isEnabled());
    EXPECT_TRUE(window->effectsAction->isVisible());
    window->jobs().suiPopupMenu1Popup();
    EXPECT_FALSE(window->popStartAction->isEnabled());
    EXPECT_TRUE(window->popAddAction->isEnabled());
    list().selectRow(0);
    window->jobs().Edit2Click();
    EXPECT_TRUE(window->checkAllAction->isEnabled());

    window->jobs().btnRemoveClick();
    window->jobs().btnRemoveClick();
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_FALSE(list().HasColumns());

    add({clip("4.mov")});
    EXPECT_TRUE(list().HasColumns());
    window->jobs().btnClearClick();
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_FALSE(list().HasColumns());
    window->jobs().btnClearClick(); // nothing to clear: nothing happens
}

TEST_F(JobListTest, RowsAreTintedByTheSkin) {
    EXPECT_EQ(list().rowBrush(0, false, false), QColor(Qt::white));
    EXPECT_EQ(list().rowBrush(1, false, false), QColor(226, 230, 246));
    window->SkinClick(5);
    EXPECT_EQ(list().rowBrush(1, false, false), QColor(226, 247, 225));
    EXPECT_EQ(list().rowBrush(2, false, false), QColor(Qt::white));
    EXPECT_EQ(list().rowBrush(1, true, true), QColor(185, 204, 236));
    EXPECT_EQ(list().rowBrush(1, true, false), QColor(229, 236, 248));
}

// Saves a picture of a window when VORLIN_SHOT_DIR names a folder (for looking at it).
void keepShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("VORLIN_SHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(dir + "/" + name + ".png");
}

TEST_F(JobListTest, DrawnRowsShowTintCheckBoxAndSelection) {
    add({clip("d0.mov"), clip("d1.mov"), clip("d2.mov")});
    list().row(1)->setChecked(false);
    for (int skin = 0; skin < vorlin::widgets::kSkinCount; ++skin) {
        window->SkinClick(skin);
        list().selectRow(2);
        QApplication::processEvents();
        const QImage shot = list().viewport()->grab().toImage();
        keepShot(window.get(), QString("main-skin%1").arg(skin));
        const QRect r1 = list().visualItemRect(list().row(1));
        const QRect r0 = list().visualItemRect(list().row(0));
        const QRect r2 = list().visualItemRect(list().row(2));
        const int textFreeX = list().header()->sectionViewportPosition(4) + 4;
        EXPECT_EQ(shot.pixelColor(textFreeX, r0.center().y()), QColor(Qt::white));
        EXPECT_EQ(shot.pixelColor(textFreeX, r1.center().y()), vorlin::widgets::oddRowColor(skin));
        EXPECT_EQ(shot.pixelColor(textFreeX, r2.center().y()), QColor(229, 236, 248));
        // The drawn check box: a black frame on both rows, a tick only on the checked one.
        const int L = r0.left() + 1;
        EXPECT_EQ(shot.pixelColor(L + 2, r0.center().y()), QColor(Qt::black));
        EXPECT_EQ(shot.pixelColor(L + 2, r1.center().y()), QColor(Qt::black));
        EXPECT_EQ(shot.pixelColor(L + 6, r0.top() + 10), QColor(Qt::black));
        EXPECT_NE(shot.pixelColor(L + 6, r1.top() + 10), QColor(Qt::black));
    }
}

TEST_F(JobListTest, StartWithNothingCheckedOnlyWarns) {
    window->run().btnStartClick();
    ASSERT_EQ(dialogs->messages(), QStringList{"Please select a file by clicking the check box!"});
    EXPECT_EQ(dialogs->shown.back().title, "Warning");
    EXPECT_EQ(window->run().frmProgress, nullptr);
}

TEST_F(JobListTest, StartConvertsTheCheckedRowsInOrder) {
    add({clip("r0.mov"), clip("r1.mov"), clip("r2.mov"), clip("r3.mov"), clip("r4.mov")});
    list().row(1)->setChecked(false);
    list().row(3)->setChecked(false);
    QStringList labels;
    bool boxesSet = false;
    start([&](const PProgressInfo&) {
        labels << window->run().frmProgress->lblProgress->text();
        if (labels.size() == 2)
            keepShot(window->run().frmProgress, "progress");
        if (!boxesSet) {
            window->run().frmProgress->ckShutDown->setChecked(true);
            boxesSet = true;
        }
    });
    EXPECT_EQ(window->TaskRows, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(column(4), (QStringList{"100%", "", "100%", "", "100%"}));
    EXPECT_TRUE(labels.contains("[2/3]"));
    EXPECT_TRUE(labels.contains("[3/3]"));
    for (const char* name : {"r0", "r2", "r4"}) {
        const auto probe = ffprobe(outDir + "/" + name + "_(new).mp4");
        EXPECT_EQ(ffprobeStream(probe, "video").value("codec_name").toString(), "h264") << name;
    }
    EXPECT_FALSE(QFile::exists(outDir + "/r1_(new).mp4"));
    EXPECT_FALSE(window->run().frmProgress->isVisible());
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_EQ(window->CCAVC->TaskCount(), 0);
    // Both after-conversion actions ran once, through the recorder.
    ASSERT_EQ(shell->calls.size(), 2u);
    EXPECT_EQ(shell->calls[0].kind, ShellRecorder::Call::OpenFolder);
    EXPECT_EQ(shell->calls[0].target, outDir);
    EXPECT_EQ(shell->calls[1].kind, ShellRecorder::Call::ShutDown);
}

TEST_F(JobListTest, WatermarksOfARowAreDrawnIntoItsOutputOnly) {
    add({clip("plain.mov"), clip("marked.mov")});
    TWmRec box;
    box.Text = " ";
    box.HasBackColor = true;
    box.BackColor = QColor(255, 0, 0);
    box.TextLeft = 40;
    box.TextTop = 30;
    box.TextWidth = 80;
    box.TextHeight = 60;
    box.TextAlpha = 255;
    box.StartSec = 0;
    box.EndSec = 10;
    list().row(1)->Record.WmItems = {box};
    start();
    const auto centre = [](const QString& video) {
        const QString png = video + ".png";
        vorlin::test::runProgram("ffmpeg",
                                 {"-y", "-v", "error", "-i", video, "-frames:v", "1", png});
        const QImage frame(png); // the picture is scaled: its centre is the box's centre
        return frame.pixelColor(frame.width() / 2, frame.height() / 2);
    };
    const QColor plain = centre(outDir + "/plain_(new).mp4");
    const QColor marked = centre(outDir + "/marked_(new).mp4");
    EXPECT_GT(marked.red(), 200);
    EXPECT_LT(marked.green(), 60);
    EXPECT_LT(marked.blue(), 60);
    EXPECT_FALSE(plain.red() > 200 && plain.green() < 60 && plain.blue() < 60);
}

// The window puts a malformed stored frame size to the user once per job, in the words of
// the question; Yes gives that job 320x240, No keeps its source's 160x120.
TEST_F(JobListTest, StartAsksTheFrameSizeQuestionPerJobAndEachAnswerShapesItsOutput) {
    const int code = IniFile(GlobalObj->SettingsFile()).readInteger("settings", "FormatCode", 1);
    IniFile(GlobalObj->SettingsFile())
        .writeString(vorlin::formats::formatSection(code), "paraVideoSize", "640x");
    add({clip("yes.mov"), clip("no.mov")});
    dialogs->answers = {true, false};
    start();
    int questions = 0;
    for (const auto& shown : dialogs->shown) {
        if (shown.title == "Warning" &&
            shown.text == "Error output Video Size.Use the default size 320x240?")
            ++questions;
    }
    EXPECT_EQ(questions, 2);
    const auto size = [](const QString& file) {
        const auto video = ffprobeStream(ffprobe(file), "video");
        return QSize(video.value("width").toInt(), video.value("height").toInt());
    };
    EXPECT_EQ(size(outDir + "/yes_(new).mp4"), QSize(320, 240));
    EXPECT_EQ(size(outDir + "/no_(new).mp4"), QSize(160, 120));
}

// An output folder that cannot be made: Add says so in a "Warning" box and names the row
// in the default folder, which is stored.
TEST_F(JobListTest, AddWarnsWhenTheOutputFolderCannotBeMade) {
    const QString blocker = junk("plainfile", "x");
    IniFile(GlobalObj->SettingsFile()).writeString("settings", "OutPutDir", blocker + "/sub");
    add({clip("w.mov")});
    const QString fallback = vorlin::platform::defaultOutputFolder();
    ASSERT_EQ(dialogs->shown.size(), 2u); // the open dialog, then the message
    EXPECT_EQ(dialogs->shown[1].title, "Warning");
    EXPECT_EQ(dialogs->shown[1].text, "Cannot create output directory:" + blocker +
                                          "/sub.It will create default directory " + fallback +
                                          "!");
    EXPECT_EQ(IniFile(GlobalObj->SettingsFile()).readString("settings", "OutPutDir", ""), fallback);
    EXPECT_EQ(column(0), QStringList{vorlin::test::testHome() + "/src/w.mov"});
}

TEST_F(JobListTest, SameNamesInOneRunDoNotOverwriteEachOther) {
    add({clip("one/clip.mov"), clip("two/clip.mov")});
    start();
    EXPECT_TRUE(QFile::exists(outDir + "/clip_(new).mp4"));
    EXPECT_TRUE(QFile::exists(outDir + "/clip_(new_1).mp4"));
}

// The Destination File column names the file a run writes: before the run when nothing
// claims the name first, and after it whatever the run had to pick (a name an earlier run
// took, another format chosen since Add).
TEST_F(JobListTest, TheDestinationShownIsTheFileTheRunWrites) {
    // Names as one sorted line, readable when a check fails.
    const auto names = [](QStringList list) {
        list.sort();
        return list.join(" ").toStdString();
    };
    const auto written = [&] {
        return names(QDir(outDir).entryList(QDir::Files));
    };
    // Each row's name is a file the run converted; the names shown.
    const auto shownAndConverted = [&](const char* codec, const char* when) {
        EXPECT_EQ(column(4), (QStringList{"100%", "100%"})) << when;
        for (const QString& name : column(3)) {
            const auto video = ffprobeStream(ffprobe(outDir + "/" + name), "video");
            EXPECT_EQ(video.value("codec_name").toString().toStdString(), codec)
                << when << ": " << name.toStdString();
        }
        return column(3);
    };

    add({clip("a.mov"), clip("b.mov")});
    EXPECT_EQ(names(column(3)), "a_(new).mp4 b_(new).mp4");
    start();
    const QStringList first = shownAndConverted("h264", "first run");
    EXPECT_EQ(names(first), "a_(new).mp4 b_(new).mp4");
    EXPECT_EQ(written(), names(first));

    // The first run's files keep their names: the next run writes beside them.
    start();
    const QStringList second = shownAndConverted("h264", "second run");
    EXPECT_EQ(names(second), "a_(new_1).mp4 b_(new_1).mp4");
    EXPECT_EQ(written(), names(first + second));

    // Another format chosen after Add: its extension, its encoder.
    IniFile(GlobalObj->SettingsFile()).writeString("settings", "FormatCode", "104");
    start();
    const QStringList third = shownAndConverted("mpeg4", "third run");
    EXPECT_EQ(names(third), "a_(new).avi b_(new).avi");
    EXPECT_EQ(written(), names(first + second + third));
}

TEST_F(JobListTest, CancelStopsTheRunWithoutAfterActions) {
    add({clip("c0.mov"), clip("c1.mov"), clip("c2.mov")});
    start([&](const PProgressInfo& p) {
        window->run().frmProgress->ckShutDown->setChecked(true);
        if (p.TaskIndex == 0)
            window->run().frmProgress->btnCancelClick();
    });
    EXPECT_FALSE(window->run().frmProgress->isVisible());
    EXPECT_NE(list().row(1)->text(4), "100%");
    EXPECT_NE(list().row(2)->text(4), "100%");
    EXPECT_FALSE(QFile::exists(outDir + "/c2_(new).mp4"));
    EXPECT_TRUE(shell->calls.empty());
    EXPECT_TRUE(window->btnAdd->isEnabled());
}

TEST_F(JobListTest, FailingLastTaskIsLoggedAndRunsNoAfterActions) {
    add({clip("ok.mov"), clip("bad.mov")});
    // A start point far beyond the end leaves nothing to convert: the task fails.
    list().row(1)->Record.TrimStart = 600'000'000;
    start([&](const PProgressInfo&) { window->run().frmProgress->ckShutDown->setChecked(true); });
    EXPECT_EQ(list().row(0)->text(4), "100%");
    EXPECT_NE(list().row(1)->text(4), "100%");
    EXPECT_TRUE(window->mmoLog->toPlainText().contains("bad.mov"));
    EXPECT_TRUE(shell->calls.empty());
}

// The log memo is hidden: why a task failed shows as the row's tool tip, and a run that
// goes well for the row takes it away again.
TEST_F(JobListTest, TheReasonATaskFailedIsTheRowsToolTipUntilItConvertsCleanly) {
    const QString bad = clip("bad.mov");
    add({clip("ok.mov"), bad});
    list().row(1)->Record.TrimStart = 600'000'000;
    start();
    ASSERT_NE(list().row(1)->text(4), "100%");
    // The reason is the one the log gives after the file's name.
    QString reason;
    for (const QString& line : window->mmoLog->toPlainText().split('\n'))
        if (line.startsWith(bad + ": "))
            reason = line.mid(bad.size() + 2);
    ASSERT_FALSE(reason.isEmpty()) << window->mmoLog->toPlainText().toStdString();
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(modelTip(1, c).contains(reason)) << c << ": " << modelTip(1, c).toStdString();
    EXPECT_TRUE(shownTip(1).contains(reason)) << shownTip(1).toStdString();
    EXPECT_EQ(modelTip(0), "");
    EXPECT_EQ(shownTip(0), "");

    list().row(1)->Record.TrimStart = 0;
    start();
    EXPECT_EQ(column(4), (QStringList{"100%", "100%"}));
    EXPECT_EQ(modelTip(1), "");
    EXPECT_EQ(modelTip(1, 4), "");
    EXPECT_EQ(shownTip(1), "");
}

TEST_F(JobListTest, ADamagedStreamIsLeftOutWithAWarningInTheLog) {
    QDir().mkpath(vorlin::test::testHome() + "/src");
    const QString damaged = vorlin::test::damagedCodecCopy(
        vorlin::test::movFixture("joblist-160x120.mov", 160, 120, 1.0, 10),
        vorlin::test::testHome() + "/src/damaged.mov", "mp4a");
    ASSERT_FALSE(damaged.isEmpty());
    add({damaged});
    start();
    EXPECT_EQ(column(4), QStringList{"100%"}) << window->mmoLog->toPlainText().toStdString();
    EXPECT_TRUE(window->mmoLog->toPlainText().contains(
        damaged + ": No decoder for the audio stream #1 (none): converted without it"))
        << window->mmoLog->toPlainText().toStdString();
    const QJsonObject probe = ffprobe(outDir + "/damaged_(new).mp4");
    ASSERT_FALSE(probe.isEmpty()) << QDir(outDir).entryList().join(", ").toStdString();
    EXPECT_EQ(vorlin::test::ffprobeStreamCount(probe, "video"), 1);
    EXPECT_EQ(vorlin::test::ffprobeStreamCount(probe, "audio"), 0);
    // The window shows the log only on request; the row itself tells what was left out.
    const QString warning = "No decoder for the audio stream #1 (none): converted without it";
    EXPECT_TRUE(modelTip(0).contains(warning)) << modelTip(0).toStdString();
    EXPECT_TRUE(shownTip(0).contains(warning)) << shownTip(0).toStdString();
}

// A damaged picture in the middle is skipped and the file converts; the row says what was
// left out, as the log does.
TEST_F(JobListTest, SkippedDamagedPacketsAreTheRowsWarning) {
    QDir().mkpath(vorlin::test::testHome() + "/src");
    const QString damaged = vorlin::test::damagedPacketCopy(
        vorlin::test::pngMovFixture(), vorlin::test::testHome() + "/src/scratched.mov", "video", 5);
    ASSERT_FALSE(damaged.isEmpty());
    add({damaged, clip("clean.mov")});
    start();
    EXPECT_EQ(column(4), (QStringList{"100%", "100%"}));
    const QString warning = "1 of 10 packets of the video could not be decoded and were skipped";
    EXPECT_TRUE(shownTip(0).contains(warning)) << shownTip(0).toStdString();
    EXPECT_TRUE(window->mmoLog->toPlainText().contains(damaged + ": " + warning))
        << window->mmoLog->toPlainText().toStdString();
    EXPECT_EQ(shownTip(1), "");
    const QJsonObject probe = ffprobe(outDir + "/" + list().row(0)->text(3));
    EXPECT_EQ(vorlin::test::ffprobeStreamCount(probe, "video"), 1);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 1.0,
                0.15);
}

// A watermark picture that cannot be read is left out of the frames; the user, who does not
// see the log memo, finds why on the row.
TEST_F(JobListTest, AnUnreadableWatermarkPictureIsTheRowsWarning) {
    add({clip("marked.mov"), clip("plain.mov")});
    TWmRec logo;
    logo.Kind = TWmRec::KindImage;
    logo.ImagePath = vorlin::test::testHome() + "/gone-logo.png";
    logo.ImageLeft = 4;
    logo.ImageTop = 4;
    logo.ImageAlpha = 200;
    logo.StartSec = 0;
    logo.EndSec = 100;
    list().row(0)->Record.WmItems = {logo};
    start();
    EXPECT_EQ(column(4), (QStringList{"100%", "100%"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownTip(0).contains("gone-logo.png"); }, kPatienceMs))
        << shownTip(0).toStdString();
    EXPECT_TRUE(shownTip(0).contains("cannot be read")) << shownTip(0).toStdString();
    EXPECT_EQ(shownTip(1), "");
}

TEST_F(JobListTest, CropLargerThanThePictureIsRefusedInWords) {
    const QString big = clip("big-crop.mov");
    add({clip("fine.mov"), big});
    list().row(1)->Record.CropTop = 200;
    list().row(1)->Record.CropBottom = 200;
    start();
    EXPECT_EQ(window->TaskRows, (std::vector<int>{0}));
    EXPECT_EQ(column(4), (QStringList{"100%", ""}));
    const QStringList messages = dialogs->messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(big + ": The crop (top 200, bottom 200, left 0, right 0) "
                                           "leaves nothing of the"))
        << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains("filter"));
    EXPECT_EQ(dialogs->shown.back().title, "Warning");
}

TEST_F(JobListTest, FilesThatVanishBeforeStartAreSkippedAndNamed) {
    const QString gone = clip("gone.mov");
    add({clip("stay0.mov"), gone, clip("stay1.mov")});
    QFile::remove(gone);
    start();
    EXPECT_EQ(window->TaskRows, (std::vector<int>{0, 2}));
    EXPECT_EQ(column(4), (QStringList{"100%", "", "100%"}));
    const QStringList messages = dialogs->messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(gone));
    EXPECT_EQ(dialogs->shown.back().title, "Warning");
}

} // namespace
