// The dialogs that edit the selected row's job: trim and crop.
#include "app/WinMain.h"

#include "jobs/windows/JobListView.h"
#include "preview/windows/WinCrop.h"
#include "preview/windows/WinTrim.h"

#include <QAction>

void TfrmMain::connectEditDialogs() {
    connect(trimAction, &QAction::triggered, this, &TfrmMain::Trim1Click);
    connect(popTrimAction, &QAction::triggered, this, &TfrmMain::Trim1Click);
    connect(cropAction, &QAction::triggered, this, &TfrmMain::Crop1Click);
    connect(popCropAction, &QAction::triggered, this, &TfrmMain::Crop1Click);
}

void TfrmMain::Trim1Click() {
    // The dialog plays the file itself; two players must not run at once.
    imgbtnStopClick();
    if (!frmTrim)
        frmTrim = new TfrmTrim(lvFiles, this);
    frmTrim->exec();
}

void TfrmMain::Crop1Click() {
    imgbtnStopClick();
    // Every opening starts from a fresh dialog: no frame or picture of the last file is left.
    delete frmCrop;
    frmCrop = new TfrmCrop(lvFiles, this);
    frmCrop->exec();
}
