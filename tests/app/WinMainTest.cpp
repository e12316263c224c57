/*
 * Drives the converter's main window, splash screen and about box through Qt Test and GoogleTest.
 * It checks what a first start writes to the two ini files, how stored settings are read back,
 * skin switching, the exit question, help links, keyboard access and layout. Each fixture test
 * seeds the settings file through settings() and then calls open(), which builds and shows a
 * TfrmMain. Answers are queued on the dialog recorder before any action that asks a question, and
 * shell calls are read back from the shell recorder. TearDown answers the exit question, closes
 * the window and clears GlobalObj, so the loops that reopen the window call it between cases.
 */
#include "app/WinMain.h"
#include "app/WinCover.h"
#include "platform/GlobalUnit.h"

#include "jobs/windows/JobListView.h"

#include "formats/IniFile.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "preview/windows/WinAbout.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"
#include "widgets/SeekBar.h"
#include "widgets/ThemeManager.h"
#include "widgets/VideoSurface.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using vorlin::formats::IniFile;

// Path of the settings file under the common application data folder; every settings() write and
// ini check in these tests goes through it.
QString settingsPath() {
    return vorlin::platform::specialFolder(vorlin::platform::kCommonAppDataFolder) +
           "vorlinmovmp4converter.ini";
}

// Path of the format profile file, kept beside the settings file.
QString formatPath() {
    return vorlin::platform::specialFolder(vorlin::platform::kCommonAppDataFolder) +
           "vorlinmovmp4format.ini";
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A main window created and shown the way the program does it, with dialogs answered by a
// recorder and shell actions recorded. The window is destroyed without the exit question.
class MainWindowTest : public testing::Test {
protected:
    // Writes one key into the "settings" section; called before open() to seed a start, or while
    // the window is up to change what it reads next.
    void settings(const QString& key, const QString& value) {
        IniFile(settingsPath()).writeString("settings", key, value);
    }
    // Replaces any earlier window, so a test that reopens must first run TearDown or reset both
    // window and GlobalObj by hand.
    TfrmMain& open() {
        window = std::make_unique<TfrmMain>();
        window->show();
        return *window;
    }
    void TearDown() override {
        // A yes is queued because closing asks the exit question; once GlobalObj is gone the
        // window has already closed, so no close is attempted.
        if (window && GlobalObj) {
            dialogs->answers.push_back(true);
            window->close();
        }
        window.reset();
        GlobalObj.reset();
    }

    // Holds the answers handed to dialogs in order and the list of dialogs shown, with their
    // titles and texts.
    vorlin::widgets::ScopedDialogRecorder dialogs;
    // Collects each shell call with its kind and target so no real browser is opened.
    vorlin::platform::ScopedShellRecorder shell;
    std::unique_ptr<TfrmMain> window;
};

// Starts without a settings file and expects both output folders to fall back to the test home's
// videoconverter folder, without any dialog being shown.
TEST_F(MainWindowTest, FirstStartCreatesBothFilesAndFallsBackToTheHomeFolder) {
    ASSERT_FALSE(QFile::exists(settingsPath()));
    TfrmMain& w = open();

    const QString expectedFolder = vorlin::test::testHome() + "/videoconverter";
    IniFile ini(settingsPath());
    EXPECT_EQ(ini.readString("settings", "OutPutDir", ""), expectedFolder);
    EXPECT_EQ(ini.readString("settings", "SnapOutPutDir", ""), expectedFolder);
    EXPECT_EQ(w.edDirectory->text(), expectedFolder);
    EXPECT_TRUE(ini.sectionExists("formatInfo104"));

    IniFile profile(formatPath());
    // The format profile must gain a section for each of these codes on a first start.
    for (int code : {0, 1, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 200, 201, 202, 203,
                     204, 205, 206})
        EXPECT_TRUE(profile.sectionExists(vorlin::formats::formatSection(code))) << code;

    EXPECT_EQ(w.windowTitle(), "Vorlin MOV to MP4 Converter 1.100 ");
    EXPECT_EQ(w.size(), QSize(786, 480));
    EXPECT_EQ(w.FormatCode, "1");
    EXPECT_EQ(w.suiFileTheme1->theme(), 0);
    EXPECT_TRUE(dialogs->shown.empty());
}

// Seeds a profile with a single mkv entry and a stored format code, then checks that opening keeps
// both.
TEST_F(MainWindowTest, ExistingProfileAndSettingsAreNeverReplaced) {
    QDir().mkpath(QFileInfo(settingsPath()).path());
    {
        QFile f(formatPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[formatInfo1]\nFileExt=mkv\n");
    }
    settings("FormatCode", "205");
    open();
    // What the file holds stays as it is; it only gains the formats added since it was made.
    EXPECT_TRUE(readAll(formatPath()).startsWith("[formatInfo1]\nFileExt=mkv\n"));
    EXPECT_EQ(IniFile(formatPath()).readString("formatInfo1", "FileExt", ""), "mkv");
    EXPECT_EQ(IniFile(settingsPath()).readString("settings", "FormatCode", ""), "205");
    EXPECT_EQ(window->FormatCode, "205");
}

// Only the folder that exists is kept; the snapshot folder, which cannot be reached, is replaced
// by the home fallback.
TEST_F(MainWindowTest, AWritableOutputFolderIsKept) {
    const QString folder = vorlin::test::testHome() + "/my clips";
    QDir().mkpath(folder);
    settings("OutPutDir", folder);
    settings("SnapOutPutDir", "/nonexistent/place");
    open();
    IniFile ini(settingsPath());
    EXPECT_EQ(ini.readString("settings", "OutPutDir", ""), folder);
    EXPECT_EQ(window->edDirectory->text(), folder);
    EXPECT_EQ(ini.readString("settings", "SnapOutPutDir", ""),
              vorlin::test::testHome() + "/videoconverter");
}

// From the cases: an absent volume gives 0 and "128" stays 128, while "200" and "-1" both become
// 64; only a mute of "1" checks the box, and "2" or "x" leave it unchecked on a fresh start.
TEST_F(MainWindowTest, VolumeAndMuteFollowTheStoredValues) {
    struct {
        const char* volume; // nullptr: key absent
        const char* mute;
        int slider;
        bool muted;
    } const cases[] = {
        {nullptr, nullptr, 0, false}, {"200", "1", 64, true}, {"128", "0", 128, false},
        {"-1", "2", 64, false},       {"0", "x", 0, false},   {"64", "1", 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.volume ? c.volume : "absent") << " / " << (c.mute ? c.mute : "absent"));
        QFile::remove(settingsPath());
        if (c.volume)
            settings("volume", c.volume);
        if (c.mute)
            settings("mute", c.mute);
        open();
        EXPECT_EQ(window->trcVolume->value(), c.slider);
        EXPECT_EQ(window->ckMute->isChecked(), c.muted);
        // Closes and clears the window so the next case starts from a freshly removed settings
        // file.
        TearDown();
    }
}

// Mute "2" is read when the window is shown again; the box keeps the state it had from the earlier
// "1".
TEST_F(MainWindowTest, MuteTwoKeepsTheBoxAsItWas) {
    settings("mute", "1");
    open();
    ASSERT_TRUE(window->ckMute->isChecked());
    settings("mute", "2");
    window->hide();
    window->show(); // shown again, as after a skin change
    EXPECT_TRUE(window->ckMute->isChecked());
}

// Skins 0 to 6 are taken as stored, while 7, -1 and a non-number all leave theme 0; the window's
// vorlinTheme property must match the theme.
TEST_F(MainWindowTest, StoredSkinIsAppliedAndOutOfRangeKeepsTheDesignTheme) {
    struct {
        const char* stored;
        int theme;
    } const cases[] = {{"5", 5}, {"0", 0}, {"7", 0}, {"-1", 0}, {"Green", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QFile::remove(settingsPath());
        settings("skinIndex", c.stored);
        open();
        EXPECT_EQ(window->suiFileTheme1->theme(), c.theme);
        EXPECT_EQ(window->property("vorlinTheme").toInt(), c.theme);
        TearDown();
    }
}

TEST_F(MainWindowTest, SkinMenuChecksTheStoredSkinOnly) {
    settings("skinIndex", "3");
    open();
    // Skin1Click sets the check marks from the stored key, so only item 3 is checked.
    window->Skin1Click();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(window->SkinItems[i]->isChecked(), i == 3) << i;

    // With 9 stored, no item matches, and since the items were cleared first, all must stay
    // unchecked.
    settings("skinIndex", "9");
    for (QAction* item : window->SkinItems)
        item->setChecked(false);
    window->Skin1Click();
    for (QAction* item : window->SkinItems)
        EXPECT_FALSE(item->isChecked());
}

// Choosing skin 5 must write it, retheme the window, keep it visible and move the check mark.
TEST_F(MainWindowTest, ChoosingASkinRethemesWritesItAndDialogsFollow) {
    open();
    window->Skin1Click(); // no key: Default is checked
    ASSERT_TRUE(window->SkinItems[0]->isChecked());

    window->SkinClick(5);
    EXPECT_EQ(IniFile(settingsPath()).readInteger("settings", "skinIndex", -1), 5);
    EXPECT_EQ(window->suiFileTheme1->theme(), 5);
    EXPECT_TRUE(window->isVisible());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(window->SkinItems[i]->isChecked(), i == 5) << i;

    // The about box opened afterwards wears the same skin.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* about = qobject_cast<TfrmAbout*>(w); about && about->isVisible()) {
                EXPECT_EQ(about->property("vorlinTheme").toInt(), 5);
                EXPECT_EQ(about->size(), QSize(330, 177));
                EXPECT_EQ(about->windowTitle(), "About");
                EXPECT_EQ(about->lblAppNameVer->text(), "Vorlin MOV to MP4 Converter 1.100 ");
                EXPECT_EQ(about->lblUrl->url(), GlobalObj->WebSiteURL());
                // A screenshot is saved only when VORLIN_SHOT_DIR is set.
                if (const QString dir = qEnvironmentVariable("VORLIN_SHOT_DIR"); !dir.isEmpty())
                    about->grab().save(dir + "/about.png");
                about->btn1->click();
            }
        }
    });
    window->About1Click();
}

