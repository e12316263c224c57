/*
 * Drives the preferences dialog against a real settings file. Each test builds a global object
 * pointed at a settings.ini under the test home, with a writable snapshot folder already stored in
 * it. The test then opens the dialog modally through inDialog, whose zero-delay timer acts while
 * exec's loop runs and closes the dialog if the action left it open. Afterwards the test checks
 * the widgets and what the file holds. Recorders collect the message boxes and shell calls the
 * dialog makes, so the tests can count and read them.
 */
#include "preview/windows/WinPreference.h"
#include "formats/IniFile.h"
#include "formats/windows/WinDirectory.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using vorlin::formats::IniFile;

class PreferenceTest : public testing::Test {
protected:
    // The settings file and the snapshot folder stored in it are in place before the dialog is
    // built on the same path.
    void SetUp() override {
        GlobalObj = std::make_unique<TGlobalObject>();
        settings = vorlin::test::testHome() + "/settings.ini";
        GlobalObj->SetSettingsFile(settings);
        snaps = vorlin::test::testHome() + "/snaps";
        QDir().mkpath(snaps);
        ini().writeString("settings", "SnapOutPutDir", snaps);
        dialog = std::make_unique<TfrmPreference>(settings);
    }
    // Torn down in reverse order of creation, the dialog first.
    void TearDown() override {
        dialog.reset();
        GlobalObj.reset();
    }
    // Each call opens the settings file again by its path, so the tests read what the dialog left
    // on disk.
    IniFile ini() const { return IniFile(settings); }
    // Shows the dialog modally and acts in it; a dialog left open is closed.
    void inDialog(const std::function<void()>& act) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(dialog->isVisible());
            act();
            ran = true;
            if (dialog->isVisible())
                dialog->reject();
        });
        dialog->exec();
        EXPECT_TRUE(ran);
    }
    // Clicks six pixels in from the left at mid-height, inside a check box's indicator, so a check
    // box toggles.
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2)); }
    // The four check boxes as one value; the defaulted == lets one EXPECT_EQ compare all four.
    struct Boxes {
        bool full, small, bmp, jpg;
        bool operator==(const Boxes&) const = default;
    };
    Boxes boxes() const {
        return {dialog->ckFullSize->isChecked(), dialog->ckSmallSize->isChecked(),
                dialog->ckBmp->isChecked(), dialog->ckJpg->isChecked()};
    }

    // Records the message boxes shown; the tests read shown and messages() from it.
    vorlin::widgets::ScopedDialogRecorder dialogs;
    // Records the shell calls made, such as opening a folder.
    vorlin::platform::ScopedShellRecorder shell;
    QString settings;
    QString snaps;
    std::unique_ptr<TfrmPreference> dialog;
};

// "2" reads as off here, while snapSmallSize, which is absent, shows checked. The quality falls
// back to 30 when jpgCmp is missing.
TEST_F(PreferenceTest, ShowReadsTheSettingsWhereOnlyExactlyOneCountsAsOn) {
    ini().writeString("settings", "snapBmp", "2");
    ini().writeString("settings", "snapJpg", "1");
    ini().writeString("settings", "snapFullSize", "0");
    ini().writeString("settings", "priority", "3");
    inDialog([&] {
        EXPECT_EQ(dialog->windowTitle(), "Preference");
        EXPECT_EQ(dialog->size(), QSize(480, 390));
        EXPECT_EQ(dialog->edtSnapDirectory->text(), snaps);
        EXPECT_TRUE(dialog->edtSnapDirectory->isReadOnly());
        EXPECT_EQ(boxes(), (Boxes{false, true, false, true}));
        EXPECT_EQ(dialog->spedCmp->value(), 30); // missing "jpgCmp"
        EXPECT_EQ(dialog->trcCmp->value(), 30);
        EXPECT_TRUE(dialog->spedCmp->isEnabled());
        EXPECT_EQ(dialog->priorityIndex(), 3);
    });

    // JPEG off disables the quality; a file with no size and no format shows the first of each.
    ini().writeString("settings", "snapJpg", "0");
    // With both sizes and both formats at "0", Full and Bmp show checked.
    ini().writeString("settings", "snapBmp", "0");
    ini().writeString("settings", "snapSmallSize", "0");
    ini().writeString("settings", "jpgCmp", "77");
    inDialog([&] {
        EXPECT_EQ(boxes(), (Boxes{true, false, true, false}));
        EXPECT_FALSE(dialog->spedCmp->isEnabled());
        EXPECT_FALSE(dialog->trcCmp->isEnabled());
        // The disabled slider still shows the stored 77.
        EXPECT_EQ(dialog->trcCmp->value(), 77);
    });
}

