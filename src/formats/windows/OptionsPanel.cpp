/*
 * Builds the video and audio option groups of combo boxes under a host window, fills them from the
 * option lists of a format code, and shows and reads back the values they hold. Loading, restoring
 * and profile defaults all end in Show, while Shown gathers the current entries back into a
 * PanelValues. An event filter on the four editable boxes passes each typed character to a key
 * check: a refused key is swallowed, and leaving a field runs its value check. The quality flag
 * set by LoadOptionLists decides both the bit-rate caption and which check cmbVideoBitRateExit
 * applies.
 */
#include "formats/windows/OptionsPanel.h"

#include "widgets/OwnerDraw.h"

#include "formats/IniFile.h"
#include "widgets/Dialogs.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>

namespace vorlin::formats {

namespace {

// Each field sits under its label, so long labels and long entries both fit; the boxes
// take the group's width instead of growing with their longest entry.
constexpr int kFieldCharacters = 16;
constexpr int kRowGap = 6;

// The pick lists draw their entries themselves: the focused entry in the highlight
// colours, the others on white, the text on one line cut with an ellipsis.
class PickListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Room for the highlight frame around the text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The height is at least the font height plus 6 pixels, so a 16-pixel font gives rows of
        // at least 22 pixels, leaving 3 pixels above and below the text for the frame.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        QRect r = option.rect;
        // Either selection or focus counts as highlighted; every other entry gets the white
        // background.
        vorlin::widgets::DrawListEntryBackground(
            *painter, r, option.state & (QStyle::State_Selected | QStyle::State_HasFocus),
            Qt::white);
        // The text is inset by the same 3 pixels on each side, and the eliding below uses the
        // narrowed width.
        r.adjust(3, 0, -3, 0);
        painter->setPen(Qt::black);
        painter->setFont(option.font);
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(text, Qt::ElideRight, r.width()));
        painter->restore();
    }
};

using widgets::applicationTitle;

// The character a key press types, as a Windows edit control would see it: copy, cut and
// paste arrive as their control characters. Null for keys that type nothing (arrows, Tab,
// Enter, Delete), which the filters let through.
QChar typedCharacter(const QKeyEvent* key) {
    // The clipboard shortcuts are tested before the key code, so a paste that also has printable
    // text still reports as a paste and reaches the key checks as such.
    if (key->matches(QKeySequence::Paste))
        return QChar(0x16);
    if (key->matches(QKeySequence::Copy))
        return QChar(0x03);
    if (key->matches(QKeySequence::Cut))
        return QChar(0x18);
    switch (key->key()) {
    case Qt::Key_Backspace:
        return kBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        // Delete is passed through here even though it changes the text, so it never meets a key
        // check.
        return {};
    default:
        break;
    }
    const QString text = key->text();
    // Only the first character of a multi-character key text is checked.
    return text.isEmpty() ? QChar() : text.at(0);
}

bool copiesOnly(const OptionLists& lists) {
    // True only when the video encoder list holds exactly the single entry "Copy".
    return lists[PanelField::VideoEncoder] == QStringList{QStringLiteral("Copy")};
}

const QString kVideoBitRateCaption = QStringLiteral("BitRate (Kbps):");
const QString kQualityCaption = QStringLiteral("Quality (CRF):");

} // namespace

