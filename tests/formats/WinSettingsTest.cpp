/*
 * Tests the format settings dialog, which is built over a settings file and a profile file and
 * works through a format chooser and an options panel. Each test starts with the delivered profile
 * and no settings file. It shows the dialog, picks format rows and combo entries, then presses Ok,
 * Cancel, Default or the close button. It then checks what the settings file holds, byte for byte
 * where nothing may change, and which messages and beeps the recorder caught. Format rows can be
 * chosen only after open(), and only once their categories are expanded.
 */
#include "formats/windows/WinSettings.h"

#include "formats/DeliveredFiles.h"
#include "formats/FormatCatalog.h"
#include "formats/windows/FormatChooser.h"
#include "formats/IniFile.h"
#include "formats/windows/OptionsPanel.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using vorlin::formats::IniFile;
using vorlin::formats::TFormatList;

// Returns an empty array when the file cannot be opened, so a missing settings file still gives a
// value to compare; the tests compare raw bytes before and after to prove a step wrote nothing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The dialog over the delivered profile and a settings file that starts empty.
class SettingsDialogTest : public testing::Test {
protected:
    // An ASSERT here stops the test before its body runs if the delivered files cannot be
    // installed.
    void SetUp() override {
        settingsPath = vorlin::test::testHome() + "/data/settings.ini";
        profilePath = vorlin::test::testHome() + "/data/profile.ini";
        ASSERT_TRUE(vorlin::formats::installDeliveredFiles(settingsPath, profilePath));
        // The settings file is removed right after installing, so every test begins with the
        // profile alone and writes any stored settings itself.
        QFile::remove(settingsPath);
        // The lambdas capture this, so the dialog asks for both paths each time it needs them and
        // always gets the fixture's current strings.
        dialog = std::make_unique<TfrmSettings>([this] { return settingsPath; },
                                                [this] { return profilePath; });
    }
    void open() {
        dialog->show();
        // Making the dialog the active window lets its fields take keyboard focus, which the
        // key-typing and focus-leaving tests depend on.
        QApplication::setActiveWindow(dialog.get());
    }
    // A fresh IniFile over the path on each call, so every read sees what the dialog has written
    // by then.
    IniFile settings() const { return IniFile(settingsPath); }
    vorlin::formats::TOptionsPanel& panel() { return *dialog->Panel; }
    vorlin::formats::TFormatChooser& chooser() { return *dialog->Chooser; }
    // Chooses a format row in the dialog's chooser, expanding its category first.
    void choose(const QString& name) {
        // The format edit is clicked first, and then every collapsed category is expanded, so that
        // all format rows are present in lst1 before the search by text.
        chooser().edt1Click();
        for (int category = 0; category < vorlin::formats::kCategoryCount; ++category) {
            const int group = chooser().groupRow(category);
            if (dialog->lst1->row(group)->Info.Collapsed)
                chooser().ExpandGroup(group);
        }
        // The first row whose text equals the name is chosen; row indexes are only meaningful
        // after the expansion above.
        for (int i = 0; i < dialog->lst1->count(); ++i) {
            if (dialog->lst1->item(i)->text() == name) {
                chooser().ChooseRow(i);
                return;
            }
        }
        // A non-fatal failure, so the calling test goes on and reports its later expectations too.
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    static void pick(QComboBox* box, const QString& entry) {
        const int index = box->findText(entry);
        // findText gives -1 for a missing entry; the ASSERT returns from this helper only, and the
        // test continues with the box unchanged.
        ASSERT_GE(index, 0) << entry.toStdString();
        box->setCurrentIndex(index);
    }

    // Declared before dialog, so it is built first and destroyed last, and it records every
    // message box and beep for the dialog's whole lifetime.
    vorlin::widgets::ScopedDialogRecorder dialogs;
    QString settingsPath;
    QString profilePath;
    std::unique_ptr<TfrmSettings> dialog;
};

// With no settings file, the dialog opens on format code 1: the edit shows the long name and
// CurFormatName the short one.
TEST_F(SettingsDialogTest, FirstOpeningEditsTheH264FormatUnderItsShortName) {
    open();
    EXPECT_EQ(dialog->size(), QSize(475, 370));
    EXPECT_EQ(dialog->edt1->text(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(dialog->CurFormatName(), "iPod Video MPEG-4");
    EXPECT_EQ(dialog->CurFormatCode(), "1");
    EXPECT_EQ(panel().cmbVideoEncoder->currentText(), "H264");
    EXPECT_TRUE(panel().grpbxVideo->isEnabled());

    // Counts formatCommitted emissions; Ok must emit it exactly once.
    QSignalSpy committed(dialog.get(), &TfrmSettings::formatCommitted);
    dialog->btnOkClick();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(committed.count(), 1);
    const IniFile s = settings();
    EXPECT_EQ(s.readString("settings", "FormatName", ""), "iPod Video MPEG-4");
    EXPECT_EQ(s.readString("settings", "FormatCode", ""), "1");
    EXPECT_EQ(s.readString("formatInfo1", "Description", ""), "iPod Video MPEG-4");
    EXPECT_EQ(s.readString("formatInfo1", "paraVideoEncoder", ""), "libx264");
    // The profile's H.264 values that are valid; its "false" bit-exact flag is not copied.
    EXPECT_EQ(s.readString("formatInfo1", "paraGop", ""), "300");
    EXPECT_EQ(s.readString("formatInfo1", "paraCoder", ""), "0");
    // Only the profile's valid H.264 values are copied into formatInfo1, so paraBitExact must be
    // absent rather than empty.
    EXPECT_FALSE(s.valueExists("formatInfo1", "paraBitExact"));
}

TEST_F(SettingsDialogTest, OkAfterChoosingAviWritesTheCompleteSection) {
    open();
    choose("AVI Video (*.avi)");
    // The AVI row carries format code 104, so its values go to section formatInfo104.
    EXPECT_EQ(dialog->CurFormatCode(), "104");
    // The panel followed the switch to the AVI profile.
    EXPECT_EQ(panel().cmbVideoEncoder->count(), 4);
    EXPECT_EQ(panel().cmbAudioEncoder->currentText(), "MP3");
    pick(panel().cmbVideoSize, "640x480");
    pick(panel().cmbVideoEncoder, "Xvid");
    pick(panel().cmbZoom, "Pan and Scan");
    pick(panel().cmbChannel, "mono 1 channel");
    pick(panel().cmbVolume, "150%");
    // A typed value not in the list is stored with index -1 and its text as the para value, as
    // iAudioBitRate -1 and paraAudioBitRate 112 below show.
    panel().cmbAudioBitRate->setEditText("112");

    dialog->btnOkClick();
    const IniFile s = settings();
    // Each i-key holds the combo index and each para-key the value passed on. For example, 150% is
    // entry 5 and gives paraVolume 384 = 150 × 256 / 100, and the Xvid entry becomes libxvid.
    const std::pair<const char*, const char*> expected[] = {
        {"Description", "AVI Video (*.avi)"},
        {"iVideoSize", "3"},
        {"iVideoBitRate", "0"},
        {"iVideoEncoder", "1"},
        {"iFrameRate", "0"},
        {"iSampleRate", "0"},
        {"iAudioBitRate", "-1"},
        {"iChannel", "1"},
        {"iVolume", "5"},
        {"iAudioEncoder", "0"},
        {"paraVideoSize", "640x480"},
        {"paraVideoBitRate", "as source"},
        {"paraFrameRate", "as source"},
        {"paraZoom", "pan"},
        {"paraVideoEncoder", "libxvid"},
        {"paraSampleRate", "as source"},
        {"paraAudioBitRate", "112"},
        {"paraChannel", "1"},
        {"paraVolume", "384"},
        {"paraAudioEncoder", "libmp3lame"},
    };
    // The "<absent>" default tells a missing key apart from one stored as an empty string.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(s.readString("formatInfo104", key, "<absent>"), value) << key;
    // Ok also stores the chosen code and name in the settings section, and writes "0" for each of
    // category keys 0 to 2 under lstformat.
    EXPECT_EQ(s.readString("settings", "FormatCode", ""), "104");
    EXPECT_EQ(s.readString("settings", "FormatName", ""), "AVI Video (*.avi)");
    // Categories opened in the dialog are stored with it.
    for (const char* key : {"0", "1", "2"})
        EXPECT_EQ(s.readString("lstformat", key, ""), "0") << key;
}

// Ok on a full disk says why, leaves the stored settings as they were and keeps the dialog
// open; Ok once the disk has room again stores the format.
TEST_F(SettingsDialogTest, OkThatCannotWriteSaysWhyAndKeepsTheDialogOpen) {
    // Stored settings are seeded first, so the unchanged-bytes check compares against real content
    // and not an empty file.
    settings().writeString("settings", "FormatCode", "205");
    settings().writeString("settings", "FormatName", "OGG Vorbis Audio Codec (*.ogg)");
    const QByteArray before = readAll(settingsPath);
    open();
    choose("AVI Video (*.avi)");
    QSignalSpy committed(dialog.get(), &TfrmSettings::formatCommitted);
    {
        // The disk is full only inside this block; leaving it gives back room before the second
        // click.
        vorlin::test::ScopedFullDisk full;
        // A real mouse click on btnOk, so the path through the button's signal is the one tested.
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    }
    // Exactly one Warning box, naming the format, the settings path and the system's error text.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    const QString told = dialogs->shown[0].text;
    EXPECT_EQ(dialogs->shown[0].title, "Warning");
    EXPECT_TRUE(told.contains("AVI Video (*.avi)")) << told.toStdString();
    EXPECT_TRUE(told.contains(settingsPath)) << told.toStdString();
    EXPECT_TRUE(told.contains("No space left on device")) << told.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(committed.count(), 0);
    // The bytes on disk are unchanged, so the failed save left no partial write.
    EXPECT_EQ(readAll(settingsPath), before);

    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(committed.count(), 1);
    EXPECT_EQ(settings().readString("settings", "FormatCode", ""), "104");
    EXPECT_EQ(settings().readString("settings", "FormatName", ""), "AVI Video (*.avi)");
    // The successful second Ok adds no message box.
    EXPECT_EQ(dialogs->shown.size(), 1u);
}

TEST_F(SettingsDialogTest, CancelAndTheCloseButtonWriteNothing) {
    settings().writeString("settings", "FormatCode", "205");
    settings().writeString("settings", "FormatName", "OGG Vorbis Audio Codec (*.ogg)");
    const QByteArray before = readAll(settingsPath);
    // Round 0 leaves through Cancel and round 1 through the close button, each after changing the
    // format and its encoder.
    for (int round = 0; round < 2; ++round) {
        open();
        choose("AVI Video (*.avi)");
        pick(panel().cmbVideoEncoder, "Xvid");
        if (round == 0)
            dialog->btnCancelClick();
        else
            dialog->close();
        EXPECT_FALSE(dialog->isVisible());
        // The round is streamed into the failure so a mismatch shows which way of leaving wrote.
        EXPECT_EQ(readAll(settingsPath), before) << round;
    }
    // Opened again, the dialog shows the stored format, not the abandoned choice.
    open();
    // Reopened, the dialog shows the stored code 205 and its name, not the abandoned AVI choice.
    EXPECT_EQ(dialog->CurFormatCode(), "205");
    EXPECT_EQ(dialog->edt1->text(), "OGG Vorbis Audio Codec (*.ogg)");
    // The expansions were not kept: the category rows alone.
    EXPECT_EQ(dialog->lst1->count(), vorlin::formats::kCategoryCount);
}

// Stored values with index -1 are typed values. On opening they appear as the box text, and a zoom
// value not in the list ("center") leaves the zoom box with no selection.
TEST_F(SettingsDialogTest, TypedValueShowsOnOpeningButNotAfterASwitchAndBack) {
    settings().writeString("settings", "FormatCode", "104");
    settings().writeString("settings", "FormatName", "AVI Video (*.avi)");
    settings().writeString("formatInfo104", "iVideoSize", "-1");
    settings().writeString("formatInfo104", "paraVideoSize", "642x480");
    settings().writeString("formatInfo104", "iVideoBitRate", "-1");
    settings().writeString("formatInfo104", "paraVideoBitRate", "1800");
    settings().writeString("formatInfo104", "iFrameRate", "-1");
    settings().writeString("formatInfo104", "paraFrameRate", "24");
    settings().writeString("formatInfo104", "paraZoom", "center");
    open();
    EXPECT_EQ(panel().cmbVideoSize->currentText(), "642x480");
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "1800");
    EXPECT_EQ(panel().cmbFrameRate->currentText(), "24");
    EXPECT_EQ(panel().cmbZoom->currentIndex(), -1);

    // Switching away and back reloads the AVI lists from the profile, and the typed values from
    // the settings are not shown again.
    choose("MPEG-1 Video (*.mpg)");
    choose("AVI Video (*.avi)");
    EXPECT_EQ(panel().cmbVideoSize->currentText(), "");
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "");
    EXPECT_EQ(panel().cmbFrameRate->currentIndex(), -1);

    // Ok with nothing in the zoom field leaves "center" as it was.
    dialog->btnOkClick();
    // Ok with the zoom and size fields empty leaves the stored paraZoom "center" and iVideoSize -1
    // as they were.
    EXPECT_EQ(settings().readString("formatInfo104", "paraZoom", ""), "center");
    EXPECT_EQ(settings().readString("formatInfo104", "iVideoSize", ""), "-1");
}

// A constant-quality format shows its quality where others show the bit rate, takes a typed
// one and stores it under its own keys; a copying format offers nothing else to tune.
TEST_F(SettingsDialogTest, QualityFormatsStoreTheirQualityAndCopyFormatsOnlyCopy) {
    open();
    // Reads the text of the label that the bit-rate box's "caption" property points to.
    const auto caption = [this] {
        return qobject_cast<QLabel*>(panel().cmbVideoBitRate->property("caption").value<QObject*>())
            ->text();
    };
    // This row is format code 302; its bit-rate box lists qualities, and its caption reads as a
    // quality.
    choose("MP4 - H.265/HEVC, source size (*.mp4)");
    EXPECT_EQ(caption(), "Quality (CRF):");
    // The profile's qualities, not bit rates.
    EXPECT_EQ(panel().cmbVideoBitRate->itemText(0), "18");
    EXPECT_EQ(panel().cmbVideoEncoder->currentText(), "H265");
    QLineEdit* quality = panel().cmbVideoBitRate->lineEdit();
    // Selecting all first makes the typed "27" replace the box text instead of being appended to
    // it.
    quality->selectAll();
    QTest::keyClicks(quality, "27");
    dialog->btnOkClick();
    // A quality is stored under paraQuality and iQuality (-1 because it was typed), and no
    // paraVideoBitRate is written for this format.
    EXPECT_EQ(settings().readString("formatInfo302", "paraQuality", ""), "27");
    EXPECT_EQ(settings().readString("formatInfo302", "iQuality", ""), "-1");
    EXPECT_FALSE(settings().valueExists("formatInfo302", "paraVideoBitRate"));
    EXPECT_EQ(settings().readString("formatInfo302", "paraVideoEncoder", ""), "libx265");

    open();
    // Reopening shows the typed quality again, because it was stored with index -1.
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "27");
    choose("AVI Video (*.avi)");
    EXPECT_EQ(caption(), "BitRate (Kbps):");
    // The copying format is code 300: both encoders show Copy, the tuning boxes are disabled, and
    // both are stored as "copy".
    choose("MP4 - Same as source, no re-encoding (*.mp4)");
    EXPECT_EQ(panel().cmbVideoEncoder->currentText(), "Copy");
    EXPECT_EQ(panel().cmbAudioEncoder->currentText(), "Copy");
    for (QComboBox* box : {panel().cmbVideoSize, panel().cmbVideoBitRate, panel().cmbFrameRate,
                           panel().cmbZoom, panel().cmbSamplerate, panel().cmbAudioBitRate})
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    dialog->btnOkClick();
    EXPECT_EQ(settings().readString("formatInfo300", "paraVideoEncoder", ""), "copy");
    EXPECT_EQ(settings().readString("formatInfo300", "paraAudioEncoder", ""), "copy");
}

