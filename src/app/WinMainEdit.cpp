// The dialogs that edit the selected row's job: trim and crop.
#include "app/WinMain.h"

#include "jobs/JobListView.h"
#include "preview/WinTrim.h"

#include <QAction>

void TfrmMain::connectEditDialogs() {
    connect(Trim1, &QAction::triggered, this, &TfrmMain::Trim1Click);
    connect(PopTrim, &QAction::triggered, this, &TfrmMain::Trim1Click);
}

void TfrmMain::Trim1Click() {
    // The dialog plays the file itself; two players must not run at once.
    imgbtnStopClick();
    if (!frmTrim)
        frmTrim = new TfrmTrim(lvFiles, this);
    frmTrim->exec();
}
