#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <vector>

class MediaConverter;
class MediaPlayer;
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
class TJobListView;

namespace vorlin::widgets {
class SeekBar;
class ThemeManager;
class VideoSurface;
} // namespace vorlin::widgets
namespace vorlin::formats {
class TFormatChooser;
}

// What the main window's parts share: its controls, the converter and player they drive, and
// the few values more than one part reads. The window creates and lays out the controls; each
// part (jobs, preview, formats, run, edit) connects the ones it answers and keeps its own state
// to itself.
struct MainWindowParts {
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

    // Hidden
    QPlainTextEdit* mmoLog = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;

    vorlin::widgets::ThemeManager* suiFileTheme1 = nullptr;

    // Values more than one part reads
    QString FormatCode;
    QString FormatName;
    QString OutputFolder;
    QString SnapshotFolder;
    // The last picture the converter showed, for the progress dialog.
    QImage PreviewFrame;
    // Converter task index -> job list row; not empty while a run goes on.
    std::vector<int> TaskRows;
};