TEST_F(SettingsDialogTest, AudioFormatsDisableWhatTheyLack) {
    // Code 200 is an audio format, so every video box starts disabled while the audio rate boxes
    // are enabled.
    settings().writeString("settings", "FormatCode", "200");
    open();
    for (QComboBox* box : {panel().cmbVideoSize, panel().cmbVideoEncoder, panel().cmbVideoBitRate,
                           panel().cmbFrameRate, panel().cmbZoom})
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    EXPECT_TRUE(panel().cmbAudioBitRate->isEnabled());
    EXPECT_TRUE(panel().cmbSamplerate->isEnabled());

    // WAV has no audio bit-rate list, so only that box goes off while encoder and volume stay on.
    choose("WAV - Waveform Audio (*.wav)"); // no audio bit-rate list
    EXPECT_FALSE(panel().cmbAudioBitRate->isEnabled());
    EXPECT_TRUE(panel().cmbAudioEncoder->isEnabled());
    EXPECT_TRUE(panel().cmbVolume->isEnabled());
    choose("AVI Video (*.avi)");
    EXPECT_TRUE(panel().cmbVideoSize->isEnabled());
    EXPECT_TRUE(panel().cmbAudioBitRate->isEnabled());

    // A format code that has no profile section: every field is off.
    dialog->Chooser->CurFormatCode = "77";
    // Loading lists for code 77, which has no profile section, leaves every box empty and
    // disabled.
    panel().LoadOptionLists("77");
    EXPECT_FALSE(panel().cmbAudioEncoder->isEnabled());
    EXPECT_EQ(panel().cmbVideoSize->count(), 0);
}

