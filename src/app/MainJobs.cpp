/*
 * Keeps the job list. Files come in through the Add dialog, drops or the command line, and each
 * new one is queued on a ProbeWorker. Each probe answer fills in its row's duration or removes the
 * row. A row's ProbeTicket links it to its probe, and 0 means no probe is pending. Remove and
 * Clear cancel pending probes, and an answer whose ticket no row holds is dropped. PlayAfterAdd
 * lets the preview's request for files start playing once an Add is confirmed.
 */
#include "app/MainJobs.h"

#include "app/MainPreview.h"
#include "app/MainWindowParts.h"
#include "platform/GlobalUnit.h"

#include "formats/IniFile.h"
#include "formats/OutputName.h"
#include "jobs/ConversionRun.h"
#include "jobs/windows/JobListView.h"
#include "media/convert/MediaConverter.h"
#include "media/probe/ProbeWorker.h"
#include "widgets/Dialogs.h"
#include "widgets/ThemeManager.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QToolButton>

using vorlin::formats::IniFile;

MainJobs::MainJobs(MainWindowParts& parts, MainPreview& preview, QWidget* window)
    : ui(parts), preview_(preview), window_(window) {}

void MainJobs::connectControls() {
    // The preview asks for files when it has nothing to play; addThenPlay opens the Add dialog and
    // sets Play to follow.
    connect(&preview_, &MainPreview::filesWanted, this, &MainJobs::addThenPlay);
    connect(ui.btnAdd, &QToolButton::clicked, this, &MainJobs::btnAddClick);
    connect(ui.addFilesAction, &QAction::triggered, this, &MainJobs::btnAddClick);
    connect(ui.popAddAction, &QAction::triggered, this, &MainJobs::btnAddClick);
    connect(ui.btnRemove, &QToolButton::clicked, this, &MainJobs::btnRemoveClick);
    connect(ui.removeFilesAction, &QAction::triggered, this, &MainJobs::btnRemoveClick);
    connect(ui.popRemoveAction, &QAction::triggered, this, &MainJobs::btnRemoveClick);
    connect(ui.btnClear, &QToolButton::clicked, this, &MainJobs::btnClearClick);
    connect(ui.clearListAction, &QAction::triggered, this, &MainJobs::btnClearClick);
    connect(ui.popClearAction, &QAction::triggered, this, &MainJobs::btnClearClick);
    connect(ui.checkAllAction, &QAction::triggered, this, &MainJobs::CheckAll1Click);
    connect(ui.uncheckAllAction, &QAction::triggered, this, &MainJobs::UncheckAll1Click);
    connect(ui.reverseCheckAction, &QAction::triggered, this, &MainJobs::ReserveCheck1Click);
    connect(ui.checkAction, &QAction::triggered, this, &MainJobs::Check1Click);
    connect(ui.uncheckAction, &QAction::triggered, this, &MainJobs::Uncheck1Click);
    connect(ui.editMenu, &QMenu::aboutToShow, this, &MainJobs::Edit2Click);
    connect(ui.listMenu, &QMenu::aboutToShow, this, &MainJobs::suiPopupMenu1Popup);
    connect(ui.BtnEdit, &QToolButton::clicked, this, &MainJobs::BtnEditClick);
    connect(ui.lvFiles, &TJobListView::rightButtonPressed, this, &MainJobs::lvFilesMouseDown);
    connect(ui.lvFiles, &TJobListView::filesDropped, this, &MainJobs::AddFiles);
}

void MainJobs::btnAddClick() {
    // Without the libraries in the application's LibAV folder, nothing happens, and PlayAfterAdd
    // stays as it is.
    if (!ui.CCAVC->LoadFFmpegLibraries(QApplication::applicationDirPath() + "/LibAV"))
        return;
    const QStringList files = vorlin::widgets::dialogs().chooseFiles(
        window_, "Open", QString(), "Quick Time files (*.mov,*.qt)|*.mov;*.qt");
    if (files.isEmpty())
        return; // a pending Play waits for the next confirmed Add
    AddFiles(files);
    // The flag is cleared only once the list has any row, new or old; when the Add put nothing in
    // an empty list, Play waits for a later Add.
    if (PlayAfterAdd && ui.lvFiles->rowCount() > 0) {
        PlayAfterAdd = false;
        preview_.imgbtnPlayClick();
    }
}

void MainJobs::addThenPlay() {
    PlayAfterAdd = true;
    btnAddClick();
}

