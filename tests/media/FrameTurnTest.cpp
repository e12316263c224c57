// Pictures turned upright in their own format, against libavfilter's transpose and flips.
#include "media/convert/FrameTurn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace vorlin::media;

namespace {

// Fills every byte of each allocated buffer, padding included, with pseudo-random values. The
// seed, w * 131 + h, makes each size repeatable. The aspect ratio of 4/3 and the pts of 1234 are
// checked later against the turned frame.
FramePtr noisyFrame(AVPixelFormat fmt, int w, int h) {
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    f->sample_aspect_ratio = AVRational{4, 3};
    f->pts = 1234;
    EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
    std::mt19937 random(w * 131 + h);
    // Stops at the first null buffer, so formats with fewer than four planes are handled.
    for (int p = 0; p < 4 && f->buf[p]; ++p)
        for (size_t i = 0; i < f->buf[p]->size; ++i)
            f->buf[p]->data[i] = uint8_t(random());
    return f;
}

// libavfilter's own turn of f.
FramePtr filterTurned(const AVFrame* f, int clockwise) {
    // Builds a buffer → chain → buffersink graph and pushes a single frame through it. The
    // pixel_aspect matches noisyFrame's 4/3, so the ratio the filter outputs is the reference for
    // the turned frame.
    FilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterContext *src = nullptr, *sink = nullptr;
    const std::string args = "video_size=" + std::to_string(f->width) + "x" +
                             std::to_string(f->height) + ":pix_fmt=" + std::to_string(f->format) +
                             ":time_base=1/25:pixel_aspect=4/3";
    EXPECT_GE(avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                           nullptr, graph.get()),
              0);
    EXPECT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph.get()),
              0);
    // 90 maps to a clockwise transpose, 180 to both flips, and any other value to a
    // counter-clockwise transpose.
    const char* chain = clockwise == 90    ? "transpose=clock"
                        : clockwise == 180 ? "hflip,vflip"
                                           : "transpose=cclock";
    // The open output is named "in" and the open input "out", so parsing links the chain between
    // the two filters. The lists are freed once parsing has consumed them.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    EXPECT_GE(avfilter_graph_parse_ptr(graph.get(), chain, &inputs, &outputs, nullptr), 0);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    EXPECT_GE(avfilter_graph_config(graph.get(), nullptr), 0);
    // Sends a clone so the caller's frame f stays untouched for turnedFrame.
    FramePtr in(av_frame_clone(f));
    EXPECT_GE(av_buffersrc_add_frame(src, in.get()), 0);
    FramePtr out(av_frame_alloc());
    EXPECT_GE(av_buffersink_get_frame(sink, out.get()), 0);
    return out;
}

struct TurnCase {
    AVPixelFormat fmt;
    int w, h;
};

// Ten formats are each tried at 90, 180 and 270 degrees against libavfilter's result.
TEST(FrameTurn, MovesEverySampleAsLibavfiltersTransposeAndFlipsDo) {
    // Odd sizes (the last colour sample covers fewer pixels), two-byte samples, interleaved
    // colour, packed pixels, alpha.
    const TurnCase cases[] = {
        {AV_PIX_FMT_YUV420P, 37, 21},     {AV_PIX_FMT_YUVJ420P, 16, 10},
        {AV_PIX_FMT_YUV420P10LE, 18, 12}, {AV_PIX_FMT_NV12, 20, 14},
        {AV_PIX_FMT_YUV444P, 9, 5},       {AV_PIX_FMT_YUVA420P, 12, 8},
        {AV_PIX_FMT_GRAY8, 7, 3},         {AV_PIX_FMT_RGB24, 11, 6},
        {AV_PIX_FMT_BGR0, 5, 9},          {AV_PIX_FMT_RGB48LE, 6, 4},
    };
    for (const TurnCase& c : cases)
        for (int clockwise : {90, 180, 270}) {
            const std::string what =
                std::string(av_get_pix_fmt_name(c.fmt)) + " " + std::to_string(clockwise);
            ASSERT_TRUE(canTurnSamples(c.fmt)) << what;
            const FramePtr f = noisyFrame(c.fmt, c.w, c.h);
            const FramePtr mine = turnedFrame(f.get(), clockwise);
            const FramePtr want = filterTurned(f.get(), clockwise);
            ASSERT_TRUE(mine) << what;
            ASSERT_EQ(want->format, c.fmt) << what;
            ASSERT_EQ(mine->format, want->format) << what;
            ASSERT_EQ(mine->width, want->width) << what;
            ASSERT_EQ(mine->height, want->height) << what;
            EXPECT_EQ(mine->pts, 1234) << what;
            EXPECT_EQ(av_cmp_q(mine->sample_aspect_ratio, want->sample_aspect_ratio), 0) << what;
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(c.fmt);
            // Compares only visible bytes, row by row, so padding and different linesizes don't
            // count. For YUV420P 37x21 turned 90, the result is 21x37, its chroma planes have
            // ceil(37/2) = 19 rows, and av_image_get_linesize gives 11 bytes per row.
            for (int p = 0; p < av_pix_fmt_count_planes(c.fmt); ++p) {
                // Planes 1 and 2 are halved only in non-RGB formats. The alpha plane (3) keeps
                // full height, and NV12's interleaved plane 1 counts as chroma.
                const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
                const int rows =
                    chroma ? AV_CEIL_RSHIFT(want->height, desc->log2_chroma_h) : want->height;
                const int bytes = av_image_get_linesize(c.fmt, want->width, p);
                int differing = 0;
                for (int y = 0; y < rows; ++y)
                    differing += std::memcmp(mine->data[p] + y * mine->linesize[p],
                                             want->data[p] + y * want->linesize[p], bytes) != 0;
                EXPECT_EQ(differing, 0) << what << ", plane " << p;
            }
        }
}

// The turned copy must be null for each refused format, and also for an angle of 45 degrees on a
// format that can be turned.
TEST(FrameTurn, RefusesLayoutsWhoseSamplesCannotSimplyMove) {
    // Colour halved across only (turned it would be halved down), palettes, bits.
    for (AVPixelFormat fmt : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV411P,
                              AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK}) {
        EXPECT_FALSE(canTurnSamples(fmt)) << av_get_pix_fmt_name(fmt);
        const FramePtr f = noisyFrame(fmt, 8, 4);
        EXPECT_FALSE(turnedFrame(f.get(), 90)) << av_get_pix_fmt_name(fmt);
    }
    const FramePtr f = noisyFrame(AV_PIX_FMT_YUV420P, 8, 4);
    EXPECT_FALSE(turnedFrame(f.get(), 45));
}

} // namespace
