// The "Watermark" page at work: the item list, the item layers, the text controls and the
// time range.
#include "effects/windows/WatermarkPage.h"

#include "effects/PixelRoutines.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"
#include "widgets/TrackBar2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

namespace {

using vorlin::effects::RoundHalfEven;

// Rounds each coordinate half to even, so 10.5 becomes 10 and 11.5 becomes 12; callers use it to
// keep layers on whole picture pixels.
QPointF rounded(const QPointF& p) {
    return QPointF(RoundHalfEven(p.x()), RoundHalfEven(p.y()));
}

} // namespace

void WatermarkPage::setTextDefaults() {
    // The four boxes' change signals are blocked so these defaults reach no item; their handlers
    // would otherwise write them into the current row's record.
    const QSignalBlocker b1(suiFontSizeCmb), b2(suiFontCmb), b3(suiColorBoxcmb),
        b4(suiColorBoxbackground);
    // The desktop's sans-serif, not whichever family sorts first.
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    suiFontCmb->setCurrentFont(QFont(QFontInfo(sans).family()));
    // The size list starts at 7 and rises by one, so index 19 is size 26.
    suiFontSizeCmb->setCurrentIndex(19);
    // Index 12 of the standard colours is Blue for the text; index 2 below is Green for the
    // background.
    suiColorBoxcmb->setCurrentIndex(12);
    suiColorBoxbackground->setCurrentIndex(2);
    // The bar runs 0 to 255 (createControls) and its value becomes a new item's alpha, so 125 is a
    // little under half.
    trcTextTran->setValue(125);
    // Set directly because the slider emits no valueChanged when it already holds 125, so
    // trcTextTranChange would not refresh the field.
    edtTextTran->setText("125");
    // A checked rb1 means the next text added gets a filled background.
    rb1->setChecked(true);
}

// Gathers the font a new text item starts with; the size is parsed from the size box's text, which
// holds only numbers.
TWmFont WatermarkPage::fontFromControls() const {
    TWmFont font;
    font.Name = suiFontCmb->currentFont().family();
    font.Size = suiFontSizeCmb->currentText().toInt();
    font.Bold = suiChkBold->isChecked();
    font.Italic = suiChkItalic->isChecked();
    font.Underline = suiChkUnderline->isChecked();
    font.StrikeOut = suiChkStrikeOut->isChecked();
    font.Color = boxColor(suiColorBoxcmb);
    return font;
}

// Maps a view layer id to its row in items_, whose order matches the list's rows; -1 never
// matches, so an empty selection gives -1.
int WatermarkPage::rowOfLayer(int layer) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].Layer == layer && layer != -1)
            return int(i);
    }
    return -1;
}

// --- loading and releasing ---

void WatermarkPage::reset() {
    // clear removes the items' layers one by one; clearLayers then drops anything else left in the
    // view.
    clear();
    view_.clearLayers();
    SelectedLayer = -1;
    // Back to the 0 to 100 position ranges until setSource gives the picture's size.
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    setTextDefaults();
}

void WatermarkPage::setSource(QSize pictureSize, int64_t durationUs) {
    // Kept for wholeRangeEnd, which new items use as their end time.
    durationUs_ = durationUs;
    {
        // Blocked so filling the bar does not reach trcRangeChange and rewrite the current item's
        // times.
        const QSignalBlocker block(trcRange);
        trcRange->setMin(0);
        trcRange->setMax(wholeRangeEnd());
        trcRange->setPositionL(0);
        // Both thumbs span the whole video, from 0 to its length in seconds.
        trcRange->setPositionU(trcRange->Max());
    }
    // The position bars cover the picture in pixels, so a layer's top-left can be set from 0 to
    // the picture's width or height.
    trcTextHoriz->setRange(0, pictureSize.width());
    trcTextVert->setRange(0, pictureSize.height());
}

