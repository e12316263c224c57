// The effect and watermark editor: life cycle, the preview with its picture hook, OK, Cancel.
#include "effects/windows/WinWaterMark.h"

#include "effects/windows/EffectPage.h"
#include "effects/windows/WatermarkPage.h"

#include "platform/Shell.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"
#include "widgets/ThemeManager.h"
#include "widgets/VideoSurface.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

template <typename T> T* named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

} // namespace

QString TfrmWaterMark::HelpURL() {
    return QStringLiteral("https://www.vorlinsoft.com/movmp4/watermark.htm");
}

TfrmWaterMark::TfrmWaterMark(TlvFilesRecord& record, QWidget* parent)
    : QDialog(parent), record_(record) {
    setObjectName("frmWaterMark");
    setModal(true);
    setWindowTitle("Water Mark");
    look_ = std::make_shared<const vorlin::effects::PreviewLook>();
    createControls();
    FFPlayer = new MediaPlayer(this);
    connect(FFPlayer, &MediaPlayer::OnFileOpen, this, &TfrmWaterMark::FFPlayerFileOpen);
    connect(FFPlayer, &MediaPlayer::OnPosition, this, &TfrmWaterMark::FFPlayerPosition);
    connect(FFPlayer, &MediaPlayer::OnState, this, &TfrmWaterMark::FFPlayerState);
    FFPlayer->OnHook = [this](QImage& bitmap, int64_t pts) {
        FFPlayerHook(bitmap, pts);
    };
    trcPreview->installEventFilter(this);
}

TfrmWaterMark::~TfrmWaterMark() {
    FormCloseQuery();
}

void TfrmWaterMark::createControls() {
    suiGroupBox1 = named(new QGroupBox("Source Preview", this), "suiGroupBox1");
    ImgView = named(new vorlin::widgets::LayeredView(suiGroupBox1), "ImgView");
    ImgView->PaintStage = [](QPainter& painter, const QRect& area) {
        vorlin::widgets::PaintCheckerboard(painter, area);
    };
    imgPreview = named(new vorlin::widgets::VideoSurface(suiGroupBox1), "imgPreview");
    imgPreview->hide();
    for (QWidget* view : {static_cast<QWidget*>(ImgView), static_cast<QWidget*>(imgPreview)}) {
        // Both pictures take one place; the page shown decides which is visible.
        view->setMinimumSize(kViewWidth, kViewHeight);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setRetainSizeWhenHidden(true);
        view->setSizePolicy(policy);
    }
    trcPreview = named(new QSlider(Qt::Horizontal, suiGroupBox1), "trcPreview");
    trcPreview->setEnabled(false);
    trcPreview->setAccessibleName("Position");
    spdBtnPlay = named(new QToolButton(suiGroupBox1), "spdBtnPlay");
    spdBtnPlay->setText(QString::fromUtf8("\u25B6"));
    spdBtnPlay->setToolTip("play");
    spdBtnPlay->setAccessibleName("Play");
    spdBtnPause = named(new QToolButton(suiGroupBox1), "spdBtnPause");
    spdBtnPause->setText(QString::fromUtf8("\u275A\u275A"));
    spdBtnPause->setToolTip("pause");
    spdBtnPause->setAccessibleName("Pause");
    for (QToolButton* b : {spdBtnPlay, spdBtnPause})
        b->setMinimumSize(28, 24);
    lblPTS = named(new QLabel("Play Time", suiGroupBox1), "lblPTS");
    lblLength = named(new QLabel("Length", suiGroupBox1), "lblLength");

    suiPageControl1 = named(new QTabWidget(this), "suiPageControl1");
    watermarkPage = new WatermarkPage(*ImgView);
    effectPage = new EffectPage;
    suiPageControl1->addTab(watermarkPage, "Watermark");
    suiPageControl1->addTab(effectPage, "Effect");

    btnOk = named(new QPushButton("&Ok", this), "btnOk");
    btnCancel = named(new QPushButton("&Cancel", this), "btnCancel");
    btnHelp = named(new QPushButton("&Help", this), "btnHelp");
    btnOk->setDefault(true);
    layOut();
    fitToFonts();

    connect(imgPreview, &vorlin::widgets::VideoSurface::resized, this,
            [this](QSize size) { FFPlayer->PlayerSetScreen(size); });
    connect(spdBtnPlay, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPlayClick);
    connect(spdBtnPause, &QToolButton::clicked, this, &TfrmWaterMark::spdBtnPauseClick);
    connect(suiPageControl1, &QTabWidget::currentChanged, this,
            &TfrmWaterMark::suiPageControl1Change);
    connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::btnCancelClick);
    connect(btnHelp, &QPushButton::clicked, this, &TfrmWaterMark::btnHelpClick);
    connect(effectPage, &EffectPage::changed, this, &TfrmWaterMark::effectsChanged);
}

