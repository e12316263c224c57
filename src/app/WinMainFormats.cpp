// The main window's format chooser, the settings dialog's three entry points and the
// output folder field with its Brows and Open buttons.
#include "app/WinMain.h"
#include "platform/GlobalUnit.h"

#include "formats/windows/FormatChooser.h"
#include "formats/IniFile.h"
#include "formats/OutputFolder.h"
#include "formats/windows/WinDirectory.h"
#include "formats/windows/WinSettings.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

using vorlin::formats::IniFile;

namespace {

// Name of the settings-file section from which FormatCode, FormatName and OutPutDir are read in
// this file.
const QString kSettings = QStringLiteral("settings");

// Gives an empty path while GlobalObj is null. It is passed uncalled to the format chooser and the
// settings dialog, so they fetch the path each time they read it rather than getting it once.
QString settingsFile() {
    return GlobalObj ? GlobalObj->SettingsFile() : QString();
}

// Same as settingsFile, for the format file; only the settings dialog is given it.
QString formatFile() {
    return GlobalObj ? GlobalObj->FormatFile() : QString();
}

} // namespace

// The chooser drives edt1, imgbtn1 and lst1. Each format picked there sets FormatName and
// FormatCode, with the number kept as text (code 3 becomes "3"), and renames the list's
// destinations.
void TfrmMain::connectFormats() {
    FormatChooser = new vorlin::formats::TFormatChooser(
        vorlin::formats::ChooserHost::MainWindow, edt1, imgbtn1,
        static_cast<vorlin::formats::TFormatList*>(lst1), settingsFile, this);
    connect(FormatChooser, &vorlin::formats::TFormatChooser::formatChosen, this,
            [this](const QString& name, int code) {
                FormatName = name;
                FormatCode = QString::number(code);
                refreshDestinations();
            });
    // The field is read-only, so the user changes the folder only through Brows. setText still
    // emits textChanged, so edDirectoryChange also runs for changes made in code.
    edDirectory->setReadOnly(true);
    edDirectory->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(246, 247, 248); }"));
    connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnOptionsClick);
    connect(btnSettings, &QToolButton::clicked, this, &TfrmMain::btnSettingsClick);
    connect(settingsAction, &QAction::triggered, this, &TfrmMain::Settings1Click);
    connect(btnBrows, &QPushButton::clicked, this, &TfrmMain::btnBrowsClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmMain::btnOpenClick);
    connect(edDirectory, &QLineEdit::textChanged, this, &TfrmMain::edDirectoryChange);
}

// The Options button, the Settings menu item and the settings tool button all end in
// btnSettingsClick.
void TfrmMain::btnOptionsClick() {
    btnSettingsClick();
}

void TfrmMain::Settings1Click() {
    btnSettingsClick();
}

void TfrmMain::btnSettingsClick() {
    if (!GlobalObj)
        return;
    // The chooser's category states are stored before the dialog opens. After a commit,
    // BuildFormatList rebuilds the chooser from what the dialog wrote.
    FormatChooser->SaveGroupStates();
    // The dialog is made once and reused. Connecting only here keeps formatCommitted from being
    // connected again on every opening.
    if (!frmSettings) {
        frmSettings = new TfrmSettings(settingsFile, formatFile, this);
        connect(frmSettings, &TfrmSettings::formatCommitted, this, [this] {
            // The dialog stored a new current format and the category states.
            FormatChooser->BuildFormatList();
            const IniFile settings(settingsFile());
            // The defaults "1" and the iPod name apply only when the keys are missing from the
            // section.
            FormatCode = settings.readString(kSettings, QStringLiteral("FormatCode"), "1");
            FormatName = settings.readString(kSettings, QStringLiteral("FormatName"),
                                             QStringLiteral("iPod Video MPEG-4"));
        });
    }
    // exec blocks until the dialog closes; the formatCommitted handler may run one or more times
    // before it returns.
    frmSettings->exec();
    // Whatever the dialog managed to store before it closed is what a run will use.
    refreshDestinations();
}

void TfrmMain::btnBrowsClick() {
    if (!GlobalObj)
        return;
    // The folder dialog is created once and reused. ResolveChosenFolder then weighs its
    // SelectedDir against the folder currently shown, using the system rules plus GlobalObj's
    // write test and user name.
    if (!fmDirectory)
        fmDirectory = new TfmDirectory(this);
    fmDirectory->exec();
    vorlin::formats::OutputFolderRules rules = vorlin::formats::systemFolderRules();
    rules.canWriteTo = [](const QString& folder) {
        return GlobalObj->CanWriteTo(folder);
    };
    rules.userName = GlobalObj->CurrentUserName();
    const vorlin::formats::OutputFolderChoice choice =
        vorlin::formats::ResolveChosenFolder(fmDirectory->SelectedDir, edDirectory->text(), rules);
    // A message may come with an accepted folder as well as with a refused one. An empty folder
    // means the shown folder stays as it is.
    if (!choice.message.isEmpty())
        vorlin::widgets::dialogs().message(this, QStringLiteral("Warning"), choice.message,
                                           vorlin::widgets::MessageIcon::Warning);
    if (choice.folder.isEmpty())
        return;
    // The folder is stored first. If storing fails, the field and OutputFolder go back to the
    // stored value, so the field never shows a folder that was not saved.
    if (!storeSetting(QStringLiteral("OutPutDir"), choice.folder)) {
        showStoredOutputFolder();
        return;
    }
    OutputFolder = choice.folder;
    // This setText fires edDirectoryChange, which stores the same folder again and refreshes the
    // list's destination names.
    edDirectory->setText(choice.folder);
}

// OutputFolder is reloaded from the settings file, with the platform default when OutPutDir is
// missing. The blocker keeps setText from reaching edDirectoryChange, which would store the value
// again and refresh destinations.
void TfrmMain::showStoredOutputFolder() {
    OutputFolder = IniFile(settingsFile())
                       .readString(kSettings, QStringLiteral("OutPutDir"),
                                   vorlin::platform::defaultOutputFolder());
    const QSignalBlocker quiet(edDirectory);
    edDirectory->setText(OutputFolder);
}

void TfrmMain::btnOpenClick() {
    if (!GlobalObj)
        return;
    // The folder opened is the stored OutPutDir (or the platform default), not the text in the
    // field.
    const QString folder = IniFile(settingsFile())
                               .readString(kSettings, QStringLiteral("OutPutDir"),
                                           vorlin::platform::defaultOutputFolder());
    // The field's text is used only as a length test: a two-character text such as "C:" opens
    // nothing.
    if (edDirectory->text().length() > 2)
        vorlin::platform::shell().openFolder(folder);
}

void TfrmMain::edDirectoryChange() {
    if (!GlobalObj)
        return;
    // Every text change is stored. On success, OutputFolder and the rows' destination names follow
    // it; on failure, the field is reset to the stored folder.
    if (storeSetting(QStringLiteral("OutPutDir"), edDirectory->text())) {
        OutputFolder = edDirectory->text();
        refreshDestinations();
    } else {
        showStoredOutputFolder();
    }
}
