// The "Watermark" page: building its controls, the colour boxes, the item list's rows, and
// wiring the controls to their handlers.
#include "effects/windows/WatermarkPage.h"

#include "widgets/LayeredView.h"
#include "widgets/TrackBar2.h"

#include <QCheckBox>
#include <QComboBox>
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
#include <tuple>

namespace {

// The standard colours the colour boxes list first, in their order.
const std::pair<const char*, QRgb> kStandardColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000},  {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080},  {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},     {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
};

// A 16 by 12 colour sample for the colour boxes' entries, framed in black.
QIcon swatch(const QColor& color) {
    QPixmap pixmap(16, 12);
    pixmap.fill(color);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    // The frame's far edges land on pixels 15 and 11, the last column and row of the pixmap.
    p.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}

// Each entry's item data is its QColor, which boxColor and setBoxColor read back.
QComboBox* colorBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const auto& [label, rgb] : kStandardColors)
        box->addItem(swatch(QColor(rgb)), label, QColor(rgb));
    return box;
}

// The row icons: a letter for a text, a small landscape for a picture.
QPixmap rowIcon(int kind) {
    QPixmap pixmap(16, 16);
    // A transparent background lets the icon sit on either row fill.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Any kind other than text gets the picture icon.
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
    // items_ is held by reference to the page's item vector, so rows show its current state; the
    // delegate is parented to the list and goes with it.
    ItemRowDelegate(QListWidget* list, const std::vector<WatermarkPage::TWmItemRec>& items)
        : QStyledItemDelegate(list), list_(list), items_(items) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row is 24 pixels high, which fits the 20 pixel in-place editor placed 2 pixels
        // into the row by lsboxDblClick.
        return QSize(option.rect.width(), 24);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        // The fill and frame show only while the list has focus, which is why the page hands focus
        // back to the list after edits and buttons.
        const bool focused = list_->hasFocus() && index.row() == list_->currentRow();
        p->save();
        if (focused) {
            p->fillRect(r.adjusted(2, 2, -2, -2), QColor(185, 204, 236));
            p->setPen(QColor(122, 160, 218));
            p->drawRect(r.adjusted(1, 1, -2, -2));
        } else {
            p->fillRect(r, QColor(246, 247, 248));
        }
        const size_t row = size_t(index.row());
        // A row with no matching record is drawn without an icon and never as missing.
        if (row < items_.size()) {
            const QPixmap icon = rowIcon(items_[row].Rec.Kind);
            p->drawPixmap(r.left() + 4, r.top() + (r.height() - icon.height()) / 2, icon);
        }
        QString text = index.data().toString();
        const bool missing = row < items_.size() && items_[row].Missing;
        if (missing)
            text = "(missing) " + text;
        // Text starts at 22 pixels, right of the icon drawn from 4 to 20.
        const QRect textRect = r.adjusted(22, 0, -2, 0);
        p->setPen(missing ? QColor(170, 0, 0) : QColor(Qt::black));
        p->setFont(option.font);
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
        // restore matches save above, so the pen and font set here do not carry into other rows.
        p->restore();
    }

private:
    QListWidget* list_;
    const std::vector<WatermarkPage::TWmItemRec>& items_;
};

QLabel* label(const QString& text) {
    // Parentless; the layout it is added to gives it a parent.
    return new QLabel(text);
}

// Two small arrow buttons stacked, the up one first.
QVBoxLayout* arrowPair(QToolButton* up, QToolButton* down) {
    auto* pair = new QVBoxLayout;
    // Zero spacing so the two 11 pixel buttons stack to 22.
    pair->setSpacing(0);
    pair->addWidget(up);
    pair->addWidget(down);
    return pair;
}

QToolButton* arrow(const char* name, Qt::ArrowType type, const QString& spoken) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    // The accessible name says what the arrow does, since it shows no words.
    b->setAccessibleName(spoken);
    b->setArrowType(type);
    b->setFixedSize(18, 11);
    return b;
}

} // namespace

// The view is only referenced, not owned; the page adds, moves and removes its layers.
WatermarkPage::WatermarkPage(vorlin::widgets::LayeredView& view, QWidget* parent)
    : QWidget(parent), view_(view) {
    setObjectName("suiTabSheet1");
    createControls();
    connectControls();
}

QColor WatermarkPage::boxColor(const QComboBox* box) {
    // Gives the colour stored with the current entry; an empty box or no current entry gives an
    // invalid QColor.
    return box->currentData().value<QColor>();
}

// Shows a colour in a colour box, adding it when it is not one of the listed ones.
void WatermarkPage::setBoxColor(QComboBox* box, const QColor& color) {
    for (int i = 0; i < box->count(); ++i) {
        // Compares rgb only, so a colour differing just in alpha still matches a listed entry.
        if (box->itemData(i).value<QColor>().rgb() == color.rgb()) {
            box->setCurrentIndex(i);
            return;
        }
    }
    // An unlisted colour is added once, named by its hex form, and stays in the box for later
    // rows.
    box->addItem(swatch(color), color.name(), color);
    box->setCurrentIndex(box->count() - 1);
}

