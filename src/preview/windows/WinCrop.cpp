/*
 * Runs the crop dialog: the selected row's file plays in a preview, a draggable frame over the
 * picture and four margin spin boxes edit the same crop, and Ok writes both the preview-scale
 * margins and margins derived for the source back to the row. Showing opens the file; the player's
 * open event then fills in the file's details, its hook copies each picture under a mutex, and a
 * 100 ms timer draws the latest copy and places the frame once the first one arrives. The tracker
 * and spin handlers feed each other through the Last margins, with CropDragging keeping them from
 * undoing each other.
 */
#include "preview/windows/WinCrop.h"

#include "jobs/FitRect.h"
#include "jobs/windows/JobListView.h"
#include "preview/FileInfo.h"
#include "preview/PreviewTime.h"
#include "widgets/Named.h"
#include "widgets/RectTracker.h"
#include "widgets/SelectionTrackBar.h"
#include "widgets/ThemeManager.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <utility>

using vorlin::preview::CropMargins;
using vorlin::widgets::named;

namespace {

// Spin edits step by one with no practical bounds; the change handlers keep the margins sane.
constexpr int kSpinLimit = 100000;

// The preview's picture: it asks for the room the dialog gives it (see resizeEvent) rather
// than for its picture's size, so the dialog can grow and shrink again.
class PicturePanel : public QLabel {
public:
    using QLabel::QLabel;
    // Only a real change calls updateGeometry, so repeated resize events don't make the layout run
    // again.
    void setPreferredSize(QSize size) {
        if (size != preferred_) {
            preferred_ = size;
            updateGeometry();
        }
    }
    // The preferred size starts at kPictureSize and grows with the window; the minimum stays at
    // the size set in the constructor, so the panel can shrink back but never below that.
    QSize sizeHint() const override { return preferred_; }
    QSize minimumSizeHint() const override { return minimumSize(); }

private:
    QSize preferred_{TfrmCrop::kPictureSize};
};

} // namespace

