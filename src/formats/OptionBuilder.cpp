#include "formats/OptionBuilder.h"

#include "formats/FormatCatalog.h"
#include "formats/Geometry.h"
#include "formats/IniFile.h"
#include "formats/NumericText.h"
#include "model/JobRecord.h"
#include "media/probe/MediaProbe.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlin::formats {
namespace {

const QString kAsSource = QStringLiteral("as source");

bool sameText(const QString& a, const char* b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString sizeText(int w, int h) {
    return QString("%1x%2").arg(w).arg(h);
}
QString ratioText(int w, int h) {
    return QString("%1:%2").arg(w).arg(h);
}

int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Reads the para keys of one format's settings section.
class FormatSettings {
public:
    FormatSettings(const OptionFiles& files, int formatCode)
        : ini_(files.settingsFile), snapshot_(files.settingsSnapshot),
          section_(formatSection(formatCode)), overrides_(files.settingsOverrides) {}
    QString read(const char* key, const QString& def) const {
        const auto over = overrides_.constFind(QLatin1String(key));
        if (over != overrides_.constEnd())
            return *over;
        const QString missing = fallbacks_.value(QLatin1String(key), def);
        if (snapshot_)
            return snapshot_->value(section_, QLatin1String(key)).value_or(missing);
        return ini_.readString(section_, key, missing);
    }
    // What a key that is not stored reads as, in place of the historical default.
    void setFallback(const char* key, const QString& value) {
        fallbacks_.insert(QLatin1String(key), value);
    }
    bool has(const char* key) const {
        if (overrides_.contains(QLatin1String(key)))
            return true;
        return snapshot_ ? snapshot_->value(section_, QLatin1String(key)).has_value()
                         : ini_.valueExists(section_, key);
    }

private:
    IniFile ini_;
    const IniSnapshot* snapshot_;
    QString section_;
    QHash<QString, QString> overrides_;
    QHash<QString, QString> fallbacks_;
};

// Positive whole numbers such as channels and sample rates.
void applyPositiveInteger(const QString& text, int32_t& field) {
    if (text == kAsSource)
        return;
    if (const auto v = integerValue(text); v && *v > 0)
        field = clampToInt32(*v);
}

void applyAudioBitRate(const QString& kbps, int32_t& field) {
    if (kbps == kAsSource)
        return;
    if (const auto v = numberValue(kbps)) {
        const double bps = *v * 1000.0;
        if (bps > 0)
            field = clampToInt32(static_cast<int64_t>(std::trunc(std::min(bps, 2.0e9))));
    }
}

// A section without paraVolume keeps the level: the historical default of "3" would turn
// the audio down to 3/256, which no user ever asked for.
void applyVolume(const FormatSettings& s, int32_t& field) {
    if (!s.has("paraVolume"))
        return;
    const QString text = s.read("paraVolume", "3");
    if (text == "256")
        return;
    if (const auto v = integerValue(text))
        field = clampToInt32(*v);
}

// The frames whose pixels are not square by definition: disc and DV pictures are shown at 4:3
// or 16:9 whatever their size in pixels.
bool isStandardFrame(int W, int H) {
    const bool ntsc = H == 480 || H == 240;
    const bool pal = H == 576 || H == 288;
    return (ntsc || pal) && (W == 720 || W == 704 || W == 480 || W == 352);
}

// 16:9 for a picture nearer to 16:9 than to 4:3 (the midpoint is 14:9), else 4:3.
Ratio standardAspectFor(double pictureAspect) {
    return pictureAspect * 9 >= 14 ? Ratio{16, 9} : Ratio{4, 3};
}

void applyDiscTarget(const QString& kw, const FormatSettings& s, TOutputOptions& out) {
    const QString size = s.read("paraVideoSize", "null");
    struct Target {
        const char* keyword;
        int type;
        int norm;
        const char* wideSize; // the size that makes a DVD 16:9
    };
    static const Target targets[] = {
        {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"}, {"ntsc-vcd", 1, 2, nullptr},
        {"pal-vcd", 1, 1, nullptr},    {"ntsc-svcd", 2, 2, nullptr}, {"pal-svcd", 2, 1, nullptr},
    };
    for (const Target& t : targets) {
        if (!sameText(kw, t.keyword))
            continue;
        out.TargetType = t.type;
        out.TargetNorm = t.norm;
        out.AspectRatio = t.wideSize && size == t.wideSize ? "16:9" : "4:3";
        return;
    }
}

void buildAudioOnly(const FormatSettings& s, TOutputOptions& out, TInputOptions& in) {
    out.AudioCodec = s.read("paraAudioEncoder", "libfaac");
    applyPositiveInteger(s.read("paraChannel", "2"), out.AudioChannels);
    applyPositiveInteger(s.read("paraSampleRate", "44100"), out.AudioSampleRate);
    applyAudioBitRate(s.read("paraAudioBitRate", "128"), out.AudioBitRate);
    applyVolume(s, out.AudioVolume);
    in.ExtraOptions = "vn=1";
    out.VideoDisabled = true;
    out.SubtitleDisabled = true;
}

void buildVideoCodec(const QString& encoder, const QString& kw, TOutputOptions& out) {
    static const QStringList known = {
        "mpeg4",     "libxvid", "mpeg1video", "mpeg2video", "msmpeg4",    "msmpeg4v1",
        "msmpeg4v2", "huffyuv", "dvvideo",    "rawvideo",   "h263p",      "h263",
        "rv10",      "rv20",    "ljpeg",      "mjpeg",      "svq1",       "zlib",
        "wmv1",      "wmv2",    "libx264",    "libx265",    "libvpx-vp9", "libsvtav1"};
    if (known.contains(encoder))
        out.VideoCodec = encoder;
    if (encoder == "mpeg2video")
        out.TargetType = 3;
    if (encoder == "libx264") {
        out.VideoPreset = sameText(kw, "psp")    ? "libx264-psp"
                          : sameText(kw, "ipod") ? "libx264-ipod"
                          : sameText(kw, "ps3")  ? "libx264-ps3"
                                                 : "libx264-mp4";
    }
}

// The requested frame size; a malformed stored size puts the frame-size question to the
// policy, and the answer taken is returned.
std::optional<FrameSizeQuestion> targetSize(const QString& v, const SourceFacts& src,
                                            const TOutputOptions& out,
                                            const FrameSizePolicy& policy, int& W, int& H) {
    if (v == kAsSource) {
        W = src.width;
        H = src.height;
        return std::nullopt;
    }
    const int p = v.indexOf('x') + 1; // position from 1; 0 when there is none
    if (p > 1 && p < v.length()) {
        const QString left = v.left(p - 1);
        const QString right = v.mid(p);
        W = IsIntegerText(left) ? int(*integerValue(left)) : src.width;
        H = IsIntegerText(right) ? int(*integerValue(right)) : src.height;
        if (sameText(out.VideoCodec, "h263") &&
            !QStringLiteral("704x576,352x288,176x144,160x120,128x96").contains(v))
            H263Size(W, H);
        return std::nullopt;
    }
    const FrameSizeQuestion answer = AnswerFrameSizeQuestion(policy);
    if (answer == FrameSizeQuestion::UseDefault) {
        W = kDefaultFrameWidth;
        H = kDefaultFrameHeight;
    } else {
        W = src.width;
        H = src.height;
    }
    return answer;
}

// The shape a W x H picture of pixel shape `pixel` shows on the display, as the text the
// converter takes ("640:480" for square pixels, as stored results always read).
QString displayText(int W, int H, Ratio pixel) {
    if (pixel.square())
        return ratioText(W, H);
    const Ratio shown = reduced(int64_t(W) * pixel.num, int64_t(H) * pixel.den);
    return ratioText(shown.num, shown.den);
}

QString sarText(Ratio pixel) {
    return pixel.square() ? QStringLiteral("1") : QString("%1/%2").arg(pixel.num).arg(pixel.den);
}

// The frame and picture geometry of a zoom mode, worked out on the display: the source shows
// at its own shape (its pixel shape applied), the W x H frame at `frame` (its display aspect).
// Letterbox, centre and pan and scan keep the picture's shape; full fills the frame.
QString geometry(const TlvFilesRecord& job, const SourceFacts& src, int W, int H, Ratio frame,
                 TOutputOptions& out) {
    const int w = src.width;
    const int h = src.height;
    const Ratio sourcePixel = reduced(src.pixelAspectNum, src.pixelAspectDen);
    const Ratio framePixel = framePixelAspect(frame, W, H);
    const int T = job.CropTop, B = job.CropBottom, L = job.CropLeft, R = job.CropRight;
    const QString& zoom = job.ZoomMode;
    if (zoom == "full") {
        if (job.hasCrop()) {
            out.BandTop = T;
            out.BandBottom = B;
            out.BandLeft = L;
            out.BandRight = R;
        }
        out.FrameSize = sizeText(W, H);
        out.AspectRatio = displayText(W, H, framePixel);
        return {};
    }
    if (zoom == "lbox") {
        const Bars bars = DisplayLetterboxBars(w, h, sourcePixel, W, H, framePixel);
        const int cw = W - 2 * bars.left;
        const int ch = H - 2 * bars.top;
        const QString pad = QString("pad=%1:%2:%3:%4").arg(W).arg(H).arg(bars.left).arg(bars.top);
        out.AspectRatio = displayText(cw, ch, framePixel);
        if (job.hasCrop()) {
            out.BandTop = out.BandBottom = out.BandLeft = out.BandRight = 0;
            // FFmpeg's crop takes the size first; named options leave no doubt. The crop
            // fills the letterbox area, and its pixels take the frame's shape like the bars'.
            return QString("crop=w=%1:h=%2:x=%3:y=%4:exact=1,scale=%5:%6,setsar=%7,")
                       .arg(w - L - R)
                       .arg(h - T - B)
                       .arg(L)
                       .arg(T)
                       .arg(cw)
                       .arg(ch)
                       .arg(sarText(framePixel)) +
                   pad;
        }
        out.FrameSize = sizeText(cw, ch);
        return pad;
    }
    if (zoom == "pan") {
        // Cut to the frame's display shape, counted in the source's own pixels.
        const Ratio shape =
            reduced(int64_t(frame.num) * sourcePixel.den, int64_t(frame.den) * sourcePixel.num);
        const PanBands bands = PanScanBands(w, h, std::max(0, T), std::max(0, B), std::max(0, L),
                                            std::max(0, R), shape);
        out.BandTop = bands.top;
        out.BandBottom = bands.bottom;
        out.BandLeft = bands.left;
        out.BandRight = bands.right;
        out.FrameSize = sizeText(W, H);
        out.AspectRatio = displayText(W, H, framePixel);
        return {};
    }
    if (zoom == "center") {
        // The (cropped) picture scaled to fit and centred in a black frame of W x H.
        if (job.hasCrop()) {
            out.BandTop = T;
            out.BandBottom = B;
            out.BandLeft = L;
            out.BandRight = R;
        }
        const Bars bars = DisplayLetterboxBars(w - L - R, h - T - B, sourcePixel, W, H, framePixel);
        const int cw = W - 2 * bars.left;
        const int ch = H - 2 * bars.top;
        out.FrameSize = sizeText(cw, ch);
        out.AspectRatio = displayText(cw, ch, framePixel);
        return QString("pad=%1:%2:%3:%4:black").arg(W).arg(H).arg(bars.left).arg(bars.top);
    }
    return {};
}

// The display aspect of the output frame: a disc target's own (4:3, or 16:9 by its rule);
// for DV and DVD-sized MPEG-2 frames, 4:3 or 16:9 as the (cropped) source is nearer to; else
// the frame's own shape, square pixels.
Ratio frameAspect(const TOutputOptions& out, const TlvFilesRecord& job, const SourceFacts& src,
                  int W, int H) {
    if (out.AspectRatio == "16:9")
        return {16, 9};
    if (out.AspectRatio == "4:3")
        return {4, 3};
    const bool dv = out.VideoCodec == "dvvideo";
    const bool dvd = out.TargetType == 3 && isStandardFrame(W, H);
    if ((dv || dvd) && src.width > 0 && src.height > 0) {
        const int cw = std::max(1, src.width - std::max(0, job.CropLeft + job.CropRight));
        const int ch = std::max(1, src.height - std::max(0, job.CropTop + job.CropBottom));
        const Ratio pixel = reduced(src.pixelAspectNum, src.pixelAspectDen);
        return standardAspectFor(double(cw) * pixel.num / (double(ch) * pixel.den));
    }
    return {W, H};
}

std::optional<FrameSizeQuestion> buildVideo(const TlvFilesRecord& job, const QString& encoder,
                                            const QString& kw, const FormatSettings& s,
                                            const SourceFacts& src, const FrameSizePolicy& policy,
                                            TOutputOptions& out) {
    buildVideoCodec(encoder, kw, out);
    if (src.videoStreams <= 0) {
        out.VideoDisabled = true;
        return std::nullopt;
    }
    const QString bitRate = s.read("paraVideoBitRate", "512");
    if (bitRate != kAsSource && IsIntegerText(bitRate)) {
        if (const int64_t kbps = *integerValue(bitRate); kbps > 0)
            out.VideoBitRate = clampToInt32(kbps * 1000);
    } else if (src.videoBitRate > 0) {
        out.VideoBitRate = clampToInt32(src.videoBitRate);
    }
    const QString frameRate = s.read("paraFrameRate", "29.97");
    if (frameRate != kAsSource) {
        if (const auto v = numberValue(frameRate); v && *v > 0)
            out.FrameRate = frameRate;
    }
    static const char* containers[] = {"ipod", "3gp", "3g2", "avi",    "psp",
                                       "mov",  "vcd", "flv", "mpegts", "vob"};
    for (const char* c : containers) {
        if (sameText(kw, c))
            out.ContainerFormat = kw;
    }
    // FFmpeg's "vob" muxer writes no navigation packets, so no authoring tool takes its files;
    // "dvd" is the same program stream with them. Stored profiles keep saying "vob".
    if (sameText(out.ContainerFormat, "vob"))
        out.ContainerFormat = QStringLiteral("dvd");
    int W = 0, H = 0;
    const auto answer = targetSize(s.read("paraVideoSize", "null"), src, out, policy, W, H);
    for (int32_t* band : {&out.BandTop, &out.BandBottom, &out.BandLeft, &out.BandRight}) {
        if (*band == -1)
            *band = 0;
    }
    const Ratio frame = frameAspect(out, job, src, W, H);
    const QString chain = geometry(job, src, W, H, frame, out);
    if (!chain.isEmpty())
        out.VideoFilters = out.VideoFilters.isEmpty() ? chain : out.VideoFilters + "," + chain;
    return answer;
}

// What the formats from code 300 on write: the encoders and their own options, with the
// constant quality (CRF) a "Quality" value sets.
struct ModernFormat {
    int code;
    const char* video;
    const char* audio;
    const char* options;
    const char* tag;
    int quality;
    int audioKbps;
};
constexpr ModernFormat kModernFormats[] = {
    {300, "copy", "copy", "", "", 0, 0},
    {301, "libx264", "aac", "preset=medium:profile=high", "", 20, 160},
    {302, "libx265", "aac", "preset=medium:x265-params=log-level=error", "hvc1", 24, 160},
    {303, "libvpx-vp9", "libopus", "b=0:row-mt=1", "", 32, 128},
    {304, "libsvtav1", "libopus", "preset=8", "", 35, 128},
    {305, "copy", "copy", "", "", 0, 0},
};

const ModernFormat* modernFormat(int code) {
    for (const ModernFormat& f : kModernFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// The copied formats write the streams as they are; a crop needs new pictures, which the
// converter makes (and says so) when it sees the bands.
void buildCopy(const TlvFilesRecord& job, const SourceFacts& src, TOutputOptions& out) {
    out.VideoCodec = QStringLiteral("copy");
    out.AudioCodec = QStringLiteral("copy");
    if (src.videoStreams <= 0)
        out.VideoDisabled = true;
    if (job.hasCrop()) {
        out.BandTop = job.CropTop;
        out.BandBottom = job.CropBottom;
        out.BandLeft = job.CropLeft;
        out.BandRight = job.CropRight;
    }
}

void applyQuality(const ModernFormat& f, const FormatSettings& s, TOutputOptions& out) {
    int quality = f.quality;
    if (const auto v = integerValue(s.read("paraQuality", QString::number(f.quality)));
        v && *v >= 0 && *v <= 63)
        quality = int(*v);
    QString options = QString::fromLatin1(f.options);
    options += (options.isEmpty() ? "" : ":") + QString("crf=%1").arg(quality);
    out.VideoEncoderOptions = options;
    out.VideoCodecTag = QString::fromLatin1(f.tag);
    out.VideoPreset.clear(); // the options say it all
    // Constant quality: no bit rate.
    out.VideoBitRate = -1;
}

void buildAudioForVideo(const FormatSettings& s, TOutputOptions& out) {
    QString encoder = s.read("paraAudioEncoder", "");
    if (encoder == "libamr_nb")
        encoder = "libopencore_amrnb";
    out.AudioCodec = encoder;
    if (encoder.trimmed().isEmpty())
        out.AudioDisabled = true;
    const QString channels = s.read("paraChannel", "2");
    if (channels != kAsSource) {
        if (const auto v = integerValue(channels))
            out.AudioChannels = clampToInt32(*v);
    }
    applyVolume(s, out.AudioVolume);
    applyPositiveInteger(s.read("paraSampleRate", "44100"), out.AudioSampleRate);
    applyAudioBitRate(s.read("paraAudioBitRate", "128"), out.AudioBitRate);
}

} // namespace

QString CropRefusal(const TlvFilesRecord& job, const SourceFacts& source) {
    const int T = job.CropTop, B = job.CropBottom, L = job.CropLeft, R = job.CropRight;
    const QString crop =
        QString("The crop (top %1, bottom %2, left %3, right %4)").arg(T).arg(B).arg(L).arg(R);
    if (T < 0 || B < 0 || L < 0 || R < 0)
        return crop + " has a negative side";
    if (source.width <= 0 || source.height <= 0)
        return {};
    if (int64_t(L) + R >= source.width || int64_t(T) + B >= source.height)
        return crop +
               QString(" leaves nothing of the %1x%2 picture").arg(source.width).arg(source.height);
    return {};
}

QString CopyReencodeNotice(const TlvFilesRecord& job, int formatCode) {
    if (!isCopyFormat(formatCode))
        return {};
    // A trim alone is cut to the frame and copied; whether the source allows it is known
    // only when the run reads its packets, and said then.
    if (!job.hasCrop() && !job.needsFrameHook())
        return {};
    return QStringLiteral("the video is re-encoded as H.264 rather than copied: crop, effects or "
                          "watermarks change its pictures");
}

SourceFacts sourceFacts(const MediaProbe& probe) {
    SourceFacts facts;
    facts.videoStreams = probe.VideoStreamCount();
    if (probe.FirstVideoStream() >= 0) {
        const TVideoStreamInfo v = probe.ProbeVideoInfo(probe.FirstVideoStream());
        facts.width = v.Width;
        facts.height = v.Height;
        facts.videoBitRate = v.BitRate;
        // The pixel shape from the display aspect the probe read: DAR = w * sar / h.
        if (v.DisplayAspectNum > 0 && v.DisplayAspectDen > 0 && v.Width > 0 && v.Height > 0) {
            const Ratio pixel = reduced(int64_t(v.DisplayAspectNum) * v.Height,
                                        int64_t(v.DisplayAspectDen) * v.Width);
            facts.pixelAspectNum = pixel.num;
            facts.pixelAspectDen = pixel.den;
        }
    }
    return facts;
}

FrameSizeQuestion AnswerFrameSizeQuestion(const FrameSizePolicy& policy) {
    switch (policy.question) {
    case FrameSizeQuestion::UseDefault:
    case FrameSizeQuestion::KeepSource:
        return policy.question;
    case FrameSizeQuestion::Ask:
        break;
    }
    if (policy.ask && policy.ask())
        return FrameSizeQuestion::UseDefault;
    return FrameSizeQuestion::KeepSource;
}

std::optional<FrameSizeQuestion> BuildOutputOptions(const TlvFilesRecord& job, int formatCode,
                                                    TOutputOptions& output,
                                                    const SourceFacts& source, TInputOptions& input,
                                                    const OptionFiles& files,
                                                    const FrameSizePolicy& frameSize) {
    const QString section = formatSection(formatCode);
    const QString kw =
        files.formatSnapshot
            ? files.formatSnapshot->value(section, QStringLiteral("Format")).value_or("null")
            : IniFile(files.formatFile).readString(section, "Format", "null");
    FormatSettings settings(files, formatCode);
    if (const ModernFormat* modern = modernFormat(formatCode)) {
        // Unstored sizes and rates are the source's, as the profile's defaults say.
        for (const char* key : {"paraVideoSize", "paraFrameRate", "paraChannel", "paraSampleRate"})
            settings.setFallback(key, kAsSource);
        if (isCopyFormat(formatCode)) {
            buildCopy(job, source, output);
            return std::nullopt;
        }
        const QString chosen =
            settings.read("paraVideoEncoder", QString::fromLatin1(modern->video));
        const auto answer = buildVideo(job, chosen, kw, settings, source, frameSize, output);
        applyQuality(*modern, settings, output);
        buildAudioForVideo(settings, output);
        if (output.AudioCodec.trimmed().isEmpty()) {
            output.AudioCodec = QString::fromLatin1(modern->audio);
            output.AudioDisabled = false;
        }
        return answer;
    }
    applyDiscTarget(kw, settings, output);
    const QString encoder = settings.read("paraVideoEncoder", "");
    if (encoder.trimmed().isEmpty()) {
        buildAudioOnly(settings, output, input);
        return std::nullopt;
    }
    const auto answer = buildVideo(job, encoder, kw, settings, source, frameSize, output);
    buildAudioForVideo(settings, output);
    return answer;
}

} // namespace vorlin::formats
