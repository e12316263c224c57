/*
 * Draws a background picture scaled to fit and centred, with a stack of image layers placed in
 * picture coordinates above it. The order of layers_ is the paint order, so later layers are on
 * top, while hit testing walks from the top down. One layer can be selected; it is drawn with a
 * frame and can be dragged with the left button, and the view emits signals for presses, moves and
 * layer moves. Each new layer takes the next value of nextId_ as its id.
 */
#include "widgets/LayeredView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vorlin::widgets {

LayeredView::LayeredView(QWidget* parent) : QWidget(parent) {
    // Tells Qt that paintEvent fills the whole widget; it does, with PaintStage or the window
    // colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive without a pressed button, so mouseMoved is emitted for hovering too.
    setMouseTracking(true);
}

// A null image keeps the previous picture size, so layer coordinates keep their meaning.
void LayeredView::setBitmap(const QImage& picture) {
    bitmap_ = picture;
    if (!picture.isNull())
        pictureSize_ = picture.size();
    update();
}

void LayeredView::setPictureSize(const QSize& size) {
    pictureSize_ = size;
    update();
}

// updateGeometry is called only when the size changes, to avoid needless relayouts.
void LayeredView::setPreferredSize(QSize size) {
    if (size == preferred_)
        return;
    preferred_ = size;
    updateGeometry();
}

QSize LayeredView::sizeHint() const {
    return preferred_.isEmpty() ? QWidget::sizeHint() : preferred_;
}

LayeredView::Layer* LayeredView::find(int id) {
    auto it =
        std::find_if(layers_.begin(), layers_.end(), [id](const Layer& l) { return l.id == id; });
    return it == layers_.end() ? nullptr : &*it;
}

const LayeredView::Layer* LayeredView::find(int id) const {
    return const_cast<LayeredView*>(this)->find(id);
}

const LayeredView::Layer* LayeredView::layer(int id) const {
    return find(id);
}

int LayeredView::addLayer(const QImage& image, const QPointF& topLeft, int opacity, int tag) {
    Layer l;
    l.id = nextId_++;
    // Every layer is stored premultiplied, so painting with opacity needs no conversion each
    // frame.
    l.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    l.topLeft = topLeft;
    l.opacity = std::clamp(opacity, 0, 255);
    l.tag = tag;
    layers_.push_back(l);
    update();
    return l.id;
}

void LayeredView::removeLayer(int id) {
    // Clears the selection first, so selected_ never names a layer that has been removed.
    if (selected_ == id)
        setSelectedLayer(-1);
    std::erase_if(layers_, [id](const Layer& l) { return l.id == id; });
    update();
}

void LayeredView::clearLayers() {
    setSelectedLayer(-1);
    layers_.clear();
    update();
}

void LayeredView::setLayerImage(int id, const QImage& image) {
    if (Layer* l = find(id)) {
        l->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        update();
    }
}

void LayeredView::setLayerPosition(int id, const QPointF& topLeft) {
    // Exact comparison: QPointF's own treats nearby values as equal.
    if (Layer* l = find(id);
        l && (l->topLeft.x() != topLeft.x() || l->topLeft.y() != topLeft.y())) {
        l->topLeft = topLeft;
        update();
    }
}

void LayeredView::setLayerOpacity(int id, int opacity) {
    if (Layer* l = find(id)) {
        l->opacity = std::clamp(opacity, 0, 255);
        update();
    }
}

void LayeredView::setLayerVisible(int id, bool visible) {
    if (Layer* l = find(id); l && l->visible != visible) {
        l->visible = visible;
        update();
    }
}

std::vector<int> LayeredView::layerOrder() const {
    std::vector<int> ids;
    for (const Layer& l : layers_)
        ids.push_back(l.id);
    return ids;
}

// With [A,B,C,D], moving B by +2 gives from 1 and to 3, so [A,C,D,B]; moving D by -5 clamps to 0,
// giving [D,A,B,C]. Positive steps move a layer up the stack.
void LayeredView::moveLayer(int id, int steps) {
    auto it =
        std::find_if(layers_.begin(), layers_.end(), [id](const Layer& l) { return l.id == id; });
    if (it == layers_.end())
        return;
    const auto from = it - layers_.begin();
    const auto to = std::clamp<std::ptrdiff_t>(from + steps, 0, std::ptrdiff_t(layers_.size()) - 1);
    if (to > from)
        std::rotate(layers_.begin() + from, layers_.begin() + from + 1, layers_.begin() + to + 1);
    else if (to < from)
        std::rotate(layers_.begin() + to, layers_.begin() + from, layers_.begin() + from + 1);
    update();
}

