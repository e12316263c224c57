// The editor's "Watermark" page: the item list, the item layers and the text controls.
#include "effects/WinWaterMark.h"

#include "effects/PixelRoutines.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"
#include "widgets/TrackBar2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using vorlin::effects::RoundHalfEven;

// The standard colours the colour boxes list first, in their order.
const std::pair<const char*, QRgb> kStandardColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

// Fills a 16x12 pixmap with the colour and frames it with a one-pixel black border, so white and
// pale entries still stand out against the list background.
QIcon swatch(const QColor& color) {
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}

// Each entry carries its QColor as item data. boxColor and setBoxColor read and match that data,
// never the label text, so the labels can change without breaking either.
QComboBox* colorBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const auto& [label, rgb] : kStandardColors)
        box->addItem(swatch(QColor(rgb)), label, QColor(rgb));
    return box;
}

// Reads the current item's data. A box with no current item gives an invalid QColor.
QColor boxColor(const QComboBox* box) {
    return box->currentData().value<QColor>();
}

// Shows a colour in a colour box, adding it when it is not one of the listed ones.
void setBoxColor(QComboBox* box, const QColor& color) {
    // Matching compares rgb() only, so alpha is ignored and a half-transparent red still selects
    // "Red". An unlisted colour is appended under its color.name() text (for example "#123456")
    // and selected. A later call with the same colour finds that appended row, so each distinct
    // colour is added at most once.
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).value<QColor>().rgb() == color.rgb()) {
            box->setCurrentIndex(i);
            return;
        }
    }
    box->addItem(swatch(color), color.name(), color);
    box->setCurrentIndex(box->count() - 1);
}

// Rounds each coordinate with RoundHalfEven, so every layer position this page sets lies on whole
// picture pixels.
QPointF rounded(const QPointF& p) {
    return QPointF(RoundHalfEven(p.x()), RoundHalfEven(p.y()));
}

// The row icons: a letter for a text, a small landscape for a picture.
QPixmap rowIcon(int kind) {
    // The background stays transparent so the row fill drawn by the delegate shows around the
    // icon. Every kind other than KindText gets the picture icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (kind == TWmRec::KindText) {
        QFont f;
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(40, 60, 140));
        p.drawText(pixmap.rect(), Qt::AlignCenter, "T");
    } else {
        p.fillRect(1, 2, 14, 12, QColor(120, 180, 230));
        p.setBrush(QColor(60, 140, 60));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygon({{1, 14}, {6, 7}, {10, 11}, {12, 9}, {15, 14}}));
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(1, 2, 13, 11);
    }
    return pixmap;
}

// lsboxDrawItem: rows drawn by the list's owner. The row with the keyboard focus is filled
// and framed; the icon tells texts from pictures; a missing picture says so.
class ItemRowDelegate : public QStyledItemDelegate {
public:
    // Keeps a reference to the page's items_ rather than a copy, so each paint sees the current
    // records; the vector must outlive the delegate. List row i is assumed to describe items_[i].
    ItemRowDelegate(QListWidget* list, const std::vector<TfrmWaterMark::TWmItemRec>& items)
        : QStyledItemDelegate(list), list_(list), items_(items) {}

    // Every row is 24 pixels high, which matches the list's uniform item sizes and the 20-pixel
    // inline editor placed 2 pixels below a row's top.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), 24);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        // The current row is highlighted only while the list itself has focus. When the focus
        // moves elsewhere, the current row is drawn like any other.
        const bool focused = list_->hasFocus() && index.row() == list_->currentRow();
        p->save();
        if (focused) {
            p->fillRect(r.adjusted(2, 2, -2, -2), QColor(185, 204, 236));
            p->setPen(QColor(122, 160, 218));
            p->drawRect(r.adjusted(1, 1, -2, -2));
        } else {
            p->fillRect(r, QColor(246, 247, 248));
        }
        // A row with no matching record (row >= items_.size()) gets no icon and no missing mark,
        // but its text is still drawn.
        const size_t row = size_t(index.row());
        if (row < items_.size()) {
            const QPixmap icon = rowIcon(items_[row].Rec.Kind);
            p->drawPixmap(r.left() + 4, r.top() + (r.height() - icon.height()) / 2, icon);
        }
        QString text = index.data().toString();
        const bool missing = row < items_.size() && items_[row].Missing;
        if (missing)
            text = "(missing) " + text;
        // The text starts 22 pixels in, clearing the 16-pixel icon drawn at left + 4. It is elided
        // at the right so a long picture path stays on one line.
        const QRect textRect = r.adjusted(22, 0, -2, 0);
        p->setPen(missing ? QColor(170, 0, 0) : QColor(Qt::black));
        p->setFont(option.font);
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
        p->restore();
    }

private:
    // Used to test focus and the current row at paint time.
    QListWidget* list_;
    const std::vector<TfrmWaterMark::TWmItemRec>& items_;
};

