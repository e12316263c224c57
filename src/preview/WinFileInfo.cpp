/*
 * Lays out the file information dialog and fills it from a fresh probe each time the application
 * shows it. The constructor places fixed-geometry captions, two labels and read-only line edits in
 * a Video and an Audio group and connects Ok to accept. On a non-spontaneous show, FormShow closes
 * the dialog's own probe, reopens it on the path given to setSourceFile and copies the fields of
 * DescribeFile into the widgets. With no path set the probe stays closed and every field is
 * cleared.
 */
#include "preview/WinFileInfo.h"

#include "preview/FileInfo.h"
#include "widgets/ThemeManager.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The caption is owned by its parent widget, so no pointer to it is kept.
QLabel* caption(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, 90, 20);
    return l;
}

} // namespace

TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("frmFileInfo");
    setWindowTitle("File information");
    setModal(true);

    caption(this, "File Name:", 16, 16);
    lblSourceName = new QLabel(this);
    lblSourceName->setObjectName("lblSourceName");
    lblSourceName->setGeometry(110, 16, 270, 20);
    caption(this, "Duration:", 16, 42);
    lblFileLength = new QLabel(this);
    lblFileLength->setObjectName("lblFileLength");
    lblFileLength->setGeometry(110, 42, 270, 20);

    // Each value field is read-only and drawn in the palette's tooltip colours rather than as an
    // input.
    const auto edit = [](QWidget* parent, const char* name, int y) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setReadOnly(true);
        e->setGeometry(110, y, 260, 22);
        QPalette p = e->palette();
        p.setColor(QPalette::Base, p.color(QPalette::ToolTipBase));
        p.setColor(QPalette::Text, p.color(QPalette::ToolTipText));
        e->setPalette(p);
        return e;
    };
    grpVideo = new QGroupBox("Video", this);
    grpVideo->setObjectName("grpVideo");
    grpVideo->setGeometry(12, 74, 396, 170);
    const char* videoCaptions[] = {
        "Format:", "Resolution:", "Bit Rate:", "Frame Rate:", "Total Frame:"};
    // The caption, member and object-name arrays pair by index, so their orders must match.
    QLineEdit** videoEdits[] = {&edtFormat, &edtResloution, &edtBitRate, &edtFrameRate,
                                &edtTotalFrame};
    const char* videoNames[] = {"edtFormat", "edtResloution", "edtBitRate", "edtFrameRate",
                                "edtTotalFrame"};
    // Rows start at y 24 and step 28 pixels, so the fifth row sits at 136, inside the 170-pixel
    // group.
    for (int i = 0; i < 5; ++i) {
        caption(grpVideo, videoCaptions[i], 12, 24 + i * 28);
        *videoEdits[i] = edit(grpVideo, videoNames[i], 24 + i * 28);
    }
    grpAudio = new QGroupBox("Audio", this);
    grpAudio->setObjectName("grpAudio");
    grpAudio->setGeometry(12, 254, 396, 142);
    const char* audioCaptions[] = {"Format:", "Bit Rate:", "Sample Rate:", "Channel:"};
    QLineEdit** audioEdits[] = {&edtAudioForamt, &edtAudioBitRate, &edtSampleRate, &edtChannel};
    const char* audioNames[] = {"edtAudioForamt", "edtAudioBitRate", "edtSampleRate", "edtChannel"};
    for (int i = 0; i < 4; ++i) {
        caption(grpAudio, audioCaptions[i], 12, 24 + i * 28);
        *audioEdits[i] = edit(grpAudio, audioNames[i], 24 + i * 28);
    }

    btn1 = new QPushButton("&Ok", this);
    btn1->setObjectName("btn1");
    btn1->setGeometry(172, 412, 76, 27);
    btn1->setDefault(true);
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmFileInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, for instance a restore; only a show by the
    // application probes the file again.
    if (!event->spontaneous())
        FormShow();
}

void TfrmFileInfo::FormShow() {
    setFixedSize(kWidth, kHeight);
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    // Closing first keeps an earlier file's data from surviving a show with no path set.
    probe_.CloseProbe();
    if (!sourceFile_.isEmpty())
        probe_.OpenProbe(sourceFile_);
    const vorlin::preview::FileInfoFields f = vorlin::preview::DescribeFile(probe_);
    lblSourceName->setText(f.sourceName);
    // The label may hold a shortened name; the tooltip always holds the full path.
    lblSourceName->setToolTip(sourceFile_);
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
    // setText leaves the cursor at the end, so long values would show their tail; position 0 shows
    // their start.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setCursorPosition(0);
}