int32_t WatermarkPage::wholeRangeEnd() const {
    // Whole seconds of the duration, clamped to int32: 90,500,000 microseconds gives 90, and a
    // negative duration gives 0.
    return int32_t(std::clamp<int64_t>(durationUs_ / 1000000, 0, INT32_MAX));
}

QStringList WatermarkPage::load(const std::vector<TWmRec>& stored) {
    // Loading replaces every item; nothing from the previous set survives.
    clear();
    QStringList missing;
    for (const TWmRec& rec : stored) {
        TWmItemRec item;
        item.Rec = rec;
        if (rec.Kind == TWmRec::KindImage) {
            QString error;
            const QImage picture = vorlin::effects::ReadWatermarkPicture(rec.ImagePath, &error);
            item.Missing = picture.isNull();
            // Each unreadable path is reported once, even when several items use it.
            if (item.Missing && !missing.contains(rec.ImagePath))
                missing << rec.ImagePath;
            // A layer is still added for a missing picture, with a null image, so the item keeps
            // its row, place and times and is written back by storedItems.
            item.Layer = view_.addLayer(picture, QPointF(rec.ImageLeft, rec.ImageTop),
                                        rec.ImageAlpha, TWmRec::KindImage);
        } else {
            item.Layer =
                view_.addLayer(vorlin::effects::TextLayerImage(rec),
                               QPointF(rec.TextLeft, rec.TextTop), rec.TextAlpha, TWmRec::KindText);
        }
        items_.push_back(item);
        // Picture rows show their path, text rows their words.
        lsbox->addItem(rec.Kind == TWmRec::KindImage ? rec.ImagePath : rec.Text);
    }
    if (!items_.empty()) {
        // The last row becomes current and its values fill the controls.
        lsbox->setCurrentRow(int(items_.size()) - 1);
        lsboxClick();
    }
    // Paths of pictures that could not be read, for the caller to report.
    return missing;
}

std::vector<TWmRec> WatermarkPage::storedItems() const {
    std::vector<TWmRec> written;
    for (int row = 0; row < int(items_.size()); ++row) {
        const TWmItemRec& item = items_[size_t(row)];
        // Starts from the stored record, so fields the page does not edit pass through unchanged.
        TWmRec rec = item.Rec;
        const auto* layer = view_.layer(item.Layer);
        // The layer's possibly fractional position is rounded half to even to whole pixels;
        // without a layer the record keeps its own values.
        const QPoint at = layer ? QPoint(int(RoundHalfEven(layer->topLeft.x())),
                                         int(RoundHalfEven(layer->topLeft.y())))
                                : QPoint();
        if (rec.Kind == TWmRec::KindText) {
            // The words come from the list row, where in-place edits land.
            rec.Text = lsbox->item(row)->text();
            if (layer) {
                rec.TextLeft = at.x();
                rec.TextTop = at.y();
                // The size comes from the rendered layer image, so it matches what the view shows.
                rec.TextWidth = layer->image.width();
                rec.TextHeight = layer->image.height();
                rec.TextAlpha = layer->opacity;
            }
        } else if (layer) {
            rec.ImageLeft = at.x();
            rec.ImageTop = at.y();
            // A missing picture keeps the size it was placed with.
            if (!item.Missing) {
                rec.ImageWidth = layer->image.width();
                rec.ImageHeight = layer->image.height();
            }
            rec.ImageAlpha = layer->opacity;
        }
        written.push_back(rec);
    }
    return written;
}

void WatermarkPage::showItemsAt(int64_t second) {
    for (const TWmItemRec& item : items_) {
        // StartSec and EndSec are both inclusive: an item from 5 to 10 shows at second 10 but not
        // at 11.
        view_.setLayerVisible(item.Layer, int64_t(item.Rec.StartSec) <= second &&
                                              second <= int64_t(item.Rec.EndSec));
    }
}

void WatermarkPage::clear() {
    // The selection is dropped before the layers go, so neither the view nor SelectedLayer names a
    // removed layer.
    SelectLayer(-1);
    for (const TWmItemRec& item : items_)
        view_.removeLayer(item.Layer);
    items_.clear();
    lsbox->clear();
}