QLabel* label(const QString& text) {
    return new QLabel(text);
}

// Two small arrow buttons stacked, the up one first.
QVBoxLayout* arrowPair(QToolButton* up, QToolButton* down) {
    // Zero spacing stacks the two 18x11 buttons into a 22-pixel column beside their time edit.
    auto* pair = new QVBoxLayout;
    pair->setSpacing(0);
    pair->addWidget(up);
    pair->addWidget(down);
    return pair;
}

QToolButton* arrow(const char* name, Qt::ArrowType type) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setArrowType(type);
    b->setFixedSize(18, 11);
    return b;
}

} // namespace

void TfrmWaterMark::fitBoxesToEntries() {
    // For each box, the minimum width is the widest entry plus 8 pixels of margin plus the box's
    // own decoration, which is the box width minus its edit field width. Example: box 100 wide,
    // field 80, widest entry 60 (icon plus text) gives 60 + 8 + 20 = 88. Each icon adds the box's
    // icon width plus 4.
    for (QComboBox* box : {suiFontSizeCmb, suiColorBoxcmb, suiColorBoxbackground}) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        const QFontMetrics fm(box->font());
        int widest = 0;
        for (int i = 0; i < box->count(); ++i) {
            const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
            widest = std::max(widest, icon + fm.horizontalAdvance(box->itemText(i)));
        }
        // The field keeps a few pixels either side of the text.
        box->setMinimumWidth(widest + 8 + box->width() - field.width());
    }
}

