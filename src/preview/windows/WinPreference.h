#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class TfmDirectory;

// The preferences dialog: snapshot folder, sizes, formats and JPEG quality, and the work
// priority of conversions. Created once by the main window and shown modally; everything is
// read from the settings file at each show and written by Ok (Brows writes its folder at once).
class TfrmPreference : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPreference(const QString& settingsFile, QWidget* parent = nullptr);

    static constexpr int kWidth = 480;
    static constexpr int kHeight = 390;
    // The hint of the quality spin edit.
    static QString CompressionHint();

    QLineEdit* edtSnapDirectory = nullptr;
    QPushButton* btnBrows = nullptr;
    QPushButton* btnOpen = nullptr;
    QCheckBox* ckSmallSize = nullptr;
    QCheckBox* ckFullSize = nullptr;
    QCheckBox* ckBmp = nullptr;
    QCheckBox* ckJpg = nullptr;
    QSpinBox* spedCmp = nullptr;
    QSlider* trcCmp = nullptr;
    QGroupBox* rdGrpPriority = nullptr;
    QButtonGroup* priorityButtons = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    TfmDirectory* fmDirectory = nullptr; // created by the first Brows

    int priorityIndex() const;
    void setPriorityIndex(int index);

    void FormShow();
    void btnBrowsClick();
    void btnOpenClick();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick();
    void ckFullSizeClick();
    void ckSmallSizeClick();
    void ckBmpClick();
    void ckJpgClick();
    void trcCmpChange();
    void spedCmpChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setQualityEnabled(bool on);

    QString settingsFile_;
};
