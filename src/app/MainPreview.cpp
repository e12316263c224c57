/*
 * Drives the main window's preview: Play opens the selected list row's file in the media player,
 * which draws into pan1, and the player's signals (file open, open failed, position, state) then
 * update the time labels, the seek bar and the buttons. Three flags, PreviewStopped, PreviewPaused
 * and PreviewOpening, carry the state between the button handlers and the player callbacks, and
 * each handler sets them together with the enabled state of Play, Pause, Stop and Snap.
 * showPreviewStopped is the shared way back to the stopped look, used by Stop, a failed open and
 * the end of a file. connectControls must run once to wire the widgets and the player.
 */
#include "app/MainPreview.h"

#include "app/MainSettings.h"
#include "app/MainWindowParts.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"

#include "formats/IniFile.h"
#include "jobs/Snapshot.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/SnapshotSave.h"
#include "platform/Shell.h"
#include "preview/PreviewTime.h"
#include "preview/windows/WinFileInfo.h"
#include "preview/windows/WinPreference.h"
#include "widgets/SeekBar.h"
#include "widgets/VideoSurface.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QToolButton>

using vorlin::formats::IniFile;

namespace {

const QString kSettings = QStringLiteral("settings");
const QString kZeroTime = QStringLiteral("00:00:00");

} // namespace

MainPreview::MainPreview(MainWindowParts& parts, QWidget* window) : ui(parts), window_(window) {}

void MainPreview::connectControls() {
    // Resizes reach the player only while pan1 is the panel it renders into; RenderPanel stays
    // null until the first Play that opens a file, so earlier resizes are ignored.
    connect(ui.pan1, &vorlin::widgets::VideoSurface::resized, this, [this](QSize size) {
        if (RenderPanel == ui.pan1)
            ui.FFPlayer->PlayerSetScreen(size);
    });
    connect(ui.imgbtnPlay, &QToolButton::clicked, this, &MainPreview::imgbtnPlayClick);
    connect(ui.imgbtnPAuse, &QToolButton::clicked, this, &MainPreview::imgbtnPauseClick);
    connect(ui.imgbtnStop, &QToolButton::clicked, this, &MainPreview::imgbtnStopClick);
    connect(ui.imgbtnSnap, &QToolButton::clicked, this, &MainPreview::imgbtnSnapClick);
    connect(ui.preferenceAction, &QAction::triggered, this, &MainPreview::Preference1Click);
    connect(ui.popInfoAction, &QAction::triggered, this, &MainPreview::VideoInfo1Click);
    connect(ui.lvFiles, &TJobListView::rowDoubleClicked, this, &MainPreview::lvFilesDblClick);
    connect(ui.trcVolume, &QSlider::valueChanged, this, &MainPreview::trcVolumeChange);
    connect(ui.ckMute, &QCheckBox::toggled, this, &MainPreview::ckMuteClick);
    connect(ui.FFPlayer, &MediaPlayer::OnFileOpen, this, &MainPreview::FFPlayerFileOpen);
    connect(ui.FFPlayer, &MediaPlayer::OnOpenFailed, this, &MainPreview::FFPlayerOpenFailed);
    connect(ui.FFPlayer, &MediaPlayer::OnPosition, this, &MainPreview::FFPlayerPosition);
    connect(ui.FFPlayer, &MediaPlayer::OnState, this, &MainPreview::FFPlayerState);
}

void MainPreview::imgbtnPlayClick() {
    // A paused file is resumed where it stands instead of being opened again, so its position is
    // kept.
    if (PreviewPaused) {
        ui.FFPlayer->PlayerResume();
        PreviewPaused = false;
        PreviewStopped = false;
        ui.imgbtnPAuse->setEnabled(true);
        ui.imgbtnPlay->setEnabled(false);
        ui.imgbtnSnap->setEnabled(true);
        return;
    }
    // The FFmpeg libraries are loaded on the first Play that is not a resume, from the LibAV
    // folder beside the executable; if that fails, the loader's error goes to the log and nothing
    // opens.
    if (!ui.FFPlayer->FFmpegLibrariesLoaded() &&
        !ui.FFPlayer->LoadFFmpegLibraries(QApplication::applicationDirPath() + "/LibAV/")) {
        ui.mmoLog->appendPlainText(ui.FFPlayer->LoaderLastError());
        return;
    }
    // Set before opening because FFPlayerFileOpen takes the screen size from this panel.
    RenderPanel = ui.pan1;
    // With rows but no selection the first row is chosen; the second selectedRow check keeps
    // openSelectedRow from running if no row ended up selected.
    if (ui.lvFiles->rowCount() > 0) {
        if (!ui.lvFiles->selectedRow())
            ui.lvFiles->selectRow(0);
        if (ui.lvFiles->selectedRow())
            openSelectedRow();
        return;
    }
    emit filesWanted();
}