// Laid out rather than placed: captions take the width the fonts in use give them, and the
// page grows to hold them (fitToFonts).
void TfrmWaterMark::createWatermarkPage(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    // The list gets a fixed 100-pixel height. Its delegate is handed items_ by reference so rows
    // can show icons and missing marks.
    lsbox = new QListWidget;
    lsbox->setObjectName("lsbox");
    lsbox->setFixedHeight(100);
    lsbox->setItemDelegate(new ItemRowDelegate(lsbox, items_));
    lsbox->setUniformItemSizes(true);
    // The inline editor is a child of the list's viewport, so lsboxDblClick can place it in the
    // viewport's coordinates directly over a row. It stays hidden until then.
    edt1 = new QLineEdit(lsbox->viewport());
    edt1->setObjectName("edt1");
    edt1->hide();
    column->addWidget(lsbox);

    const std::pair<QPushButton**, const char*> buttons[] = {{&btnAddText, "Add Text"},
                                                             {&btnAddImage, "Add Image"},
                                                             {&btnDelete, "Delete"},
                                                             {&btnUp, "Up"},
                                                             {&btnDown, "Down"}};
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(4);
    // Each button's object name is "btn" plus its caption without spaces ("Add Text" becomes
    // "btnAddText"). The pointer table then stores the widget into its member.
    for (const auto& [button, caption] : buttons) {
        auto* b = new QPushButton(caption);
        b->setObjectName(QString("btn") + QString(caption).remove(' '));
        buttonRow->addWidget(b);
        *button = b;
    }
    buttonRow->addStretch();
    column->addLayout(buttonRow);

    auto* font = new QGridLayout;
    font->setHorizontalSpacing(6);
    font->setVerticalSpacing(4);
    font->addWidget(label("Font:"), 0, 0);
    suiFontCmb = new QFontComboBox;
    suiFontCmb->setObjectName("suiFontCmb");
    suiFontCmb->setMinimumContentsLength(12);
    suiFontCmb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    font->addWidget(suiFontCmb, 0, 1, 1, 4);
    font->addWidget(label("Font Size:"), 1, 0);
    suiFontSizeCmb = new QComboBox;
    suiFontSizeCmb->setObjectName("suiFontSizeCmb");
    // The entries are the sizes 7 to 70 in order, so index = size - 7. Index 19 in setTextDefaults
    // is therefore 26.
    for (int size = 7; size <= 70; ++size)
        suiFontSizeCmb->addItem(QString::number(size));
    font->addWidget(suiFontSizeCmb, 1, 1);
    font->addWidget(label("Font Color:"), 1, 2, Qt::AlignRight);
    suiColorBoxcmb = colorBox(nullptr, "suiColorBoxcmb");
    font->addWidget(suiColorBoxcmb, 1, 3, 1, 2);
    font->addWidget(label("Font Style:"), 2, 0);
    suiChkBold = new QCheckBox("Bold");
    suiChkItalic = new QCheckBox("Italic");
    suiChkUnderline = new QCheckBox("Underline");
    suiChkStrikeOut = new QCheckBox("Strikeout");
    QCheckBox* styles[] = {suiChkBold, suiChkItalic, suiChkUnderline, suiChkStrikeOut};
    const char* styleNames[] = {"suiChkBold", "suiChkItalic", "suiChkUnderline", "suiChkStrikeOut"};
    auto* styleRow = new QHBoxLayout;
    styleRow->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
        styles[i]->setObjectName(styleNames[i]);
        styleRow->addWidget(styles[i]);
    }
    styleRow->addStretch();
    font->addLayout(styleRow, 2, 1, 1, 4);
    // Column 4 takes the spare width, keeping the font controls packed to the left.
    font->setColumnStretch(4, 1);
    column->addLayout(font);

    suiGroupBox2 = new QGroupBox("Font background color");
    suiGroupBox2->setObjectName("suiGroupBox2");
    auto* background = new QHBoxLayout(suiGroupBox2);
    background->setContentsMargins(8, 6, 8, 6);
    rb1 = new QRadioButton("Background color");
    rb1->setObjectName("rb1");
    background->addWidget(rb1);
    suiColorBoxbackground = colorBox(nullptr, "suiColorBoxbackground");
    background->addWidget(suiColorBoxbackground);
    background->addSpacing(8);
    rb2 = new QRadioButton("Transparent");
    rb2->setObjectName("rb2");
    background->addWidget(rb2);
    background->addStretch();
    column->addWidget(suiGroupBox2);

    const std::tuple<QSlider**, QLineEdit**, const char*, const char*, const char*> bars[] = {
        {&trcTextHoriz, &edtTextHoriz, "Horizontal Position:", "trcTextHoriz", "edtTextHoriz"},
        {&trcTextVert, &edtTextVert, "Vertical Position:", "trcTextVert", "edtTextVert"},
        {&trcTextTran, &edtTextTran, "Transparency:", "trcTextTran", "edtTextTran"}};
    auto* barGrid = new QGridLayout;
    barGrid->setHorizontalSpacing(6);
    barGrid->setVerticalSpacing(4);
    int row = 0;
    // Each row builds a caption, a slider and a read-only edit that only mirrors the slider's
    // value. The slider and edit are written straight into the members named in the table.
    for (const auto& [bar, edit, caption, barName, editName] : bars) {
        barGrid->addWidget(label(caption), row, 0);
        *bar = new QSlider(Qt::Horizontal);
        (*bar)->setObjectName(barName);
        (*bar)->setMinimumWidth(100);
        barGrid->addWidget(*bar, row, 1);
        *edit = new QLineEdit;
        (*edit)->setObjectName(editName);
        (*edit)->setReadOnly(true);
        (*edit)->setFixedWidth(46);
        barGrid->addWidget(*edit, row, 2);
        ++row;
    }
    barGrid->setColumnStretch(1, 1);
    column->addLayout(barGrid);
    // Transparency runs 0 to 255. The position bars stay disabled until loadIntoControls shows an
    // item.
    trcTextTran->setRange(0, 255);
    trcTextHoriz->setEnabled(false);
    trcTextVert->setEnabled(false);

    column->addSpacing(4);
    column->addWidget(label("Set the period of time when a watermark will be\nshown in the video"));
    trcRange = new vorlin::widgets::TTrackBar2;
    trcRange->setObjectName("trcRange");
    trcRange->setFixedHeight(26);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(trcRange, 1);
    rangeRow->addSpacing(40);
    column->addLayout(rangeRow);

    auto* times = new QGridLayout;
    times->setHorizontalSpacing(6);
    times->setVerticalSpacing(6);
    times->addWidget(label("Start time:"), 0, 0);
    edtStart = new QLineEdit;
    edtStart->setObjectName("edtStart");
    edtStart->setReadOnly(true);
    edtStart->setFixedWidth(80);
    times->addWidget(edtStart, 0, 1);
    btnStartUp1 = arrow("btnStartUp1", Qt::UpArrow);
    btnStartUpStartDown = arrow("btnStartUpStartDown", Qt::DownArrow);
    times->addLayout(arrowPair(btnStartUp1, btnStartUpStartDown), 0, 2);
    times->addWidget(label("End Time:"), 1, 0);
    edtEnd = new QLineEdit;
    edtEnd->setObjectName("edtEnd");
    edtEnd->setReadOnly(true);
    edtEnd->setFixedWidth(80);
    times->addWidget(edtEnd, 1, 1);
    btnStartUpEndUp = arrow("btnStartUpEndUp", Qt::UpArrow);
    btnStartUpEndDown = arrow("btnStartUpEndDown", Qt::DownArrow);
    times->addLayout(arrowPair(btnStartUpEndUp, btnStartUpEndDown), 1, 2);
    times->setColumnStretch(3, 1);
    column->addLayout(times);
    column->addStretch();
}

