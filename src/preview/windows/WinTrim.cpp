/*
 * Plays the selected job row's file and lets the user mark a start and end on it, then writes that
 * range into the row when Ok is pressed. A show started by the program clears the rows, then asks
 * the player to open the file and records the row in openingRow_. The player's FFPlayerFileOpen
 * callback resets every range field and then shows that pending row's stored range, so a row's
 * range is only shown once its file has opened. Presses on the seek bar are caught by the event
 * filter so playback reports do not move the thumb during a drag. Set Start and Set End copy the
 * player's position; done stops the player and forgets both rows however the dialog closes.
 */
#include "preview/windows/WinTrim.h"

#include "jobs/windows/JobListView.h"
#include "preview/PreviewTime.h"
#include "preview/TrimRules.h"
#include "widgets/Named.h"
#include "widgets/SelectionTrackBar.h"
#include "widgets/ThemeManager.h"
#include "widgets/VideoSurface.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <utility>

using vorlin::preview::LongTimeText;
using vorlin::preview::SliderPositionOf;
using vorlin::widgets::named;

TfrmTrim::TfrmTrim(TJobListView* list, QWidget* parent) : QDialog(parent), PreviewPlayer(list) {
    setObjectName("frmTrim");
    setWindowTitle("Trim");
    setModal(true);

    imgPreview = named(new vorlin::widgets::VideoSurface(this), "imgPreview");
    // The picture takes the room a larger window gives; the player draws at the surface's size.
    imgPreview->setMinimumSize(564, 275);
    imgPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imgPreview->setBackgroundColor(Qt::black);
    trcPreview = named(new vorlin::widgets::TSelectionTrackBar(this), "trcPreview");
    trcPreview->setAccessibleName("Position");
    // The bar grows with the window; positions on it keep the scale of its designed width.
    trcPreview->setMinimumWidth(kBarScale);
    trcPreview->setPageStep(1);
    // Lets eventFilter see mouse presses and releases on the bar before the bar itself handles
    // them.
    trcPreview->installEventFilter(this);

    // Room for the longest text each label shows, in the running font.
    const auto timeLabel = [this](const char* name, const QString& text, const QString& longest) {
        auto* l = named(new QLabel(text, this), name);
        l->setMinimumWidth(l->fontMetrics().horizontalAdvance(longest));
        return l;
    };
    lblPTS = timeLabel("lblPTS", "Play Time", "Time:    00:00:00.000");
    lblLength = timeLabel("lblLength", "Length", "Duration:    00:00:00.000");
    makePlayButtons(this, {16, 322});

    const auto button = [this](const char* name, const QString& text) {
        auto* b = named(new QPushButton(text, this), name);
        // Without this, a focused button would become the dialog's default and take Enter away
        // from Ok.
        b->setAutoDefault(false);
        return b;
    };
    const auto timeEdit = [this](const char* name, const QString& spoken) {
        auto* e = named(new QLineEdit("0", this), name);
        e->setReadOnly(true);
        e->setAccessibleName(spoken);
        // Fits the longest time text plus 16 pixels of room for the frame.
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance("00:00:00.000") + 16);
        return e;
    };
    btnSetStart = button("btnSetStart", "<- &Set Start");
    edtStart = timeEdit("edtStart", "Start");
    edtTrimLength = timeEdit("edtTrimLength", "End");
    btnSetEnd = button("btnSetEnd", "Set &End ->");
    btnDefault = button("btnDefault", "&Reset");
    btnOk = button("btnOk", "Ok");
    btnCancel = button("btnCancel", "Cancel");
    btnOk->setDefault(true); // Enter keeps the range, Escape cancels
    layOut();

    // openFailed is passed to the player's set-up so a failed open clears the pending row.
    makePlayer(this, &TfrmTrim::openFailed);
    connect(imgPreview, &vorlin::widgets::VideoSurface::resized, this,
            [this](QSize size) { FFPlayer->PlayerSetScreen(size); });
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmTrim::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmTrim::imgbtnpauseClick);
    connect(btnSetStart, &QPushButton::clicked, this, &TfrmTrim::btnSetStartClick);
    connect(btnSetEnd, &QPushButton::clicked, this, &TfrmTrim::btnSetEndClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::btnCancelClick);
}

TfrmTrim::~TfrmTrim() {
    // The player's threads end before the surface they draw into goes.
    FFPlayer->PlayerStop(false);
}

