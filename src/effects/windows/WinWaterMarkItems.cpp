// The editor's "Watermark" page at work: the item list, the item layers and the text controls.
#include "effects/windows/WinWaterMark.h"

#include "effects/PixelRoutines.h"
#include "widgets/Dialogs.h"
#include "widgets/LayeredView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>

namespace {

using vorlin::effects::RoundHalfEven;

// Rounds both coordinates with RoundHalfEven, so a layer's position and the whole-pixel position
// stored in the record agree.
QPointF rounded(const QPointF& p) {
    return QPointF(RoundHalfEven(p.x()), RoundHalfEven(p.y()));
}

} // namespace

void TfrmWaterMark::setTextDefaults() {
    // Resets the text controls for a new item. The combos are blocked so that their change
    // handlers do not rewrite the font or colours of the current item.
    const QSignalBlocker b1(suiFontSizeCmb), b2(suiFontCmb), b3(suiColorBoxcmb),
        b4(suiColorBoxbackground);
    // The desktop's sans-serif, not whichever family sorts first.
    QFont sans;
    // QFontInfo resolves the style hint to the family this system actually matches, and that
    // family name is what the combo shows.
    sans.setStyleHint(QFont::SansSerif);
    suiFontCmb->setCurrentFont(QFont(QFontInfo(sans).family()));
    suiFontSizeCmb->setCurrentIndex(19);
    suiColorBoxcmb->setCurrentIndex(12);
    suiColorBoxbackground->setCurrentIndex(2);
    // The transparency bar and its edit are set together. rb1 checked means a new text starts with
    // its background colour switched on.
    trcTextTran->setValue(125);
    edtTextTran->setText("125");
    rb1->setChecked(true);
}

// Reads a TWmFont from the text controls. A size text that is not a number becomes 0 through
// toInt.
TWmFont TfrmWaterMark::fontFromControls() const {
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

int TfrmWaterMark::rowOfLayer(int layer) const {
    // Linear search that returns the first row whose item holds the layer. A layer of -1 is never
    // matched, so "no selection" never yields a row.
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].Layer == layer && layer != -1)
            return int(i);
    }
    return -1;
}

// --- loading and releasing ---

void TfrmWaterMark::LoadItems(const std::vector<TWmRec>& stored) {
    // Clears the old items and layers first, so loading twice does not duplicate them.
    FreeItems();
    for (const TWmRec& rec : stored) {
        TWmItemRec item;
        item.Rec = rec;
        if (rec.Kind == TWmRec::KindImage) {
            QString error;
            const QImage picture = vorlin::effects::ReadWatermarkPicture(rec.ImagePath, &error);
            // A picture that cannot be read still gets a row and a layer with a null image, so the
            // item survives into the record. Its path is collected only once for the later
            // warning.
            item.Missing = picture.isNull();
            if (item.Missing && !missingPictures_.contains(rec.ImagePath))
                missingPictures_ << rec.ImagePath;
            // Layers are added in list order, so the last stored item is drawn on top.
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
    // The last row is made current and loaded into the controls. An empty list leaves nothing
    // selected.
    if (!items_.empty()) {
        lsbox->setCurrentRow(int(items_.size()) - 1);
        lsboxClick();
    }
}

void TfrmWaterMark::FreeItems() {
    // The selection is dropped before the layers go, so the view is never left pointing at a
    // removed layer.
    SelectLayer(-1);
    for (const TWmItemRec& item : items_)
        ImgView->removeLayer(item.Layer);
    items_.clear();
    lsbox->clear();
}

// --- selection ---

void TfrmWaterMark::SelectLayer(int layer) {
    // Selecting the same layer again returns here, so it does not reset the transparency bar.
    // Otherwise the bar is blocked while it takes the layer's opacity, so that opacity is not
    // written back to the layer.
    if (SelectedLayer == layer)
        return;
    SelectedLayer = layer;
    ImgView->setSelectedLayer(layer);
    if (const auto* l = ImgView->layer(layer)) {
        const QSignalBlocker block(trcTextTran);
        trcTextTran->setValue(l->opacity);
        edtTextTran->setText(QString::number(l->opacity));
    }
}

void TfrmWaterMark::lsboxClick() {
    // Loads the controls only when the row's item has a layer. A row out of range, such as -1
    // after the list is cleared, does nothing.
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()))
        return;
    SelectLayer(items_[size_t(row)].Layer);
    if (SelectedLayer != -1)
        loadIntoControls(row);
}