void TfrmWaterMark::connectWatermarkPage() {
    // The page's widgets and ImgView must already exist when this runs. lsboxClick and
    // lsboxDblClick take no item argument, so they can also be called directly.
    connect(lsbox, &QListWidget::itemClicked, this, &TfrmWaterMark::lsboxClick);
    connect(lsbox, &QListWidget::itemDoubleClicked, this, &TfrmWaterMark::lsboxDblClick);
    // textEdited fires only for typing, not for setText, so loading a row's text into the editor
    // in lsboxDblClick does not rebuild the layer.
    connect(edt1, &QLineEdit::textEdited, this, &TfrmWaterMark::edt1Change);
    connect(edt1, &QLineEdit::editingFinished, this, &TfrmWaterMark::edt1Exit);
    connect(btnAddText, &QPushButton::clicked, this, &TfrmWaterMark::btnAddTextClick);
    connect(btnAddImage, &QPushButton::clicked, this, &TfrmWaterMark::btnAddImageClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmWaterMark::btnDeleteClick);
    connect(btnUp, &QPushButton::clicked, this, &TfrmWaterMark::btnUpClick);
    connect(btnDown, &QPushButton::clicked, this, &TfrmWaterMark::btnDownClick);
    connect(ImgView, &vorlin::widgets::LayeredView::layerMouseDown, this,
            &TfrmWaterMark::SelectLayer);
    connect(ImgView, &vorlin::widgets::LayeredView::mouseDown, this,
            &TfrmWaterMark::ImgViewMouseDown);
    connect(ImgView, &vorlin::widgets::LayeredView::mouseMoved, this,
            &TfrmWaterMark::ImgViewMouseMove);
    connect(trcTextHoriz, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextHorizChange);
    connect(trcTextVert, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextVertChange);
    connect(trcTextTran, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextTranChange);
    connect(suiFontCmb, &QFontComboBox::currentFontChanged, this, &TfrmWaterMark::suiFontCmbChange);
    connect(suiFontSizeCmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::suiFontSizeCmbChange);
    connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::suiColorBoxcmbChange);
    connect(suiColorBoxbackground, &QComboBox::currentIndexChanged, this,
            &TfrmWaterMark::suiColorBoxbackgroundChange);
    for (QCheckBox* box : {suiChkBold, suiChkItalic, suiChkUnderline, suiChkStrikeOut})
        connect(box, &QCheckBox::toggled, this, &TfrmWaterMark::StyleBoxClick);
    // clicked fires only on user action, not on setChecked. loadIntoControls can therefore set the
    // radio buttons without running rb1Click or rb2Click, which have no loadingControls_ check.
    connect(rb1, &QRadioButton::clicked, this, &TfrmWaterMark::rb1Click);
    connect(rb2, &QRadioButton::clicked, this, &TfrmWaterMark::rb2Click);
}

void TfrmWaterMark::setTextDefaults() {
    // The four boxes are blocked so that setting defaults never writes into the current item's
    // record. The transparency bar is not blocked, so its handler runs as usual.
    const QSignalBlocker b1(suiFontSizeCmb), b2(suiFontCmb), b3(suiColorBoxcmb),
        b4(suiColorBoxbackground);
    suiFontCmb->setCurrentIndex(0);
    suiFontSizeCmb->setCurrentIndex(19);
    // In the standard order, index 12 is Blue (text) and index 2 is Green (background).
    suiColorBoxcmb->setCurrentIndex(12);
    suiColorBoxbackground->setCurrentIndex(2);
    trcTextTran->setValue(125);
    edtTextTran->setText("125");
    rb1->setChecked(true);
}

TWmFont TfrmWaterMark::fontFromControls() const {
    TWmFont font;
    font.Name = suiFontCmb->currentFont().family();
    // The size is parsed from the entry text, not taken from the index.
    font.Size = suiFontSizeCmb->currentText().toInt();
    font.Bold = suiChkBold->isChecked();
    font.Italic = suiChkItalic->isChecked();
    font.Underline = suiChkUnderline->isChecked();
    font.StrikeOut = suiChkStrikeOut->isChecked();
    font.Color = boxColor(suiColorBoxcmb);
    return font;
}

int TfrmWaterMark::rowOfLayer(int layer) const {
    // Returns the first row whose layer matches. A layer of -1 never matches, so "no selection"
    // always gives -1.
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].Layer == layer && layer != -1)
            return int(i);
    }
    return -1;
}

// --- loading and releasing ---

