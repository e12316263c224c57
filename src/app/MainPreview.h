#pragma once

#include "media/player/PlayerShared.h"

#include <QObject>
#include <QString>

#include <cstdint>

struct MainWindowParts;
class QWidget;
class TfrmFileInfo;
class TfrmPreference;

namespace vorlin::widgets {
class VideoSurface;
}

// The preview box of the main window: plays the selected row's file into pan1, with the time
// labels, the seek bar, Play/Pause/Stop, the volume, mute and snapshots.
class MainPreview : public QObject {
    Q_OBJECT
public:
    MainPreview(MainWindowParts& ui, QWidget* window);

    void connectControls();

    // imgbtnStopClick is also how every other part of the program stops the preview (before a
    // run, an editing dialog, or when the list empties).
    void imgbtnPlayClick();
    void imgbtnPauseClick();
    void imgbtnStopClick();
    // The stopped look: buttons, seek bar and times back to the start.
    void showPreviewStopped();
    void lvFilesDblClick();
    void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                          int& AScreenHeight);
    // The file of the last Play cannot be played: the preview goes back to stopped.
    void FFPlayerOpenFailed(const QString& AError);
    void FFPlayerPosition(int64_t APTS);
    void FFPlayerState(TPlayState AState);
    void trcVolumeChange();
    void trcVolumeMouseUp();
    void ckMuteClick();
    // Saves the picture shown as snapshot files and opens their folder.
    void imgbtnSnapClick();
    void Preference1Click();
    // The file information of the selected row.
    void VideoInfo1Click();
    // A left-button release over the seek bar: seek to the bar's fraction of the duration.
    void trcPreviewMouseUp();

    bool PreviewPaused = false;
    bool PreviewStopped = true;
    // Play was pressed and the player is still opening the file.
    bool PreviewOpening = false;
    int64_t PreviewDuration = 0;
    TfrmPreference* frmPreference = nullptr; // created on first opening
    TfrmFileInfo* frmFileInfo = nullptr;     // created on first opening

signals:
    // Play with an empty list: the user is to add files, and the first is to play.
    void filesWanted();

private:
    void openSelectedRow();

    MainWindowParts& ui;
    QWidget* window_;
    // The panel whose size the player renders at; set before each open.
    vorlin::widgets::VideoSurface* RenderPanel = nullptr;
};