TOptionsPanel::TOptionsPanel(QWidget* host, std::function<QString()> settingsFile,
                             std::function<QString()> formatFile)
    : QObject(host), host_(host), settingsFile_(std::move(settingsFile)),
      formatFile_(std::move(formatFile)) {
    grpbxVideo = new QGroupBox(QStringLiteral("Video Options"), host);
    grpbxVideo->setObjectName(QStringLiteral("grpbxVideo"));
    // The row number only decides the spacing, and the editable flag decides whether a box gets
    // the key filter or the owner-drawn list.
    cmbVideoSize = addField(grpbxVideo, 0, "cmbVideoSize", QStringLiteral("Frame Size:"), true);
    cmbVideoEncoder = addField(grpbxVideo, 1, "cmbVideoEncoder", QStringLiteral("Encoder:"), false);
    cmbVideoBitRate = addField(grpbxVideo, 2, "cmbVideoBitRate", kVideoBitRateCaption, true);
    cmbFrameRate =
        addField(grpbxVideo, 3, "cmbFrameRate", QStringLiteral("FrameRate (Fps):"), false);
    cmbZoom = addField(grpbxVideo, 4, "cmbZoom", QStringLiteral("Zoom:"), false);
    cmbZoom->addItems({QStringLiteral("Full screen"), QStringLiteral("Letterbox"),
                       QStringLiteral("Pan and Scan")});
    // Three visible items, so the fixed zoom list opens without a scroll bar.
    cmbZoom->setMaxVisibleItems(3);

    grpbxAudio = new QGroupBox(QStringLiteral("Audio Options"), host);
    grpbxAudio->setObjectName(QStringLiteral("grpbxAudio"));
    cmbSamplerate =
        addField(grpbxAudio, 0, "cmbSamplerate", QStringLiteral("SampleRate (Hz):"), true);
    cmbAudioEncoder = addField(grpbxAudio, 1, "cmbAudioEncoder", QStringLiteral("Encoder:"), false);
    cmbAudioBitRate =
        addField(grpbxAudio, 2, "cmbAudioBitRate", QStringLiteral("BitRate (Kbps):"), true);
    cmbChannel = addField(grpbxAudio, 3, "cmbChannel", QStringLiteral("Channel:"), false);
    cmbVolume = addField(grpbxAudio, 4, "cmbVolume", QStringLiteral("Volume:"), false);
    // The fields stay together at the top when the window grows.
    for (QGroupBox* group : {grpbxVideo, grpbxAudio})
        static_cast<QVBoxLayout*>(group->layout())->addStretch(1);
}

QComboBox* TOptionsPanel::addField(QGroupBox* group, int row, const char* name,
                                   const QString& label, bool editable) {
    // The group has no layout before its first field, so the first call creates the column; later
    // calls find it and append to it.
    auto* rows = qobject_cast<QVBoxLayout*>(group->layout());
    if (!rows) {
        rows = new QVBoxLayout(group);
        rows->setSpacing(0);
    }
    auto* caption = new QLabel(label, group);
    auto* box = new QComboBox(group);
    // The object name is set here because it is a plain Latin-1 literal, not a translated string.
    box->setObjectName(QString::fromLatin1(name));
    // The minimum contents length makes every box the same base width of 16 characters whatever
    // its entries.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(kFieldCharacters);
    caption->setBuddy(box);
    // The label is kept on the box so that showQualityRow can find it again and change its text.
    box->setProperty("caption", QVariant::fromValue<QObject*>(caption));
    // Spacing goes between rows only, never above the first caption, because the layout's own
    // spacing is 0.
    if (row > 0)
        rows->addSpacing(kRowGap);
    rows->addWidget(caption);
    rows->addWidget(box);
    box->setEditable(editable);
    if (editable) {
        // NoInsert keeps Enter from adding typed text to the list, so the entries stay those read
        // from the format file.
        box->setInsertPolicy(QComboBox::NoInsert);
        // Typed text must pass the key filter character by character: no completion, no
        // pasting by menu, middle button or drag and drop.
        box->setCompleter(nullptr);
        QLineEdit* edit = box->lineEdit();
        // The field inside takes the focus: it is read out by the label's words.
        edit->setAccessibleName(QString(label).remove(':').remove('&'));
        edit->setContextMenuPolicy(Qt::NoContextMenu);
        edit->setAcceptDrops(false);
        // Keys and focus reach the box first, which hands keys on to its line edit without
        // passing event filters; so both are watched.
        edit->installEventFilter(this);
        box->installEventFilter(this);
    } else {
        box->setItemDelegate(new PickListDelegate(box));
    }
    return box;
}

