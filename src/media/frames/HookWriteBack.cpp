/*
 * Writes the pixels that differ between two BGR24 copies of a picture back into an AVFrame, inside
 * a box clipped to the frame. The copies are named before and after, with three bytes per pixel,
 * blue first, indexed in picture coordinates. RGB formats take each changed pixel's levels
 * directly. YUV formats get BT.601 luma for each changed pixel, and each chroma sample becomes the
 * mean over its block of the new chroma of changed pixels and the old sample for the rest. Planar
 * layouts of one sample per byte or 16-bit word run writePlanarRows over bands of chroma rows, and
 * 8-bit pictures may hand block-aligned interiors to a vector kernel; other layouts go through
 * Component's per-sample get and put.
 */
#include "media/frames/HookWriteBack.h"

#include "media/frames/HookWriteBackRows.h"
#include "media/frames/RowBands.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace vorlin::media {

namespace {

// Where one component of a picture lives, and how it is stored.
struct Component {
    uint8_t* data = nullptr;
    int linesize = 0;
    // step, offset and shift come straight from the AVComponentDescriptor: bytes between
    // horizontally adjacent samples, byte offset of the first sample, and bit position inside a
    // wide word; maxValue doubles as the bit mask.
    int step = 0;
    int offset = 0;
    int shift = 0;
    unsigned maxValue = 255;
    bool wide = false; // stored in a 16-bit word (with other bits kept) rather than a byte

    uint8_t* at(int x, int y) const { return data + qsizetype(y) * linesize + x * step + offset; }

    unsigned get(int x, int y) const {
        const uint8_t* p = at(x, y);
        if (!wide)
            return *p;
        // A wide sample is read as a native-order 16-bit word through memcpy, so unaligned
        // positions work; canWriteBackExactly refuses deep formats stored in the other byte order.
        uint16_t word = 0;
        std::memcpy(&word, p, 2);
        return (word >> shift) & maxValue;
    }

    void put(int x, int y, unsigned value) const {
        uint8_t* p = at(x, y);
        if (!wide) {
            *p = uint8_t(value);
            return;
        }
        uint16_t word = 0;
        std::memcpy(&word, p, 2);
        // Only this component's bits are cleared and replaced, so other bits sharing the word
        // survive; value is expected to be at most maxValue.
        word = uint16_t((word & ~(maxValue << shift)) | (value << shift));
        std::memcpy(p, &word, 2);
    }
};

// Accepts plain bytes, or deeper samples that still fit one 16-bit word once shifted, e.g. depth
// 10 with shift 6 (10 + 6 = 16); depths below 8 and shifted 8-bit samples are refused.
bool usable(const AVComponentDescriptor& c) {
    if (c.depth == 8 && c.shift == 0)
        return true;
    return c.depth > 8 && c.depth + c.shift <= 16;
}

Component component(AVFrame* picture, const AVPixFmtDescriptor* desc, int index) {
    const AVComponentDescriptor& c = desc->comp[index];
    Component out;
    out.data = picture->data[c.plane];
    out.linesize = picture->linesize[c.plane];
    out.step = c.step;
    out.offset = c.offset;
    out.shift = c.shift;
    // Depth 10 gives maxValue 1023, used both as the clamp in meanLevel and as the mask in get and
    // put.
    out.maxValue = (1u << c.depth) - 1;
    out.wide = c.depth > 8;
    return out;
}

using writeback::kShift;

// r, g, b weights and an offset in 1/2^kShift levels of one component.
struct Weights {
    int64_t r = 0, g = 0, b = 0, offset = 0;

