/*
 * Tests BuildOutputOptions, which turns a job record, a format code, stored profile and settings
 * keys and facts about the source into output and input options, plus the answer to any frame-size
 * question. The fixture clears both ini files and writes the profile keys into the format file and
 * the settings keys into the settings file, under the format's section. It seeds the output bands
 * from the job's crop, calls the builder with a FrameSizePolicy and hands back both option sets
 * and the answer. Each test runs a table of cases and checks the resulting fields. The dialog
 * recorder confirms that the builder opens no window. The ModernFormats tests call the builder
 * directly for codes from 300 on, and also call CopyReencodeNotice.
 */
#include "formats/OptionBuilder.h"
#include "formats/IniFile.h"

#include "model/JobRecord.h"
#include "support/TestEnv.h"
#include "widgets/Dialogs.h"

#include <QFile>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vorlin::formats;
using Keys = std::map<QString, QString>;

// Every fixture build writes its keys under this code's section and passes the same code to the
// builder, so both sides agree on the section.
constexpr int kCode = 104;

class OptionBuilderTest : public testing::Test {
protected:
    // Holds both halves the builder fills. The input half only receives extra options, such as
    // "vn=1" for audio-only formats.
    struct Result {
        TOutputOptions out;
        TInputOptions in;
    };

    // Builds the options of one job after writing the given profile and settings keys
    // into the format's sections; the output bands start as the run leaves them.
    Result build(const Keys& profile, const Keys& settings, const TlvFilesRecord& job,
                 const SourceFacts& source) {
        // Passes an empty policy, which is the default policy. The last part of the malformed-size
        // test shows that this policy keeps the source's size and asks nothing.
        return buildFull(profile, settings, job, source, {}).first;
    }
    std::pair<Result, std::optional<FrameSizeQuestion>> buildWith(const Keys& settings,
                                                                  const TlvFilesRecord& job,
                                                                  const SourceFacts& source,
                                                                  const FrameSizePolicy& policy) {
        // Writes no profile keys, so no "Format" keyword applies, and returns the policy's answer
        // with the options.
        return buildFull({}, settings, job, source, policy);
    }
    std::pair<Result, std::optional<FrameSizeQuestion>>
    buildFull(const Keys& profile, const Keys& settings, const TlvFilesRecord& job,
              const SourceFacts& source, const FrameSizePolicy& policy) {
        const QString home = vorlin::test::testHome();
        OptionFiles files{home + "/settings.ini", home + "/format.ini"};
        // Both files are removed first because every case reuses the same two paths. Without this,
        // keys left by the previous case would leak into the next one.
        QFile::remove(files.settingsFile);
        QFile::remove(files.formatFile);
        // Profile keys such as "Format" go to the format file and the user's choices go to the
        // settings file, both under the same section.
        for (const auto& [k, v] : profile)
            IniFile(files.formatFile).writeString(formatSection(kCode), k, v);
        for (const auto& [k, v] : settings)
            IniFile(files.settingsFile).writeString(formatSection(kCode), k, v);
        Result r;
        // Bands are seeded only when the job crops, as the run does. "full crop" then expects 4,
        // 6, 8 and 10 back unchanged, while "pan tall keeps crop" expects the builder to add its
        // own top and bottom bands.
        if (job.hasCrop()) {
            r.out.BandTop = job.CropTop;
            r.out.BandBottom = job.CropBottom;
            r.out.BandLeft = job.CropLeft;
            r.out.BandRight = job.CropRight;
        }
        // The builder fills r.out and r.in in place and returns the policy's answer only when the
        // stored size was malformed. With a well-formed size the answer is nullopt.
        const auto answer = BuildOutputOptions(job, kCode, r.out, source, r.in, files, policy);
        return {r, answer};
    }

    // Zoom stays as free text, so unknown modes such as "orig" can be tested. Crop defaults to
    // zero on every side.
    static TlvFilesRecord job(const QString& zoom, int top = 0, int bottom = 0, int left = 0,
                              int right = 0) {
        TlvFilesRecord j;
        j.ZoomMode = zoom;
        j.CropTop = top;
        j.CropBottom = bottom;
        j.CropLeft = left;
        j.CropRight = right;
        return j;
    }

    // The default bit rate is what "as source" and unreadable video bit rates resolve to in the
    // rate test. The source-without-video test passes 0 as the first field instead of 1.
    static SourceFacts source(int w, int h, int64_t bitRate = 2'000'000) {
        return SourceFacts{1, w, h, bitRate};
    }