// Zoom has no PanelField, so cmbZoom is never returned here; loops over the fields leave its three
// fixed entries and its index alone.
QComboBox* TOptionsPanel::field(PanelField f) const {
    switch (f) {
    case PanelField::VideoSize:
        return cmbVideoSize;
    case PanelField::VideoEncoder:
        return cmbVideoEncoder;
    case PanelField::VideoBitRate:
        return cmbVideoBitRate;
    case PanelField::FrameRate:
        return cmbFrameRate;
    case PanelField::SampleRate:
        return cmbSamplerate;
    case PanelField::AudioEncoder:
        return cmbAudioEncoder;
    case PanelField::AudioBitRate:
        return cmbAudioBitRate;
    case PanelField::Channel:
        return cmbChannel;
    case PanelField::Volume:
        return cmbVolume;
    }
    return nullptr;
}

void TOptionsPanel::LoadOptionLists(const QString& formatCode) {
    // The list contents and the enabled flags are replaced each time the format changes; the
    // boxes' current values are set later by Show.
    const OptionLists lists = ReadOptionLists(IniFile(formatFile_()), formatCode);
    for (int i = 0; i < kPanelFieldCount; ++i) {
        const auto f = static_cast<PanelField>(i);
        QComboBox* box = field(f);
        box->clear();
        box->addItems(lists[f]);
        // The visible count matches the entry count so the list opens without scrolling; an empty
        // list still gets 1, the smallest count accepted.
        box->setMaxVisibleItems(std::max(1, static_cast<int>(lists[f].size())));
    }
    for (QComboBox* box : {cmbVideoSize, cmbVideoBitRate, cmbFrameRate, cmbVideoEncoder, cmbZoom})
        box->setEnabled(lists.videoEnabled);
    for (QComboBox* box : {cmbSamplerate, cmbChannel, cmbVolume, cmbAudioEncoder})
        box->setEnabled(lists.audioEnabled);
    // Audio bit rate has its own flag and is left out of the audio loop above so that it can be
    // off while the other audio fields are on.
    cmbAudioBitRate->setEnabled(lists.audioBitRateEnabled);
    // A format that copies the streams has nothing to tune but its encoders' "Copy".
    for (QComboBox* box : {cmbVideoSize, cmbVideoBitRate, cmbFrameRate, cmbZoom, cmbSamplerate,
                           cmbAudioBitRate, cmbChannel, cmbVolume})
        if (box->count() == 0 || box == cmbZoom)
            box->setEnabled(box->isEnabled() && !copiesOnly(lists));
    // This comes last so that the bit-rate caption and the quality flag match the lists just
    // loaded.
    showQualityRow(lists.quality);
}

void TOptionsPanel::showQualityRow(bool quality) {
    quality_ = quality;
    const QString caption = quality ? kQualityCaption : kVideoBitRateCaption;
    if (auto* label = qobject_cast<QLabel*>(cmbVideoBitRate->property("caption").value<QObject*>()))
        label->setText(caption);
    // The accessible name tracks the caption, since the line edit is read out by the label's
    // words.
    cmbVideoBitRate->lineEdit()->setAccessibleName(QString(caption).remove(':'));
}

void TOptionsPanel::Show(const PanelValues& values) {
    for (int i = 0; i < kPanelFieldCount; ++i) {
        const auto f = static_cast<PanelField>(i);
        QComboBox* box = field(f);
        const FieldShown& shown = values[f];
        // An index inside the list selects that entry. Anything else clears the selection, and an
        // editable box then shows the stored text, so a typed value outside the list is kept.
        if (shown.index >= 0 && shown.index < box->count()) {
            box->setCurrentIndex(shown.index);
        } else {
            box->setCurrentIndex(-1);
            if (box->isEditable())
                box->setEditText(shown.text);
        }
    }
    // kZoomKeep leaves the zoom box as it is; any other value selects that index, or clears the
    // box when out of range.
    if (values.zoom != kZoomKeep)
        cmbZoom->setCurrentIndex(values.zoom >= 0 && values.zoom < cmbZoom->count() ? values.zoom
                                                                                    : -1);
}