void MainPreview::openSelectedRow() {
    const QString file = ui.lvFiles->selectedRow()->text(0);
    if (!ui.FFPlayer->PlayerOpen(file, ui.pan1, false)) {
        // Opening closed whatever played before.
        if (!PreviewStopped)
            showPreviewStopped();
        return;
    }
    // The player opens the file on its own thread; until it is open only Stop does anything.
    PreviewStopped = false;
    PreviewPaused = false;
    PreviewOpening = true;
    // The seek bar stays disabled until FFPlayerFileOpen has set its range for the new file.
    ui.trcPreview->setValue(0);
    ui.trcPreview->setEnabled(false);
    ui.imgbtnStop->setEnabled(true);
    ui.imgbtnPlay->setEnabled(false);
    ui.imgbtnPAuse->setEnabled(false);
    ui.imgbtnSnap->setEnabled(false);
    ui.lblTime->setText(kZeroTime);
}

void MainPreview::imgbtnPauseClick() {
    if (PreviewPaused)
        return;
    ui.FFPlayer->PlayerPause();
    PreviewPaused = true;
    PreviewStopped = false;
    ui.imgbtnPlay->setEnabled(true);
    ui.imgbtnPAuse->setEnabled(false);
    ui.imgbtnStop->setEnabled(true);
    ui.imgbtnSnap->setEnabled(true);
}

void MainPreview::imgbtnStopClick() {
    if (PreviewStopped) {
        // After the end of the file the player still holds it, paused on its first picture;
        // whoever asks for a stop wants the file released.
        if (ui.FFPlayer->IsOpen())
            ui.FFPlayer->PlayerStop(true);
        return;
    }
    ui.FFPlayer->PlayerStop(true);
    showPreviewStopped();
}

void MainPreview::showPreviewStopped() {
    ui.trcPreview->setValue(0);
    ui.trcPreview->setEnabled(false);
    PreviewStopped = true;
    PreviewPaused = false;
    PreviewOpening = false;
    ui.imgbtnPlay->setEnabled(true);
    ui.imgbtnStop->setEnabled(false);
    ui.imgbtnPAuse->setEnabled(false);
    ui.imgbtnSnap->setEnabled(false);
    ui.lblTime->setText(kZeroTime);
    ui.lblPTS->setText(kZeroTime);
    // Repaints pan1 after the player has stopped.
    ui.pan1->update();
}

void MainPreview::lvFilesDblClick() {
    // Goes through Play, so while the preview is paused a double-click resumes the current file
    // rather than opening the double-clicked row.
    if (ui.lvFiles->selectedRow())
        imgbtnPlayClick();
}

// AScreenWidth and AScreenHeight are out-parameters: filling them with RenderPanel's size makes
// the player render at the panel's size; when RenderPanel is null they keep the values the player
// passed in.
void MainPreview::FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                   int& AScreenWidth, int& AScreenHeight) {
    ui.mmoLog->appendPlainText(ui.FFPlayer->ProbeDescription());
    // ADuration is in microseconds: 90500000 is logged as "duration: 90.50".
    ui.mmoLog->appendPlainText(QString::asprintf("duration: %.2f, frame size: %dx%d",
                                                 double(ADuration) / 1000000.0, AFrameWidth,
                                                 AFrameHeight));
    if (RenderPanel) {
        AScreenWidth = RenderPanel->width();
        AScreenHeight = RenderPanel->height();
    }
    PreviewDuration = ADuration;
    ui.lblPTS->setText(vorlin::preview::ShortTimeText(vorlin::preview::RoundedSeconds(ADuration)));
    ui.trcPreview->setTickInterval(1);
    // The range is the bar's pixel width, one step per pixel; trcPreviewMouseUp turns the value
    // back into time through SeekTarget with this maximum and PreviewDuration, so on a 400-pixel
    // bar, value 100 is a quarter of the duration.
    ui.trcPreview->setRange(0, ui.trcPreview->width());
    // A file with no known duration gets no handle to drag.
    ui.trcPreview->setSliderVisible(ADuration > 0);
    ui.trcPreview->setValue(0);

    // Playing (or paused, when Pause came while the file opened).
    PreviewOpening = false;
    ui.trcPreview->setEnabled(true);
    ui.imgbtnStop->setEnabled(true);
    ui.imgbtnPlay->setEnabled(PreviewPaused);
    ui.imgbtnPAuse->setEnabled(!PreviewPaused);
    ui.imgbtnSnap->setEnabled(true);
}