void TfrmWaterMark::ImgViewMouseDown(Qt::MouseButton, const QPoint&, int hitLayer) {
    // Clicks in the view act only on the Watermark tab (index 0). A click on an empty spot clears
    // the selection; otherwise the row of SelectedLayer becomes current and its values fill the
    // controls.
    if (suiPageControl1->currentIndex() != 0)
        return;
    if (hitLayer == -1) {
        SelectLayer(-1);
        return;
    }
    lsbox->setFocus();
    const int row = rowOfLayer(SelectedLayer);
    if (row >= 0) {
        lsbox->setCurrentRow(row);
        loadIntoControls(row);
    }
}

void TfrmWaterMark::loadIntoControls(int row) {
    const TWmItemRec& item = items_[size_t(row)];
    const auto* layer = ImgView->layer(item.Layer);
    if (!layer)
        return;
    // While loadingControls_ is true, the handlers that are not blocked here (range, position,
    // font) return without writing into the item. The position bars show the layer's top-left
    // corner rounded to whole pixels.
    loadingControls_ = true;
    {
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert), b3(trcTextTran);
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
        // A size that is not in the list leaves the combo on its previous entry, while the item
        // keeps its own size.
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
    // The font and colour controls are enabled only for text items. The background box is enabled
    // only for a text item whose background colour is on.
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
    // Runs while a layer is dragged: it snaps the layer to whole pixels, sets the bars under
    // blockers, then calls both handlers directly so the edits follow. QSlider clamps to its
    // range, so a layer at x = 700 on a bar ending at 640 shows 640, and the handler then leaves
    // the layer where it is.
    if (SelectedLayer == -1 || suiPageControl1->currentIndex() != 0)
        return;
    const auto* layer = ImgView->layer(SelectedLayer);
    if (!layer)
        return;
    // Layers rest on whole pixels of the picture, where the conversion draws them.
    const QPointF at = rounded(layer->topLeft);
    ImgView->setLayerPosition(SelectedLayer, at);
    {
        const QSignalBlocker b1(trcTextHoriz), b2(trcTextVert);
        trcTextHoriz->setValue(int(at.x()));
        trcTextVert->setValue(int(at.y()));
    }
    trcTextHorizChange();
    trcTextVertChange();
}

void TfrmWaterMark::trcTextHorizChange() {
    // The edit always follows the bar, even during loading. The layer moves only when one is
    // selected and the controls are not being loaded.
    edtTextHoriz->setText(QString::number(trcTextHoriz->value()));
    const auto* layer = ImgView->layer(SelectedLayer);
    if (!layer || loadingControls_)
        return;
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
    if (top >= trcTextVert->minimum() && top <= trcTextVert->maximum())
        ImgView->setLayerPosition(SelectedLayer, QPointF(layer->topLeft.x(), trcTextVert->value()));
}

void TfrmWaterMark::trcTextTranChange() {
    // The edit follows the bar; the selected layer's opacity changes only outside loading.
    edtTextTran->setText(QString::number(trcTextTran->value()));
    if (SelectedLayer != -1 && !loadingControls_)
        ImgView->setLayerOpacity(SelectedLayer, trcTextTran->value());
}

// --- text items ---

