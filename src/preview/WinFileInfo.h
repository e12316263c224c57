#pragma once

#include "media/AVProbe.h"

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The file information dialog: container, duration, and the first video and audio stream of
// a job's source file. Created once by the main window and shown modally; every show probes
// the file again.
class TfrmFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileInfo(QWidget* parent = nullptr);

    static constexpr int kWidth = 420;
    static constexpr int kHeight = 460;

    // The file the next show describes; empty shows nothing.
    void setSourceFile(const QString& path) { sourceFile_ = path; }

    QLabel* lblSourceName = nullptr;
    QLabel* lblFileLength = nullptr;
    QGroupBox* grpVideo = nullptr;
    QLineEdit* edtFormat = nullptr;
    QLineEdit* edtResloution = nullptr;
    QLineEdit* edtBitRate = nullptr;
    QLineEdit* edtFrameRate = nullptr;
    QLineEdit* edtTotalFrame = nullptr;
    QGroupBox* grpAudio = nullptr;
    QLineEdit* edtAudioForamt = nullptr;
    QLineEdit* edtAudioBitRate = nullptr;
    QLineEdit* edtSampleRate = nullptr;
    QLineEdit* edtChannel = nullptr;
    QPushButton* btn1 = nullptr;

    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TAVProbe probe_; // the dialog's own probe
    QString sourceFile_;
};
