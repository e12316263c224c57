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

class QCheckBox;
class QColor;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace vorlin::widgets {
class LayeredView;
class TTrackBar2;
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
// Life cycle (WinWaterMark.cpp), the Effect page and time range (WinWaterMarkEffects.cpp), the
// building of the Watermark page (WinWaterMarkPage.cpp) and its items with their layers
// (WinWaterMarkItems.cpp) live in their own files.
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

    // One list row's item: the stored fields (text, font, colours, kind, time range, and the
    // fields of the other kind as they were), the layer that shows it, and whether its picture
    // could not be read when the window opened. The layer's place and opacity are the truth
    // while editing; OK reads them.
    struct TWmItemRec {
        TWmRec Rec;
        int Layer = -1;
        bool Missing = false;
    };

    // Pages and preview
    QTabWidget* suiPageControl1 = nullptr;
    QWidget* suiTabSheet1 = nullptr; // "Watermark"
    QWidget* suiTabSheet3 = nullptr; // "Effect"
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

    // Effect page
    QSlider* trcBrightness = nullptr;
    QSlider* trcContrast = nullptr;
    QSlider* trcSaturation = nullptr;
    QSlider* trcExposure = nullptr;
    QSlider* trcAutoadjust = nullptr;
    QSpinBox* spedtBrightness = nullptr;
    QSpinBox* spedtContrast = nullptr;
    QSpinBox* spedtSaturation = nullptr;
    QSpinBox* spedtExposure = nullptr;
    QSpinBox* spedtAutoadjust = nullptr;
    QPushButton* btnReset = nullptr;
    QRadioButton* rbAudioadjust = nullptr;
    QCheckBox* chkProcessText = nullptr;
    QCheckBox* chkProcessImage = nullptr;

    // Time range
    vorlin::widgets::TTrackBar2* trcRange = nullptr;
    QLineEdit* edtStart = nullptr;
    QLineEdit* edtEnd = nullptr;
    QToolButton* btnStartUp1 = nullptr;
    QToolButton* btnStartUpStartDown = nullptr;
    QToolButton* btnStartUpEndUp = nullptr;
    QToolButton* btnStartUpEndDown = nullptr;

    // Watermark page
    QListWidget* lsbox = nullptr;
    QPushButton* btnAddText = nullptr;
    QPushButton* btnAddImage = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnDown = nullptr;
    QLineEdit* edt1 = nullptr;
    QSlider* trcTextHoriz = nullptr;
    QSlider* trcTextVert = nullptr;
    QSlider* trcTextTran = nullptr;
    QLineEdit* edtTextHoriz = nullptr;
    QLineEdit* edtTextVert = nullptr;
    QLineEdit* edtTextTran = nullptr;
    QGroupBox* suiGroupBox2 = nullptr;
    QRadioButton* rb1 = nullptr; // "Background color"
    QRadioButton* rb2 = nullptr; // "Transparent"
    QComboBox* suiColorBoxbackground = nullptr;
    QComboBox* suiColorBoxcmb = nullptr;
    QFontComboBox* suiFontCmb = nullptr;
    QComboBox* suiFontSizeCmb = nullptr;
    QCheckBox* suiChkBold = nullptr;
    QCheckBox* suiChkItalic = nullptr;
    QCheckBox* suiChkUnderline = nullptr;
    QCheckBox* suiChkStrikeOut = nullptr;

    // State
    QImage LastFrame;
    int64_t MediaDuration = 0;
    int SelectedLayer = -1;
    int EditIndex = -1;
    // The items of the list's rows, row by row.
    const std::vector<TWmItemRec>& Items() const { return items_; }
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

    // Effect page and time range (WinWaterMarkEffects.cpp)
    void trcBrightnessChange();
    void trcContrastChange();
    void trcSaturationChange();
    void trcExposureChange();
    void btnResetClick();
    void trcRangeChange();
    void btnStartUp1Click();
    void btnStartUpStartDownClick();
    void btnStartUpEndUpClick();
    void btnStartUpEndDownClick();

    // Watermark page (WinWaterMarkItems.cpp)
    void LoadItems(const std::vector<TWmRec>& items);
    void FreeItems();
    void lsboxClick();
    void lsboxDblClick();
    void edt1Change();
    void edt1Exit();
    void btnAddTextClick();
    void btnAddImageClick();
    void btnDeleteClick();
    void btnUpClick();
    void btnDownClick();
    void ImgViewMouseDown(Qt::MouseButton button, const QPoint& pos, int hitLayer);
    void ImgViewMouseMove();
    void trcTextHorizChange();
    void trcTextVertChange();
    void trcTextTranChange();
    void suiFontCmbChange();
    void suiFontSizeCmbChange();
    void suiColorBoxcmbChange();
    void suiColorBoxbackgroundChange();
    void StyleBoxClick();
    void rb1Click();
    void rb2Click();
    void AddText();
    void SelectLayer(int layer);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // GUI thread: takes the player's latest hooked picture.
    void showHookedPicture();

private:
    // Enter or Escape in the item editor: ends the edit; true when the key was one of them.
    bool endsItemEdit(QEvent* event);
    void createControls();
    void createEffectPage();
    void createWatermarkPage(QWidget* page);
    void layOut();
    void fitToFonts();
    // A skinned combo box's size hint leaves out its arrow: the least width of the boxes is
    // measured from the field the style gives their text and their widest entry.
    void fitBoxesToEntries();
    void connectEffectPage();
    void connectWatermarkPage();
    // The colour a colour box shows; showing one not listed adds it (WinWaterMarkPage.cpp).
    static QColor boxColor(const QComboBox* box);
    static void setBoxColor(QComboBox* box, const QColor& color);
    void openPreview();
    void warnMissingPictures();
    void loadEffectPage();
    void setTextDefaults();
    void setupRangeBar(int64_t duration);
    void loadRangeOf(int row);
    void effectBarMoved(QSlider* bar, QSpinBox* spin);
    vorlin::effects::PreviewLook currentLook() const;
    void publishLook();
    void applyLayerTimes(int64_t second);
    void loadIntoControls(int row);
    int rowOfLayer(int layer) const;
    void removeRow(int row);
    void swapRows(int row, int other);
    void setLayerToBars();
    void rebuildTextLayer(int row);
    TWmFont fontFromControls() const;
    void refreshRow(int row);

    TlvFilesRecord& record_;
    std::vector<TWmItemRec> items_;
    bool shown_ = false;
    bool closed_ = false;
    bool previewOpened_ = false;
    bool loadingControls_ = false;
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
