#pragma once

// The output side of a conversion: the muxer, its file on disk and the encoders' packets.
// Used on the conversion thread only.

#include "media/FFmpegPtr.h"
#include "media/convert/OutputFile.h"
#include "media/convert/TaskContext.h"

#include <functional>
#include <vector>

namespace vorlin::media {

// Whether the container is one of the MP4 family, whose index (moov) we write at the front.
bool wantsIndexFirst(const AVOutputFormat* format);

// Bytes that surely hold the MP4 index of a file whose streams are these sources' packets
// (or fewer of them) and whose tags are theirs and the file's: every per-sample table at its
// largest. 0 when a source's sample count is not known.
int64_t frontIndexRoom(const std::vector<const AVStream*>& sources, const AVDictionary* tags);

class Muxer {
public:
    // onPacket is called after each packet written (for progress).
    Muxer(TaskContext& task, std::function<void()> onPacket)
        : task_(task), onPacket_(std::move(onPacket)) {}

    // Creates the muxer the plan names for the output name. Throws ConvertError.
    void create();
    // A stream for an opened encoder; owned by the muxer. Throws ConvertError.
    AVStream* addStream(const AVCodecContext* enc);
    // A stream that takes the source stream's packets as they are: its codec parameters,
    // side data (rotation) and tags (language); HEVC in the MP4 family is tagged hvc1.
    // Throws ConvertError.
    AVStream* addCopiedStream(const AVStream* ist);
    // The MP4 index goes into this many bytes kept after the header (see frontIndexRoom), so
    // that the file is written once instead of moved back to make room for it at the end.
    // Call before open.
    void keepIndexRoom(int64_t bytes) { indexRoom_ = bytes; }
    // Opens the temporary file and writes the header. Throws ConvertError.
    void open();
    // Writes a packet whose times are in ost's time base (the packet is taken). Throws
    // ConvertError.
    void write(AVPacket* pkt, AVStream* ost);
    // Encodes frame (owned by the caller; null flushes the encoder) and writes the packets.
    // Throws ConvertError.
    void encode(AVCodecContext* enc, AVStream* ost, AVFrame* frame);
    // Completes the file: trailer, close, final name. Throws ConvertError; the file is then
    // removed when the muxer goes.
    void finish();
    // Ends a stopped task: keeps what was written as a complete file under the final name,
    // or removes the file when nothing (or nothing readable) was written, or when a stream
    // has nothing in it yet (a movie stopped before its first picture left the encoder).
    void finishStopped();

    AVFormatContext* context() const { return oc_.get(); }
    // Bytes written so far.
    int64_t size() const;
    // End of the latest packet written, in output time.
    int64_t timeUs() const { return outTimeUs_; }
    int64_t packets() const { return packets_; }
    // Where the output was kept (see OutputFile::keep); empty when it was not.
    const QString& keptName() const { return file_.keptName(); }

private:
    // Flushes and closes the muxer's file; the first write or close error, else 0.
    int closeOutput();

    TaskContext& task_;
    std::function<void()> onPacket_;
    // Removes the output unless the task keeps it, on every way out of the conversion.
    OutputFile file_{task_.out.OutputFileName};
    OutputContextPtr oc_;
    PacketPtr packet_{av_packet_alloc()};
    int64_t indexRoom_ = 0;
    bool headerWritten_ = false;
    int64_t outTimeUs_ = 0;
    int64_t packets_ = 0;
    std::vector<int64_t> streamPackets_; // by output stream
};

} // namespace vorlin::media