void MainPreview::FFPlayerOpenFailed(const QString& AError) {
    ui.mmoLog->appendPlainText(AError);
    showPreviewStopped();
}

void MainPreview::FFPlayerPosition(int64_t APTS) {
    // The rewound player of a finished file still reports its first picture; the stopped
    // preview keeps showing zero.
    if (PreviewStopped)
        return;
    ui.lblTime->setText(vorlin::preview::LongTimeText(APTS));
}

void MainPreview::FFPlayerState(TPlayState AState) {
    // Only the end of playback is handled, and only once: showPreviewStopped sets PreviewStopped,
    // so any later end report is ignored.
    if (AState != psEnd || PreviewStopped)
        return;
    ui.trcPreview->setValue(0);
    // The finished file is rewound and paused instead of stopped, so the player keeps it open
    // until imgbtnStopClick releases it in its PreviewStopped branch.
    ui.FFPlayer->PlayerSeek(MediaPlayer::SeekAnyFrame, 0);
    ui.FFPlayer->PlayerPause();
    showPreviewStopped();
}

void MainPreview::trcPreviewMouseUp() {
    // Nothing seeks while the file is still opening (the bar is disabled then) or after the
    // preview stopped.
    if (!ui.trcPreview->isEnabled() || PreviewStopped)
        return;
    ui.FFPlayer->PlayerSeek(MediaPlayer::SeekKeyFrame,
                            vorlin::preview::SeekTarget(ui.trcPreview->value(),
                                                        ui.trcPreview->maximum(), PreviewDuration));
}

void MainPreview::trcVolumeChange() {
    ui.FFPlayer->SetAudioVolume(ui.trcVolume->value());
}

void MainPreview::trcVolumeMouseUp() {
    // Only this handler stores the volume; trcVolumeChange just sets the player's volume on every
    // value change. Nothing is stored while GlobalObj is null.
    if (GlobalObj)
        vorlin::app::storeSetting(window_, "volume", QString::number(ui.trcVolume->value()));
}

void MainPreview::ckMuteClick() {
    ui.FFPlayer->SetMute(ui.ckMute->isChecked());
    if (GlobalObj)
        vorlin::app::storeSetting(window_, "mute", ui.ckMute->isChecked() ? "1" : "0");
}

void MainPreview::imgbtnSnapClick() {
    const QImage picture = ui.FFPlayer->PlayerPicture();
    // A picture without width gives nothing to save, and without GlobalObj there is no settings
    // file to pass to SaveSnapshot.
    if (picture.width() <= 0 || !GlobalObj)
        return;
    // The full-size picture is the decoded frame at the source's display size; the small one
    // is the panel's picture.
    QImage full = ui.FFPlayer->FullPicture();
    if (full.isNull())
        full = picture;
    const QString folder = vorlin::jobs::SaveSnapshot(window_, GlobalObj->SettingsFile(), full,
                                                      vorlin::jobs::SmallSnapshot(picture));
    // An empty folder name opens nothing.
    if (!folder.isEmpty())
        vorlin::platform::shell().openFolder(folder);
}

void MainPreview::Preference1Click() {
    if (!GlobalObj)
        return;
    // The dialog is made once, with window_ as its parent, and reused by later clicks.
    if (!frmPreference)
        frmPreference = new TfrmPreference(GlobalObj->SettingsFile(), window_);
    frmPreference->exec();
}

void MainPreview::VideoInfo1Click() {
    if (!frmFileInfo)
        frmFileInfo = new TfrmFileInfo(window_);
    const TJobItem* row = ui.lvFiles->selectedRow();
    // With no selected row the dialog is given an empty file name.
    frmFileInfo->setSourceFile(row ? row->text(0) : QString());
    frmFileInfo->exec();
}
