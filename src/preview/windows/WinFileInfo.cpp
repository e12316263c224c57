/*
 * Builds and runs the modal file information dialog: the constructor lays out a name and duration
 * row over read-only video and audio fields, and every program-driven show starts a fresh read of
 * the source file on a worker thread. FormShow clears the fields, puts the shortened name up at
 * once and enqueues the path, keeping the returned ticket. probeAnswered fills the fields only for
 * the answer carrying that ticket, so an answer from an earlier show or a cancelled read is
 * dropped. Closing through done cancels any pending read and zeroes the ticket, which Reading then
 * reports as no read in progress.
 */
#include "preview/windows/WinFileInfo.h"

#include "media/probe/MediaProbe.h"
#include "media/probe/ProbeWorker.h"
#include "preview/FileInfo.h"
#include "widgets/ThemeManager.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("frmFileInfo");
    setWindowTitle("File information");
    setModal(true);

    lblSourceName = new QLabel(this);
    lblSourceName->setObjectName("lblSourceName");
    lblSourceName->setAccessibleName("File Name");
    // A long name is shortened (the tool tip shows the whole path): the window grows only as
    // far as the shortened name needs in the running font.
    lblSourceName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lblFileLength = new QLabel(this);
    lblFileLength->setObjectName("lblFileLength");
    lblFileLength->setAccessibleName("Duration");
    auto* top = new QFormLayout;
    top->addRow("File Name:", lblSourceName);
    top->addRow("Duration:", lblFileLength);

    // Each read-only field is drawn in the palette's tool-tip colours instead of its base and text
    // colours.
    const auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setReadOnly(true);
        QPalette p = e->palette();
        p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
        p.setColor(QPalette::Text, p.color(QPalette::ToolTipText));
        e->setPalette(p);
        return e;
    };
    grpVideo = new QGroupBox("Video", this);
    grpVideo->setObjectName("grpVideo");
    auto* videoRows = new QFormLayout(grpVideo);
    // The caption, field-pointer and object-name arrays are matched by index, and the loop count
    // must equal their length: five here, four in the audio group below.
    const char* videoCaptions[] = {
        "Format:", "Resolution:", "Bit Rate:", "Frame Rate:", "Total Frame:"};
    QLineEdit** videoEdits[] = {&edtFormat, &edtResloution, &edtBitRate, &edtFrameRate,
                                &edtTotalFrame};
    const char* videoNames[] = {"edtFormat", "edtResloution", "edtBitRate", "edtFrameRate",
                                "edtTotalFrame"};
    for (int i = 0; i < 5; ++i) {
        *videoEdits[i] = edit(grpVideo, videoNames[i]);
        videoRows->addRow(videoCaptions[i], *videoEdits[i]);
    }
    grpAudio = new QGroupBox("Audio", this);
    grpAudio->setObjectName("grpAudio");
    auto* audioRows = new QFormLayout(grpAudio);
    const char* audioCaptions[] = {"Format:", "Bit Rate:", "Sample Rate:", "Channel:"};
    QLineEdit** audioEdits[] = {&edtAudioForamt, &edtAudioBitRate, &edtSampleRate, &edtChannel};
    const char* audioNames[] = {"edtAudioForamt", "edtAudioBitRate", "edtSampleRate", "edtChannel"};
    for (int i = 0; i < 4; ++i) {
        *audioEdits[i] = edit(grpAudio, audioNames[i]);
        audioRows->addRow(audioCaptions[i], *audioEdits[i]);
    }
    // The fields take the width of the window on every platform.
    for (QFormLayout* rows : {top, videoRows, audioRows})
        rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    btn1 = new QPushButton("&Ok", this);
    btn1->setObjectName("btn1");
    btn1->setDefault(true);
    // Ok only accepts; done then runs and cancels any read still pending.
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    buttons->addButton(btn1, QDialogButtonBox::AcceptRole);

    auto* form = new QVBoxLayout(this);
    form->addLayout(top);
    form->addWidget(grpVideo);
    form->addWidget(grpAudio);
    form->addStretch(1);
    form->addWidget(buttons);
    resize(kWidth, kHeight);
}

void TfrmFileInfo::showEvent(QShowEvent* event) {
    // Only a show the program asks for starts a read; a spontaneous show sent by the window
    // system, such as restoring a minimised window, leaves the fields as they are.
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmFileInfo::FormShow() {
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    // The file is read on a worker thread: a slow disk or a stalled source never holds the
    // window, which shows the name at once and can be closed while it waits.
    if (probes_)
        probes_->cancelAll();
    ticket_ = 0;
    showFields(vorlin::preview::FileInfoFields{});
    if (sourceFile_.isEmpty())
        return;
    showName(vorlin::preview::ShortenedSourceName(sourceFile_));
    lblFileLength->setText("Reading the file...");
    // The worker is created by the first show that has a file and is parented to the dialog; later
    // shows reuse it and its single connection.
    if (!probes_) {
        probes_ = new vorlin::media::ProbeWorker(this);
        connect(probes_, &vorlin::media::ProbeWorker::probed, this, &TfrmFileInfo::probeAnswered);
    }
    // probeAnswered compares incoming answers against this ticket, and a non-zero ticket is what
    // Reading reports.
    ticket_ = probes_->enqueue(sourceFile_, true);
    setCursor(Qt::BusyCursor);
}

void TfrmFileInfo::probeAnswered(const vorlin::media::ProbeAnswer& answer) {
    // Answers for a cancelled or superseded read carry an older ticket and are ignored, leaving
    // the current read's busy cursor in place.
    if (answer.ticket != ticket_)
        return;
    ticket_ = 0;
    unsetCursor();
    // A file that cannot be read shows every field empty.
    showFields(answer.probe ? vorlin::preview::DescribeFile(*answer.probe)
                            : vorlin::preview::FileInfoFields{});
}

// Every way out (Ok, Escape or the close box) passes through here, so no read outlives the showing
// and the busy cursor is removed.
void TfrmFileInfo::done(int result) {
    if (probes_)
        probes_->cancelAll();
    ticket_ = 0;
    unsetCursor();
    QDialog::done(result);
}

void TfrmFileInfo::showName(const QString& name) {
    lblSourceName->setText(name);
    // The window grows where the running font needs more room for the name.
    lblSourceName->setMinimumWidth(lblSourceName->fontMetrics().horizontalAdvance(name));
    lblSourceName->setToolTip(sourceFile_);
}

void TfrmFileInfo::showFields(const vorlin::preview::FileInfoFields& f) {
    showName(f.sourceName);
    lblFileLength->setText(f.length);
    edtFormat->setText(f.format);
    edtResloution->setText(f.resolution);
    edtBitRate->setText(f.bitRate);
    edtFrameRate->setText(f.frameRate);
    edtTotalFrame->setText(f.totalFrame);
    edtAudioForamt->setText(f.audioFormat);
    edtAudioBitRate->setText(f.audioBitRate);
    edtSampleRate->setText(f.sampleRate);
    edtChannel->setText(f.channel);
    // Each field scrolls back to its first character, so a value longer than the field shows its
    // start.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setCursorPosition(0);
}