TfrmCrop::TfrmCrop(TJobListView* list, QWidget* parent) : QDialog(parent), PreviewPlayer(list) {
    setObjectName("frmCrop");
    setWindowTitle("Crop");
    setModal(true);

    imgPreview = named(new PicturePanel(this), "imgPreview");
    imgPreview->setMinimumSize(kPictureSize); // the picture is drawn at the panel's size
    imgPreview->resize(kPictureSize);
    imgPreview->installEventFilter(this);
    // The canvas is the pixmap's backing image and must match the panel's size; pictureResized
    // rebuilds it whenever the two differ.
    canvas_ = QImage(imgPreview->size(), QImage::Format_RGB32);
    canvas_.fill(QColor::fromRgb(kSkyBlue));
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
    RectTracker = named(new vorlin::widgets::TRectTracker(this), "RectTracker");
    RectTracker->hide(); // placed over the picture when the first one arrives

    grpCropSize = named(new QGroupBox("Crop Size", this), "grpCropSize");
    auto* margins = new QGridLayout(grpCropSize);
    const auto spin = [this, margins](const char* name, const char* caption, int row, int column) {
        auto* label = new QLabel(caption, grpCropSize);
        auto* s = named(new QSpinBox(grpCropSize), name);
        s->setRange(-1, kSpinLimit);
        s->setSingleStep(1);
        label->setBuddy(s);
        s->setAccessibleName(caption);
        margins->addWidget(label, row, column);
        margins->addWidget(s, row, column + 1);
        return s;
    };
    spedUp = spin("spedUp", "Up", 0, 0);
    spedLeft = spin("spedLeft", "Left", 0, 2);
    spedDown = spin("spedDown", "Down", 1, 0);
    spedRight = spin("spedRight", "Right", 1, 2);
    btnReset = named(new QPushButton("Reset", grpCropSize), "btnReset");
    btnReset->setAutoDefault(false);
    margins->addWidget(btnReset, 2, 0, 1, 2);
    btnDefault = named(new QPushButton("&Default", this), "btnDefault");
    btnDefault->setAutoDefault(false);
    lblZoom = named(new QLabel("Zoom", this), "lblZoom");
    lblZoom->hide();
    cmbZoom = named(new QComboBox(this), "cmbZoom");
    cmbZoom->addItems({"Full screen", "Letterbox"});
    cmbZoom->hide();

    trcPreview = named(new vorlin::widgets::TSelectionTrackBar(this), "trcPreview");
    trcPreview->setAccessibleName("Position");
    trcPreview->setMinimumWidth(376); // it keeps the scale it had when the file opened
    makePlayButtons(this, {12, 300});
    // Each label's minimum width is the width of its longest expected text in the current font, so
    // the row doesn't shift as times change; an empty sample leaves the source name free.
    const auto label = [this](const char* name, const QString& text, const QString& longest) {
        auto* l = new QLabel(text, this);
        if (name)
            l->setObjectName(name);
        l->setMinimumWidth(l->fontMetrics().horizontalAdvance(longest));
        return l;
    };
    timeCaption_ = label(nullptr, "Time:", "Time:");
    lblPTS = label("lblPTS", "", "0:00:00");
    lengthCaption_ = label(nullptr, "Length:", "Length:");
    lblLength = label("lblLength", "", "00000.000 Second");
    sourceCaption_ = label(nullptr, "Source File:", "Source File:");
    lblSourceName = label("lblSourceName", "", QString());
    // Ignored width keeps long paths from widening the dialog; showOpenedFile shortens the name to
    // the label's width instead.
    lblSourceName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    btnOk = named(new QPushButton("Ok", this), "btnOk");
    btnOk->setAutoDefault(false);
    btnOk->setDefault(true); // Enter keeps the margins, Escape cancels
    btnCancel = named(new QPushButton("Cancel", this), "btnCancel");
    btnCancel->setAutoDefault(false);
    layOut();

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(100);
    // makePlayer wires OnFileOpen directly to FFPlayerFileOpen and failed opens to openFailed; the
    // hook set below is what fills frameCopy_.
    makePlayer(this, &TfrmCrop::openFailed);
    FFPlayer->SetHook(true);
    // The hook captures this, so the destructor and FormCloseQuery clear it after stopping the
    // player.
    FFPlayer->OnHook = [this](QImage& bitmap, int64_t pts) {
        FFPlayerHook(bitmap, pts);
    };

    connect(Timer, &QTimer::timeout, this, &TfrmCrop::TimerTimer);
    connect(RectTracker, &vorlin::widgets::TRectTracker::trackerMouseDown, this,
            &TfrmCrop::RectTrackerMouseDown);
    connect(RectTracker, &vorlin::widgets::TRectTracker::trackerMouseMove, this,
            &TfrmCrop::RectTrackerMouseMove);
    connect(spedUp, &QSpinBox::valueChanged, this, &TfrmCrop::spedUpChange);
    connect(spedDown, &QSpinBox::valueChanged, this, &TfrmCrop::spedDownChange);
    connect(spedLeft, &QSpinBox::valueChanged, this, &TfrmCrop::spedLeftChange);
    connect(spedRight, &QSpinBox::valueChanged, this, &TfrmCrop::spedRightChange);
    connect(btnReset, &QPushButton::clicked, this, &TfrmCrop::btnResetClick);
    connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::btnDefaultClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::btnCancelClick);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmCrop::imgbtnPlayClick);
    connect(imgbtnpause, &QToolButton::clicked, this, &TfrmCrop::imgbtnpauseClick);
    connect(trcPreview, &QSlider::valueChanged, this, &TfrmCrop::trcPreviewChange);
    // Both slider signals are needed: value changes seek for keyboard or page steps, while drags
    // seek only on release.
    connect(trcPreview, &QSlider::sliderReleased, this, &TfrmCrop::trcPreviewReleased);
}

TfrmCrop::~TfrmCrop() {
    // Playback stops before the hook, which captures this, is dropped.
    FFPlayer->PlayerStop(true);
    FFPlayer->OnHook = nullptr;
}

