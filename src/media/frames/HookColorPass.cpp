/*
 * Converts 8-bit three-plane YUV pictures to RGB exactly, applies an effect's colour table to
 * BGR24 pixels, and runs the fused colour pass that takes a decoded picture through RGB, the table
 * and back to YUV with no BGR picture of the frame. Every entry point first checks the format with
 * planar8. toPixelsExactly builds rows of packed pixel words with the colorrows helpers and hands
 * each row to a callback that writes BGR24 or RGB32. colorPassFused first offers the picture to
 * the vector formula kernel, which covers columns in runs of 16, then finishes any remaining
 * columns (or the whole picture) with the row loops, one chroma row at a time.
 */
#include "media/frames/HookColorPass.h"

#include "media/frames/HookColorRows.h"
#include "media/frames/RowBands.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <optional>
#include <vector>

namespace vorlin::media {

using namespace colorrows;

namespace {

// Returns the descriptor only when each of the three components sits alone in its own plane at
// offset 0 as whole bytes of depth 8, with no RGB, alpha, palette, bit-packed, hardware or float
// flag, and chroma subsampled by at most 4 in each direction; otherwise null, which includes
// unknown formats.
const AVPixFmtDescriptor* planar8(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags &
         (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL |
          AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT)) ||
        desc->log2_chroma_w > 2 || desc->log2_chroma_h > 2)
        return nullptr;
    // Component i must live in plane i, so that data[0], data[1] and data[2] can be read as Y, Cb
    // and Cr.
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        if (c.plane != i || c.step != 1 || c.offset != 0 || c.shift != 0 || c.depth != 8)
            return nullptr;
    }
    return desc;
}

} // namespace

bool canConvertExactly(AVPixelFormat format) {
    return planar8(format) != nullptr;
}

bool isFullRangeFormat(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

namespace {

// The pixels of box as 32-bit words, handed row by row to put(y, words, count).
template <typename Put>
void toPixelsExactly(const AVFrame* frame, QRect box, bool fullRange, const Put& put) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    // The box is clipped to the frame, so an empty box or one wholly outside writes nothing.
    box &= QRect(0, 0, frame->width, frame->height);
    if (!desc || box.isEmpty())
        return;
    const RgbWeights w(fullRange);
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const int x0 = box.left(), n = box.width();
    // Bands are worth their hand-over cost only from 100000 pixels on: a 320x320 box (102400) is
    // split, a 300x300 one (90000) is not.
    const bool worthSplitting = qsizetype(box.width()) * box.height() >= 100000;
    forRowBands(box.height(), worthSplitting, [&](int first, int end) {
        // Each band owns its buffers, sized for the frame's full width so that the terms can be
        // indexed by absolute column.
        const size_t width = size_t(frame->width);
        ChromaTerms terms(width);
        std::vector<int32_t> oldChroma(width * 2);
        std::vector<uint32_t> pixels(width);
        // Chroma terms are recomputed only when the chroma row changes: with sh = 1, pixel rows 6
        // and 7 share chroma row 3 and reuse the same terms.
        int termsRow = -1;
        for (int y = box.top() + first; y < box.top() + end; ++y) {
            const int cy = y >> sh;
            if (cy != termsRow) {
                const uint8_t* cb = frame->data[1] + qsizetype(cy) * frame->linesize[1];
                const uint8_t* cr = frame->data[2] + qsizetype(cy) * frame->linesize[2];
                int32_t* oldCb = oldChroma.data();
                int32_t* oldCr = oldCb + width;
                // Boxes starting on a whole chroma block (the planned hook's are) take the
                // block by block loop.
                const int cx0 = x0 >> sw;
                int32_t* tr = terms.r.data() + x0;
                int32_t* tg = terms.g.data() + x0;
                int32_t* tb = terms.b.data() + x0;
                // When x0 is off a chroma block boundary (x0 = 5 with sw = 1), the general fill
                // indexes chroma by x >> sw for each absolute column; otherwise spreadChromaRow
                // can start at sample cx0 and use relative indices, since (x0 + j) >> sw equals
                // cx0 + (j >> sw).
                if (x0 != cx0 << sw)
                    fillChromaTerms(cb, cr, sw, x0, x0 + n, w, terms);
                else if (sw == 0)
                    spreadChromaRow<0>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                else if (sw == 1)
                    spreadChromaRow<1>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                else
                    spreadChromaRow<2>(cb + cx0, cr + cx0, n, w, tr, tg, tb, oldCb, oldCr);
                termsRow = cy;
            }
            // Luma and terms both start at column x0, so words[0] is the pixel at x0.
            rgbRow(frame->data[0] + qsizetype(y) * frame->linesize[0] + x0, terms.r.data() + x0,
                   terms.g.data() + x0, terms.b.data() + x0, w.y, n, pixels.data());
            put(y, pixels.data(), n);
        }
    });
}

} // namespace

