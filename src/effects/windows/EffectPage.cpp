/*
 * Builds a page of slider and spin-box pairs for brightness, contrast, saturation and exposure,
 * plus an auto adjust pair and three check or radio controls that stay hidden. The constructor
 * creates the controls and then connects them, and connecting relies on the members created first.
 * A user change to any of the four visible bars keeps its spin box in step and emits changed. load
 * and store copy the bars and the two check boxes to and from a TlvFilesRecord, and lookInto
 * copies the four bars into a PreviewLook.
 */
#include "effects/windows/EffectPage.h"

#include "effects/PreviewPainter.h"
#include "model/JobRecord.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {

// One table row per control pair: caption, object names, and the range shared by the slider and
// its spin box.
struct EffectRow {
    const char* label;
    const char* bar;
    const char* spin;
    int min, max;
};

} // namespace

EffectPage::EffectPage(QWidget* parent) : QWidget(parent) {
    setObjectName("suiTabSheet3");
    createControls();
    connectControls();
}

void EffectPage::createControls() {
    QWidget* page = this;
    const EffectRow rows[] = {
        {"Brightness:", "trcBrightness", "spedtBrightness", 0, 512},
        {"Contrast:", "trcContrast", "spedtContrast", -100, 100},
        {"Saturation:", "trcSaturation", "spedtSaturation", 0, 512},
        {"Exposure:", "trcExposure", "spedtExposure", -255, 512},
        {"Auto adjust:", "trcAutoadjust", "spedtAutoadjust", 0, 10},
    };
    QSlider** bars[] = {&trcBrightness, &trcContrast, &trcSaturation, &trcExposure, &trcAutoadjust};
    QSpinBox** spins[] = {&spedtBrightness, &spedtContrast, &spedtSaturation, &spedtExposure,
                          &spedtAutoadjust};
    auto* grid = new QGridLayout(page);
    grid->setColumnStretch(0, 1);
    // Pair i uses grid row 2i for its caption and row 2i + 1 for its bar and spin box. The fifth
    // pair, auto adjust, is built and then hidden.
    for (int i = 0; i < 5; ++i) {
        auto* label = new QLabel(rows[i].label, page);
        auto* bar = new QSlider(Qt::Horizontal, page);
        bar->setObjectName(rows[i].bar);
        bar->setRange(rows[i].min, rows[i].max);
        bar->setSingleStep(1);
        bar->setPageStep(2);
        bar->setMinimumWidth(200);
        auto* spin = new QSpinBox(page);
        spin->setObjectName(rows[i].spin);
        spin->setRange(rows[i].min, rows[i].max);
        label->setBuddy(spin);
        // The bar's accessible name is the caption without its colon, for example "Brightness".
        bar->setAccessibleName(QString(rows[i].label).remove(':'));
        grid->addWidget(label, 2 * i, 0, 1, 2);
        grid->addWidget(bar, 2 * i + 1, 0);
        grid->addWidget(spin, 2 * i + 1, 1);
        *bars[i] = bar;
        *spins[i] = spin;
        if (i == 4) {
            label->hide();
            bar->hide();
            spin->hide();
        }
    }
    btnReset = new QPushButton("Reset", page);
    btnReset->setObjectName("btnReset");
    btnReset->setAutoDefault(false);
    grid->addWidget(btnReset, 10, 0, Qt::AlignLeft);
    // The reset button sits in row 10, and row 11 stretches to push everything up.
    grid->setRowStretch(11, 1);
    rbAudioadjust = new QRadioButton("Audio adjust", page);
    rbAudioadjust->setObjectName("rbAudioadjust");
    chkProcessText = new QCheckBox("Process  Added Text", page);
    chkProcessText->setObjectName("chkProcessText");
    chkProcessImage = new QCheckBox("Process  Added Image", page);
    chkProcessImage->setObjectName("chkProcessImage");
    rbAudioadjust->hide();
    chkProcessText->hide();
    chkProcessImage->hide();
}

void EffectPage::connectControls() {
    const std::pair<QSlider*, QSpinBox*> pairs[] = {{trcBrightness, spedtBrightness},
                                                    {trcContrast, spedtContrast},
                                                    {trcSaturation, spedtSaturation},
                                                    {trcExposure, spedtExposure}};
    // Named copies rather than structured bindings: clang before 16 cannot capture those.
    for (const auto& pair : pairs) {
        QSlider* const bar = pair.first;
        QSpinBox* const spin = pair.second;
        // Moving a bar sets its spin box with signals blocked, then emits changed. Changing a spin
        // box sets the bar, which runs barMoved once; the blocked spin box cannot echo back, so
        // there is no loop.
        connect(bar, &QSlider::valueChanged, this, [this, bar, spin] { barMoved(bar, spin); });
        connect(spin, &QSpinBox::valueChanged, bar, &QSlider::setValue);
    }
    // The auto adjust pair is linked both ways without emitting changed. The exchange stops
    // because setValue with an unchanged value emits nothing.
    connect(trcAutoadjust, &QSlider::valueChanged, spedtAutoadjust, &QSpinBox::setValue);
    connect(spedtAutoadjust, &QSpinBox::valueChanged, trcAutoadjust, &QSlider::setValue);
    connect(btnReset, &QPushButton::clicked, this, &EffectPage::btnResetClick);
}

void EffectPage::lookInto(vorlin::effects::PreviewLook& look) const {
    look.Brightness = trcBrightness->value();
    look.Contrast = trcContrast->value();
    look.Saturation = trcSaturation->value();
    look.Exposure = trcExposure->value();
}

void EffectPage::barMoved(QSlider* bar, QSpinBox* spin) {
    {
        const QSignalBlocker block(spin);
        // Blocked so the spin box's valueChanged does not set the bar again.
        spin->setValue(bar->value());
    }
    emit changed();
}

void EffectPage::btnResetClick() {
    // Each bar whose value actually changes emits changed through barMoved. The hidden check boxes
    // are cleared too.
    trcBrightness->setValue(TlvFilesRecord::kNeutralBrightness);
    trcContrast->setValue(TlvFilesRecord::kNeutralContrast);
    trcSaturation->setValue(TlvFilesRecord::kNeutralSaturation);
    trcExposure->setValue(TlvFilesRecord::kNeutralExposure);
    chkProcessText->setChecked(false);
    chkProcessImage->setChecked(false);
}

void EffectPage::load(const TlvFilesRecord& record) {
    // Each bar clamps its value to its range. Every bar that changes emits changed, so one load
    // can signal several times, plus the final emit.
    trcBrightness->setValue(record.Brightness);
    trcContrast->setValue(record.Contrast);
    trcSaturation->setValue(record.Saturation);
    trcExposure->setValue(record.Exposure);
    // The spin edits follow even when a bar already held the value.
    spedtBrightness->setValue(trcBrightness->value());
    spedtContrast->setValue(trcContrast->value());
    spedtSaturation->setValue(trcSaturation->value());
    spedtExposure->setValue(trcExposure->value());
    chkProcessText->setChecked(record.ProcessText);
    chkProcessImage->setChecked(record.ProcessImage);
    emit changed();
}

void EffectPage::store(TlvFilesRecord& record) const {
    // Mirrors load: the bars, not the spin boxes, are the stored values.
    record.Brightness = trcBrightness->value();
    record.Contrast = trcContrast->value();
    record.Saturation = trcSaturation->value();
    record.Exposure = trcExposure->value();
    record.ProcessText = chkProcessText->isChecked();
    record.ProcessImage = chkProcessImage->isChecked();
}