TEST_F(SettingsDialogTest, GsmOverridesTheShownRateAndChannelsAndVolumeIsScaled) {
    // The profile is edited before opening, so format 204 offers a GSM entry next to pcm_s16.
    IniFile(profilePath).writeString("formatInfo204", "AudioEncoder", "pcm_s16,GSM");
    settings().writeString("settings", "FormatCode", "204");
    open();
    pick(panel().cmbAudioEncoder, "GSM");
    pick(panel().cmbSamplerate, "44100");
    pick(panel().cmbChannel, "stereo 2 channels");
    pick(panel().cmbVolume, "100%");
    dialog->btnOkClick();
    const IniFile s = settings();
    EXPECT_EQ(s.readString("formatInfo204", "paraAudioEncoder", ""), "libgsm");
    // With GSM, the stored rate is forced to 8000 and the channel to 1, whatever was picked;
    // iSampleRate keeps index 5 of the 44100 entry that was shown.
    EXPECT_EQ(s.readString("formatInfo204", "paraSampleRate", ""), "8000");
    EXPECT_EQ(s.readString("formatInfo204", "paraChannel", ""), "1");
    EXPECT_EQ(s.readString("formatInfo204", "iSampleRate", ""), "5"); // what was shown
    // 100% gives 256; the volume is scaled as percent × 256 / 100.
    EXPECT_EQ(s.readString("formatInfo204", "paraVolume", ""), "256");
    EXPECT_FALSE(s.valueExists("formatInfo204", "paraVideoEncoder"));

    open();
    pick(panel().cmbAudioEncoder, "pcm_s16");
    pick(panel().cmbVolume, "25%");
    dialog->btnOkClick();
    // Back on pcm_s16, the shown 44100 is stored again, and 25% gives 64 (25 × 256 / 100).
    EXPECT_EQ(settings().readString("formatInfo204", "paraSampleRate", ""), "44100");
    EXPECT_EQ(settings().readString("formatInfo204", "paraVolume", ""), "64");
    EXPECT_EQ(settings().readString("formatInfo204", "paraAudioEncoder", ""), "pcm_s16le");
}

