/*
 * Tests for TFormatChooser, built inside a throwaway window that holds a read-only field, a drop
 * button, an unrelated push button and a TFormatList. The field sits low for the main-window host
 * and high for the settings-dialog host. Each test writes the settings INI in the test home before
 * or after make(), calls the chooser's handlers directly (imgbtn1Click, edt1Click, lst1MouseDown,
 * lst1DblClick, lst1Click), and then checks the list rows, selection, geometry, stored settings,
 * dialogs and signals. The rows() and rowPoint() helpers read the list back and turn a row number
 * into a point to press.
 */
#include "formats/windows/FormatChooser.h"
#include "formats/IniFile.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace vorlin::formats;

// A window holding one chooser the way the main window or the settings dialog does.
class ChooserTest : public testing::Test {
protected:
    // Must run before any use of chooser; settings written before it are the ones BuildFormatList
    // reads, and each call replaces the previous window and every widget in it.
    void make(ChooserHost host) {
        window = std::make_unique<QWidget>();
        window->resize(600, 480);
        edt1 = new QLineEdit(window.get());
        edt1->setObjectName("edt1");
        edt1->setReadOnly(true);
        imgbtn1 = new QToolButton(window.get());
        imgbtn1->setObjectName("imgbtn1");
        other = new QPushButton("other", window.get());
        other->setGeometry(500, 10, 80, 24);
        // The main window's field sits low and its list opens upward; the dialog's sits high.
        edt1->setGeometry(100, host == ChooserHost::MainWindow ? 400 : 20, 380, 22);
        // The button sits inside the field's right end (field spans x 100..480, button 461..478)
        // and two pixels below its top.
        imgbtn1->setGeometry(461, edt1->y() + 2, 17, 18);
        lst1 = new TFormatList(window.get());
        chooser = new TFormatChooser(
            host, edt1, imgbtn1, lst1, [this] { return settingsPath(); }, window.get());
        window->show();
        // Makes the test window the active one, so presses and the application-state change in
        // later tests reach the chooser's list.
        QApplication::setActiveWindow(window.get());
    }
    QString settingsPath() const { return vorlin::test::testHome() + "/settings.ini"; }
    // Each call opens the file afresh, so a read after a chooser action sees what the chooser just
    // wrote.
    IniFile settings() const { return IniFile(settingsPath()); }
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < lst1->count(); ++i)
            out << lst1->item(i)->text();
        return out;
    }
    // Viewport coordinates: x picks the column (a small x lands in the glyph column, as the
    // glyph-press test uses) and y is the vertical centre of the row.
    QPoint rowPoint(int row, int x) const {
        return QPoint(x, lst1->visualItemRect(lst1->item(row)).center().y());
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* edt1 = nullptr;
    QToolButton* imgbtn1 = nullptr;
    QPushButton* other = nullptr;
    TFormatList* lst1 = nullptr;
    TFormatChooser* chooser = nullptr;
};

