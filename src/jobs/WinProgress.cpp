/*
 * Implements the modal progress dialog of a conversion run. The constructor lays out
 * fixed-position labels, a bar, check boxes and buttons. Showing the dialog resets the RunProgress
 * from the task lengths given beforehand and starts both the 100 ms timer and the converter's
 * tasks. The converter's progress and end notices arrive through taskProgress and taskEnded with
 * the active wall time, and the remaining-time label is refreshed from the estimate. The timer
 * keeps paused time out of that wall time and redraws the preview from the frame the caller points
 * to; closing by any route stops all tasks.
 */
#include "jobs/WinProgress.h"

#include "jobs/FitRect.h"
#include "media/FFmpegVCL.h"
#include "platform/GlobalUnit.h"
#include "preview/Snapshot.h"
#include "widgets/ThemeManager.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    // Every label gets the same 16-pixel height; only the width and position vary.
    l->setGeometry(x, y, w, 16);
    return l;
}

} // namespace

TfrmProgress::TfrmProgress(TFFmpegVCL* converter, const QImage* previewFrame, QWidget* parent)
    : QDialog(parent), converter_(converter), previewFrame_(previewFrame) {
    setObjectName("suiFrmProgress");
    setWindowTitle("Progress");
    setModal(true);
    setMaximumSize(420, 460);

    imgPreview = new QLabel(this);
    imgPreview->setObjectName("imgPreview");
    imgPreview->setGeometry(18, 37, 372, 210);
    // The canvas matches the preview label's size, so the fitted frame fills it one to one.
    canvas_ = QImage(372, 210, QImage::Format_RGB32);

    lbl1 = label(this, "lbl1", "Current Time:", 18, 258, 90);
    lblTime = label(this, "lblTime", "", 110, 258, 90);
    lbl2 = label(this, "lbl2", "Length:", 210, 258, 70);
    lblLength = label(this, "lblLength", "", 282, 258, 108);
    lbl3 = label(this, "lbl3", "File Size:", 18, 278, 90);
    lblSize = label(this, "lblSize", "", 110, 278, 90);
    lbl4 = label(this, "lbl4", "Progress:", 210, 278, 70);
    lblProgress = label(this, "lblProgress", "", 282, 278, 108);
    lbl5 = label(this, "lbl5", "File:", 18, 298, 40);
    lblOutput = label(this, "lblOutput", "", 60, 300, 283);
    lblOutput->setFixedSize(283, 13);
    lbl6 = label(this, "lbl6", "Time Left:", 18, 388, 90);
    lblRemaining = label(this, "lblRemaining", "", 110, 388, 200);

    progbarFile = new QProgressBar(this);
    progbarFile->setObjectName("progbarFile");
    progbarFile->setGeometry(18, 322, 370, 12);
    progbarFile->setRange(0, 100);
    progbarFile->setTextVisible(true);
    QFont small = progbarFile->font();
    small.setPixelSize(9);
    progbarFile->setFont(small);

    ckShutDown = new QCheckBox("Shut down computer after conversion", this);
    ckShutDown->setObjectName("ckShutDown");
    ckShutDown->setGeometry(18, 346, 300, 20);
    ckOpen = new QCheckBox("Open the output folder after conversion", this);
    ckOpen->setObjectName("ckOpen");
    ckOpen->setGeometry(18, 368, 300, 20);

    const auto button = [this](const char* name, const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, 406, 80, 27);
        b->setAutoDefault(false);
        return b;
    };
    btnPause = button("btnPause", "Pause", 18);
    btnResume = button("btnResume", "Resume", 106);
    btnCancel = button("btnCancel", "Cancel", 310);
    imgbtnSnap = new QToolButton(this);
    imgbtnSnap->setObjectName("imgbtnSnap");
    imgbtnSnap->setToolTip("Save snapshot picture");
    imgbtnSnap->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    imgbtnSnap->setGeometry(270, 407, 28, 26);
    connect(btnPause, &QPushButton::clicked, this, &TfrmProgress::btnPauseClick);
    connect(btnResume, &QPushButton::clicked, this, &TfrmProgress::btnResumeClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::btnCancelClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmProgress::imgbtnSnapClick);

    // The timer is only started in FormShow, so nothing is polled before the dialog is shown.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TfrmProgress::Timer1Timer);
}

void TfrmProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimized window; only a
    // show the program asks for resets the progress and starts the tasks again.
    if (!event->spontaneous())
        FormShow();
}

void TfrmProgress::FormShow() {
    setFixedSize(408, 453);
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    for (QLabel* l : {lblTime, lblSize, lblLength, lblProgress, lblOutput})
        l->clear();
    // Built from the lengths given by setTaskLengths, so those must be set before the dialog is
    // shown.
    runProgress_ = vorlin::jobs::RunProgress(taskLengthsUs_);
    pausedUs_ = 0;
    lastTickUs_ = 0;
    clock_.start();
    showRemaining();
    ckOpen->setChecked(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    clearPreview();
    Timer1->start();
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    // Started last, after the clock and the timer, so the first notice already finds a running
    // clock.
    if (converter_)
        converter_->StartTask(1);
}

void TfrmProgress::setTaskLengths(std::vector<int64_t> lengthsUs) {
    taskLengthsUs_ = std::move(lengthsUs);
}

int64_t TfrmProgress::activeUs() const {
    // The run's wall time without paused time; 0 before the first show, since the clock only
    // starts in FormShow.
    return clock_.isValid() ? clock_.nsecsElapsed() / 1000 - pausedUs_ : 0;
}

void TfrmProgress::taskProgress(const PProgressInfo& info) {
    runProgress_.taskProgress(info.TaskIndex, info.CurrentDuration, info.TotalDuration, activeUs());
    showRemaining();
}

void TfrmProgress::taskEnded(int taskIndex) {
    runProgress_.taskEnded(taskIndex, activeUs());
    showRemaining();
}

void TfrmProgress::showRemaining() {
    const auto& estimate = runProgress_.estimate();
    lblRemaining->setText(
        vorlin::jobs::RemainingTimeText(estimate.remainingSeconds()) +
        (estimate.speed() ? "  (" + vorlin::jobs::SpeedText(estimate.speed()) + ")" : QString()));
}

void TfrmProgress::clearPreview() {
    canvas_.fill(QColor::fromRgb(kSkyBlue));
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmProgress::btnPauseClick() {
    if (converter_)
        converter_->PauseAll();
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    emit pausedByUser();
}

void TfrmProgress::btnResumeClick() {
    if (converter_)
        converter_->ResumeAll();
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    emit resumedByUser();
}

void TfrmProgress::btnCancelClick() {
    close();
}

void TfrmProgress::reject() {
    // Escape and the title-bar close take the same path as Cancel: closeEvent stops every task
    // before the dialog ends as rejected.
    close();
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
    QDialog::done(QDialog::Rejected);
}

void TfrmProgress::FormCloseQuery() {
    if (converter_)
        converter_->StopAll(true);
    Timer1->stop();
}

void TfrmProgress::Timer1Timer() {
    // Paused time is no conversion time: the estimate must not count it.
    if (clock_.isValid()) {
        const int64_t now = clock_.nsecsElapsed() / 1000;
        // The whole interval since the last tick counts as paused when the converter is paused at
        // this tick, so pause time is measured only to about the 100 ms timer interval.
        if (converter_ && converter_->IsPaused())
            pausedUs_ += now - lastTickUs_;
        lastTickUs_ = now;
    }
    // The frame is redrawn on each tick from the image the caller keeps; an empty frame leaves the
    // last picture in place.
    if (!previewFrame_ || previewFrame_->width() <= 0 || previewFrame_->height() <= 0)
        return;
    canvas_.fill(QColor::fromRgb(kSkyBlue));
    QPainter painter(&canvas_);
    vorlin::jobs::DrawFitted(painter, canvas_.rect(), *previewFrame_);
    painter.end();
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmProgress::imgbtnSnapClick() {
    if (!GlobalObj || !previewFrame_)
        return;
    // The folder is not opened: the conversion is still running.
    vorlin::preview::SaveSnapshot(this, GlobalObj->SettingsFile(), *previewFrame_, canvas_);
}