// For a 1920x1080 picture in a 960x720 view the scale is min(0.5, 0.667) = 0.5, so the rectangle
// is 960x540 at (0, 90); with no picture size or no area it is the whole widget at scale 1.
QRectF LayeredView::pictureRect() const {
    if (pictureSize_.isEmpty() || rect().isEmpty())
        return QRectF(rect());
    const double s = scale();
    const QSizeF fitted(pictureSize_.width() * s, pictureSize_.height() * s);
    return QRectF(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0),
                  fitted);
}

double LayeredView::scale() const {
    if (pictureSize_.isEmpty() || rect().isEmpty())
        return 1.0;
    return std::min(double(width()) / pictureSize_.width(),
                    double(height()) / pictureSize_.height());
}

// Inverse of toView: removes the centring offset, then divides by the scale.
QPointF LayeredView::toPicture(const QPointF& viewPos) const {
    const QRectF r = pictureRect();
    return (viewPos - r.topLeft()) / scale();
}

QPointF LayeredView::toView(const QPointF& picturePos) const {
    return pictureRect().topLeft() + picturePos * scale();
}

QRectF LayeredView::layerViewRect(int id) const {
    const Layer* l = find(id);
    if (!l)
        return {};
    const double s = scale();
    return QRectF(toView(l->topLeft), QSizeF(l->image.width() * s, l->image.height() * s));
}

// Walks from the top of the stack down, so the topmost visible layer wins; -1 when none contains
// the point.
int LayeredView::layerAt(const QPoint& viewPos) const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
        if (it->visible && layerViewRect(it->id).contains(QPointF(viewPos)))
            return it->id;
    }
    return -1;
}

void LayeredView::setSelectedLayer(int id) {
    // An unknown id becomes -1; any change of selection also ends a drag in progress.
    if (id != -1 && !find(id))
        id = -1;
    if (selected_ == id)
        return;
    selected_ = id;
    dragging_ = false;
    update();
}

// Renders the widget as shown, then drops the alpha channel.
QImage LayeredView::grabImage() {
    return grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void LayeredView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (PaintStage)
        PaintStage(p, rect());
    else
        p.fillRect(rect(), palette().color(QPalette::Window));
    const QRectF target = pictureRect();
    if (!bitmap_.isNull())
        p.drawImage(target, bitmap_);
    // Smoothing is turned off so scaled layer pixels stay sharp, and layers are clipped to the
    // picture area.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setClipRect(target);
    for (const Layer& l : layers_) {
        if (!l.visible || l.image.isNull())
            continue;
        p.setOpacity(l.opacity / 255.0);
        p.drawImage(layerViewRect(l.id), l.image);
    }
    p.setOpacity(1.0);
    p.setClipping(false);
    if (find(selected_)) {
        // The frame grows one pixel up and left so it surrounds the layer; the white line under
        // black dashes shows on both light and dark pictures.
        const QRectF frame = layerViewRect(selected_).adjusted(-1, -1, 0, 0);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(frame);
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawRect(frame);
    }
}

void LayeredView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int hit = layerAt(pos);
    if (hit != -1)
        emit layerMouseDown(hit);
    // Emitted before the drag check, so a slot that selects the hit layer lets this same press
    // start dragging it.
    emit mouseDown(event->button(), pos, hit);
    // The owner may have selected the layer just now; a press inside the frame drags it.
    if (event->button() == Qt::LeftButton && selected_ != -1 &&
        layerViewRect(selected_).contains(event->position())) {
        dragging_ = true;
        // The grab offset is kept in picture coordinates, so the layer keeps the same point under
        // the cursor at any scale.
        dragOffset_ = toPicture(event->position()) - find(selected_)->topLeft;
    }
}

void LayeredView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        if (Layer* l = find(selected_)) {
            l->topLeft = toPicture(event->position()) - dragOffset_;
            update();
            emit layerMoved(l->id);
        }
    }
    emit mouseMoved(event->position().toPoint());
}

void LayeredView::mouseReleaseEvent(QMouseEvent* event) {
    // The release position is applied as a final move before the drag ends.
    if (dragging_)
        mouseMoveEvent(event);
    dragging_ = false;
}

// Fills white, then paints grey where the row and column have the same parity: with square 8, the
// cells at (0,0) and (1,1) are grey, and those at (0,1) and (1,0) stay white.
void PaintCheckerboard(QPainter& painter, const QRect& area, int square, QColor grey,
                       QColor white) {
    painter.fillRect(area, white);
    for (int row = 0; row * square < area.height(); ++row) {
        for (int col = 0; col * square < area.width(); ++col) {
            if ((row % 2) == (col % 2))
                painter.fillRect(
                    QRect(area.left() + col * square, area.top() + row * square, square, square),
                    grey);
        }
    }
}

} // namespace vorlin::widgets
