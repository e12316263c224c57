// The editor's "Effect" page and the time range of the selected watermark item.
#include "effects/windows/WinWaterMark.h"

#include "widgets/LayeredView.h"
#include "widgets/TrackBar2.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

namespace {

struct EffectRow {
    const char* label;
    const char* bar;
    const char* spin;
    int min, max;
};

} // namespace

// Builds five caption, bar and spin rows on the Effect tab, with each caption on its own grid row
// above its bar and spin, so row i takes grid rows 2i and 2i+1 and the fifth row (Auto adjust)
// takes rows 8 and 9. The bars and spins are stored through the two pointer arrays in the same
// order as the table, so the table, the arrays and the loop count of 5 must stay aligned. The Auto
// adjust row and the audio and process controls are created but hidden, so the members that are
// read or connected elsewhere are still valid.
void TfrmWaterMark::createEffectPage() {
    QWidget* page = suiTabSheet3;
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
        // The caption's shortcut moves focus to the spin edit. The bar has no caption of its own,
        // so it gets an accessible name from the caption with its colon removed, for example
        // "Brightness:" becomes "Brightness".
        label->setBuddy(spin);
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
    // Reset sits on grid row 10, just below the last bar and spin pair. Row 11 takes the spare
    // height, so the rows stay packed at the top of the page.
    grid->addWidget(btnReset, 10, 0, Qt::AlignLeft);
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

// Wires the four effect bars to their spins in both directions. A spin change sets its bar, and
// the bar's change then runs effectBarMoved, which writes the spin back under a blocker and
// publishes the look once. Auto adjust is only mirrored between its bar and spin and never reaches
// the look. The range bar and its four nudge buttons go to the item-range handlers below.
void TfrmWaterMark::connectEffectPage() {
    const std::pair<QSlider*, QSpinBox*> pairs[] = {{trcBrightness, spedtBrightness},
                                                    {trcContrast, spedtContrast},
                                                    {trcSaturation, spedtSaturation},
                                                    {trcExposure, spedtExposure}};
    // Named copies rather than structured bindings: clang before 16 cannot capture those.
    for (const auto& pair : pairs) {
        QSlider* const bar = pair.first;
        QSpinBox* const spin = pair.second;
        connect(bar, &QSlider::valueChanged, this,
                [this, bar, spin] { effectBarMoved(bar, spin); });
        connect(spin, &QSpinBox::valueChanged, bar, &QSlider::setValue);
    }
    connect(trcAutoadjust, &QSlider::valueChanged, spedtAutoadjust, &QSpinBox::setValue);
    connect(spedtAutoadjust, &QSpinBox::valueChanged, trcAutoadjust, &QSlider::setValue);
    connect(btnReset, &QPushButton::clicked, this, &TfrmWaterMark::btnResetClick);

    connect(trcRange, &vorlin::widgets::TTrackBar2::OnChange, this, &TfrmWaterMark::trcRangeChange);
    connect(btnStartUp1, &QToolButton::clicked, this, &TfrmWaterMark::btnStartUp1Click);
    connect(btnStartUpStartDown, &QToolButton::clicked, this,
            &TfrmWaterMark::btnStartUpStartDownClick);
    connect(btnStartUpEndUp, &QToolButton::clicked, this, &TfrmWaterMark::btnStartUpEndUpClick);
    connect(btnStartUpEndDown, &QToolButton::clicked, this, &TfrmWaterMark::btnStartUpEndDownClick);
}

// Each of these handlers sends its bar and spin through effectBarMoved, the same way the connected
// lambdas do.
void TfrmWaterMark::trcBrightnessChange() {
    effectBarMoved(trcBrightness, spedtBrightness);
}
void TfrmWaterMark::trcContrastChange() {
    effectBarMoved(trcContrast, spedtContrast);
}
void TfrmWaterMark::trcSaturationChange() {
    effectBarMoved(trcSaturation, spedtSaturation);
}
void TfrmWaterMark::trcExposureChange() {
    effectBarMoved(trcExposure, spedtExposure);
}

// The look is read from the four bars, not the spins. The crop comes from the record as stored,
// because this page shows no crop controls.
vorlin::effects::PreviewLook TfrmWaterMark::currentLook() const {
    vorlin::effects::PreviewLook look;
    look.Brightness = trcBrightness->value();
    look.Contrast = trcContrast->value();
    look.Saturation = trcSaturation->value();
    look.Exposure = trcExposure->value();
    look.CropTop = record_.CropTop;
    look.CropLeft = record_.CropLeft;
    look.CropBottom = record_.CropBottom;
    look.CropRight = record_.CropRight;
    return look;
}

void TfrmWaterMark::effectBarMoved(QSlider* bar, QSpinBox* spin) {
    {
        // The spin is set under a blocker so that its valueChanged does not set the bar again and
        // run this method a second time.
        const QSignalBlocker block(spin);
        spin->setValue(bar->value());
    }
    publishLook();
    // While playing, the hook shows the new values from the next picture on. A paused picture
    // is redrawn here from the frame as decoded, neutral values included, so it never keeps
    // a pass the bars no longer ask for.
    if (FFPlayer->PlayerPaused() && !LastFrame.isNull()) {
        // copy() gives an image of its own, so painting never alters LastFrame and each redraw
        // starts again from the decoded picture.
        QImage picture = LastFrame.copy();
        guiPainter_.paint(picture, currentLook());
        ImgView->setBitmap(picture);
    }
}

// Each setValue that changes a bar emits valueChanged and so runs effectBarMoved, which syncs the
// spin and publishes. A bar that is already at its neutral value emits nothing. The two hidden
// process boxes are cleared as well.
void TfrmWaterMark::btnResetClick() {
    trcBrightness->setValue(TlvFilesRecord::kNeutralBrightness);
    trcContrast->setValue(TlvFilesRecord::kNeutralContrast);
    trcSaturation->setValue(TlvFilesRecord::kNeutralSaturation);
    trcExposure->setValue(TlvFilesRecord::kNeutralExposure);
    chkProcessText->setChecked(false);
    chkProcessImage->setChecked(false);
}

void TfrmWaterMark::loadEffectPage() {
    trcBrightness->setValue(record_.Brightness);
    trcContrast->setValue(record_.Contrast);
    trcSaturation->setValue(record_.Saturation);
    trcExposure->setValue(record_.Exposure);
    // The spin edits follow even when a bar already held the value.
    spedtBrightness->setValue(trcBrightness->value());
    spedtContrast->setValue(trcContrast->value());
    spedtSaturation->setValue(trcSaturation->value());
    spedtExposure->setValue(trcExposure->value());
    chkProcessText->setChecked(record_.ProcessText);
    chkProcessImage->setChecked(record_.ProcessImage);
    // A bar set to the value it already held emits nothing, so effectBarMoved may never run during
    // a load. This explicit publish makes the hook's look match the record on every load.
    publishLook();
}

// Scales the range bar to whole seconds of the duration: 95 500 000 gives a bar of 0..95, a
// negative duration gives 0..0, and anything past INT32_MAX seconds is capped. Signals are blocked
// so that trcRangeChange does not write the full range into the selected item.
void TfrmWaterMark::setupRangeBar(int64_t duration) {
    const QSignalBlocker block(trcRange);
    trcRange->setMin(0);
    trcRange->setMax(int32_t(std::clamp<int64_t>(duration / 1000000, 0, INT32_MAX)));
    trcRange->setPositionL(0);
    trcRange->setPositionU(trcRange->Max());
}

// Writes the bar's two ends into the list's current item and shows them as text. It does nothing
// while loadIntoControls fills the controls, or when no row is current.
void TfrmWaterMark::trcRangeChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    TWmRec& rec = items_[size_t(row)].Rec;
    rec.StartSec = trcRange->PositionL();
    rec.EndSec = trcRange->PositionU();
    edtStart->setText(vorlin::effects::FormatSeconds(rec.StartSec));
    edtEnd->setText(vorlin::effects::FormatSeconds(rec.EndSec));
}

