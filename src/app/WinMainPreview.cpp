// The preview box of the main window: plays the selected row's file into pan1, with the
// time labels, the seek bar, Play/Pause/Stop, the volume and mute.
#include "app/WinMain.h"
#include "platform/GlobalUnit.h"

#include "formats/IniFile.h"
#include "jobs/windows/JobListView.h"
#include "platform/Shell.h"
#include "preview/PreviewTime.h"
#include "jobs/Snapshot.h"
#include "jobs/windows/SnapshotSave.h"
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
// The text both time labels show when nothing is playing.
const QString kZeroTime = QStringLiteral("00:00:00");

} // namespace

// The player's four signals (open, open failure, position, state) drive the preview's state flags
// and buttons; the buttons only start requests.
void TfrmMain::connectPreview() {
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmMain::imgbtnPlayClick);
    connect(imgbtnPAuse, &QToolButton::clicked, this, &TfrmMain::imgbtnPauseClick);
    connect(imgbtnStop, &QToolButton::clicked, this, &TfrmMain::imgbtnStopClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmMain::imgbtnSnapClick);
    connect(preferenceAction, &QAction::triggered, this, &TfrmMain::Preference1Click);
    connect(popInfoAction, &QAction::triggered, this, &TfrmMain::VideoInfo1Click);
    connect(lvFiles, &TJobListView::rowDoubleClicked, this, &TfrmMain::lvFilesDblClick);
    connect(trcVolume, &QSlider::valueChanged, this, &TfrmMain::trcVolumeChange);
    connect(ckMute, &QCheckBox::toggled, this, &TfrmMain::ckMuteClick);
    connect(FFPlayer, &MediaPlayer::OnFileOpen, this, &TfrmMain::FFPlayerFileOpen);
    connect(FFPlayer, &MediaPlayer::OnOpenFailed, this, &TfrmMain::FFPlayerOpenFailed);
    connect(FFPlayer, &MediaPlayer::OnPosition, this, &TfrmMain::FFPlayerPosition);
    connect(FFPlayer, &MediaPlayer::OnState, this, &TfrmMain::FFPlayerState);
}

// There are three paths. A paused preview resumes. Otherwise the selected row opens, with row 0
// selected if none is. An empty list sets PlayAfterAdd and opens the Add dialog instead.
void TfrmMain::imgbtnPlayClick() {
    if (PreviewPaused) {
        FFPlayer->PlayerResume();
        PreviewPaused = false;
        PreviewStopped = false;
        imgbtnPAuse->setEnabled(true);
        imgbtnPlay->setEnabled(false);
        imgbtnSnap->setEnabled(true);
        return;
    }
    // The libraries are loaded only once; a load failure is written to the log and nothing plays.
    if (!FFPlayer->FFmpegLibrariesLoaded() &&
        !FFPlayer->LoadFFmpegLibraries(QApplication::applicationDirPath() + "/LibAV/")) {
        mmoLog->appendPlainText(FFPlayer->LoaderLastError());
        return;
    }
    // RenderPanel lets FFPlayerFileOpen size the output picture to pan1.
    RenderPanel = pan1;
    if (lvFiles->rowCount() > 0) {
        if (!lvFiles->selectedRow())
            lvFiles->selectRow(0);
        // Checked again because selectRow(0) is not trusted to leave a selection behind.
        if (lvFiles->selectedRow())
            openSelectedRow();
        return;
    }
    PlayAfterAdd = true;
    btnAddClick();
}

void TfrmMain::openSelectedRow() {
    // Column 0 holds the source path.
    const QString file = lvFiles->selectedRow()->text(0);
    if (!FFPlayer->PlayerOpen(file, pan1, false)) {
        // Opening closed whatever played before.
        if (!PreviewStopped)
            showPreviewStopped();
        return;
    }
    // The player opens the file on its own thread; until it is open only Stop does anything.
    PreviewStopped = false;
    PreviewPaused = false;
    // PreviewOpening stays true until FFPlayerFileOpen or FFPlayerOpenFailed. Meanwhile the seek
    // bar, Play, Pause and Snap stay disabled.
    PreviewOpening = true;
    trcPreview->setValue(0);
    trcPreview->setEnabled(false);
    imgbtnStop->setEnabled(true);
    imgbtnPlay->setEnabled(false);
    imgbtnPAuse->setEnabled(false);
    imgbtnSnap->setEnabled(false);
    lblTime->setText(kZeroTime);
}

// Pausing twice does nothing. Snap stays enabled because the paused picture can be saved.
void TfrmMain::imgbtnPauseClick() {
    if (PreviewPaused)
        return;
    FFPlayer->PlayerPause();
    PreviewPaused = true;
    PreviewStopped = false;
    imgbtnPlay->setEnabled(true);
    imgbtnPAuse->setEnabled(false);
    imgbtnStop->setEnabled(true);
    imgbtnSnap->setEnabled(true);
}

void TfrmMain::imgbtnStopClick() {
    if (PreviewStopped) {
        // After the end of the file the player still holds it, paused on its first picture;
        // whoever asks for a stop wants the file released.
        if (FFPlayer->IsOpen())
            FFPlayer->PlayerStop(true);
        return;
    }
    // The file is released first, then the controls are reset.
    FFPlayer->PlayerStop(true);
    showPreviewStopped();
}