bool WatermarkPage::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Escape in the item's in-place editor end the edit (its words are applied as
    // typed); they must not reach the dialog, which would press a button or close.
    if (watched == edt1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // edt1Exit only hides the editor; the words were already applied on each keystroke by
            // edt1Change.
            edt1Exit();
            // Focus goes back to the list so its current row is drawn filled and framed by the row
            // delegate.
            lsbox->setFocus();
            // Returning true swallows the key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- selection ---

void WatermarkPage::SelectLayer(int layer) {
    // Re-selecting the same layer does nothing, so the transparency bar is not reset to the
    // layer's opacity again.
    if (SelectedLayer == layer)
        return;
    SelectedLayer = layer;
    view_.setSelectedLayer(layer);
    if (const auto* l = view_.layer(layer)) {
        // Blocked so showing the opacity does not call trcTextTranChange and write it back onto
        // the layer.
        const QSignalBlocker block(trcTextTran);
        trcTextTran->setValue(l->opacity);
        edtTextTran->setText(QString::number(l->opacity));
    }
}

void WatermarkPage::lsboxClick() {
    // Reached from a mouse click on a row and called directly after rows are added, loaded or
    // removed.
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    SelectLayer(items_[size_t(row)].Layer);
    // A row whose layer id is -1 is selected but its controls are not filled.
    if (SelectedLayer != -1)
        loadIntoControls(row);
}

// The position and button are unused; hitLayer only tells a hit from a miss.
void WatermarkPage::ImgViewMouseDown(Qt::MouseButton, const QPoint&, int hitLayer) {
    if (!isVisible())
        return;
    if (hitLayer == -1) {
        // A click on empty view clears the selection.
        SelectLayer(-1);
        return;
    }
    lsbox->setFocus();
    // Reads SelectedLayer rather than hitLayer: the selection is set by layerMouseDown, which
    // connectControls wires to SelectLayer ahead of this slot.
    const int row = rowOfLayer(SelectedLayer);
    if (row >= 0) {
        lsbox->setCurrentRow(row);
        loadIntoControls(row);
    }
}

void WatermarkPage::loadIntoControls(int row) {
    // row must be a valid index into items_; callers check it first.
    const TWmItemRec& item = items_[size_t(row)];
    const auto* layer = view_.layer(item.Layer);
    if (!layer)
        return;
    // While set, the change handlers ignore the controls being filled here, so loading a row never
    // edits its record or layer.
    loadingControls_ = true;
    {
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert), b3(trcTextTran);
        // Bars clamp to their range, so a layer beyond the picture shows the nearest end; the
        // fields below copy the bar values, not the layer's.
        trcTextHoriz->setValue(int(RoundHalfEven(layer->topLeft.x())));
        trcTextVert->setValue(int(RoundHalfEven(layer->topLeft.y())));
        trcTextTran->setValue(layer->opacity);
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
        setBoxColor(suiColorBoxbackground, item.Rec.BackColor);
        setBoxColor(suiColorBoxcmb, font.Color);
        // A size outside the 7 to 70 list leaves the box on its previous size; the record keeps
        // its own size.
        const int sizeIndex = suiFontSizeCmb->findText(QString::number(font.Size));
        if (sizeIndex >= 0)
            suiFontSizeCmb->setCurrentIndex(sizeIndex);
        // QFont falls back to a matching family when the name is not installed, so the box shows
        // the nearest font.
        suiFontCmb->setCurrentFont(QFont(font.Name));
        suiChkBold->setChecked(font.Bold);
        suiChkItalic->setChecked(font.Italic);
        suiChkUnderline->setChecked(font.Underline);
        suiChkStrikeOut->setChecked(font.StrikeOut);
        // Exactly one of the two radios ends up checked, matching HasBackColor.
        rb1->setChecked(item.Rec.HasBackColor);
        rb2->setChecked(!item.Rec.HasBackColor);
        suiColorBoxbackground->setEnabled(item.Rec.HasBackColor);
    }
    // The text controls are enabled only for a text item; picture items keep just the position,
    // transparency and time controls.
    for (QWidget* w : std::initializer_list<QWidget*>{rb1, rb2, suiColorBoxcmb, suiFontCmb,
                                                      suiFontSizeCmb, suiChkBold, suiChkItalic,
                                                      suiChkUnderline, suiChkStrikeOut})
        w->setEnabled(text);
    // For a text item the background box was already enabled or disabled above from HasBackColor.
    if (!text)
        suiColorBoxbackground->setEnabled(false);
    loadingControls_ = false;
}