    // Records any dialog shown while a test runs, so the tests can check `shown` is empty.
    vorlin::widgets::ScopedDialogRecorder dialogs;
};

// From the cases, the keyword compares case-insensitively ("PAL-DVD" and "pal-dvd" set the same
// type and norm). A DVD gets 16:9 when the stored size is its own norm's frame (720x576 for PAL,
// 720x480 for NTSC) and 4:3 otherwise. VCD and SVCD always give 4:3, and "mp4" sets nothing.
TEST_F(OptionBuilderTest, DiscTargetsSetTypeNormAndAspect) {
    struct {
        const char* keyword;
        const char* size;
        int type, norm;
        const char* aspect;
    } const cases[] = {
        {"PAL-DVD", "720x576", 3, 1, "16:9"},  {"pal-dvd", "720x480", 3, 1, "4:3"},
        {"ntsc-dvd", "720x480", 3, 2, "16:9"}, {"ntsc-dvd", "720x576", 3, 2, "4:3"},
        {"ntsc-vcd", "352x240", 1, 2, "4:3"},  {"pal-vcd", "352x288", 1, 1, "4:3"},
        {"ntsc-svcd", "480x480", 2, 2, "4:3"}, {"pal-svcd", "480x576", 2, 1, "4:3"},
        {"mp4", "720x576", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyword);
        // A zoom the builder does not know sets no aspect of its own, so the target's shows.
        const auto r = build({{"Format", c.keyword}},
                             {{"paraVideoEncoder", "mpeg1video"}, {"paraVideoSize", c.size}},
                             job("orig"), source(720, 576));
        EXPECT_EQ(r.out.TargetType, c.type);
        EXPECT_EQ(r.out.TargetNorm, c.norm);
        EXPECT_EQ(r.out.AspectRatio, c.aspect);
    }
}