TEST_F(MainWindowTest, ChoosingTheCheckedSkinDoesNothing) {
    open();
    // Makes 2 the checked skin, so the second click below picks the skin that is already current.
    window->SkinClick(2);
    settings("skinIndex", "6"); // a stale value proves the file is not written again
    int hides = 0;
    // Counts Hide events; rethemeing hides and reshows the window, so zero hides shows that no
    // retheme took place.
    struct HideCounter : QObject {
        int* n;
        explicit HideCounter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *n += e->type() == QEvent::Hide;
            return false;
        }
    } counter(&hides);
    window->installEventFilter(&counter);
    window->SkinClick(2);
    window->removeEventFilter(&counter);
    EXPECT_EQ(hides, 0);
    EXPECT_EQ(IniFile(settingsPath()).readInteger("settings", "skinIndex", -1), 6);
    EXPECT_EQ(window->suiFileTheme1->theme(), 2);
}

// What a screen reader announces for each control a user can reach: a name (its text, its
// label's, or one given to an icon-only control), and a key of its own in every menu.
TEST_F(MainWindowTest, EveryControlHasANameAndEveryMenuItsOwnKeys) {
    TfrmMain& w = open();
    QStringList unnamed;
    for (QWidget* widget : w.findChildren<QWidget*>()) {
        // Skips controls hidden in this window, those that take no focus, menus, and widgets whose
        // parent is a scroll area, such as a list's viewport.
        if (!widget->isVisibleTo(&w) || widget->focusPolicy() == Qt::NoFocus ||
            qobject_cast<QMenu*>(widget) || qobject_cast<QAbstractScrollArea*>(widget->parent()))
            continue;
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        // An icon-only button is named for what it does, not by its tool tip.
        const auto* button = qobject_cast<QAbstractButton*>(widget);
        const bool iconOnly = button && button->text().isEmpty();
        // A control counts as unnamed if it has no accessible interface or a blank spoken name, or
        // if it is an icon-only button without an explicit accessible name.
        if (!spoken || spoken->text(QAccessible::Name).trimmed().isEmpty() ||
            (iconOnly && widget->accessibleName().isEmpty()))
            unnamed << widget->objectName() + " (" + widget->metaObject()->className() + ")";
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
    for (QMenu* menu : w.findChildren<QMenu*>()) {
        QMap<QChar, QString> keys;
        for (QAction* action : menu->actions()) {
            const QString text = action->text();
            // Finds the first ampersand followed by something other than an ampersand; items
            // without one have no key and are skipped.
            const int amp = text.indexOf(QRegularExpression("&[^&]"));
            if (amp < 0)
                continue;
            // The key is lower-cased, so "&Open" and "&options" clash within one menu.
            const QChar key = text.at(amp + 1).toLower();
            EXPECT_FALSE(keys.contains(key))
                << menu->title().toStdString() << ": " << keys.value(key).toStdString() << " and "
                << text.toStdString();
            keys.insert(key, text);
        }
    }
}

// Answering no must leave the window open, GlobalObj alive and the settings file byte for byte
// unchanged; answering yes then closes the window and clears GlobalObj.
TEST_F(MainWindowTest, AnsweringNoToTheExitQuestionChangesNothing) {
    open();
    const QByteArray before = readAll(settingsPath());
    dialogs->answers.push_back(false);
    window->close();
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_EQ(dialogs->shown[0].text, "Do you really want to exit?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(GlobalObj, nullptr);
    EXPECT_EQ(readAll(settingsPath()), before);

    dialogs->answers.push_back(true);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(GlobalObj, nullptr);
}

// The three help entries must each open one address through the shell, in this order, as OpenUrl
// calls; support is matched only by its page name.
TEST_F(MainWindowTest, HelpEntriesOpenTheirAddressesThroughTheShell) {
    open();
    window->helpAction->trigger();
    window->webSiteAction->trigger();
    window->supportAction->trigger();
    ASSERT_EQ(shell->calls.size(), 3u);
    EXPECT_EQ(shell->calls[0].target, GlobalObj->HelpURL());
    EXPECT_EQ(shell->calls[1].target, GlobalObj->WebSiteURL());
    EXPECT_TRUE(shell->calls[2].target.endsWith("/support.htm"));
    for (const auto& call : shell->calls)
        EXPECT_EQ(call.kind, vorlin::platform::ShellRecorder::Call::OpenUrl);
}

TEST_F(MainWindowTest, FormatListClosesOnClicksOutsideTheChooserAndOnDeactivation) {
    open();
    window->lst1->show();
    // A press on the chooser's own field is not a click elsewhere.
    QTest::mousePress(window->edt1, Qt::LeftButton);
    EXPECT_TRUE(window->lst1->isVisible());
    QTest::mouseRelease(window->edt1, Qt::LeftButton);
    window->lst1->show();
    // A click on another control closes the list.
    QTest::mouseClick(window->btnOpen, Qt::LeftButton);
    EXPECT_FALSE(window->lst1->isVisible());

    window->lst1->show();
    // Losing activation closes the list as well.
    window->ApplicationEvents1Deactivate();
    EXPECT_FALSE(window->lst1->isVisible());
}

// The built-in picture sets the window size to 399x239, and the one-second timer is already
// running once the cover is shown.
TEST(Splash, BuiltInPictureSizesTheWindowAndTheTimerWaitsForTheMainWindow) {
    TfrmCover cover;
    EXPECT_EQ(cover.imgCover->pixmap().size(), QSize(399, 239));
    cover.show();
    EXPECT_EQ(cover.size(), QSize(399, 239));
    EXPECT_TRUE(cover.tmr1->isActive());
    EXPECT_EQ(cover.tmr1->interval(), 1000);
    if (const QString dir = qEnvironmentVariable("VORLIN_SHOT_DIR"); !dir.isEmpty())
        cover.grab().save(dir + "/splash.png");

    QWidget main;
    cover.setMainWindow(&main);
    // The timer keeps the cover up while the main window is hidden and hides it once the main
    // window is visible.
    cover.tmr1Timer();
    EXPECT_TRUE(cover.isVisible()); // main window not showing yet
    main.show();
    cover.tmr1Timer();
    EXPECT_FALSE(cover.isVisible());
}

TEST_F(MainWindowTest, TabGoesInReadingOrder) {
    TfrmMain& w = open();
    QApplication::setActiveWindow(&w);
    const QList<QWidget*> reading = {
        w.btnAdd,     w.BtnEdit, w.btnRemove,   w.btnClear,   w.btnSettings, w.btnStart,
        w.btnExit,    w.lvFiles, w.trcPreview,  w.imgbtnPlay, w.imgbtnPAuse, w.imgbtnStop,
        w.imgbtnSnap, w.ckMute,  w.trcVolume,   w.edt1,       w.btnOptions,  w.edDirectory,
        w.btnBrows,   w.btnOpen, w.SpeedButton1};
    // Only enabled, visible, tab-focusable controls are expected, taken in the order listed; Tab
    // is pressed once per expected entry, and the focus is recorded before each press.
    QStringList expected, reached;
    for (QWidget* widget : reading)
        if (widget->isEnabled() && widget->isVisible() && widget->focusPolicy() & Qt::TabFocus)
            expected << widget->objectName();
    w.btnAdd->setFocus();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    EXPECT_EQ(reached.join(", ").toStdString(), expected.join(", ").toStdString());
}

TEST_F(MainWindowTest, EveryControlTheKeyboardReachesShowsItHasTheFocus) {
    TfrmMain& w = open();
    QApplication::setActiveWindow(&w);
    QStringList unseen;
    // Each skin is applied in turn, because a focus mark drawn by one skin need not be drawn by
    // another.
    for (int skin = 0; skin < vorlin::widgets::kSkinCount; ++skin) {
        w.suiFileTheme1->setTheme(skin);
        w.suiFileTheme1->applyTo(&w);
        for (QWidget* widget : w.findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->isEnabled() ||
                !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
                continue;
            // Focus is first moved elsewhere (to btnExit when the control under test is btnAdd
            // itself), so the first grab shows the control without focus.
            w.btnAdd->setFocus();
            if (widget == w.btnAdd)
                w.btnExit->setFocus();
            const QImage without = widget->grab().toImage();
            widget->setFocus();
            // Controls that refuse focus are skipped; identical images before and after focusing
            // mean nothing on screen shows the focus.
            if (!widget->hasFocus())
                continue;
            if (widget->grab().toImage() == without)
                unseen << QString("skin %1: ").arg(skin) + widget->objectName() + " (" +
                              widget->metaObject()->className() + ")";
        }
    }
    EXPECT_TRUE(unseen.isEmpty()) << unseen.join(", ").toStdString();
}

TEST_F(MainWindowTest, TheJobListTakesTheRoomTheWindowGainsAndThePlaceIsRemembered) {
    TfrmMain& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_GE(w.width(), TfrmMain::kWidth);
    EXPECT_GE(w.height(), TfrmMain::kHeight);
    // A minimum below the maximum in both directions means the window can be resized.
    EXPECT_LT(w.minimumWidth(), w.maximumWidth());
    EXPECT_LT(w.minimumHeight(), w.maximumHeight());
    // One row of tool buttons under the menu bar.
    EXPECT_GE(w.btnAdd->y(), w.mainMenu->geometry().bottom());
    EXPECT_EQ(w.btnExit->y(), w.btnAdd->y());
    // Every caption of the list's header whole.
    ASSERT_EQ(w.lvFiles->columnCount(), 5);
    const QFontMetrics header = w.lvFiles->header()->fontMetrics();
    // Each column must be wider than its caption's advance in the header font, so no caption is
    // cut off.
    for (int i = 0; i < 5; ++i) {
        const QString caption = w.lvFiles->headerItem()->text(i);
        EXPECT_GT(w.lvFiles->columnWidth(i), header.horizontalAdvance(caption))
            << caption.toStdString();
    }

    // Larger: the preview panel takes half the width gained, keeping its shape, and the list
    // all the rest.
    ASSERT_EQ(w.size(), QSize(TfrmMain::kWidth, TfrmMain::kHeight));
    ASSERT_EQ(w.pan1->size(), QSize(TfrmMain::kPanelWidth, TfrmMain::kPanelHeight));
    const QSize list = w.lvFiles->size();
    w.resize(w.size() + QSize(400, 400));
    // Of the 400 pixels gained in width, half (200) goes to the panel, and its height grows in
    // proportion, 200*183/256 = 142 after integer division, giving 456x325; the list takes the
    // other 200 in width and all 400 in height.
    const QSize panel(256 + 200, 183 + 200 * 183 / 256);
    // Layout can apply later than the resize call, so the check polls for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.pan1->size() == panel && w.lvFiles->size() == list + QSize(200, 400); },
        5000))
        << "panel " << w.pan1->width() << "x" << w.pan1->height() << ", list " << w.lvFiles->width()
        << "x" << w.lvFiles->height();
    // These controls must still lie wholly inside the enlarged window.
    for (QWidget* control :
         {static_cast<QWidget*>(w.SpeedButton1), static_cast<QWidget*>(w.btnOpen),
          static_cast<QWidget*>(w.suiGroupBox1), static_cast<QWidget*>(w.edt1)})
        EXPECT_TRUE(w.rect().contains(control->geometry())) << control->objectName().toStdString();

    // Exit stores the place; the next start opens there.
    w.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(4, 6, -4, -4));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return w.geometry() ==
                   QGuiApplication::primaryScreen()->availableGeometry().adjusted(4, 6, -4, -4);
        },
        5000));
    const QRect place = w.geometry();
    // Closes by hand with a yes queued, then clears window and GlobalObj so open() builds a new
    // window that reads the stored geometry.
    dialogs->answers.push_back(true);
    ASSERT_TRUE(w.close());
    window.reset();
    GlobalObj.reset();
    EXPECT_EQ(open().geometry(), place);
}

} // namespace