void TOptionsPanel::RestoreOnShow(const QString& formatCode) {
    const OptionLists lists = ReadOptionLists(IniFile(formatFile_()), formatCode);
    // The lists are read again from the format file to match the boxes loaded for this format
    // code.
    Show(formats::RestoreOnShow(lists, IniFile(settingsFile_()), formatCode));
}

void TOptionsPanel::RestoreOnSwitch(const QString& formatCode) {
    const OptionLists lists = ReadOptionLists(IniFile(formatFile_()), formatCode);
    Show(formats::RestoreOnSwitch(lists, IniFile(settingsFile_()), formatCode));
}

void TOptionsPanel::ApplyProfileDefaults(const QString& formatCode) {
    // The lists on show are those of the current format; they are not read again.
    OptionLists lists;
    for (int i = 0; i < kPanelFieldCount; ++i) {
        // The entries are read back from the boxes in PanelField order, so they line up with what
        // LoadOptionLists put there.
        QComboBox* box = field(static_cast<PanelField>(i));
        for (int row = 0; row < box->count(); ++row)
            lists.entries[static_cast<std::size_t>(i)].append(box->itemText(row));
    }
    // The quality flag is carried over so the defaults treat the bit-rate field the same way the
    // panel does.
    lists.quality = quality_;
    Show(ProfileDefaults(lists, IniFile(formatFile_()), formatCode));
}

PanelValues TOptionsPanel::Shown() const {
    PanelValues values;
    for (int i = 0; i < kPanelFieldCount; ++i) {
        const auto f = static_cast<PanelField>(i);
        const QComboBox* box = field(f);
        if (box->isEditable()) {
            // Typed text counts as the entry it spells; anything else is -1.
            const QString text = box->currentText();
            // findText gives -1 when the text is not exactly one of the entries, case included;
            // for example "1000" against a list holding "1000" gives that entry's index, and
            // "1000k" gives -1.
            values[f] = {box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive), text};
        } else {
            const int index = box->currentIndex();
            values[f] = {index, index >= 0 ? box->itemText(index) : QString()};
        }
    }
    // Zoom is read apart from the fields because field() has no zoom entry.
    values.zoom = cmbZoom->currentIndex();
    values.quality = quality_;
    return values;
}

bool TOptionsPanel::cmbVideoSizeKeyPress(QChar key) {
    if (FrameSizeKey(key, cmbVideoSize->currentText()) == KeyVerdict::Accept)
        return true;
    // A refused frame-size key only beeps; the numeric fields below also show a message.
    widgets::dialogs().beep();
    return false;
}

bool TOptionsPanel::numericKeyPress(QChar key) {
    if (NumericKey(key) == KeyVerdict::Accept)
        return true;
    // A message box opens for every refused key, before the beep.
    widgets::dialogs().message(host_, applicationTitle(), QStringLiteral("Please enter numerical."),
                               widgets::MessageIcon::None);
    widgets::dialogs().beep();
    return false;
}

bool TOptionsPanel::cmbVideoBitRateKeyPress(QChar key) {
    return numericKeyPress(key);
}

bool TOptionsPanel::cmbSamplerateKeyPress(QChar key) {
    return numericKeyPress(key);
}

bool TOptionsPanel::cmbAudioBitRateKeyPress(QChar key) {
    return numericKeyPress(key);
}

void TOptionsPanel::selectSecondEntry(QComboBox* box) {
    // With one entry or none nothing changes, so the refused text stays in the box.
    if (box->count() > 1)
        box->setCurrentIndex(1);
}