    // The result is a level scaled by 2^kShift.
    int64_t of(int red, int green, int blue) const {
        return r * red + g * green + b * blue + offset;
    }
};

int64_t fixed(double v) {
    return std::llround(v * double(1 << kShift));
}

// Y, Cb and Cr of BT.601 at a bit depth, in limited or full range.
void yuvWeights(int depth, bool fullRange, Weights* y, Weights* cb, Weights* cr) {
    // Worked case: white (255, 255, 255) at 8-bit limited range gives Y = 16 + 219/255 * 255 =
    // 235, and Cb = Cr = 128 because each chroma component's r, g and b weights sum to zero.
    constexpr double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
    const double scale = double(1 << (depth - 8));
    // Limited range maps 0..255 to a 219-level Y span and a 224-level chroma span at 8 bits,
    // scaled by 2^(depth-8); full range stretches 0..255 to 0..2^depth-1.
    const double yScale = fullRange ? double((1 << depth) - 1) / 255.0 : scale * 219.0 / 255.0;
    const double cScale = fullRange ? double((1 << depth) - 1) / 255.0 : scale * 224.0 / 255.0;
    const double yOffset = fullRange ? 0.0 : 16.0 * scale;
    // Chroma is centred on half the range: 128 at 8 bits, 512 at 10.
    const double cOffset = double(1 << (depth - 1));
    *y = {fixed(kr * yScale), fixed(kg * yScale), fixed(kb * yScale), fixed(yOffset)};
    // Cb = (B - Y') / (2 (1 - kb)), Cr = (R - Y') / (2 (1 - kr)), before scaling.
    const double bDiv = 2.0 * (1.0 - kb), rDiv = 2.0 * (1.0 - kr);
    *cb = {fixed(-kr / bDiv * cScale), fixed(-kg / bDiv * cScale),
           fixed((1.0 - kb) / bDiv * cScale), fixed(cOffset)};
    *cr = {fixed((1.0 - kr) / rDiv * cScale), fixed(-kg / rDiv * cScale),
           fixed(-kb / rDiv * cScale), fixed(cOffset)};
}

// Rounds a non-negative sum of `count` values in 1/2^kShift levels to their mean.
unsigned meanLevel(int64_t sum, int count, unsigned maxValue) {
    // Example with count 4 and levels 100, 100, 101, 101: the sum is 402 << kShift, adding div / 2
    // and shifting by kShift + 2 gives 101, so halves round up; the result is clamped to maxValue.
    const int64_t div = int64_t(count) << kShift;
    if (sum < 0)
        return 0;
    // Blocks are mostly of 1, 2, 4 or 8 pixels: a shift rather than a division.
    const int64_t v = (count & (count - 1)) == 0
                          ? (sum + div / 2) >> std::countr_zero(uint64_t(div))
                          : (sum + div / 2) / div;
    return unsigned(std::min<int64_t>(v, maxValue));
}

// The common case, planes of one sample per byte or 16-bit word: the chroma rows from cyFrom
// up to cyTo, row by row, each chroma row's sums gathered while its pixel rows are visited.
// Acc holds a sum of a block's values in 1/2^kShift levels (32 bits suffice for 8-bit samples).
template <typename Sample, typename Acc>
void writePlanarRows(AVFrame* picture, const AVPixFmtDescriptor* desc, const uint8_t* before,
                     qsizetype beforeStride, const uint8_t* after, qsizetype afterStride, QRect box,
                     int cyFrom, int cyTo, const Weights& weightsY, const Weights& weightsCb,
                     const Weights& weightsCr) {
    // Each level's share of Y, Cb and Cr, offsets (and Y's rounding) in the red tables.
    struct Tables {
        // Lookups indexed by the 8-bit blue, green and red levels replace three multiplications
        // per pixel and component.
        Acc r[256], g[256], b[256];
        void fill(const Weights& w, int64_t extra) {
            for (int i = 0; i < 256; ++i) {
                r[i] = Acc(w.r * i + w.offset + extra);
                g[i] = Acc(w.g * i);
                b[i] = Acc(w.b * i);
            }
        }
        Acc of(const uint8_t* bgr) const { return b[bgr[0]] + g[bgr[1]] + r[bgr[2]]; }
    };
    auto tables = std::make_unique<Tables[]>(3);
    Tables& ty = tables[0];
    Tables& tcb = tables[1];
    Tables& tcr = tables[2];
    // Only Y gets the rounding half, because luma is shifted down per pixel; chroma sums are
    // rounded later by meanLevel.
    ty.fill(weightsY, 1 << (kShift - 1));
    tcb.fill(weightsCb, 0);
    tcr.fill(weightsCr, 0);
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    const unsigned maxValue = (1u << desc->comp[0].depth) - 1;
    // Chroma columns spanned by the box; box.right() is inclusive, so a box from 3 to 40 with sw =
    // 1 covers columns 1 to 20.
    const int cx0 = box.left() >> sw, cx1 = box.right() >> sw;
    const int columns = cx1 - cx0 + 1;
    std::vector<Acc> sumCb(static_cast<size_t>(columns)), sumCr(static_cast<size_t>(columns));
    std::vector<int> changed(static_cast<size_t>(columns));
    const auto plane = [&](int index, int y) {
        const AVComponentDescriptor& c = desc->comp[index];
        return reinterpret_cast<Sample*>(picture->data[c.plane] +
                                         qsizetype(y) * picture->linesize[c.plane]);
    };
    // Byte span of the box in a BGR24 row, so a whole unchanged pixel row is skipped with one
    // memcmp.
    const size_t from = size_t(box.left()) * 3, bytes = size_t(box.width()) * 3;
    for (int cy = cyFrom; cy < cyTo; ++cy) {
        // Pixel rows of chroma row cy clipped to the box; rows of the block outside it count as
        // unchanged through kept below.
        const int y0 = std::max(box.top(), cy << sh);
        const int y1 = std::min(box.bottom() + 1, (cy + 1) << sh);
        bool any = false;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* pb = before + y * beforeStride;
            const uint8_t* pa = after + y * afterStride;
            if (std::memcmp(pb + from, pa + from, bytes) == 0)
                continue;
            // Clearing waits for the first changed row, so a chroma row without changes costs only
            // the memcmp calls and its chroma samples are left untouched.
            if (!any) {
                std::fill(sumCb.begin(), sumCb.end(), 0);
                std::fill(sumCr.begin(), sumCr.end(), 0);
                std::fill(changed.begin(), changed.end(), 0);
                any = true;
            }
            Sample* luma = plane(0, y);
            // Block by block, so that the sums of a block stay in registers.
            for (int cx = cx0; cx <= cx1; ++cx) {
                // Pixels of block cx that lie inside the box; at the box edges the block is
                // partial.
                const int xFrom = std::max(box.left(), cx << sw);
                const int xTo = std::min(box.right() + 1, (cx + 1) << sw);
                Acc cbBlock = 0, crBlock = 0;
                int n = 0;
                for (int x = xFrom; x < xTo; ++x) {
                    const uint8_t* b = pb + x * 3;
                    const uint8_t* a = pa + x * 3;
                    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                        continue;
                    // The red table holds Y's offset and rounding half, so the shift rounds to
                    // nearest; Y's weights and offset are non-negative, so only the upper clamp is
                    // needed.
                    luma[x] = Sample(std::min<Acc>(ty.of(a) >> kShift, Acc(maxValue)));
                    cbBlock += tcb.of(a);
                    crBlock += tcr.of(a);
                    ++n;
                }
                // Block totals reach the column sums only when the block changed, so changed[col]
                // counts the changed pixels of the whole chroma block across its pixel rows.
                if (n) {
                    const size_t col = size_t(cx - cx0);
                    sumCb[col] += cbBlock;
                    sumCr[col] += crBlock;
                    changed[col] += n;
                }
            }
        }
        if (!any)
            continue;
        // The sample covers these pixels; those outside the box are unchanged.
        const int height = std::min(picture->height, (cy + 1) << sh) - (cy << sh);
        Sample* cb = plane(1, cy);
        Sample* cr = plane(2, cy);
        for (int col = 0; col < columns; ++col) {
            const int n = changed[size_t(col)];
            if (!n)
                continue;
            const int cx = cx0 + col;
            // Block size clipped at the picture's right and bottom edges; at width 1919 with sw =
            // 1 the last column covers one pixel.
            const int count = (std::min(picture->width, (cx + 1) << sw) - (cx << sw)) * height;
            // Each unchanged pixel, including those outside the box, adds the old sample at full
            // weight: a 2x2 block with one pixel changed to Cb 200 and old sample 100 gives (200 +
            // 3 * 100) / 4 = 125.
            const int64_t kept = count - n;
            cb[cx] = Sample(meanLevel(
                int64_t(sumCb[size_t(col)]) + kept * (int64_t(cb[cx]) << kShift), count, maxValue));
            cr[cx] = Sample(meanLevel(
                int64_t(sumCr[size_t(col)]) + kept * (int64_t(cr[cx]) << kShift), count, maxValue));
        }
    }
}

