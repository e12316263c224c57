/*
 * Tests drive the main window's format chooser, its settings dialog and its output-folder browser
 * through their handlers, mouse and keys. They check what ends up in the settings file, the
 * window's fields and, at the end, in converted files. The fixture builds and shows a TfrmMain for
 * each test, with message boxes answered from, and shell actions logged to, scoped recorders.
 * Modal dialogs are worked through whileModal, which queues the inner steps on a zero-delay timer
 * so they run inside the dialog's own event loop. layoutFaults walks widget trees so dialog
 * geometry can be checked in two skins.
 */
#include "app/MainFormats.h"
#include "app/MainJobs.h"
#include "app/MainRun.h"
#include "app/WinMain.h"
#include "platform/GlobalUnit.h"

#include "app/RunToEnd.h"
#include "formats/IniFile.h"
#include "formats/windows/FormatChooser.h"
#include "formats/windows/OptionsPanel.h"
#include "formats/windows/WinDirectory.h"
#include "formats/windows/WinSettings.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using vorlin::formats::IniFile;
using vorlin::formats::TFormatList;
using vorlin::platform::ShellRecorder;

// A main window shown as the program shows it, with dialogs answered by the recorder and
// shell actions recorded.
class MainFormatsTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<TfrmMain>();
        window->show();
        // Making the new window active lets key presses sent to the focus widget land in it, as
        // they would for a user.
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override {
        // A test that already confirmed an exit leaves GlobalObj null; otherwise the queued true
        // answers the exit question so close goes through.
        if (GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        // The window goes before GlobalObj is cleared, so it is never alive without the global
        // object it reads its settings path from.
        window.reset();
        GlobalObj.reset();
    }
    // A fresh IniFile on each call, so every read sees what is on disk at that moment.
    IniFile settings() const { return IniFile(GlobalObj->SettingsFile()); }
    // The main chooser's pop-up list, seen as its format-list type.
    TFormatList& list() const { return *static_cast<TFormatList*>(window->lst1); }
    vorlin::formats::TFormatChooser& chooser() const { return *window->FormatChooser; }
    // Linear search by visible text; -1 when no row matches, which callers turn into a failed
    // assertion.
    int rowOf(vorlin::formats::TFormatChooser& c, const QString& text) const {
        for (int i = 0; i < c.lst1()->count(); ++i) {
            if (c.lst1()->item(i)->text() == text)
                return i;
        }
        return -1;
    }
    // Runs `inside` once the modal dialog opened by `open` is showing.
    void whileModal(const std::function<void()>& open, std::function<void()> inside) {
        // open() blocks in the modal loop, so the reference captures stay valid while the timer
        // runs.
        bool ran = false;
        // A zero-delay timer fires on the first pass of whichever event loop runs next, here the
        // modal one started by open().
        QTimer::singleShot(0, [&] {
            inside();
            ran = true;
            // Closing whatever modal is left lets open() return, so a failing test ends instead of
            // waiting forever.
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close(); // a test that left the dialog open must not hang
        });
        open();
        // Fails when no event loop delivered the timer during open(), for example when no dialog
        // ran.
        EXPECT_TRUE(ran);
    }
    // Opens the settings dialog by the Settings button and acts in it.
    void inSettings(std::function<void(TfrmSettings&)> act) {
        whileModal([this] { window->formats().btnSettingsClick(); },
                   [this, act] {
                       // A failed ASSERT only leaves this lambda; whileModal still closes the
                       // dialog afterwards.
                       ASSERT_NE(window->formats().frmSettings, nullptr);
                       ASSERT_TRUE(window->formats().frmSettings->isVisible());
                       act(*window->formats().frmSettings);
                   });
    }
    // In the dialog: opens every category and chooses a format row.
    static void chooseInDialog(TfrmSettings& dialog, const QString& name) {
        auto& c = *dialog.Chooser;
        // The list is opened first so its rows exist to be expanded and chosen.
        c.edt1Click();
        // Categories 0 to 2 are opened so every format row is listed before the search by name.
        for (int category = 0; category < 3; ++category) {
            const int group = c.groupRow(category);
            // Only collapsed groups are expanded; open ones are left as they are.
            if (c.lst1()->row(group)->Info.Collapsed)
                c.ExpandGroup(group);
        }
        for (int i = 0; i < c.lst1()->count(); ++i) {
            if (c.lst1()->item(i)->text() == name) {
                c.ChooseRow(i);
                return;
            }
        }
        // Reached only when no row carried the name.
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // Brows with the folder chooser driven by `act`.
    void browse(std::function<void(TfmDirectory&)> act) {
        // Same pattern as inSettings, for the folder chooser opened by the Brows button.
        whileModal([this] { window->formats().btnBrowsClick(); },
                   [this, act] {
                       ASSERT_NE(window->formats().fmDirectory, nullptr);
                       act(*window->formats().fmDirectory);
                   });
    }
    static void chooseFolder(TfmDirectory& d, const QString& path) {
        // The folder must exist in the tree before the clicks, or the assertion stops the helper.
        ASSERT_TRUE(d.SelectFolder(path)) << path.toStdString();
        // The tree click comes before Ok, in the order a user makes them.
        d.stview_selectdirClick();
        d.btnOkClick();
    }

    // The recorders are declared before the window, so they outlive it.
    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(MainFormatsTest, FirstStartShowsTheDefaultNameWithNothingSelected) {
    // With no FormatCode stored, the default name is shown and the code is "1".
    EXPECT_EQ(window->edt1->text(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(list().count(), 4); // the category rows
    EXPECT_FALSE(list().isVisible());
    chooser().edt1Click();
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(list().selectedRow(), -1);
    // The list opens above the field: its bottom edge sits exactly on the field's top.
    EXPECT_EQ(list().height(), 100);
    EXPECT_EQ(list().geometry().bottom() + 1, window->edt1->y());
    EXPECT_EQ(window->FormatCode, "1");
    // Only showing the default stores nothing.
    EXPECT_FALSE(settings().valueExists("settings", "FormatCode"));
}

TEST_F(MainFormatsTest, ChoosingARowMakesItTheCurrentFormatAtOnce) {
    chooser().imgbtn1Click();
    // A press at x 5 on row 1, a category row, opens it; the list grows from 4 to 14 rows.
    chooser().lst1MouseDown(QPoint(5, list().visualItemRect(list().item(1)).center().y()));
    ASSERT_EQ(list().count(), 14);
    const int row = rowOf(chooser(), "MPEG-4 Video (*.mp4)");
    chooser().lst1MouseDown(list().visualItemRect(list().item(row)).center());
    // The choice is written to the file during the press itself, code 102 with its name.
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), "102");
    EXPECT_EQ(settings().readString("settings", "FormatName", ""), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(window->FormatCode, "102");
    EXPECT_EQ(window->edt1->text(), "MPEG-4 Video (*.mp4)");
    EXPECT_FALSE(list().isVisible());
    // The expansion lives in memory until a save point.
    EXPECT_FALSE(settings().valueExists("lstformat", "1"));
}

TEST_F(MainFormatsTest, AFormatTheSettingsCannotStoreIsReportedAndNotShownAsCurrent) {
    // The code before the attempt, to show it is kept when storing fails.
    const QString code = window->FormatCode;
    chooser().imgbtn1Click();
    chooser().lst1MouseDown(QPoint(5, list().visualItemRect(list().item(1)).center().y()));
    const int row = rowOf(chooser(), "MPEG-4 Video (*.mp4)");
    ASSERT_GE(row, 0);
    // A folder in the settings file's place: nothing can be stored.
    const QString file = GlobalObj->SettingsFile();
    // Swapping the settings file for a folder makes every write to it fail.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    chooser().lst1MouseDown(list().visualItemRect(list().item(row)).center());
    // Exactly one warning, naming the settings file's path.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_TRUE(dialogs->shown[0].text.contains(file)) << dialogs->shown[0].text.toStdString();
    EXPECT_NE(window->edt1->text(), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(window->FormatCode, code);
    EXPECT_FALSE(list().isVisible());
    // Removes the folder so later tests in this run find no leftover.
    QDir(file).removeRecursively();
}

// Keys go where the focus is, as a user's would.
void press(Qt::Key key) {
    // Keys go to the widget holding focus; a failed ASSERT only ends this helper.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key);
}

// From the field: opens the list, goes to the second category, opens it and moves to its
// first format; returns that row.
int keyToFirstFormatOfSecondCategory(QLineEdit* field, TFormatList& list) {
    field->setFocus();
    // Space opens the list and hands focus to it; Escape closes it and gives focus back to the
    // field.
    press(Qt::Key_Space);
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(list.hasFocus());
    press(Qt::Key_Escape);
    EXPECT_FALSE(list.isVisible());
    EXPECT_TRUE(field->hasFocus());
    press(Qt::Key_Return);
    EXPECT_TRUE(list.isVisible());
    // Home goes to the first row, Down to the second category, Right opens it, and Down moves to
    // its first format.
    press(Qt::Key_Home);
    press(Qt::Key_Down);
    press(Qt::Key_Right);
    press(Qt::Key_Down);
    return list.currentRow();
}

TEST_F(MainFormatsTest, TheKeyboardOpensMovesChoosesAndCloses) {
    // The same key sequence serves the main field here and the dialog's field below.
    const int row = keyToFirstFormatOfSecondCategory(window->edt1, list());
    ASSERT_GE(row, 0);
    const auto& info = list().row(row)->Info;
    ASSERT_TRUE(info.IsFormatRow);
    const QString name = list().item(row)->text();
    press(Qt::Key_Return);
    EXPECT_FALSE(list().isVisible());
    EXPECT_EQ(window->edt1->text(), name);
    EXPECT_EQ(settings().readString("settings", "FormatName", ""), name);
    // The stored code is the chosen row's numeric Code as a string.
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), QString::number(info.Code));
    EXPECT_EQ(window->FormatCode, QString::number(info.Code));

    inSettings([](TfrmSettings& d) {
        // The dialog is made active so the helper's key presses reach its widgets, not the main
        // window's.
        QApplication::setActiveWindow(&d);
        auto& dialogList = *d.Chooser->lst1();
        const int at = keyToFirstFormatOfSecondCategory(d.edt1, dialogList);
        ASSERT_GE(at, 0);
        const QString chosen = dialogList.item(at)->text();
        // Enter chooses the format; it does not press the dialog's Ok.
        press(Qt::Key_Return);
        EXPECT_FALSE(dialogList.isVisible());
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Chooser->CurFormatName, chosen);
        // Cancel closes the dialog, so whileModal returns.
        d.btnCancelClick();
    });
}

TEST_F(MainFormatsTest, ClicksElsewhereAndDeactivationCloseTheList) {
    chooser().imgbtn1Click();
    ASSERT_TRUE(list().isVisible());
    // A press inside the list's own viewport, at (100, 5), must not close it.
    QTest::mousePress(list().viewport(), Qt::LeftButton, {}, QPoint(100, 5));
    EXPECT_TRUE(list().isVisible());
    // A press on another widget of the window closes the open list.
    QTest::mousePress(window->edDirectory, Qt::LeftButton);
    EXPECT_FALSE(list().isVisible());

    chooser().imgbtn1Click();
    // Losing activation closes it too.
    window->ApplicationEvents1Deactivate();
    EXPECT_FALSE(list().isVisible());
}

TEST_F(MainFormatsTest, EveryWayIntoTheDialogStoresTheMainCategoriesFirst) {
    // The three ways in are the Options and Settings buttons and the Settings menu action.
    const std::function<void()> entries[] = {
        [this] { window->btnOptions->click(); },
        [this] { window->btnSettings->click(); },
        [this] { window->settingsAction->trigger(); },
    };
    int category = 0;
    for (const auto& enter : entries) {
        // Labels any failure with the index of the entry being tried.
        SCOPED_TRACE(category);
        // Before entry i, category i is opened in the main chooser; earlier categories stay open
        // from earlier rounds.
        chooser().ExpandGroup(chooser().groupRow(category));
        bool opened = false;
        whileModal(enter, [&] {
            opened = window->formats().frmSettings && window->formats().frmSettings->isVisible();
            // When the dialog shows, the main list's state for that category is already stored;
            // "0" marks an open one, "1" a closed one.
            EXPECT_EQ(settings().readString("lstformat", QString::number(category), ""), "0");
            // Cancel ends the modal loop so the next entry can be tried.
            window->formats().frmSettings->btnCancelClick();
        });
        EXPECT_TRUE(opened);
        ++category;
    }
}

TEST_F(MainFormatsTest, OkRefreshesTheMainChooserAndCancelKeepsIt) {
    inSettings([](TfrmSettings& d) {
        chooseInDialog(d, "WMV Video (*.wmv)");
        d.btnCancelClick();
    });
    // After Cancel the main field and its four category rows are unchanged.
    EXPECT_EQ(window->edt1->text(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(list().count(), 4);
    // Opening stored the main list's states; the dialog's expansions were dropped.
    for (const char* key : {"0", "1", "2"})
        EXPECT_EQ(settings().readString("lstformat", key, ""), "1") << key;

    inSettings([](TfrmSettings& d) {
        chooseInDialog(d, "AVI Video (*.avi)");
        // Close the audio category again: only that one is stored collapsed.
        d.Chooser->CollapseGroup(d.Chooser->groupRow(2));
        d.btnOkClick();
    });
    EXPECT_EQ(window->edt1->text(), "AVI Video (*.avi)");
    EXPECT_EQ(window->FormatCode, "104");
    // After Ok the main chooser is rebuilt from the stored states, now with 16 rows, and selects
    // the chosen format.
    EXPECT_EQ(list().count(), 16);
    EXPECT_EQ(list().item(list().selectedRow())->text(), "AVI Video (*.avi)");
    EXPECT_EQ(settings().readString("lstformat", "2", ""), "1");
    // Ok also stores the chosen format's own section, here formatInfo104.
    EXPECT_TRUE(settings().valueExists("formatInfo104", "Description"));
}

TEST_F(MainFormatsTest, ConfirmedExitStoresTheCategoryStates) {
    chooser().ExpandGroup(chooser().groupRow(2));
    // A false answer refuses the exit: the window stays and nothing is stored.
    dialogs->answers.push_back(false);
    window->close();
    EXPECT_FALSE(settings().sectionExists("lstformat"));
    // The path is kept now, because GlobalObj is null after the confirmed exit.
    const QString path = GlobalObj->SettingsFile();
    dialogs->answers.push_back(true);
    window->close();
    EXPECT_EQ(GlobalObj, nullptr);
    // Category 2, opened above, is stored as "0"; category 0, never opened, as "1".
    EXPECT_EQ(IniFile(path).readString("lstformat", "2", ""), "0");
    EXPECT_EQ(IniFile(path).readString("lstformat", "0", ""), "1");
}

TEST_F(MainFormatsTest, BrowsAcceptsAWritableFolderAndIgnoresTheShownOne) {
    // A name with spaces and accented letters, to check it survives the dialog and the settings
    // file.
    const QString folder = vorlin::test::testHome() + "/Mes vidéos/été 2024";
    ASSERT_TRUE(QDir().mkpath(folder));
    browse([&](TfmDirectory& d) { chooseFolder(d, folder); });
    EXPECT_EQ(window->edDirectory->text(), folder);
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), folder);
    EXPECT_TRUE(dialogs->shown.empty());

    // Choosing the folder already shown raises no message.
    browse([&](TfmDirectory& d) { chooseFolder(d, folder); }); // the folder already shown
    // Cancel leaves field and storage as they were.
    browse([](TfmDirectory& d) { d.btnCancelClick(); });
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(window->edDirectory->text(), folder);
}

TEST_F(MainFormatsTest, BrowsRefusesADriveRoot) {
    const QString before = window->edDirectory->text();
    browse([](TfmDirectory& d) { chooseFolder(d, "/"); });
    // The root is refused with exactly this text in a box titled Warning; the field and the stored
    // folder are unchanged.
    ASSERT_EQ(dialogs->messages(), QStringList{"The path / is not a valid directory."});
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_EQ(window->edDirectory->text(), before);
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), before);
}

