/*
 * Converts the checked rows of the job list through the media converter CCAVC and mirrors its
 * progress on the rows and in the modal progress dialog. btnStartClick prepares the tasks and
 * records, by task index, the row each task belongs to (ui.TaskRows), that row's record
 * (taskRecords_, read by the compositor hook), the reserved output names and a notice list per
 * task. The converter's progress, terminate and preview-picture signals then update the rows and
 * the dialog; a terminate report with a negative task index ends the run, enables the buttons
 * again and gives the output names back. connectControls has to run before any Start because it
 * creates the compositor and the log mailbox; detach unhooks everything from the converter before
 * it stops.
 */
#include "app/MainRun.h"

#include "app/MainFormats.h"
#include "app/MainJobs.h"
#include "app/MainPreview.h"
#include "app/MainWindowParts.h"
#include "platform/GlobalUnit.h"

#include "effects/FrameCompositing.h"
#include "formats/IniFile.h"
#include "formats/OutputName.h"
#include "jobs/ConversionRun.h"
#include "jobs/windows/JobListView.h"
#include "jobs/windows/WinProgress.h"
#include "media/Mailbox.h"
#include "media/convert/MediaConverter.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <utility>

using vorlin::formats::IniFile;

MainRun::MainRun(MainWindowParts& parts, MainPreview& preview, MainJobs& jobs, MainFormats& formats,
                 QWidget* window)
    : ui(parts), preview_(preview), jobs_(jobs), formats_(formats), window_(window) {}

MainRun::~MainRun() {
    // The compositor goes before the converter: no frame may reach it any more.
    if (ui.CCAVC)
        ui.CCAVC->OnCustomHook = nullptr;
}

// After the disconnects, whatever the converter reports while StopAll ends its tasks no longer
// reaches this object's handlers.
void MainRun::detach() {
    ui.CCAVC->OnCustomHook = nullptr;
    disconnect(ui.CCAVC, &MediaConverter::OnProgress, this, nullptr);
    disconnect(ui.CCAVC, &MediaConverter::OnTerminate, this, nullptr);
    ui.CCAVC->StopAll(true);
}

void MainRun::connectControls() {
    connect(ui.btnStart, &QToolButton::clicked, this, &MainRun::btnStartClick);
    connect(ui.SpeedButton1, &QPushButton::clicked, this, &MainRun::btnStartClick);
    connect(ui.startAction, &QAction::triggered, this, &MainRun::btnStartClick);
    connect(ui.popStartAction, &QAction::triggered, this, &MainRun::btnStartClick);
    connect(ui.btnStop, &QPushButton::clicked, this, &MainRun::btnStopClick);
    connect(ui.btnPause, &QPushButton::clicked, this, &MainRun::btnPauseClick);
    connect(ui.btnResume, &QPushButton::clicked, this, &MainRun::btnResumeClick);
    connect(ui.CCAVC, &MediaConverter::OnProgress, this, &MainRun::CCAVCProgress);
    connect(ui.CCAVC, &MediaConverter::OnTerminate, this, &MainRun::CCAVCTerminate);
    connect(ui.CCAVC, &MediaConverter::OnPreviewBitmap, this, &MainRun::CCAVCPreviewBitmap);

    // The hook runs on the converter's thread and reads the records taken at Start (never
    // the list widget itself); the modal progress dialog keeps them unchanged while tasks
    // run. Failures reach the log memo on the GUI thread.
    logMailbox_ = new vorlin::media::Mailbox(this);
    compositor_ = std::make_unique<vorlin::effects::FrameCompositor>(
        [this](int task) -> const TlvFilesRecord* {
            // An index outside the records taken at Start gives the compositor no record at all.
            if (task < 0 || task >= int(taskRecords_.size()))
                return nullptr;
            return taskRecords_[size_t(task)];
        },
        [this](int task, const QString& line) {
            // task and line are captured by value because the posted lambda runs later, on the GUI
            // thread, after the hook has returned.
            logMailbox_->post([this, task, line] {
                ui.mmoLog->appendPlainText(line);
                addTaskNotice(task, {line});
            });
        });
    // With the compositor's plan of each frame, the converter applies the colour passes on
    // the decoded picture itself and shows the handler only the items' boxes.
    ui.CCAVC->OnCustomHook.assign([this](PHookInfo& info) { CCAVCCustomHook(info); },
                                  [this](const PHookInfo& info, QSize frameSize, THookPlan& plan) {
                                      return compositor_->CCAVCCustomHookPlan(info, frameSize,
                                                                              plan);
                                  });
}

