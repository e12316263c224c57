/*
 * Opens the dialogs that edit the job list's rows, and stops the preview before each one. The trim
 * dialog is made once and reused, and the crop dialog is deleted and rebuilt on every opening. The
 * watermark editor needs a selected row, replaces the previous editor, and is shown with open().
 * open() returns at once, while exec() blocks until the dialog closes.
 */
#include "app/MainEdit.h"

#include "app/MainPreview.h"
#include "app/MainWindowParts.h"
#include "effects/windows/WinWaterMark.h"
#include "jobs/windows/JobListView.h"
#include "preview/windows/WinCrop.h"
#include "preview/windows/WinTrim.h"

#include <QAction>

MainEdit::MainEdit(MainWindowParts& parts, MainPreview& preview, QWidget* window)
    : ui(parts), preview_(preview), window_(window) {}

void MainEdit::connectControls() {
    connect(ui.trimAction, &QAction::triggered, this, &MainEdit::Trim1Click);
    connect(ui.popTrimAction, &QAction::triggered, this, &MainEdit::Trim1Click);
    connect(ui.cropAction, &QAction::triggered, this, &MainEdit::Crop1Click);
    connect(ui.popCropAction, &QAction::triggered, this, &MainEdit::Crop1Click);
    connect(ui.effectsAction, &QAction::triggered, this, &MainEdit::WaterMark1Click);
    connect(ui.popEffectsAction, &QAction::triggered, this, &MainEdit::WaterMark2Click);
}

void MainEdit::Trim1Click() {
    preview_.imgbtnStopClick();
    if (!frmTrim)
        frmTrim = new TfrmTrim(ui.lvFiles, window_);
    // exec() blocks until the dialog closes, and the same instance is reused on the next opening.
    frmTrim->exec();
}

void MainEdit::Crop1Click() {
    preview_.imgbtnStopClick();
    // Every opening starts from a fresh dialog: no frame or picture of the last file is left.
    delete frmCrop;
    frmCrop = new TfrmCrop(ui.lvFiles, window_);
    frmCrop->exec();
}

// Without a selected row nothing happens, and even the preview keeps playing.
void MainEdit::WaterMark1Click() {
    TJobItem* row = ui.lvFiles->selectedRow();
    if (!row)
        return;
    preview_.imgbtnStopClick();
    if (frmWaterMark)
        frmWaterMark->deleteLater(); // the previous editor, closed by now
    // The editor is given the selected row's Record.
    frmWaterMark = new TfrmWaterMark(row->Record, window_);
    frmWaterMark->open();
}

void MainEdit::WaterMark2Click() {
    WaterMark1Click();
}