// Chroma rows [cyFrom, cyTo) of an 8-bit picture: the blocks of 8 whole pixels inside the
// box by the vector kernel, the edges around them by the scalar code. False when the kernel
// cannot take the picture; nothing is written then.
bool writeVectorRows(AVFrame* picture, const AVPixFmtDescriptor* desc, const uint8_t* before,
                     qsizetype beforeStride, const uint8_t* after, qsizetype afterStride, QRect box,
                     int cyFrom, int cyTo, const Weights& wy, const Weights& wcb,
                     const Weights& wcr) {
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    // The kernel takes only chroma that is full or halved in each direction, and needs a kernel
    // level above scalar.
    if (sw > 1 || sh > 1 || writeback::vectorKernelLevel() == CpuLevel::Scalar)
        return false;
    writeback::Planar8 p;
    const Weights* weights[3] = {&wy, &wcb, &wcr};
    for (int c = 0; c < 3; ++c) {
        // Y carries the same rounding half as in writePlanarRows; if any weight does not fit its
        // 16-bit form, the whole band falls back to the scalar path.
        const int64_t offset = weights[c]->offset + (c == 0 ? 1 << (kShift - 1) : 0);
        if (!writeback::wordWeights(weights[c]->r, weights[c]->g, weights[c]->b, offset,
                                    p.weights[c]))
            return false;
        // Planes are indexed by component number; this matches because the caller is only reached
        // for formats where plainSampleBytes checked plane == index.
        p.plane[c] = picture->data[c];
        p.linesize[c] = picture->linesize[c];
    }
    p.before = before;
    p.beforeStride = beforeStride;
    p.after = after;
    p.afterStride = afterStride;
    p.log2ChromaW = sw;
    p.log2ChromaH = sh;
    const int block = 1 << sw;
    // x0 is box.left() rounded up to a chroma block, and x1 adds the largest multiple of 8 pixels
    // that still ends inside the box: box 3..40 with sw = 1 gives x0 = 4 and x1 = 36, leaving 3
    // and 36..40 to the scalar code.
    const int x0 = (box.left() + block - 1) / block * block;
    const int x1 = x0 + std::max(0, box.right() + 1 - x0) / 8 * 8;
    // Chroma rows whose pixel rows all lie inside the box, limited to this band.
    const int in0 = std::max(cyFrom, (box.top() + (1 << sh) - 1) >> sh);
    const int in1 = std::max(in0, std::min(cyTo, (box.bottom() + 1) >> sh));
    // With no interior, false lets the caller run the scalar code over the whole band.
    if (x1 <= x0 || in1 <= in0)
        return false;
    const auto scalar = [&](QRect part, int from, int to) {
        if (from < to && !part.isEmpty())
            writePlanarRows<uint8_t, int32_t>(picture, desc, before, beforeStride, after,
                                              afterStride, part, from, to, wy, wcb, wcr);
    };
    // The scalar parts and the kernel split the band without overlap. Since x0 and x1 are block
    // multiples and in0, in1 are whole chroma rows, no chroma sample is split between them;
    // otherwise each side would count the other's changes as kept old values.
    scalar(box, cyFrom, in0);
    scalar(box, in1, cyTo);
    // When x0 equals box.left(), or x1 is box.right() + 1, the strip is empty and skipped.
    scalar(QRect(QPoint(box.left(), box.top()), QPoint(x0 - 1, box.bottom())), in0, in1);
    scalar(QRect(QPoint(x1, box.top()), QPoint(box.right(), box.bottom())), in0, in1);
    writeback::writeRowsVector(p, x0, x1, in0, in1);
    return true;
}