TEST_F(ChooserTest, FirstBuildShowsCollapsedCategoriesAndTheDefaultName) {
    make(ChooserHost::MainWindow);
    // With no stored states, every category is collapsed, leaving only the four category rows,
    // coded 0 to 3 in order.
    chooser->BuildFormatList();
    EXPECT_EQ(rows(), (QStringList{"MPEG-4 Video Formats", "General Video formats",
                                   "General Audio formats", "Same quality and modern formats"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lst1->row(i)->Info.IsGroupRow);
        EXPECT_TRUE(lst1->row(i)->Info.Collapsed);
        EXPECT_EQ(lst1->row(i)->Info.Code, i);
    }
    EXPECT_EQ(edt1->text(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(lst1->selectedRow(), -1);
    EXPECT_FALSE(lst1->isVisible());

    // The button toggles the list: the first click opens it and the second closes it.
    chooser->imgbtn1Click();
    ASSERT_TRUE(lst1->isVisible());
    // The height follows rows * 20 + 20: four rows give 100.
    EXPECT_EQ(lst1->height(), 100);
    EXPECT_EQ(lst1->geometry().bottom() + 1, edt1->y()); // opens upward onto the field
    EXPECT_EQ(lst1->x(), edt1->x());
    chooser->imgbtn1Click();
    EXPECT_FALSE(lst1->isVisible());
}

TEST_F(ChooserTest, StoredStatesExpandCategoriesAndSelectTheStoredFormat) {
    // A "lstformat" key is a category index; the value "0" expands that category.
    settings().writeString("lstformat", "1", "0");
    settings().writeString("lstformat", "2", "5"); // any other integer collapses
    settings().writeString("settings", "FormatName", "  avi video (*.AVI) ");
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    // Only category 1 is open: 4 category rows plus its 10 formats make 14, and row 12 is the next
    // category, still collapsed.
    ASSERT_EQ(lst1->count(), 14);
    EXPECT_EQ(lst1->item(1)->text(), "General Video formats");
    EXPECT_EQ(lst1->item(2)->text(), "MPEG-1 Video (*.mpg)");
    EXPECT_EQ(lst1->row(11)->Info.Code, 109);
    EXPECT_TRUE(lst1->row(12)->Info.Collapsed);
    EXPECT_EQ(lst1->selectedRow(), 6); // AVI, found without blanks and case
    EXPECT_EQ(lst1->row(6)->Info.Code, 104);

    // A stored format inside a collapsed category selects nothing.
    settings().writeString("settings", "FormatName", "MP3 MPEG Layer-3 Audio (*.mp3)");
    // Opening the list reads the stored name again; the MP3 row belongs to the collapsed audio
    // category, so no row carries it.
    chooser->imgbtn1Click();
    EXPECT_EQ(lst1->selectedRow(), -1);
}

// The open categories are saved on the way to the settings dialog and at exit; a save the
// settings file refuses is told once, with the reason, and changes nothing.
TEST_F(ChooserTest, CategoryStatesThatCannotBeSavedAreToldOnce) {
    // Captures message boxes instead of showing them, so the test can count them and read their
    // title and text.
    vorlin::widgets::ScopedDialogRecorder dialogs;
    settings().writeString("lstformat", "0", "1");
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    chooser->ExpandGroup(0);
    // ExpandGroup takes a row index; after category 0 opens, groupRow(2) gives the row where
    // category 2 now sits.
    chooser->ExpandGroup(chooser->groupRow(2));
    {
        // While this is in scope, writes to the settings file fail with no space left.
        vorlin::test::ScopedFullDisk full;
        EXPECT_FALSE(chooser->SaveGroupStates());
    }
    // Several keys were due, yet only one warning comes up.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_TRUE(dialogs->shown[0].text.contains(settingsPath()))
        << dialogs->shown[0].text.toStdString();
    EXPECT_TRUE(dialogs->shown[0].text.contains("No space left on device"))
        << dialogs->shown[0].text.toStdString();
    // The failed save left key 0 at its old "1" and never created key 2.
    EXPECT_EQ(settings().readString("lstformat", "0", ""), "1");
    EXPECT_FALSE(settings().valueExists("lstformat", "2"));

    // Once the scope ends, the same save succeeds and shows no further dialog.
    EXPECT_TRUE(chooser->SaveGroupStates());
    EXPECT_EQ(settings().readString("lstformat", "0", ""), "0");
    EXPECT_EQ(settings().readString("lstformat", "2", ""), "0");
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(ChooserTest, GlyphPressAndDoubleClickToggleCategoriesOtherPressesDoNot) {
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    chooser->imgbtn1Click();

    // Right of the glyph column a press on a category does nothing.
    chooser->lst1MouseDown(rowPoint(1, 20));
    EXPECT_EQ(lst1->count(), 4);
    // A press at x 5 falls in the glyph column and expands General Video, which holds 10 formats.
    chooser->lst1MouseDown(rowPoint(1, 5));
    ASSERT_EQ(lst1->count(), 14);
    EXPECT_FALSE(lst1->row(1)->Info.Collapsed);
    EXPECT_EQ(lst1->item(2)->text(), "MPEG-1 Video (*.mpg)");
    EXPECT_EQ(lst1->item(12)->text(), "General Audio formats");
    chooser->lst1Click();
    // lst1Click resizes the list to the new row count: 14 * 20 + 20 = 300.
    EXPECT_EQ(lst1->height(), 14 * 20 + 20);

    // Double click toggles wherever the pointer is.
    lst1->setCurrentRow(0);
    chooser->lst1DblClick();
    // Category 0 holds two formats, coded 0 and 1, so the count goes from 14 to 16.
    ASSERT_EQ(lst1->count(), 16);
    EXPECT_EQ(lst1->row(1)->Info.Code, 0);
    EXPECT_EQ(lst1->row(2)->Info.Code, 1);
    lst1->setCurrentRow(3); // General Video, now expanded
    chooser->lst1DblClick();
    // Collapsing General Video removes its 10 rows: 16 - 10 = 6.
    EXPECT_EQ(lst1->count(), 6);
    EXPECT_TRUE(lst1->row(3)->Info.Collapsed);
    lst1->setCurrentRow(1); // a format row: nothing
    chooser->lst1DblClick();
    EXPECT_EQ(lst1->count(), 6);

    // Everything open is taller than the list may grow.
    lst1->setCurrentRow(3);
    chooser->lst1DblClick();
    // After General Video opens again, General Audio sits at row 14; groupRow(3) then finds the
    // last category.
    chooser->ExpandGroup(14);
    chooser->ExpandGroup(chooser->groupRow(3));
    ASSERT_EQ(lst1->count(), 29);
    chooser->lst1Click();
    // 29 rows would need 29 * 20 + 20 = 600 pixels; the main window's list stops at 358.
    EXPECT_EQ(lst1->height(), 358);

    chooser->SaveGroupStates();
    for (const char* key : {"0", "1", "2", "3"})
        EXPECT_EQ(settings().readString("lstformat", key, ""), "0") << key;
}

TEST_F(ChooserTest, ChoosingTheBlankSpelledMpeg4StoresCode102) {
    settings().writeString("lstformat", "0", "0");
    settings().writeString("lstformat", "1", "0");
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    chooser->edt1Click();
    // The spy is attached after the list opens, so it counts only the choice made below.
    QSignalSpy chosen(chooser, &TFormatChooser::formatChosen);
    // This name has a blank before the parenthesis; row 1 holds a look-alike without the blank
    // that carries code 0.
    const int row = rows().indexOf("MPEG-4 Video (*.mp4)");
    ASSERT_EQ(row, 6);
    chooser->lst1MouseDown(rowPoint(row, 100));
    // A choice stores both the code and the name, fills the field, closes the list and emits
    // formatChosen once, with the code as its second argument.
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), "102");
    EXPECT_EQ(settings().readString("settings", "FormatName", ""), "MPEG-4 Video (*.mp4)");
    EXPECT_EQ(edt1->text(), "MPEG-4 Video (*.mp4)");
    EXPECT_FALSE(lst1->isVisible());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(1).toInt(), 102);

    chooser->edt1Click();
    chooser->lst1MouseDown(rowPoint(1, 100));
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), "0");
    EXPECT_EQ(edt1->text(), "MPEG-4 Video(*.mp4)");
}