// The picture row has stretch 1, so extra window height goes to the picture; the two stretches in
// the range row keep Reset centred between the start and end fields.
void TfrmTrim::layOut() {
    auto* playing = new QHBoxLayout;
    playing->addWidget(imgbtnPlay);
    playing->addWidget(imgbtnpause);
    playing->addSpacing(8);
    playing->addWidget(lblPTS, 1);
    playing->addWidget(lblLength, 1);

    auto* range = new QHBoxLayout;
    range->addWidget(btnSetStart);
    range->addWidget(edtStart);
    range->addStretch(1);
    range->addWidget(btnDefault);
    range->addStretch(1);
    range->addWidget(edtTrimLength);
    range->addWidget(btnSetEnd);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(15, 12, 15, 12);
    auto* picture = new QHBoxLayout;
    picture->setContentsMargins(2, 0, 2, 0); // the bar's thumb reaches a little past the picture
    picture->addWidget(imgPreview);
    page->addLayout(picture, 1);
    page->addWidget(trcPreview);
    page->addLayout(playing);
    page->addLayout(range);
    page->addWidget(buttons);
}

// Spontaneous show events come from the window system, such as restoring a minimised window; only
// a show started by the program reloads the file.
void TfrmTrim::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmTrim::FormShow() {
    // The size it was designed at, or what its content needs in the running font.
    resize(QSize(598, 460).expandedTo(minimumSizeHint()));
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    lblPTS->clear();
    lblLength->clear();
    // Clears both rows, so nothing from an earlier showing can be stored by Ok or shown on open.
    row_ = nullptr;
    openingRow_ = nullptr;

    TJobItem* row = selectedOrFirstRow();
    // With no row, or if the libraries fail to load, the dialog stays up with nothing open, and Ok
    // then stores nothing because row_ is null.
    if (!row || !loadLibraries())
        return;
    // The file opens on the player's thread; the range is shown when it is open.
    holdPlayButtons();
    // If the open is refused at once, openingRow_ stays null and no range is shown.
    if (FFPlayer->PlayerOpen(row->text(0), imgPreview, false))
        openingRow_ = row;
}

void TfrmTrim::openFailed() {
    openingRow_ = nullptr;
}

// Called from FFPlayerFileOpen after it has zeroed the range; std::exchange makes it run once per
// open.
void TfrmTrim::showOpenedRow() {
    TJobItem* row = std::exchange(openingRow_, nullptr);
    row_ = row;
    const TlvFilesRecord& record = row->Record;
    setWindowTitle(vorlin::preview::TrimTitle(record.SourceFile));
    // A negative stored start leaves TrimFrom at the 0 that FFPlayerFileOpen set.
    if (record.TrimStart >= 0)
        TrimFrom = record.TrimStart;
    // For example, a start of 2,000,000 and a length of 5,000,000 give an end of 7,000,000
    // microseconds; a length of 0 or less selects up to the whole duration.
    TrimTo = record.TrimLength > 0 ? record.TrimStart + record.TrimLength : TrimDuration;
    showPlaying(true);
    edtStart->setText(LongTimeText(TrimFrom));
    edtTrimLength->setText(LongTimeText(TrimTo));
    // Both ends are converted to positions on the bar's 0..kBarScale range.
    trcPreview->SetSelection(SliderPositionOf(TrimFrom, SliderDuration, trcPreview->maximum()),
                             SliderPositionOf(TrimTo, SliderDuration, trcPreview->maximum()));
}

// Player callback that runs once the file is open; its duration becomes both the slider's and the
// trim's total.
void TfrmTrim::FFPlayerFileOpen(int64_t ADuration, int /*AFrameWidth*/, int /*AFrameHeight*/,
                                int& AScreenWidth, int& AScreenHeight) {
    // The out parameters tell the player to draw at the surface's current size rather than at the
    // frame size.
    AScreenWidth = imgPreview->width();
    AScreenHeight = imgPreview->height();
    SliderDuration = TrimDuration = ADuration;
    edtStart->setText("0");
    edtTrimLength->setText("0");
    TrimFrom = TrimTo = 0;
    lblLength->setText("Duration:    " + LongTimeText(ADuration));
    lblPTS->setText("0.0");
    rewindSeekBar(ADuration, 1, SliderDragging);
    // The range stays fixed at kBarScale whatever width the bar has on screen.
    trcPreview->setRange(0, kBarScale);
    trcPreview->SetSelection(0, 0);
    trcPreview->setEnabled(true);
    if (openingRow_)
        showOpenedRow();
}

// While a drag or a seek is settling, only the label follows playback; the SliderDuration check
// skips the bar until a duration is known.
void TfrmTrim::FFPlayerPosition(int64_t APTS) {
    lblPTS->setText("Time:    " + LongTimeText(APTS));
    if (!SliderDragging && SliderDuration > 0)
        trcPreview->setValue(SliderPositionOf(APTS, SliderDuration, trcPreview->maximum()));
}