void TfrmWaterMark::loadRangeOf(int row) {
    TWmRec& rec = items_[size_t(row)].Rec;
    const int32_t start = rec.StartSec;
    const int32_t end = rec.EndSec;
    {
        // The bar shows the stored range within its limits; the item keeps what it stored.
        const QSignalBlocker block(trcRange);
        // The upper end is raised to Max first, so a previous item's upper end is no bound when
        // the lower end is placed; only then is the upper end set.
        trcRange->setPositionU(trcRange->Max());
        trcRange->setPositionL(start);
        trcRange->setPositionU(end);
    }
    rec.StartSec = start;
    rec.EndSec = end;
    edtStart->setText(vorlin::effects::FormatSeconds(start));
    edtEnd->setText(vorlin::effects::FormatSeconds(end));
    // Repaints the bar, because its positions changed while its signals were blocked.
    trcRange->update();
}

// Each nudge button moves one end of the range bar by one step, and setupRangeBar makes one step
// one second.
void TfrmWaterMark::btnStartUp1Click() {
    trcRange->setPositionL(trcRange->PositionL() + 1);
}
void TfrmWaterMark::btnStartUpStartDownClick() {
    trcRange->setPositionL(trcRange->PositionL() - 1);
}
void TfrmWaterMark::btnStartUpEndUpClick() {
    trcRange->setPositionU(trcRange->PositionU() + 1);
}
void TfrmWaterMark::btnStartUpEndDownClick() {
    trcRange->setPositionU(trcRange->PositionU() - 1);
}