TEST_F(MainFormatsTest, BrowsFallsBackWhenTheFolderCannotBeWritten) {
    // Nobody, root included, can create files in a process folder of /proc.
    const QString locked = "/proc/self";
    // The test's premise is checked first, so a failure here is not mistaken for the dialog's.
    ASSERT_FALSE(vorlin::platform::canWriteTo(locked));
    const QString mine = vorlin::test::testHome() + "/mine";
    QDir().mkpath(mine);
    // The field's text before browsing.
    window->edDirectory->setText(mine);
    browse([&](TfmDirectory& d) { chooseFolder(d, locked); });
    const QString fallback = vorlin::test::testHome() + "/videoconverter";
    ASSERT_EQ(dialogs->messages().size(), 1);
    // The message uses the trimmed user name, then the refused path.
    EXPECT_EQ(dialogs->messages()[0],
              "You login as " + vorlin::platform::currentUserName().trimmed() +
                  " .You don't have permission to write to directory:/proc/self");
    // The field and the stored folder both move to the fallback folder, not back to the field's
    // earlier text.
    EXPECT_EQ(window->edDirectory->text(), fallback);
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), fallback);
}

TEST_F(MainFormatsTest, BrowsKeepsTheDialogOpenOnAnOpticalDisc) {
    const QString disc = vorlin::test::testHome() + "/cdrom/movies";
    QDir().mkpath(disc);
    const QString before = window->edDirectory->text();
    bool stayedOpen = false;
    browse([&](TfmDirectory& d) {
        // Every path is reported as an optical drive, so the chosen folder is refused.
        d.DriveTypeOf = [](const QString&) {
            return vorlin::platform::DriveType::CdRom;
        };
        chooseFolder(d, disc);
        // Read before Cancel: the refusal must leave the dialog open.
        stayedOpen = d.isVisible();
        d.btnCancelClick();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(
        dialogs->messages(),
        QStringList{"Output folder cannot be located in CD-ROM.Please select another folder."});
    EXPECT_EQ(window->edDirectory->text(), before);
    // The folder dialog outlives this browse, so its drive lookup is set back to the platform one.
    window->formats().fmDirectory->DriveTypeOf = vorlin::platform::driveType;
}

TEST_F(MainFormatsTest, RefusedFolderWritesAreReportedAndTheFieldShowsWhatIsStored) {
    const QString stored = vorlin::test::testHome() + "/kept";
    QDir().mkpath(stored);
    window->edDirectory->setText(stored);
    // Setting the field's text writes the folder at once, with no dialog.
    ASSERT_EQ(settings().readString("settings", "OutPutDir", ""), stored);
    ASSERT_TRUE(dialogs->shown.empty());

    // A folder whose name holds a line break: the settings file cannot hold it.
    const QString odd = vorlin::test::testHome() + "/line\nbreak";
    ASSERT_TRUE(QDir().mkpath(odd));
    browse([&](TfmDirectory& d) { chooseFolder(d, odd); });
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    // The warning names the key that could not be written.
    EXPECT_TRUE(dialogs->shown[0].text.contains("OutPutDir"))
        << dialogs->shown[0].text.toStdString();
    EXPECT_EQ(window->edDirectory->text().toStdString(), stored.toStdString());
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), stored);

    // The same through the field itself.
    window->edDirectory->setText(odd);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(window->edDirectory->text().toStdString(), stored.toStdString());
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), stored);
}

