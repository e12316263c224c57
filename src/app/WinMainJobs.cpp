// The job list of the main window: adding, removing, clearing, check marks and the menus
// that act on the selected row.
#include "app/WinMain.h"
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

// Add, Remove and Clear can each be reached from a tool button, the menu and the popup. Both menus
// enable their items in aboutToShow. Files dropped on the list go through AddFiles just like
// chosen ones.
void TfrmMain::connectJobList() {
    connect(btnAdd, &QToolButton::clicked, this, &TfrmMain::btnAddClick);
    connect(addFilesAction, &QAction::triggered, this, &TfrmMain::btnAddClick);
    connect(popAddAction, &QAction::triggered, this, &TfrmMain::btnAddClick);
    connect(btnRemove, &QToolButton::clicked, this, &TfrmMain::btnRemoveClick);
    connect(removeFilesAction, &QAction::triggered, this, &TfrmMain::btnRemoveClick);
    connect(popRemoveAction, &QAction::triggered, this, &TfrmMain::btnRemoveClick);
    connect(btnClear, &QToolButton::clicked, this, &TfrmMain::btnClearClick);
    connect(clearListAction, &QAction::triggered, this, &TfrmMain::btnClearClick);
    connect(popClearAction, &QAction::triggered, this, &TfrmMain::btnClearClick);
    connect(checkAllAction, &QAction::triggered, this, &TfrmMain::CheckAll1Click);
    connect(uncheckAllAction, &QAction::triggered, this, &TfrmMain::UncheckAll1Click);
    connect(reverseCheckAction, &QAction::triggered, this, &TfrmMain::ReserveCheck1Click);
    connect(checkAction, &QAction::triggered, this, &TfrmMain::Check1Click);
    connect(uncheckAction, &QAction::triggered, this, &TfrmMain::Uncheck1Click);
    connect(editMenu, &QMenu::aboutToShow, this, &TfrmMain::Edit2Click);
    connect(listMenu, &QMenu::aboutToShow, this, &TfrmMain::suiPopupMenu1Popup);
    connect(BtnEdit, &QToolButton::clicked, this, &TfrmMain::BtnEditClick);
    connect(lvFiles, &TJobListView::rightButtonPressed, this, &TfrmMain::lvFilesMouseDown);
    connect(lvFiles, &TJobListView::filesDropped, this, &TfrmMain::AddFiles);
}

void TfrmMain::btnAddClick() {
    // The libraries are loaded from LibAV beside the executable before any dialog opens. If
    // loading fails, nothing is asked.
    if (!CCAVC->LoadFFmpegLibraries(QApplication::applicationDirPath() + "/LibAV"))
        return;
    const QStringList files = vorlin::widgets::dialogs().chooseFiles(
        this, "Open", QString(), "Quick Time files (*.mov,*.qt)|*.mov;*.qt");
    if (files.isEmpty())
        return; // a pending Play waits for the next confirmed Add
    AddFiles(files);
    // PlayAfterAdd is set by Play when the list was empty. It is cleared only once rows exist, and
    // Play then opens the row that AddFiles selected.
    if (PlayAfterAdd && lvFiles->rowCount() > 0) {
        PlayAfterAdd = false;
        imgbtnPlayClick();
    }
}