void TfrmWaterMark::LoadItems(const std::vector<TWmRec>& stored) {
    // Clears the page first, so loading replaces rather than appends. An empty list leaves nothing
    // selected.
    FreeItems();
    for (const TWmRec& rec : stored) {
        TWmItemRec item;
        item.Rec = rec;
        if (rec.Kind == TWmRec::KindImage) {
            QString error;
            const QImage picture = vorlin::effects::ReadWatermarkPicture(rec.ImagePath, &error);
            // An unreadable picture still gets a layer and a row, which keeps rows and layers
            // paired. Its path is added to missingPictures_ only once, however many rows use it.
            item.Missing = picture.isNull();
            if (item.Missing && !missingPictures_.contains(rec.ImagePath))
                missingPictures_ << rec.ImagePath;
            item.Layer = ImgView->addLayer(picture, QPointF(rec.ImageLeft, rec.ImageTop),
                                           rec.ImageAlpha, TWmRec::KindImage);
        } else {
            item.Layer = ImgView->addLayer(vorlin::effects::TextLayerImage(rec),
                                           QPointF(rec.TextLeft, rec.TextTop), rec.TextAlpha,
                                           TWmRec::KindText);
        }
        items_.push_back(item);
        lsbox->addItem(rec.Kind == TWmRec::KindImage ? rec.ImagePath : rec.Text);
    }
    // Selects the last loaded row and fills the controls from it.
    if (!items_.empty()) {
        lsbox->setCurrentRow(int(items_.size()) - 1);
        lsboxClick();
    }
}

void TfrmWaterMark::FreeItems() {
    // Deselects before the layers are removed, so neither the view nor the transparency bar refers
    // to a layer about to disappear.
    SelectLayer(-1);
    for (const TWmItemRec& item : items_)
        ImgView->removeLayer(item.Layer);
    items_.clear();
    lsbox->clear();
}

// --- selection ---

void TfrmWaterMark::SelectLayer(int layer) {
    // Selecting the already-selected layer does nothing, so the transparency bar is not refreshed
    // in that case.
    if (SelectedLayer == layer)
        return;
    SelectedLayer = layer;
    ImgView->setSelectedLayer(layer);
    // The opacity is shown with the bar's signals blocked, so displaying it never writes it back
    // to the layer.
    if (const auto* l = ImgView->layer(layer)) {
        const QSignalBlocker block(trcTextTran);
        trcTextTran->setValue(l->opacity);
        edtTextTran->setText(QString::number(l->opacity));
    }
}

void TfrmWaterMark::lsboxClick() {
    const int row = lsbox->currentRow();
    // A click outside the rows, or a row with no record, is ignored. The controls are loaded only
    // when that row's layer was actually selected.
    if (row < 0 || row >= int(items_.size()))
        return;
    SelectLayer(items_[size_t(row)].Layer);
    if (SelectedLayer != -1)
        loadIntoControls(row);
}

void TfrmWaterMark::ImgViewMouseDown(Qt::MouseButton, const QPoint&, int hitLayer) {
    // Clicks on the view act only while the first page is showing.
    if (suiPageControl1->currentIndex() != 0)
        return;
    if (hitLayer == -1) {
        SelectLayer(-1);
        return;
    }
    lsbox->setFocus();
    // The row is found from SelectedLayer, which the view's layerMouseDown signal sets through
    // SelectLayer. The hit layer id itself is only tested against -1.
    const int row = rowOfLayer(SelectedLayer);
    if (row >= 0) {
        lsbox->setCurrentRow(row);
        loadIntoControls(row);
    }
}

void TfrmWaterMark::loadIntoControls(int row) {
    // The caller must pass a row inside items_. If the view has no layer for the row's item, the
    // controls are left untouched.
    const TWmItemRec& item = items_[size_t(row)];
    const auto* layer = ImgView->layer(item.Layer);
    if (!layer)
        return;
    // While loadingControls_ is set, the position, transparency, font and style handlers return
    // early. Together with the signal blockers, this stops showing an item from editing it.
    loadingControls_ = true;
    {
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert), b3(trcTextTran);
        trcTextHoriz->setValue(int(RoundHalfEven(layer->topLeft.x())));
        trcTextVert->setValue(int(RoundHalfEven(layer->topLeft.y())));
        trcTextTran->setValue(layer->opacity);
        // The edits copy the bars' values rather than the layer's. A layer outside a bar's range
        // therefore shows the nearest end in both the bar and its edit.
        edtTextHoriz->setText(QString::number(trcTextHoriz->value()));
        edtTextVert->setText(QString::number(trcTextVert->value()));
        edtTextTran->setText(QString::number(layer->opacity));
    }
    loadRangeOf(row);
    trcTextHoriz->setEnabled(true);
    trcTextVert->setEnabled(true);
    const bool text = item.Rec.Kind == TWmRec::KindText;
    if (text) {
        const QSignalBlocker b1(suiColorBoxbackground), b2(suiColorBoxcmb), b3(suiFontSizeCmb),
            b4(suiFontCmb), b5(suiChkBold), b6(suiChkItalic), b7(suiChkUnderline),
            b8(suiChkStrikeOut);
        const TWmFont& font = item.Rec.Font;
        // setBoxColor may append a new entry when the record's colour is not already listed.
        setBoxColor(suiColorBoxbackground, item.Rec.BackColor);
        setBoxColor(suiColorBoxcmb, font.Color);
        // A size missing from the list (for example 80) leaves the previous size showing.
        const int sizeIndex = suiFontSizeCmb->findText(QString::number(font.Size));
        if (sizeIndex >= 0)
            suiFontSizeCmb->setCurrentIndex(sizeIndex);
        suiFontCmb->setCurrentFont(QFont(font.Name));
        suiChkBold->setChecked(font.Bold);
        suiChkItalic->setChecked(font.Italic);
        suiChkUnderline->setChecked(font.Underline);
        suiChkStrikeOut->setChecked(font.StrikeOut);
        rb1->setChecked(item.Rec.HasBackColor);
        rb2->setChecked(!item.Rec.HasBackColor);
        suiColorBoxbackground->setEnabled(item.Rec.HasBackColor);
    }
    // Text controls are enabled only for text items. For pictures they are disabled but keep
    // whatever values they showed last.
    for (QWidget* w : std::initializer_list<QWidget*>{rb1, rb2, suiColorBoxcmb, suiFontCmb,
                                                      suiFontSizeCmb, suiChkBold, suiChkItalic,
                                                      suiChkUnderline, suiChkStrikeOut})
        w->setEnabled(text);
    if (!text)
        suiColorBoxbackground->setEnabled(false);
    loadingControls_ = false;
}