TEST_F(PreferenceTest, AFolderThatCannotBeWrittenIsReplacedAtShow) {
    // /proc/self cannot be written, so showing the dialog swaps in the videoconverter folder and
    // stores it before any Ok.
    ini().writeString("settings", "SnapOutPutDir", "/proc/self");
    inDialog([&] {
        const QString fallback = vorlin::test::testHome() + "/videoconverter";
        EXPECT_EQ(dialog->edtSnapDirectory->text(), fallback);
        EXPECT_EQ(ini().readString("settings", "SnapOutPutDir", ""), fallback);
    });
}

TEST_F(PreferenceTest, AtLeastOneSizeAndOneFormatStayChosenAndJpgRulesTheQuality) {
    inDialog([&] {
        ASSERT_EQ(boxes(), (Boxes{true, true, true, true}));
        click(dialog->ckSmallSize); // off: Full is still on
        EXPECT_EQ(boxes(), (Boxes{true, false, true, true}));
        click(dialog->ckFullSize); // the last size cannot go
        EXPECT_EQ(boxes(), (Boxes{true, false, true, true}));
        click(dialog->ckSmallSize);
        click(dialog->ckFullSize);
        // Full can go once Small is back on; Small is then the last size and stays on.
        EXPECT_EQ(boxes(), (Boxes{false, true, true, true}));
        click(dialog->ckSmallSize);
        EXPECT_EQ(boxes(), (Boxes{false, true, true, true}));

        click(dialog->ckJpg); // off: the quality goes with it
        EXPECT_EQ(boxes(), (Boxes{false, true, true, false}));
        EXPECT_FALSE(dialog->spedCmp->isEnabled());
        EXPECT_FALSE(dialog->trcCmp->isEnabled());
        click(dialog->ckBmp); // the last format cannot go
        EXPECT_TRUE(dialog->ckBmp->isChecked());
        click(dialog->ckJpg);
        EXPECT_TRUE(dialog->spedCmp->isEnabled());
        click(dialog->ckBmp);
        click(dialog->ckJpg); // now the last format
        EXPECT_EQ(boxes(), (Boxes{false, true, false, true}));
        EXPECT_TRUE(dialog->trcCmp->isEnabled());

        // The two quality controls follow each other.
        dialog->trcCmp->setValue(55);
        EXPECT_EQ(dialog->spedCmp->value(), 55);
        // 55 plus ten steps gives 65.
        dialog->spedCmp->stepBy(10);
        EXPECT_EQ(dialog->trcCmp->value(), 65);
        // QSpinBox clamps 0 to its minimum, 1 here, and the slider takes that value.
        dialog->spedCmp->setValue(0); // below the range
        EXPECT_EQ(dialog->trcCmp->value(), 1);
    });
}