// --- moving and fading ---

void WatermarkPage::ImgViewMouseMove() {
    // Runs on every mouse move over the view; with no visible page or selected layer nothing is
    // moved.
    if (SelectedLayer == -1 || !isVisible())
        return;
    const auto* layer = view_.layer(SelectedLayer);
    if (!layer)
        return;
    // Layers rest on whole pixels of the picture, where the conversion draws them.
    const QPointF at = rounded(layer->topLeft);
    // The dragged layer is snapped back to whole pixels on each move.
    view_.setLayerPosition(SelectedLayer, at);
    {
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert);
        // Signals are blocked and the handlers called below directly, so each runs once per move
        // even when a bar's value did not change.
        trcTextHoriz->setValue(int(at.x()));
        trcTextVert->setValue(int(at.y()));
    }
    // These refresh the fields and, for a layer inside the picture, set the same rounded position
    // again; a layer dragged past an edge keeps its place.
    trcTextHorizChange();
    trcTextVertChange();
}

void WatermarkPage::trcTextHorizChange() {
    edtTextHoriz->setText(QString::number(trcTextHoriz->value()));
    const auto* layer = view_.layer(SelectedLayer);
    if (!layer || loadingControls_)
        return;
    // Example: picture width 640 and a layer dragged to x 700; the bar clamps to 640, but 700 lies
    // outside 0..640, so the layer is not pulled back.
    const double left = RoundHalfEven(layer->topLeft.x());
    // A layer dragged beyond the picture stays where it is; the bar shows its nearest end.
    if (left >= trcTextHoriz->minimum() && left <= trcTextHoriz->maximum())
        view_.setLayerPosition(SelectedLayer, QPointF(trcTextHoriz->value(), layer->topLeft.y()));
}

void WatermarkPage::trcTextVertChange() {
    edtTextVert->setText(QString::number(trcTextVert->value()));
    const auto* layer = view_.layer(SelectedLayer);
    if (!layer || loadingControls_)
        return;
    const double top = RoundHalfEven(layer->topLeft.y());
    if (top >= trcTextVert->minimum() && top <= trcTextVert->maximum())
        view_.setLayerPosition(SelectedLayer, QPointF(layer->topLeft.x(), trcTextVert->value()));
}

void WatermarkPage::trcTextTranChange() {
    edtTextTran->setText(QString::number(trcTextTran->value()));
    // The loading guard stops loadIntoControls from feeding the shown value back into the layer.
    if (SelectedLayer != -1 && !loadingControls_)
        view_.setLayerOpacity(SelectedLayer, trcTextTran->value());
}

// --- text items ---