// --- moving and fading ---

void TfrmWaterMark::ImgViewMouseMove() {
    if (SelectedLayer == -1 || suiPageControl1->currentIndex() != 0)
        return;
    const auto* layer = ImgView->layer(SelectedLayer);
    if (!layer)
        return;
    // Layers rest on whole pixels of the picture, where the conversion draws them.
    const QPointF at = rounded(layer->topLeft);
    ImgView->setLayerPosition(SelectedLayer, at);
    {
        // The bars are set with signals blocked, then both handlers are called directly. Each
        // handler updates its edit and reapplies the bar's coordinate when the layer lies inside
        // that bar's range.
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert);
        trcTextHoriz->setValue(int(at.x()));
        trcTextVert->setValue(int(at.y()));
    }
    trcTextHorizChange();
    trcTextVertChange();
}

void TfrmWaterMark::trcTextHorizChange() {
    // The edit follows the bar even when no layer is selected or controls are loading.
    edtTextHoriz->setText(QString::number(trcTextHoriz->value()));
    const auto* layer = ImgView->layer(SelectedLayer);
    if (!layer || loadingControls_)
        return;
    // Only x changes; the layer keeps its current y.
    const double left = RoundHalfEven(layer->topLeft.x());
    // A layer dragged beyond the picture stays where it is; the bar shows its nearest end.
    if (left >= trcTextHoriz->minimum() && left <= trcTextHoriz->maximum())
        ImgView->setLayerPosition(SelectedLayer,
                                  QPointF(trcTextHoriz->value(), layer->topLeft.y()));
}

void TfrmWaterMark::trcTextVertChange() {
    edtTextVert->setText(QString::number(trcTextVert->value()));
    const auto* layer = ImgView->layer(SelectedLayer);
    if (!layer || loadingControls_)
        return;
    const double top = RoundHalfEven(layer->topLeft.y());
    // Same rule as the horizontal bar, on y.
    if (top >= trcTextVert->minimum() && top <= trcTextVert->maximum())
        ImgView->setLayerPosition(SelectedLayer, QPointF(layer->topLeft.x(), trcTextVert->value()));
}

void TfrmWaterMark::trcTextTranChange() {
    edtTextTran->setText(QString::number(trcTextTran->value()));
    // The opacity is the bar's 0 to 255 value.
    if (SelectedLayer != -1 && !loadingControls_)
        ImgView->setLayerOpacity(SelectedLayer, trcTextTran->value());
}

// --- text items ---

void TfrmWaterMark::btnAddTextClick() {
    // Any open inline edit is closed first. The new item takes its font, colours and transparency
    // from the current controls and gets placeholder text.
    edt1Exit();
    TWmItemRec item;
    TWmRec& rec = item.Rec;
    rec.Kind = TWmRec::KindText;
    rec.Text = "Add Text";
    rec.Font = fontFromControls();
    rec.BackColor = boxColor(suiColorBoxbackground);
    rec.HasBackColor = rb1->isChecked();
    const QSize box = vorlin::effects::TextBoxSize(rec.Text, rec.Font);
    rec.TextWidth = box.width();
    rec.TextHeight = box.height();
    rec.TextAlpha = trcTextTran->value();
    // Centred on the middle of the view, on whole pixels of the picture.
    const QPointF centre =
        ImgView->toPicture(QPointF(ImgView->width() / 2.0, ImgView->height() / 2.0));
    // Example: a view centre mapping to picture point (320, 240) and a 100x30 text box give a
    // top-left of (270, 225).
    const QPointF at = rounded(centre - QPointF(box.width() / 2.0, box.height() / 2.0));
    rec.TextLeft = int(at.x());
    rec.TextTop = int(at.y());
    rec.StartSec = 0;
    // The duration divided by 1,000,000 is clamped to 0..INT32_MAX, so a negative or very large
    // MediaDuration still fits the int32 end time.
    rec.EndSec = int32_t(std::clamp<int64_t>(MediaDuration / 1000000, 0, INT32_MAX));
    item.Layer = ImgView->addLayer(vorlin::effects::TextLayerImage(rec), at, rec.TextAlpha,
                                   TWmRec::KindText);
    items_.push_back(item);
    lsbox->addItem(rec.Text);
    lsbox->setFocus();
    lsbox->setCurrentRow(lsbox->count() - 1);
    // SelectLayer runs first, so the SelectLayer inside lsboxClick returns early and lsboxClick
    // only loads the controls. lsboxDblClick then opens the inline editor on the new row so the
    // text can be typed straight away.
    SelectLayer(item.Layer);
    trcTextHoriz->setEnabled(true);
    trcTextVert->setEnabled(true);
    lsboxClick();
    lsboxDblClick();
}

