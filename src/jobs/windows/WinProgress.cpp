/*
 * Builds and drives the modal progress dialog of a conversion run. Each non-spontaneous show
 * (FormShow) clears the labels, rebuilds the time estimate from the task lengths, restarts the
 * clock, starts the 100 ms timer and asks the converter to start. Afterwards, taskProgress and
 * taskEnded feed a RunProgress estimate with the active time, which is wall time minus the paused
 * intervals counted by the timer. The timer also repaints the preview from the frame pointer
 * passed to the constructor. Cancel, Escape and the window's close button all lead to closeEvent,
 * which stops the converter and rejects the dialog.
 */
#include "jobs/windows/WinProgress.h"

#include "jobs/FitRect.h"
#include "media/convert/MediaConverter.h"
#include "platform/GlobalUnit.h"
#include "jobs/Snapshot.h"
#include "jobs/windows/SnapshotSave.h"
#include "widgets/ThemeManager.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {

// Creates a named label owned by parent, so Qt deletes it together with the dialog.
QLabel* label(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

} // namespace

// converter and previewFrame may be null; every use checks them first.
TfrmProgress::TfrmProgress(MediaConverter* converter, const QImage* previewFrame, QWidget* parent)
    : QDialog(parent), converter_(converter), previewFrame_(previewFrame) {
    setObjectName("suiFrmProgress");
    setWindowTitle("Progress");
    setModal(true);

    imgPreview = new QLabel(this);
    imgPreview->setObjectName("imgPreview");
    imgPreview->setFixedSize(372, 210); // the picture is drawn at this size
    // canvas_ has the label's fixed size. The preview is composed in it and then shown as a
    // pixmap.
    canvas_ = QImage(372, 210, QImage::Format_RGB32);

    lbl1 = label(this, "lbl1", "Current Time:");
    lblTime = label(this, "lblTime", "");
    lbl2 = label(this, "lbl2", "Length:");
    lblLength = label(this, "lblLength", "");
    lbl3 = label(this, "lbl3", "File Size:");
    lblSize = label(this, "lblSize", "");
    lbl4 = label(this, "lbl4", "Progress:");
    lblProgress = label(this, "lblProgress", "");
    lbl5 = label(this, "lbl5", "File:");
    lblOutput = label(this, "lblOutput", "");
    // A long name must not widen the window: the label shows what fits.
    lblOutput->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl6 = label(this, "lbl6", "Time Left:");
    lblRemaining = label(this, "lblRemaining", "");

    progbarFile = new QProgressBar(this);
    progbarFile->setAccessibleName("Progress of the file");
    progbarFile->setObjectName("progbarFile");
    progbarFile->setRange(0, 100);
    progbarFile->setTextVisible(true);

    ckShutDown = new QCheckBox("Shut down computer after conversion", this);
    ckShutDown->setObjectName("ckShutDown");
    ckOpen = new QCheckBox("Open the output folder after conversion", this);
    ckOpen->setObjectName("ckOpen");

    // autoDefault is off because in a QDialog a focused auto-default button becomes the default
    // button and would take the Enter key.
    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    btnPause = button("btnPause", "Pause");
    btnResume = button("btnResume", "Resume");
    btnCancel = button("btnCancel", "Cancel");
    imgbtnSnap = new QToolButton(this);
    imgbtnSnap->setObjectName("imgbtnSnap");
    imgbtnSnap->setToolTip("Save snapshot picture");
    imgbtnSnap->setAccessibleName("Snapshot");
    imgbtnSnap->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    // Runs after every widget exists, since it places them all in the layouts.
    layOut();
    connect(btnPause, &QPushButton::clicked, this, &TfrmProgress::btnPauseClick);
    connect(btnResume, &QPushButton::clicked, this, &TfrmProgress::btnResumeClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::btnCancelClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmProgress::imgbtnSnapClick);

    // The timer is created stopped; FormShow starts it and FormCloseQuery stops it.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TfrmProgress::Timer1Timer);
}

// Lays the figures out as label/value pairs, two pairs per grid row, with the file name spanning
// three columns. Under them come the progress bar, the two choices, the time-left row and, at the
// bottom, the buttons.
void TfrmProgress::layOut() {
    auto* figures = new QGridLayout;
    figures->addWidget(lbl1, 0, 0);
    figures->addWidget(lblTime, 0, 1);
    figures->addWidget(lbl2, 0, 2);
    figures->addWidget(lblLength, 0, 3);
    figures->addWidget(lbl3, 1, 0);
    figures->addWidget(lblSize, 1, 1);
    figures->addWidget(lbl4, 1, 2);
    figures->addWidget(lblProgress, 1, 3);
    figures->addWidget(lbl5, 2, 0);
    figures->addWidget(lblOutput, 2, 1, 1, 3);
    figures->setColumnStretch(1, 1);
    figures->setColumnStretch(3, 1);
    // Room for what the value labels show while converting.
    const QFontMetrics fm = lblTime->fontMetrics();
    for (QLabel* value : {lblTime, lblSize, lblLength, lblProgress})
        value->setMinimumWidth(fm.horizontalAdvance("00:00:00.000"));

    auto* left = new QHBoxLayout;
    left->addWidget(lbl6);
    left->addWidget(lblRemaining, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnPause);
    buttons->addWidget(btnResume);
    buttons->addStretch(1);
    buttons->addWidget(imgbtnSnap);
    buttons->addWidget(btnCancel);

    // Constructing the layout with this makes it the dialog's layout; the nested grid and rows are
    // owned through it.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(18, 12, 18, 12);
    page->addWidget(imgPreview, 0, Qt::AlignHCenter);
    page->addLayout(figures);
    page->addWidget(progbarFile);
    page->addWidget(ckShutDown);
    page->addWidget(ckOpen);
    page->addLayout(left);
    page->addStretch(1);
    page->addLayout(buttons);
}

