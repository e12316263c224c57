/*
 * Copies the look's effect values into one record, runs it through a FrameCompositor, then
 * converts the picture to RGB32 and draws the crop rectangle with QPainter.
 */
#include "effects/PreviewPainter.h"

#include "effects/FrameCompositing.h"

#include <QPainter>

namespace vorlin::effects {

struct PreviewPainter::Impl {
    TlvFilesRecord record;
    // The lookup ignores the task index. The record is declared before the compositor, so it is
    // built first and stays valid for the compositor's whole life.
    FrameCompositor compositor{[this](int) -> const TlvFilesRecord* {
        return &record;
    }};
};

PreviewPainter::PreviewPainter() : d(std::make_unique<Impl>()) {}
PreviewPainter::~PreviewPainter() = default;

void PreviewPainter::paint(QImage& picture, const PreviewLook& look) {
    if (picture.isNull())
        return;
    d->record.Brightness = look.Brightness;
    d->record.Contrast = look.Contrast;
    d->record.Saturation = look.Saturation;
    d->record.Exposure = look.Exposure;
    d->compositor.Composite(picture, 0, 0);
    if (picture.format() != QImage::Format_RGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
    // The crop outline: 2 pixels wide, centred on the kept rectangle's edges.
    QPainter painter(&picture);
    painter.setPen(QPen(QColor(0, 128, 0), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The corners are inclusive pixels. For a width of 640 and CropRight 10, the right edge is x =
    // 629.
    painter.drawRect(
        QRect(QPoint(look.CropLeft, look.CropTop), QPoint(picture.width() - look.CropRight - 1,
                                                          picture.height() - look.CropBottom - 1)));
}

} // namespace vorlin::effects