// The frame and the picture in it are worked out on the display: sources with non-square
// pixels (16:9 DV, HDV), rotated ones, and targets whose pixels are not square (DV, DVD) keep
// the picture's shape; square pixels on both sides give what they always gave.
TEST_F(OptionBuilderTest, ZoomsKeepThePicturesShapeOnTheDisplay) {
    // Pixel aspect as numerator and denominator. For example, 720 stored columns at 64:45 show
    // 1024 wide, so 1024x576 is 16:9. HDV's 1440 at 4:3 shows 1920.
    struct Source {
        int w, h, pixelNum, pixelDen;
    };
    const Source square{640, 480, 1, 1}, dvWide{720, 576, 64, 45}, hdv{1440, 1080, 4, 3},
        hd{1920, 1080, 1, 1}, phone{1080, 1920, 1, 1};
    struct Target {
        const char* format;
        const char* encoder;
        const char* size;
    };
    // dvNtsc and dvPal share the "dv" keyword and differ only in stored size.
    const Target mp4{"mp4", "libx264", "640x480"}, dvNtsc{"dv", "dvvideo", "720x480"},
        dvPal{"dv", "dvvideo", "720x576"}, dvdWide{"ntsc-dvd", "mpeg2video", "720x480"},
        mpeg2{"vob", "mpeg2video", "720x576"};
    struct Case {
        const char* name;
        Source source;
        Target target;
        const char* zoom;
        int left, right; // crop
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int bandLeft, bandRight;
    };
    // Worked example for "16:9 DV into MP4": 1024x576 on the display fitted to 640 wide gives
    // 640*576/1024 = 360 lines, padded by (480-360)/2 = 60 at the top. "4:3 into wide DVD": a 4:3
    // picture fills 3/4 of the 720 stored columns, so 540, padded (720-540)/2 = 90 at each side.
    // "HDV panned": the 4:3 window is 1080 display columns, which is 1080*3/4 = 810 stored
    // columns, leaving (1440-1080)/2 = 180 per side. "cropped 16:9 DV": 404 lines give (480-404)/2
    // = 38.
    const Case cases[] = {
        {"16:9 DV into MP4", dvWide, mp4, "lbox", 0, 0, "640x360", "640:360", "pad=640:480:0:60", 0,
         0},
        {"HDV into MP4", hdv, mp4, "lbox", 0, 0, "640x360", "640:360", "pad=640:480:0:60", 0, 0},
        {"square into MP4", square, mp4, "lbox", 0, 0, "640x480", "640:480", "pad=640:480:0:0", 0,
         0},
        {"phone into MP4", phone, mp4, "lbox", 0, 0, "272x480", "272:480", "pad=640:480:184:0", 0,
         0},
        {"4:3 into DV NTSC", square, dvNtsc, "lbox", 0, 0, "720x480", "4:3", "pad=720:480:0:0", 0,
         0},
        {"16:9 DV into DV PAL", dvWide, dvPal, "lbox", 0, 0, "720x576", "16:9", "pad=720:576:0:0",
         0, 0},
        {"HD into wide DVD", hd, dvdWide, "lbox", 0, 0, "720x480", "16:9", "pad=720:480:0:0", 0, 0},
        {"4:3 into wide DVD", square, dvdWide, "lbox", 0, 0, "540x480", "4:3", "pad=720:480:90:0",
         0, 0},
        {"4:3 filling a wide DVD", square, dvdWide, "full", 0, 0, "720x480", "16:9", "", 0, 0},
        {"4:3 into DVD-sized MPEG-2", square, mpeg2, "full", 0, 0, "720x576", "4:3", "", 0, 0},
        {"square filling MP4", square, mp4, "full", 0, 0, "640x480", "640:480", "", 0, 0},
        {"HD panned into MP4", hd, mp4, "pan", 0, 0, "640x480", "640:480", "", 240, 240},
        {"HDV panned into MP4", hdv, mp4, "pan", 0, 0, "640x480", "640:480", "", 180, 180},
        {"cropped 16:9 DV centred in MP4", dvWide, mp4, "center", 40, 40, "640x404", "640:404",
         "pad=640:480:0:38:black", 40, 40},
    };
    // SCOPED_TRACE names the failing case, since all cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // source() gives square pixels, so the pixel aspect is overwritten afterwards for the
        // non-square sources.
        SourceFacts facts = source(c.source.w, c.source.h);
        facts.pixelAspectNum = c.source.pixelNum;
        facts.pixelAspectDen = c.source.pixelDen;
        const auto r =
            build({{"Format", c.target.format}},
                  {{"paraVideoEncoder", c.target.encoder}, {"paraVideoSize", c.target.size}},
                  job(c.zoom, 0, 0, c.left, c.right), facts);
        EXPECT_EQ(r.out.FrameSize.toStdString(), c.frameSize);
        EXPECT_EQ(r.out.AspectRatio.toStdString(), c.aspect);
        EXPECT_EQ(r.out.VideoFilters.toStdString(), c.filters);
        EXPECT_EQ(r.out.BandLeft, c.bandLeft);
        EXPECT_EQ(r.out.BandRight, c.bandRight);
    }
    // "vob" profiles write FFmpeg's DVD program stream, with its navigation packets.
    const auto vob = build({{"Format", "vob"}},
                           {{"paraVideoEncoder", "mpeg2video"}, {"paraVideoSize", "720x480"}},
                           job("lbox"), source(640, 480));
    EXPECT_EQ(vob.out.ContainerFormat, "dvd");
}

// From the cases: the keyword chooses a libx264 preset for ipod, psp, PS3 and mp4. The container
// keeps the keyword's own spelling ("AVI") where one is set. MPEG-2 in "avi" sets target type 3.
// An encoder the builder does not pass on leaves the codec empty. No case here sets a norm.
TEST_F(OptionBuilderTest, CodecsPresetsAndContainers) {
    struct {
        const char* keyword;
        const char* encoder;
        const char* codec;
        const char* preset;
        const char* container;
        int target;
    } const cases[] = {
        {"ipod", "libx264", "libx264", "libx264-ipod", "ipod", 0},
        {"psp", "libx264", "libx264", "libx264-psp", "psp", 0},
        {"PS3", "libx264", "libx264", "libx264-ps3", "", 0},
        {"mp4", "libx264", "libx264", "libx264-mp4", "", 0},
        {"avi", "mpeg2video", "mpeg2video", "", "avi", 3},
        {"AVI", "msmpeg4v2", "msmpeg4v2", "", "AVI", 0},
        {"asf", "wmv3", "", "", "", 0},     // not an encoder the builder passes on
        {"avi", "MPEG4", "", "", "avi", 0}, // names compare case-sensitively
        {"null", "dvvideo", "dvvideo", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyword << " / " << c.encoder);
        const auto r = build({{"Format", c.keyword}},
                             {{"paraVideoEncoder", c.encoder}, {"paraVideoSize", "320x240"}},
                             job("full"), source(640, 480));
        EXPECT_EQ(r.out.VideoCodec, c.codec);
        EXPECT_EQ(r.out.VideoPreset, c.preset);
        EXPECT_EQ(r.out.ContainerFormat, c.container);
        EXPECT_EQ(r.out.TargetType, c.target);
        EXPECT_EQ(r.out.TargetNorm, 0);
    }
}

