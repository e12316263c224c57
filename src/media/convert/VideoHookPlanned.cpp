#include "media/convert/VideoHook.h"

#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/frames/HookColorPass.h"
#include "media/frames/HookWriteBack.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

// The hook of a handler that plans its frames: the colour table through the decoded picture in
// one pass, the handler shown only its boxes.

namespace vorlin::media {

FramePtr VideoHook::graphPicture() {
    // A fresh picture of this size would be mapped anew, page by page, on every frame.
    constexpr int kAlign = 64;
    const auto format = g_.graphFmt;
    const int size = av_image_get_buffer_size(format, g_.graphW, g_.graphH, kAlign);
    if (size < 0)
        fail(avErrorText(size));
    if (!graphPool_)
        graphPool_.reset(av_buffer_pool_init(size_t(size) + kAlign, nullptr));
    FramePtr picture(av_frame_alloc());
    if (!picture || !graphPool_ || !(picture->buf[0] = av_buffer_pool_get(graphPool_.get())))
        fail(avErrorText(AVERROR(ENOMEM)));
    picture->format = format;
    picture->width = g_.graphW;
    picture->height = g_.graphH;
    uint8_t* aligned = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(picture->buf[0]->data) + kAlign - 1) & ~uintptr_t(kAlign - 1));
    if (av_image_fill_arrays(picture->data, picture->linesize, aligned, format, g_.graphW,
                             g_.graphH, kAlign) < 0)
        fail(avErrorText(AVERROR(ENOMEM)));
    return picture;
}

namespace {

// The boxes inside the picture, grown to whole chroma blocks and merged where they meet, so
// that every chroma sample belongs to one box at most.
std::vector<QRect> chromaBoxes(const std::vector<QRect>& boxes, QSize size,
                               const AVPixFmtDescriptor* desc) {
    const int ax = 1 << desc->log2_chroma_w, ay = 1 << desc->log2_chroma_h;
    const auto grown = [&](QRect r) {
        const int x0 = r.left() / ax * ax, y0 = r.top() / ay * ay;
        const int x1 = std::min(size.width(), (r.right() + ax) / ax * ax);
        const int y1 = std::min(size.height(), (r.bottom() + ay) / ay * ay);
        return QRect(x0, y0, x1 - x0, y1 - y0);
    };
    std::vector<QRect> out;
    for (const QRect& box : boxes) {
        const QRect inside = box.normalized() & QRect(QPoint(0, 0), size);
        if (!inside.isEmpty())
            out.push_back(grown(inside));
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < out.size() && !merged; ++i)
            for (size_t j = i + 1; j < out.size() && !merged; ++j)
                if (out[i].intersects(out[j])) {
                    out[i] |= out[j];
                    out.erase(out.begin() + std::ptrdiff_t(j));
                    merged = true;
                }
    }
    return out;
}

// Copies the samples of box (whole chroma blocks) from one picture into another of the same
// size and 8-bit planar format.
void copyBox(const AVFrame* from, AVFrame* to, QRect box, const AVPixFmtDescriptor* desc) {
    for (int p = 0; p < 3; ++p) {
        const int sx = p ? desc->log2_chroma_w : 0, sy = p ? desc->log2_chroma_h : 0;
        const int x0 = box.left() >> sx, x1 = box.right() >> sx;
        const int bytes = x1 - x0 + 1;
        for (int y = box.top() >> sy; y <= box.bottom() >> sy; ++y)
            std::memcpy(to->data[p] + qsizetype(y) * to->linesize[p] + x0,
                        from->data[p] + qsizetype(y) * from->linesize[p] + x0, size_t(bytes));
    }
}

} // namespace

const ColorFormula* VideoHook::formulaOf(const THookPlan& plan, bool perPixel) {
    if (!perPixel) {
        // Each byte on its own: the table itself is the formula's levels.
        byteFormula_ = {plan.ColorTable->data(), 256};
        return &byteFormula_;
    }
    if (!plan.ColorLevels)
        return nullptr;
    if (plan.ColorTable != checkedTable_ || plan.ColorLevels != checkedLevels_ ||
        plan.ColorSaturation != checkedFormula_.saturation) {
        // Once per table: the tables of a task change only with its settings.
        checkedTable_ = plan.ColorTable;
        checkedLevels_ = plan.ColorLevels;
        checkedFormula_ = {checkedLevels_->data(), plan.ColorSaturation};
        formulaHolds_ = formulaGivesTable(checkedFormula_, checkedTable_->data(), true);
    }
    return formulaHolds_ ? &checkedFormula_ : nullptr;
}

