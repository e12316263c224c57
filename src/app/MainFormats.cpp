/*
 * Connects the format chooser, the settings dialog and the output folder field to the settings
 * file. Each choice lands in the shared MainWindowParts fields FormatName, FormatCode and
 * OutputFolder, and then jobs_.refreshDestinations() renews every row's output name. Folder
 * changes pass through storeSetting; when storing fails, the field is reset to the stored folder
 * with its signals blocked. Most handlers do nothing while GlobalObj is null.
 */
#include "app/MainFormats.h"

#include "app/MainJobs.h"
#include "app/MainSettings.h"
#include "app/MainWindowParts.h"
#include "platform/GlobalUnit.h"

#include "formats/IniFile.h"
#include "formats/OutputFolder.h"
#include "formats/windows/FormatChooser.h"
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

const QString kSettings = QStringLiteral("settings");

// These helpers are passed as functions to the chooser and the settings dialog, which call them to
// get the current path. Both return an empty string while GlobalObj is null.
QString settingsFile() {
    return GlobalObj ? GlobalObj->SettingsFile() : QString();
}

QString formatFile() {
    return GlobalObj ? GlobalObj->FormatFile() : QString();
}

} // namespace

MainFormats::MainFormats(MainWindowParts& parts, MainJobs& jobs, QWidget* window)
    : ui(parts), jobs_(jobs), window_(window) {}

void MainFormats::connectControls() {
    // static_cast assumes that ui.lst1 really is a TFormatList, since nothing checks it.
    ui.FormatChooser = new vorlin::formats::TFormatChooser(
        vorlin::formats::ChooserHost::MainWindow, ui.edt1, ui.imgbtn1,
        static_cast<vorlin::formats::TFormatList*>(ui.lst1), settingsFile, window_);
    connect(ui.FormatChooser, &vorlin::formats::TFormatChooser::formatChosen, this,
            [this](const QString& name, int code) {
                // The chooser's numeric code is stored as text, matching how btnSettingsClick
                // reads FormatCode back from the settings file.
                ui.FormatName = name;
                ui.FormatCode = QString::number(code);
                jobs_.refreshDestinations();
            });
    // Read-only, so the text changes only through Browse and showStoredOutputFolder. Browse's
    // setText still fires textChanged when the text differs, so edDirectoryChange stores the
    // folder and refreshes the destinations a second time.
    ui.edDirectory->setReadOnly(true);
    ui.edDirectory->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(246, 247, 248); }"));
    connect(ui.btnOptions, &QPushButton::clicked, this, &MainFormats::btnOptionsClick);
    connect(ui.btnSettings, &QToolButton::clicked, this, &MainFormats::btnSettingsClick);
    connect(ui.settingsAction, &QAction::triggered, this, &MainFormats::Settings1Click);
    connect(ui.btnBrows, &QPushButton::clicked, this, &MainFormats::btnBrowsClick);
    connect(ui.btnOpen, &QPushButton::clicked, this, &MainFormats::btnOpenClick);
    connect(ui.edDirectory, &QLineEdit::textChanged, this, &MainFormats::edDirectoryChange);
}

void MainFormats::btnOptionsClick() {
    btnSettingsClick();
}

void MainFormats::Settings1Click() {
    btnSettingsClick();
}

void MainFormats::btnSettingsClick() {
    if (!GlobalObj)
        return;
    // The chooser writes its category states before the dialog opens, so both start from the same
    // stored states.
    ui.FormatChooser->SaveGroupStates();
    if (!frmSettings) {
        frmSettings = new TfrmSettings(settingsFile, formatFile, window_);
        connect(frmSettings, &TfrmSettings::formatCommitted, this, [this] {
            // The dialog stored a new current format and the category states.
            ui.FormatChooser->BuildFormatList();
            const IniFile settings(settingsFile());
            // When a key is missing, the fallbacks are code "1" and its name.
            ui.FormatCode = settings.readString(kSettings, QStringLiteral("FormatCode"), "1");
            ui.FormatName = settings.readString(kSettings, QStringLiteral("FormatName"),
                                                QStringLiteral("iPod Video MPEG-4"));
        });
    }
    frmSettings->exec();
    // Whatever the dialog managed to store before it closed is what a run will use.
    jobs_.refreshDestinations();
}

void MainFormats::btnBrowsClick() {
    if (!GlobalObj)
        return;
    if (!fmDirectory)
        fmDirectory = new TfmDirectory(window_);
    // exec() blocks, so SelectedDir holds the dialog's choice once it returns.
    fmDirectory->exec();
    // The system rules are extended with GlobalObj's write check and the current user's name.
    // ResolveChosenFolder returns a folder, empty meaning nothing to change, and an optional
    // message that is shown even when a folder comes back.
    vorlin::formats::OutputFolderRules rules = vorlin::formats::systemFolderRules();
    rules.canWriteTo = [](const QString& folder) {
        return GlobalObj->CanWriteTo(folder);
    };
    rules.userName = GlobalObj->CurrentUserName();
    const vorlin::formats::OutputFolderChoice choice = vorlin::formats::ResolveChosenFolder(
        fmDirectory->SelectedDir, ui.edDirectory->text(), rules);
    if (!choice.message.isEmpty())
        vorlin::widgets::dialogs().message(window_, QStringLiteral("Warning"), choice.message,
                                           vorlin::widgets::MessageIcon::Warning);
    if (choice.folder.isEmpty())
        return;
    // When storing fails, the field and OutputFolder go back to the folder that is stored.
    if (!vorlin::app::storeSetting(window_, QStringLiteral("OutPutDir"), choice.folder)) {
        showStoredOutputFolder();
        return;
    }
    ui.OutputFolder = choice.folder;
    ui.edDirectory->setText(choice.folder);
}

void MainFormats::showStoredOutputFolder() {
    // Falls back to the platform's default folder when no OutPutDir is stored.
    ui.OutputFolder = IniFile(settingsFile())
                          .readString(kSettings, QStringLiteral("OutPutDir"),
                                      vorlin::platform::defaultOutputFolder());
    // The blocker keeps textChanged from reaching edDirectoryChange, which would otherwise store
    // the same value again or retry a store that just failed.
    const QSignalBlocker quiet(ui.edDirectory);
    ui.edDirectory->setText(ui.OutputFolder);
}

void MainFormats::btnOpenClick() {
    if (!GlobalObj)
        return;
    // The folder opened is the stored one, not the field's text. The field only decides whether
    // anything opens: two characters or fewer, such as an empty field, open nothing.
    const QString folder = IniFile(settingsFile())
                               .readString(kSettings, QStringLiteral("OutPutDir"),
                                           vorlin::platform::defaultOutputFolder());
    if (ui.edDirectory->text().length() > 2)
        vorlin::platform::shell().openFolder(folder);
}

void MainFormats::edDirectoryChange() {
    if (!GlobalObj)
        return;
    // Each text change is stored at once, and a store that fails puts the stored folder back into
    // the field.
    if (vorlin::app::storeSetting(window_, QStringLiteral("OutPutDir"), ui.edDirectory->text())) {
        ui.OutputFolder = ui.edDirectory->text();
        jobs_.refreshDestinations();
    } else {
        showStoredOutputFolder();
    }
}
