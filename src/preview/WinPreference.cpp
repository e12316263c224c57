/*
 * Builds the Preference dialog and moves snapshot settings between its controls and the settings
 * section of the INI file named at construction. FormShow reloads every control from the file on
 * each show by the application, replacing and writing back a snapshot folder that cannot be
 * written. The click handlers keep at least one snapshot size and one format ticked, and the
 * quality spin box and slider mirror each other. Browse writes a chosen folder to the file at
 * once; Ok writes all values and closes only when every write succeeds; Default and Cancel write
 * nothing.
 */
#include "preview/WinPreference.h"

#include "formats/IniFile.h"
#include "formats/OutputFolder.h"
#include "formats/WinDirectory.h"
#include "platform/GlobalUnit.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"
#include "widgets/Named.h"
#include "widgets/ThemeManager.h"

#include <QButtonGroup>
#include <QCheckBox>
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

// The INI section every read and write of this dialog uses.
const QString kSettings = QStringLiteral("settings");
// Index of "Normal" among "Idle", "Normal", "Lower", "Lowest".
constexpr int kNormalPriority = 1;

// Owned by its parent, so no pointer is kept.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    return l;
}

} // namespace

QString TfrmPreference::CompressionHint() {
    // The entries are joined with newlines for the quality tooltip; the empty entry makes a blank
    // line between the two paragraphs.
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

    label(this, "Snapshot folder:", 16, 20, 110);
    edtSnapDirectory = named(new QLineEdit(this), "edtSnapDirectory");
    edtSnapDirectory->setGeometry(128, 20, 320, 22);
    // The folder changes only through Browse or Default.
    edtSnapDirectory->setReadOnly(true);
    btnBrows = named(new QPushButton("&Brows", this), "btnBrows");
    btnBrows->setGeometry(288, 50, 76, 25);
    btnOpen = named(new QPushButton("&Open", this), "btnOpen");
    btnOpen->setGeometry(372, 50, 76, 25);

    label(this, "Snapshot size:", 16, 92, 110);
    ckSmallSize = named(new QCheckBox("Small Size", this), "ckSmallSize");
    ckSmallSize->setGeometry(128, 92, 110, 20);
    ckFullSize = named(new QCheckBox("Full Size", this), "ckFullSize");
    ckFullSize->setGeometry(248, 92, 110, 20);
    label(this, "Snapshot format:", 16, 122, 110);
    ckBmp = named(new QCheckBox("BMP", this), "ckBmp");
    ckBmp->setGeometry(128, 122, 110, 20);
    ckJpg = named(new QCheckBox("JPG", this), "ckJpg");
    ckJpg->setGeometry(248, 122, 110, 20);
    for (QCheckBox* box : {ckSmallSize, ckFullSize, ckBmp, ckJpg})
        box->setChecked(true);

    label(this, "Jpg Compression Quality:", 16, 156, 160);
    spedCmp = named(new QSpinBox(this), "spedCmp");
    spedCmp->setGeometry(180, 154, 72, 24);
    // Same 1–100 range as the slider, so each value the one takes the other can take too.
    spedCmp->setRange(1, 100);
    spedCmp->setToolTip(CompressionHint());
    // Only the arrows change the value.
    if (auto* text = spedCmp->findChild<QLineEdit*>())
        text->setReadOnly(true);
    trcCmp = named(new QSlider(Qt::Horizontal, this), "trcCmp");
    trcCmp->setGeometry(262, 154, 188, 26);
    trcCmp->setRange(1, 100);
    trcCmp->setTickPosition(QSlider::TicksBelow);
    trcCmp->setTickInterval(10);
    label(this, "(The higher the value, the better the image quality.)", 16, 186, 420);

    rdGrpPriority = named(new QGroupBox("Work priority", this), "rdGrpPriority");
    rdGrpPriority->setGeometry(16, 220, 432, 56);
    // Button ids 0–3 equal the index in priorities, so checkedId is the value stored under the
    // priority key; "Lower" is 2.
    priorityButtons = new QButtonGroup(this);
    auto* row = new QHBoxLayout(rdGrpPriority);
    const char* priorities[] = {"Idle", "Normal", "Lower", "Lowest"};
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(priorities[i], rdGrpPriority);
        priorityButtons->addButton(radio, i);
        row->addWidget(radio);
    }

    btnDefault = named(new QPushButton("&Default", this), "btnDefault");
    btnDefault->setGeometry(16, 300, 80, 27);
    btnOk = named(new QPushButton("&Ok", this), "btnOk");
    btnOk->setGeometry(280, 300, 80, 27);
    btnOk->setDefault(true);
    btnCancel = named(new QPushButton("&Cancel", this), "btnCancel");
    btnCancel->setGeometry(368, 300, 80, 27);

    connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);
    connect(ckFullSize, &QCheckBox::clicked, this, &TfrmPreference::ckFullSizeClick);
    connect(ckSmallSize, &QCheckBox::clicked, this, &TfrmPreference::ckSmallSizeClick);
    connect(ckBmp, &QCheckBox::clicked, this, &TfrmPreference::ckBmpClick);
    connect(ckJpg, &QCheckBox::clicked, this, &TfrmPreference::ckJpgClick);
    connect(trcCmp, &QSlider::valueChanged, this, &TfrmPreference::trcCmpChange);
    // The two change handlers set each other's value; setValue with an equal value emits no
    // valueChanged, so the pair settles after one round.
    connect(spedCmp, &QSpinBox::valueChanged, this, &TfrmPreference::spedCmpChange);
}