// Builds the nested layouts: picture, bar and playback row on the left; margins, default button
// and the hidden zoom row on the right; source name and the Ok and Cancel box below.
void TfrmCrop::layOut() {
    auto* playing = new QHBoxLayout;
    playing->addWidget(imgbtnPlay);
    playing->addWidget(imgbtnpause);
    playing->addSpacing(8);
    playing->addWidget(timeCaption_);
    playing->addWidget(lblPTS);
    playing->addSpacing(8);
    playing->addWidget(lengthCaption_);
    playing->addWidget(lblLength, 1);

    // The bar reaches three pixels past each side of the picture, as designed.
    auto* shownPicture = new QHBoxLayout;
    shownPicture->setContentsMargins(3, 0, 3, 0);
    shownPicture->addWidget(imgPreview);
    auto* picture = new QVBoxLayout;
    picture->addLayout(shownPicture);
    picture->addWidget(trcPreview);
    picture->addLayout(playing);

    auto* zoom = new QHBoxLayout;
    zoom->addWidget(lblZoom);
    zoom->addWidget(cmbZoom, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(grpCropSize);
    side->addWidget(btnDefault, 0, Qt::AlignLeft);
    side->addLayout(zoom);
    side->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addLayout(picture);
    top->addLayout(side, 1);

    auto* source = new QHBoxLayout;
    source->addWidget(sourceCaption_);
    source->addWidget(lblSourceName, 1);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(btnOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 12);
    page->addLayout(top);
    page->addLayout(source);
    page->addStretch(1);
    page->addWidget(buttons);
}

void TfrmCrop::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from minimized, keep the current state instead of
    // reopening the file.
    if (!event->spontaneous())
        FormShow();
}

CropMargins TfrmCrop::margins() const {
    return {spedUp->value(), spedDown->value(), spedLeft->value(), spedRight->value()};
}

// Returns by value under the lock; the hook replaces frameCopy_ rather than writing into it, so
// the returned image stays whole.
QImage TfrmCrop::frameCopy() const {
    std::lock_guard lock(frameMutex_);
    return frameCopy_;
}

QRect TfrmCrop::pictureArea() const {
    return shown_;
}

void TfrmCrop::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The picture takes whatever the window has beyond its designed size.
    const QSize extra = (size() - kDesignedSize).expandedTo(QSize(0, 0));
    // For a window 40 pixels wider and 10 shorter than designed, extra is (40, 0), so the panel
    // asks for kPictureSize plus 40 in width only.
    static_cast<PicturePanel*>(imgPreview)->setPreferredSize(kPictureSize + extra);
}

