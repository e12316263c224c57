#pragma once

// Helpers of the media layer: opening inputs, rotation tags, legacy encoder and preset
// names, disc targets. Internal to src/media.

#include "media/FFmpegPtr.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

namespace vorlin::media {

// Whether a named pipe (or another file that is not a regular one) may be opened. Reading one
// may wait for its writer without end, so only callers that never read on a window's thread
// accept them.
enum class PipeInput { Refuse, Accept };

// How much of a file opening reads: its header alone, or its streams' information too (which
// decodes a few packets of each).
enum class OpenDepth { Header, StreamInfo };

// Opens a file and reads its stream information. options may hold demuxer options (consumed
// ones are removed); interrupt may be null. Returns null and sets *error on failure.
InputContextPtr openInputFile(const QString& fileName, const QString& forcedFormat,
                              AVDictionary** options, const AVIOInterruptCB* interrupt,
                              QString* error, PipeInput pipes = PipeInput::Refuse,
                              OpenDepth depth = OpenDepth::StreamInfo);

// Seeks the file so that decoding its video stream `video` from where it lands shows every
// picture from ts (AV_TIME_BASE units, the file's own times) on. A demuxer that searches by
// decode time (MOV) may land on a key frame shown after ts, whose leading pictures (shown
// before it, referring to the group before) cannot then be decoded: it searches again before
// that key frame. As avformat_seek_file: >= 0 on success.
int seekToShow(AVFormatContext* ic, int video, int64_t ts);

// Clockwise rotation in degrees (0, 90, 180, 270) that makes a stream's pictures upright,
// from its display matrix or "rotate" tag; other angles count as 0.
int streamRotation(const AVStream* st);

// Encoder names FFmpeg no longer has, replaced by their current equivalents ("libfaac" ->
// "aac", "vorbis" -> "libvorbis" when that encoder exists). Other names pass unchanged.
QString mapAudioEncoderName(const QString& name);
QString mapVideoEncoderName(const QString& name);

// What a VideoPreset name means for libx264.
struct X264Settings {
    bool valid = true; // false: the name is no preset we know
    QString preset;    // x264 speed preset; empty keeps x264's default
    QString profile;   // empty: x264's choice
    QString level;     // empty: x264's choice
    // The profile needs 8-bit 4:2:0 pictures.
    bool needs420 = false;
};
X264Settings mapX264Preset(const QString& name);

// Standard settings of a disc target.
struct DiscTarget {
    QString muxer;
    QString videoCodec;
    QString audioCodec;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    int64_t videoBitRate = 0;
    int64_t maxRate = 0;
    int64_t minRate = 0;
    int bufferSize = 0;
    int gopSize = 0;
    int64_t audioBitRate = 0;
    int sampleRate = 0;
    int channels = 0;
    int packetSize = 0;
    int64_t muxRate = 0;
    bool scanOffset = false;
};
// targetType 1 VCD, 2 SVCD, 3 DVD; norm 1 PAL, 2 NTSC, 0 chosen from sourceFrameRate
// (PAL when it is 25 or 50 fps or unknown, NTSC otherwise). False for targetType outside 1..3.
bool discTarget(int targetType, int norm, AVRational sourceFrameRate, DiscTarget* out);

// A picture converter (size and/or pixel format) that splits each picture over the machine's
// cores. Use it with sws_scale_frame(); sws_scale() would run on one core. Null on failure.
SwsPtr makeThreadedScaler(int srcW, int srcH, AVPixelFormat srcFmt, int dstW, int dstH,
                          AVPixelFormat dstFmt, int flags);

// A decoded frame's time in its stream's time base: the decoder's best guess, else the frame's
// own pts; AV_NOPTS_VALUE when it has neither.
inline int64_t frameTimestamp(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                          : frame->pts;
}

// Converts a whole frame with a scaler made for it into a new picture of the scaler's output
// size and the given format (Format_RGB32 for AV_PIX_FMT_RGB32, Format_RGB888 for RGB24).
// swscale's fast YUV to RGB converters write rows in groups of 8 pixels and leave a row's last
// pixels unconverted when its stride has no room for the rounded-up group; such widths are
// converted into a wider picture and cut back. A null picture when it cannot be made.
QImage scaleToImage(SwsContext* scaler, const AVFrame* frame, QSize size, QImage::Format format);

// The smallest rectangle holding every pixel where two pictures of width x height pixels,
// 3 bytes each, differ; empty when they are equal.
QRect differingBox(const uint8_t* a, qsizetype aStride, const uint8_t* b, qsizetype bStride,
                   int width, int height);

// "29.97" -> 30000/1001, "25" -> 25/1, "ntsc" -> 30000/1001; {0,0} when not a positive rate.
AVRational parseFrameRate(const QString& text);

// Splits "name=value" lines (also separated by ';') into pairs; blank lines are skipped and a
// line without "=" gets the value "1".
QList<QPair<QString, QString>> parseOptionLines(const QString& text);

} // namespace vorlin::media