void WatermarkPage::fitBoxesToEntries() {
    // Widens the size and colour boxes so their longest entry fits in whatever font is in use.
    for (QComboBox* box : {suiFontSizeCmb, suiColorBoxcmb, suiColorBoxbackground}) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        option.subControls = QStyle::SC_All;
        // The edit field's width inside the box, from the style, so the rest of the box (frame and
        // arrow) can be added back.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, box);
        const QFontMetrics fm(box->font());
        int widest = 0;
        for (int i = 0; i < box->count(); ++i) {
            // Icon width plus 4 for its gap; entries without icons count just their text.
            const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
            widest = std::max(widest, icon + fm.horizontalAdvance(box->itemText(i)));
        }
        // The field keeps a few pixels either side of the text.
        box->setMinimumWidth(widest + 8 + box->width() - field.width());
    }
}

// Laid out rather than placed: captions take the width the fonts in use give them, and the
// page grows to hold them (fitToFonts).
void WatermarkPage::createControls() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    lsbox = new QListWidget;
    lsbox->setObjectName("lsbox");
    lsbox->setAccessibleName("Watermark items");
    lsbox->setFixedHeight(100);
    // The delegate reads items_, which must stay in step with the list rows.
    lsbox->setItemDelegate(new ItemRowDelegate(lsbox, items_));
    lsbox->setUniformItemSizes(true);
    // The editor is a child of the viewport, so lsboxDblClick places it in viewport coordinates
    // over a row.
    edt1 = new QLineEdit(lsbox->viewport());
    edt1->setObjectName("edt1");
    edt1->setAccessibleName("Item text");
    // The page filters the editor's keys in eventFilter, so Enter and Escape end the edit.
    edt1->installEventFilter(this);
    edt1->hide();
    column->addWidget(lsbox);

    const std::pair<QPushButton**, const char*> buttons[] = {{&btnAddText, "Add Text"},
                                                             {&btnAddImage, "Add Image"},
                                                             {&btnDelete, "Delete"},
                                                             {&btnUp, "Up"},
                                                             {&btnDown, "Down"}};
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(4);
    for (const auto& [button, caption] : buttons) {
        auto* b = new QPushButton(caption);
        // Object names drop the spaces: "Add Text" becomes "btnAddText".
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
    suiFontCmb->setAccessibleName("Font");
    suiFontCmb->lineEdit()->setAccessibleName("Font");
    suiFontCmb->setMinimumContentsLength(12);
    suiFontCmb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    font->addWidget(suiFontCmb, 0, 1, 1, 4);
    font->addWidget(label("Font Size:"), 1, 0);
    suiFontSizeCmb = new QComboBox;
    suiFontSizeCmb->setObjectName("suiFontSizeCmb");
    // Sizes 7 to 70, one per entry, so index i is size 7 + i.
    for (int size = 7; size <= 70; ++size)
        suiFontSizeCmb->addItem(QString::number(size));
    font->addWidget(suiFontSizeCmb, 1, 1);
    font->addWidget(label("Font Color:"), 1, 2, Qt::AlignRight);
    // Created without a parent; adding it to the layout parents it.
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
    // Each bar comes with a read-only field that its change handler fills.
    for (const auto& [bar, edit, caption, barName, editName] : bars) {
        barGrid->addWidget(label(caption), row, 0);
        *bar = new QSlider(Qt::Horizontal);
        (*bar)->setObjectName(barName);
        (*bar)->setAccessibleName(QString(caption).remove(':'));
        (*bar)->setMinimumWidth(100);
        barGrid->addWidget(*bar, row, 1);
        *edit = new QLineEdit;
        (*edit)->setObjectName(editName);
        (*edit)->setAccessibleName(QString(caption).remove(':'));
        (*edit)->setReadOnly(true);
        (*edit)->setFixedWidth(46);
        barGrid->addWidget(*edit, row, 2);
        ++row;
    }
    barGrid->setColumnStretch(1, 1);
    column->addLayout(barGrid);
    // The transparency bar runs 0 to 255; the position bars keep QSlider's default range until
    // reset or setSource.
    trcTextTran->setRange(0, 255);
    // Position bars stay disabled until an item is added or its values are loaded.
    trcTextHoriz->setEnabled(false);
    trcTextVert->setEnabled(false);

    column->addSpacing(4);
    column->addWidget(label("Set the period of time when a watermark will be\nshown in the video"));
    // The range bar's positions are seconds, limited by setSource to the video's length.
    trcRange = new vorlin::widgets::TTrackBar2;
    trcRange->setObjectName("trcRange");
    trcRange->setAccessibleName("Watermark time range");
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
    edtStart->setAccessibleName("Start time");
    // Times are shown, not typed; the arrow buttons and the bar change them.
    edtStart->setReadOnly(true);
    edtStart->setFixedWidth(80);
    times->addWidget(edtStart, 0, 1);
    btnStartUp1 = arrow("btnStartUp1", Qt::UpArrow, "Start time later");
    btnStartUpStartDown = arrow("btnStartUpStartDown", Qt::DownArrow, "Start time earlier");
    times->addLayout(arrowPair(btnStartUp1, btnStartUpStartDown), 0, 2);
    times->addWidget(label("End Time:"), 1, 0);
    edtEnd = new QLineEdit;
    edtEnd->setObjectName("edtEnd");
    edtEnd->setAccessibleName("End time");
    edtEnd->setReadOnly(true);
    edtEnd->setFixedWidth(80);
    times->addWidget(edtEnd, 1, 1);
    btnStartUpEndUp = arrow("btnStartUpEndUp", Qt::UpArrow, "End time later");
    btnStartUpEndDown = arrow("btnStartUpEndDown", Qt::DownArrow, "End time earlier");
    times->addLayout(arrowPair(btnStartUpEndUp, btnStartUpEndDown), 1, 2);
    times->setColumnStretch(3, 1);
    column->addLayout(times);
    column->addStretch();
}

