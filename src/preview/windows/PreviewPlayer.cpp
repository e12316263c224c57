/*
 * Implements the shared preview pieces the crop and trim dialogs inherit: media buttons created at
 * fixed spots, library loading for the player, button enabling that follows playback, picking the
 * row to edit, and resetting the seek bar when a file opens.
 */
#include "preview/windows/PreviewPlayer.h"

#include "jobs/windows/JobListView.h"
#include "widgets/SelectionTrackBar.h"

#include <QApplication>
#include <QStyle>
#include <QToolButton>

namespace vorlin::preview {

void PreviewPlayer::makePlayButtons(QWidget* dialog, QPoint at) {
    // Buttons sit 28 pixels apart, so from {12, 300} play lands at x 12 and pause at x 40, leaving
    // a 4-pixel gap between the two 24-pixel squares.
    const auto mediaButton = [dialog, at](const char* name, const QString& hint,
                                          QStyle::StandardPixmap icon, int x) {
        auto* b = new QToolButton(dialog);
        b->setObjectName(name);
        b->setAccessibleName(hint.at(0).toUpper() + hint.mid(1)); // read as "Play", "Pause"
        b->setIcon(dialog->style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        b->setGeometry(x, at.y(), 24, 24);
        return b;
    };
    imgbtnPlay = mediaButton("imgbtnPlay", "play", QStyle::SP_MediaPlay, at.x());
    imgbtnpause = mediaButton("imgbtnpause", "pause", QStyle::SP_MediaPause, at.x() + 28);
}

bool PreviewPlayer::loadLibraries() const {
    // Short-circuits: the LibAV folder beside the executable is only tried when no libraries are
    // loaded yet.
    return FFPlayer->FFmpegLibrariesLoaded() ||
           FFPlayer->LoadFFmpegLibraries(QApplication::applicationDirPath() + "/LibAV");
}

void PreviewPlayer::showPlaying(bool playing) {
    imgbtnPlay->setEnabled(!playing);
    imgbtnpause->setEnabled(playing);
}

void PreviewPlayer::holdPlayButtons() {
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(false);
}

// Const, yet it changes the list's selection when nothing was selected.
TJobItem* PreviewPlayer::selectedOrFirstRow() const {
    TJobItem* row = list_ ? list_->selectedRow() : nullptr;
    if (!row && list_ && list_->rowCount() > 0) {
        list_->selectRow(0);
        row = list_->selectedRow();
    }
    return row;
}

void PreviewPlayer::rewindSeekBar(int64_t durationUs, int tickInterval, bool& guard) {
    trcPreview->setTickInterval(tickInterval);
    trcPreview->setTickPosition(QSlider::NoTicks);
    trcPreview->setRange(0, trcPreview->width());
    trcPreview->setVisible(durationUs > 0);
    guard = true;
    trcPreview->setValue(0);
    guard = false;
}

} // namespace vorlin::preview
