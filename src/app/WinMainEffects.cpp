// The main window's way into the effect and watermark editor.
#include "app/WinMain.h"

#include "effects/windows/WinWaterMark.h"
#include "jobs/windows/JobListView.h"

#include <QAction>

void TfrmMain::connectEffects() {
    connect(effectsAction, &QAction::triggered, this, &TfrmMain::WaterMark1Click);
    connect(popEffectsAction, &QAction::triggered, this, &TfrmMain::WaterMark2Click);
}

void TfrmMain::WaterMark1Click() {
    TJobItem* row = lvFiles->selectedRow();
    if (!row)
        return;
    // The editor plays the file itself.
    imgbtnStopClick();
    if (frmWaterMark)
        frmWaterMark->deleteLater(); // the previous editor, closed by now
    frmWaterMark = new TfrmWaterMark(row->Record, this);
    frmWaterMark->open();
}

void TfrmMain::WaterMark2Click() {
    WaterMark1Click();
}
