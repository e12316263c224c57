#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

namespace vorlin::widgets {

// A picture with bitmap layers over it, for placing watermarks. The picture is centred and
// scaled to fit the view with its aspect kept (up or down); layers are positioned in pixels of
// the picture, with fractional coordinates, and scale with it. Every layer has an opacity
// (0..255, applied over its own per-pixel alpha), a visibility, a tag for its owner and a
// place in the stacking order (index 0 at the bottom).
//
// One layer may be selected: the view draws a frame around it, and pressing inside the frame
// and moving the mouse drags the layer (position only, never its size). Pressing on any layer
// first emits layerMouseDown, so the owner can select it and the drag starts at once.
//
// The area around the picture is painted by the background stage (a plain fill by default).
// GUI thread only.
class LayeredView : public QWidget {
    Q_OBJECT
public:
    struct Layer {
        int id = 0;
        QImage image; // ARGB32 premultiplied
        QPointF topLeft;
        int opacity = 255;
        bool visible = true;
        int tag = 0;
        QRectF location() const { return QRectF(topLeft, QSizeF(image.size())); }
    };

    explicit LayeredView(QWidget* parent = nullptr);

    // The picture under the layers (copied, implicitly shared). Its size sets the coordinate
    // space of the layers; setPictureSize fixes that space before the first picture arrives.
    void setBitmap(const QImage& picture);
    const QImage& bitmap() const { return bitmap_; }
    void setPictureSize(const QSize& size);
    QSize pictureSize() const { return pictureSize_; }

    // Paints what lies outside the picture (the whole view before the picture is drawn).
    std::function<void(QPainter& painter, const QRect& area)> PaintStage;

    // Layers. Ids stay valid until the layer is removed; an unknown id is ignored.
    int addLayer(const QImage& image, const QPointF& topLeft, int opacity, int tag);
    void removeLayer(int id);
    void clearLayers();
    const Layer* layer(int id) const;
    void setLayerImage(int id, const QImage& image);
    void setLayerPosition(int id, const QPointF& topLeft);
    void setLayerOpacity(int id, int opacity);
    void setLayerVisible(int id, bool visible);
    // Stacking order, bottom first.
    std::vector<int> layerOrder() const;
    // Moves a layer one place towards the top (+1) or the bottom (-1) of the stack.
    void moveLayer(int id, int steps);

    // The topmost visible layer under a point of the view, or -1.
    int layerAt(const QPoint& viewPos) const;

    // Selection (-1: none).
    void setSelectedLayer(int id);
    int selectedLayer() const { return selected_; }

    // Geometry: the picture's place in the view and conversions between the two spaces.
    QRectF pictureRect() const;
    double scale() const;
    QPointF toPicture(const QPointF& viewPos) const;
    QPointF toView(const QPointF& picturePos) const;
    // Where a layer is drawn in the view (empty for an unknown id).
    QRectF layerViewRect(int id) const;

    // What the view shows, as drawn (for looking at it in tests).
    QImage grabImage();

    // The size a layout gives the view when it has the room (its minimum stays as set).
    void setPreferredSize(QSize size);
    QSize sizeHint() const override;

signals:
    // A mouse button went down on a layer (before the view's own mouseDown).
    void layerMouseDown(int id);
    // A mouse button went down anywhere in the view; hitLayer is the layer under it or -1.
    void mouseDown(Qt::MouseButton button, const QPoint& viewPos, int hitLayer);
    void mouseMoved(const QPoint& viewPos);
    // A layer was dragged to a new place.
    void layerMoved(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Layer* find(int id);
    const Layer* find(int id) const;

    QImage bitmap_;
    QSize pictureSize_;
    std::vector<Layer> layers_;
    int nextId_ = 1;
    int selected_ = -1;
    bool dragging_ = false;
    QPointF dragOffset_; // picture coordinates of the press, relative to the layer's corner
    QSize preferred_;    // empty: QWidget's own hint
};

// The background stage of the watermark editor: a checkerboard of squares of the given size,
// grey in the first row and column and wherever row and column parity agree.
void PaintCheckerboard(QPainter& painter, const QRect& area, int square = 13,
                       QColor grey = QColor(0xB0, 0xB0, 0xB0), QColor white = Qt::white);

} // namespace vorlin::widgets