// New files are filtered, given a planned destination and a probe ticket, then inserted all at
// once. Probe answers arrive later in probeAnswered, which fills in durations or drops rows that
// cannot be opened.
void TfrmMain::AddFiles(const QStringList& files) {
    if (!GlobalObj || !CCAVC->LoadFFmpegLibraries())
        return;
    // The probe worker is made on first use, so its signal is connected exactly once.
    if (!probes_) {
        probes_ = new vorlin::media::ProbeWorker(this);
        connect(probes_, &vorlin::media::ProbeWorker::probed, this, &TfrmMain::probeAnswered);
    }
    // The zoom mode is read from the section of the current format (code default 1, parazoom
    // default "lbox") and copied into each new record. Rows already listed keep the zoom they got
    // when added.
    const int formatCode =
        IniFile(GlobalObj->SettingsFile()).readInteger("settings", "FormatCode", 1);
    const QString section = vorlin::formats::formatSection(formatCode);
    const QString zoom = IniFile(GlobalObj->SettingsFile()).readString(section, "parazoom", "lbox");

    // Paths already in column 0 are collected here. A file is skipped if it matches the list or an
    // earlier file in the same call, compared by exact path text.
    QSet<QString> listed;
    for (int i = 0; i < lvFiles->rowCount(); ++i)
        listed.insert(lvFiles->row(i)->text(0));
    QList<QTreeWidgetItem*> rows;
    QStringList folderWarnings;
    for (const QString& file : files) {
        const QFileInfo info(file);
        // Missing files, folders, unreadable files and duplicates are skipped without any message.
        if (!info.exists() || info.isDir() || !info.isReadable() || listed.contains(file))
            continue;
        listed.insert(file);
        QString folderWarning;
        // The name the run will write, as far as it can be known now (Start shows the one
        // it reserves).
        const QString destination = vorlin::jobs::PlannedOutputName(
            {GlobalObj->SettingsFile(), GlobalObj->FormatFile()}, file, &folderWarning);
        // Each distinct folder warning is kept once per call and shown after the rows are
        // inserted.
        if (!folderWarning.isEmpty() && !folderWarnings.contains(folderWarning))
            folderWarnings << folderWarning;
        TlvFilesRecord record;
        record.SourceFile = file;
        record.ZoomMode = zoom;
        auto* row = new TJobItem(std::move(record));
        // Column 3 shows only the destination's file name, not its folder.
        row->setText(3, QFileInfo(destination).fileName());
        // The ticket ties the later probe answer to this row. Zero means no probe is pending;
        // probeAnswered resets it to zero.
        row->ProbeTicket = probes_->enqueue(file);
        rows << row;
    }
    if (rows.isEmpty())
        return;
    // One insertion for all: a list that grows row by row costs far more, the more so with
    // a screen reader listening.
    if (!lvFiles->HasColumns())
        lvFiles->BuildColumns();
    lvFiles->addTopLevelItems(rows);
    btnStart->setEnabled(true);
    btnClear->setEnabled(true);
    btnRemove->setEnabled(true);
    // Row 0 of the whole list is selected, not the first of the new rows.
    lvFiles->selectRow(0);
    lvFiles->viewport()->update();
    showOutputFolderWarnings(folderWarnings);
}

// Counts probes not yet answered; it is zero before the worker exists.
int TfrmMain::ProbesPending() const {
    return probes_ ? probes_->pending() : 0;
}

// The row is found by a linear scan for the answer's ticket. On success, durationUs is cut to
// whole seconds (90,500,000 becomes "90") and written to both columns 1 and 2.
void TfrmMain::probeAnswered(const vorlin::media::ProbeAnswer& answer) {
    int index = -1;
    for (int i = 0; i < lvFiles->rowCount() && index < 0; ++i)
        if (lvFiles->row(i)->ProbeTicket == answer.ticket)
            index = i;
    if (index < 0)
        return; // removed, or the list cleared, while it was probed
    TJobItem* row = lvFiles->row(index);
    // The ticket is cleared so a later Remove does not cancel a probe that has already answered.
    row->ProbeTicket = 0;
    if (answer.ok) {
        const QString seconds = QString::number(answer.durationUs / 1000000);
        row->setText(1, seconds);
        row->setText(2, seconds);
        return;
    }
    // A file that cannot be opened is not listed; during a run the rows stay where they are
    // (the run skips the file and says why).
    if (!TaskRows.empty()) {
        row->setNotice(answer.error);
        return;
    }
    delete lvFiles->takeTopLevelItem(index);
    // The Start, Clear and Remove buttons follow whether any row remains. A selection is restored
    // if the deleted row was the selected one.
    const bool any = lvFiles->rowCount() > 0;
    btnStart->setEnabled(any);
    btnClear->setEnabled(any);
    btnRemove->setEnabled(any);
    if (!any)
        lvFiles->RemoveColumns();
    else if (!lvFiles->selectedRow())
        lvFiles->selectRow(0);
}

// One message box is shown for each warning, with the information icon.
void TfrmMain::showOutputFolderWarnings(const QStringList& warnings) {
    for (const QString& text : warnings)
        vorlin::widgets::dialogs().message(this, vorlin::formats::kOutputFolderWarningTitle, text,
                                           vorlin::widgets::MessageIcon::Information);
}

