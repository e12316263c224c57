#pragma once

// The audio path of a conversion: decoded frames through the filter graph into the encoder.
// Runs on the conversion thread.

#include "media/FFmpegPtr.h"
#include "media/convert/Input.h"
#include "media/convert/Muxer.h"
#include "media/convert/TaskContext.h"

namespace vorlin::media {

class AudioPath {
public:
    AudioPath(TaskContext& task, Input& input, Muxer& mux)
        : task_(task), input_(input), mux_(mux) {}
    ~AudioPath() { av_channel_layout_uninit(&srcLayout_); }
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    // Picks the encoder, opens the decoder and the encoder; the stream is left out when the
    // container takes no audio. The filters are built from the first frame. Throws
    // ConvertError.
    void setup();
    bool active() const { return enc_ != nullptr; }
    // Whether a frame has arrived (and the filters are built).
    bool started() const { return graph_ != nullptr; }
    void addStream() { ost_ = mux_.addStream(enc_.get()); }
    // Takes a decoded frame (the caller's; its timestamp may be rewritten).
    void onFrame(AVFrame* f);
    // Where the input ends, in output time: after the last frame, not past the recording,
    // nor past the end the container gives the stream. (An edit list may end the sound
    // inside the last frame, whose padding the decoder still delivers: AAC's last frame of
    // 1024 samples may hold a few of sound.)
    int64_t inputEndUs() const;
    // Closes the filters and flushes the encoder; padToUs >= 0: silence up to there first.
    void finish(int64_t padToUs);

private:
    void buildGraph();
    void drain();
    // Feeds silence to the encoder from the end of the sound up to endUs.
    void padSilence(int64_t endUs);

    TaskContext& task_;
    Input& input_;
    Muxer& mux_;
    AVStream* ist_ = nullptr;
    const AVCodec* encoder_ = nullptr;
    CodecContextPtr enc_;
    AVStream* ost_ = nullptr;
    FilterGraphPtr graph_;
    AVFilterContext* src_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int srcRate_ = 0;
    AVSampleFormat srcFmt_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout srcLayout_{};
    FramePtr filtered_{av_frame_alloc()};
    int64_t nextPts_ = AV_NOPTS_VALUE;
    // End of the sound given to the encoder, in its time base.
    int64_t encodedEnd_ = 0;
    bool inputDone_ = false;
    bool sinkDone_ = false;
};

} // namespace vorlin::media