void WatermarkPage::btnAddTextClick() {
    // Closes any in-place edit first, so it cannot stay open over another row.
    edt1Exit();
    TWmItemRec item;
    TWmRec& rec = item.Rec;
    rec.Kind = TWmRec::KindText;
    rec.Text = "Add Text";
    rec.Font = fontFromControls();
    rec.BackColor = boxColor(suiColorBoxbackground);
    // A checked rb1 gives the new text its background colour.
    rec.HasBackColor = rb1->isChecked();
    // The box is sized from the default words in the chosen font, and the layer image is drawn to
    // fit it.
    const QSize box = vorlin::effects::TextBoxSize(rec.Text, rec.Font);
    rec.TextWidth = box.width();
    rec.TextHeight = box.height();
    rec.TextAlpha = trcTextTran->value();
    // Centred on the middle of the view, on whole pixels of the picture.
    const QPointF centre = view_.toPicture(QPointF(view_.width() / 2.0, view_.height() / 2.0));
    const QPointF at = rounded(centre - QPointF(box.width() / 2.0, box.height() / 2.0));
    rec.TextLeft = int(at.x());
    rec.TextTop = int(at.y());
    rec.StartSec = 0;
    // A new item spans the whole video.
    rec.EndSec = wholeRangeEnd();
    item.Layer =
        view_.addLayer(vorlin::effects::TextLayerImage(rec), at, rec.TextAlpha, TWmRec::KindText);
    items_.push_back(item);
    lsbox->addItem(rec.Text);
    lsbox->setFocus();
    // The new row becomes current before lsboxClick, which fills the controls from it.
    lsbox->setCurrentRow(lsbox->count() - 1);
    SelectLayer(item.Layer);
    trcTextHoriz->setEnabled(true);
    trcTextVert->setEnabled(true);
    lsboxClick();
    // Opens the in-place editor on the new row at once, so its placeholder words can be typed
    // over.
    lsboxDblClick();
}

void WatermarkPage::rebuildTextLayer(int row) {
    TWmItemRec& item = items_[size_t(row)];
    // Only text items are rebuilt; pictures return unchanged.
    if (item.Rec.Kind != TWmRec::KindText)
        return;
    const auto* layer = view_.layer(item.Layer);
    if (!layer)
        return;
    // The box fits the text in its new font; an emptied text keeps an empty layer in place.
    item.Rec.Text = lsbox->item(row)->text();
    const QSize box = vorlin::effects::TextBoxSize(item.Rec.Text, item.Rec.Font);
    item.Rec.TextWidth = box.width();
    item.Rec.TextHeight = box.height();
    view_.setLayerImage(item.Layer, vorlin::effects::TextLayerImage(item.Rec));
    // Repaints the row so the delegate draws its new words.
    refreshRow(row);
}

void WatermarkPage::refreshRow(int row) {
    // update on one index repaints just that row.
    lsbox->update(lsbox->model()->index(row, 0));
}

void WatermarkPage::AddText() {
    // Works on the selected layer's row, which need not be the list's current row, and makes it
    // current before rebuilding it.
    const int row = rowOfLayer(SelectedLayer);
    if (row < 0)
        return;
    lsbox->setCurrentRow(row);
    rebuildTextLayer(row);
}

void WatermarkPage::suiFontCmbChange() {
    const int row = lsbox->currentRow();
    // A current row is needed because the change is stored in that row's record; the loading guard
    // backs up the blockers in loadIntoControls.
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Name = suiFontCmb->currentFont().family();
    // Redraws the text layer with the new family.
    AddText();
}

void WatermarkPage::suiFontSizeCmbChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Size = suiFontSizeCmb->currentText().toInt();
    AddText();
    // Re-applies the bar's x value to the layer after its image changed size, and refreshes the
    // field.
    trcTextHorizChange();
}

void WatermarkPage::suiColorBoxcmbChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.Font.Color = boxColor(suiColorBoxcmb);
    AddText();
}

void WatermarkPage::suiColorBoxbackgroundChange() {
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.BackColor = boxColor(suiColorBoxbackground);
    AddText();
}

void WatermarkPage::rb1Click() {
    // clicked fires only on user clicks, not on setChecked, so this needs no loading guard; the
    // box is enabled even with no item.
    suiColorBoxbackground->setEnabled(true);
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.HasBackColor = true;
    AddText();
}

void WatermarkPage::rb2Click() {
    // The colour box is disabled, but its colour stays in the record for when rb1 is chosen again.
    suiColorBoxbackground->setEnabled(false);
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    items_[size_t(row)].Rec.HasBackColor = false;
    AddText();
}

