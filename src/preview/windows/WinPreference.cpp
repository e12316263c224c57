/*
 * Shows and stores the snapshot and work-priority preferences kept in the "settings" section of
 * the settings file. Each program-driven show reloads every control from the file and substitutes
 * the default output folder when the stored one cannot be written to. The click handlers keep at
 * least one snapshot size and one format checked, and they tie the quality spin edit and slider to
 * one value from 1 to 100. Browse stores a newly chosen folder in the file at once. The other
 * settings are written only by Ok, which keeps the dialog open if any write fails, while Default
 * resets the controls without writing anything.
 */
#include "preview/windows/WinPreference.h"

#include "formats/IniFile.h"
#include "formats/OutputFolder.h"
#include "formats/windows/WinDirectory.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"
#include "widgets/Named.h"
#include "widgets/ThemeManager.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>

using vorlin::formats::IniFile;
using vorlin::widgets::named;

namespace {

const QString kSettings = QStringLiteral("settings");
// Index of "Normal" among "Idle", "Normal", "Lower", "Lowest".
constexpr int kNormalPriority = 1;

QLabel* label(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}

} // namespace

// The hint becomes the spin edit's tool tip; its entries are joined with newlines, and the empty
// entry makes a blank line between the two paragraphs.
QString TfrmPreference::CompressionHint() {
    return QStringList{
        "Use Compression Quality to set the compression quality of the ",
        "JPEG image when writing out a snapshot jpeg image. Higher compression ",
        "results in a poorer picture quality, but a smaller file size. ",
        "",
        " The higher the Compression Quality value (up to a maximum of 100), ",
        "the better the image quality, but the larger the file size. ",
        "The lower the Compression Quality value (to a minimum of 1),",
        " the smaller the resulting file size, but at the expense of picture quality.",
    }
        .join('\n');
}

TfrmPreference::TfrmPreference(const QString& settingsFile, QWidget* parent)
    : QDialog(parent), settingsFile_(settingsFile) {
    setObjectName("frmPreference");
    setWindowTitle("Preference");
    setModal(true);

    edtSnapDirectory = named(new QLineEdit(this), "edtSnapDirectory");
    edtSnapDirectory->setReadOnly(true);
    btnBrows = named(new QPushButton("&Browse", this), "btnBrows");
    // Its own key: Ok has O.
    btnOpen = named(new QPushButton("O&pen", this), "btnOpen");

    ckSmallSize = named(new QCheckBox("Small Size", this), "ckSmallSize");
    ckFullSize = named(new QCheckBox("Full Size", this), "ckFullSize");
    ckBmp = named(new QCheckBox("BMP", this), "ckBmp");
    ckJpg = named(new QCheckBox("JPG", this), "ckJpg");
    // All four start checked, but FormShow replaces these states with the stored values before the
    // dialog appears.
    for (QCheckBox* box : {ckSmallSize, ckFullSize, ckBmp, ckJpg})
        box->setChecked(true);

    spedCmp = named(new QSpinBox(this), "spedCmp");
    spedCmp->setRange(1, 100);
    spedCmp->setToolTip(CompressionHint());
    trcCmp = named(new QSlider(Qt::Horizontal, this), "trcCmp");
    trcCmp->setRange(1, 100);
    trcCmp->setTickPosition(QSlider::TicksBelow);
    trcCmp->setTickInterval(10);
    trcCmp->setAccessibleName("Jpg Compression Quality");

    rdGrpPriority = named(new QGroupBox("Work priority", this), "rdGrpPriority");
    priorityButtons = new QButtonGroup(this);
    auto* row = new QHBoxLayout(rdGrpPriority);
    const char* priorities[] = {"Idle", "Normal", "Lower", "Lowest"};
    // Each radio's id in the button group is its index here, which is the number stored under the
    // priority key and passed to setPriorityIndex.
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(priorities[i], rdGrpPriority);
        priorityButtons->addButton(radio, i);
        row->addWidget(radio);
    }

    btnDefault = named(new QPushButton("&Default", this), "btnDefault");
    btnOk = named(new QPushButton("&Ok", this), "btnOk");
    btnOk->setDefault(true);
    btnCancel = named(new QPushButton("&Cancel", this), "btnCancel");
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->addWidget(label(this, "Snapshot folder:", edtSnapDirectory), 0, 0);
    grid->addWidget(edtSnapDirectory, 0, 1, 1, 2);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addStretch(1);
    folderButtons->addWidget(btnBrows);
    folderButtons->addWidget(btnOpen);
    grid->addLayout(folderButtons, 1, 1, 1, 2);
    grid->addWidget(label(this, "Snapshot size:", ckSmallSize), 2, 0);
    grid->addWidget(ckSmallSize, 2, 1);
    grid->addWidget(ckFullSize, 2, 2);
    grid->addWidget(label(this, "Snapshot format:", ckBmp), 3, 0);
    grid->addWidget(ckBmp, 3, 1);
    grid->addWidget(ckJpg, 3, 2);
    grid->addWidget(label(this, "Jpg Compression Quality:", spedCmp), 4, 0);
    auto* quality = new QHBoxLayout;
    quality->addWidget(spedCmp);
    quality->addWidget(trcCmp, 1);
    grid->addLayout(quality, 4, 1, 1, 2);
    grid->addWidget(new QLabel("(The higher the value, the better the image quality.)", this), 5, 0,
                    1, 3);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(btnDefault);
    buttonRow->addStretch(1);
    buttonRow->addWidget(buttons);
    auto* form = new QVBoxLayout(this);
    form->addLayout(grid);
    form->addWidget(rdGrpPriority);
    form->addStretch(1);
    form->addLayout(buttonRow);
    resize(kWidth, kHeight);

    connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);
    connect(ckFullSize, &QCheckBox::clicked, this, &TfrmPreference::ckFullSizeClick);
    connect(ckSmallSize, &QCheckBox::clicked, this, &TfrmPreference::ckSmallSizeClick);
    connect(ckBmp, &QCheckBox::clicked, this, &TfrmPreference::ckBmpClick);
    connect(ckJpg, &QCheckBox::clicked, this, &TfrmPreference::ckJpgClick);
    // The spin edit and slider feed each other through these two connections; the exchange stops
    // because setValue with the value already held emits no valueChanged.
    connect(trcCmp, &QSlider::valueChanged, this, &TfrmPreference::trcCmpChange);
    connect(spedCmp, &QSpinBox::valueChanged, this, &TfrmPreference::spedCmpChange);
}