// Splits the box's chroma rows into bands over the thread pool; a whole changed HD picture
// takes a few milliseconds on one core.
template <typename Sample, typename Acc>
void writePlanarYuv(AVFrame* picture, const AVPixFmtDescriptor* desc, const uint8_t* before,
                    qsizetype beforeStride, const uint8_t* after, qsizetype afterStride, QRect box,
                    const Weights& wy, const Weights& wcb, const Weights& wcr, WriteBackCode code) {
    const int sh = desc->log2_chroma_h;
    // Bands are cut in chroma rows, so each chroma sample and the pixel rows feeding it belong to
    // one band, and bands write disjoint samples.
    const int cyFrom = box.top() >> sh, cyTo = (box.bottom() >> sh) + 1;
    const qsizetype pixels = qsizetype(box.width()) * box.height();
    // The second argument is true only for boxes of at least 100000 pixels.
    forRowBands(cyTo - cyFrom, pixels >= 100000, [&](int bandFirst, int bandEnd) {
        const int first = cyFrom + bandFirst, end = cyFrom + bandEnd;
        // The vector kernel handles only 8-bit samples, and only when Fastest is asked for.
        if constexpr (std::is_same_v<Sample, uint8_t>) {
            if (code == WriteBackCode::Fastest &&
                writeVectorRows(picture, desc, before, beforeStride, after, afterStride, box, first,
                                end, wy, wcb, wcr))
                return;
        }
        writePlanarRows<Sample, Acc>(picture, desc, before, beforeStride, after, afterStride, box,
                                     first, end, wy, wcb, wcr);
    });
}