TEST_F(MainFormatsTest, UnwritableSettingsFileIsReportedAndTheFieldShowsWhatIsStored) {
    // A folder in the settings file's place: nothing can be written or read there, so the
    // stored folder is the default one.
    const QString file = GlobalObj->SettingsFile();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    // The write fails, so the warning names the file and the field falls back.
    window->edDirectory->setText(vorlin::test::testHome() + "/elsewhere");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_TRUE(dialogs->shown[0].text.contains(file)) << dialogs->shown[0].text.toStdString();
    // Field and window state both show the default folder, since the stored one cannot be read.
    EXPECT_EQ(window->edDirectory->text(), vorlin::platform::defaultOutputFolder());
    EXPECT_EQ(window->OutputFolder, vorlin::platform::defaultOutputFolder());
    QDir(file).removeRecursively();
}

TEST_F(MainFormatsTest, OpenShowsTheStoredFolderThroughTheShell) {
    const QString folder = vorlin::test::testHome() + "/outs";
    // The field's change stores the folder, checked on the next line.
    window->edDirectory->setText(folder); // the field's change stores it
    EXPECT_EQ(settings().readString("settings", "OutPutDir", ""), folder);
    window->btnOpen->click();
    // Both the Open button and the end-of-run step must produce one OpenFolder call each.
    window->run().OpenOutputFolder(); // the end of a run does the same
    ASSERT_EQ(shell->calls.size(), 2u);
    for (const auto& call : shell->calls) {
        EXPECT_EQ(call.kind, ShellRecorder::Call::OpenFolder);
        EXPECT_EQ(call.target, folder);
    }
    // With "ab" as the field's text, Open leaves the shell untouched.
    window->edDirectory->setText("ab");
    window->formats().btnOpenClick();
    EXPECT_EQ(shell->calls.size(), 2u);
}

