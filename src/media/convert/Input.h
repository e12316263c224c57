#pragma once

// The input of a conversion: opens the source, picks its streams, opens their decoders, and
// reads and decodes packets into frames for the video and audio paths.

#include "media/FFmpegPtr.h"
#include "media/convert/OutputFile.h"
#include "media/convert/TaskContext.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vorlin::media {

enum class StreamKind { Audio = 0, Video = 1 };

struct DecodedFrame {
    StreamKind kind = StreamKind::Video;
    FramePtr frame;
};

class Input {
public:
    explicit Input(TaskContext& task) : task_(task) {}

    // Opens the source (opened: the task's probe's input, used unless the input options hold
    // demuxer options) and sets the task's times. Throws ConvertError.
    void open(InputContextPtr opened);
    AVFormatContext* context() const { return ic_.get(); }
    // The first video and audio streams the options and the plan let through (-1: none),
    // preferring the ones FFmpeg ranks first.
    void pickStreams();
    int streamIndex(StreamKind kind) const { return index_[int(kind)]; }
    AVStream* stream(StreamKind kind) const;
    // Leaves a stream out: its packets are not read.
    void dropStream(StreamKind kind) { index_[int(kind)] = -1; }
    // Opens the decoder of a picked stream; owned here. Throws ConvertError.
    const AVCodecContext* openDecoder(StreamKind kind);

    // The next decoded frame, in the file's order; false at the end of the input, once every
    // decoder is flushed, or when the task is stopped. Throws ConvertError on a read error or
    // past the decode error limit.
    bool next(DecodedFrame* out);
    // The path of kind wants no more frames (its recording ended).
    void streamDone(StreamKind kind) { done_[int(kind)] = true; }

    // Fails the task when a selected stream gave no frame; logs the skipped packets.
    void checkDecoding() const;

private:
    // Reads one packet and decodes it; false at the end of the file (decoders flushed).
    bool readMore();
    void decode(StreamKind kind, const AVPacket* pkt);
    // Counts a packet the decoder could not use; fails the task past the limit.
    void decodeError(StreamKind kind, int rc);
    bool wants(StreamKind kind) const { return dec_[int(kind)] && !done_[int(kind)]; }

    TaskContext& task_;
    InputContextPtr ic_;
    bool readVideo_ = true;
    bool readAudio_ = true;
    std::vector<std::pair<std::string, std::string>> decoderOpts_;
    int index_[2] = {-1, -1};
    CodecContextPtr dec_[2];
    bool done_[2] = {false, false};
    DecodeHealth health_[2];
    PacketPtr packet_{av_packet_alloc()};
    std::deque<DecodedFrame> ready_;
    bool ended_ = false;
};

} // namespace vorlin::media