// Only a show that comes from the program itself, such as show() or exec(), restarts the run. A
// spontaneous one sent by the window system, such as restoring a minimized window, does not.
void TfrmProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmProgress::FormShow() {
    // The size it was designed at, or what its content needs in the running font.
    resize(QSize(408, 453).expandedTo(minimumSizeHint()));
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    for (QLabel* l : {lblTime, lblSize, lblLength, lblProgress, lblOutput})
        l->clear();
    // The estimate is rebuilt from whatever setTaskLengths stored, so task lengths set after the
    // show only take effect at the next show.
    runProgress_ = vorlin::jobs::RunProgress(taskLengthsUs_);
    // Paused and active time both restart at zero with the clock.
    pausedUs_ = 0;
    lastTickUs_ = 0;
    clock_.start();
    showRemaining();
    // The open-folder choice is reset to checked on every show, while the shut-down choice keeps
    // its previous state.
    ckOpen->setChecked(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    clearPreview();
    Timer1->start();
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    // The converter is started last, after the estimate, clock, buttons, preview and timer have
    // been reset.
    if (converter_)
        converter_->StartTask(1);
}

void TfrmProgress::setTaskLengths(std::vector<int64_t> lengthsUs) {
    taskLengthsUs_ = std::move(lengthsUs);
}

// Microseconds since FormShow, minus the paused intervals; 0 before the first show. For example,
// shown 10 s ago with 3 s paused gives 7,000,000.
int64_t TfrmProgress::activeUs() const {
    return clock_.isValid() ? clock_.nsecsElapsed() / 1000 - pausedUs_ : 0;
}

// Hands the task's position and length, together with the active time, to the estimate, then
// refreshes the time-left label.
void TfrmProgress::taskProgress(const PProgressInfo& info) {
    runProgress_.taskProgress(info.TaskIndex, info.CurrentDuration, info.TotalDuration, activeUs());
    showRemaining();
}

void TfrmProgress::taskEnded(int taskIndex) {
    runProgress_.taskEnded(taskIndex, activeUs());
    showRemaining();
}

// The speed is appended in brackets only when the estimate reports a non-zero speed.
void TfrmProgress::showRemaining() {
    const auto& estimate = runProgress_.estimate();
    lblRemaining->setText(
        vorlin::jobs::RemainingTimeText(estimate.remainingSeconds()) +
        (estimate.speed() ? "  (" + vorlin::jobs::SpeedText(estimate.speed()) + ")" : QString()));
}

// Fills the canvas with the plain background and shows it, so the previous run's last picture
// disappears.
void TfrmProgress::clearPreview() {
    canvas_.fill(QColor::fromRgb(kSkyBlue));
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

// Pause and Resume are enabled alternately, so only the action that fits the current state can be
// clicked.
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

// Both Cancel and Escape only call close(), so the stop is done in one place, closeEvent.
void TfrmProgress::btnCancelClick() {
    close();
}

void TfrmProgress::reject() {
    close();
}

// The close is always accepted. The converter is stopped, the timer halted, and done(Rejected)
// ends exec() with Rejected however the dialog was closed.
void TfrmProgress::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
    QDialog::done(QDialog::Rejected);
}

// StopAll is called with true on the converter before the timer stops.
void TfrmProgress::FormCloseQuery() {
    if (converter_)
        converter_->StopAll(true);
    Timer1->stop();
}

void TfrmProgress::Timer1Timer() {
    // Paused time is no conversion time: the estimate must not count it.
    if (clock_.isValid()) {
        const int64_t now = clock_.nsecsElapsed() / 1000;
        if (converter_ && converter_->IsPaused())
            pausedUs_ += now - lastTickUs_;
        lastTickUs_ = now;
    }
    // Without a preview frame, or with an empty one, the canvas keeps whatever it last showed.
    if (!previewFrame_ || previewFrame_->width() <= 0 || previewFrame_->height() <= 0)
        return;
    // The background is filled on every tick before DrawFitted, so an earlier picture does not
    // show around a frame of a different shape.
    canvas_.fill(QColor::fromRgb(kSkyBlue));
    QPainter painter(&canvas_);
    vorlin::jobs::DrawFitted(painter, canvas_.rect(), *previewFrame_);
    painter.end();
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmProgress::imgbtnSnapClick() {
    // The settings file comes from GlobalObj, so without it, or without a preview frame, the
    // button does nothing.
    if (!GlobalObj || !previewFrame_)
        return;
    // The folder is not opened: the conversion is still running.
    vorlin::jobs::SaveSnapshot(this, GlobalObj->SettingsFile(), *previewFrame_, canvas_);
}
