#pragma once

#include "preview/windows/PreviewPlayer.h"

#include <QDialog>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace vorlin::widgets {
class VideoSurface;
} // namespace vorlin::widgets

// The trim dialog: plays the selected row's file in a player of its own and lets the user pick
// the start and end of the part to convert. Ok stores the start and length in the row's job
// record and the kept length in its "Trimmed Length" cell. Created once and shown modally for
// every opening; each showing reloads the selected row's file.
class TfrmTrim : public QDialog, public vorlin::preview::PreviewPlayer {
    Q_OBJECT
public:
    explicit TfrmTrim(TJobListView* list, QWidget* parent = nullptr);
    ~TfrmTrim() override;

    vorlin::widgets::VideoSurface* imgPreview = nullptr;
    QPushButton* btnSetStart = nullptr;
    QLineEdit* edtStart = nullptr;
    QPushButton* btnSetEnd = nullptr;
    QLineEdit* edtTrimLength = nullptr; // shows the end point
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Dialog state, microseconds.
    int64_t TrimFrom = 0;
    int64_t TrimTo = 0;
    int64_t TrimDuration = 0;
    int64_t SliderDuration = 0;
    bool SliderDragging = false;

    void FormShow();
    void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                          int& AScreenHeight);
    void FFPlayerPosition(int64_t APTS);
    void FFPlayerState(TPlayState AState);
    void trcPreviewMouseDown();
    void trcPreviewMouseUp();
    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void btnSetStartClick();
    void btnSetEndClick();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick();

    // How long the seek bar ignores playback after a seek, so the new position can arrive.
    static constexpr int kSeekSettleMs = 300;
    // Positions on the seek bar, whatever its width.
    static constexpr int kBarScale = 568;

protected:
    void layOut();
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The row being edited; only while shown, and only when its file opened.
    TJobItem* row_ = nullptr;
    // The row whose file the player is opening for this showing; its range is shown once the
    // file is open.
    TJobItem* openingRow_ = nullptr;
    void showOpenedRow();
    void openFailed();
};
