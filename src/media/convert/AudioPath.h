#pragma once

// The audio path of a conversion: decoded frames through the filter graph into the encoder.
// Runs on the conversion thread.

#include "media/convert/StreamPath.h"

namespace vorlin::media {

class AudioPath : public StreamPath {
public:
    AudioPath(TaskContext& task, Input& input, Muxer& mux)
        : StreamPath(task, input, mux, StreamKind::Audio) {}
    ~AudioPath() { av_channel_layout_uninit(&srcLayout_); }

    // Picks the encoder, opens the decoder and the encoder; the stream is left out when the
    // container takes no audio. The filters are built from the first frame. Throws
    // ConvertError.
    void setup();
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

    int srcRate_ = 0;
    AVSampleFormat srcFmt_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout srcLayout_{};
    // End of the sound given to the encoder, in its time base.
    int64_t encodedEnd_ = 0;
};

} // namespace vorlin::media