void TfrmWaterMark::btnAddTextClick() {
    // Closes the inline editor first, so its pending changes cannot land on an older row.
    edt1Exit();
    TWmItemRec item;
    TWmRec& rec = item.Rec;
    rec.Kind = TWmRec::KindText;
    rec.Text = "Add Text";
    rec.Font = fontFromControls();
    rec.BackColor = boxColor(suiColorBoxbackground);
    rec.HasBackColor = rb1->isChecked();
    // The box is sized from the text in the chosen font, and the layer image is rendered from the
    // finished record.
    const QSize box = vorlin::effects::TextBoxSize(rec.Text, rec.Font);
    rec.TextWidth = box.width();
    rec.TextHeight = box.height();
    rec.TextAlpha = trcTextTran->value();
    // Centred on the middle of the view, on whole pixels of the picture.
    const QPointF centre =
        ImgView->toPicture(QPointF(ImgView->width() / 2.0, ImgView->height() / 2.0));
    // For example, a view centre at picture point (320, 240) with a 100 x 30 box gives a top-left
    // corner of (270, 225).
    const QPointF at = rounded(centre - QPointF(box.width() / 2.0, box.height() / 2.0));
    rec.TextLeft = int(at.x());
    rec.TextTop = int(at.y());
    rec.StartSec = 0;
    // A new item spans the whole file in seconds, with the same scaling as the range bar.
    rec.EndSec = int32_t(std::clamp<int64_t>(MediaDuration / 1000000, 0, INT32_MAX));
    item.Layer = ImgView->addLayer(vorlin::effects::TextLayerImage(rec), at, rec.TextAlpha,
                                   TWmRec::KindText);
    items_.push_back(item);
    lsbox->addItem(rec.Text);
    lsbox->setFocus();
    // The new last row becomes current and is loaded into the controls. The inline editor then
    // opens on it, so the placeholder text can be typed over at once.
    lsbox->setCurrentRow(lsbox->count() - 1);
    SelectLayer(item.Layer);
    trcTextHoriz->setEnabled(true);
    trcTextVert->setEnabled(true);
    lsboxClick();
    lsboxDblClick();
}

void TfrmWaterMark::rebuildTextLayer(int row) {
    // The text is taken from the list row, where edt1Change writes the typing. Picture rows are
    // left alone.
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
    // Repaints only that row of the list.
    lsbox->update(lsbox->model()->index(row, 0));
}

void TfrmWaterMark::AddText() {
    // Works on the row of the selected layer, which need not be the current row, and makes it
    // current before rebuilding. With nothing selected it does nothing.
    const int row = rowOfLayer(SelectedLayer);
    if (row < 0)
        return;
    lsbox->setCurrentRow(row);
    rebuildTextLayer(row);
}