// Column 3 is recomputed for every row from the current settings and format files. Unlike
// AddFiles, warnings are not merged: three rows with the same warning show three boxes.
void TfrmMain::refreshDestinations() {
    if (!GlobalObj)
        return;
    for (int i = 0; i < lvFiles->rowCount(); ++i) {
        QString folderWarning;
        const QString destination =
            vorlin::jobs::PlannedOutputName({GlobalObj->SettingsFile(), GlobalObj->FormatFile()},
                                            lvFiles->row(i)->Record.SourceFile, &folderWarning);
        if (!folderWarning.isEmpty())
            showOutputFolderWarnings({folderWarning});
        lvFiles->row(i)->setText(3, QFileInfo(destination).fileName());
    }
}

// Only arguments accepted by IsQuickTimeFile are kept. They are made absolute so they match the
// path text AddFiles stores in column 0.
void TfrmMain::AddCommandLineFiles(const QStringList& arguments) {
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
        for (int i = 0; i < lvFiles->rowCount(); ++i) {
            if (lvFiles->row(i)->text(0) == file) {
                lvFiles->selectRow(i);
                return;
            }
        }
    }
}

// Any probe still pending for the row is cancelled. The same index is then selected, or the new
// last row: removing index 4 of 5 rows selects index 3.
void TfrmMain::btnRemoveClick() {
    const int index = lvFiles->selectedIndex();
    if (index < 0)
        return;
    if (probes_ && lvFiles->row(index)->ProbeTicket)
        probes_->cancel(lvFiles->row(index)->ProbeTicket);
    delete lvFiles->takeTopLevelItem(index); // the row's record goes with it
    if (lvFiles->rowCount() == 0) {
        lvFiles->RemoveColumns();
        // Only an emptied list stops the preview; with rows left, playback goes on.
        imgbtnStopClick();
    } else {
        lvFiles->selectRow(std::min(index, lvFiles->rowCount() - 1));
    }
    lvFiles->viewport()->update();
}

void TfrmMain::btnClearClick() {
    if (lvFiles->rowCount() == 0)
        return;
    // Clearing also drops the converter's tasks and every pending probe, so no answer can match a
    // row that is gone.
    CCAVC->ClearTasks();
    if (probes_)
        probes_->cancelAll();
    lvFiles->clear();
    lvFiles->RemoveColumns();
    imgbtnStopClick();
}

void TfrmMain::CheckAll1Click() {
    for (int i = 0; i < lvFiles->rowCount(); ++i)
        lvFiles->row(i)->setChecked(true);
}

void TfrmMain::UncheckAll1Click() {
    for (int i = 0; i < lvFiles->rowCount(); ++i)
        lvFiles->row(i)->setChecked(false);
}

// Each row's check mark is flipped on its own.
void TfrmMain::ReserveCheck1Click() {
    for (int i = 0; i < lvFiles->rowCount(); ++i)
        lvFiles->row(i)->setChecked(!lvFiles->row(i)->checked());
}

void TfrmMain::Check1Click() {
    if (TJobItem* row = lvFiles->selectedRow())
        row->setChecked(true);
}

void TfrmMain::Uncheck1Click() {
    if (TJobItem* row = lvFiles->selectedRow())
        row->setChecked(false);
}

// Runs just before the Edit menu opens. Effects is made visible each time, and the row actions are
// enabled only when a row is selected.
void TfrmMain::Edit2Click() {
    effectsAction->setVisible(true);
    const bool onRow = lvFiles->rowCount() > 0 && lvFiles->selectedRow();
    for (QAction* item : {cropAction, trimAction, effectsAction, checkAllAction, uncheckAllAction,
                          reverseCheckAction, checkAction, uncheckAction})
        item->setEnabled(onRow);
}

// Like Edit2Click, but for the popup menu. Remove, Clear and Start also need a selected row here,
// while Add is always enabled.
void TfrmMain::suiPopupMenu1Popup() {
    popEffectsAction->setVisible(true);
    const bool onRow = lvFiles->rowCount() > 0 && lvFiles->selectedRow();
    for (QAction* item : {popCropAction, popTrimAction, popEffectsAction, popInfoAction,
                          popRemoveAction, popClearAction, popStartAction})
        item->setEnabled(onRow);
    popAddAction->setEnabled(true);
}

// A right click on the list opens the popup at the cursor; its aboutToShow handler sets which
// items are enabled.
void TfrmMain::lvFilesMouseDown(const QPoint& globalPos) {
    listMenu->popup(globalPos);
}

// The theme is applied on each click before the menu opens just below the button.
void TfrmMain::BtnEditClick() {
    vorlin::widgets::ThemeManager::applyMainTheme(listMenu);
    listMenu->popup(BtnEdit->mapToGlobal(QPoint(0, BtnEdit->height())));
}
