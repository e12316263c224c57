/*
 * Implements a drop-down chooser of output formats: a read-only field, an arrow button and a list
 * whose bold category rows open into format rows. TFormatList forwards left clicks, pointer
 * movement and keys to its TFormatChooser. The chooser builds the rows from table_, expands and
 * collapses categories, places and sizes the list, and hides it. In the main window, choosing a
 * format row writes FormatCode and FormatName to the settings file at once; in the settings dialog
 * it only sets CurFormatCode and CurFormatName for the dialog's Ok. Whether each category is open
 * is kept in its row's Info, read from the lstformat section by BuildFormatList and written back
 * by SaveGroupStates.
 */
#include "formats/windows/FormatChooser.h"

#include "widgets/OwnerDraw.h"

#include "formats/IniFile.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <mutex>

// The chooser pictures live in a resource of this static library; nothing else refers to
// it, so it is registered on first use. The macro must be used outside any namespace.
static void initChooserPictures() {
    // call_once registers the resource a single time, even when pictures are first requested from
    // several threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(formats); });
}

namespace vorlin::formats {

namespace {

const QString kSettingsSection = QStringLiteral("settings");
const QString kGroupSection = QStringLiteral("lstformat");
const QColor kListBackground(246, 247, 248);
const QColor kNavy(0, 0, 128);

// Largest list heights in pixels: lst1Click caps the main window's list at 358 and the dialog's at
// 247, while BuildFormatList caps the first placement in the main window at 362.
constexpr int kMainListMax = 358;
constexpr int kMainListBuildMax = 362;
constexpr int kDialogListMax = 247;
// Format rows a build adds per expanded category, and positions an expansion looks at.
constexpr int kBuildPositions = 31;
// A build inserts the non-empty positions 0 to 30 of each open category; an expansion inserts
// positions 0 to 49.
constexpr int kExpandPositions = 50;

// Draws the chooser rows: the focused row in the highlight colours, category rows bold with
// glyph and icon, format rows in navy.
class FormatRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row is kRowHeight tall, which the height arithmetic in lst1Click and BuildFormatList
    // relies on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(TFormatList::kRowHeight);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* list = qobject_cast<const TFormatList*>(option.widget);
        // Painting needs the row's Info, so nothing is drawn when the view is not a TFormatList or
        // the row has no item.
        const TFormatItem* item = list ? list->row(index.row()) : nullptr;
        if (!item)
            return;
        painter->save();
        QRect r = option.rect;
        // Selection follows the pointer through lst1MouseMove, so the selected row is drawn as the
        // focused one.
        const bool focused = option.state & QStyle::State_Selected;
        vorlin::widgets::DrawListEntryBackground(*painter, r, focused, kListBackground);
        r.adjust(3, 0, -3, 0);
        QFont font = option.font;
        const TItemInfo& info = item->Info;
        if (info.IsGroupRow) {
            font.setBold(true);
            painter->setFont(font);
            // The expanded glyph shows for open categories; glyph, icon and text start 1, 20 and
            // 45 pixels from the padded left edge, each centred vertically.
            const QPixmap glyph = TFormatList::glyph(!info.Collapsed);
            painter->drawPixmap(r.left() + 1, r.top() + (r.height() - glyph.height()) / 2, glyph);
            const QPixmap icon = TFormatList::categoryIcon(info.Code);
            painter->drawPixmap(r.left() + 20, r.top() + (r.height() - icon.height()) / 2, icon);
            painter->setPen(Qt::black);
            painter->drawText(r.adjusted(45, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              item->text());
        } else {
            painter->setFont(font);
            painter->setPen(focused ? QColor(Qt::black) : kNavy);
            painter->drawText(r.adjusted(25, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              item->text());
        }
        painter->restore();
    }
};

} // namespace

// Comparison ignores case; the dialog's outside-click rule keeps the list open for a press on any
// widget named lst1, imgbtn1 or edt1.
bool isChooserControlName(const QString& name) {
    return name.compare(QLatin1String("lst1"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("imgbtn1"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("edt1"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------------------------

TFormatList::TFormatList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("lst1"));
    setItemDelegate(new FormatRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QListWidget { background: rgb(246, 247, 248); }"));
    // A press on the scroll bar or the rows must count as a press on the list itself, which
    // is how the outside-click rule recognises it; Qt builds the list from several widgets.
    for (QWidget* part : findChildren<QWidget*>())
        part->setObjectName(QStringLiteral("lst1"));
    viewport()->setObjectName(QStringLiteral("lst1"));
    verticalScrollBar()->setObjectName(QStringLiteral("lst1"));
    hide();
}

TFormatItem* TFormatList::row(int index) const {
    // Every row the chooser adds is a TFormatItem; an index outside the list gives null, as item()
    // does.
    return static_cast<TFormatItem*>(item(index));
}

int TFormatList::selectedRow() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : QListWidget::row(selected.first());
}

int TFormatList::rowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

QPixmap TFormatList::categoryIcon(int category) {
    initChooserPictures();
    // Each category number has its own picture; for example, category 2 loads
    // :/formats/category2.png.
    return QPixmap(QStringLiteral(":/formats/category%1.png").arg(category));
}

QPixmap TFormatList::glyph(bool expanded) {
    initChooserPictures();
    return QPixmap(expanded ? QStringLiteral(":/formats/glyph_expanded.png")
                            : QStringLiteral(":/formats/glyph_collapsed.png"));
}

void TFormatList::mousePressEvent(QMouseEvent* event) {
    // Left presses go only to the chooser, so QListWidget's own press handling is skipped for
    // them; other buttons keep the default behaviour.
    if (chooser_ && event->button() == Qt::LeftButton) {
        chooser_->lst1MouseDown(event->position().toPoint());
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TFormatList::mouseReleaseEvent(QMouseEvent* event) {
    // A click re-sizes the list, which follows rows added or removed by the press.
    if (chooser_ && event->button() == Qt::LeftButton && isVisible())
        chooser_->lst1Click();
    event->accept();
}

void TFormatList::mouseMoveEvent(QMouseEvent* event) {
    if (chooser_)
        chooser_->lst1MouseMove(event->position().toPoint());
    event->accept();
}

void TFormatList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a press as well, then the double click.
    if (chooser_ && event->button() == Qt::LeftButton) {
        chooser_->lst1MouseDown(event->position().toPoint());
        if (isVisible())
            chooser_->lst1DblClick();
    }
    event->accept();
}

void TFormatList::keyPressEvent(QKeyEvent* event) {
    // Keys the chooser leaves, such as Up and Down, move through the rows as usual.
    if (chooser_ && chooser_->lst1KeyPress(event->key())) {
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------

TFormatChooser::TFormatChooser(ChooserHost host, QLineEdit* edt1, QToolButton* imgbtn1,
                               TFormatList* lst1, std::function<QString()> settingsFile,
                               QObject* parent)
    : QObject(parent), host_(host), edt1_(edt1), imgbtn1_(imgbtn1), lst1_(lst1),
      settingsFile_(std::move(settingsFile)) {
    lst1_->setChooser(this);
    edt1_->installEventFilter(this);
    // The field takes focus from Tab too, and opens the list from the keyboard.
    edt1_->setFocusPolicy(Qt::StrongFocus);
    connect(imgbtn1_, &QToolButton::clicked, this, &TFormatChooser::imgbtn1Click);
    // In the dialog, every application event passes through eventFilter until the destructor
    // removes the filter, and the list hides when the application stops being active.
    if (host_ == ChooserHost::SettingsDialog) {
        // The main window closes its own list from its application events; the dialog's
        // list needs the same two rules.
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive)
                        hideList();
                });
    }
}

TFormatChooser::~TFormatChooser() {
    if (host_ == ChooserHost::SettingsDialog)
        qApp->removeEventFilter(this);
}

bool TFormatChooser::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Opening keys are consumed so the field does not also act on them.
    if (watched == edt1_ && type == QEvent::KeyPress &&
        opensList(*static_cast<QKeyEvent*>(event))) {
        openList(false, true);
        return true;
    }
    if (watched == edt1_ &&
        (type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A release counts only inside the field, so a press dragged out of it opens nothing.
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            edt1_->rect().contains(mouse->position().toPoint()))
            edt1Click();
        else if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
            edt1DblClick();
    }
    // Dialog only: a left press anywhere while the list is open hides it, unless the widget under
    // the pointer bears a chooser control name. When no widget is found there, the watched one is
    // checked instead.
    if (host_ == ChooserHost::SettingsDialog && type == QEvent::MouseButtonPress &&
        watched->isWidgetType() && lst1_->isVisible()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            QWidget* control = QApplication::widgetAt(mouse->globalPosition().toPoint());
            if (!control)
                control = static_cast<QWidget*>(watched);
            if (!isChooserControlName(control->objectName()))
                hideList();
        }
    }
    // The press still reaches its widget; only opening keys are ever consumed.
    return false;
}

QString TFormatChooser::storedFormatName() const {
    return IniFile(settingsFile_())
        .readString(kSettingsSection, QStringLiteral("FormatName"), kDefaultFieldName);
}

void TFormatChooser::BuildFormatList() {
    // Starts from nothing: the table and every row are dropped and the list is hidden before the
    // rows are rebuilt.
    table_.clear();
    lst1_->hide();
    lst1_->clear();
    const IniFile settings(settingsFile_());
    for (int category = 0; category < kCategoryCount; ++category) {
        TItemInfo group;
        group.IsGroupRow = true;
        group.Code = category;
        // A category is collapsed unless the lstformat section says otherwise under its number.
        group.Collapsed = settings.readBool(kGroupSection, QString::number(category), true);
        // A category's table must be filled before its category row and format texts are read.
        table_.fill(category);
        lst1_->addItem(new TFormatItem(table_.categoryRow(category), group));
        if (!group.Collapsed)
            insertFormatRows(category, kBuildPositions, lst1_->count());
    }
    if (host_ == ChooserHost::MainWindow) {
        // The main window's list opens upward: it is (rows + 1) row heights tall, at most 362,
        // with its bottom edge 2 pixels below the field's top.
        const int height =
            std::min((lst1_->count() + 1) * TFormatList::kRowHeight, kMainListBuildMax);
        const QPoint field = edt1_->mapTo(lst1_->parentWidget(), QPoint(0, 0));
        lst1_->setGeometry(field.x(), field.y() - height + 2, edt1_->width(), height);
    }
    // The field shows the stored name, and the row with that text is selected.
    edt1_->setText(
        settings.readString(kSettingsSection, QStringLiteral("FormatName"), kDefaultFieldName));
    SelectRowByText(edt1_->text());
    paintField();
}

void TFormatChooser::insertFormatRows(int category, int positions, int at) {
    for (int position = 0; position < positions; ++position) {
        const QString text = table_.text(category, position);
        // Empty positions are skipped, so format codes may have gaps.
        if (text.isEmpty())
            continue;
        TItemInfo format;
        format.IsFormatRow = true;
        // For example, category 3 at position 7 gives code 307.
        format.Code = category * 100 + position;
        // at grows with each row, which keeps the rows in position order right after the insertion
        // point.
        lst1_->insertItem(at++, new TFormatItem(text, format));
    }
}

// Writes each category row's collapsed state under its number and stops at the first failed write,
// after a warning; states written before that stay written.
bool TFormatChooser::SaveGroupStates() {
    IniFile settings(settingsFile_());
    for (int i = 0; i < lst1_->count(); ++i) {
        const TItemInfo& info = lst1_->row(i)->Info;
        if (!info.IsGroupRow ||
            settings.writeBool(kGroupSection, QString::number(info.Code), info.Collapsed))
            continue;
        widgets::dialogs().warn(edt1_->window(), QStringLiteral("Warning"),
                                "Cannot save which format categories are open in the settings "
                                "file " +
                                    settings.path() + ": " + settings.errorString());
        return false;
    }
    return true;
}

void TFormatChooser::paintField() {
    edt1_->setStyleSheet(QStringLiteral("QLineEdit { background: rgb(246, 247, 248); }"));
}

// Returns the list row of a category, or -1 when the category is not in the list.
int TFormatChooser::groupRow(int category) const {
    for (int i = 0; i < lst1_->count(); ++i) {
        const TItemInfo& info = lst1_->row(i)->Info;
        if (info.IsGroupRow && info.Code == category)
            return i;
    }
    return -1;
}

void TFormatChooser::SelectRowByText(const QString& text) {
    // The match ignores case and surrounding spaces, and the first matching row wins; category
    // rows are compared too.
    const QString wanted = text.trimmed();
    for (int i = 0; i < lst1_->count(); ++i) {
        if (lst1_->item(i)->text().compare(wanted, Qt::CaseInsensitive) == 0) {
            lst1_->setCurrentRow(i);
            return;
        }
    }
    // Without a match, no row stays highlighted and there is no current row.
    lst1_->clearSelection();
    lst1_->setCurrentItem(nullptr);
}

void TFormatChooser::edt1Click() {
    openList(false, false);
}

void TFormatChooser::edt1DblClick() {
    openList(true, false);
}

void TFormatChooser::imgbtn1Click() {
    openList(false, true);
}

void TFormatChooser::openList(bool fromDoubleClick, bool fromButton) {
    // Each open request toggles, so a request while the list is open closes it.
    if (lst1_->isVisible()) {
        hideList();
        return;
    }
    // The main window reads the stored name again, and the button or a double click also resets
    // the field to it; the dialog selects its own CurFormatName, which is not yet stored.
    if (host_ == ChooserHost::MainWindow) {
        const QString name = storedFormatName();
        if (fromButton || fromDoubleClick)
            edt1_->setText(name);
        SelectRowByText(name);
    } else {
        SelectRowByText(CurFormatName);
    }
    lst1_->show();
    lst1_->raise();
    lst1_->setFocus();
    // A double click leaves the list at its last size and position.
    if (fromDoubleClick)
        return;
    lst1Click();
    // Only a field click in the main window puts the pointer on the selected row.
    if (host_ == ChooserHost::MainWindow && !fromButton && lst1_->selectedRow() >= 0) {
        const QRect rowRect = lst1_->visualItemRect(lst1_->item(lst1_->selectedRow()));
        QCursor::setPos(lst1_->viewport()->mapToGlobal(rowRect.center()));
    }
}

void TFormatChooser::hideList() {
    if (lst1_->isVisible())
        lst1_->hide();
}

QToolButton* TFormatChooser::makeFieldButton(QLineEdit* field) {
    // The button lives inside the field, where a layout on the field pushes it right with a
    // 2-pixel margin; its name lets the outside-click rule count it as part of the chooser.
    auto* button = new QToolButton(field);
    button->setObjectName(QStringLiteral("imgbtn1"));
    button->setArrowType(Qt::DownArrow);
    button->setFixedSize(17, 18);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(QStringLiteral("Choose the output format"));
    auto* inField = new QHBoxLayout(field);
    inField->setContentsMargins(0, 0, 2, 0);
    inField->addStretch(1);
    inField->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

bool TFormatChooser::opensList(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F4:
        return true;
    case Qt::Key_Down:
        // Down opens the list only with Alt held.
        return key.modifiers() & Qt::AltModifier;
    default:
        return false;
    }
}

bool TFormatChooser::lst1KeyPress(int key) {
    const int row = lst1_->currentRow();
    // Handled keys return true; the others go back to QListWidget.
    const TItemInfo* info = row >= 0 ? &lst1_->row(row)->Info : nullptr;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter or Space chooses a format row and returns focus to the field, or toggles a
        // category and re-sizes the list for the changed row count.
        if (info && info->IsFormatRow) {
            ChooseRow(row);
            edt1_->setFocus();
        } else if (info && info->IsGroupRow) {
            if (info->Collapsed)
                ExpandGroup(row);
            else
                CollapseGroup(row);
            lst1Click();
        }
        return true;
    case Qt::Key_Escape:
        hideList();
        edt1_->setFocus();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Left:
        // Right and Left open and close categories; on format rows they are consumed and do
        // nothing.
        if (info && info->IsGroupRow) {
            if (key == Qt::Key_Right)
                ExpandGroup(row);
            else
                CollapseGroup(row);
            lst1Click();
        }
        return true;
    default:
        return false;
    }
}

void TFormatChooser::lst1Click() {
    const int rows = lst1_->count();
    const QPoint field = edt1_->mapTo(lst1_->parentWidget(), QPoint(0, 0));
    const int rowsHeight = rows * TFormatList::kRowHeight;
    int height = 0;
    int top = 0;
    // With n rows of height h, the height is n*h + h while n*h is at most the cap (358 here, 247
    // in the dialog), and the cap itself above that.
    if (host_ == ChooserHost::MainWindow) {
        // Opens upward: the bottom edge meets the field.
        height = rowsHeight > kMainListMax ? kMainListMax : rowsHeight + TFormatList::kRowHeight;
        top = field.y() - height;
    } else {
        // Opens downward under the field.
        height =
            rowsHeight > kDialogListMax ? kDialogListMax : rowsHeight + TFormatList::kRowHeight;
        // The top sits one pixel above the field's bottom, so the list overlaps the field's bottom
        // border.
        top = field.y() + edt1_->height() - 1;
    }
    lst1_->setGeometry(field.x(), top, edt1_->width(), height);
}

void TFormatChooser::lst1MouseMove(const QPoint& point) {
    const int row = lst1_->rowAt(point);
    // Hovering makes the row under the pointer the current, and so the selected, row.
    if (row >= 0 && row != lst1_->selectedRow())
        lst1_->setCurrentRow(row);
}

void TFormatChooser::lst1MouseDown(const QPoint& point) {
    const int row = lst1_->rowAt(point);
    if (row < 0)
        return;
    // Info is copied because the toggles below change the item's Info.
    const TItemInfo info = lst1_->row(row)->Info;
    // A press toggles a category only left of kGlyphColumn; presses on its text do nothing.
    if (info.IsGroupRow && point.x() < TFormatList::kGlyphColumn) {
        if (info.Collapsed)
            ExpandGroup(row);
        else
            CollapseGroup(row);
    } else if (info.IsFormatRow) {
        ChooseRow(row);
    }
}

void TFormatChooser::lst1DblClick() {
    const int row = lst1_->selectedRow();
    if (row < 0)
        return;
    const TItemInfo& info = lst1_->row(row)->Info;
    if (!info.IsGroupRow)
        return;
    if (info.Collapsed)
        ExpandGroup(row);
    else
        CollapseGroup(row);
}

void TFormatChooser::ExpandGroup(int row) {
    TFormatItem* group = lst1_->row(row);
    // Does nothing for a format row or for a category already open, so rows are never inserted
    // twice.
    if (!group || !group->Info.IsGroupRow || !group->Info.Collapsed)
        return;
    insertFormatRows(group->Info.Code, kExpandPositions, row + 1);
    group->Info.Collapsed = false;
    lst1_->viewport()->update();
}

void TFormatChooser::CollapseGroup(int row) {
    TFormatItem* group = lst1_->row(row);
    if (!group || !group->Info.IsGroupRow)
        return;
    // Removes the format rows that follow the category, up to the next category row or the end;
    // takeItem gives up ownership, so each item is deleted here.
    while (row + 1 < lst1_->count() && lst1_->row(row + 1)->Info.IsFormatRow)
        delete lst1_->takeItem(row + 1);
    group->Info.Collapsed = true;
    lst1_->viewport()->update();
}

void TFormatChooser::ChooseRow(int row) {
    const TFormatItem* item = lst1_->row(row);
    if (!item || !item->Info.IsFormatRow)
        return;
    const QString name = item->text();
    const int code = item->Info.Code;
    // The main window stores the choice at once; the dialog keeps it until its Ok.
    if (host_ == ChooserHost::MainWindow) {
        IniFile settings(settingsFile_());
        // The code decides what a run converts to; it is stored first, and put back when
        // the name cannot follow, so that the two never disagree.
        const QString oldCode =
            settings.readString(kSettingsSection, QStringLiteral("FormatCode"), QString());
        bool stored = settings.writeString(kSettingsSection, QStringLiteral("FormatCode"),
                                           QString::number(code));
        if (stored && !settings.writeString(kSettingsSection, QStringLiteral("FormatName"), name)) {
            // The result of putting the old code back is not checked.
            settings.writeString(kSettingsSection, QStringLiteral("FormatCode"), oldCode);
            stored = false;
        }
        if (!stored) {
            hideList();
            widgets::dialogs().warn(edt1_->window(), QStringLiteral("Warning"),
                                    "Cannot save the output format in the settings file " +
                                        settings.path() +
                                        ". The format stored before stays in use.");
            // The field falls back to the name still stored.
            edt1_->setText(storedFormatName());
            return;
        }
    } else {
        // Set before the field text changes, because the dialog reacts to that change by reading
        // CurFormatCode.
        CurFormatName = name;
        CurFormatCode = QString::number(code);
    }
    edt1_->setText(name);
    hideList();
    // Emitted only after a successful choice, with the list already hidden.
    emit formatChosen(name, code);
}

} // namespace vorlin::formats
