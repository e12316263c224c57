#pragma once

#include "effects/WatermarkLayers.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QColor;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;

namespace vorlin::widgets {
class LayeredView;
class TTrackBar2;
} // namespace vorlin::widgets

// The effect editor's "Watermark" page: the list of a job's watermark items (texts and
// pictures), each shown as a layer of the editor's picture view, with its font, colours,
// place, transparency and time range. The editor talks to it through a few calls: the file's
// picture size and length when it opens (setSource), the stored items in (load) and out
// (storedItems), the picture's time (showItemsAt) and clear when it closes.
//
// Building and wiring (WatermarkPage.cpp) and the items at work (WatermarkItems.cpp) live in
// their own files.
class WatermarkPage : public QWidget {
    Q_OBJECT
public:
    // The view shows the items' layers; it belongs to the editor and outlives the page's use.
    explicit WatermarkPage(vorlin::widgets::LayeredView& view, QWidget* parent = nullptr);

    // One list row's item: the stored fields (text, font, colours, kind, time range, and the
    // fields of the other kind as they were), the layer that shows it, and whether its picture
    // could not be read when the window opened. The layer's place and opacity are the truth
    // while editing; storedItems reads them.
    struct TWmItemRec {
        TWmRec Rec;
        int Layer = -1;
        bool Missing = false;
    };

    // Back to no items and the text controls' defaults (the editor shown).
    void reset();
    // The opened file's picture size and length: the position bars' and time range's limits.
    void setSource(QSize pictureSize, int64_t durationUs);
    // Lists the stored items as layers; returns the pictures that could not be read.
    QStringList load(const std::vector<TWmRec>& items);
    // The items as they are to be stored: the list's order, the layers' places and opacities.
    std::vector<TWmRec> storedItems() const;
    // Shows the layers whose time range holds the second and hides the others.
    void showItemsAt(int64_t second);
    // Removes every item and its layer.
    void clear();

    // The items of the list's rows, row by row.
    const std::vector<TWmItemRec>& Items() const { return items_; }

    QListWidget* lsbox = nullptr;
    QPushButton* btnAddText = nullptr;
    QPushButton* btnAddImage = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnDown = nullptr;
    QLineEdit* edt1 = nullptr;
    QSlider* trcTextHoriz = nullptr;
    QSlider* trcTextVert = nullptr;
    QSlider* trcTextTran = nullptr;
    QLineEdit* edtTextHoriz = nullptr;
    QLineEdit* edtTextVert = nullptr;
    QLineEdit* edtTextTran = nullptr;
    QGroupBox* suiGroupBox2 = nullptr;
    QRadioButton* rb1 = nullptr; // "Background color"
    QRadioButton* rb2 = nullptr; // "Transparent"
    QComboBox* suiColorBoxbackground = nullptr;
    QComboBox* suiColorBoxcmb = nullptr;
    QFontComboBox* suiFontCmb = nullptr;
    QComboBox* suiFontSizeCmb = nullptr;
    QCheckBox* suiChkBold = nullptr;
    QCheckBox* suiChkItalic = nullptr;
    QCheckBox* suiChkUnderline = nullptr;
    QCheckBox* suiChkStrikeOut = nullptr;

    // Time range
    vorlin::widgets::TTrackBar2* trcRange = nullptr;
    QLineEdit* edtStart = nullptr;
    QLineEdit* edtEnd = nullptr;
    QToolButton* btnStartUp1 = nullptr;
    QToolButton* btnStartUpStartDown = nullptr;
    QToolButton* btnStartUpEndUp = nullptr;
    QToolButton* btnStartUpEndDown = nullptr;

    int SelectedLayer = -1;
    int EditIndex = -1;

    // Handlers (WatermarkItems.cpp)
    void lsboxClick();
    void lsboxDblClick();
    void edt1Change();
    void edt1Exit();
    void btnAddTextClick();
    void btnAddImageClick();
    void btnDeleteClick();
    void btnUpClick();
    void btnDownClick();
    void ImgViewMouseDown(Qt::MouseButton button, const QPoint& pos, int hitLayer);
    void ImgViewMouseMove();
    void trcTextHorizChange();
    void trcTextVertChange();
    void trcTextTranChange();
    void suiFontCmbChange();
    void suiFontSizeCmbChange();
    void suiColorBoxcmbChange();
    void suiColorBoxbackgroundChange();
    void StyleBoxClick();
    void rb1Click();
    void rb2Click();
    void AddText();
    void SelectLayer(int layer);
    void trcRangeChange();
    void btnStartUp1Click();
    void btnStartUpStartDownClick();
    void btnStartUpEndUpClick();
    void btnStartUpEndDownClick();

    // A skinned combo box's size hint leaves out its arrow: the least width of the boxes is
    // measured from the field the style gives their text and their widest entry.
    void fitBoxesToEntries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void connectControls();
    // The colour a colour box shows; showing one not listed adds it (WatermarkPage.cpp).
    static QColor boxColor(const QComboBox* box);
    static void setBoxColor(QComboBox* box, const QColor& color);
    void setTextDefaults();
    void loadRangeOf(int row);
    void loadIntoControls(int row);
    int rowOfLayer(int layer) const;
    void removeRow(int row);
    void swapRows(int row, int other);
    void rebuildTextLayer(int row);
    TWmFont fontFromControls() const;
    void refreshRow(int row);
    // The whole file, for an item added now.
    int32_t wholeRangeEnd() const;

    vorlin::widgets::LayeredView& view_;
    std::vector<TWmItemRec> items_;
    int64_t durationUs_ = 0;
    bool loadingControls_ = false;
};
