#pragma once

#include "effects/PreviewPainter.h"
#include "effects/WatermarkLayers.h"
#include "media/player/MediaPlayer.h"
#include "model/JobRecord.h"

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class EffectPage;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class WatermarkPage;

namespace vorlin::widgets {
class LayeredView;
class VideoSurface;
} // namespace vorlin::widgets

// The effect and watermark editor ("Water Mark"): plays a job's source file, shows its
// watermark items as layers over the picture, and on OK writes the items and the effect values
// into the job's record. Cancel and closing leave the record as it was.
//
// Threads: the player's picture hook runs on the player's thread and touches no widget and no
// item. It reads the effect values and crop from a snapshot the window publishes (replaced
// under a mutex whenever a bar moves), paints the picture, and hands it to the window's thread,
// which shows it and sets the layers' visibility by the picture's time. Closing clears the hook
// first; clearing waits for a picture in flight, which never waits for this thread.
//
// The pages are widgets of their own that the editor talks to through a few calls: the
// Watermark page (WatermarkPage) keeps the items and their layers on the editor's picture
// view, the Effect page (EffectPage) the colour values.
class TfrmWaterMark : public QDialog {
    Q_OBJECT
public:
    // The record is read when the window is shown and written by OK; it must outlive the window.
    explicit TfrmWaterMark(TlvFilesRecord& record, QWidget* parent = nullptr);
    ~TfrmWaterMark() override;

    // The least size, and the picture's at it; the page column widens the window when its
    // captions need more room, and a larger window gives the picture the room it gains.
    static constexpr int kWidth = 786;
    static constexpr int kHeight = 605;
    static constexpr int kPageLeft = 472;
    static constexpr int kViewWidth = 440;
    static constexpr int kViewHeight = 330;
    static QString HelpURL();

    // Pages and preview
    QTabWidget* suiPageControl1 = nullptr;
    WatermarkPage* watermarkPage = nullptr; // "Watermark"
    EffectPage* effectPage = nullptr;       // "Effect"
    QGroupBox* suiGroupBox1 = nullptr;
    vorlin::widgets::LayeredView* ImgView = nullptr;
    vorlin::widgets::VideoSurface* imgPreview = nullptr;
    QLabel* lblPTS = nullptr;
    QLabel* lblLength = nullptr;
    QSlider* trcPreview = nullptr;
    QToolButton* spdBtnPlay = nullptr;
    QToolButton* spdBtnPause = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;
    MediaPlayer* FFPlayer = nullptr;

    // State
    QImage LastFrame;
    int64_t MediaDuration = 0;
    // True once the preview opened a file.
    bool PreviewOpened() const { return previewOpened_; }

    // Life cycle and preview (WinWaterMark.cpp)
    void FormShow();
    void FormCloseQuery();
    void FFPlayerFileOpen(int64_t duration, int width, int height, int& screenWidth,
                          int& screenHeight);
    // Player thread.
    void FFPlayerHook(QImage& bitmap, int64_t pts);
    void FFPlayerPosition(int64_t pts);
    void FFPlayerState(TPlayState state);
    void ApplicationEvents1Message(QObject* watched, QEvent* event);
    void spdBtnPlayClick();
    void spdBtnPauseClick();
    void suiPageControl1Change();
    void btnOkClick();
    void btnCancelClick();
    void btnHelpClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // GUI thread: takes the player's latest hooked picture.
    void showHookedPicture();

private:
    void createControls();
    void layOut();
    void fitToFonts();
    void openPreview();
    void warnMissingPictures();
    // The effect values moved: the hook uses them from the next picture on, and a paused
    // picture is drawn again with them.
    void effectsChanged();
    vorlin::effects::PreviewLook currentLook() const;
    void publishLook();

    TlvFilesRecord& record_;
    bool shown_ = false;
    bool closed_ = false;
    bool previewOpened_ = false;
    QSize frameSize_;
    // Missing pictures are named to the user once, after the items are loaded.
    QStringList missingPictures_;

    // Hand-over between the picture hook and the window's thread.
    std::mutex hookMutex_;
    std::shared_ptr<const vorlin::effects::PreviewLook>
        look_;                          // published by the window, read by the hook
    QImage pendingLast_, pendingShown_; // left by the hook, taken by the window
    int64_t pendingPts_ = 0;
    bool pendingPosted_ = false;
    vorlin::effects::PreviewPainter hookPainter_; // player thread only
    vorlin::effects::PreviewPainter guiPainter_;  // window thread only
};
