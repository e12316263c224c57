#pragma once

#include "media/player/MediaPlayer.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QToolButton;
class TfrmAbout;
class TfrmCrop;
class TfrmTrim;
class TfrmWaterMark;
struct TlvFilesRecord;
class TfrmProgress;
class TJobListView;
class MediaConverter;
struct PProgressInfo;
struct TTerminateInfo;
struct TPreviewInfo;
struct PHookInfo;

namespace vorlin::widgets {
class SeekBar;
class ThemeManager;
class VideoSurface;
} // namespace vorlin::widgets
namespace vorlin::effects {
class FrameCompositor;
}
namespace vorlin::media {
class Mailbox;
class ProbeWorker;
struct ProbeAnswer;
} // namespace vorlin::media
namespace vorlin::formats {
class TFormatChooser;
}
class TfrmSettings;
class TfmDirectory;
class TfrmPreference;
class TfrmFileInfo;

// The main window: job list, format and folder fields, preview box, menus and tool buttons.
// This file holds the window's life cycle (creation, showing, closing) and the application
// events; the job list, the run, the chooser and the preview live in their own files.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The size the window opens at the first time (larger where its content needs it).
    static constexpr int kWidth = 786;
    static constexpr int kHeight = 480;
    // The preview panel at that size; it grows with the window.
    static constexpr int kPanelWidth = 256;
    static constexpr int kPanelHeight = 183;

    // Menus
    QMenuBar* mainMenu = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    QMenu* skinMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QMenu* listMenu = nullptr;
    QAction* addFilesAction = nullptr; // File > &Add
    QAction* removeFilesAction = nullptr;
    QAction* clearListAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* startAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* cropAction = nullptr;
    QAction* trimAction = nullptr;
    QAction* effectsAction = nullptr;
    QAction* checkAllAction = nullptr;
    QAction* uncheckAllAction = nullptr;
    QAction* reverseCheckAction = nullptr;
    QAction* checkAction = nullptr;
    QAction* uncheckAction = nullptr;
    QAction* preferenceAction = nullptr;
    std::array<QAction*, 7> SkinItems{}; // Skin11 ... Skin71
    QAction* helpAction = nullptr;
    QAction* webSiteAction = nullptr;
    QAction* supportAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* popAddAction = nullptr; // pop-up
    QAction* popRemoveAction = nullptr;
    QAction* popClearAction = nullptr;
    QAction* popStartAction = nullptr;
    QAction* popCropAction = nullptr;
    QAction* popTrimAction = nullptr;
    QAction* popEffectsAction = nullptr;
    QAction* popInfoAction = nullptr;

    // Tool buttons
    QToolButton* btnAdd = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* btnClear = nullptr;
    QToolButton* BtnEdit = nullptr;
    QToolButton* btnStart = nullptr;
    QToolButton* btnExit = nullptr;
    QToolButton* btnSettings = nullptr;

    // Job list and converter
    TJobListView* lvFiles = nullptr;
    MediaConverter* CCAVC = nullptr;
    TfrmProgress* frmProgress = nullptr;   // created by the first run
    TfrmWaterMark* frmWaterMark = nullptr; // the last effect and watermark editor opened

    // Preview box
    QGroupBox* suiGroupBox1 = nullptr;
    vorlin::widgets::VideoSurface* pan1 = nullptr;
    vorlin::widgets::SeekBar* trcPreview = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblPTS = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnPAuse = nullptr;
    QToolButton* imgbtnStop = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QCheckBox* ckMute = nullptr;
    QSlider* trcVolume = nullptr;
    MediaPlayer* FFPlayer = nullptr;

    // Format chooser and output folder
    QLabel* lblFormat = nullptr;
    QLineEdit* edt1 = nullptr;
    QToolButton* imgbtn1 = nullptr;
    QListWidget* lst1 = nullptr;
    QPushButton* btnOptions = nullptr;
    QComboBox* cbOutputFormat = nullptr;
    QLabel* lblFolder = nullptr;
    QLineEdit* edDirectory = nullptr;
    QPushButton* btnBrows = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    vorlin::formats::TFormatChooser* FormatChooser = nullptr; // edt1, imgbtn1, lst1
    TfrmSettings* frmSettings = nullptr;                      // created on first opening
    TfmDirectory* fmDirectory = nullptr;                      // created by the first Brows
    TfrmPreference* frmPreference = nullptr;                  // created on first opening
    TfrmFileInfo* frmFileInfo = nullptr;                      // created on first opening

    // Hidden
    QPlainTextEdit* mmoLog = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;

    vorlin::widgets::ThemeManager* suiFileTheme1 = nullptr;

    // State
    QImage PreviewFrame;
    bool PlayAfterAdd = false;
    bool PreviewPaused = false;
    bool PreviewStopped = true;
    // Play was pressed and the player is still opening the file.
    bool PreviewOpening = false;
    int64_t PreviewDuration = 0;
    // The panel whose size the player renders at; set before each open.
    vorlin::widgets::VideoSurface* RenderPanel = nullptr;
    std::vector<int> TaskRows;                     // converter task index -> job list row
    vorlin::media::ProbeWorker* probes_ = nullptr; // made by the first AddFiles
    // Per task of the run: what its row tells (failures, warnings, items left out).
    std::vector<QStringList> TaskNotices;
    QStringList RunOutputs; // the output names the run reserved, in task order
    QString FormatCode;
    QString FormatName;
    QString OutputFolder;
    QString SnapshotFolder;

    // Life cycle
    void FormCreate();
    void FormShow();
    // The close question; true when the window may close (and everything was released).
    bool FormCloseQuery();

    // Application events
    void ApplicationEvents1Message(QObject* watched, QEvent* event);
    void ApplicationEvents1Deactivate();

    // Job list (WinMainJobs.cpp)
    void btnAddClick();
    // Adds files as chosen in the open dialog or dropped on the list: their rows appear at
    // once, and a worker probes them in order, filling in each length as its answer comes
    // (a file that cannot be opened leaves the list again).
    void AddFiles(const QStringList& files);
    // Files added whose probe has not answered yet.
    int ProbesPending() const;
    void probeAnswered(const vorlin::media::ProbeAnswer& answer);
    // Adds the QuickTime files among the program's arguments (a file manager's "Open with")
    // as the Add command would, and selects the first of them.
    void AddCommandLineFiles(const QStringList& arguments);
    // The output-folder messages of the naming rule, one "Warning" box each.
    void showOutputFolderWarnings(const QStringList& warnings);
    // Shows again every row's destination as a run started now would name it; called after
    // each change of the output format or folder.
    void refreshDestinations();
    void btnRemoveClick();
    void btnClearClick();
    void CheckAll1Click();
    void UncheckAll1Click();
    void ReserveCheck1Click();
    void Check1Click();
    void Uncheck1Click();
    void Edit2Click();
    void suiPopupMenu1Popup();
    void lvFilesMouseDown(const QPoint& globalPos);
    void BtnEditClick();

    // Conversion run (WinMainRun.cpp)
    void btnStartClick();
    void CCAVCProgress(const PProgressInfo& info);
    void CCAVCTerminate(const TTerminateInfo& info);
    // Adds lines to what the task's row tells (its tool tip).
    void addTaskNotice(int taskIndex, const QStringList& lines);
    void CCAVCPreviewBitmap(const TPreviewInfo& info);
    // Effects and watermarks of the task's row on every frame; runs on the converter's thread.
    void CCAVCCustomHook(PHookInfo& info);
    void btnStopClick();
    void btnPauseClick();
    void btnResumeClick();
    void ShutDownComputer();
    // Opens the output folder in the file manager, as the Open button does.
    void OpenOutputFolder();

    // Settings dialog and output folder (WinMainFormats.cpp)
    void btnOptionsClick();
    void btnSettingsClick();
    void Settings1Click();
    void btnBrowsClick();
    void btnOpenClick();
    void edDirectoryChange();

    // Effect and watermark editor of the selected row (WinMainEffects.cpp), shown modally.
    void WaterMark1Click();
    void WaterMark2Click();

    // Preview player (WinMainPreview.cpp). imgbtnStopClick is also how every other part of
    // the program stops the preview (before a run, an editing dialog, or when the list empties).
    void imgbtnPlayClick();
    void imgbtnPauseClick();
    void imgbtnStopClick();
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

    // Trim and crop dialogs on the selected row (WinMainEdit.cpp)
    void Trim1Click();
    TfrmTrim* frmTrim = nullptr; // created on first opening and kept
    void Crop1Click();
    TfrmCrop* frmCrop = nullptr; // made anew for every opening

    // Skins, help and about
    void Skin1Click();
    void SkinClick(int index); // Skin11Click ... Skin71Click
    void Help2Click();
    void WebSite1Click();
    void Support1Click();
    void About1Click();

    // Web addresses of the product's own site.
    static QString SupportURL();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();
    void createControls();
    void layOutControls();
    // The window's size and place from the settings file (once), and back into it on exit.
    void restoreWindowPlace();
    void storeWindowPlace();
    void readSettingsAtShow();
    QString checkedFolder(const QString& key);
    // Writes one key of the settings section; when the file refuses it (a value it cannot
    // hold, a read-only or full disk) the user is told and false comes back.
    bool storeSetting(const QString& key, const QString& value);
    // Shows the stored output folder in the field (without storing it again).
    void showStoredOutputFolder();
    void buildListColumns();
    void loadMediaLibraries();
    void connectJobList();
    void connectRun();
    void connectFormats();
    void connectPreview();
    void openSelectedRow();
    void showPreviewStopped();
    void connectEditDialogs();
    void connectEffects();
    bool IsLastTask(int taskIndex) const;

    TfrmAbout* frmAbout_ = nullptr;
    // Draws the rows' effects and watermarks for CCAVCCustomHook.
    std::unique_ptr<vorlin::effects::FrameCompositor> compositor_;
    // Carries the compositor's log lines from the hook's thread to mmoLog.
    vorlin::media::Mailbox* logMailbox_ = nullptr;
    // The record of each task of the current run, by task index, for the hook's thread.
    std::vector<const TlvFilesRecord*> taskRecords_;
    bool placed_ = false;
    bool closeConfirmed_ = false;
};