TEST_F(ChooserTest, HoverMovesTheHighlightAndLeavingKeepsIt) {
    settings().writeString("lstformat", "2", "0");
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    chooser->edt1Click();
    // A real mouse-move event on the viewport and a direct lst1MouseMove call both move the
    // selection to the row under the pointer.
    QTest::mouseMove(lst1->viewport(), rowPoint(4, 60));
    EXPECT_EQ(lst1->selectedRow(), 4);
    chooser->lst1MouseMove(rowPoint(6, 60));
    EXPECT_EQ(lst1->selectedRow(), 6);
    // A point below the last row leaves the last highlight in place.
    chooser->lst1MouseMove(QPoint(60, lst1->viewport()->height() + 50));
    EXPECT_EQ(lst1->selectedRow(), 6);
}

TEST_F(ChooserTest, DialogChooserOpensDownwardAndOnlyChangesItsCurrentFormat) {
    settings().writeString("settings", "FormatName", "AVI Video (*.avi)");
    settings().writeString("settings", "FormatCode", "104");
    settings().writeString("lstformat", "2", "0");
    make(ChooserHost::SettingsDialog);
    chooser->BuildFormatList();
    // The dialog host opens on CurFormatName rather than on the stored FormatName.
    chooser->CurFormatName = "WAV - Waveform Audio (*.wav)";
    chooser->edt1Click();
    ASSERT_TRUE(lst1->isVisible());
    // The list opens downward, overlapping the field's bottom edge by one pixel.
    EXPECT_EQ(lst1->y(), edt1->y() + edt1->height() - 1);
    // Only General Audio is open: 4 categories plus its 7 formats make 11 rows, giving 240 pixels.
    EXPECT_EQ(lst1->height(), 11 * 20 + 20);
    EXPECT_EQ(lst1->currentItem()->text(), "WAV - Waveform Audio (*.wav)");

    chooser->lst1MouseDown(rowPoint(rows().indexOf("OGG Vorbis Audio Codec (*.ogg)"), 80));
    EXPECT_EQ(chooser->CurFormatName, "OGG Vorbis Audio Codec (*.ogg)");
    EXPECT_EQ(chooser->CurFormatCode, "205");
    EXPECT_EQ(edt1->text(), "OGG Vorbis Audio Codec (*.ogg)");
    // In the dialog, a choice updates CurFormatName, CurFormatCode and the field; the settings
    // file keeps its old 104.
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), "104");

    // All rows open: the dialog's list stops at 247 pixels.
    chooser->ExpandGroup(chooser->groupRow(0));
    chooser->ExpandGroup(chooser->groupRow(1));
    chooser->lst1Click();
    // With categories 0, 1 and 2 open, 23 rows would need 480 pixels; the dialog's list caps at
    // 247.
    EXPECT_EQ(lst1->height(), 247);
}