// Skips paths that are missing, directories, unreadable, or already listed, including repeats
// within the same call. Paths are compared as exact strings against column 0, so two spellings of
// one file count as two.
void MainJobs::AddFiles(const QStringList& files) {
    if (!GlobalObj || !ui.CCAVC->LoadFFmpegLibraries())
        return;
    // The worker is made on the first add that gets this far, as a child of this object, and is
    // kept from then on.
    if (!probes_) {
        probes_ = new vorlin::media::ProbeWorker(this);
        connect(probes_, &vorlin::media::ProbeWorker::probed, this, &MainJobs::probeAnswered);
    }
    // The format code and zoom are read once per call, so every row of one add gets the same zoom
    // mode. Without stored keys, format 1 and "lbox" are used.
    const int formatCode =
        IniFile(GlobalObj->SettingsFile()).readInteger("settings", "FormatCode", 1);
    const QString section = vorlin::formats::formatSection(formatCode);
    const QString zoom = IniFile(GlobalObj->SettingsFile()).readString(section, "parazoom", "lbox");

    QSet<QString> listed;
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i)
        listed.insert(ui.lvFiles->row(i)->text(0));
    QList<QTreeWidgetItem*> rows;
    QStringList folderWarnings;
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!info.exists() || info.isDir() || !info.isReadable() || listed.contains(file))
            continue;
        listed.insert(file);
        QString folderWarning;
        // The name the run will write, as far as it can be known now (Start shows the one
        // it reserves).
        const QString destination = vorlin::jobs::PlannedOutputName(
            {GlobalObj->SettingsFile(), GlobalObj->FormatFile()}, file, &folderWarning);
        // Each distinct warning is kept once per call and shown after the rows are in.
        if (!folderWarning.isEmpty() && !folderWarnings.contains(folderWarning))
            folderWarnings << folderWarning;
        TlvFilesRecord record;
        record.SourceFile = file;
        record.ZoomMode = zoom;
        auto* row = new TJobItem(std::move(record));
        // Column 3 shows only the file name of the planned destination, not its folder.
        row->setText(3, QFileInfo(destination).fileName());
        // probeAnswered and btnRemoveClick both treat a ticket of 0 as "no probe pending".
        row->ProbeTicket = probes_->enqueue(file);
        rows << row;
    }
    if (rows.isEmpty())
        return;
    // One insertion for all: a list that grows row by row costs far more, the more so with
    // a screen reader listening.
    if (!ui.lvFiles->HasColumns())
        ui.lvFiles->BuildColumns();
    // Columns are built only when the list has none, which is before the first rows go in.
    ui.lvFiles->addTopLevelItems(rows);
    ui.btnStart->setEnabled(true);
    ui.btnClear->setEnabled(true);
    ui.btnRemove->setEnabled(true);
    // The first row is selected after every add, even when rows were already there.
    ui.lvFiles->selectRow(0);
    ui.lvFiles->viewport()->update();
    showOutputFolderWarnings(folderWarnings);
}

// Returns 0 before any add, since no worker exists until then.
int MainJobs::ProbesPending() const {
    return probes_ ? probes_->pending() : 0;
}

// Finds the row by a linear search over its ticket, so each answer costs one pass over the list.
void MainJobs::probeAnswered(const vorlin::media::ProbeAnswer& answer) {
    int index = -1;
    for (int i = 0; i < ui.lvFiles->rowCount() && index < 0; ++i)
        if (ui.lvFiles->row(i)->ProbeTicket == answer.ticket)
            index = i;
    if (index < 0)
        return; // removed, or the list cleared, while it was probed
    TJobItem* row = ui.lvFiles->row(index);
    // Clearing the ticket keeps Remove from cancelling a probe that has already finished.
    row->ProbeTicket = 0;
    if (answer.ok) {
        // Integer division truncates, so 1,999,999 us shows as "1". Columns 1 and 2 get the same
        // value.
        const QString seconds = QString::number(answer.durationUs / 1000000);
        row->setText(1, seconds);
        row->setText(2, seconds);
        return;
    }
    // A file that cannot be opened is not listed; during a run the rows stay where they are
    // (the run skips the file and says why).
    if (!ui.TaskRows.empty()) {
        row->setNotice(answer.error);
        return;
    }
    // Once the row is gone, the buttons follow whether any rows remain. An empty list loses its
    // columns, and otherwise the first row is selected when no row is.
    delete ui.lvFiles->takeTopLevelItem(index);
    const bool any = ui.lvFiles->rowCount() > 0;
    ui.btnStart->setEnabled(any);
    ui.btnClear->setEnabled(any);
    ui.btnRemove->setEnabled(any);
    if (!any)
        ui.lvFiles->RemoveColumns();
    else if (!ui.lvFiles->selectedRow())
        ui.lvFiles->selectRow(0);
}

void MainJobs::showOutputFolderWarnings(const QStringList& warnings) {
    for (const QString& text : warnings)
        vorlin::widgets::dialogs().message(window_, vorlin::formats::kOutputFolderWarningTitle,
                                           text, vorlin::widgets::MessageIcon::Information);
}

// Renews column 3 of every row from the current settings. Unlike AddFiles, a warning is shown for
// each row that yields it, so one folder warning can appear once per row.
void MainJobs::refreshDestinations() {
    if (!GlobalObj)
        return;
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i) {
        QString folderWarning;
        const QString destination =
            vorlin::jobs::PlannedOutputName({GlobalObj->SettingsFile(), GlobalObj->FormatFile()},
                                            ui.lvFiles->row(i)->Record.SourceFile, &folderWarning);
        if (!folderWarning.isEmpty())
            showOutputFolderWarnings({folderWarning});
        ui.lvFiles->row(i)->setText(3, QFileInfo(destination).fileName());
    }
}

