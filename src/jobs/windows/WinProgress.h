#pragma once

#include "jobs/ProgressEstimate.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class MediaConverter;
struct PProgressInfo;

// The modal dialog of a conversion run. Showing it starts the converter; it shows the
// running task's time, length, size, number and file, a live preview of the converted
// frames, and offers Pause, Resume and Cancel and the two after-conversion choices.
class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    // previewFrame: the main window's latest preview frame, read every 100 ms.
    TfrmProgress(MediaConverter* converter, const QImage* previewFrame, QWidget* parent = nullptr);

    static constexpr QRgb kSkyBlue = 0xffa6caf0; // (166, 202, 240)

    QLabel* imgPreview = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lbl2 = nullptr;
    QLabel* lblLength = nullptr;
    QLabel* lbl3 = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lbl4 = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lbl5 = nullptr;
    QLabel* lblOutput = nullptr;
    QLabel* lbl6 = nullptr;
    QLabel* lblRemaining = nullptr; // time left of the whole run, smoothed
    QProgressBar* progbarFile = nullptr;
    QCheckBox* ckShutDown = nullptr;
    QCheckBox* ckOpen = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnCancel = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QTimer* Timer1 = nullptr;

    void FormShow();
    void btnPauseClick();
    void btnResumeClick();
    void btnCancelClick();
    void FormCloseQuery();
    void Timer1Timer();
    // Saves the latest conversion picture and the preview as shown as snapshot files.
    void imgbtnSnapClick();

    // The expected media length of each task of the run about to start; the "Time Left:"
    // label estimates over their sum. Call before showing the dialog.
    void setTaskLengths(std::vector<int64_t> lengthsUs);
    // The converter's notices, passed on by the main window.
    void taskProgress(const PProgressInfo& info);
    void taskEnded(int taskIndex);

    // The picture the preview shows now.
    QImage previewPicture() const { return canvas_; }

signals:
    // The main window mirrors these on its own Pause and Resume buttons.
    void pausedByUser();
    void resumedByUser();

protected:
    void layOut();
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape closes like Cancel

private:
    void clearPreview();
    int64_t activeUs() const; // since the dialog was shown, pauses excluded
    void showRemaining();

    MediaConverter* converter_;
    const QImage* previewFrame_;
    QImage canvas_;
    std::vector<int64_t> taskLengthsUs_;
    vorlin::jobs::RunProgress runProgress_;
    QElapsedTimer clock_;
    int64_t pausedUs_ = 0;
    int64_t lastTickUs_ = 0;
};