void WatermarkPage::StyleBoxClick() {
    const int row = lsbox->currentRow();
    // toggled also fires on setChecked, so the loading guard and the blockers in loadIntoControls
    // keep loaded styles from being written back.
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    // All four styles are read together, so any one box toggling stores the full set.
    TWmFont& font = items_[size_t(row)].Rec.Font;
    font.Bold = suiChkBold->isChecked();
    font.Italic = suiChkItalic->isChecked();
    font.Underline = suiChkUnderline->isChecked();
    font.StrikeOut = suiChkStrikeOut->isChecked();
    AddText();
}

void WatermarkPage::lsboxDblClick() {
    const int row = lsbox->currentRow();
    // Only text rows can be edited in place.
    if (row < 0 || row >= int(items_.size()) || items_[size_t(row)].Rec.Kind != TWmRec::KindText)
        return;
    // EditIndex tells edt1Change which row the editor belongs to; -1 means no edit is open.
    EditIndex = row;
    const QRect r = lsbox->visualItemRect(lsbox->item(row));
    // The editor sits over the row's words, right of the 16 pixel icon, in viewport coordinates
    // since edt1 is a child of the list's viewport.
    edt1->setGeometry(21, r.top() + 2, lsbox->viewport()->width() - 25, 20);
    QFont f = edt1->font();
    f.setPointSize(11);
    edt1->setFont(f);
    edt1->setText(lsbox->item(row)->text());
    edt1->show();
    edt1->setFocus();
}

void WatermarkPage::edt1Change() {
    // Ignores changes when no edit is open.
    if (EditIndex < 0 || EditIndex >= int(items_.size()))
        return;
    lsbox->item(EditIndex)->setText(edt1->text());
    // Selects the edited row's layer so AddText rebuilds that row.
    SelectLayer(items_[size_t(EditIndex)].Layer);
    AddText();
}

void WatermarkPage::edt1Exit() {
    // Only hides the editor; the row already holds the typed words.
    edt1->hide();
    EditIndex = -1;
}

// --- picture items and order ---

void WatermarkPage::btnAddImageClick() {
    // Any in-place edit is closed first.
    edt1Exit();
    const QStringList chosen = vorlin::widgets::dialogs().chooseFiles(
        this, "Open", QString(),
        "Picture files (*.bmp,*.png,*.jpg,*.jpeg)|*.bmp;*.png;*.jpg;*.jpeg");
    if (chosen.isEmpty())
        return;
    // Only the first chosen path is used.
    const QString path = chosen.first();
    QString error;
    const QImage picture = vorlin::effects::ReadWatermarkPicture(path, &error);
    // A picture that cannot be read adds nothing and is named in a warning with the reader's
    // error.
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
    const QPointF centre = view_.toPicture(QPointF(view_.width() / 2.0, view_.height() / 2.0));
    // Centred on the middle of the view like a new text, on whole pixels.
    const QPointF at = rounded(centre - QPointF(picture.width() / 2.0, picture.height() / 2.0));
    rec.ImageLeft = int(at.x());
    rec.ImageTop = int(at.y());
    rec.ImageWidth = picture.width();
    rec.ImageHeight = picture.height();
    // A new picture takes the transparency bar's current value as its alpha.
    rec.ImageAlpha = trcTextTran->value();
    rec.StartSec = 0;
    rec.EndSec = wholeRangeEnd();
    // The layer holds the picture at its own size.
    item.Layer = view_.addLayer(picture, at, rec.ImageAlpha, TWmRec::KindImage);
    items_.push_back(item);
    lsbox->addItem(path);
    lsbox->setFocus();
    lsbox->setCurrentRow(lsbox->count() - 1);
    SelectLayer(item.Layer);
    lsboxClick();
}

void WatermarkPage::removeRow(int row) {
    // The selection is dropped first so it never names the removed layer.
    SelectLayer(-1);
    view_.removeLayer(items_[size_t(row)].Layer);
    // items_ and the list rows are removed at the same index to keep them in step.
    items_.erase(items_.begin() + row);
    // takeItem hands the row's item to the caller; the unique_ptr deletes it at once.
    std::unique_ptr<QListWidgetItem> taken(lsbox->takeItem(row));
}