// h263 maps 640x480 to 704x576 and 320x240 to 352x288, while 176x144, 128x96 and 160x120 stay as
// they are. For other encoders, "as source" takes the source's 1280x720, and a side that is not a
// number takes the source's value for that side only: "abcx480" gives 1280x480.
TEST_F(OptionBuilderTest, FrameSizeTextsAndTheH263Sizes) {
    struct {
        const char* encoder;
        const char* size;
        const char* frameSize;
    } const cases[] = {
        {"h263", "640x480", "704x576"},     {"h263", "320x240", "352x288"},
        {"h263", "176x144", "176x144"},     {"h263", "128x96", "128x96"},
        {"h263", "160x120", "160x120"},     {"mpeg4", "640x480", "640x480"},
        {"mpeg4", "as source", "1280x720"}, {"mpeg4", "abcx480", "1280x480"},
        {"mpeg4", "640xabc", "640x720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoder << " " << c.size);
        const auto r = build({}, {{"paraVideoEncoder", c.encoder}, {"paraVideoSize", c.size}},
                             job("full"), source(1280, 720));
        EXPECT_EQ(r.out.FrameSize, c.frameSize);
        // Unreadable sides fall back silently, with no question and no dialog.
        EXPECT_TRUE(dialogs->shown.empty());
    }
}

// A malformed stored size puts the frame-size question to the policy: each answer gives its
// size, the window's asker is called once per job, and a well-formed size asks nothing.
TEST_F(OptionBuilderTest, MalformedSizeGoesToThePolicyAndEachAnswerGivesItsSize) {
    using Q = FrameSizeQuestion;
    // Counts calls to the policy's asker; `yes` is what the asker returns.
    int asked = 0;
    bool yes = true;
    // Builds a policy for one question whose asker captures the counters by reference, so each
    // case sees its own reset values.
    const auto policy = [&](Q question) {
        FrameSizePolicy p;
        p.question = question;
        p.ask = [&] {
            ++asked;
            return yes;
        };
        return p;
    };
    struct {
        const char* size; // stored paraVideoSize; nullptr: no key
        Q question;
        bool yes;
        const char* frameSize;
        std::optional<Q> answer;
        int asks;
    } cases[] = {
        {"640x", Q::Ask, true, "320x240", Q::UseDefault, 1},
        {"x480", Q::Ask, false, "1280x720", Q::KeepSource, 1},
        {"640", Q::UseDefault, true, "320x240", Q::UseDefault, 0},
        {"", Q::KeepSource, true, "1280x720", Q::KeepSource, 0},
        {nullptr, Q::Ask, true, "320x240", Q::UseDefault, 1},
        {nullptr, Q::KeepSource, true, "1280x720", Q::KeepSource, 0},
        {"640x480", Q::Ask, true, "640x480", std::nullopt, 0},
        {"abcx480", Q::UseDefault, true, "1280x480", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size ? c.size : "(no key)");
        // Reset per case so that the expected ask count holds for this case alone.
        asked = 0;
        yes = c.yes;
        Keys settings{{"paraVideoEncoder", "mpeg4"}};
        if (c.size)
            settings["paraVideoSize"] = c.size;
        const auto [r, answer] =
            buildWith(settings, job("full"), source(1280, 720), policy(c.question));
        EXPECT_EQ(r.out.FrameSize, c.frameSize);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(asked, c.asks);
    }
    // Ask without an asker, and the default policy, keep the source's size; the option
    // builder never opens a dialog itself.
    auto r = build({}, {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "640x"}}, job("full"),
                   source(1280, 720));
    // build() passes the default policy, so the malformed "640x" keeps the source's 1280x720.
    EXPECT_EQ(r.out.FrameSize, "1280x720");
    FrameSizePolicy askNobody;
    askNobody.question = Q::Ask;
    // Ask with no asker set cannot reach anyone, so the answer falls back to KeepSource.
    EXPECT_EQ(AnswerFrameSizeQuestion(askNobody), Q::KeepSource);
    EXPECT_TRUE(dialogs->shown.empty());
}