void WatermarkPage::connectControls() {
    // itemClicked comes only from the mouse, so code that changes the current row calls lsboxClick
    // itself.
    connect(lsbox, &QListWidget::itemClicked, this, &WatermarkPage::lsboxClick);
    connect(lsbox, &QListWidget::itemDoubleClicked, this, &WatermarkPage::lsboxDblClick);
    // textEdited fires only on typing, not on the setText in lsboxDblClick, so opening the editor
    // changes nothing.
    connect(edt1, &QLineEdit::textEdited, this, &WatermarkPage::edt1Change);
    // editingFinished also fires when the editor loses focus, which hides it.
    connect(edt1, &QLineEdit::editingFinished, this, &WatermarkPage::edt1Exit);
    connect(btnAddText, &QPushButton::clicked, this, &WatermarkPage::btnAddTextClick);
    connect(btnAddImage, &QPushButton::clicked, this, &WatermarkPage::btnAddImageClick);
    connect(btnDelete, &QPushButton::clicked, this, &WatermarkPage::btnDeleteClick);
    connect(btnUp, &QPushButton::clicked, this, &WatermarkPage::btnUpClick);
    connect(btnDown, &QPushButton::clicked, this, &WatermarkPage::btnDownClick);
    // Connected before mouseDown, so when the view emits both for one click ImgViewMouseDown finds
    // the new selection.
    connect(&view_, &vorlin::widgets::LayeredView::layerMouseDown, this,
            &WatermarkPage::SelectLayer);
    connect(&view_, &vorlin::widgets::LayeredView::mouseDown, this,
            &WatermarkPage::ImgViewMouseDown);
    connect(&view_, &vorlin::widgets::LayeredView::mouseMoved, this,
            &WatermarkPage::ImgViewMouseMove);
    connect(trcTextHoriz, &QSlider::valueChanged, this, &WatermarkPage::trcTextHorizChange);
    connect(trcTextVert, &QSlider::valueChanged, this, &WatermarkPage::trcTextVertChange);
    connect(trcTextTran, &QSlider::valueChanged, this, &WatermarkPage::trcTextTranChange);
    connect(suiFontCmb, &QFontComboBox::currentFontChanged, this, &WatermarkPage::suiFontCmbChange);
    // currentIndexChanged also fires on setCurrentIndex, hence the signal blockers wherever the
    // page fills these boxes.
    connect(suiFontSizeCmb, &QComboBox::currentIndexChanged, this,
            &WatermarkPage::suiFontSizeCmbChange);
    connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this,
            &WatermarkPage::suiColorBoxcmbChange);
    connect(suiColorBoxbackground, &QComboBox::currentIndexChanged, this,
            &WatermarkPage::suiColorBoxbackgroundChange);
    // toggled fires for programmatic setChecked as well; each box's change stores all four styles.
    for (QCheckBox* box : {suiChkBold, suiChkItalic, suiChkUnderline, suiChkStrikeOut})
        connect(box, &QCheckBox::toggled, this, &WatermarkPage::StyleBoxClick);
    // clicked fires only on user clicks, so the setChecked calls in loadIntoControls do not reach
    // rb1Click or rb2Click.
    connect(rb1, &QRadioButton::clicked, this, &WatermarkPage::rb1Click);
    connect(rb2, &QRadioButton::clicked, this, &WatermarkPage::rb2Click);

    connect(trcRange, &vorlin::widgets::TTrackBar2::OnChange, this, &WatermarkPage::trcRangeChange);
    // Each arrow moves its thumb by one second.
    connect(btnStartUp1, &QToolButton::clicked, this, &WatermarkPage::btnStartUp1Click);
    connect(btnStartUpStartDown, &QToolButton::clicked, this,
            &WatermarkPage::btnStartUpStartDownClick);
    connect(btnStartUpEndUp, &QToolButton::clicked, this, &WatermarkPage::btnStartUpEndUpClick);
    connect(btnStartUpEndDown, &QToolButton::clicked, this, &WatermarkPage::btnStartUpEndDownClick);
}