// The preview on the left, the pages on the right with OK, Cancel and Help under them. The
// picture takes whatever the window gains (resizeEvent); the page column keeps the width its
// captions need.
void TfrmWaterMark::layOut() {
    auto* stage = new QGridLayout;
    stage->setContentsMargins(0, 0, 0, 0);
    stage->addWidget(ImgView, 0, 0);
    stage->addWidget(imgPreview, 0, 0);

    auto* times = new QVBoxLayout;
    times->setSpacing(1);
    times->addWidget(lblPTS);
    times->addWidget(lblLength);
    auto* playing = new QHBoxLayout;
    playing->addWidget(spdBtnPlay, 0, Qt::AlignTop);
    playing->addWidget(spdBtnPause, 0, Qt::AlignTop);
    playing->addSpacing(8);
    playing->addLayout(times, 1);

    auto* preview = new QVBoxLayout(suiGroupBox1);
    preview->addLayout(stage);
    preview->addWidget(trcPreview);
    preview->addLayout(playing);

    auto* left = new QVBoxLayout;
    left->addWidget(suiGroupBox1);
    left->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {btnOk, btnCancel, btnHelp}) {
        b->setMinimumWidth(80);
        buttons->addWidget(b);
    }
    auto* right = new QVBoxLayout;
    right->addWidget(suiPageControl1, 1);
    right->addSpacing(6);
    right->addLayout(buttons);

    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(8, 8, 8, 14);
    page->addLayout(left, 1);
    page->addLayout(right);
}

// The boxes of the Watermark page take the width of their entries in the running fonts and
// the page column the width its captions need; the window's least size follows.
void TfrmWaterMark::fitToFonts() {
    watermarkPage->fitBoxesToEntries();
    suiPageControl1->setMinimumSize(
        suiPageControl1->sizeHint().expandedTo(QSize(kWidth - kPageLeft - 8, kHeight - 60)));
    if (QLayout* l = layout())
        l->activate();
}

void TfrmWaterMark::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The picture grows by what the window has beyond its least size.
    const QSize extra = (size() - minimumSize()).expandedTo(QSize(0, 0));
    const QSize view = QSize(kViewWidth, kViewHeight) + extra;
    ImgView->setPreferredSize(view);
    imgPreview->setPreferredSize(view);
}

void TfrmWaterMark::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmWaterMark::FormShow() {
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    fitToFonts();
    resize(QSize(kWidth, kHeight).expandedTo(minimumSizeHint()));
    suiPageControl1->setCurrentIndex(0);
    suiPageControl1Change();
    watermarkPage->reset();
    effectPage->load(record_);
    setWindowTitle(vorlin::effects::WaterMarkCaption(record_.SourceFile));
    openPreview();
}

void TfrmWaterMark::warnMissingPictures() {
    if (missingPictures_.isEmpty() || closed_)
        return;
    vorlin::widgets::dialogs().warn(
        this, "Warning",
        "These pictures cannot be found and are not drawn until they are back:\n" +
            missingPictures_.join("\n"));
    missingPictures_.clear();
}

void TfrmWaterMark::openPreview() {
    if (!FFPlayer->FFmpegLibrariesLoaded() && !FFPlayer->LoadFFmpegLibraries())
        return;
    // The file opens on the player's thread: the buttons come with it (a file that cannot be
    // opened leaves them off).
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(false);
    FFPlayer->PlayerOpen(record_.SourceFile, imgPreview, false);
}

void TfrmWaterMark::FFPlayerFileOpen(int64_t duration, int width, int height, int& screenWidth,
                                     int& screenHeight) {
    screenWidth = imgPreview->width();
    screenHeight = imgPreview->height();
    previewOpened_ = true;
    MediaDuration = duration;
    frameSize_ = QSize(width, height);
    ImgView->setPictureSize(frameSize_);
    lblLength->setText("Duration:    " + vorlin::effects::LongTimeText(duration));
    lblPTS->setText("0.0");
    watermarkPage->setSource(frameSize_, duration);
    trcPreview->setRange(0, kViewWidth); // positions, whatever the bar's width
    trcPreview->setValue(0);
    trcPreview->setEnabled(duration > 0);
    spdBtnPlay->setEnabled(FFPlayer->PlayerPaused());
    spdBtnPause->setEnabled(!FFPlayer->PlayerPaused());
    missingPictures_ = watermarkPage->load(record_.WmItems);
    publishLook();
    FFPlayer->SetHook(true);
    // Told once the preview plays, not from inside the player's notice.
    if (!missingPictures_.isEmpty())
        QMetaObject::invokeMethod(this, &TfrmWaterMark::warnMissingPictures, Qt::QueuedConnection);
}

vorlin::effects::PreviewLook TfrmWaterMark::currentLook() const {
    vorlin::effects::PreviewLook look;
    effectPage->lookInto(look);
    look.CropTop = record_.CropTop;
    look.CropLeft = record_.CropLeft;
    look.CropBottom = record_.CropBottom;
    look.CropRight = record_.CropRight;
    return look;
}