void MainRun::CCAVCCustomHook(PHookInfo& info) {
    compositor_->CCAVCCustomHook(info);
}

void MainRun::btnStartClick() {
    if (!GlobalObj)
        return;
    const IniFile settings(GlobalObj->SettingsFile());
    // The priority setting defaults to 1; when PriorityFromSetting gives no value, the converter's
    // priority is left as it was.
    if (const auto priority =
            vorlin::jobs::PriorityFromSetting(settings.readInteger("settings", "priority", 1)))
        ui.CCAVC->SetThreadPriority(*priority);
    // With no checked row only the warning appears; the preview keeps playing because it is
    // stopped only after this check.
    if (ui.lvFiles->checkedCount() == 0) {
        vorlin::widgets::dialogs().message(window_, "Warning",
                                           "Please select a file by clicking the check box!",
                                           vorlin::widgets::MessageIcon::None);
        return;
    }
    preview_.imgbtnStopClick();
    // Pictures are read again for every run: they may have changed since the last one.
    compositor_->Reset();
    std::vector<vorlin::jobs::RunJob> jobs;
    // Each checked row is sent as its row index plus a pointer to its Record, and its old notice
    // is cleared so last run's tool tip does not linger.
    for (int i = 0; i < ui.lvFiles->rowCount(); ++i) {
        if (!ui.lvFiles->row(i)->checked())
            continue;
        ui.lvFiles->row(i)->setNotice({});
        jobs.push_back({i, &ui.lvFiles->row(i)->Record});
    }
    vorlin::formats::FrameSizePolicy frameSize;
    frameSize.question = vorlin::formats::FrameSizeQuestion::Ask;
    // The frame-size question is put to the user through a dialog whenever PrepareTasks asks it.
    frameSize.ask = [this] {
        return vorlin::widgets::dialogs().ask(window_, vorlin::formats::kFrameSizeQuestionTitle,
                                              vorlin::formats::kFrameSizeQuestionText);
    };
    const auto run = vorlin::jobs::PrepareTasks(
        *ui.CCAVC, jobs, {GlobalObj->SettingsFile(), GlobalObj->FormatFile()}, frameSize);
    jobs_.showOutputFolderWarnings(run.folderWarnings);
    // TaskRows maps task index to row index: with rows 0 and 2 checked and both accepted, TaskRows
    // is {0, 2} and reports for task 1 update row 2. TaskNotices gets one empty list per task.
    ui.TaskRows = run.taskRows;
    TaskNotices.assign(ui.TaskRows.size(), {});
    RunOutputs = run.outputs;
    // The names reserved now are the files written: the folder, the format or the files
    // there may have changed since Add.
    for (size_t task = 0; task < ui.TaskRows.size(); ++task)
        ui.lvFiles->row(ui.TaskRows[task])
            ->setText(3, QFileInfo(run.outputs[int(task)]).fileName());
    taskRecords_.clear();
    // Built in TaskRows order, so the hook's task index finds the same row's record.
    for (int row : ui.TaskRows)
        taskRecords_.push_back(&ui.lvFiles->row(row)->Record);
    for (const QString& warning : run.warnings)
        ui.mmoLog->appendPlainText(warning);
    if (!run.skipped.isEmpty())
        vorlin::widgets::dialogs().warn(window_, "Warning",
                                        "These files cannot be opened and are skipped:\n" +
                                            run.skipped.join('\n'));
    if (!run.refused.empty()) {
        QStringList lines;
        for (const auto& job : run.refused)
            lines << job.file + ": " + job.reason;
        vorlin::widgets::dialogs().warn(window_, "Warning",
                                        "These files cannot be converted and are skipped:\n" +
                                            lines.join('\n'));
    }
    // When every checked row was skipped or refused there is no run, and the buttons stay as they
    // were.
    if (ui.TaskRows.empty())
        return;

    // During a run only Stop and Pause are usable; CCAVCTerminate with a negative index enables
    // the others again.
    for (QToolButton* b : {ui.btnAdd, ui.btnRemove, ui.btnClear, ui.btnStart})
        b->setEnabled(false);
    ui.btnStop->setEnabled(true);
    ui.btnPause->setEnabled(true);
    ui.btnResume->setEnabled(false);
    // The dialog is created once; its own pause and resume signals keep the main window's Pause
    // and Resume buttons in step with it.
    if (!frmProgress) {
        frmProgress = new TfrmProgress(ui.CCAVC, &ui.PreviewFrame, window_);
        connect(frmProgress, &TfrmProgress::pausedByUser, this, [this] {
            ui.btnPause->setEnabled(false);
            ui.btnResume->setEnabled(true);
        });
        connect(frmProgress, &TfrmProgress::resumedByUser, this, [this] {
            ui.btnPause->setEnabled(true);
            ui.btnResume->setEnabled(false);
        });
    }
    frmProgress->setTaskLengths(run.lengthsUs);
    // Modal: the call returns when the dialog closes, which CCAVCTerminate does at the end of the
    // run.
    frmProgress->exec();
}

