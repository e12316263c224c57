/*
 * Builds the settings dialog, which pairs a TFormatChooser (field edt1, its button and list lst1)
 * with a TOptionsPanel. On show, FormShow reads the current format code and name from the
 * [settings] section and fills the panel. A later change of edt1's text means another format was
 * picked, and the panel reloads for it; showing_ mutes that while FormShow runs, so the panel is
 * filled once with RestoreOnShow. Ok writes the format's section, then the current code and name,
 * then the chooser's group states, and emits formatCommitted only when all succeed.
 */
#include "formats/windows/WinSettings.h"

#include "formats/windows/FormatChooser.h"
#include "formats/IniFile.h"
#include "formats/windows/OptionsPanel.h"
#include "formats/OutputOptions.h"
#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

using vorlin::formats::IniFile;

namespace {
// The section holding the current FormatCode and FormatName.
const QString kSettingsSection = QStringLiteral("settings");
}

// The file paths come from functions called at each read, so every read uses the path current at
// that moment.
TfrmSettings::TfrmSettings(std::function<QString()> settingsFile,
                           std::function<QString()> formatFile, QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)), formatFile_(std::move(formatFile)) {
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    lblFormat = new QLabel(QStringLiteral("Output Format:"), this);
    edt1 = new QLineEdit(this);
    edt1->setObjectName(QStringLiteral("edt1"));
    edt1->setReadOnly(true);
    edt1->setCursor(Qt::ArrowCursor);
    edt1->setTextMargins(4, 0, 20, 0);
    lblFormat->setBuddy(edt1);
    imgbtn1 = vorlin::formats::TFormatChooser::makeFieldButton(edt1);
    lst1 = new vorlin::formats::TFormatList(this);
    Chooser = new vorlin::formats::TFormatChooser(vorlin::formats::ChooserHost::SettingsDialog,
                                                  edt1, imgbtn1, lst1, settingsFile_, this);
    connect(edt1, &QLineEdit::textChanged, this, &TfrmSettings::edt1Change);

    Panel = new vorlin::formats::TOptionsPanel(this, settingsFile_, formatFile_);

    btnDefault = new QPushButton(QStringLiteral("&Default"), this);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnOk = new QPushButton(QStringLiteral("&Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter presses Ok only: the other buttons never become the default when focused.
    for (QPushButton* b : {btnDefault, btnOk, btnCancel})
        b->setAutoDefault(false);
    btnOk->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(lblFormat);
    formatRow->addWidget(edt1, 1);
    auto* groups = new QHBoxLayout;
    groups->addWidget(Panel->grpbxVideo, 1);
    groups->addWidget(Panel->grpbxAudio, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(btnDefault);
    buttonRow->addStretch(1);
    buttonRow->addWidget(buttons);
    auto* form = new QVBoxLayout(this);
    form->addLayout(formatRow);
    form->addLayout(groups, 1);
    form->addLayout(buttonRow);
    resize(kWidth, kHeight);
    // lst1 was created before the panel and buttons; raising it keeps those siblings from covering
    // the list when it opens.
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
    if (!event->spontaneous())
        FormShow();
}

// The lists are loaded before restoring, because restoring selects entries in them. A missing code
// or name falls back to "1" and "iPod Video MPEG-4".
void TfrmSettings::FormShow() {
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    showing_ = true;
    Chooser->BuildFormatList();
    const IniFile settings(settingsFile_());
    Chooser->CurFormatCode =
        settings.readString(kSettingsSection, QStringLiteral("FormatCode"), QStringLiteral("1"));
    Chooser->CurFormatName = settings.readString(kSettingsSection, QStringLiteral("FormatName"),
                                                 QStringLiteral("iPod Video MPEG-4"));
    Panel->LoadOptionLists(Chooser->CurFormatCode);
    Panel->RestoreOnShow(Chooser->CurFormatCode);
    showing_ = false;
}

void TfrmSettings::edt1Change() {
    // Text set while FormShow runs is ignored, so the saved values shown there are not replaced by
    // RestoreOnSwitch.
    if (showing_)
        return;
    Panel->LoadOptionLists(Chooser->CurFormatCode);
    Panel->RestoreOnSwitch(Chooser->CurFormatCode);
}

// The order is fixed: the format's section first, then the current code and name, then the group
// states. A failure stops at that step; the steps already written stay written.
void TfrmSettings::btnOkClick() {
    IniFile settings(settingsFile_());
    QString why;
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
    // When the group states fail, the format section and current format are already stored, but
    // the dialog stays open and formatCommitted is not emitted.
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
    // The error is taken before the restoring write, which may replace errorString.
    storeError_ = settings.errorString();
    settings.writeString(kSettingsSection, QStringLiteral("FormatCode"), oldCode);
    return false;
}

void TfrmSettings::btnCancelClick() {
    reject();
}

// Only changes what the panel shows; nothing is written until Ok.
void TfrmSettings::btnDefaultClick() {
    Panel->ApplyProfileDefaults(Chooser->CurFormatCode);
}