void TfrmWaterMark::effectsChanged() {
    publishLook();
    // While playing, the hook shows the new values from the next picture on. A paused picture
    // is redrawn here from the frame as decoded, neutral values included, so it never keeps
    // a pass the bars no longer ask for.
    if (FFPlayer->PlayerPaused() && !LastFrame.isNull()) {
        QImage picture = LastFrame.copy();
        guiPainter_.paint(picture, currentLook());
        ImgView->setBitmap(picture);
    }
}

void TfrmWaterMark::publishLook() {
    auto look = std::make_shared<const vorlin::effects::PreviewLook>(currentLook());
    std::lock_guard lock(hookMutex_);
    look_ = std::move(look);
}

void TfrmWaterMark::FFPlayerHook(QImage& bitmap, int64_t pts) {
    std::shared_ptr<const vorlin::effects::PreviewLook> look;
    {
        std::lock_guard lock(hookMutex_);
        look = look_;
    }
    QImage last = bitmap.copy();
    hookPainter_.paint(bitmap, *look);
    const QImage shown = bitmap.copy();
    std::lock_guard lock(hookMutex_);
    pendingLast_ = std::move(last);
    pendingShown_ = shown;
    pendingPts_ = pts;
    // One hand-over in flight is enough: it takes whatever picture is latest by then. A
    // hand-over queued to a window that is gone meanwhile is dropped by Qt. Called by name, so
    // nothing of ours travels through Qt's event queue, whose locks race checkers cannot see.
    if (!pendingPosted_) {
        pendingPosted_ = true;
        QMetaObject::invokeMethod(this, "showHookedPicture", Qt::QueuedConnection);
    }
}

void TfrmWaterMark::showHookedPicture() {
    QImage last, shown;
    int64_t pts = 0;
    {
        std::lock_guard lock(hookMutex_);
        pendingPosted_ = false;
        last = std::move(pendingLast_);
        shown = std::move(pendingShown_);
        pendingLast_ = QImage();
        pendingShown_ = QImage();
        pts = pendingPts_;
    }
    if (closed_ || shown.isNull())
        return;
    LastFrame = last;
    ImgView->setBitmap(shown);
    watermarkPage->showItemsAt(pts / 1000000);
}

void TfrmWaterMark::FFPlayerPosition(int64_t pts) {
    lblPTS->setText("Time:    " + vorlin::effects::LongTimeText(pts));
}

void TfrmWaterMark::FFPlayerState(TPlayState state) {
    if (state != psEnd)
        return;
    trcPreview->setValue(0);
    FFPlayer->PlayerSeek(MediaPlayer::SeekAnyFrame, 0);
    FFPlayer->PlayerPause();
    spdBtnPlay->setEnabled(true);
    spdBtnPause->setEnabled(false);
    trcPreview->setEnabled(false);
    LastFrame = QImage();
}

bool TfrmWaterMark::eventFilter(QObject* watched, QEvent* event) {
    ApplicationEvents1Message(watched, event);
    return QDialog::eventFilter(watched, event);
}

void TfrmWaterMark::ApplicationEvents1Message(QObject* watched, QEvent* event) {
    if (watched != trcPreview || event->type() != QEvent::MouseButtonRelease)
        return;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !FFPlayer->IsOpen())
        return;
    // Whatever the press did to the bar has happened by the release: seek to where it is now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int max = std::max(1, trcPreview->maximum());
            FFPlayer->PlayerSeek(MediaPlayer::SeekKeyFrame,
                                 int64_t(double(trcPreview->value()) / max * MediaDuration));
        },
        Qt::QueuedConnection);
}

void TfrmWaterMark::spdBtnPlayClick() {
    FFPlayer->PlayerResume();
    spdBtnPlay->setEnabled(false);
    spdBtnPause->setEnabled(true);
    trcPreview->setEnabled(MediaDuration > 0);
}

void TfrmWaterMark::spdBtnPauseClick() {
    FFPlayer->PlayerPause();
    spdBtnPause->setEnabled(false);
    spdBtnPlay->setEnabled(true);
}

void TfrmWaterMark::suiPageControl1Change() {
    const bool watermark = suiPageControl1->currentIndex() == 0;
    ImgView->setVisible(watermark);
    imgPreview->setVisible(!watermark);
}

void TfrmWaterMark::btnOkClick() {
    // A preview that never opened loaded no items: the stored ones stay as they are.
    // A preview that never opened loaded no items: the stored ones stay as they are.
    if (previewOpened_)
        record_.WmItems = watermarkPage->storedItems();
    effectPage->store(record_);
    FormCloseQuery();
    accept();
}

void TfrmWaterMark::btnCancelClick() {
    FormCloseQuery();
    reject();
}

void TfrmWaterMark::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    QDialog::closeEvent(event);
}

void TfrmWaterMark::FormCloseQuery() {
    if (closed_)
        return;
    closed_ = true;
    FFPlayer->SetHook(false);
    // Returns once a picture in flight has left the hook; the hook never waits for us.
    FFPlayer->OnHook = nullptr;
    FFPlayer->PlayerStop(false);
    LastFrame = QImage();
    watermarkPage->clear();
}

void TfrmWaterMark::btnHelpClick() {
    vorlin::platform::shell().openUrl(HelpURL());
}
