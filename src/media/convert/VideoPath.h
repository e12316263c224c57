#pragma once

// The video path of a conversion: decoded frames through the hook and the filter graph into
// the encoder. Runs on the conversion thread; the hook's work runs on its own stage thread.

#include "media/convert/StreamPath.h"
#include "media/convert/VideoHook.h"

#include <deque>
#include <functional>

namespace vorlin::media {

class VideoPath : public StreamPath {
public:
    // preview is shown each encoded picture (owned by the caller) with its time base.
    VideoPath(TaskContext& task, Input& input, Muxer& mux,
              std::function<void(const AVFrame*, AVRational)> preview)
        : StreamPath(task, input, mux, StreamKind::Video), preview_(std::move(preview)),
          hook_(task) {}

    // Picks the encoder, opens the decoder, builds the filters and opens the encoder; the
    // stream is left out when the container takes no video. Sets the plan's frame rate.
    // Throws ConvertError.
    void setup();
    // Adds the output stream to the muxer.
    void addStream();
    // Takes a decoded frame (the caller's; its timestamp may be rewritten).
    void onFrame(AVFrame* f);
    // Waits for the frames in the hook stage and pushes them on, in order.
    void flushPending();
    // Where the input ends, in output time: after the last frame, not past the recording.
    int64_t inputEndUs() const;
    // Closes the filters and flushes the encoder. holdUntilUs >= 0: the last picture is held
    // up to there.
    void finish(int64_t holdUntilUs);
    // End of the last encoded picture in output time; -1 when none was encoded.
    int64_t encodedEndUs() const;

private:
    // Takes the oldest frame of the hook stage and sends it on.
    void pushOldestPending();
    void buildGraph(int trimW, int trimH);
    void openEncoder();
    // Gives a picture to the filters and encodes what comes out.
    void push(AVFrame* picture, int64_t pts, int64_t duration);
    void drain();

    std::function<void(const AVFrame*, AVRational)> preview_;

    int rotation_ = 0;
    bool hookOn_ = false;
    // Rotated pictures are turned upright in their own format before the hook.
    bool turnFirst_ = false;
    // The hook's pictures come back in the source's format: pictures the handler leaves
    // alone go on as decoded, changed ones are converted back. Off for rotated sources that
    // cannot be turned sample for sample, whose upright BGR pictures go to the filters as
    // they are.
    bool hookInSourceFormat_ = false;
    // Picture the decoder is expected to deliver (as stored, before rotation).
    int decW_ = 0, decH_ = 0;
    AVPixelFormat decFmt_ = AV_PIX_FMT_NONE;
    // Picture the filter graph takes.
    int graphW_ = 0, graphH_ = 0;
    AVPixelFormat graphFmt_ = AV_PIX_FMT_NONE;
    AVPixelFormat encFmt_ = AV_PIX_FMT_NONE;
    bool cfr_ = false;
    SwsPtr toGraph_;
    int64_t lastEncPts_ = AV_NOPTS_VALUE;
    // Decoded frames in the hook stage while the frames before them are filtered and encoded,
    // oldest first.
    struct PendingFrame {
        FramePtr frame;
        int64_t pts = 0;
        int64_t duration = 0;
    };
    std::deque<PendingFrame> pending_;
    // Last member: destroying it waits for the hook's thread, which reads the pending frame.
    VideoHook hook_;
};

} // namespace vorlin::media