TEST_F(SettingsDialogTest, DefaultShowsTheProfileDefaultsAndWritesNothing) {
    settings().writeString("settings", "FormatCode", "104");
    open();
    pick(panel().cmbVideoEncoder, "msmpeg4");
    pick(panel().cmbZoom, "Letterbox");
    panel().cmbVideoSize->setEditText("100x100");
    // Captured after the edits but before Default, so any write by Default would change these
    // bytes.
    const QByteArray before = readAll(settingsPath);
    dialog->btnDefaultClick();
    // Default puts the profile's default entry in each field, overriding the typed size and the
    // picked encoder and zoom.
    EXPECT_EQ(panel().cmbVideoSize->currentText(), "640x480");
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "1500");
    EXPECT_EQ(panel().cmbFrameRate->currentText(), "29.97");
    EXPECT_EQ(panel().cmbVideoEncoder->currentText(), "MPEG-4");
    EXPECT_EQ(panel().cmbSamplerate->currentText(), "44100");
    EXPECT_EQ(panel().cmbVolume->currentText(), "100%");
    EXPECT_EQ(panel().cmbZoom->currentText(), "Full screen");
    EXPECT_EQ(readAll(settingsPath), before);
}

TEST_F(SettingsDialogTest, FrameSizeKeysAndExitCheck) {
    settings().writeString("settings", "FormatCode", "104");
    open();
    QLineEdit* edit = panel().cmbVideoSize->lineEdit();
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, "641xa4x79");
    // The key filter keeps digits and a single x: 'a' and the second 'x' are dropped, so
    // "641xa4x79" becomes 641x479 with two beeps.
    EXPECT_EQ(edit->text(), "641x479");
    EXPECT_EQ(dialogs->beeps, 2); // the letter and the second "x"
    // Ctrl+V into the frame size is refused with a beep only; it shows no message.
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialogs->beeps, 3);
    EXPECT_TRUE(dialogs->shown.empty()); // the frame size only beeps

    // Leaving the field for another one runs the check.
    panel().cmbVideoBitRate->lineEdit()->setFocus(Qt::TabFocusReason);
    // Moving focus to another field runs the check. Each odd dimension is lowered to the even
    // number below it, so 641x479 becomes 640x478, and a message names the corrected value.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].title, "Input Error!");
    EXPECT_EQ(dialogs->shown[0].text,
              "Frame Size must be a multiple of 2.\nThe correct value:640x478");
    EXPECT_EQ(panel().cmbVideoSize->currentText(), "640x478");

    // An empty message means none is expected: joining an empty message list gives an empty
    // string.
    struct {
        const char* typed;
        const char* after;
        const char* message; // empty: no message
    } const cases[] = {
        {"0x0", "2x2", "Frame Size must be a multiple of 2.\nThe correct value:2x2"},
        {"As Source", "As Source", ""},
        {"720x576", "720x576", ""},
        {"720", "320x240", "Frame Size is not a valid value!"}, // shows the second entry
    };
    panel().cmbVideoSize->setCurrentIndex(0);
    for (const auto& c : cases) {
        dialogs->shown.clear();
        panel().cmbVideoSize->setEditText(c.typed);
        // The exit check is called directly rather than by moving focus, so each case runs the
        // check exactly once.
        panel().cmbVideoSizeExit();
        // "0x0" is raised to 2x2 with the multiple-of-2 message. "720" has no x, so it is invalid
        // and falls back to the list's second entry.
        EXPECT_EQ(dialogs->messages().join("|"), c.message) << c.typed;
        EXPECT_EQ(panel().cmbVideoSize->currentText(), c.after) << c.typed;
    }
}

