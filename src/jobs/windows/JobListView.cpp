/*
 * Implements the job list: a QTreeWidget whose rows are TJobItem objects, each holding a job
 * record, painted entirely by drawRow with a drawn check box, alternating row backgrounds and a
 * selection frame. The view switches between a single unlabelled column (RemoveColumns, which the
 * constructor calls) and the five captioned report columns (BuildColumns). hasColumns_ records
 * which of the two is active, and drawRow uses it to choose each column's alignment. A left press
 * or double click on the drawn box, and Space on the selected row, flip the check mark. Right
 * presses, double clicks off the box and drops that contain at least one local .mov or .qt file
 * are reported as signals.
 */
#include "jobs/windows/JobListView.h"

#include "widgets/ThemeManager.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <iterator>

namespace {

// Selection fill and frame colours come in pairs. drawRow uses the "Focused" one only when the row
// is selected, the view has focus and the row is the current one, and the plain one for any other
// selected row.
const QColor kSelectedFocused(185, 204, 236);
const QColor kSelected(229, 236, 248);
const QColor kFrameFocused(122, 160, 218);
const QColor kFrame(152, 181, 226);
// Width kept free at the left of column 0 for the drawn box. checkBoxHitRect uses the same width,
// so the area that reacts to a click matches the area that is painted.
constexpr int kCheckColumnWidth = 18;

// The three tables are indexed by column number and hold five entries each. BuildColumns loops
// over five columns, and setNotice takes its column count from kCaptions, so all three tables must
// keep the same length.
const char* const kCaptions[] = {"Source", "Length", "Trimmed Length", "Destination File",
                                 "Progress"};
constexpr int kWidths[] = {140, 65, 90, 120, 60};
constexpr Qt::Alignment kAlignments[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight,
                                         Qt::AlignLeft, Qt::AlignHCenter};

} // namespace

// The item is enabled and selectable but not user-checkable. Only column 0 gets text here, and
// every new row starts checked.
TJobItem::TJobItem(TlvFilesRecord record) : Record(std::move(record)) {
    // Not user-checkable for Qt: the list toggles the box itself on the press over the box it
    // draws; Qt's own handling would toggle it back on the release.
    setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setText(0, Record.SourceFile);
    setChecked(true);
}

// Sets the tool tip on every report column index, even while RemoveColumns has left the view with
// a single column.
void TJobItem::setNotice(const QString& text) {
    for (int c = 0; c < int(std::size(kCaptions)); ++c)
        setToolTip(c, text);
}

TJobListView::TJobListView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("lvFiles");
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAllColumnsShowFocus(true);
    // Header sections can be neither clicked nor moved, so the rows are never re-sorted and column
    // c always matches kCaptions[c] and kAlignments[c].
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    // The list is a drop target only. Qt's drop indicator is off because dropEvent only emits the
    // paths and never inserts an item at the drop position.
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);
    // The view starts as the plain one-column list; BuildColumns has to be called to show the
    // report columns.
    RemoveColumns();
}

// Each call rebuilds the five captioned columns from kCaptions and kWidths. Each width is the
// larger of the table value and the caption's size hint.
void TJobListView::BuildColumns() {
    setColumnCount(5);
    QStringList captions;
    for (const char* c : kCaptions)
        captions << c;
    setHeaderLabels(captions);
    setHeaderHidden(false);
    for (int i = 0; i < 5; ++i) {
        // Captions are always left-aligned, whatever alignment kAlignments gives the cells below
        // them.
        headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
        // Never narrower than the caption in the running font.
        setColumnWidth(i, std::max(kWidths[i], header()->sectionSizeHint(i)));
    }
    hasColumns_ = true;
}

// The header is hidden and a single unlabelled column is set 4000 pixels wide, so row text runs
// across the whole view without being cut at a column edge.
void TJobListView::RemoveColumns() {
    setHeaderHidden(true);
    setColumnCount(1);
    setHeaderLabels({QString()});
    setColumnWidth(0, 4000);
    hasColumns_ = false;
}