// The whole road: values chosen in the dialog reach the converted file.
TEST_F(MainFormatsTest, ValuesChosenInTheDialogShapeTheConvertedFile) {
    const QString outDir = vorlin::test::testHome() + "/converted";
    QDir().mkpath(outDir);
    window->edDirectory->setText(outDir);
    inSettings([](TfrmSettings& d) {
        chooseInDialog(d, "AVI Video (*.avi)");
        auto& p = *d.Panel;
        p.cmbVideoSize->setEditText("352x288");
        // The exit handler is called directly, since no focus change happens here to take up the
        // typed size.
        p.cmbVideoSizeExit();
        p.cmbVideoBitRate->setCurrentIndex(p.cmbVideoBitRate->findText("768"));
        p.cmbFrameRate->setCurrentIndex(p.cmbFrameRate->findText("15"));
        p.cmbZoom->setCurrentIndex(0);
        p.cmbSamplerate->setCurrentIndex(p.cmbSamplerate->findText("22050"));
        p.cmbAudioBitRate->setCurrentIndex(p.cmbAudioBitRate->findText("64"));
        p.cmbChannel->setCurrentIndex(p.cmbChannel->findText("mono 1 channel"));
        d.btnOkClick();
    });
    ASSERT_EQ(settings().readString("settings", "FormatCode", ""), "104");

    // A 4 s 320x240 clip at 25 frames a second, so each chosen value differs from the source's.
    const QString clip = vorlin::test::movFixture("formats-e2e-320x240.mov", 320, 240, 4.0, 25);
    ASSERT_FALSE(clip.isEmpty());
    // The queued list answers the open-file dialog that Add shows.
    dialogs->files.push_back({clip});
    window->jobs().btnAddClick();
    vorlin::test::waitForProbes(*window);
    ASSERT_EQ(window->lvFiles->rowCount(), 1);
    vorlin::test::startAndWaitForTheEnd(*window);

    // The output takes the source name with "_(new)" and the chosen format's extension.
    const QString output = outDir + "/formats-e2e-320x240_(new).avi";
    ASSERT_TRUE(QFile::exists(output)) << window->mmoLog->toPlainText().toStdString();
    const QJsonObject probe = vorlin::test::ffprobe(output);
    const QJsonObject video = vorlin::test::ffprobeStream(probe, "video");
    const QJsonObject audio = vorlin::test::ffprobeStream(probe, "audio");
    EXPECT_EQ(video.value("codec_name").toString(), "mpeg4");
    EXPECT_EQ(video.value("width").toInt(), 352);
    EXPECT_EQ(video.value("height").toInt(), 288);
    EXPECT_EQ(video.value("r_frame_rate").toString(), "15/1");
    // Bit rates are compared in kbit/s; the video must fall between 460.8 and 1075.2, that is 768
    // ±40%.
    const double videoKbps = video.value("bit_rate").toString().toDouble() / 1000.0;
    EXPECT_GT(videoKbps, 768 * 0.6) << videoKbps;
    EXPECT_LT(videoKbps, 768 * 1.4) << videoKbps;
    EXPECT_EQ(audio.value("codec_name").toString(), "mp3");
    EXPECT_EQ(audio.value("sample_rate").toString(), "22050");
    EXPECT_EQ(audio.value("channels").toInt(), 1);
    const double audioKbps = audio.value("bit_rate").toString().toDouble() / 1000.0;
    // Audio must land between 56 and 72 kbit/s.
    EXPECT_NEAR(audioKbps, 64, 8);
}