int TfrmPreference::priorityIndex() const {
    // checkedId gives -1 when no radio is checked; the constructor checks none, so the index means
    // something only after FormShow or Default has set one.
    return priorityButtons->checkedId();
}

void TfrmPreference::setPriorityIndex(int index) {
    // A stored value outside the four shows "Normal": the conversion run ignores such a value
    // and runs at normal priority, and Ok then writes what the dialog shows.
    QAbstractButton* b = priorityButtons->button(index);
    if (!b)
        b = priorityButtons->button(kNormalPriority);
    b->setChecked(true);
}

void TfrmPreference::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmPreference::FormShow() {
    // Size and ranges are set again on every show, undoing any resize left over from the previous
    // opening.
    resize(kWidth, kHeight);
    spedCmp->setRange(1, 100);
    trcCmp->setRange(1, 100);
    vorlin::widgets::ThemeManager::applyMainTheme(this);

    IniFile ini(settingsFile_);
    QString folder =
        ini.readString(kSettings, "SnapOutPutDir", vorlin::platform::defaultOutputFolder());
    // A stored folder that can no longer be written to is replaced by the default folder, and the
    // replacement is written back to the file at once, before Ok or Cancel.
    if (!vorlin::platform::canWriteTo(folder)) {
        folder = vorlin::platform::defaultOutputFolder();
        ini.writeString(kSettings, "SnapOutPutDir", folder);
    }
    edtSnapDirectory->setText(folder);
    QPalette light = edtSnapDirectory->palette();
    light.setColor(QPalette::Base, palette().color(QPalette::Light));
    edtSnapDirectory->setPalette(light);

    // The boxes show what is stored (a flag is on only when it is exactly 1); should the
    // file hold no size or no format at all, the first one is shown on, as the click rules
    // would have kept it.
    const auto on = [&](const char* key) {
        return ini.readInteger(kSettings, key, 1) == 1;
    };
    ckFullSize->setChecked(on("snapFullSize"));
    ckSmallSize->setChecked(on("snapSmallSize"));
    if (!ckFullSize->isChecked() && !ckSmallSize->isChecked())
        ckFullSize->setChecked(true);
    ckBmp->setChecked(on("snapBmp"));
    ckJpg->setChecked(on("snapJpg"));
    if (!ckBmp->isChecked() && !ckJpg->isChecked())
        ckBmp->setChecked(true);
    // The quality controls are enabled only while JPG is checked.
    setQualityEnabled(ckJpg->isChecked());

    // A file without a quality gives 30; a stored value outside 1 to 100 is clamped by the ranges
    // of the spin edit and the slider.
    const int quality = ini.readInteger(kSettings, "jpgCmp", 30);
    spedCmp->setValue(quality);
    trcCmp->setValue(quality);
    setPriorityIndex(ini.readInteger(kSettings, "Priority", kNormalPriority));
}

void TfrmPreference::setQualityEnabled(bool on) {
    spedCmp->setEnabled(on);
    trcCmp->setEnabled(on);
}