void MainRun::CCAVCProgress(const PProgressInfo& info) {
    // Reports whose task index lies outside the current run's tasks are dropped.
    if (info.TaskIndex < 0 || info.TaskIndex >= int(ui.TaskRows.size()))
        return;
    TJobItem* row = ui.lvFiles->row(ui.TaskRows[size_t(info.TaskIndex)]);
    if (!row)
        return;
    const int64_t percent = vorlin::jobs::ProgressPercent(info.CurrentDuration, info.TotalDuration);
    if (frmProgress) {
        frmProgress->progbarFile->setValue(int(percent));
        // Durations come in microseconds and are shown as whole seconds (45600000 shows "45
        // Second"); the size is divided by 1000 for kb.
        frmProgress->lblTime->setText(QString::number(info.CurrentDuration / 1000000) + " Second");
        frmProgress->lblLength->setText(QString::number(info.TotalDuration / 1000000) + " Second");
        frmProgress->lblSize->setText(QString::number(info.CurrentSize / 1000) + " kb");
        frmProgress->lblProgress->setText(
            QString("[%1/%2]").arg(info.TaskIndex + 1).arg(ui.CCAVC->TaskCount()));
        frmProgress->lblOutput->setText(vorlin::jobs::OutputLabelText(row->text(0)));
        frmProgress->taskProgress(info);
    }
    // Column 4 holds the row's percentage.
    row->setText(4, QString::number(percent) + "%");
}

void MainRun::CCAVCPreviewBitmap(const TPreviewInfo& info) {
    // An empty picture is ignored so PreviewFrame keeps the last real frame for the progress
    // dialog.
    if (info.Bitmap.width() > 0 && info.Bitmap.height() > 0)
        ui.PreviewFrame = info.Bitmap;
}

bool MainRun::IsLastTask(int taskIndex) const {
    // Every task belongs to one checked row; rows skipped at Start have no task.
    return taskIndex + 1 == int(ui.TaskRows.size());
}

