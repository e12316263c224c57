#pragma once

#include "media/player/MediaPlayer.h"

#include <QObject>
#include <QPoint>

#include <cstdint>

class QLabel;
class QToolButton;
class QWidget;
class TJobItem;
class TJobListView;

namespace vorlin::widgets {
class TSelectionTrackBar;
} // namespace vorlin::widgets

namespace vorlin::preview {

// What the trim and crop dialogs play the selected row's file with: a player of the dialog's
// own, the seek bar with the position and length labels, and the play and pause buttons. Each
// dialog lays these out and keeps its own handlers; how the player is wired to them, how the
// buttons follow playback and how the bar starts over for a new file live here.
class PreviewPlayer {
public:
    vorlin::widgets::TSelectionTrackBar* trcPreview = nullptr;
    QLabel* lblPTS = nullptr;
    QLabel* lblLength = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnpause = nullptr;
    MediaPlayer* FFPlayer = nullptr;

protected:
    explicit PreviewPlayer(TJobListView* list) : list_(list) {}
    ~PreviewPlayer() = default;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // The play and pause buttons, 24 pixels square, side by side from `at` in the dialog.
    void makePlayButtons(QWidget* dialog, QPoint at);
    // The dialog's player ("FFPlayer"). Its events go to the dialog's handlers of the same
    // names, OnFileOpen directly as that handler sets the size pictures are drawn at, and a
    // failed open to `openFailed`. The libraries are loaded when they can be.
    template <typename Dialog> void makePlayer(Dialog* dialog, void (Dialog::*openFailed)());
    // Loads the libraries unless they are; false when they cannot be.
    bool loadLibraries() const;

    // Play is offered while paused, pause while playing.
    void showPlaying(bool playing);
    // Neither is offered, as while a file opens.
    void holdPlayButtons();
    // The row to edit: the selected one, else the first, which becomes selected; null for
    // an empty list.
    TJobItem* selectedOrFirstRow() const;
    // The bar at the start of a file of `durationUs`: one step a pixel, hidden when the file
    // has no duration. `guard` is set while the value moves, so the bar's handlers let it be.
    void rewindSeekBar(int64_t durationUs, int tickInterval, bool& guard);

    TJobListView* list_;
};

template <typename Dialog>
void PreviewPlayer::makePlayer(Dialog* dialog, void (Dialog::*openFailed)()) {
    FFPlayer = new MediaPlayer(dialog);
    FFPlayer->setObjectName("FFPlayer");
    QObject::connect(FFPlayer, &MediaPlayer::OnFileOpen, dialog, &Dialog::FFPlayerFileOpen,
                     Qt::DirectConnection);
    QObject::connect(FFPlayer, &MediaPlayer::OnOpenFailed, dialog, openFailed);
    QObject::connect(FFPlayer, &MediaPlayer::OnPosition, dialog, &Dialog::FFPlayerPosition);
    QObject::connect(FFPlayer, &MediaPlayer::OnState, dialog, &Dialog::FFPlayerState);
    loadLibraries();
}

} // namespace vorlin::preview