TEST_F(PreferenceTest, DefaultChangesOnlyTheDialogAndOkWritesEverything) {
    inDialog([&] {
        // Default only sets the widgets: the videoconverter folder, Full and Bmp, quality 20 and
        // priority 1.
        click(dialog->btnDefault);
        EXPECT_EQ(dialog->edtSnapDirectory->text(), vorlin::test::testHome() + "/videoconverter");
        EXPECT_EQ(boxes(), (Boxes{true, false, true, false}));
        EXPECT_EQ(dialog->spedCmp->value(), 20);
        EXPECT_EQ(dialog->trcCmp->value(), 20);
        EXPECT_EQ(dialog->priorityIndex(), 1);
        click(dialog->btnCancel);
        EXPECT_FALSE(dialog->isVisible());
    });
    // After Cancel the file still holds the setup's folder, and the keys Default touched were
    // never written.
    EXPECT_EQ(ini().readString("settings", "SnapOutPutDir", ""), snaps);
    EXPECT_FALSE(ini().valueExists("settings", "snapBmp"));
    EXPECT_FALSE(ini().valueExists("settings", "jpgCmp"));

    inDialog([&] {
        click(dialog->ckSmallSize);
        click(dialog->ckBmp);
        dialog->trcCmp->setValue(88);
        // The button with id 0 is what Ok stores as Priority "0".
        dialog->priorityButtons->button(0)->click();
        click(dialog->btnOk);
        EXPECT_FALSE(dialog->isVisible());
    });
    const IniFile file = ini();
    EXPECT_EQ(file.readString("settings", "SnapOutPutDir", ""), snaps);
    // Full stays on, Small and Bmp were clicked off, and Jpg stays on; each is written as "1" or
    // "0".
    EXPECT_EQ(file.readString("settings", "snapFullSize", ""), "1");
    EXPECT_EQ(file.readString("settings", "snapSmallSize", ""), "0");
    EXPECT_EQ(file.readString("settings", "snapBmp", ""), "0");
    EXPECT_EQ(file.readString("settings", "snapJpg", ""), "1");
    EXPECT_EQ(file.readString("settings", "jpgCmp", ""), "88");
    EXPECT_EQ(file.readString("settings", "Priority", ""), "0");
    // A successful Ok shows no message box.
    EXPECT_TRUE(dialogs->shown.empty());
}

// Only the four choices can be shown; a stored value outside them shows "Normal", the priority
// the conversion then runs at, and Ok writes what is shown.
TEST_F(PreferenceTest, APriorityOutsideTheFourShowsNormalAndOkWritesIt) {
    for (const char* stored : {"7", "-1", "4", "fast"}) {
        SCOPED_TRACE(stored);
        ini().writeString("settings", "priority", stored);
        inDialog([&] {
            // Counting checked buttons proves exactly one choice is shown, not none.
            int checked = 0;
            for (const QAbstractButton* b : dialog->priorityButtons->buttons())
                checked += b->isChecked() ? 1 : 0;
            EXPECT_EQ(checked, 1);
            ASSERT_NE(dialog->priorityButtons->checkedButton(), nullptr);
            EXPECT_EQ(dialog->priorityButtons->checkedButton()->text(), "Normal");
            click(dialog->btnOk);
        });
        // Normal is written as "1".
        EXPECT_EQ(ini().readString("settings", "Priority", ""), "1");
    }
}