bool TfrmTrim::eventFilter(QObject* watched, QEvent* event) {
    if (watched == trcPreview) {
        const QEvent::Type type = event->type();
        // Only a left-button press or release inside the bar counts; other buttons and releases
        // outside it leave dragging unchanged.
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton &&
                trcPreview->rect().contains(mouse->position().toPoint())) {
                if (type == QEvent::MouseButtonPress)
                    trcPreviewMouseDown();
                else
                    // After the bar has taken the release, so its value is the final one.
                    QTimer::singleShot(0, this, &TfrmTrim::trcPreviewMouseUp);
            }
        }
    }
    // The base result is returned, so the bar still receives every event.
    return QDialog::eventFilter(watched, event);
}

void TfrmTrim::trcPreviewMouseDown() {
    SliderDragging = true;
}

// Converts the bar's final value back into a time and seeks there.
void TfrmTrim::trcPreviewMouseUp() {
    const int64_t target =
        vorlin::preview::SeekTarget(trcPreview->value(), trcPreview->maximum(), SliderDuration);
    // Seeks to a key frame, which can land near the target rather than exactly on it.
    FFPlayer->PlayerSeek(MediaPlayer::SeekKeyFrame, target);
    // The window stays responsive while the seek settles; playback moves the bar again after.
    QTimer::singleShot(kSeekSettleMs, this, [this] { SliderDragging = false; });
}

void TfrmTrim::imgbtnpauseClick() {
    FFPlayer->PlayerPause();
    showPlaying(false);
}

void TfrmTrim::imgbtnPlayClick() {
    FFPlayer->PlayerResume();
    showPlaying(true);
    trcPreview->setEnabled(true);
}

// The start is the player's current position; the bar mark uses the thumb's value, which
// FFPlayerPosition keeps in step with playback.
void TfrmTrim::btnSetStartClick() {
    const int64_t position = FFPlayer->PlayerPosition();
    // A position of 0 or less leaves the start unchanged; Reset is what returns it to 0.
    if (position <= 0)
        return;
    TrimFrom = position;
    edtStart->setText(LongTimeText(TrimFrom));
    trcPreview->SetSelStart(trcPreview->value());
}

void TfrmTrim::btnSetEndClick() {
    const int64_t position = FFPlayer->PlayerPosition();
    if (position <= 0)
        return;
    TrimTo = position;
    edtTrimLength->setText(LongTimeText(TrimTo));
    trcPreview->SetSelEnd(trcPreview->value());
}

// Selects the whole file: start 0, end at the full duration, and the full width of the bar.
void TfrmTrim::btnDefaultClick() {
    TrimFrom = 0;
    TrimTo = TrimDuration;
    edtStart->setText("00:00:00");
    edtTrimLength->setText(LongTimeText(TrimDuration));
    trcPreview->SetSelection(0, trcPreview->maximum());
}

// Only the end of playback is handled; it rewinds to 0, pauses, and blanks the bar and labels.
void TfrmTrim::FFPlayerState(TPlayState AState) {
    if (AState != psEnd)
        return;
    trcPreview->setValue(0);
    FFPlayer->PlayerSeek(MediaPlayer::SeekAnyFrame, 0);
    FFPlayer->PlayerPause();
    showPlaying(false);
    // TrimFrom and TrimTo keep their values here; only the bar's drawn selection is cleared.
    trcPreview->SetSelection(0, 0);
    trcPreview->setEnabled(false);
    lblPTS->setText("00:00:00");
    lblLength->setText("00:00:00");
}

void TfrmTrim::btnOkClick() {
    // Without a file opened in this showing there is no range to store.
    if (row_) {
        // The start and length that TrimOk returns are written to the record as they are.
        const auto decision = vorlin::preview::TrimOk(TrimFrom, TrimTo, TrimDuration);
        row_->Record.TrimStart = decision.TrimStart;
        row_->Record.TrimLength = decision.TrimLength;
        // Column 2 of the row is rewritten only when TrimOk supplies a kept length.
        if (decision.TrimmedSeconds)
            row_->setText(2, QString::number(*decision.TrimmedSeconds));
    }
    accept();
}

void TfrmTrim::btnCancelClick() {
    reject();
}

// accept and reject both end here, so the player stops and both rows are forgotten on Ok, Cancel
// and Escape alike.
void TfrmTrim::done(int result) {
    FFPlayer->PlayerStop(false);
    row_ = nullptr;
    openingRow_ = nullptr;
    QDialog::done(result);
}
