#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace vorlin::media {
class ProbeWorker;
struct ProbeAnswer;
} // namespace vorlin::media
namespace vorlin::preview {
struct FileInfoFields;
}

// The file information dialog: container, duration, and the first video and audio stream of
// a job's source file. Created once by the main window and shown modally; every show reads
// the file again, on a worker thread.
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
    // The file is still being read.
    bool Reading() const { return ticket_ != 0; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void probeAnswered(const vorlin::media::ProbeAnswer& answer);
    void showName(const QString& name);
    void showFields(const vorlin::preview::FileInfoFields& fields);

    vorlin::media::ProbeWorker* probes_ = nullptr; // made by the first show
    quint64 ticket_ = 0;                           // the answer awaited; 0 when none
    QString sourceFile_;
};