// Ok on a full disk says why and keeps the dialog open with the user's choices; nothing is
// stored until a later Ok succeeds.
TEST_F(PreferenceTest, OkThatCannotWriteSaysWhyAndKeepsTheDialogOpen) {
    inDialog([&] {
        click(dialog->ckJpg); // off
        dialog->priorityButtons->button(3)->click();
        {
            // Only the first Ok runs on the full disk; leaving this block frees it for the second
            // Ok.
            vorlin::test::ScopedFullDisk full;
            click(dialog->btnOk);
        }
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, "Warning");
        // The warning names the settings path and carries the system's error text.
        EXPECT_TRUE(dialogs->shown[0].text.contains(settings))
            << dialogs->shown[0].text.toStdString();
        EXPECT_TRUE(dialogs->shown[0].text.contains("No space left on device"))
            << dialogs->shown[0].text.toStdString();
        // The failed Ok stored nothing, yet the cleared Jpg box is still cleared.
        EXPECT_FALSE(ini().valueExists("settings", "snapJpg"));
        EXPECT_FALSE(ini().valueExists("settings", "priority"));
        EXPECT_FALSE(dialog->ckJpg->isChecked());

        // The same choices, now written, close the dialog.
        click(dialog->btnOk);
        EXPECT_FALSE(dialog->isVisible());
    });
    EXPECT_EQ(ini().readString("settings", "snapJpg", ""), "0");
    EXPECT_EQ(ini().readString("settings", "priority", ""), "3");
    // The successful Ok added no second warning.
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(PreferenceTest, BrowsRefusesARootFallsBackFromALockedFolderAndStoresAGoodOneAtOnce) {
    // The timer is queued before Brows is clicked, so it runs from the event loop the click
    // reaches and drives the chooser there: select the folder, then its select and Ok handlers.
    // The folder is copied into the lambda so the timer holds its own value whenever it fires.
    const auto browse = [&](const QString& folder) {
        QTimer::singleShot(0, [&, folder] {
            TfmDirectory* d = dialog->fmDirectory;
            ASSERT_NE(d, nullptr);
            ASSERT_TRUE(d->SelectFolder(folder)) << folder.toStdString();
            d->stview_selectdirClick();
            d->btnOkClick();
        });
        click(dialog->btnBrows);
    };
    inDialog([&] {
        // The chooser is created by the first Brows; make it before the timer looks for it.
        dialog->fmDirectory = new TfmDirectory(dialog.get());

        // The root is refused with a warning, and the shown folder stays.
        browse("/");
        ASSERT_EQ(dialogs->messages(), QStringList{"The path / is not a valid directory."});
        EXPECT_EQ(dialogs->shown[0].title, "Warning");
        EXPECT_EQ(dialog->edtSnapDirectory->text(), snaps);

        // A folder that cannot be written gives a message naming the logged-in user. The
        // videoconverter folder takes its place and is stored at once.
        browse("/proc/self");
        ASSERT_EQ(dialogs->messages().size(), 2);
        EXPECT_EQ(dialogs->messages()[1],
                  "You login as " + vorlin::platform::currentUserName().trimmed() +
                      " .You don't have permission to write to directory:/proc/self");
        const QString fallback = vorlin::test::testHome() + "/videoconverter";
        EXPECT_EQ(dialog->edtSnapDirectory->text(), fallback);
        EXPECT_EQ(ini().readString("settings", "SnapOutPutDir", ""), fallback);

        const QString mine = vorlin::test::testHome() + "/mine";
        QDir().mkpath(mine);
        // A writable folder is taken and stored without any message.
        browse(mine);
        EXPECT_EQ(dialogs->messages().size(), 2);
        EXPECT_EQ(dialog->edtSnapDirectory->text(), mine);
        click(dialog->btnCancel); // Brows already wrote it
    });
    EXPECT_EQ(ini().readString("settings", "SnapOutPutDir", ""),
              vorlin::test::testHome() + "/mine");

    // Open shows the stored folder in the file manager.
    inDialog([&] { click(dialog->btnOpen); });
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].kind, vorlin::platform::ShellRecorder::Call::OpenFolder);
    EXPECT_EQ(shell->calls[0].target, vorlin::test::testHome() + "/mine");
}

TEST_F(PreferenceTest, TheQualityHintHasEightLines) {
    // The hint is eight lines with a blank fourth line between its parts, and the spin edit uses
    // it as its tooltip.
    const QStringList lines = TfrmPreference::CompressionHint().split('\n');
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0], "Use Compression Quality to set the compression quality of the ");
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_EQ(lines[7],
              " the smaller the resulting file size, but at the expense of picture quality.");
    EXPECT_EQ(dialog->spedCmp->toolTip(), TfrmPreference::CompressionHint());
}

} // namespace