void TfrmPreference::ckFullSizeClick() {
    // The clicked signal arrives after the box has toggled, so unchecking Full Size while Small
    // Size is off turns it straight back on and one size stays checked; the other three handlers
    // keep the same rule for their pairs.
    if (!ckSmallSize->isChecked())
        ckFullSize->setChecked(true);
}

void TfrmPreference::ckSmallSizeClick() {
    if (!ckFullSize->isChecked())
        ckSmallSize->setChecked(true);
}

void TfrmPreference::ckBmpClick() {
    if (!ckJpg->isChecked())
        ckBmp->setChecked(true);
}

void TfrmPreference::ckJpgClick() {
    if (!ckBmp->isChecked())
        ckJpg->setChecked(true);
    // This runs after the rule above, so a JPG box that was forced back on keeps the quality
    // controls enabled.
    setQualityEnabled(ckJpg->isChecked());
}

void TfrmPreference::trcCmpChange() {
    if (trcCmp->value() >= 1 && trcCmp->value() <= 100)
        spedCmp->setValue(trcCmp->value());
}

void TfrmPreference::spedCmpChange() {
    if (spedCmp->value() >= 1 && spedCmp->value() <= 100)
        trcCmp->setValue(spedCmp->value());
}

void TfrmPreference::btnBrowsClick() {
    // The folder chooser is made once and kept as a child of the dialog; its result code is not
    // checked, and its SelectedDir is passed on as it stands.
    if (!fmDirectory)
        fmDirectory = new TfmDirectory(this);
    fmDirectory->exec();
    vorlin::formats::OutputFolderRules rules = vorlin::formats::systemFolderRules();
    if (GlobalObj)
        rules.userName = GlobalObj->CurrentUserName();
    // The chosen folder is weighed against the one shown, under the system folder rules plus the
    // current user name when GlobalObj exists; an empty folder in the answer leaves both the file
    // and the field unchanged, after any warning.
    const vorlin::formats::OutputFolderChoice choice = vorlin::formats::ResolveChosenFolder(
        fmDirectory->SelectedDir, edtSnapDirectory->text(), rules);
    if (!choice.message.isEmpty())
        vorlin::widgets::dialogs().warn(this, "Warning", choice.message);
    if (choice.folder.isEmpty())
        return;
    // The new folder goes to the file straight away, so Cancel does not take it back.
    IniFile(settingsFile_).writeString(kSettings, "SnapOutPutDir", choice.folder);
    edtSnapDirectory->setText(choice.folder);
}

void TfrmPreference::btnOpenClick() {
    // If the field holds two characters or fewer, nothing is opened.
    if (edtSnapDirectory->text().length() <= 2)
        return;
    // The folder opened is the one stored in the file, read again here, not the text in the field.
    vorlin::platform::shell().openFolder(
        IniFile(settingsFile_)
            .readString(kSettings, "SnapOutPutDir", vorlin::platform::defaultOutputFolder()));
}

void TfrmPreference::btnDefaultClick() {
    // Only the controls change; nothing reaches the file until Ok. Setting the spin edit to 20
    // moves the slider with it through spedCmpChange.
    edtSnapDirectory->setText(vorlin::platform::defaultOutputFolder());
    ckBmp->setChecked(true);
    ckJpg->setChecked(false);
    ckFullSize->setChecked(true);
    ckSmallSize->setChecked(false);
    setQualityEnabled(false);
    setPriorityIndex(kNormalPriority);
    spedCmp->setValue(20);
}

void TfrmPreference::btnOkClick() {
    IniFile ini(settingsFile_);
    const QString folder = edtSnapDirectory->text();
    // The writes run in order, and && stops at the first one that fails, leaving later keys as
    // they were. An empty folder field is stored as the default folder, and a quality of zero or
    // less skips its write and counts as success.
    const bool written =
        ini.writeString(kSettings, "snapOutPutDir",
                        folder.isEmpty() ? vorlin::platform::defaultOutputFolder() : folder) &&
        ini.writeInteger(kSettings, "snapBmp", ckBmp->isChecked() ? 1 : 0) &&
        ini.writeInteger(kSettings, "snapJpg", ckJpg->isChecked() ? 1 : 0) &&
        ini.writeInteger(kSettings, "snapFullSize", ckFullSize->isChecked() ? 1 : 0) &&
        ini.writeInteger(kSettings, "snapSmallSize", ckSmallSize->isChecked() ? 1 : 0) &&
        (spedCmp->value() <= 0 || ini.writeInteger(kSettings, "jpgCmp", spedCmp->value())) &&
        ini.writeInteger(kSettings, "priority", priorityIndex());
    if (!written) {
        // The dialog stays, so that the user can try again or cancel.
        vorlin::widgets::dialogs().warn(this, "Warning",
                                        "Cannot save the preferences in the settings file " +
                                            ini.path() + ": " + ini.errorString());
        return;
    }
    accept();
}

void TfrmPreference::btnCancelClick() {
    reject();
}
