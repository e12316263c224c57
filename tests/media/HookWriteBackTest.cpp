// Writing the hook's changed pixels back into pictures of the formats decoders deliver.
#include "media/frames/HookWriteBack.h"
#include "media/CpuLevelTestSupport.h"
#include "media/FFmpegPtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace vorlin::media;

namespace {

// Odd sizes: the last chroma samples cover fewer pixels.
constexpr int kW = 23, kH = 15;
// Each row holds kW*3 = 69 bytes of BGR plus 7 bytes of padding, so the stride is 76; the padding
// makes any code that assumes packed rows read the wrong pixels.
constexpr int kStride = kW * 3 + 7;

using Bgr = std::vector<uint8_t>;

// Allocates a frame of the target format at the input's size and scales into it, with every
// failure reported as a non-fatal expectation; when no context can be made, the frame comes back
// allocated but unconverted.
FramePtr convert(const AVFrame* in, AVPixelFormat to) {
    FramePtr out(av_frame_alloc());
    out->format = to;
    out->width = in->width;
    out->height = in->height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
    // Nearest chroma and exact rounding: each pixel reads its own samples.
    SwsPtr sws(sws_getContext(in->width, in->height, AVPixelFormat(in->format), in->width,
                              in->height, to, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                              nullptr, nullptr));
    EXPECT_TRUE(sws);
    if (sws)
        sws_scale(sws.get(), in->data, in->linesize, 0, in->height, out->data, out->linesize);
    return out;
}

// Copies the padded kStride rows of a BGR buffer into a BGR24 frame, dropping the 7 padding bytes
// of each row, because the frame's linesize comes from the allocator.
FramePtr bgrFrame(const Bgr& pixels) {
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_BGR24;
    f->width = kW;
    f->height = kH;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    for (int y = 0; y < kH; ++y)
        std::copy_n(pixels.data() + y * kStride, kW * 3, f->data[0] + y * f->linesize[0]);
    return f;
}

// The same picture with every pixel holding its own chroma sample, read through the format's
// description: the conversion to BGR then cannot take a pixel's chroma from its neighbour.
FramePtr fullChroma(const AVFrame* picture) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    const bool full =
        picture->format == AV_PIX_FMT_YUVJ420P || picture->format == AV_PIX_FMT_YUVJ422P;
    FramePtr out(av_frame_alloc());
    // The copy keeps the sample depth (10-bit 4:4:4 above 8 bits, else 8-bit 4:4:4) and keeps full
    // range for the two J formats, so converting the copy gives the same colours as the picture.
    out->format = desc->comp[0].depth > 8 ? AV_PIX_FMT_YUV444P10LE
                  : full                  ? AV_PIX_FMT_YUVJ444P
                                          : AV_PIX_FMT_YUV444P;
    out->width = picture->width;
    out->height = picture->height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
    // Reading through the descriptor also covers NV12, P010 and YUYV, whose chroma samples are
    // interleaved rather than in planes of their own.
    const uint8_t* data[4] = {picture->data[0], picture->data[1], picture->data[2],
                              picture->data[3]};
    for (int c = 0; c < 3; ++c) {
        // Luma is read at full resolution; chroma is read at the sample that covers the pixel,
        // e.g. in 4:2:0 pixel (5,3) reads chroma sample (2,1).
        const int sw = c ? desc->log2_chroma_w : 0, sh = c ? desc->log2_chroma_h : 0;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x) {
                uint16_t v = 0;
                // Reads a single component value into a 16-bit slot, so 8-bit and 10-bit samples
                // both fit.
                av_read_image_line2(&v, data, picture->linesize, desc, x >> sw, y >> sh, c, 1, 0,
                                    2);
                uint8_t* at = out->data[c] + y * out->linesize[c];
                // Wide samples take two bytes each, at x*2 in the row; 8-bit samples take one byte
                // at x.
                if (desc->comp[0].depth > 8)
                    std::memcpy(at + x * 2, &v, 2);
                else
                    at[x] = uint8_t(v);
            }
    }
    return out;
}