// Planes of one sample per byte or per 16-bit word, nothing else in them.
int plainSampleBytes(const AVPixFmtDescriptor* desc) {
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_RGB))
        return 0;
    const int bytes = desc->comp[0].depth > 8 ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        // Y, Cb and Cr must each sit alone in plane i, with equal depth and no padding or shift;
        // interleaved Cb/Cr planes or high-bit-aligned samples give 0.
        if (c.plane != i || c.step != bytes || c.offset != 0 || c.shift != 0 ||
            c.depth != desc->comp[0].depth)
            return 0;
    }
    return bytes;
}

} // namespace

bool writeback::wordWeights(int64_t red, int64_t green, int64_t blue, int64_t offset,
                            int16_t out[4]) {
    // The offset is kept in units of 256, so it must be an exact multiple; out may be partly
    // written when false is returned.
    const int64_t values[4] = {red, green, blue, offset / 256};
    if (offset % 256 != 0)
        return false;
    for (int k = 0; k < 4; ++k) {
        if (values[k] < INT16_MIN || values[k] > INT16_MAX)
            return false;
        out[k] = int16_t(values[k]);
    }
    return true;
}

void writeback::bt601Weights(int depth, bool fullRange, int64_t y[4], int64_t cb[4],
                             int64_t cr[4]) {
    // Gives the same weights the write-back uses, in r, g, b, offset order, with no rounding half
    // in Y.
    Weights w[3];
    yuvWeights(depth, fullRange, &w[0], &w[1], &w[2]);
    int64_t* out[3] = {y, cb, cr};
    for (int c = 0; c < 3; ++c) {
        out[c][0] = w[c].r;
        out[c][1] = w[c].g;
        out[c][2] = w[c].b;
        out[c][3] = w[c].offset;
    }
}

bool canWriteBackExactly(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // At least three components are required, since Y, Cb, Cr or R, G, B are all written.
    if (!desc || desc->nb_components < 3)
        return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                       AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER) ||
        format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE)
        return false;
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // Deep samples in the non-native byte order would be misread by Component's native 16-bit
    // access; 8-bit samples have no byte order.
    const bool otherOrder = !(desc->flags & AV_PIX_FMT_FLAG_BE);
#else
    const bool otherOrder = desc->flags & AV_PIX_FMT_FLAG_BE;
#endif
    if (otherOrder && desc->comp[0].depth > 8)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!usable(desc->comp[i]))
            return false;
    return true;
}

