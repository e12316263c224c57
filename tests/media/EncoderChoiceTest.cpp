// What the encoders are given. Encoders with made-up capability lists stand in where a real
// encoder's lists would hide the rule (nearest rate, nearest layout, first format).
#include "media/convert/EncoderChoice.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

using namespace vorlin::media;

namespace {

// Looks the encoder up by name. If the build lacks it, a non-fatal failure is recorded and null is
// returned, so the loop below skips that case instead of crashing.
const AVCodec* encoder(const char* name) {
    const AVCodec* c = avcodec_find_encoder_by_name(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// A copy of a real encoder with other capability lists.
AVCodec fakeEncoder(AVCodecID id) {
    // Copies a real encoder's AVCodec and clears every capability list. In libavcodec a null list
    // means no restriction, so the copy takes any value until a test sets one of its lists to a
    // made-up array.
    AVCodec c = *avcodec_find_encoder(id);
    c.pix_fmts = nullptr;
    c.supported_framerates = nullptr;
    c.supported_samplerates = nullptr;
    c.sample_fmts = nullptr;
    c.ch_layouts = nullptr;
    return c;
}

// Each case gives the encoder, the source format, the disc flag and the format expected back.
// libx264 turns 4:4:4 and 10-bit sources into YUV420P. png turns YUV420P into RGB24. ffv1 and
// dvvideo keep their sources.
TEST(EncoderChoice, PixelFormatIsTheSourcesWhenTheEncoderTakesIt) {
    const struct {
        const char* encoder;
        AVPixelFormat source;
        // The flag only changes the outcome for mpeg2video: YUV422P stays 4:2:2 without it and
        // becomes YUV420P with it.
        bool disc;
        AVPixelFormat want;
    } cases[] = {
        {"libx264", AV_PIX_FMT_YUV444P, false, AV_PIX_FMT_YUV420P},
        {"libx264", AV_PIX_FMT_YUV420P10LE, false, AV_PIX_FMT_YUV420P},
        {"mpeg2video", AV_PIX_FMT_YUV422P, false, AV_PIX_FMT_YUV422P},
        {"mpeg2video", AV_PIX_FMT_YUV422P, true, AV_PIX_FMT_YUV420P},
        {"mpeg4", AV_PIX_FMT_YUV444P, false, AV_PIX_FMT_YUV420P},
        {"ffv1", AV_PIX_FMT_YUV444P, false, AV_PIX_FMT_YUV444P},
        {"png", AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_RGB24},
        {"dvvideo", AV_PIX_FMT_YUV422P, false, AV_PIX_FMT_YUV422P},
    };
    for (const auto& c : cases) {
        const AVCodec* enc = encoder(c.encoder);
        if (!enc)
            continue;
        EXPECT_EQ(encoderPixelFormat(enc, c.source, c.disc), c.want)
            << c.encoder << " from " << av_get_pix_fmt_name(c.source) << " disc " << c.disc;
    }
    // With pix_fmts cleared there is nothing to reject, so even NV12, which the first cases never
    // use, comes back unchanged.
    AVCodec any = fakeEncoder(AV_CODEC_ID_MPEG4); // no list: anything goes
    EXPECT_EQ(encoderPixelFormat(&any, AV_PIX_FMT_NV12, false), AV_PIX_FMT_NV12);
}

// The line count picks the sampling. For 4:2:0 or 4:1:1 sources, 480 lines gives YUV411P and 576
// gives YUV420P. A 4:2:2 source stays 4:2:2 at both counts.
TEST(EncoderChoice, DvSamplingFollowsTheNormOfTheLines) {
    EXPECT_EQ(dvPixelFormat(AV_PIX_FMT_YUV420P, 480), AV_PIX_FMT_YUV411P);
    EXPECT_EQ(dvPixelFormat(AV_PIX_FMT_YUV411P, 576), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(dvPixelFormat(AV_PIX_FMT_YUV420P, 576), AV_PIX_FMT_YUV420P);
    EXPECT_EQ(dvPixelFormat(AV_PIX_FMT_YUV422P, 480), AV_PIX_FMT_YUV422P); // DV50
    EXPECT_EQ(dvPixelFormat(AV_PIX_FMT_YUV422P, 576), AV_PIX_FMT_YUV422P);
}

TEST(EncoderChoice, FrameRateIsConstantWhereAClockIsNeeded) {
    // libavcodec ends a frame-rate list with {0, 0}, so this list offers only 24 and 25.
    static const AVRational kFilmAndPal[] = {{24, 1}, {25, 1}, {0, 0}};
    // fakeEncoder clears both lists, so freeClock and fixedClock differ only in the codec id they
    // were copied from.
    AVCodec freeClock = fakeEncoder(AV_CODEC_ID_MJPEG); // can carry a variable rate
    AVCodec fixedClock = fakeEncoder(AV_CODEC_ID_MPEG4);
    AVCodec fewRates = fakeEncoder(AV_CODEC_ID_MPEG2VIDEO);
    fewRates.supported_framerates = kFilmAndPal;
    // A muxer flag; passing 0 instead describes a muxer that needs a constant rate.
    const int variable = AVFMT_VARIABLE_FPS;
    const struct {
        const char* what;
        AVRational asked;
        int muxerFlags;
        const AVCodec* enc;
        AVRational source;
        bool constant;
        AVRational rate;
    } cases[] = {
        {"free muxer and encoder keep the source's timing",
         {0, 0},
         variable,
         &freeClock,
         {30000, 1001},
         false,
         {0, 0}},
        {"no timestamps counts as free",
         {0, 0},
         AVFMT_NOTIMESTAMPS,
         &freeClock,
         {30, 1},
         false,
         {0, 0}},
        {"an asked rate is always kept", {24, 1}, variable, &freeClock, {30, 1}, true, {24, 1}},
        {"a muxer with a clock", {0, 0}, 0, &freeClock, {30000, 1001}, true, {30000, 1001}},
        {"an encoder with a clock", {0, 0}, variable, &fixedClock, {50, 1}, true, {50, 1}},
        {"unknown source rate", {0, 0}, 0, &fixedClock, {0, 0}, true, {25, 1}},
        {"absurd source rate", {0, 0}, 0, &fixedClock, {90000, 1}, true, {25, 1}},
        {"nearest supported rate", {0, 0}, 0, &fewRates, {30000, 1001}, true, {25, 1}},
        {"asked rate moved to a supported one",
         {23, 1},
         variable,
         &fewRates,
         {30, 1},
         true,
         {24, 1}},
    };
    for (const auto& c : cases) {
        // The result is non-constant with rate {0, 0} only when the caller asked for nothing, the
        // muxer is variable or has no timestamps, and the encoder is freeClock. Unknown (0/0) and
        // 90000/1 sources fall back to 25/1. 30000/1001 (about 29.97) is nearer 25 than 24, and an
        // asked 23 is nearer 24.
        const FrameRateChoice got = chooseFrameRate(c.asked, c.muxerFlags, c.enc, c.source);
        EXPECT_EQ(got.constant, c.constant) << c.what;
        // AVRational has no operator==, so numerator and denominator are compared separately.
        EXPECT_TRUE(got.rate.num == c.rate.num && got.rate.den == c.rate.den)
            << c.what << ": " << got.rate.num << "/" << got.rate.den;
    }
}

TEST(EncoderChoice, SampleFormatAndRate) {
    // The format list ends with AV_SAMPLE_FMT_NONE and the rate list with 0, as libavcodec
    // expects.
    static const AVSampleFormat kFormats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP,
                                              AV_SAMPLE_FMT_NONE};
    static const int kRates[] = {48000, 44100, 32000, 0};
    AVCodec some = fakeEncoder(AV_CODEC_ID_AC3);
    some.sample_fmts = kFormats;
    some.supported_samplerates = kRates;
    AVCodec any = fakeEncoder(AV_CODEC_ID_AC3);

    EXPECT_EQ(chooseSampleFormat(&some, AV_SAMPLE_FMT_FLTP), AV_SAMPLE_FMT_FLTP);
    // S32 is not in the list, so the first entry, S16, is chosen. With no list, S32 passes
    // through, and a NONE source gets FLTP.
    EXPECT_EQ(chooseSampleFormat(&some, AV_SAMPLE_FMT_S32), AV_SAMPLE_FMT_S16);
    EXPECT_EQ(chooseSampleFormat(&any, AV_SAMPLE_FMT_S32), AV_SAMPLE_FMT_S32);
    EXPECT_EQ(chooseSampleFormat(&any, AV_SAMPLE_FMT_NONE), AV_SAMPLE_FMT_FLTP);

    // Rates go to the nearest supported one. 22050 is 9950 from 32000 and 22050 from 44100, so
    // 32000 wins. 96000 becomes 48000. An asked 44000 is 100 from 44100, which wins. An unknown
    // source (0) gives 44100 with or without a list. An asked rate overrides the source.
    const struct {
        const AVCodec* enc;
        int asked, source, want;
    } rates[] = {
        {&some, 0, 44100, 44100},     {&some, 0, 22050, 32000}, {&some, 0, 96000, 48000},
        {&some, 44000, 48000, 44100}, {&some, 0, 0, 44100},     {&any, 0, 22050, 22050},
        {&any, 8000, 22050, 8000},    {&any, 0, 0, 44100},
    };
    for (const auto& r : rates)
        EXPECT_EQ(chooseSampleRate(r.enc, r.asked, r.source), r.want)
            << "asked " << r.asked << " source " << r.source;
}

TEST(EncoderChoice, ChannelLayoutIsTheNearestTheEncoderTakes) {
    // The third element stays zeroed. Its nb_channels of 0 ends the ch_layouts list, so the
    // encoder takes mono and stereo only.
    AVChannelLayout monoStereo[3] = {};
    av_channel_layout_default(&monoStereo[0], 1);
    av_channel_layout_default(&monoStereo[1], 2);
    AVCodec two = fakeEncoder(AV_CODEC_ID_MP2);
    two.ch_layouts = monoStereo;
    AVCodec any = fakeEncoder(AV_CODEC_ID_MP2);
    AVChannelLayout fivePointOne{}, stereo{};
    av_channel_layout_from_string(&fivePointOne, "5.1");
    av_channel_layout_default(&stereo, 2);
    // An unspecified order with three channels. The expected result, "2.1", is the default layout
    // for that count.
    AVChannelLayout unspecified3{};
    unspecified3.order = AV_CHANNEL_ORDER_UNSPEC;
    unspecified3.nb_channels = 3;
    const struct {
        const char* what;
        const AVCodec* enc;
        int asked;
        const AVChannelLayout* source;
        const char* want;
    } cases[] = {
        {"source kept", &any, 0, &fivePointOne, "5.1"},
        {"asked count in its default layout", &any, 1, &fivePointOne, "mono"},
        {"unordered source gets the default layout", &any, 0, &unspecified3, "2.1"},
        {"nearest count the encoder takes", &two, 0, &fivePointOne, "stereo"},
        {"supported layout kept", &two, 0, &stereo, "stereo"},
        {"asked mono", &two, 1, &stereo, "mono"},
    };
    for (const auto& c : cases) {
        AVChannelLayout got{};
        // Fills got, which is freed after its description is checked.
        chooseChannelLayout(c.enc, c.asked, *c.source, &got);
        char text[64] = {};
        // Describes the chosen layout in text so it can be compared with names such as "5.1" and
        // "mono".
        av_channel_layout_describe(&got, text, sizeof text);
        EXPECT_STREQ(text, c.want) << c.what;
        av_channel_layout_uninit(&got);
    }
}

} // namespace