// RGB formats convert straight to BGR; YUV formats are first expanded to 4:4:4. The result is
// copied into a zero-padded kStride buffer, the same layout as the source, so buffers compare byte
// for byte.
Bgr bgrOf(const AVFrame* picture) {
    FramePtr full;
    if (!(av_pix_fmt_desc_get(AVPixelFormat(picture->format))->flags & AV_PIX_FMT_FLAG_RGB)) {
        full = fullChroma(picture);
        picture = full.get();
    }
    const FramePtr f = convert(picture, AV_PIX_FMT_BGR24);
    Bgr out(size_t(kStride) * kH, 0);
    for (int y = 0; y < kH; ++y)
        std::copy_n(f->data[0] + y * f->linesize[0], kW * 3, out.data() + y * kStride);
    return out;
}

class WriteBack : public testing::TestWithParam<AVPixelFormat> {};

// Changed pixels come back within 2 levels of what the hook drew; every other pixel, in a
// picture of mid-tones and saturated colours, keeps exactly the samples it had.
TEST_P(WriteBack, ChangedPixelsComeBackAndOthersKeepTheirSamples) {
    // Every listed format must be one that the write-back handles exactly; otherwise there is
    // nothing to test.
    const AVPixelFormat format = GetParam();
    ASSERT_TRUE(canWriteBackExactly(format)) << av_get_pix_fmt_name(format);
    Bgr source(size_t(kStride) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = source.data() + y * kStride + x * 3;
            // Blue rises by 11 per column (up to 242 at x=22), green by 5 per row (128 to 198),
            // and red is 250 on the left 11 columns and 40 on the rest.
            p[0] = uint8_t(x * 11);
            p[1] = uint8_t(128 + y * 5);
            p[2] = uint8_t(x < kW / 2 ? 250 : 40);
        }
    // before is the decoded picture as read back in BGR, not the source, so that the format's own
    // rounding is never counted as a change.
    const FramePtr decoded = convert(bgrFrame(source).get(), format);
    const Bgr before = bgrOf(decoded.get());

    // Areas from an even row and a column divisible by 4, in blocks of 4x2 pixels, cover
    // whole chroma samples in every subsampling.
    const QRect red(4, 2, 8, 4), grey(16, 8, 4, 4);
    Bgr after = before;
    // QRect's right and bottom are inclusive, so red covers x 4..11 and y 2..5, and grey covers x
    // 16..19 and y 8..11.
    const auto paint = [&](const QRect& r, int b, int g, int rd) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                uint8_t* p = after.data() + y * kStride + x * 3;
                p[0] = uint8_t(b);
                p[1] = uint8_t(g);
                p[2] = uint8_t(rd);
            }
    };
    paint(red, 0, 0, 254);
    paint(grey, 128, 128, 128);

    // The clone shares the decoded frame's buffers; making it writable gives it buffers of its
    // own, so decoded stays unchanged.
    FramePtr picture(av_frame_clone(decoded.get()));
    ASSERT_GE(av_frame_make_writable(picture.get()), 0);
    // Only the two J formats are full range; the flag tells the write-back which range the
    // picture's samples use.
    const bool fullRange = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P;
    // The box is the union (4,2)-(19,11), which also holds unpainted pixels between the two areas;
    // before and after agree there, so those pixels must be left alone.
    writeBackChanges(picture.get(), before.data(), kStride, after.data(), kStride, red.united(grey),
                     fullRange);
    const Bgr result = bgrOf(picture.get());

    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Painted pixels get a 2-level tolerance for YUV rounding; all others must keep their
            // exact value.
            const bool painted = red.contains(x, y) || grey.contains(x, y);
            for (int k = 0; k < 3; ++k) {
                const int i = y * kStride + x * 3 + k;
                if (painted)
                    EXPECT_NEAR(result[size_t(i)], after[size_t(i)], 2)
                        << "pixel " << x << "," << y << " byte " << k;
                else
                    EXPECT_EQ(result[size_t(i)], before[size_t(i)])
                        << "pixel " << x << "," << y << " byte " << k;
            }
        }
}