// The static_cast assumes every top-level item is a TJobItem. An index out of range gives null,
// because that is what topLevelItem returns.
TJobItem* TJobListView::row(int index) const {
    return static_cast<TJobItem*>(topLevelItem(index));
}

// The first selected item, or null when nothing is selected. With SingleSelection there is at most
// one selected item.
TJobItem* TJobListView::selectedRow() const {
    const auto items = selectedItems();
    return items.isEmpty() ? nullptr : static_cast<TJobItem*>(items.first());
}

int TJobListView::selectedIndex() const {
    TJobItem* item = selectedRow();
    return item ? indexOfTopLevelItem(item) : -1;
}

// An index outside 0..rowCount()-1, including the -1 that selectedIndex returns, clears the
// selection. Any other index makes that row both current and selected.
void TJobListView::selectRow(int index) {
    if (index < 0 || index >= rowCount()) {
        clearSelection();
        return;
    }
    setCurrentItem(topLevelItem(index));
    topLevelItem(index)->setSelected(true);
}

// Walks every row, so the cost grows with the list length; an empty list gives 0.
int TJobListView::checkedCount() const {
    int n = 0;
    for (int i = 0; i < rowCount(); ++i)
        n += row(i)->checked() ? 1 : 0;
    return n;
}

// rowBrush reads themeIndex_ at paint time, so repainting the viewport is enough to show the new
// tint.
void TJobListView::setThemeIndex(int index) {
    themeIndex_ = index;
    viewport()->update();
}

// The selection colours override the striping. For example, unselected row 0 is white, unselected
// row 3 gets oddRowColor(themeIndex_), and any selected row gets kSelectedFocused or kSelected.
QColor TJobListView::rowBrush(int rowIndex, bool selected, bool focused) const {
    if (selected)
        return focused ? kSelectedFocused : kSelected;
    return rowIndex % 2 == 0 ? QColor(Qt::white) : vorlin::widgets::oddRowColor(themeIndex_);
}

// Only the text after the last dot is compared. "clip.MOV" and "a.b.qt" pass; "clip.mov.bak" and a
// name with no dot do not.
bool TJobListView::IsQuickTimeFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare("mov", Qt::CaseInsensitive) == 0 ||
           suffix.compare("qt", Qt::CaseInsensitive) == 0;
}

// The hit area spans the whole row height and kCheckColumnWidth pixels from the rect's left edge.
// toggleBoxAt passes a rect whose left edge is column 0's viewport position.
QRect TJobListView::checkBoxHitRect(const QRect& rowRect) const {
    return QRect(rowRect.left(), rowRect.top(), kCheckColumnWidth, rowRect.height());
}

