/*
 * Builds the about box and its clickable link label. The dialog's widgets and grid are set up once
 * in the constructor, while the texts are filled on each show from the global object, so they
 * reflect it at show time rather than at creation. The link label keeps the address it was given
 * and hands it to the shell when clicked.
 */
#include "preview/windows/WinAbout.h"

#include "platform/GlobalUnit.h"
#include "platform/Shell.h"
#include "widgets/ThemeManager.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>

TUrlLabel::TUrlLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    paintWith(Qt::blue);
}

void TUrlLabel::setUrl(const QString& url) {
    url_ = url;
    setText(url);
}

// The colour goes through a style sheet, so each hover change replaces the label's whole sheet.
void TUrlLabel::paintWith(const QColor& color) {
    setStyleSheet(QString("color: %1;").arg(color.name()));
}

void TUrlLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    paintWith(Qt::red);
}

void TUrlLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    paintWith(Qt::blue);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The base handler runs first; a release with no address, such as before FormShow sets one,
    // does nothing.
    if (event->button() == Qt::LeftButton && !url_.isEmpty())
        vorlin::platform::shell().openUrl(url_);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    img1 = new QLabel(this);
    img1->setObjectName("img1");
    img1->setPixmap(style()->standardIcon(QStyle::SP_MediaPlay).pixmap(48, 48));
    img1->setAccessibleName("Program icon");
    lblAppNameVer = new QLabel(this);
    lblAppNameVer->setObjectName("lblAppNameVer");
    lblAppNameVer->setWordWrap(true);
    QFont bold = lblAppNameVer->font();
    bold.setBold(true);
    lblAppNameVer->setFont(bold);
    lblUrl = new TUrlLabel(this);
    lblUrl->setObjectName("lblUrl");
    lblUrl->setAccessibleName("Web site");
    btn1 = new QPushButton("&Ok", this);
    btn1->setObjectName("btn1");
    btn1->setDefault(true);
    connect(btn1, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QDialogButtonBox(this);
    buttons->setCenterButtons(true);
    buttons->addButton(btn1, QDialogButtonBox::AcceptRole);

    // Column 1 takes the spare width and the empty row 2 the spare height, which keeps the OK row
    // at the bottom while the icon spans the two text rows.
    auto* form = new QGridLayout(this);
    form->setColumnStretch(1, 1);
    form->setRowStretch(2, 1);
    form->addWidget(img1, 0, 0, 2, 1, Qt::AlignTop);
    form->addWidget(lblAppNameVer, 0, 1);
    form->addWidget(lblUrl, 1, 1, Qt::AlignLeft);
    form->addWidget(buttons, 3, 0, 1, 2);
    resize(330, 177);
}

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmAbout::FormShow() {
    vorlin::widgets::ThemeManager::applyMainTheme(this);
    // Without the global object the labels stay empty, but the theme and title are still applied.
    if (GlobalObj) {
        lblUrl->setUrl(GlobalObj->WebSiteURL());
        lblAppNameVer->setText(GlobalObj->ProductTitle() + GlobalObj->VersionText());
    }
    setWindowTitle("About");
}