void toBgrExactly(const AVFrame* frame, uint8_t* bgr, qsizetype bgrStride, QRect box,
                  bool fullRange) {
    toPixelsExactly(frame, box, fullRange, [&](int y, const uint32_t* words, int n) {
        // Row y lands at the box's left column of its BGR row, three bytes per pixel.
        bgrRow(words, n, bgr + qsizetype(y) * bgrStride + qsizetype(box.left()) * 3);
    });
}

void toRgb32Exactly(const AVFrame* frame, uint8_t* rgb32, qsizetype stride, bool fullRange) {
    toPixelsExactly(frame, QRect(0, 0, frame->width, frame->height), fullRange,
                    [&](int y, const uint32_t* words, int n) {
                        uint32_t* row = reinterpret_cast<uint32_t*>(rgb32 + qsizetype(y) * stride);
                        // The words carry blue, green and red in their low three bytes; setting
                        // the top byte to 0xff gives the opaque alpha Format_RGB32 expects.
                        for (int x = 0; x < n; ++x)
                            row[x] = words[x] | 0xff000000u;
                    });
}

void applyColorTable(const uint8_t* table, bool perPixel, const uint8_t* from, qsizetype fromStride,
                     uint8_t* to, qsizetype toStride, QRect box) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const uint8_t* s = from + qsizetype(y) * fromStride + qsizetype(box.left()) * 3;
        uint8_t* d = to + qsizetype(y) * toStride + qsizetype(box.left()) * 3;
        // Per-byte table: blue, green and red each go through the same 256 entries.
        if (!perPixel) {
            for (int i = 0; i < box.width() * 3; ++i)
                d[i] = table[s[i]];
            continue;
        }
        for (int x = 0; x < box.width(); ++x, s += 3, d += 3) {
            // All three bytes are read before any is written, which is why from and to may be the
            // same picture.
            const unsigned b0 = s[0], b1 = s[1], b2 = s[2];
            // Per-pixel tables hold one 256-entry row per byte sum 0 to 765: a pixel (10, 20, 30)
            // picks row 60 and looks up each of its bytes there.
            const uint8_t* row = table + (b0 + b1 + b2) * 256u;
            d[0] = row[b0];
            d[1] = row[b1];
            d[2] = row[b2];
        }
    }
}

namespace {

// The kernel's description of a pass from frame into out, or nothing when the kernel cannot
// take it: chroma halved across, every weight inside a signed 16-bit word.
std::optional<FormulaPass> kernelPass(const AVFrame* frame, AVFrame* out,
                                      const AVPixFmtDescriptor* desc, const RgbWeights& rgb,
                                      const YuvWeights& yuv, const ColorFormula* formula) {
    // Falls back unless a formula is given and runs here, chroma is halved across and at most
    // halved down (4:2:2 or 4:2:0), the frame is at least 16 wide, and the luma weight lies in the
    // range the kernel assumes.
    if (!formula || !canRunFormulaKernel(*formula) || desc->log2_chroma_w != 1 ||
        desc->log2_chroma_h > 1 || frame->width < 16 || rgb.y < 65536 || rgb.y >= 131072)
        return std::nullopt;
    FormulaPass p;
    const int32_t* weights[3] = {yuv.y, yuv.cb, yuv.cr};
    int16_t* into[3] = {p.y, p.cb, p.cr};
    // Each set of RGB-to-YUV weights must fit signed 16-bit words; any set that does not sends the
    // whole pass to the row loops.
    for (int i = 0; i < 3; ++i)
        if (!writeback::wordWeights(weights[i][0], weights[i][1], weights[i][2], weights[i][3],
                                    into[i]))
            return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        p.in[i] = frame->data[i];
        p.inStride[i] = frame->linesize[i];
        p.out[i] = out->data[i];
        p.outStride[i] = out->linesize[i];
    }
    // The kernel takes whole runs of 16: a 1918-wide frame gives it 1904 columns and leaves 14 to
    // the row loops.
    p.width = frame->width & ~15;
    p.height = frame->height;
    p.log2ChromaH = desc->log2_chroma_h;
    p.wy = rgb.y;
    p.base = rgb.base();
    p.rV = rgb.rV;
    p.gU = rgb.gU;
    p.gV = rgb.gV;
    p.bU = rgb.bU;
    p.formula = *formula;
    return p;
}

} // namespace

