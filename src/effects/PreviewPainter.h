#pragma once

// The editor's preview picture: a job's effects drawn exactly as the conversion draws them,
// with the crop outline over them.

#include "model/JobRecord.h"

#include <QImage>

#include <cstdint>
#include <memory>

namespace vorlin::effects {

// The effect values and crop of a job as the editor's preview applies them.
struct PreviewLook {
    int32_t Brightness = TlvFilesRecord::kNeutralBrightness;
    int32_t Contrast = TlvFilesRecord::kNeutralContrast;
    int32_t Saturation = TlvFilesRecord::kNeutralSaturation;
    int32_t Exposure = TlvFilesRecord::kNeutralExposure;
    int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
};

// One picture of the editor's preview, changed in place (any format; returned as RGB32): the
// effects exactly as the conversion applies them (through FrameCompositor), then the crop
// outline (green, 2 pixels) over them. The caller keeps the picture.
class PreviewPainter {
public:
    PreviewPainter();
    ~PreviewPainter();
    PreviewPainter(const PreviewPainter&) = delete;
    PreviewPainter& operator=(const PreviewPainter&) = delete;

    void paint(QImage& picture, const PreviewLook& look);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vorlin::effects
