/*
 * Lists, for each widget visible within a window, text that would be clipped in its current font
 * and size. The public function walks the window's child widgets and passes each one to a checker
 * chosen by its type: labels, buttons (including check boxes, radio buttons and tool buttons),
 * group boxes, tab bars or header views. Each checker measures the text as drawn with the widget's
 * font metrics, adds the room its style takes, and compares that with the width the widget has.
 * Each text that does not fit adds one message naming the widget, its window, the room and the
 * need.
 */
#include "support/CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>

namespace vorlin::test {

namespace {

// The text as drawn: a mnemonic's '&' takes no room.
QString shown(QString text) {
    // Escaped "&&" is parked as QChar(0x1) so that removing the single mnemonic '&' leaves it
    // alone: "Save && &Exit" becomes "Save & Exit", and "&Open" becomes "Open".
    text.replace("&&", QChar(0x1));
    text.remove('&');
    text.replace(QChar(0x1), '&');
    return text;
}

QString where(const QWidget& w) {
    // Widgets without an object name are named by their class, so every message still points
    // somewhere.
    const QString name =
        w.objectName().isEmpty() ? QString(w.metaObject()->className()) : w.objectName();
    return name + " in " + w.window()->windowTitle();
}

QString tooNarrow(const QWidget& w, const QString& text, int room, int need) {
    return QStringLiteral("%1 \"%2\": %3 px for %4 px").arg(where(w), text).arg(room).arg(need);
}

void checkLabel(const QLabel& label, QStringList& out) {
    const QString text = label.text();
    // Wrapping labels, rich text and pixmaps are skipped, because a single line of plain-text
    // width does not describe how they are drawn.
    if (text.isEmpty() || label.wordWrap() || Qt::mightBeRichText(text) || !label.pixmap().isNull())
        return;
    const QFontMetrics fm(label.font());
    const QString line = shown(text);
    // A label with '\n' needs the width of its widest line, not the whole string.
    int need = 0;
    for (const QString& part : line.split('\n'))
        need = std::max(need, fm.horizontalAdvance(part));
    // Margin is taken off both sides; a negative indent counts as zero.
    const int room =
        label.contentsRect().width() - 2 * label.margin() - std::max(0, label.indent());
    if (need > room)
        out << tooNarrow(label, line, room, need);
    // A second message for a label shorter than one line of its font.
    if (fm.height() > label.contentsRect().height())
        out << QStringLiteral("%1 \"%2\": %3 px high for %4 px")
                   .arg(where(label), line)
                   .arg(label.contentsRect().height())
                   .arg(fm.height());
}

void checkButton(const QAbstractButton& button, QStringList& out) {
    const QString text = shown(button.text());
    if (text.isEmpty())
        return;
    const QFontMetrics fm(button.font());
    const QStyle* style = button.style();
    int need = fm.horizontalAdvance(text);
    // The 4 px is the gap counted between icon and text whenever a button has an icon.
    const int iconRoom = button.icon().isNull() ? 0 : button.iconSize().width() + 4;
    // Check boxes and radio buttons add their indicator and its spacing instead of the icon; a
    // tool button counts its icon only when the text sits beside it; any other button adds the
    // icon and the style's button margin on both sides.
    if (qobject_cast<const QCheckBox*>(&button)) {
        need += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &button) +
                style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &button);
    } else if (qobject_cast<const QRadioButton*>(&button)) {
        need += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, &button) +
                style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, &button);
    } else if (const auto* tool = qobject_cast<const QToolButton*>(&button)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            need += iconRoom;
    } else {
        need += iconRoom + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
    }
    // The need is compared with the whole button width, not a contents rectangle.
    if (need > button.width())
        out << tooNarrow(button, text, button.width(), need);
}

void checkGroup(const QGroupBox& group, QStringList& out) {
    const QString title = shown(group.title());
    if (title.isEmpty())
        return;
    // 8 px is added to the title width as the room the group frame takes beside it.
    const int need = QFontMetrics(group.font()).horizontalAdvance(title) + 8;
    if (need > group.width())
        out << tooNarrow(group, title, group.width(), need);
}

void checkTabs(const QTabBar& tabs, QStringList& out) {
    const QFontMetrics fm(tabs.font());
    for (int i = 0; i < tabs.count(); ++i) {
        const QString text = shown(tabs.tabText(i));
        const int need = fm.horizontalAdvance(text);
        // Each tab is measured against its own rectangle, so one long tab is reported even when
        // the bar as a whole is wide enough.
        if (need > tabs.tabRect(i).width())
            out << tooNarrow(tabs, text, tabs.tabRect(i).width(), need);
    }
}

void checkHeader(const QHeaderView& header, QStringList& out) {
    const QAbstractItemModel* model = header.model();
    // A header without a model or hidden as a whole has nothing to check.
    if (!model || header.isHidden())
        return;
    const QFontMetrics fm(header.font());
    const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    for (int i = 0; i < header.count(); ++i) {
        if (header.isSectionHidden(i))
            continue;
        const QString text = model->headerData(i, header.orientation()).toString();
        const int need = fm.horizontalAdvance(text) + margins;
        // Empty section titles never count as too narrow, even in a section narrower than the
        // margins.
        if (!text.isEmpty() && need > header.sectionSize(i))
            out << tooNarrow(header, text, header.sectionSize(i), need);
    }
}

} // namespace

QStringList captionsThatDoNotFit(QWidget& window) {
    QStringList out;
    // findChildren reaches nested widgets too; isVisibleTo skips those hidden themselves or under
    // a hidden parent inside the window.
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window))
            continue;
        // Each widget goes to the first checker whose type it matches, so it is checked once.
        if (const auto* label = qobject_cast<QLabel*>(w))
            checkLabel(*label, out);
        else if (const auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(*button, out);
        else if (const auto* group = qobject_cast<QGroupBox*>(w))
            checkGroup(*group, out);
        else if (const auto* tabs = qobject_cast<QTabBar*>(w))
            checkTabs(*tabs, out);
        else if (const auto* header = qobject_cast<QHeaderView*>(w))
            checkHeader(*header, out);
    }
    return out;
}

} // namespace vorlin::test