bool colorPassFused(const AVFrame* frame, AVFrame* out, const uint8_t* table, bool perPixel,
                    bool fullRange, const ColorFormula* formula, const BoxPictures* boxes) {
    const AVPixFmtDescriptor* desc = planar8(AVPixelFormat(frame->format));
    if (!desc || frame->width <= 0 || frame->height <= 0)
        return false;
    const RgbWeights rgbWeights(fullRange);
    const YuvWeights yuvWeights(fullRange);
    const int width = frame->width, height = frame->height;
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    // Rounds up so that a half-covered last chroma row is included: height 1081 with sh = 1 gives
    // 541.
    const int chromaRows = (height + (1 << sh) - 1) >> sh;
    // The kernel takes the columns it can, 16 at a time; the rows below the rest.
    int x0 = 0;
    if (auto pass = kernelPass(frame, out, desc, rgbWeights, yuvWeights, formula)) {
        // The kernel writes the boxes' pixels on its way when it takes every column.
        std::vector<std::pair<int, int>> columns;
        // The kernel fills the boxes only when it covers every column; otherwise the function
        // returns false and the caller fills them.
        const bool fillBoxes = boxes && pass->width == width;
        if (fillBoxes) {
            // Each row starts with the empty span {width, 0} and grows to take in every box
            // crossing it, so two boxes on one row give one span that also covers the gap between
            // them.
            columns.assign(size_t(height), {width, 0});
            for (const QRect& box : boxes->boxes) {
                const QRect inside = box & QRect(0, 0, width, height);
                for (int y = inside.top(); y <= inside.bottom(); ++y) {
                    auto& [from, to] = columns[size_t(y)];
                    from = std::min(from, inside.left());
                    to = std::max(to, inside.right() + 1);
                }
            }
            pass->bgrBefore = boxes->before;
            pass->bgrAfter = boxes->after;
            pass->bgrStride = boxes->stride;
            pass->bgrColumns = columns.data();
        }
        // columns has to stay alive until this call returns, since the pass holds only a pointer
        // into it.
        runFormulaKernel(*pass, 0, chromaRows);
        x0 = pass->width;
        // Reaching here means the kernel covered every column, so the result is true exactly when
        // boxes were given.
        if (x0 == width)
            return fillBoxes;
    }
    // On the calling thread alone: the conversion's other threads keep the cores busy, and
    // bands on the pool cost more in hand-overs than they gain (measured with bench-composite:
    // mpeg4 at 720p, effects 3.2 ms of CPU a frame against 3.6 with bands).
    const auto rows = [&](int cyFirst, int cyEnd) {
        // x0 is 0 or a multiple of 16, so it falls on a chroma block boundary and cx0 is exact.
        const int cx0 = x0 >> sw;
        const int n = width - x0;
        const size_t columns = size_t(n);
        ChromaTerms terms(columns);
        int32_t* tr = terms.r.data();
        int32_t* tg = terms.g.data();
        int32_t* tb = terms.b.data();
        std::vector<uint32_t> pixels(columns * 2);
        uint32_t* before = pixels.data();
        uint32_t* after = before + columns;
        // sums holds four arrays of n: old Cb, old Cr, and the two running sums of chroma shares.
        std::vector<int32_t> sums(columns * 4);
        int32_t* oldCb = sums.data();
        int32_t* oldCr = oldCb + columns;
        int32_t* cbSum = oldCr + columns;
        int32_t* crSum = cbSum + columns;
        for (int cy = cyFirst; cy < cyEnd; ++cy) {
            const uint8_t* cb = frame->data[1] + qsizetype(cy) * frame->linesize[1] + cx0;
            const uint8_t* cr = frame->data[2] + qsizetype(cy) * frame->linesize[2] + cx0;
            switch (sw) {
            case 0:
                spreadChromaRow<0>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            case 1:
                spreadChromaRow<1>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            default:
                spreadChromaRow<2>(cb, cr, n, rgbWeights, tr, tg, tb, oldCb, oldCr);
                break;
            }
            // The sums restart for each chroma row and collect the shares of the one to 2^sh pixel
            // rows it covers.
            std::fill(cbSum, cbSum + n, 0);
            std::fill(crSum, crSum + n, 0);
            // The last chroma row may cover fewer pixel rows: with height 1081 and sh = 1, chroma
            // row 540 covers only row 1080.
            const int yFrom = cy << sh, yTo = std::min(height, (cy + 1) << sh);
            for (int y = yFrom; y < yTo; ++y) {
                const uint8_t* luma = frame->data[0] + qsizetype(y) * frame->linesize[0] + x0;
                rgbRow(luma, tr, tg, tb, rgbWeights.y, n, before);
                // Each row goes to RGB, through the table and back: backRow writes the new luma of
                // changed pixels, keeps that of unchanged ones, and adds each pixel's chroma
                // share.
                tableRow(table, perPixel, n, before, after);
                backRow(luma, before, after, oldCb, oldCr, yuvWeights, n,
                        out->data[0] + qsizetype(y) * out->linesize[0] + x0, cbSum, crSum);
            }
            uint8_t* outCb = out->data[1] + qsizetype(cy) * out->linesize[1] + cx0;
            uint8_t* outCr = out->data[2] + qsizetype(cy) * out->linesize[2] + cx0;
            // rows is passed so that the mean divides by the shares actually summed, K times the
            // pixel rows of this block.
            const int rows = yTo - yFrom;
            switch (sw) {
            case 0:
                chromaSamplesRow<0>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            case 1:
                chromaSamplesRow<1>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            default:
                chromaSamplesRow<2>(cbSum, crSum, n, rows, outCb, outCr);
                break;
            }
        }
    };
    // The whole picture goes through in one call on this thread.
    rows(0, chromaRows);
    return false;
}

} // namespace vorlin::media