// The Destination File column follows every change of the format or the output folder made
// after Add, and Start writes the files it shows.
TEST_F(MainFormatsTest, DestinationsFollowTheFormatAndFolderChosenAfterAdd) {
    const QString home = vorlin::test::testHome();
    const QString fixture = vorlin::test::movFixture("joblist-160x120.mov", 160, 120, 1.0, 10);
    ASSERT_FALSE(fixture.isEmpty());
    QDir().mkpath(home + "/src");
    QStringList sources;
    // Two copies of one fixture under different names, so both convert alike.
    for (const QString name : {"a.mov", "b.mov"}) {
        sources << home + "/src/" + name;
        ASSERT_TRUE(QFile::copy(fixture, sources.back()));
    }
    const QString first = home + "/first";
    window->edDirectory->setText(first);
    dialogs->files.push_back(sources);
    window->jobs().btnAddClick();
    vorlin::test::waitForProbes(*window);
    ASSERT_EQ(window->lvFiles->rowCount(), 2);
    // The Destination File column (3) of every row, as one line for readable failures.
    const auto shown = [this] {
        QStringList names;
        for (int i = 0; i < window->lvFiles->rowCount(); ++i)
            names << window->lvFiles->row(i)->text(3);
        return names.join(' ').toStdString();
    };
    EXPECT_EQ(shown(), "a_(new).mp4 b_(new).mp4");

    // The settings dialog's OK, with only the video category left open.
    inSettings([](TfrmSettings& d) {
        chooseInDialog(d, "WMV Video (*.wmv)");
        // With categories 0 and 2 closed and only video open, the main list rebuilt after Ok is
        // short enough for the AVI row to fit in its viewport.
        for (int category : {0, 2})
            d.Chooser->CollapseGroup(d.Chooser->groupRow(category));
        d.btnOkClick();
    });
    EXPECT_EQ(shown(), "a_(new).wmv b_(new).wmv") << "after the settings dialog";

    // The main chooser, with the mouse.
    QTest::mouseClick(window->imgbtn1, Qt::LeftButton);
    ASSERT_TRUE(list().isVisible());
    const int avi = rowOf(chooser(), "AVI Video (*.avi)");
    ASSERT_GE(avi, 0);
    const QRect aviRect = list().visualItemRect(list().item(avi));
    // The click point must lie in the visible area, or the click would miss the row.
    ASSERT_TRUE(list().viewport()->rect().contains(aviRect.center()));
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, aviRect.center());
    ASSERT_EQ(window->FormatCode, "104");
    EXPECT_EQ(shown(), "a_(new).avi b_(new).avi") << "after the main chooser";

    // Brows to a folder where one of the names is taken.
    const QString second = home + "/second";
    QDir().mkpath(second);
    // An existing a_(new).avi in the target folder makes row a move to the next free name; b keeps
    // its own.
    QFile taken(second + "/a_(new).avi");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    browse([&](TfmDirectory& d) { chooseFolder(d, second); });
    ASSERT_EQ(window->edDirectory->text(), second);
    EXPECT_EQ(shown(), "a_(new_1).avi b_(new).avi") << "after Brows";
    if (const QString shots = qEnvironmentVariable("VORLIN_SHOT_DIR"); !shots.isEmpty())
        window->grab().save(shots + "/main-destinations-after-brows.png");

    // Start writes what the rows show, in the folder and format chosen last.
    const std::string before = shown();
    vorlin::test::startAndWaitForTheEnd(*window);
    EXPECT_EQ(shown(), before);
    // The folder holds the empty placeholder plus the two written files: a_(new).avi,
    // a_(new_1).avi and b_(new).avi after sorting.
    QStringList expected{"a_(new).avi"};
    for (int i = 0; i < window->lvFiles->rowCount(); ++i) {
        const QString name = window->lvFiles->row(i)->text(3);
        expected << name;
        const QJsonObject video =
            vorlin::test::ffprobeStream(vorlin::test::ffprobe(second + "/" + name), "video");
        EXPECT_EQ(video.value("codec_name").toString().toStdString(), "mpeg4")
            << name.toStdString();
    }
    expected.sort();
    EXPECT_EQ(QDir(second).entryList(QDir::Files), expected);
    // Nothing was written to the folder chosen before Brows.
    EXPECT_TRUE(QDir(first).entryList(QDir::Files).isEmpty());
}

} // namespace