void writeBackChanges(AVFrame* picture, const uint8_t* before, qsizetype beforeStride,
                      const uint8_t* after, qsizetype afterStride, QRect box, bool fullRange,
                      WriteBackCode code) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    // Clipping first keeps every index below inside the picture; an empty result writes nothing.
    box &= QRect(0, 0, picture->width, picture->height);
    if (!desc || box.isEmpty())
        return;
    const Component c0 = component(picture, desc, 0);
    const Component c1 = component(picture, desc, 1);
    const Component c2 = component(picture, desc, 2);
    // Both buffers are indexed in picture coordinates, so they must cover the picture's rows, not
    // only the box.
    const auto changedAt = [&](int x, int y) {
        return std::memcmp(before + y * beforeStride + x * 3, after + y * afterStride + x * 3, 3) !=
               0;
    };

    // RGB has no subsampling to average: each changed pixel is written alone, and unchanged ones
    // are not touched.
    if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
        // Components 0, 1, 2 are red, green and blue; levels are stretched to the depth.
        const auto level = [](int v, unsigned maxValue) {
            // Stretches 0..255 to 0..maxValue: 255 at 10 bits gives (255 * 1023 + 127) / 255 =
            // 1023.
            return maxValue == 255 ? unsigned(v) : (unsigned(v) * maxValue + 127) / 255;
        };
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                if (!changedAt(x, y))
                    continue;
                const uint8_t* p = after + y * afterStride + x * 3;
                // BGR24 stores blue first, so p[2] is red.
                c0.put(x, y, level(p[2], c0.maxValue));
                c1.put(x, y, level(p[1], c1.maxValue));
                c2.put(x, y, level(p[0], c2.maxValue));
            }
        return;
    }

    Weights wy, wcb, wcr;
    yuvWeights(desc->comp[0].depth, fullRange, &wy, &wcb, &wcr);
    // 1 or 2 means a plain planar layout; 0 leaves the format to the Component loop below.
    switch (plainSampleBytes(desc)) {
    case 1:
        writePlanarYuv<uint8_t, int32_t>(picture, desc, before, beforeStride, after, afterStride,
                                         box, wy, wcb, wcr, code);
        return;
    case 2:
        writePlanarYuv<uint16_t, int64_t>(picture, desc, before, beforeStride, after, afterStride,
                                          box, wy, wcb, wcr, code);
        return;
    default:
        break;
    }
    // Whole chroma blocks are visited, including their pixels outside the box, with each sample
    // read and written through Component.
    const int sw = desc->log2_chroma_w, sh = desc->log2_chroma_h;
    for (int cy = box.top() >> sh; cy <= box.bottom() >> sh; ++cy) {
        const int y0 = cy << sh, y1 = std::min(picture->height, (cy + 1) << sh);
        for (int cx = box.left() >> sw; cx <= box.right() >> sw; ++cx) {
            const int x0 = cx << sw, x1 = std::min(picture->width, (cx + 1) << sw);
            int changed = 0;
            int64_t sumCb = 0, sumCr = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    if (!changedAt(x, y))
                        continue;
                    const uint8_t* p = after + y * afterStride + x * 3;
                    const int b = p[0], g = p[1], r = p[2];
                    // With count 1, meanLevel adds the rounding half that wy lacks and clamps to
                    // the depth.
                    c0.put(x, y, meanLevel(wy.of(r, g, b), 1, c0.maxValue));
                    sumCb += wcb.of(r, g, b);
                    sumCr += wcr.of(r, g, b);
                    ++changed;
                }
            if (!changed)
                continue;
            // Block size is clipped to the picture as in writePlanarRows; unchanged pixels
            // contribute the old sample.
            const int count = (x1 - x0) * (y1 - y0);
            const int64_t kept = count - changed;
            c1.put(
                cx, cy,
                meanLevel(sumCb + kept * (int64_t(c1.get(cx, cy)) << kShift), count, c1.maxValue));
            c2.put(
                cx, cy,
                meanLevel(sumCr + kept * (int64_t(c2.get(cx, cy)) << kShift), count, c2.maxValue));
        }
    }
}

} // namespace vorlin::media