TEST_F(ChooserTest, DialogListClosesOnPressesElsewhereAndOnDeactivation) {
    make(ChooserHost::SettingsDialog);
    chooser->BuildFormatList();
    chooser->imgbtn1Click();
    ASSERT_TRUE(lst1->isVisible());
    // A press on the list itself (its scroll area parts included) keeps it open.
    QTest::mousePress(lst1->viewport(), Qt::LeftButton, {}, rowPoint(0, 60));
    EXPECT_TRUE(lst1->isVisible());
    // A press on any other widget in the window closes the dialog's list.
    QTest::mousePress(other, Qt::LeftButton);
    EXPECT_FALSE(lst1->isVisible());

    chooser->imgbtn1Click();
    ASSERT_TRUE(lst1->isVisible());
    // Emitting the application signal by hand stands for the program losing activation.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(lst1->isVisible());
}

TEST_F(ChooserTest, RowsAreDrawnWithGlyphIconAndHighlight) {
    settings().writeString("lstformat", "1", "0");
    make(ChooserHost::MainWindow);
    chooser->BuildFormatList();
    chooser->imgbtn1Click();
    lst1->setCurrentRow(3);
    // Flushes pending events so the current-row change is in place before the viewport is grabbed.
    QApplication::processEvents();
    const QImage shot = lst1->viewport()->grab().toImage();
    const auto at = [&](int row, int x, int dy = 0) {
        return shot.pixelColor(x, lst1->visualItemRect(lst1->item(row)).center().y() + dy);
    };
    EXPECT_EQ(at(3, 10, 6), QColor(185, 204, 236));  // the focused row's fill
    EXPECT_EQ(at(4, 200, 8), QColor(246, 247, 248)); // other rows on the list colour
    // Category row 1 is expanded: its glyph (a minus, no vertical bar) and icon are drawn.
    EXPECT_EQ(TFormatList::glyph(true).size(), QSize(16, 16));
    EXPECT_EQ(TFormatList::categoryIcon(2).size(), QSize(20, 20));
    bool iconDrawn = false;
    // Columns 23..42 span the icon's 20-pixel width; any pixel there that differs from the list
    // colour counts as the icon being drawn.
    for (int x = 23; x < 43; ++x)
        iconDrawn = iconDrawn || at(1, x) != QColor(246, 247, 248);
    EXPECT_TRUE(iconDrawn);
}

} // namespace