namespace {

// Every visible child lies inside its parent, and no two visible siblings that are fields or
// buttons overlap. Returns the offenders.
QStringList layoutFaults(QWidget* parent) {
    // Top-level windows and children named "lst1" are left out of both checks.
    QStringList faults;
    QList<QWidget*> children;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisible() && !w->isWindow() && w->objectName() != "lst1")
            children.append(w);
    }
    for (QWidget* w : children) {
        // Containment is checked for every visible child, whatever its type.
        if (!parent->rect().contains(w->geometry()))
            faults << w->objectName() + " leaves " + parent->objectName();
        for (QWidget* other : children) {
            // Overlap only counts between combo boxes and push buttons.
            const bool controls =
                (qobject_cast<QComboBox*>(w) || qobject_cast<QPushButton*>(w)) &&
                (qobject_cast<QComboBox*>(other) || qobject_cast<QPushButton*>(other));
            // Comparing pointers checks each pair once and skips a widget against itself.
            if (w < other && controls && w->geometry().intersects(other->geometry()))
                faults << w->objectName() + " overlaps " + other->objectName();
        }
        // Recurses so faults anywhere below are collected too.
        faults += layoutFaults(w);
    }
    return faults;
}

} // namespace

// The chooser and the dialog in two skins: laid out cleanly, and saved as pictures when
// VORLIN_SHOT_DIR names a folder.
TEST_F(MainFormatsTest, ChooserAndDialogLayOutCleanlyInTwoSkins) {
    // Category 1 open and AVI current, so the list has a selected row to show in each skin.
    settings().writeString("lstformat", "1", "0");
    settings().writeString("settings", "FormatName", "AVI Video (*.avi)");
    settings().writeString("settings", "FormatCode", "104");
    const QString shots = qEnvironmentVariable("VORLIN_SHOT_DIR");
    // Skins 0 and 4 are the two that get checked.
    for (int skin : {0, 4}) {
        SCOPED_TRACE(skin);
        window->SkinClick(skin);
        // Changing the skin can leave another window active, so the main one is made active again.
        QApplication::setActiveWindow(window.get());
        chooser().edt1Click();
        ASSERT_TRUE(list().isVisible());
        // The open list must fit inside the main window, and show the stored AVI as selected.
        EXPECT_TRUE(window->rect().contains(list().geometry()));
        EXPECT_EQ(list().item(list().selectedRow())->text(), "AVI Video (*.avi)");
        // Pending paints are flushed so grabs and geometry reflect the new skin.
        QApplication::processEvents();
        if (!shots.isEmpty())
            window->grab().save(QString("%1/main-list-skin%2.png").arg(shots).arg(skin));
        // A second click on the field closes the list again before the dialog opens.
        chooser().edt1Click();
        inSettings([&](TfrmSettings& d) {
            // The dialog carries the window's current skin as its theme property.
            EXPECT_EQ(d.property("vorlinTheme").toInt(), skin);
            EXPECT_EQ(layoutFaults(&d), QStringList());
            QApplication::processEvents();
            if (!shots.isEmpty()) {
                d.grab().save(QString("%1/settings-skin%2.png").arg(shots).arg(skin));
                // The dialog's own chooser list is opened for its picture and must fit in the
                // dialog, then closed.
                d.Chooser->imgbtn1Click();
                EXPECT_TRUE(d.rect().contains(d.lst1->geometry()));
                QApplication::processEvents();
                d.grab().save(QString("%1/settings-list-skin%2.png").arg(shots).arg(skin));
                d.Chooser->imgbtn1Click();
                // Pop-ups are windows of their own: the screen shows the pick list.
                d.Panel->cmbVolume->showPopup();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(d.Panel->cmbVolume->view()->window()));
                if (QScreen* screen = QGuiApplication::primaryScreen())
                    screen->grabWindow(0).save(
                        QString("%1/screen-volume-skin%2.png").arg(shots).arg(skin));
                d.Panel->cmbVolume->hidePopup();
            }
            d.btnCancelClick();
        });
        // The folder dialog must also lay out cleanly in each skin.
        browse([&](TfmDirectory& d) {
            EXPECT_EQ(layoutFaults(&d), QStringList());
            if (!shots.isEmpty())
                d.grab().save(QString("%1/folders-skin%2.png").arg(shots).arg(skin));
            d.btnCancelClick();
        });
    }
}