int TfrmPreference::priorityIndex() const {
    // -1 when no button is checked; FormShow and Default always check one through
    // setPriorityIndex.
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
    // Only shows by the application reload from the file; a restore from the window system keeps
    // unsaved edits.
    if (!event->spontaneous())
        FormShow();
}

void TfrmPreference::FormShow() {
    resize(kWidth, kHeight);
    // Ranges are set again before the stored quality is applied, so setValue clamps it: a stored
    // 150 shows as 100.
    spedCmp->setRange(1, 100);
    trcCmp->setRange(1, 100);
    vorlin::widgets::ThemeManager::applyMainTheme(this);

    IniFile ini(settingsFile_);
    QString folder =
        ini.readString(kSettings, "SnapOutPutDir", vorlin::platform::defaultOutputFolder());
    // An unwritable folder is replaced by the default and written back at once, before Ok.
    if (!vorlin::platform::canWriteTo(folder)) {
        folder = vorlin::platform::defaultOutputFolder();
        ini.writeString(kSettings, "SnapOutPutDir", folder);
    }
    edtSnapDirectory->setText(folder);
    // The read-only folder field takes the dialog's Light colour as its background.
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
    // The quality controls are enabled only while JPG is ticked.
    setQualityEnabled(ckJpg->isChecked());

    // 30 when the file holds no quality.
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
    // clicked comes after the box has toggled, so unticking Full Size while Small Size is off
    // ticks it again; the three handlers below keep the same rule for their box.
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
    // JPG is the only box that also switches the quality controls.
    setQualityEnabled(ckJpg->isChecked());
}

void TfrmPreference::trcCmpChange() {
    // Copies only values inside 1–100 to the spin box.
    if (trcCmp->value() >= 1 && trcCmp->value() <= 100)
        spedCmp->setValue(trcCmp->value());
}

void TfrmPreference::spedCmpChange() {
    if (spedCmp->value() >= 1 && spedCmp->value() <= 100)
        trcCmp->setValue(spedCmp->value());
}

void TfrmPreference::btnBrowsClick() {
    if (!fmDirectory)
        fmDirectory = new TfmDirectory(this);
    fmDirectory->exec();
    vorlin::formats::OutputFolderRules rules = vorlin::formats::systemFolderRules();
    if (GlobalObj)
        rules.userName = GlobalObj->CurrentUserName();
    // The choice is worked out from the selection, the folder now shown and the system rules with
    // the current user's name; a message is warned about even when a folder also comes back.
    const vorlin::formats::OutputFolderChoice choice = vorlin::formats::ResolveChosenFolder(
        fmDirectory->SelectedDir, edtSnapDirectory->text(), rules);
    if (!choice.message.isEmpty())
        vorlin::widgets::dialogs().warn(this, "Warning", choice.message);
    // An empty folder means no change: the field keeps its text and nothing is written.
    if (choice.folder.isEmpty())
        return;
    // Written at once, so Cancel does not undo a browsed folder.
    IniFile(settingsFile_).writeString(kSettings, "SnapOutPutDir", choice.folder);
    edtSnapDirectory->setText(choice.folder);
}

void TfrmPreference::btnOpenClick() {
    // A folder text of two characters or fewer opens nothing; otherwise the folder read from the
    // settings file is opened, not the field's text.
    if (edtSnapDirectory->text().length() <= 2)
        return;
    vorlin::platform::shell().openFolder(
        IniFile(settingsFile_)
            .readString(kSettings, "SnapOutPutDir", vorlin::platform::defaultOutputFolder()));
}

void TfrmPreference::btnDefaultClick() {
    edtSnapDirectory->setText(vorlin::platform::defaultOutputFolder());
    ckBmp->setChecked(true);
    ckJpg->setChecked(false);
    ckFullSize->setChecked(true);
    ckSmallSize->setChecked(false);
    setQualityEnabled(false);
    setPriorityIndex(kNormalPriority);
    // The slider follows through spedCmpChange; nothing reaches the file until Ok.
    spedCmp->setValue(20);
}

void TfrmPreference::btnOkClick() {
    IniFile ini(settingsFile_);
    const QString folder = edtSnapDirectory->text();
    // The && chain stops at the first failed write, so later keys keep their old values. An empty
    // folder field stores the default folder.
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
    // Reached only when every write succeeded.
    accept();
}

void TfrmPreference::btnCancelClick() {
    // Closes without writing; anything Browse or FormShow already wrote stays in the file.
    reject();
}