void MainRun::CCAVCTerminate(const TTerminateInfo& info) {
    // A negative task index marks the end of the whole run rather than of one task.
    if (info.TaskIndex < 0) {
        for (QToolButton* b : {ui.btnAdd, ui.btnRemove, ui.btnClear, ui.btnStart})
            b->setEnabled(true);
        for (QPushButton* b : {ui.btnStop, ui.btnPause, ui.btnResume})
            b->setEnabled(false);
        ui.CCAVC->ClearTasks();
        taskRecords_.clear();
        // The run's output names are given back (temporary files of tasks that never
        // wrote go with them).
        for (const QString& output : std::exchange(RunOutputs, {}))
            vorlin::formats::ReleaseOutputName(output);
        if (frmProgress && frmProgress->isVisible())
            frmProgress->close();
        return;
    }
    // Any other index beyond the run's tasks is dropped.
    if (info.TaskIndex >= int(ui.TaskRows.size()))
        return;
    TJobItem* row = ui.lvFiles->row(ui.TaskRows[size_t(info.TaskIndex)]);
    if (frmProgress)
        frmProgress->taskEnded(info.TaskIndex);
    // The log memo is hidden; the row's tool tip is where the user sees what went wrong.
    QStringList notice = info.Warnings;
    // The exception message is put at the head of the notice only for a task that did not finish.
    if (!info.Finished && info.Exception)
        notice.prepend(info.ExceptionMsg);
    addTaskNotice(info.TaskIndex, notice);
    if (row) {
        for (const QString& warning : info.Warnings)
            ui.mmoLog->appendPlainText(row->text(0) + ": " + warning);
    }
    if (!info.Finished) {
        // The row keeps its percentage; the reason goes where the user can look it up.
        if (info.Exception && row)
            ui.mmoLog->appendPlainText(row->text(0) + ": " + info.ExceptionMsg);
        return;
    }
    if (row) {
        row->setText(4, "100%");
        // Another file may have taken the reserved name meanwhile: show where ours went.
        if (!info.OutputFileName.isEmpty())
            row->setText(3, QFileInfo(info.OutputFileName).fileName());
    }
    if (frmProgress)
        frmProgress->progbarFile->setValue(100);
    // Opening the folder and shutting down happen only after the last task finishes; if the last
    // task fails, neither happens.
    if (!IsLastTask(info.TaskIndex) || !frmProgress)
        return;
    if (frmProgress->ckOpen->isChecked())
        OpenOutputFolder();
    if (frmProgress->ckShutDown->isChecked())
        ShutDownComputer();
}

void MainRun::addTaskNotice(int taskIndex, const QStringList& lines) {
    // Notices build up over the run, and the row's tool tip always shows all of them joined by
    // line breaks; an empty list or an unknown task changes nothing.
    if (taskIndex < 0 || taskIndex >= int(TaskNotices.size()) || lines.isEmpty())
        return;
    QStringList& notices = TaskNotices[size_t(taskIndex)];
    notices << lines;
    if (TJobItem* row = ui.lvFiles->row(ui.TaskRows[size_t(taskIndex)]))
        row->setNotice(notices.join('\n'));
}

void MainRun::OpenOutputFolder() {
    formats_.btnOpenClick();
}

void MainRun::ShutDownComputer() {
    vorlin::platform::shell().shutDown();
}

void MainRun::btnStopClick() {
    // After Stop only Add stays enabled; the rest come back with the converter's end-of-run
    // report.
    ui.btnStop->setEnabled(false);
    ui.btnAdd->setEnabled(true);
    for (QToolButton* b : {ui.btnRemove, ui.btnClear, ui.btnStart})
        b->setEnabled(false);
    ui.btnPause->setEnabled(false);
    ui.btnResume->setEnabled(false);
    ui.CCAVC->StopAll(true);
}

void MainRun::btnPauseClick() {
    ui.btnPause->setEnabled(false);
    ui.btnResume->setEnabled(true);
    ui.CCAVC->PauseAll();
}

void MainRun::btnResumeClick() {
    ui.btnPause->setEnabled(true);
    ui.btnResume->setEnabled(false);
    ui.CCAVC->ResumeAll();
}
