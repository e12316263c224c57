// The output plan: what options mean before any file is opened. Names that cannot work are
// refused with the reason; disc targets fill in their standard numbers and the user's own
// values win over them.
#include "media/convert/OutputPlan.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vorlin::media;

namespace {

TOutputOptions mp4() {
    TOutputOptions o;
    o.OutputFileName = "/nowhere/out.mp4";
    return o;
}

// Each stream's encoder: the named one (encoder or codec name), else the container's own;
// none, without a reason, where the container takes no such stream.
TEST(OutputPlan, StreamEncoderIsTheNamedOneElseTheContainersOwn) {
    const struct {
        const char* file;
        const char* videoCodec;
        AVMediaType type;
        AVCodecID wanted; // AV_CODEC_ID_NONE: no encoder
    } cases[] = {
        {"/x/out.mp4", "", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC},
        {"/x/out.mp4", "mpeg4", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4},
        {"/x/out.mp4", "h263p", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H263P},
        {"/x/out.wav", "", AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_NONE},
        {"/x/out.wav", "", AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.videoCodec);
        TOutputOptions o;
        o.OutputFileName = c.file;
        o.VideoCodec = c.videoCodec;
        OutputPlan plan;
        ASSERT_EQ(resolvePlan(o, AVRational{25, 1}, &plan), QString());
        QString error = "stale";
        const AVCodec* encoder = streamEncoder(plan, c.type, &error);
        EXPECT_EQ(error, QString());
        EXPECT_EQ(encoder ? encoder->id : AV_CODEC_ID_NONE, c.wanted);
    }
}

TEST(OutputPlan, RefusesWhatCannotWork) {
    const struct {
        const char* what;
        std::function<void(TOutputOptions&)> change;
        const char* reason; // start of the refusal
    } cases[] = {
        {"unknown muxer", [](TOutputOptions& o) { o.ContainerFormat = "nosuchmux"; },
         "Unknown container format 'nosuchmux'"},
        {"no muxer for the extension", [](TOutputOptions& o) { o.OutputFileName = "/x/out.zzz"; },
         "Cannot choose a container format for '/x/out.zzz'"},
        {"unknown video encoder", [](TOutputOptions& o) { o.VideoCodec = "nosuchcodec"; },
         "Unknown video encoder 'nosuchcodec'"},
        {"audio encoder named as video", [](TOutputOptions& o) { o.VideoCodec = "aac"; },
         "Unknown video encoder 'aac'"},
        {"unknown audio encoder", [](TOutputOptions& o) { o.AudioCodec = "nosuchaudio"; },
         "Unknown audio encoder 'nosuchaudio'"},
        {"bad frame size", [](TOutputOptions& o) { o.FrameSize = "0x480"; },
         "Invalid frame size '0x480'"},
        {"bad frame rate", [](TOutputOptions& o) { o.FrameRate = "-5"; },
         "Invalid frame rate '-5'"},
        {"bad aspect", [](TOutputOptions& o) { o.AspectRatio = "4:0"; },
         "Invalid aspect ratio '4:0'"},
        {"unknown x264 preset",
         [](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.VideoPreset = "warp9";
         },
         "Unknown preset 'warp9'"},
        {"broken filter chain", [](TOutputOptions& o) { o.VideoFilters = "scale=,,nosuchfilter"; },
         "Invalid video filter chain"},
        {"unknown disc target", [](TOutputOptions& o) { o.TargetType = 7; },
         "Unknown disc target type 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TOutputOptions o = mp4();
        c.change(o);
        OutputPlan plan;
        const QString reason = resolvePlan(o, AVRational{25, 1}, &plan);
        EXPECT_TRUE(reason.startsWith(c.reason)) << reason.toStdString();
    }
}

TEST(OutputPlan, NamesValuesAndDiscTargets) {
    OutputPlan plain;
    TOutputOptions o = mp4();
    o.VideoCodec = "libx264";
    o.AudioCodec = "libfaac"; // a legacy name, mapped to the native encoder
    o.FrameSize = "320x240";
    o.FrameRate = "29.97";
    o.BandLeft = -3;
    o.BandTop = 8;
    ASSERT_EQ(resolvePlan(o, AVRational{25, 1}, &plain), QString());
    EXPECT_EQ(QString(plain.oformat->name), "mp4");
    EXPECT_EQ(plain.audioCodec, "aac");
    EXPECT_EQ(plain.width, 320);
    EXPECT_EQ(plain.height, 240);
    EXPECT_EQ(plain.frameRate.num, 30000);
    EXPECT_EQ(plain.frameRate.den, 1001);
    EXPECT_EQ(plain.bandLeft, 0) << "negative bands count as none";
    EXPECT_EQ(plain.bandTop, 8);

    // A DVD target from a 29.97 fps source is NTSC; the user's audio encoder drops the
    // disc's audio bit rate, which belongs to the disc's encoder.
    OutputPlan dvd;
    TOutputOptions d = mp4();
    d.OutputFileName = "/x/out.vob";
    d.TargetType = 3;
    ASSERT_EQ(resolvePlan(d, AVRational{30000, 1001}, &dvd), QString());
    EXPECT_TRUE(dvd.haveTarget);
    EXPECT_EQ(dvd.muxer, "dvd");
    EXPECT_EQ(dvd.width, 720);
    EXPECT_EQ(dvd.height, 480);
    EXPECT_GT(dvd.audioBitRate, 0);
    d.AudioCodec = "mp2";
    d.FrameSize = "352x240";
    OutputPlan own;
    ASSERT_EQ(resolvePlan(d, AVRational{25, 1}, &own), QString());
    EXPECT_EQ(own.audioBitRate, 0);
    EXPECT_EQ(own.width, 352) << "the user's size wins over the disc's";
    EXPECT_EQ(own.height, 240);
}

} // namespace