// This replaces QTreeView's own row painting, and no delegate is involved. The fill, box, tick,
// cell texts and frame of every row all come from this method.
void TJobListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const int r = index.row();
    const TJobItem* item = row(r);
    if (!item)
        return;
    const bool selected = selectionModel()->isSelected(index);
    // The focused colours need three things at once: the row is selected, the view has focus and
    // the row is the current one.
    const bool focused = selected && hasFocus() && currentIndex().row() == r;
    // The rect is inset by one pixel at each side; the background fill and the selection frame
    // both use it.
    const QRect rowRect = option.rect.adjusted(1, 0, -1, 0);
    painter->save();
    painter->fillRect(rowRect, rowBrush(r, selected, focused));
    painter->setPen(Qt::black);

    // B is one past the last pixel row. The box therefore spans from two pixels below the row's
    // top to about two above its bottom, at fixed offsets from L.
    const int L = rowRect.left(), T = rowRect.top(), B = rowRect.bottom() + 1;
    QPen pen(Qt::black, 2);
    painter->setPen(pen);
    // With antialiasing off, the 2-pixel pen of the box and tick lands on whole pixels.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawRect(QRect(QPoint(L + 2, T + 2), QPoint(L + 14, B - 2)).adjusted(0, 0, -1, -1));
    // The tick is two line segments at fixed offsets from the row's top, drawn only for checked
    // rows.
    if (item->checked()) {
        painter->drawLine(L + 4, T + 6, L + 6, T + 11);
        painter->drawLine(L + 6, T + 11, L + 11, T + 5);
    }
    painter->setPen(QPen(Qt::black, 1));

    const QFontMetrics fm(font());
    // Each cell's text is placed at the header's section position and width, so it follows column
    // resizing and horizontal scrolling. Column 0's text starts after the box area, and every cell
    // keeps 3 pixels of padding on each side.
    for (int c = 0; c < columnCount(); ++c) {
        const int x = header()->sectionViewportPosition(c);
        QRect cell(x, option.rect.top(), header()->sectionSize(c), option.rect.height());
        if (c == 0)
            cell.setLeft(cell.left() + kCheckColumnWidth);
        cell.adjust(3, 0, -3, 0);
        // Before BuildColumns has run, the single column is always left-aligned.
        const Qt::Alignment align =
            (hasColumns_ ? kAlignments[c] : Qt::AlignLeft) | Qt::AlignVCenter;
        // Text that does not fit the cell is cut at the right with an ellipsis and is never
        // wrapped.
        painter->drawText(cell, int(align) | Qt::TextSingleLine,
                          fm.elidedText(item->text(c), Qt::ElideRight, cell.width()));
    }
    // The frame is drawn last, so it lies over the fill and the text of the selected row.
    if (selected) {
        painter->setPen(focused ? kFrameFocused : kFrame);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rowRect.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// Starts from the cell under pos, moves the row rect's left edge to column 0's start, and tests
// pos against the box area there. A click anywhere else in the row, or below the last row, leaves
// every mark unchanged.
bool TJobListView::toggleBoxAt(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return false;
    QRect rowRect = visualRect(index);
    rowRect.setLeft(header()->sectionViewportPosition(0));
    if (!checkBoxHitRect(rowRect).contains(pos))
        return false;
    TJobItem* item = row(index.row());
    item->setChecked(!item->checked());
    return true;
}

// A right press is reported with its global position and never reaches QTreeWidget, so it does not
// change the selection or the current row.
void TJobListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit rightButtonPressed(event->globalPosition().toPoint());
        return;
    }
    // The base handler runs first, so a left press on the box selects the row and also flips its
    // mark.
    QTreeWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        toggleBoxAt(event->position().toPoint());
}

// Qt turns the second of two quick presses into this event alone: on the box it is a
// second click, so the box toggles again and no preview starts.
void TJobListView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && toggleBoxAt(event->position().toPoint()))
        return;
    QTreeWidget::mouseDoubleClickEvent(event);
    // Only a left double click that did not land on a box emits rowDoubleClicked, and only when a
    // row is selected after the base handling.
    if (event->button() == Qt::LeftButton && selectedRow())
        emit rowDoubleClicked();
}

// Space flips the selected row's mark and is consumed. With no selected row, Space goes to
// QTreeWidget like any other key.
void TJobListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && selectedRow()) {
        selectedRow()->setChecked(!selectedRow()->checked());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// Keeps only local file URLs with a QuickTime suffix, in the order the drop lists them. Null mime
// data, mime data without URLs, or only unsuitable URLs give an empty list.
QStringList TJobListView::acceptedDrops(const QMimeData* data) const {
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && IsQuickTimeFile(url.toLocalFile()))
            paths << url.toLocalFile();
    }
    return paths;
}

// A drag is accepted as soon as one URL qualifies, so a mixed drop is taken and its other entries
// are filtered out again in dropEvent.
void TJobListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!acceptedDrops(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// The same test as dragEnterEvent runs on every move, so the accept state stays the same over the
// whole view.
void TJobListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!acceptedDrops(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Only the qualifying paths are emitted; this method adds nothing to the list itself.
void TJobListView::dropEvent(QDropEvent* event) {
    const QStringList paths = acceptedDrops(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}