void WatermarkPage::btnDeleteClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    if (row >= 0 && row < int(items_.size())) {
        removeRow(row);
        if (!items_.empty()) {
            // The row above becomes current, or row 0 when the first row went: deleting row 0 of
            // three leaves row 0 current.
            lsbox->setCurrentRow(std::max(0, row - 1));
            lsboxClick();
        }
    }
    // Focus goes back to the list even when nothing was deleted.
    lsbox->setFocus();
}

void WatermarkPage::swapRows(int row, int other) {
    // Records and row texts are swapped while the list items stay put, which keeps items_ and the
    // rows in step.
    std::swap(items_[size_t(row)], items_[size_t(other)]);
    const QString text = lsbox->item(row)->text();
    lsbox->item(row)->setText(lsbox->item(other)->text());
    lsbox->item(other)->setText(text);
    // The current row follows the moved item to its new place.
    lsbox->setCurrentRow(other);
}

void WatermarkPage::btnUpClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    // Needs a selection and a row with one above it.
    if (SelectedLayer != -1 && row > 0 && row < int(items_.size())) {
        swapRows(row, row - 1);
        // Rows are drawn in order, the last on top: up the list is down the stack.
        view_.moveLayer(SelectedLayer, -1);
    }
    lsbox->setFocus();
}

void WatermarkPage::btnDownClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    // Needs a selection and a row with one below it.
    if (SelectedLayer != -1 && row >= 0 && row + 1 < int(items_.size())) {
        swapRows(row, row + 1);
        // Down the list is up the stack, one step.
        view_.moveLayer(SelectedLayer, +1);
    }
    lsbox->setFocus();
}

// --- time range ---

void WatermarkPage::trcRangeChange() {
    const int row = lsbox->currentRow();
    // The times go into the current row's record; with no row the bar moves alone.
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    TWmRec& rec = items_[size_t(row)].Rec;
    rec.StartSec = trcRange->PositionL();
    rec.EndSec = trcRange->PositionU();
    // Both fields show the stored seconds through FormatSeconds.
    edtStart->setText(vorlin::effects::FormatSeconds(rec.StartSec));
    edtEnd->setText(vorlin::effects::FormatSeconds(rec.EndSec));
}

void WatermarkPage::loadRangeOf(int row) {
    TWmRec& rec = items_[size_t(row)].Rec;
    // Copies taken before the bar moves and written back below, so the record keeps its values
    // whatever the bar makes of them.
    const int32_t start = rec.StartSec;
    const int32_t end = rec.EndSec;
    {
        // The bar shows the stored range within its limits; the item keeps what it stored.
        const QSignalBlocker block(trcRange);
        // The upper thumb goes to the end before the lower thumb is set, and then to the stored
        // end.
        trcRange->setPositionU(trcRange->Max());
        trcRange->setPositionL(start);
        trcRange->setPositionU(end);
    }
    rec.StartSec = start;
    rec.EndSec = end;
    edtStart->setText(vorlin::effects::FormatSeconds(start));
    edtEnd->setText(vorlin::effects::FormatSeconds(end));
    // Repaints the bar, whose change signal was blocked above.
    trcRange->update();
}

void WatermarkPage::btnStartUp1Click() {
    // One second per click, since the bar's positions are whole seconds (see wholeRangeEnd).
    trcRange->setPositionL(trcRange->PositionL() + 1);
}
void WatermarkPage::btnStartUpStartDownClick() {
    trcRange->setPositionL(trcRange->PositionL() - 1);
}
void WatermarkPage::btnStartUpEndUpClick() {
    trcRange->setPositionU(trcRange->PositionU() + 1);
}
void WatermarkPage::btnStartUpEndDownClick() {
    trcRange->setPositionU(trcRange->PositionU() - 1);
}