// Worked examples: "lbox wide" fits 1280x720 into 320 wide for 320x180, padded (240-180)/2 = 30.
// "lbox tall" fits 640x480 into 360 lines for 480x360, padded (640-480)/2 = 80. "pan wide" keeps
// 720*4/3 = 960 of 1280 columns, cutting 160 per side. "pan tall keeps crop" keeps 708 columns, so
// needs 708*3/4 = 531 lines; the 45 spare lines split as 22 at the top and 23 at the bottom. A
// cropped letterbox moves crop and scale into the filter chain and leaves FrameSize empty.
TEST_F(OptionBuilderTest, LetterboxPanAndCentreGeometry) {
    struct {
        const char* name;
        TlvFilesRecord job;
        int w, h;
        const char* size;
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int top, bottom, left, right;
    } const cases[] = {
        {"lbox same shape", job("lbox"), 640, 480, "320x240", "320x240", "320:240",
         "pad=320:240:0:0", 0, 0, 0, 0},
        {"lbox wide", job("lbox"), 1280, 720, "320x240", "320x180", "320:180", "pad=320:240:0:30",
         0, 0, 0, 0},
        {"lbox tall", job("lbox"), 640, 480, "640x360", "480x360", "480:360", "pad=640:360:80:0", 0,
         0, 0, 0},
        {"lbox crop", job("lbox", 8, 8), 720, 576, "320x240", "", "300:240",
         "crop=w=720:h=560:x=0:y=8:exact=1,scale=300:240,setsar=1,pad=320:240:10:0", 0, 0, 0, 0},
        {"full crop", job("full", 4, 6, 8, 10), 720, 576, "320x240", "320x240", "320:240", "", 4, 6,
         8, 10},
        {"full no crop", job("full"), 720, 576, "320x240", "320x240", "320:240", "", 0, 0, 0, 0},
        {"pan wide", job("pan"), 1280, 720, "640x480", "640x480", "640:480", "", 0, 0, 160, 160},
        {"pan tall keeps crop", job("pan", 0, 0, 6, 6), 720, 576, "640x480", "640x480", "640:480",
         "", 22, 23, 6, 6},
        {"center", job("center"), 1280, 720, "640x480", "640x360", "640:360",
         "pad=640:480:0:60:black", 0, 0, 0, 0},
        {"unknown zoom", job("orig"), 1280, 720, "640x480", "", "", "", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = build({}, {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", c.size}}, c.job,
                             source(c.w, c.h));
        EXPECT_EQ(r.out.FrameSize, c.frameSize);
        EXPECT_EQ(r.out.AspectRatio, c.aspect);
        EXPECT_EQ(r.out.VideoFilters, c.filters);
        EXPECT_EQ(r.out.BandTop, c.top);
        EXPECT_EQ(r.out.BandBottom, c.bottom);
        EXPECT_EQ(r.out.BandLeft, c.left);
        EXPECT_EQ(r.out.BandRight, c.right);
    }
}

// From the cases, kbit/s become bit/s (800 becomes 800'000). "as source" and unreadable text take
// the source's 2'000'000. Zero or negative rates give -1. A frame rate of "as source", zero or
// negative leaves FrameRate empty.
TEST_F(OptionBuilderTest, VideoRatesAndBitRates) {
    struct {
        const char* bitRate;
        const char* frameRate;
        int32_t videoBitRate;
        const char* outFrameRate;
    } const cases[] = {
        {"800", "25", 800'000, "25"},
        {"as source", "29.97", 2'000'000, "29.97"},
        {"fast", "as source", 2'000'000, ""},
        {"0", "0", -1, ""},
        {"-5", "-25", -1, ""},
        {"1200", "23.976", 1'200'000, "23.976"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " / " << c.frameRate);
        const auto r = build({},
                             {{"paraVideoEncoder", "mpeg4"},
                              {"paraVideoSize", "320x240"},
                              {"paraVideoBitRate", c.bitRate},
                              {"paraFrameRate", c.frameRate}},
                             job("full"), source(640, 480, 2'000'000));
        EXPECT_EQ(r.out.VideoBitRate, c.videoBitRate);
        EXPECT_EQ(r.out.FrameRate, c.outFrameRate);
    }
    // Defaults: 512 kbit/s and 29.97 fps.
    const auto r = build({}, {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "320x240"}},
                         job("full"), source(640, 480));
    EXPECT_EQ(r.out.VideoBitRate, 512'000);
    EXPECT_EQ(r.out.FrameRate, "29.97");
}

// The audio encoder name is mapped to another codec name, and "12.2" kbit/s becomes 12200 bit/s.
TEST_F(OptionBuilderTest, AudioValuesOnAVideoFormat) {
    auto r = build({},
                   {{"paraVideoEncoder", "mpeg4"},
                    {"paraVideoSize", "320x240"},
                    {"paraAudioEncoder", "libamr_nb"},
                    {"paraChannel", "1"},
                    {"paraSampleRate", "8000"},
                    {"paraAudioBitRate", "12.2"},
                    {"paraVolume", "512"}},
                   job("full"), source(640, 480));
    EXPECT_EQ(r.out.AudioCodec, "libopencore_amrnb");
    EXPECT_FALSE(r.out.AudioDisabled);
    EXPECT_EQ(r.out.AudioChannels, 1);
    EXPECT_EQ(r.out.AudioSampleRate, 8000);
    EXPECT_EQ(r.out.AudioBitRate, 12200);
    EXPECT_EQ(r.out.AudioVolume, 512);

    // No audio encoder: no audio. No volume key: the level stays untouched.
    r = build({}, {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "320x240"}}, job("full"),
              source(640, 480));
    // Without an audio encoder key, audio is disabled and the volume stays -1. Channels still
    // default to 2.
    EXPECT_TRUE(r.out.AudioDisabled);
    EXPECT_EQ(r.out.AudioVolume, -1);
    EXPECT_EQ(r.out.AudioChannels, 2);
}

// "mp3" is audio-only: video and subtitles are disabled, "vn=1" is passed on the input side, and
// no frame size, filters or container are set. Defaults are libfaac, 2 channels, 44100 Hz and
// 128000 bit/s. "as source", a zero channel count, a negative bit rate and unreadable volume all
// give -1, and "96.5" becomes 96500.
TEST_F(OptionBuilderTest, AudioOnlyFormatsReadNoVideo) {
    struct {
        Keys settings;
        const char* codec;
        int channels, sampleRate, bitRate, volume;
    } const cases[] = {
        {{}, "libfaac", 2, 44100, 128000, -1},
        {{{"paraAudioEncoder", "libmp3lame"},
          {"paraChannel", "as source"},
          {"paraSampleRate", "as source"},
          {"paraAudioBitRate", "as source"},
          {"paraVolume", "256"}},
         "libmp3lame",
         -1,
         -1,
         -1,
         -1},
        {{{"paraAudioEncoder", "ac3"},
          {"paraChannel", "0"},
          {"paraSampleRate", "48000"},
          {"paraAudioBitRate", "96.5"},
          {"paraVolume", "64"}},
         "ac3",
         -1,
         48000,
         96500,
         64},
        {{{"paraVideoEncoder", "   "}, {"paraVolume", "loud"}, {"paraAudioBitRate", "-1"}},
         "libfaac",
         2,
         44100,
         -1,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const auto r = build({{"Format", "mp3"}}, c.settings, job("lbox"), source(640, 480));
        EXPECT_EQ(r.out.AudioCodec, c.codec);
        EXPECT_EQ(r.out.AudioChannels, c.channels);
        EXPECT_EQ(r.out.AudioSampleRate, c.sampleRate);
        EXPECT_EQ(r.out.AudioBitRate, c.bitRate);
        EXPECT_EQ(r.out.AudioVolume, c.volume);
        EXPECT_EQ(r.in.ExtraOptions, "vn=1");
        EXPECT_TRUE(r.out.VideoDisabled);
        EXPECT_TRUE(r.out.SubtitleDisabled);
        EXPECT_TRUE(r.out.FrameSize.isEmpty());
        EXPECT_TRUE(r.out.VideoFilters.isEmpty());
        EXPECT_TRUE(r.out.ContainerFormat.isEmpty());
    }
}

// Disables video when the first source fact is 0, yet the codec name is still filled in. The
// malformed "x" size raises no question.
TEST_F(OptionBuilderTest, SourceWithoutVideoDisablesVideoButKeepsAudio) {
    const auto r = build(
        {{"Format", "avi"}},
        {{"paraVideoEncoder", "mpeg4"}, {"paraVideoSize", "x"}, {"paraAudioEncoder", "libmp3lame"}},
        job("lbox"), SourceFacts{0, 0, 0, 0});
    EXPECT_TRUE(r.out.VideoDisabled);
    EXPECT_EQ(r.out.VideoCodec, "mpeg4");
    EXPECT_TRUE(r.out.FrameSize.isEmpty());
    EXPECT_TRUE(r.out.VideoFilters.isEmpty());
    EXPECT_TRUE(dialogs->shown.empty()); // no size question for a picture that is not there
    EXPECT_EQ(r.out.AudioCodec, "libmp3lame");
}

// The formats from code 300 on: their encoders, their own options with the stored quality,
// and the copying formats' "copy" whatever the stored sizes and rates say.
TEST(ModernFormats, EncodersOptionsAndQualityAsStored) {
    // Uses its own file names, separate from the fixture's.
    const QString home = vorlin::test::testHome();
    const OptionFiles files{home + "/modern-settings.ini", home + "/modern-format.ini"};
    struct Case {
        int code;
        const char* quality; // stored paraQuality; empty: none stored
        const char* video;
        const char* audio;
        const char* options;
        const char* tag;
    };
    // From the cases: 300 and 305 copy both streams. 301 stores no quality and gets crf=20, while
    // a stored 17 is used as is. For 302 a stored 99 still yields crf=24 and the codec tag hvc1.
    const Case cases[] = {
        {300, "", "copy", "copy", "", ""},
        {301, "", "libx264", "aac", "preset=medium:profile=high:crf=20", ""},
        {301, "17", "libx264", "aac", "preset=medium:profile=high:crf=17", ""},
        {302, "99", "libx265", "aac", "preset=medium:x265-params=log-level=error:crf=24", "hvc1"},
        {303, "", "libvpx-vp9", "libopus", "b=0:row-mt=1:crf=32", ""},
        {304, "40", "libsvtav1", "libopus", "preset=8:crf=40", ""},
        {305, "", "copy", "copy", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " " << c.quality);
        // Cleared each case so that a quality stored for one case does not reach the next.
        QFile::remove(files.settingsFile);
        IniFile settings(files.settingsFile);
        settings.writeString(formatSection(c.code), "paraVideoSize", "as source");
        settings.writeString(formatSection(c.code), "paraVideoBitRate", "1500"); // not used
        if (*c.quality)
            settings.writeString(formatSection(c.code), "paraQuality", c.quality);
        TOutputOptions out;
        TInputOptions in;
        TlvFilesRecord job;
        BuildOutputOptions(job, c.code, out, SourceFacts{1, 1280, 720, 4'000'000}, in, files, {});
        EXPECT_EQ(out.VideoCodec, c.video);
        EXPECT_EQ(out.AudioCodec, c.audio);
        EXPECT_EQ(out.VideoEncoderOptions, c.options);
        EXPECT_EQ(out.VideoCodecTag, c.tag);
        // Even with 1500 stored, these formats report no bit rate.
        EXPECT_EQ(out.VideoBitRate, -1); // constant quality, or the source's own
        EXPECT_TRUE(out.VideoPreset.isEmpty());
        EXPECT_TRUE(out.FrameRate.isEmpty());
    }
}

// From the cases: a copying format (300, 305) gets the notice only when the job crops or shifts
// brightness. Trimming alone copies without a notice, and codes 301 and 1 never get one.
TEST(ModernFormats, CopyingJobsThatNeedNewPicturesAreToldBeforeTheRun) {
    TlvFilesRecord plain;
    TlvFilesRecord trimmed;
    trimmed.TrimStart = 2'000'000;
    TlvFilesRecord cropped;
    cropped.CropTop = 8;
    TlvFilesRecord brighter;
    brighter.Brightness = TlvFilesRecord::kNeutralBrightness + 40;
    const QString pictures = "the video is re-encoded as H.264 rather than copied: crop, "
                             "effects or watermarks change its pictures";
    struct Case {
        const TlvFilesRecord* job;
        int code;
        QString notice;
    } const cases[] = {
        {&plain, 300, ""},          {&trimmed, 300, ""}, {&cropped, 305, pictures},
        {&brighter, 300, pictures}, {&trimmed, 301, ""},   {&cropped, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CopyReencodeNotice(*c.job, c.code), c.notice) << c.code;
}

} // namespace