// Keeps only the arguments that IsQuickTimeFile accepts and makes them absolute, so they match
// column 0's paths. Afterwards it selects the first given file that is in the list.
void MainJobs::AddCommandLineFiles(const QStringList& arguments) {
    QStringList files;
    for (const QString& argument : arguments) {
        if (TJobListView::IsQuickTimeFile(argument))
            files << QFileInfo(argument).absoluteFilePath();
    }
    if (files.isEmpty())
        return;
    AddFiles(files);
    // The first given file that made it into the list, already there or new, is selected.
    for (const QString& file : files) {
        for (int i = 0; i < ui.lvFiles->rowCount(); ++i) {
            if (ui.lvFiles->row(i)->text(0) == file) {
                ui.lvFiles->selectRow(i);
                return;
            }
        }
    }
}

void MainJobs::btnRemoveClick() {
    // -1 means no row is selected, and then nothing happens.
    const int index = ui.lvFiles->selectedIndex();
    if (index < 0)
        return;
    // A pending probe for the row is cancelled, so no answer comes back looking for a row that is
    // gone.
    if (probes_ && ui.lvFiles->row(index)->ProbeTicket)
        probes_->cancel(ui.lvFiles->row(index)->ProbeTicket);
    delete ui.lvFiles->takeTopLevelItem(index); // the row's record goes with it
    if (ui.lvFiles->rowCount() == 0) {
        ui.lvFiles->RemoveColumns();
        // An empty list stops the preview, since there is nothing left for it to show.
        preview_.imgbtnStopClick();
    } else {
        // The row that moved into the removed row's place is selected, or the new last row. For
        // example, removing index 2 of 3 rows selects index 1.
        ui.lvFiles->selectRow(std::min(index, ui.lvFiles->rowCount() - 1));
    }
    ui.lvFiles->viewport()->update();
}

void MainJobs::btnClearClick() {
    if (ui.lvFiles->rowCount() == 0)
        return;
    // Converter tasks and pending probes are cleared before the rows, and any answer still in
    // flight finds no ticket and is dropped.
    ui.CCAVC->ClearTasks();
    if (probes_)
        probes_->cancelAll();
    ui.lvFiles->clear();
    ui.lvFiles->RemoveColumns();
    preview_.imgbtnStopClick();
}

void MainJobs::CheckAll1Click() {
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i)
        ui.lvFiles->row(i)->setChecked(true);
}

void MainJobs::UncheckAll1Click() {
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i)
        ui.lvFiles->row(i)->setChecked(false);
}

// Flips each row's check state on its own.
void MainJobs::ReserveCheck1Click() {
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i)
        ui.lvFiles->row(i)->setChecked(!ui.lvFiles->row(i)->checked());
}

void MainJobs::Check1Click() {
    if (TJobItem* row = ui.lvFiles->selectedRow())
        row->setChecked(true);
}

void MainJobs::Uncheck1Click() {
    if (TJobItem* row = ui.lvFiles->selectedRow())
        row->setChecked(false);
}

void MainJobs::Edit2Click() {
    // Every time the Edit menu opens, the effects item is made visible again and all eight items
    // follow whether a row is selected.
    ui.effectsAction->setVisible(true);
    const bool onRow = ui.lvFiles->rowCount() > 0 && ui.lvFiles->selectedRow();
    for (QAction* item :
         {ui.cropAction, ui.trimAction, ui.effectsAction, ui.checkAllAction, ui.uncheckAllAction,
          ui.reverseCheckAction, ui.checkAction, ui.uncheckAction})
        item->setEnabled(onRow);
}

void MainJobs::suiPopupMenu1Popup() {
    ui.popEffectsAction->setVisible(true);
    const bool onRow = ui.lvFiles->rowCount() > 0 && ui.lvFiles->selectedRow();
    for (QAction* item : {ui.popCropAction, ui.popTrimAction, ui.popEffectsAction, ui.popInfoAction,
                          ui.popRemoveAction, ui.popClearAction, ui.popStartAction})
        item->setEnabled(onRow);
    // Add stays enabled because it needs no row.
    ui.popAddAction->setEnabled(true);
}

void MainJobs::lvFilesMouseDown(const QPoint& globalPos) {
    ui.listMenu->popup(globalPos);
}

void MainJobs::BtnEditClick() {
    // The theme is applied only on this path; a right click opens the same menu without it.
    vorlin::widgets::ThemeManager::applyMainTheme(ui.listMenu);
    // The menu opens just below the button's lower left corner.
    ui.listMenu->popup(ui.BtnEdit->mapToGlobal(QPoint(0, ui.BtnEdit->height())));
}
