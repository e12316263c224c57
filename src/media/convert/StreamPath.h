#pragma once

// What the audio and video paths of a conversion share: one input stream decoded, filtered
// through a graph of its own and encoded into one output stream. Runs on the conversion thread.

#include "media/FFmpegPtr.h"
#include "media/convert/Input.h"
#include "media/convert/Muxer.h"
#include "media/convert/TaskContext.h"

namespace vorlin::media {

class StreamPath {
public:
    StreamPath(const StreamPath&) = delete;
    StreamPath& operator=(const StreamPath&) = delete;

    bool active() const { return enc_ != nullptr; }

protected:
    StreamPath(TaskContext& task, Input& input, Muxer& mux, StreamKind kind)
        : task_(task), input_(input), mux_(mux), kind_(kind) {}
    ~StreamPath() = default;

    // "audio" or "video", for messages.
    const char* kindName() const;
    // Finds the stream and its encoder and opens its decoder (owned by the input). Null when
    // there is no stream of this kind, when the container takes none (the stream is dropped)
    // or when it cannot be decoded (damaged: left out, see Conversion::setUp). Throws
    // ConvertError when the plan names an encoder that does not exist.
    const AVCodecContext* openInput();
    // A context for the encoder; throws ConvertError when there is no memory.
    CodecContextPtr allocEncoder() const;
    // Opens the encoder with what both kinds set alike (global header, threads, experimental
    // encoders) and keeps it. Throws ConvertError with the library's message.
    void openEncoderContext(CodecContextPtr enc, AVDictionary** options = nullptr);

    enum class Pull { Frame, Later, Ended };
    // Takes the next frame out of the filters into filtered_, its time moved into the
    // encoder's time base: Later when the filters need more input first, Ended (and sinkDone_)
    // when they have given all. Throws ConvertError when filtering fails.
    Pull pullFiltered();

    TaskContext& task_;
    Input& input_;
    Muxer& mux_;
    const StreamKind kind_;

    AVStream* ist_ = nullptr;
    const AVCodec* encoder_ = nullptr;
    CodecContextPtr enc_;
    AVStream* ost_ = nullptr;
    FilterGraphPtr graph_;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    FramePtr filtered_{av_frame_alloc()};
    // End of the last frame given to the graph, in the source's time base.
    int64_t nextPts_ = AV_NOPTS_VALUE;
    bool inputDone_ = false;
    bool sinkDone_ = false;
};

} // namespace vorlin::media