bool TfrmCrop::eventFilter(QObject* watched, QEvent* event) {
    // Moves count too: shown_ is kept in dialog coordinates, offset by the panel's position.
    if (watched == imgPreview && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        pictureResized();
    return QDialog::eventFilter(watched, event);
}

void TfrmCrop::pictureResized() {
    // A new canvas at the new size is refilled and the last copied picture fitted onto it, so a
    // resize doesn't leave a blank or mis-sized pixmap until the next timer tick.
    if (imgPreview->size() != canvas_.size()) {
        canvas_ = QImage(imgPreview->size(), QImage::Format_RGB32);
        canvas_.fill(QColor::fromRgb(kSkyBlue));
        const QImage frame = frameCopy();
        if (!frame.isNull()) {
            QPainter painter(&canvas_);
            vorlin::jobs::DrawFitted(painter, canvas_.rect(), frame);
        }
        imgPreview->setPixmap(QPixmap::fromImage(canvas_));
    }
    // The frame is then put back over the picture's new place with the same margins, as margins
    // count designed-preview pixels and don't change with the panel size.
    if (framePlaced() && locateShownPicture())
        moveTrackerTo(
            vorlin::preview::FrameOfMargins(QSize(PictureWidth, PictureHeight), margins()));
}

bool TfrmCrop::locateShownPicture() {
    // pictureShape_ is the first picture's size; the rect is where it lands inside the panel, then
    // shifted into dialog coordinates because the tracker is a child of the dialog. An empty rect
    // leaves shown_ and the origin as they were.
    const QRect p = vorlin::preview::PictureRectIn(pictureShape_, imgPreview->size());
    if (p.isEmpty())
        return false;
    shown_ = p.translated(imgPreview->pos());
    CropOriginX = shown_.left();
    CropOriginY = shown_.top();
    return true;
}

void TfrmCrop::FormShow() {
    // The size it was designed at, or what its content needs in the running font.
    resize(kDesignedSize.expandedTo(minimumSizeHint()));
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    lblSourceName->clear();
    lblPTS->clear();
    lblLength->clear();
    // Stopped and paused until a row is found, so the hook copies nothing for an empty list.
    CropPaused = true;
    CropStopped = true;

    row_ = selectedOrFirstRow();
    // The spins stay disabled until placeFrame has a picture to measure margins against.
    for (QSpinBox* s : {spedUp, spedDown, spedLeft, spedRight})
        s->setEnabled(false);
    if (!row_)
        return;
    const TlvFilesRecord& record = row_->Record;
    cmbZoom->setCurrentIndex(vorlin::preview::ZoomIndexOfMode(record.ZoomMode));

    canvas_.fill(QColor::fromRgb(kSkyBlue));
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
    // Frames are copied from the very first picture on: the frame is placed over it. The
    // file opens on the player's thread; the rest of the showing follows when it is open.
    CropPaused = false;
    CropStopped = false;
    holdPlayButtons();
    // openingForShow_ marks this open as the one whose open event must call showOpenedFile;
    // reopens from the Play button leave it false.
    openingForShow_ = FFPlayer->PlayerOpen(record.SourceFile, nullptr, false);
    if (!openingForShow_)
        openFailed();
}

// Also reached from the player's failed-open signal; it leaves the dialog stopped with both play
// buttons disabled.
void TfrmCrop::openFailed() {
    openingForShow_ = false;
    CropPaused = true;
    CropStopped = true;
    holdPlayButtons();
}

void TfrmCrop::showOpenedFile() {
    // Runs once per show, from FFPlayerFileOpen, once the player can report its probe.
    const TlvFilesRecord& record = row_->Record;
    const MediaProbe& probe = FFPlayer->PlayerProbe();
    // No video means no frame: the tracker is hidden and the margins zeroed, and Ok then writes
    // zeros.
    hasVideo_ = probe.VideoStreamCount() > 0 && probe.FirstVideoStream() >= 0;
    if (!hasVideo_) {
        RectTracker->setEnabled(false);
        RectTracker->hide();
        for (QSpinBox* s : {spedUp, spedDown, spedLeft, spedRight})
            setSpin(s, 0);
    } else {
        const TVideoStreamInfo video = probe.ProbeVideoInfo(probe.FirstVideoStream());
        SourceWidth = video.Width;
        SourceHeight = video.Height;
        // The wait clock starts here; TimerTimer places the frame only if a picture copy arrives
        // within kFirstPictureWaitMs of this.
        waitingForPicture_.start(); // the timer places the frame on the first hook copy
    }

    lblSourceName->setText(vorlin::preview::CropSourceLabel(
        record.SourceFile, lblSourceName->fontMetrics(), lblSourceName->contentsRect().width()));
    // This replaces the short time FFPlayerFileOpen just set with the probe's duration text.
    lblLength->setText(vorlin::preview::SecondsText(probe.ProbeFileInfo().Duration));
    RectTracker->update();
    Timer->start();
}

void TfrmCrop::placeFrame(QSize picture) {
    // Margins count pixels of the picture as the designed preview shows it, whatever the
    // size it is shown at now.
    const QRect p = vorlin::preview::PictureRectIn(picture, kPictureSize);
    // The frame is measured against where the picture sits in the designed kPictureSize panel; a
    // picture with no room there, or none in the current panel, leaves the frame unplaced.
    if (p.isEmpty() || vorlin::preview::PictureRectIn(picture, imgPreview->size()).isEmpty())
        return;
    pictureShape_ = picture;
    PictureWidth = p.width();
    PictureHeight = p.height();
    locateShownPicture();
    RectTracker->setGeometry(pictureArea());
    // The Last margins restart at zero before the record's saved margins are loaded into the
    // spins, whose change handlers keep them within the picture.
    LastUp = LastDown = LastLeft = LastRight = 0;
    for (QSpinBox* s : {spedUp, spedDown, spedLeft, spedRight})
        s->setEnabled(true);
    const TlvFilesRecord& record = row_->Record;
    setSpin(spedUp, record.PreviewCropTop);
    setSpin(spedDown, record.PreviewCropBottom);
    setSpin(spedLeft, record.PreviewCropLeft);
    setSpin(spedRight, record.PreviewCropRight);
    // The tracker is then placed from whatever the spins hold after those handlers ran, and that
    // position becomes the saved one.
    moveTrackerTo(vorlin::preview::FrameOfMargins(QSize(PictureWidth, PictureHeight), margins()));
    SavedTop = RectTracker->y();
    SavedLeft = RectTracker->x();
    RectTracker->setEnabled(true);
    RectTracker->show();
    RectTracker->raise();
}

void TfrmCrop::setSpin(QSpinBox* spin, int value) {
    spin->setValue(value);
}

void TfrmCrop::moveTrackerTo(const QRect& frameInPicture) {
    // The frame, given in designed-preview pixels, is mapped by ShownFrame onto shown_, the
    // picture's current place in the dialog.
    RectTracker->setGeometry(
        vorlin::preview::ShownFrame(frameInPicture, QSize(PictureWidth, PictureHeight), shown_));
}

void TfrmCrop::RectTrackerMouseDown() {
    SavedTop = RectTracker->y();
    SavedLeft = RectTracker->x();
}

void TfrmCrop::RectTrackerMouseMove(int /*X*/, int /*Y*/) {
    if (!framePlaced())
        return;
    // CropDragging makes the spin handlers return while this writes the spins, so they don't move
    // the tracker back under the mouse.
    CropDragging = true;
    const QSize picture(PictureWidth, PictureHeight);
    const CropMargins last{LastUp, LastDown, LastLeft, LastRight};
    // The tracker's new geometry and the edges being dragged become a proposed frame relative to
    // the last accepted one; KeepFrameOnPicture then holds it on the picture.
    const QRect proposed = vorlin::preview::FrameOfShown(
        RectTracker->geometry(), RectTracker->dragEdges(),
        vorlin::preview::FrameOfMargins(picture, last), picture, shown_);
    const QRect kept =
        vorlin::preview::KeepFrameOnPicture(proposed, RectTracker->dragEdges(), picture, last);
    // The tracker is only moved when the kept frame differs from where it already is, such as when
    // the drag went past the picture.
    if (vorlin::preview::ShownFrame(kept, picture, shown_) != RectTracker->geometry())
        moveTrackerTo(kept);
    const CropMargins m = vorlin::preview::MarginsOfFrame(picture, kept);
    setSpin(spedUp, m.Up);
    setSpin(spedDown, m.Down);
    setSpin(spedLeft, m.Left);
    setSpin(spedRight, m.Right);
    // Last holds the accepted margins that the next move starts from.
    LastUp = m.Up;
    LastDown = m.Down;
    LastLeft = m.Left;
    LastRight = m.Right;
    CropDragging = false;
}

void TfrmCrop::applySpinChange(bool vertical) {
    if (CropDragging || !framePlaced())
        return;
    QSpinBox* low = vertical ? spedUp : spedLeft;
    QSpinBox* high = vertical ? spedDown : spedRight;
    const int extent = vertical ? PictureHeight : PictureWidth;
    // The edited side is checked against its opposite and the extent, then the opposite against
    // the accepted value, so the two margins on one axis are resolved together.
    const int lowValue = vorlin::preview::AcceptedMargin(low->value(), high->value(), extent);
    const int highValue = vorlin::preview::AcceptedMargin(high->value(), lowValue, extent);
    // Putting a refused value back runs this handler again, which then finds nothing to do.
    if (low->value() != lowValue)
        low->setValue(lowValue);
    if (high->value() != highValue)
        high->setValue(highValue);
    moveTrackerTo(vorlin::preview::FrameOfMargins(QSize(PictureWidth, PictureHeight), margins()));
    // Only the axis that changed updates its Last pair and saved coordinate, leaving the other
    // axis as it was.
    if (vertical) {
        LastUp = spedUp->value();
        LastDown = spedDown->value();
        SavedTop = RectTracker->y();
    } else {
        LastLeft = spedLeft->value();
        LastRight = spedRight->value();
        SavedLeft = RectTracker->x();
    }
}

// Up and Down share the vertical axis, Left and Right the horizontal one.
void TfrmCrop::spedUpChange() {
    applySpinChange(true);
}

void TfrmCrop::spedDownChange() {
    applySpinChange(true);
}

void TfrmCrop::spedLeftChange() {
    applySpinChange(false);
}

void TfrmCrop::spedRightChange() {
    applySpinChange(false);
}

// Each setSpin can run applySpinChange, which moves the tracker; the final setGeometry then makes
// it cover the whole shown picture.
void TfrmCrop::btnResetClick() {
    for (QSpinBox* s : {spedUp, spedDown, spedLeft, spedRight})
        setSpin(s, 0);
    if (framePlaced())
        RectTracker->setGeometry(pictureArea());
}

void TfrmCrop::btnDefaultClick() {
    btnResetClick();
}

void TfrmCrop::btnOkClick() {
    if (row_) {
        TlvFilesRecord& record = row_->Record;
        // Without a picture there is no frame: nothing is cut.
        const CropMargins preview = framePlaced() && hasVideo_ ? margins() : CropMargins{};
        // The source margins are derived by SourceMargins from the preview margins, the picture
        // size and the source size; both sets are stored in the record.
        const CropMargins source = vorlin::preview::SourceMargins(
            preview, QSize(PictureWidth, PictureHeight), QSize(SourceWidth, SourceHeight));
        record.PreviewCropTop = preview.Up;
        record.PreviewCropLeft = preview.Left;
        record.PreviewCropBottom = preview.Down;
        record.PreviewCropRight = preview.Right;
        record.CropTop = source.Up;
        record.CropBottom = source.Down;
        record.CropLeft = source.Left;
        record.CropRight = source.Right;
        // An index with no zoom mode leaves the record's mode unchanged.
        if (const auto mode = vorlin::preview::ZoomModeOfIndex(cmbZoom->currentIndex()))
            record.ZoomMode = *mode;
    }
    accept();
}

void TfrmCrop::btnCancelClick() {
    reject();
}

void TfrmCrop::FFPlayerHook(QImage& ABitmap, int64_t /*APTS*/) {
    // While paused or stopped no copy is made, so the preview keeps showing the last picture.
    if (CropStopped || CropPaused)
        return;
    // A deep copy: the player's picture is only lent for the call.
    QImage copy = ABitmap.copy();
    // The copy is made before locking, so the lock is held only for the swap that frameCopy reads
    // against.
    std::lock_guard lock(frameMutex_);
    frameCopy_ = std::move(copy);
}

// Every 100 ms: nothing happens until the hook has delivered a copy; the first copy in time places
// the frame, and each tick redraws the canvas with the latest copy fitted onto it.
void TfrmCrop::TimerTimer() {
    const QImage frame = frameCopy();
    if (frame.isNull())
        return;
    if (!framePlaced() && hasVideo_ && waitingForPicture_.isValid() &&
        waitingForPicture_.elapsed() <= kFirstPictureWaitMs)
        placeFrame(frame.size());
    QPainter painter(&canvas_);
    vorlin::jobs::DrawFitted(painter, canvas_.rect(), frame);
    // The painter must end before the canvas is turned into a pixmap.
    painter.end();
    imgPreview->setPixmap(QPixmap::fromImage(canvas_));
}

void TfrmCrop::imgbtnpauseClick() {
    // The flags are set before pausing so the hook stops copying at once.
    CropPaused = true;
    CropStopped = false;
    FFPlayer->PlayerPause();
    showPlaying(false);
}

void TfrmCrop::imgbtnPlayClick() {
    if (CropPaused) {
        FFPlayer->PlayerResume();
        CropPaused = false;
        CropStopped = false;
        showPlaying(true);
    } else if (CropStopped && row_) {
        // This branch reopens the file; with openingForShow_ left false, its open event only
        // resets the labels, bar and buttons.
        CropPaused = false;
        CropStopped = false;
        // The buttons come back when the file is open again.
        holdPlayButtons();
        if (!FFPlayer->PlayerOpen(row_->Record.SourceFile, nullptr, false))
            openFailed();
    }
}

void TfrmCrop::FFPlayerState(TPlayState AState) {
    if (AState == psPause) {
        CropPaused = true;
        CropStopped = false;
        showPlaying(false);
    } else if (AState == psEnd) {
        // At the end of the file the player is sought back to the start and paused.
        showPlaying(false);
        CropStopped = true;
        FFPlayer->PlayerSeek(MediaPlayer::SeekKeyFrame, 0);
        FFPlayer->PlayerPause();
    }
}

void TfrmCrop::FFPlayerFileOpen(int64_t ADuration, int /*AFrameWidth*/, int /*AFrameHeight*/,
                                int& /*AScreenWidth*/, int& /*AScreenHeight*/) {
    // The player renders at the frame size: the hook's copies are what the preview shows.
    CropDuration = ADuration;
    lblLength->setText(vorlin::preview::ShortTimeText(vorlin::preview::RoundedSeconds(ADuration)));
    lblPTS->setText("0.0");
    // SliderUpdating guards the bar's reset so trcPreviewChange doesn't seek to zero.
    rewindSeekBar(ADuration, 5, SliderUpdating);
    showPlaying(!FFPlayer->PlayerPaused());
    // exchange clears the flag as it reads it, so only the open started by FormShow shows the
    // file's details.
    if (std::exchange(openingForShow_, false))
        showOpenedFile();
}

void TfrmCrop::FFPlayerPosition(int64_t APTS) {
    lblPTS->setText(vorlin::preview::ShortTimeText(vorlin::preview::RoundedSeconds(APTS)));
}

void TfrmCrop::seekTo(int position) {
    const int maximum = trcPreview->maximum();
    // With a 376-step bar and a 10,000,000 duration, position 188 gives 5,000,000 and seeks;
    // position 0 gives 0 and is skipped, as is a bar with no range.
    if (maximum <= 0 || CropDuration * position / maximum <= 0)
        return;
    FFPlayer->PlayerSeek(MediaPlayer::SeekKeyFrame,
                         vorlin::preview::SeekTarget(position, maximum, CropDuration));
}

void TfrmCrop::trcPreviewChange() {
    // While the button is down the thumb is still moving; the release seeks.
    if (SliderUpdating || (QApplication::mouseButtons() & Qt::LeftButton) ||
        trcPreview->isSliderDown())
        return;
    seekTo(trcPreview->value());
}

void TfrmCrop::trcPreviewReleased() {
    // A release with the guard cleared seeks to the thumb's place, covering the changes skipped
    // while the button was down.
    if (!SliderUpdating)
        seekTo(trcPreview->value());
}

void TfrmCrop::FormCloseQuery() {
    // Stops the player, empties the copied picture under the lock and drops the hook; the position
    // and state signals are cut, while open and failed-open stay connected.
    FFPlayer->PlayerStop(true);
    {
        std::lock_guard lock(frameMutex_);
        frameCopy_ = QImage();
    }
    FFPlayer->OnHook = nullptr;
    disconnect(FFPlayer, &MediaPlayer::OnPosition, this, nullptr);
    disconnect(FFPlayer, &MediaPlayer::OnState, this, nullptr);
}

void TfrmCrop::done(int result) {
    // Ok, Cancel and Escape all end here, so the player stops and the timer halts before the
    // dialog closes.
    FormCloseQuery();
    CropStopped = true;
    Timer->stop();
    QDialog::done(result);
}