// Sixteen formats cover planar, semi-planar, packed, 10-bit and RGB layouts; the name generator
// uses the format's name, so a failure names its format.
INSTANTIATE_TEST_SUITE_P(HookWriteBack, WriteBack,
                         testing::Values(AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P,
                                         AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P,
                                         AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV411P,
                                         AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE,
                                         AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUYV422,
                                         AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRP,
                                         AV_PIX_FMT_RGB48LE, AV_PIX_FMT_GBRP10LE),
                         [](const testing::TestParamInfo<AVPixelFormat>& info) {
                             return std::string(av_get_pix_fmt_name(info.param));
                         });

// The tests of the vector kernels, once per instruction-set level.
class HookWriteBackAtLevel : public cputest::AtEveryCpuLevel {};

VORLIN_AT_EVERY_CPU_LEVEL(HookWriteBackAtLevel);

// The vector code must give the portable code's pictures byte for byte: odd sizes and box
// edges (handled by both codes side by side), sparse and dense changes, both ranges.
TEST_P(HookWriteBackAtLevel, FastestCodeGivesThePortableCodesPicturesExactly) {
    // Odd sizes and a 5-byte row padding (stride 236) put ragged tails on both the vector and the
    // portable code.
    constexpr int w = 77, h = 41, stride = w * 3 + 5;
    // A fixed seed makes every random picture and change the same on each run.
    std::mt19937 random(7);
    const auto byte = [&] {
        return uint8_t(random() & 0xff);
    };
    Bgr before(size_t(stride) * h);
    for (uint8_t& v : before)
        v = byte();
    struct Change {
        const char* name;
        int percent; // share of the pixels changed, at random
    };
    const Change changes[] = {{"none", 0}, {"sparse", 5}, {"half", 50}, {"all", 100}};
    // The boxes are the whole picture, a large box at an odd offset, and two small ones: (9,4,8,2)
    // starts on an odd column, and (10,5,7,3) has an odd row, width and height.
    const QRect boxes[] = {QRect(0, 0, w, h), QRect(3, 1, 61, 38), QRect(9, 4, 8, 2),
                           QRect(10, 5, 7, 3)};
    for (const AVPixelFormat format :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
          AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ444P}) {
        FramePtr decoded(av_frame_alloc());
        decoded->format = format;
        decoded->width = w;
        decoded->height = h;
        ASSERT_GE(av_frame_get_buffer(decoded.get(), 0), 0);
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
        for (int p = 0; p < 3; ++p) {
            // Chroma planes have ceil(h / 2^shift) rows, e.g. 21 of 41 in 4:2:0; filling
            // linesize*rows bytes also fills the padding, so both clones start byte-identical.
            const int rows = p ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
            for (int i = 0; i < decoded->linesize[p] * rows; ++i)
                decoded->data[p][i] = byte();
        }
        for (const Change& change : changes)
            for (const QRect& box : boxes) {
                Bgr after = before;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (int(random() % 100) < change.percent) {
                            // One byte or all three, so that every byte's flag counts.
                            uint8_t* px = after.data() + y * stride + x * 3;
                            // XOR with 1..255 always changes the chosen byte; in half the cases
                            // all three bytes are then replaced by fresh random values.
                            px[random() % 3] ^= uint8_t(1 + random() % 255);
                            if (random() % 2)
                                px[0] = byte(), px[1] = byte(), px[2] = byte();
                        }
                const bool full = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ444P;
                FramePtr fast(av_frame_clone(decoded.get()));
                FramePtr portable(av_frame_clone(decoded.get()));
                ASSERT_GE(av_frame_make_writable(fast.get()), 0);
                ASSERT_GE(av_frame_make_writable(portable.get()), 0);
                writeBackChanges(fast.get(), before.data(), stride, after.data(), stride, box, full,
                                 WriteBackCode::Fastest);
                writeBackChanges(portable.get(), before.data(), stride, after.data(), stride, box,
                                 full, WriteBackCode::Portable);
                // Only the visible columns of each plane are compared, not the padding.
                for (int p = 0; p < 3; ++p) {
                    const int rows = p ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
                    const int columns = p ? AV_CEIL_RSHIFT(w, desc->log2_chroma_w) : w;
                    int differing = 0;
                    for (int y = 0; y < rows; ++y)
                        for (int x = 0; x < columns; ++x)
                            differing += fast->data[p][y * fast->linesize[p] + x] !=
                                         portable->data[p][y * portable->linesize[p] + x];
                    EXPECT_EQ(differing, 0) << av_get_pix_fmt_name(format) << " " << change.name
                                            << " box " << box.x() << "," << box.y() << " "
                                            << box.width() << "x" << box.height() << " plane " << p;
                }
            }
    }
}