std::optional<FramePtr> VideoHook::plannedPicture(const AVFrame* f, int64_t sourceUs) {
    const auto format = static_cast<AVPixelFormat>(f->format);
    if (!task_.events.plan || g_.rotation != 0 || f->width != g_.graphW || f->height != g_.graphH ||
        format != g_.graphFmt || !canConvertExactly(format))
        return std::nullopt;
    PHookInfo info;
    info.TaskIndex = task_.taskIndex;
    info.PTS = sourceUs;
    THookPlan plan;
    bool planned = false;
    if (!guarded([&] {
            planned = task_.events.plan(info, QSize(g_.graphW, g_.graphH), plan);
            return true;
        }))
        return FramePtr(); // a failed call: the frame goes on as it is
    if (!planned)
        return std::nullopt;
    const uint8_t* table = nullptr;
    bool perPixel = false;
    if (plan.ColorTable) {
        const size_t entries = plan.ColorTable->size();
        if (entries != 256 && entries != 766 * 256)
            return std::nullopt;
        table = plan.ColorTable->data();
        perPixel = entries != 256;
    }
    const ColorFormula* formula = table ? formulaOf(plan, perPixel) : nullptr;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const std::vector<QRect> boxes = chromaBoxes(plan.Boxes, QSize(g_.graphW, g_.graphH), desc);
    if (!table && boxes.empty())
        return FramePtr();

    const bool fullRange = isFullRangeFormat(format);
    hookFullRange_ = fullRange;
    FramePtr out = graphPicture();
    FramePtr before, after;
    BoxPictures boxPictures;
    if (!boxes.empty()) {
        before = hookPicture();
        after = hookPicture();
        boxPictures = {before->data[0], after->data[0], before->linesize[0], boxes};
    }
    bool boxesFilled = false;
    if (table)
        boxesFilled = colorPassFused(f, out.get(), table, perPixel, fullRange, formula,
                                     boxes.empty() ? nullptr : &boxPictures);
    else if (av_frame_copy(out.get(), f) < 0)
        fail("Cannot copy the video frames");

    if (!boxes.empty()) {
        // The handler draws on the recoloured boxes; what it returns goes back against the
        // decoded pixels, as if it had been shown the whole frame.
        const int stride = before->linesize[0];
        for (size_t i = 0; !boxesFilled && i < boxes.size(); ++i) {
            const QRect& box = boxes[i];
            toBgrExactly(f, before->data[0], stride, box, fullRange);
            if (table)
                applyColorTable(table, perPixel, before->data[0], stride, after->data[0], stride,
                                box);
            else
                for (int y = box.top(); y <= box.bottom(); ++y)
                    std::memcpy(after->data[0] + qsizetype(y) * stride + box.left() * 3,
                                before->data[0] + qsizetype(y) * stride + box.left() * 3,
                                size_t(box.width()) * 3);
        }
        info.Bitmap = QImage(after->data[0], g_.graphW, g_.graphH, stride, QImage::Format_BGR888);
        info.ColorsApplied = table != nullptr;
        if (!invokeHook(info) || !info.Update || info.Bitmap.width() != g_.graphW ||
            info.Bitmap.height() != g_.graphH)
            return FramePtr();
        const QImage drawn = info.Bitmap.format() == QImage::Format_BGR888
                                 ? info.Bitmap
                                 : info.Bitmap.convertToFormat(QImage::Format_BGR888);
        info.Bitmap = QImage();
        for (const QRect& box : boxes) {
            copyBox(f, out.get(), box, desc);
            writeBackChanges(out.get(), before->data[0], stride, drawn.constBits(),
                             drawn.bytesPerLine(), box, fullRange);
        }
    }
    out->sample_aspect_ratio = f->sample_aspect_ratio;
    return out;
}

} // namespace vorlin::media