void TfrmWaterMark::suiFontCmbChange() {
    // Stores the new family into the current row's font and rebuilds the selected item's layer. It
    // is skipped during loading or when no row is current.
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
    // After the box changes size, the horizontal handler places the layer at the bar's value
    // again, provided its left edge lies within the bar's range.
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

// rb1 and rb2 switch the current item's background colour on or off and rebuild its layer. The
// background box is enabled only while the colour is on.
void TfrmWaterMark::rb1Click() {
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
    // All four style boxes are read together, so a single toggle stores the whole style.
    const int row = lsbox->currentRow();
    if (loadingControls_ || row < 0 || row >= int(items_.size()))
        return;
    TWmFont& font = items_[size_t(row)].Rec.Font;
    font.Bold = suiChkBold->isChecked();
    font.Italic = suiChkItalic->isChecked();
    font.Underline = suiChkUnderline->isChecked();
    font.StrikeOut = suiChkStrikeOut->isChecked();
    AddText();
}

void TfrmWaterMark::lsboxDblClick() {
    // Opens the inline editor over a text row. EditIndex marks the row that its typing goes to;
    // picture rows are never edited this way.
    const int row = lsbox->currentRow();
    if (row < 0 || row >= int(items_.size()) || items_[size_t(row)].Rec.Kind != TWmRec::KindText)
        return;
    EditIndex = row;
    const QRect r = lsbox->visualItemRect(lsbox->item(row));
    edt1->setGeometry(21, r.top() + 2, lsbox->viewport()->width() - 25, 20);
    QFont f = edt1->font();
    f.setPointSize(11);
    edt1->setFont(f);
    edt1->setText(lsbox->item(row)->text());
    edt1->show();
    edt1->setFocus();
}

void TfrmWaterMark::edt1Change() {
    // Each change copies the typing into the row, selects that item's layer and rebuilds it, so
    // the layer follows every keystroke. Nothing happens when no editor is open (EditIndex of -1).
    if (EditIndex < 0 || EditIndex >= int(items_.size()))
        return;
    lsbox->item(EditIndex)->setText(edt1->text());
    SelectLayer(items_[size_t(EditIndex)].Layer);
    AddText();
}

void TfrmWaterMark::edt1Exit() {
    // Resetting EditIndex makes later change signals from the hidden editor do nothing.
    edt1->hide();
    EditIndex = -1;
}

// --- picture items and order ---

void TfrmWaterMark::btnAddImageClick() {
    edt1Exit();
    // Only the first chosen file is used. If the dialog is cancelled, nothing is added.
    const QStringList chosen = vorlin::widgets::dialogs().chooseFiles(
        this, "Open", QString(),
        "Picture files (*.bmp,*.png,*.jpg,*.jpeg)|*.bmp;*.png;*.jpg;*.jpeg");
    if (chosen.isEmpty())
        return;
    const QString path = chosen.first();
    QString error;
    const QImage picture = vorlin::effects::ReadWatermarkPicture(path, &error);
    // A picture that cannot be read gives a warning with its file name and the reader's error, and
    // nothing is added.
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
    // Centred on the view in the same way as a new text, using the picture's own size.
    const QPointF at = rounded(centre - QPointF(picture.width() / 2.0, picture.height() / 2.0));
    rec.ImageLeft = int(at.x());
    rec.ImageTop = int(at.y());
    rec.ImageWidth = picture.width();
    rec.ImageHeight = picture.height();
    // The new picture takes the current value of the transparency bar.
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
    // The selection is cleared before the layer is removed. takeItem hands the list item over, and
    // the unique_ptr deletes it at the end of scope.
    SelectLayer(-1);
    ImgView->removeLayer(items_[size_t(row)].Layer);
    items_.erase(items_.begin() + row);
    std::unique_ptr<QListWidgetItem> taken(lsbox->takeItem(row));
}

void TfrmWaterMark::btnDeleteClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    if (row >= 0 && row < int(items_.size())) {
        removeRow(row);
        if (!items_.empty()) {
            // Selects the row above the deleted one: deleting row 3 selects row 2, and deleting
            // row 0 selects the new row 0.
            lsbox->setCurrentRow(std::max(0, row - 1));
            lsboxClick();
        }
    }
    lsbox->setFocus();
}

void TfrmWaterMark::swapRows(int row, int other) {
    // Swaps the item records and the row texts while the list items stay in place, and the current
    // row follows the moved item.
    std::swap(items_[size_t(row)], items_[size_t(other)]);
    const QString text = lsbox->item(row)->text();
    lsbox->item(row)->setText(lsbox->item(other)->text());
    lsbox->item(other)->setText(text);
    lsbox->setCurrentRow(other);
}

void TfrmWaterMark::btnUpClick() {
    edt1Exit();
    const int row = lsbox->currentRow();
    // Needs a selected layer and a row above. The layer moved is SelectedLayer, which lsboxClick
    // made the current row's layer.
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
    if (SelectedLayer != -1 && row >= 0 && row + 1 < int(items_.size())) {
        swapRows(row, row + 1);
        // Down the list is up the stack, so the layer moves one place toward the top.
        ImgView->moveLayer(SelectedLayer, +1);
    }
    lsbox->setFocus();
}
