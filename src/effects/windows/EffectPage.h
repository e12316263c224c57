#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
struct TlvFilesRecord;

namespace vorlin::effects {
struct PreviewLook;
}

// The effect editor's "Effect" page: brightness, contrast, saturation and exposure bars with
// their number fields, and Reset. The editor reads and writes the job's values through load,
// store and lookInto, and hears of every change by changed().
class EffectPage : public QWidget {
    Q_OBJECT
public:
    explicit EffectPage(QWidget* parent = nullptr);

    // Shows the record's effect values.
    void load(const TlvFilesRecord& record);
    // Writes the values shown into the record.
    void store(TlvFilesRecord& record) const;
    // The colour values shown, into a preview's look (its crop is left alone).
    void lookInto(vorlin::effects::PreviewLook& look) const;

    void btnResetClick();

    QSlider* trcBrightness = nullptr;
    QSlider* trcContrast = nullptr;
    QSlider* trcSaturation = nullptr;
    QSlider* trcExposure = nullptr;
    QSlider* trcAutoadjust = nullptr;
    QSpinBox* spedtBrightness = nullptr;
    QSpinBox* spedtContrast = nullptr;
    QSpinBox* spedtSaturation = nullptr;
    QSpinBox* spedtExposure = nullptr;
    QSpinBox* spedtAutoadjust = nullptr;
    QPushButton* btnReset = nullptr;
    QRadioButton* rbAudioadjust = nullptr;
    QCheckBox* chkProcessText = nullptr;
    QCheckBox* chkProcessImage = nullptr;

signals:
    // A bar moved (by hand, by its number field, by Reset or by load).
    void changed();

private:
    void createControls();
    void connectControls();
    void barMoved(QSlider* bar, QSpinBox* spin);
};
