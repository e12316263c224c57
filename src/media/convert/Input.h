#pragma once

// The input of a conversion: opens the source, picks its streams, opens their decoders, and
// reads and decodes packets into frames for the video and audio paths.
//
// Threads: open, pickStreams, openDecoder and next are called by the conversion thread. The
// first next() starts the input's own long-lived thread, which from then on owns the demuxer
// and the decoders: it reads and decodes, and hands the frames over in the file's order through
// a bounded queue (kQueueFrames), so decoding overlaps filtering and encoding. It ends at the
// end of the input, on a stop, or when the input is destroyed.

#include "media/FFmpegPtr.h"
#include "media/convert/OutputFile.h"
#include "media/convert/TaskContext.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlin::media {

enum class StreamKind { Audio = 0, Video = 1 };

// A decoded frame, or for a copied stream the packet as read (times in the source's base).
struct DecodedFrame {
    StreamKind kind = StreamKind::Video;
    FramePtr frame;
    PacketPtr packet;
};

class Input {
public:
    // Decoded frames waiting for the paths, at most.
    static constexpr size_t kQueueFrames = 8;

    explicit Input(TaskContext& task) : task_(task) {}
    // Ends the input's thread (at once, whatever it was doing).
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Opens the source (opened: the task's probe's input, used unless the input options hold
    // demuxer options), sets the task's times and seeks to the start point; a source that
    // cannot seek is read from its start, with a warning. Throws ConvertError.
    void open(InputContextPtr opened);
    AVFormatContext* context() const { return ic_.get(); }
    // The first video and audio streams the options and the plan let through (-1: none),
    // preferring the ones FFmpeg ranks first.
    void pickStreams();
    int streamIndex(StreamKind kind) const { return index_[int(kind)]; }
    AVStream* stream(StreamKind kind) const;
    // Leaves a stream out: its packets are not read.
    void dropStream(StreamKind kind) { index_[int(kind)] = -1; }
    // Opens the decoder of a picked stream; owned here. A stream whose decoder cannot be
    // found or opened is damaged: it is left out and null returned, the reason kept in
    // leftOut(kind) (as the ffmpeg command converts the streams it can). With decoder options
    // given, a decoder that does not open fails the task: the options are the likelier cause.
    // Throws ConvertError.
    const AVCodecContext* openDecoder(StreamKind kind);
    // Reads a picked stream's packets without decoding them: next() hands them over as read.
    void copyStream(StreamKind kind);
    // Reads another stream of kind (one not picked) the same way: its packets come with
    // their own stream index. Before the first next().
    void copyAlso(StreamKind kind, int streamIndex);
    bool copiesAlso(int streamIndex) const;
    // Why a picked stream was left out as damaged; empty when it was not.
    const QString& leftOut(StreamKind kind) const { return leftOut_[int(kind)]; }

    // The next decoded frame, in the file's order; false at the end of the input, once every
    // decoder is flushed, or when the task is stopped. Throws ConvertError on a read error or
    // past the decode error limit.
    bool next(DecodedFrame* out);
    // The path of kind wants no more frames (its recording ended).
    void streamDone(StreamKind kind) { done_[int(kind)].store(true); }

    // Fails the task when a selected stream gave no frame; the packets skipped become one of
    // the task's warnings. Only after next() returned false at the end of the input.
    void checkDecoding() const;
    // After next() returned false: whether the file's end was reached (not a stop or the
    // recording's end), and the output time where the latest packet read, of any stream, ends.
    bool reachedEndOfFile() const { return reachedEof_.load(); }
    int64_t readEndUs() const { return readEndUs_.load(); }

private:
    // What the input's thread hands over: a frame, the end of the input, or a failure.
    struct Item {
        DecodedFrame frame;
        bool end = false;
        bool failed = false;
        QString error;
    };
    static int interruptCallback(void* opaque);
    // The input's thread: reads until the end, a stop, a failure or abort.
    void readLoop();
    // Queues an item for the paths; waits while the queue is full. False once aborted.
    bool deliver(Item item);
    bool aborted() const { return abort_.load(); }
    // Reads one packet and decodes it; false at the end of the file (decoders flushed).
    bool readMore();
    void decode(StreamKind kind, const AVPacket* pkt);
    // Queues a copied stream's packet as it was read.
    void handOver(StreamKind kind, const AVPacket* pkt);
    // Moves readEndUs() on to where the packet ends.
    void noteReadEnd(const AVPacket* pkt);
    // Counts a packet the decoder could not use; fails the task past the limit.
    void decodeError(StreamKind kind, int rc);
    bool wants(StreamKind kind) const {
        return (dec_[int(kind)] || copy_[int(kind)]) && !done_[int(kind)].load();
    }

    TaskContext& task_;
    InputContextPtr ic_;
    bool readVideo_ = true;
    bool readAudio_ = true;
    std::vector<std::pair<std::string, std::string>> decoderOpts_;
    int index_[2] = {-1, -1};
    CodecContextPtr dec_[2];
    bool copy_[2] = {false, false}; // set while setting up, before the input's thread starts
    std::vector<std::pair<int, StreamKind>> copyAlso_; // likewise
    QString leftOut_[2]; // written while setting up, before the input's thread starts
    std::atomic<bool> done_[2] = {false, false};
    // Owned by the input's thread while it runs.
    DecodeHealth health_[2];
    PacketPtr packet_{av_packet_alloc()};
    // Conversion thread only.
    bool ended_ = false;

    std::atomic<bool> reachedEof_{false};
    std::atomic<int64_t> readEndUs_{0};
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_; // guarded by mutex_
    std::thread thread_;
};

} // namespace vorlin::media
