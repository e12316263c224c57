#pragma once

#include "preview/CropGeometry.h"
#include "preview/windows/PreviewPlayer.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <mutex>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace vorlin::widgets {
class TRectTracker;
} // namespace vorlin::widgets

// The crop and zoom dialog: plays the selected row's file, draws its current picture fitted
// into a preview and lays a crop frame over it. The frame and the four margin spin edits stay
// in step; Ok stores the margins in preview pixels and, scaled and rounded down to even, in
// source pixels. A new dialog is made for every opening.
class TfrmCrop : public QDialog, public vorlin::preview::PreviewPlayer {
    Q_OBJECT
public:
    explicit TfrmCrop(TJobListView* list, QWidget* parent = nullptr);
    ~TfrmCrop() override;

    static constexpr QRgb kSkyBlue = 0xffa6caf0; // (166, 202, 240)
    // Longest time the frame waits for the player's first picture after the open.
    static constexpr int kFirstPictureWaitMs = 5000;
    // The dialog's designed size and its picture's size there; margins count pixels of the
    // picture fitted into kPictureSize however large the window shows it.
    static constexpr QSize kDesignedSize{615, 435};
    static constexpr QSize kPictureSize{370, 253};

    QLabel* imgPreview = nullptr;
    vorlin::widgets::TRectTracker* RectTracker = nullptr;
    QGroupBox* grpCropSize = nullptr;
    QSpinBox* spedUp = nullptr;
    QSpinBox* spedLeft = nullptr;
    QSpinBox* spedDown = nullptr;
    QSpinBox* spedRight = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnDefault = nullptr;
    QLabel* lblZoom = nullptr;
    QComboBox* cmbZoom = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* timeCaption_ = nullptr;
    QLabel* lengthCaption_ = nullptr;
    QLabel* sourceCaption_ = nullptr;
    QTimer* Timer = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Where the picture is shown, in dialog coordinates; follows the window's size.
    int CropOriginX = 0;
    int CropOriginY = 0;
    // The picture in the pixels margins count (fitted into kPictureSize), fixed once the first
    // picture is there.
    int PictureWidth = 0;
    int PictureHeight = 0;
    int SourceWidth = 0;
    int SourceHeight = 0;

    bool CropDragging = false;
    int LastUp = 0, LastDown = 0, LastLeft = 0, LastRight = 0;
    int SavedTop = 0, SavedLeft = 0;
    // Written by the user-interface thread, read by the hook on the player's thread.
    std::atomic<bool> CropPaused{true};
    std::atomic<bool> CropStopped{true};
    int64_t CropDuration = 0;
    bool SliderUpdating = false;

    // True once the picture geometry exists and the frame lies over the picture.
    bool framePlaced() const { return PictureWidth > 0 && PictureHeight > 0; }
    // The current margins as the spin edits hold them.
    vorlin::preview::CropMargins margins() const;
    // A copy of the latest picture the hook delivered (null before the first).
    QImage frameCopy() const;

    void FormShow();
    void RectTrackerMouseDown();
    void RectTrackerMouseMove(int X, int Y);
    void spedUpChange();
    void spedDownChange();
    void spedLeftChange();
    void spedRightChange();
    void btnResetClick();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick();
    void FFPlayerHook(QImage& ABitmap, int64_t APTS); // player's thread
    void TimerTimer();
    void imgbtnpauseClick();
    void imgbtnPlayClick();
    void FFPlayerState(TPlayState AState);
    void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                          int& AScreenHeight);
    void FFPlayerPosition(int64_t APTS);
    void trcPreviewChange();
    void trcPreviewReleased();
    void FormCloseQuery();

protected:
    void layOut();
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFrame(QSize picture);
    void setSpin(QSpinBox* spin, int value);
    void setMarginsFromTracker();
    void applySpinChange(bool vertical);
    void moveTrackerTo(const QRect& frameInPicture);
    void seekTo(int position);
    QRect pictureArea() const;
    // The panel has a new size: a canvas of that size and the frame over the picture there.
    void pictureResized();
    // Where the picture lies in the panel now (shown_, CropOriginX/Y); false before a picture.
    bool locateShownPicture();

    TJobItem* row_ = nullptr;
    // The player is opening the file of this showing, whose frame is placed once it is open.
    bool openingForShow_ = false;
    void showOpenedFile();
    void openFailed();
    bool hasVideo_ = false;
    QElapsedTimer waitingForPicture_;
    QImage canvas_;
    QSize pictureShape_; // the size of the player's pictures
    QRect shown_;        // the picture as shown, dialog coordinates
    mutable std::mutex frameMutex_;
    QImage frameCopy_; // guarded by frameMutex_
};