void TfrmWaterMark::rebuildTextLayer(int row) {
    // Picture rows and rows without a view layer are left unchanged.
    TWmItemRec& item = items_[size_t(row)];
    if (item.Rec.Kind != TWmRec::KindText)
        return;
    const auto* layer = ImgView->layer(item.Layer);
    if (!layer)
        return;
    // The box fits the text in its new font; an emptied text keeps an empty layer in place.
    item.Rec.Text = lsbox->item(row)->text();
    const QSize box = vorlin::effects::TextBoxSize(item.Rec.Text, item.Rec.Font);
    item.Rec.TextWidth = box.width();
    item.Rec.TextHeight = box.height();
    ImgView->setLayerImage(item.Layer, vorlin::effects::TextLayerImage(item.Rec));
    refreshRow(row);
}

void TfrmWaterMark::refreshRow(int row) {
    // Repaints just that row, so the delegate redraws its new text.
    lsbox->update(lsbox->model()->index(row, 0));
}

void TfrmWaterMark::AddText() {
    // Works on the selected layer's row, which may differ from the list's current row, and makes
    // that row current. With nothing selected it does nothing.
    const int row = rowOfLayer(SelectedLayer);
    if (row < 0)
        return;
    lsbox->setCurrentRow(row);
    rebuildTextLayer(row);
}

void TfrmWaterMark::suiFontCmbChange() {
    // Each change handler first writes the control's value into the current row's record, then
    // rebuilds the selected item's layer through AddText.
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Name = suiFontCmb->currentFont().family();
    AddText();
}

void TfrmWaterMark::suiFontSizeCmbChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Size = suiFontSizeCmb->currentText().toInt();
    AddText();
    // The text box has a new size, so the horizontal handler reruns to refresh its edit and
    // reapply x.
    trcTextHorizChange();
}

void TfrmWaterMark::suiColorBoxcmbChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Color = boxColor(suiColorBoxcmb);
    AddText();
}

void TfrmWaterMark::suiColorBoxbackgroundChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.BackColor = boxColor(suiColorBoxbackground);
    AddText();
}

void TfrmWaterMark::rb1Click() {
    // The background box is enabled even when no row is current.
    suiColorBoxbackground->setEnabled(true);
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.HasBackColor = true;
    AddText();
}

void TfrmWaterMark::rb2Click() {
    suiColorBoxbackground->setEnabled(false);
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.HasBackColor = false;
    AddText();
}

void TfrmWaterMark::StyleBoxClick() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    // All four style flags are copied together, so toggling any one box brings the whole record
    // into line with the controls.
    TWmFont& font = items_[size_t(row)].Rec.Font;
    font.Bold = suiChkBold->isChecked();
    font.Italic = suiChkItalic->isChecked();
    font.Underline = suiChkUnderline->isChecked();
    font.StrikeOut = suiChkStrikeOut->isChecked();
    AddText();
}

void TfrmWaterMark::lsboxDblClick() {
    const int row = lsbox->currentRow();
    // Only text rows can be edited in place.
    if (row < 0 || row >= int(items_.size()) || items_[size_t(row)].Rec.Kind != TWmRec::KindText)
        return;
    EditIndex = row;
    const QRect r = lsbox->visualItemRect(lsbox->item(row));
    // x = 21 clears the row icon. The editor's 20-pixel height placed 2 pixels below the row top
    // fits inside the 24-pixel row.
    edt1->setGeometry(21, r.top() + 2, lsbox->viewport()->width() - 25, 20);
    QFont f = edt1->font();
    f.setPointSize(11);
    edt1->setFont(f);
    edt1->setText(lsbox->item(row)->text());
    edt1->show();
    edt1->setFocus();
}

void TfrmWaterMark::edt1Change() {
    if (EditIndex < 0 || EditIndex >= int(items_.size()))
        return;
    // Every keystroke rebuilds the layer: the list text is updated, that row's layer is selected,
    // and AddText rebuilds it from the list text.
    lsbox->item(EditIndex)->setText(edt1->text());
    SelectLayer(items_[size_t(EditIndex)].Layer);
    AddText();
}