// Puts every control into the stopped state: only Play is enabled, both labels read zero, the seek
// bar is reset and disabled, and pan1 is repainted.
void TfrmMain::showPreviewStopped() {
    trcPreview->setValue(0);
    trcPreview->setEnabled(false);
    PreviewStopped = true;
    PreviewPaused = false;
    PreviewOpening = false;
    imgbtnPlay->setEnabled(true);
    imgbtnStop->setEnabled(false);
    imgbtnPAuse->setEnabled(false);
    imgbtnSnap->setEnabled(false);
    lblTime->setText(kZeroTime);
    lblPTS->setText(kZeroTime);
    pan1->update();
}

// While paused, a double-click resumes the paused file rather than opening the clicked row,
// because imgbtnPlayClick checks PreviewPaused first.
void TfrmMain::lvFilesDblClick() {
    if (lvFiles->selectedRow())
        imgbtnPlayClick();
}

// Durations are in microseconds: 125,400,000 is logged as "duration: 125.40". The output size is
// passed back through the reference parameters as RenderPanel's size. The seek bar's range is its
// own width in pixels, and the thumb is hidden for a zero duration.
void TfrmMain::FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                int& AScreenWidth, int& AScreenHeight) {
    mmoLog->appendPlainText(FFPlayer->ProbeDescription());
    mmoLog->appendPlainText(QString::asprintf("duration: %.2f, frame size: %dx%d",
                                              double(ADuration) / 1000000.0, AFrameWidth,
                                              AFrameHeight));
    if (RenderPanel) {
        AScreenWidth = RenderPanel->width();
        AScreenHeight = RenderPanel->height();
    }
    PreviewDuration = ADuration;
    lblPTS->setText(vorlin::preview::ShortTimeText(vorlin::preview::RoundedSeconds(ADuration)));
    trcPreview->setTickInterval(1);
    trcPreview->setRange(0, trcPreview->width());
    trcPreview->setSliderVisible(ADuration > 0);
    trcPreview->setValue(0);

    // Playing (or paused, when Pause came while the file opened).
    PreviewOpening = false;
    trcPreview->setEnabled(true);
    imgbtnStop->setEnabled(true);
    // Pause pressed while the file was opening leaves PreviewPaused true, so Play is enabled and
    // Pause is not.
    imgbtnPlay->setEnabled(PreviewPaused);
    imgbtnPAuse->setEnabled(!PreviewPaused);
    imgbtnSnap->setEnabled(true);
}

// The error goes to the log, and the controls return to the stopped state.
void TfrmMain::FFPlayerOpenFailed(const QString& AError) {
    mmoLog->appendPlainText(AError);
    showPreviewStopped();
}

void TfrmMain::FFPlayerPosition(int64_t APTS) {
    // The rewound player of a finished file still reports its first picture; the stopped
    // preview keeps showing zero.
    if (PreviewStopped)
        return;
    lblTime->setText(vorlin::preview::LongTimeText(APTS));
}

// Reacts only to the first psEnd. It rewinds to 0 and pauses, so the player keeps the file open on
// its first picture, which a later Stop releases.
void TfrmMain::FFPlayerState(TPlayState AState) {
    if (AState != psEnd || PreviewStopped)
        return;
    trcPreview->setValue(0);
    FFPlayer->PlayerSeek(MediaPlayer::SeekAnyFrame, 0);
    FFPlayer->PlayerPause();
    showPreviewStopped();
}

// Seeks when the slider is released, to a key frame. Nothing happens while the bar is disabled
// (opening) or the preview is stopped.
void TfrmMain::trcPreviewMouseUp() {
    if (!trcPreview->isEnabled() || PreviewStopped)
        return;
    FFPlayer->PlayerSeek(
        MediaPlayer::SeekKeyFrame,
        vorlin::preview::SeekTarget(trcPreview->value(), trcPreview->maximum(), PreviewDuration));
}

// Volume applies on every value change but is stored only on release in trcVolumeMouseUp, so a
// drag does not write the settings file at each step.
void TfrmMain::trcVolumeChange() {
    FFPlayer->SetAudioVolume(trcVolume->value());
}

void TfrmMain::trcVolumeMouseUp() {
    if (GlobalObj)
        storeSetting("volume", QString::number(trcVolume->value()));
}

// Mute takes effect at once and is stored as "1" or "0".
void TfrmMain::ckMuteClick() {
    FFPlayer->SetMute(ckMute->isChecked());
    if (GlobalObj)
        storeSetting("mute", ckMute->isChecked() ? "1" : "0");
}

// Nothing happens without a panel picture. The full picture falls back to the panel picture, and
// the returned folder is opened only when it is not empty.
void TfrmMain::imgbtnSnapClick() {
    const QImage picture = FFPlayer->PlayerPicture();
    if (picture.width() <= 0 || !GlobalObj)
        return;
    // The full-size picture is the decoded frame at the source's display size; the small one
    // is the panel's picture.
    QImage full = FFPlayer->FullPicture();
    if (full.isNull())
        full = picture;
    const QString folder = vorlin::jobs::SaveSnapshot(this, GlobalObj->SettingsFile(), full,
                                                         vorlin::jobs::SmallSnapshot(picture));
    if (!folder.isEmpty())
        vorlin::platform::shell().openFolder(folder);
}

void TfrmMain::Preference1Click() {
    if (!GlobalObj)
        return;
    // The dialog is created once and then reused.
    if (!frmPreference)
        frmPreference = new TfrmPreference(GlobalObj->SettingsFile(), this);
    frmPreference->exec();
}

void TfrmMain::VideoInfo1Click() {
    if (!frmFileInfo)
        frmFileInfo = new TfrmFileInfo(this);
    const TJobItem* row = lvFiles->selectedRow();
    // The source path is set on each opening; it is empty when no row is selected.
    frmFileInfo->setSourceFile(row ? row->text(0) : QString());
    frmFileInfo->exec();
}