// A large change is written in bands on several threads; every row must come out as when
// the same change is written in strips small enough to stay on one thread, and as the
// portable code writes it.
TEST_P(HookWriteBackAtLevel, LargeChangesSplitIntoBandsComeOutAsSmallStrips) {
    // 640x362 with an unpadded stride of 1920 bytes; the two formats give 181 chroma rows (4:2:0)
    // and 2-byte samples (10-bit 4:4:4).
    constexpr int w = 640, h = 362, stride = w * 3;
    std::mt19937 random(11);
    Bgr before(size_t(stride) * h), after(size_t(stride) * h);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = uint8_t(random() & 0xff);
        // XOR with 1..255 makes every byte of after differ from before, so every pixel counts as
        // changed.
        after[i] = uint8_t(before[i] ^ (1 + random() % 255));
    }
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P10LE}) {
        FramePtr whole(av_frame_alloc());
        whole->format = format;
        whole->width = w;
        whole->height = h;
        ASSERT_GE(av_frame_get_buffer(whole.get(), 0), 0);
        for (int p = 0; p < 3; ++p) {
            const int planeRows = p && format == AV_PIX_FMT_YUV420P ? h / 2 : h;
            // Each plane is filled across its whole linesize, so all three frames start identical.
            std::memset(whole->data[p], 0x40, size_t(whole->linesize[p]) * planeRows);
        }
        FramePtr strips(av_frame_clone(whole.get()));
        FramePtr portable(av_frame_clone(whole.get()));
        ASSERT_GE(av_frame_make_writable(strips.get()), 0);
        ASSERT_GE(av_frame_make_writable(portable.get()), 0);
        // The whole picture goes through the default code in one call; the band split happens
        // inside it.
        writeBackChanges(whole.get(), before.data(), stride, after.data(), stride,
                         QRect(0, 0, w, h), false);
        for (int y = 0; y < h; y += 2) // two rows: whole chroma rows, far below the split
            writeBackChanges(strips.get(), before.data(), stride, after.data(), stride,
                             QRect(0, y, w, 2), false);
        writeBackChanges(portable.get(), before.data(), stride, after.data(), stride,
                         QRect(0, 0, w, h), false, WriteBackCode::Portable);
        for (const auto& [name, other] :
             {std::pair{"strips", strips.get()}, std::pair{"portable code", portable.get()}})
            for (int p = 0; p < 3; ++p) {
                const bool halved = p && format == AV_PIX_FMT_YUV420P;
                // Visible bytes per row: the width in samples times 1 byte for 8-bit or 2 bytes
                // for 10-bit, e.g. 320 for 4:2:0 chroma and 1280 for any 4:4:4 plane.
                const size_t rowBytes =
                    size_t(halved ? w / 2 : w) * (format == AV_PIX_FMT_YUV420P ? 1 : 2);
                const int rows = halved ? h / 2 : h;
                int differingRows = 0;
                for (int y = 0; y < rows; ++y)
                    differingRows +=
                        std::memcmp(whole->data[p] + y * whole->linesize[p],
                                    other->data[p] + y * other->linesize[p], rowBytes) != 0;
                EXPECT_EQ(differingRows, 0)
                    << av_get_pix_fmt_name(format) << " plane " << p << " against " << name;
            }
    }
}

// None of these formats is handled by the exact write-back, including a big-endian 10-bit variant.
TEST(HookWriteBack, PalettedBitstreamAndGreyFormatsAreLeftToTheScaler) {
    for (const AVPixelFormat f : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_GRAY8,
                                  AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUV420P10BE})
        EXPECT_FALSE(canWriteBackExactly(f)) << av_get_pix_fmt_name(f);
}

} // namespace