void TfrmWaterMark::edt1Exit() {
    // Clearing EditIndex makes any late edt1Change a no-op. Adding, deleting and moving rows call
    // this first, so the editor never points at a row that has shifted.
    edt1->hide();
    EditIndex = -1;
}

// --- picture items and order ---

void TfrmWaterMark::btnAddImageClick() {
    edt1Exit();
    // Only the first chosen file is used. Cancelling the dialog adds nothing.
    const QStringList chosen = vorlin::widgets::dialogs().chooseFiles(
        this, "Open", QString(),
        "Picture files (*.bmp,*.png,*.jpg,*.jpeg)|*.bmp;*.png;*.jpg;*.jpeg");
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    QString error;
    const QImage picture = vorlin::effects::ReadWatermarkPicture(path, &error);
    // An unreadable file adds nothing. The warning names the file without its folder, together
    // with the reader's error text.
    if (picture.isNull()) {
        vorlin::widgets::dialogs().warn(this, "Warning",
                                        QString("\"%1\" is not a picture that can be used as a "
                                                "watermark (%2).")
                                            .arg(QFileInfo(path).fileName(), error));
        return;
    }
    TWmItemRec item;
    TWmRec& rec = item.Rec;
    rec.Kind = TWmRec::KindImage;
    rec.ImagePath = path;
    const QPointF centre =
        ImgView->toPicture(QPointF(ImgView->width() / 2.0, ImgView->height() / 2.0));
    // Centred on the view's middle like new text, using the picture's own size and rounded to
    // whole pixels.
    const QPointF at = rounded(centre - QPointF(picture.width() / 2.0, picture.height() / 2.0));
    rec.ImageLeft = int(at.x());
    rec.ImageTop = int(at.y());
    rec.ImageWidth = picture.width();
    rec.ImageHeight = picture.height();
    // A new picture starts at the transparency bar's current value.
    rec.ImageAlpha = trcTextTran->value();
    rec.StartSec = 0;
    rec.EndSec = int32_t(std::clamp<int64_t>(MediaDuration / 1000000, 0, INT32_MAX));
    item.Layer = ImgView->addLayer(picture, at, rec.ImageAlpha, TWmRec::KindImage);
    items_.push_back(item);
    lsbox->addItem(path);
    lsbox->setFocus();
    lsbox->setCurrentRow(lsbox->count() - 1);
    SelectLayer(item.Layer);
    lsboxClick();
}

void TfrmWaterMark::removeRow(int row) {
    // Deselects first so nothing keeps the removed layer selected. The record is erased before the
    // list row so the delegate never reads past items_. takeItem hands the item over to the
    // caller, so the unique_ptr deletes it.
    SelectLayer(-1);
    ImgView->removeLayer(items_[size_t(row)].Layer);
    items_.erase(items_.begin() + row);
    std::unique_ptr<QListWidgetItem> taken(lsbox->takeItem(row));
}

void TfrmWaterMark::btnDeleteClick() {
    edt1Exit();
    // After a delete, the row above becomes current. Example: deleting row 3 selects row 2;
    // deleting row 0 selects the new row 0.
    const int row = lsbox->currentRow();
    if (row >= 0 && row < int(items_.size())) {
        removeRow(row);
        if (!items_.empty()) {
            lsbox->setCurrentRow(std::max(0, row - 1));
            lsboxClick();
        }
    }
    lsbox->setFocus();
}

void TfrmWaterMark::swapRows(int row, int other) {
    // Records and row texts are swapped instead of moving list items, which keeps row i paired
    // with items_[i]. The current row follows the moved item.
    std::swap(items_[size_t(row)], items_[size_t(other)]);
    const QString text = lsbox->item(row)->text();
    lsbox->item(row)->setText(lsbox->item(other)->text());
    lsbox->item(other)->setText(text);
    lsbox->setCurrentRow(other);
}

void TfrmWaterMark::btnUpClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    // Needs a selected layer and a row that has one above it. moveLayer uses SelectedLayer, which
    // is the moved item's layer.
    if (SelectedLayer != -1 && row > 0 && row < int(items_.size())) {
        swapRows(row, row - 1);
        // Rows are drawn in order, the last on top: up the list is down the stack.
        ImgView->moveLayer(SelectedLayer, -1);
    }
    lsbox->setFocus();
}

void TfrmWaterMark::btnDownClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    // Needs a selected layer and a row with one below. Down the list is up the stack, so the layer
    // moves +1.
    if (SelectedLayer != -1 && row >= 0 && row + 1 < int(items_.size())) {
        swapRows(row, row + 1);
        ImgView->moveLayer(SelectedLayer, +1);
    }
    lsbox->setFocus();
}