TEST_F(SettingsDialogTest, NumericFieldsRefuseLettersAndPasteWithAMessage) {
    settings().writeString("settings", "FormatCode", "104");
    open();
    // The clipboard holds digits, so the refused paste tests the paste itself and not the pasted
    // text.
    QApplication::clipboard()->setText("999");
    for (QComboBox* box :
         {panel().cmbVideoBitRate, panel().cmbSamplerate, panel().cmbAudioBitRate}) {
        SCOPED_TRACE(box->objectName().toStdString());
        // The recorder is reset for each box, so the counts of four apply to one box only.
        dialogs->shown.clear();
        dialogs->beeps = 0;
        QLineEdit* edit = box->lineEdit();
        edit->setFocus();
        edit->clear();
        // Traced: "12.5k" keeps 1, 2 and 5 and refuses '.' and 'k' (2 refusals), the paste is
        // refused (3), Backspace leaves "12", and "q3" refuses q (4) and adds 3, giving "123".
        QTest::keyClicks(edit, "12.5k");
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Keys typed with the focus on the box reach its line edit through the box.
        QTest::keyClicks(box, "q3");
        EXPECT_EQ(edit->text(), "123");
        EXPECT_EQ(dialogs->messages(), QStringList(4, QStringLiteral("Please enter numerical.")));
        EXPECT_EQ(dialogs->beeps, 4);
    }
}

