#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

struct MainWindowParts;
class MainFormats;
class MainJobs;
class MainPreview;
class QWidget;
class TfrmProgress;
struct PHookInfo;
struct PProgressInfo;
struct TlvFilesRecord;
struct TPreviewInfo;
struct TTerminateInfo;

namespace vorlin::effects {
class FrameCompositor;
}
namespace vorlin::media {
class Mailbox;
}

// The conversion run of the main window: Start, the converter's notices, the hidden
// Stop/Pause/Resume buttons, the progress dialog and the after-conversion actions.
class MainRun : public QObject {
    Q_OBJECT
public:
    MainRun(MainWindowParts& ui, MainPreview& preview, MainJobs& jobs, MainFormats& formats,
            QWidget* window);
    ~MainRun() override;

    void connectControls();
    // The window is on its way out: no late notice or frame reaches it, the run stops.
    void detach();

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

    TfrmProgress* frmProgress = nullptr; // created by the first run

private:
    bool IsLastTask(int taskIndex) const;

    MainWindowParts& ui;
    MainPreview& preview_;
    MainJobs& jobs_;
    MainFormats& formats_;
    QWidget* window_;
    // Per task of the run: what its row tells (failures, warnings, items left out).
    std::vector<QStringList> TaskNotices;
    QStringList RunOutputs; // the output names the run reserved, in task order
    // Draws the rows' effects and watermarks for CCAVCCustomHook.
    std::unique_ptr<vorlin::effects::FrameCompositor> compositor_;
    // Carries the compositor's log lines from the hook's thread to mmoLog.
    vorlin::media::Mailbox* logMailbox_ = nullptr;
    // The record of each task of the current run, by task index, for the hook's thread.
    std::vector<const TlvFilesRecord*> taskRecords_;
};