// The message comes first, then the box falls back to its second entry when it has one.
void TOptionsPanel::invalidValue(QComboBox* box, const QString& text) {
    widgets::dialogs().message(host_, applicationTitle(), text, widgets::MessageIcon::None);
    selectSecondEntry(box);
}

void TOptionsPanel::cmbVideoSizeExit() {
    const FrameSizeCheck check = CheckFrameSize(cmbVideoSize->currentText());
    switch (check.result) {
    case FrameSizeCheck::Accepted:
        return;
    case FrameSizeCheck::Invalid:
        invalidValue(cmbVideoSize, QStringLiteral("Frame Size is not a valid value!"));
        return;
    case FrameSizeCheck::Corrected:
        // The corrected value is added to the message text and also put into the box, so the field
        // leaves with a value that passes.
        widgets::dialogs().message(host_, QStringLiteral("Input Error!"),
                                   QStringLiteral("Frame Size must be a multiple of 2.\n"
                                                  "The correct value:") +
                                       check.corrected,
                                   widgets::MessageIcon::Warning);
        cmbVideoSize->setEditText(check.corrected);
        return;
    }
}

void TOptionsPanel::cmbVideoBitRateExit() {
    // The quality flag picks the validator and the message, matching the caption set by
    // showQualityRow.
    if (quality_ ? !IsValidQuality(cmbVideoBitRate->currentText())
                 : !IsValidVideoBitRate(cmbVideoBitRate->currentText()))
        invalidValue(cmbVideoBitRate, quality_
                                          ? QStringLiteral("Quality is not a valid value!")
                                          : QStringLiteral("Video BitRate is not a valid value!"));
}

void TOptionsPanel::cmbSamplerateExit() {
    if (!IsValidSampleRate(cmbSamplerate->currentText()))
        invalidValue(cmbSamplerate, QStringLiteral("Audio SampleRate is not a valid value!"));
}

void TOptionsPanel::cmbAudioBitRateExit() {
    if (!IsValidAudioBitRate(cmbAudioBitRate->currentText()))
        invalidValue(cmbAudioBitRate, QStringLiteral("Audio BitRate is not a valid value!"));
}

bool TOptionsPanel::eventFilter(QObject* watched, QEvent* event) {
    QComboBox* box = nullptr;
    // Both the box and its line edit are checked against the watched object, since both had the
    // filter installed; any other object is left to Qt.
    for (QComboBox* candidate : {cmbVideoSize, cmbVideoBitRate, cmbSamplerate, cmbAudioBitRate}) {
        if (candidate && (watched == candidate || watched == candidate->lineEdit()))
            box = candidate;
    }
    if (!box)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const QChar key = typedCharacter(static_cast<QKeyEvent*>(event));
        // Keys that type nothing pass untouched, so arrows, Tab and Enter keep working.
        if (key.isNull())
            return false;
        bool accepted = false;
        if (box == cmbVideoSize)
            accepted = cmbVideoSizeKeyPress(key);
        else if (box == cmbVideoBitRate)
            accepted = cmbVideoBitRateKeyPress(key);
        else if (box == cmbSamplerate)
            accepted = cmbSamplerateKeyPress(key);
        else
            accepted = cmbAudioBitRateKeyPress(key);
        // Returning true swallows the key, so a character the check refused never reaches the line
        // edit.
        return !accepted;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // The middle button pastes the selection on X11.
        return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    case QEvent::FocusOut: {
        // Opening the field's own list or leaving the application is not leaving the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A disabled box is not checked, so values left in greyed-out fields of a format raise no
        // message.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
            !box->isEnabled())
            return false;
        if (box == cmbVideoSize)
            cmbVideoSizeExit();
        else if (box == cmbVideoBitRate)
            cmbVideoBitRateExit();
        else if (box == cmbSamplerate)
            cmbSamplerateExit();
        else
            cmbAudioBitRateExit();
        // The focus change itself always goes ahead; a failed check only shows a message and
        // resets the value.
        return false;
    }
    default:
        return false;
    }
}

} // namespace vorlin::formats