TEST_F(SettingsDialogTest, InvalidRatesFallBackToTheSecondEntry) {
    settings().writeString("settings", "FormatCode", "104");
    open();
    // setEditText bypasses the key filter, so the exit checks below see text that could not have
    // been typed.
    panel().cmbVideoBitRate->setEditText("fast");
    panel().cmbVideoBitRateExit();
    panel().cmbAudioBitRate->setEditText("96.5");
    panel().cmbAudioBitRateExit(); // decimals are fine for audio
    panel().cmbSamplerate->setEditText("44.1");
    panel().cmbSamplerateExit();
    EXPECT_EQ(dialogs->messages(), (QStringList{"Video BitRate is not a valid value!",
                                                "Audio SampleRate is not a valid value!"}));
    // The invalid video rate and sample rate each fall back to the list's second entry (512 and
    // 22050), and each shows a message; the audio rate 96.5 is kept without one.
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "512");
    EXPECT_EQ(panel().cmbAudioBitRate->currentText(), "96.5");
    EXPECT_EQ(panel().cmbSamplerate->currentText(), "22050");

    // With fewer than two entries nothing is selected for the user.
    IniFile(profilePath).writeString("formatInfo104", "VideoBitRate", "1000");
    // After the profile lists only one video bit rate, the lists are reloaded; with no second
    // entry, an invalid value stays in the box.
    panel().LoadOptionLists("104");
    panel().cmbVideoBitRate->setEditText("fast");
    panel().cmbVideoBitRateExit();
    EXPECT_EQ(panel().cmbVideoBitRate->currentText(), "fast");
}

} // namespace
