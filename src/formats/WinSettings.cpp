/*
 * Builds the modal output settings dialog at fixed positions: a format chooser made of a read-only
 * field, its arrow button and a drop-down list, plus the video and audio groups of an options
 * panel. Opening the dialog rebuilds the list and reads the stored format code and name. It then
 * loads that format's option lists and restores the values shown. Later changes of the field text
 * reload the lists for the newly chosen format. Ok writes the format's section, then the current
 * code and name, then the category states, and accepts only when all three succeed.
 */
#include "formats/WinSettings.h"

#include "formats/FormatChooser.h"
#include "formats/IniFile.h"
#include "formats/OptionsPanel.h"
#include "formats/OutputOptions.h"
#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

using vorlin::formats::IniFile;

namespace {
const QString kSettingsSection = QStringLiteral("settings");
}

// Both file functions are kept and called at each use, so every read and write goes to the path
// they return at that moment.
TfrmSettings::TfrmSettings(std::function<QString()> settingsFile,
                           std::function<QString()> formatFile, QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)), formatFile_(std::move(formatFile)) {
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    lblFormat = new QLabel(QStringLiteral("Output Format:"), this);
    lblFormat->setGeometry(12, 15, 90, 22);
    edt1 = new QLineEdit(this);
    edt1->setObjectName(QStringLiteral("edt1"));
    edt1->setGeometry(104, 15, 359, 22);
    edt1->setReadOnly(true);
    edt1->setCursor(Qt::ArrowCursor);
    edt1->setFocusPolicy(Qt::ClickFocus);
    edt1->setTextMargins(4, 0, 20, 0);
    imgbtn1 = new QToolButton(this);
    imgbtn1->setObjectName(QStringLiteral("imgbtn1"));
    imgbtn1->setArrowType(Qt::DownArrow);
    // The arrow sits inside the right end of the field (104 + 359 - 19 = 444, while the field ends
    // at 463); the 20-pixel right text margin keeps text from running under it.
    imgbtn1->setGeometry(104 + 359 - 19, 17, 17, 18);
    imgbtn1->setFocusPolicy(Qt::NoFocus);
    lst1 = new vorlin::formats::TFormatList(this);
    Chooser = new vorlin::formats::TFormatChooser(vorlin::formats::ChooserHost::SettingsDialog,
                                                  edt1, imgbtn1, lst1, settingsFile_, this);
    connect(edt1, &QLineEdit::textChanged, this, &TfrmSettings::edt1Change);

    Panel = new vorlin::formats::TOptionsPanel(this, settingsFile_, formatFile_);
    Panel->grpbxVideo->setGeometry(10, 48, 222, 268);
    Panel->grpbxAudio->setGeometry(242, 48, 222, 268);

    btnDefault = new QPushButton(QStringLiteral("&Default"), this);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnDefault->setGeometry(10, 328, 84, 28);
    btnOk = new QPushButton(QStringLiteral("&Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(288, 328, 84, 28);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(380, 328, 84, 28);
    // Enter in a typed field must not press a button behind the user's back.
    for (QPushButton* b : {btnDefault, btnOk, btnCancel})
        b->setAutoDefault(false);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
    // The list is created before the panel, whose group boxes would otherwise cover it when it
    // drops down.
    lst1->raise();
}

QString TfrmSettings::CurFormatName() const {
    return Chooser->CurFormatName;
}

QString TfrmSettings::CurFormatCode() const {
    return Chooser->CurFormatCode;
}

void TfrmSettings::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events sent by the window system, such as restoring a minimised window, do not reload
    // the values, so edits in progress stay.
    if (!event->spontaneous())
        FormShow();
}

void TfrmSettings::FormShow() {
    setFixedSize(kWidth, kHeight);
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    // BuildFormatList sets the field text, which would call edt1Change and restore the switch
    // values; the flag makes edt1Change return until RestoreOnShow has run.
    showing_ = true;
    Chooser->BuildFormatList();
    const IniFile settings(settingsFile_());
    Chooser->CurFormatCode =
        settings.readString(kSettingsSection, QStringLiteral("FormatCode"), QStringLiteral("1"));
    Chooser->CurFormatName = settings.readString(kSettingsSection, QStringLiteral("FormatName"),
                                                 QStringLiteral("iPod Video MPEG-4"));
    // The lists must be loaded first, because restoring picks entries from them by index.
    Panel->LoadOptionLists(Chooser->CurFormatCode);
    Panel->RestoreOnShow(Chooser->CurFormatCode);
    showing_ = false;
}

// The chooser sets CurFormatCode before it changes the field text, so the code read here is
// already the new format's.
void TfrmSettings::edt1Change() {
    if (showing_)
        return;
    Panel->LoadOptionLists(Chooser->CurFormatCode);
    Panel->RestoreOnSwitch(Chooser->CurFormatCode);
}

void TfrmSettings::btnOkClick() {
    IniFile settings(settingsFile_());
    QString why;
    // The format section is written first; the current code and name follow only when it
    // succeeded, and the text of the first error is shown.
    if (!vorlin::formats::WriteFormatSettings(settings, IniFile(formatFile_()),
                                              Chooser->CurFormatCode, Chooser->CurFormatName,
                                              Panel->Shown()))
        why = settings.errorString();
    else if (!storeCurrentFormat(settings))
        why = storeError_;
    if (!why.isEmpty()) {
        // The dialog stays, so that the user can try again or cancel.
        vorlin::widgets::dialogs().warn(this, QStringLiteral("Warning"),
                                        "Cannot save the settings of " + Chooser->CurFormatName +
                                            " in the settings file " + settings.path() + ": " +
                                            why);
        return;
    }
    // The format settings are already stored at this point; when the category states cannot be
    // written, the dialog stays open.
    if (!Chooser->SaveGroupStates())
        return; // told by the chooser
    emit formatCommitted();
    accept();
}

bool TfrmSettings::storeCurrentFormat(IniFile& settings) {
    // The code decides what a run converts to: it is stored first, and put back when the name
    // cannot follow, so that the two never disagree.
    const QString oldCode =
        settings.readString(kSettingsSection, QStringLiteral("FormatCode"), QString());
    if (!settings.writeString(kSettingsSection, QStringLiteral("FormatCode"),
                              Chooser->CurFormatCode)) {
        storeError_ = settings.errorString();
        return false;
    }
    if (settings.writeString(kSettingsSection, QStringLiteral("FormatName"),
                             Chooser->CurFormatName))
        return true;
    // The error is taken before the code is put back, so the restoring write cannot replace it;
    // that write's own result is not checked.
    storeError_ = settings.errorString();
    settings.writeString(kSettingsSection, QStringLiteral("FormatCode"), oldCode);
    return false;
}

void TfrmSettings::btnCancelClick() {
    reject();
}

void TfrmSettings::btnDefaultClick() {
    // Nothing is written here; the defaults reach the settings file only through Ok.
    Panel->ApplyProfileDefaults(Chooser->CurFormatCode);
}
