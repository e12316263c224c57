#pragma once

// The frame hook of a conversion's video: the pictures shown to the handler, the handler's
// calls on the hook stage's thread, and its changes taken back into the picture. Owns all hook
// state. Called from the conversion thread; the handler and the picture work it needs run on
// the hook stage's one long-lived thread, one frame at a time and in order.

#include "media/FFmpegPtr.h"
#include "media/convert/ConverterEvents.h"
#include "media/convert/HookStage.h"
#include "media/convert/TaskContext.h"
#include "media/frames/HookColorFormula.h"

#include <QRect>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vorlin::media {

// The pictures around the hook: as decoded (stored, before rotation) and as the filters take
// them (the handler's picture for rotated sources; the decoded format otherwise).
struct HookGeometry {
    int decW = 0, decH = 0;
    int graphW = 0, graphH = 0;
    AVPixelFormat graphFmt = AV_PIX_FMT_NONE;
    int rotation = 0;
};

class VideoHook {
public:
    explicit VideoHook(const TaskContext& task) : task_(task) {}
    void setGeometry(const HookGeometry& g) { g_ = g; }

    // The handler asked to be left out from now on; frames already in the stage then go on
    // unchanged without being shown to it.
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    // f as an upright BGR picture at the filters' size (owned by the caller).
    FramePtr picture(const AVFrame* f);
    // Shows picture (made from f by picture()) to the handler and takes its changes back into
    // it; waits for the handler. f and picture stay the caller's.
    void showInPlace(const AVFrame* f, AVFrame* picture, int64_t sourceUs);
    // Starts showing f to the handler (at most HookStage::kDepth frames at once); f stays the
    // caller's and must stay valid and unchanged until its take() returns.
    void submit(const AVFrame* f, int64_t sourceUs);
    // Waits for the oldest submitted frame: the picture for the filters (owned by the caller)
    // when the handler changed it, null when f goes on as it is. Rethrows what the stage threw.
    FramePtr take() { return stage_.take(); }
    // What the handler's failed calls threw, each message once, in order. Read when no frame
    // is with the stage (after take()).
    const QStringList& failures() const { return errors_; }

private:
    void convertForHook(const AVFrame* f, AVFrame* dst);
    // Runs a call of the handler or its planner; false when it threw (logged once per message).
    bool guarded(const std::function<bool()>& call);
    // Calls the handler; false when it failed (logged) or none is set.
    bool invokeHook(PHookInfo& info);
    void callHook(const AVFrame* f, AVFrame* dst, int64_t sourceUs);
    // An empty BGR picture at the hook's size, from a pool.
    FramePtr hookPicture();
    // An empty picture at the filters' size and format, from a pool.
    FramePtr graphPicture();
    // Shows the decoded frame f to the handler; the picture for the filters when the handler
    // changed it, null when f goes on as it is.
    FramePtr hookedPicture(const AVFrame* f, int64_t sourceUs);
    // The same through the handler's plan of the frame: the colour table applied in one pass
    // over the decoded picture, the handler shown only its boxes. Nothing when the handler
    // gives no plan for it (the caller shows it the whole frame then).
    std::optional<FramePtr> plannedPicture(const AVFrame* f, int64_t sourceUs);
    // The formula of the plan's table when it gives the table (checked once per table), else
    // null.
    const ColorFormula* formulaOf(const THookPlan& plan, bool perPixel);
    // f with the box of the handler's picture converted back into it.
    FramePtr convertBack(const AVFrame* f, const uint8_t* before, int beforeStride,
                         const QImage& changed, QRect box);

    const TaskContext& task_;
    HookGeometry g_;
    // Set on the stage's thread, read on the conversion thread too.
    std::atomic<bool> stopped_{false};
    QStringList errors_;
    // Decoded pictures to BGR for the hook, and the input they were made for.
    SwsPtr toHook_;
    // Whether the decoded samples were taken as full range when the hook's picture was made.
    bool hookFullRange_ = false;
    int toHookW_ = 0, toHookH_ = 0, toHookFmt_ = -1;
    SwsPtr fromHook_;
    QSize fromHookSize_;
    std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> pool_{nullptr, [](AVBufferPool* p) {
                                                                     av_buffer_pool_uninit(&p);
                                                                 }};
    int poolLinesize_ = 0;
    std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> graphPool_{nullptr, [](AVBufferPool* p) {
                                                                          av_buffer_pool_uninit(&p);
                                                                      }};
    // The last plan's table and formula, and whether the formula gives the table.
    std::shared_ptr<const std::vector<uint8_t>> checkedTable_;
    std::shared_ptr<const std::array<uint8_t, 256>> checkedLevels_;
    ColorFormula checkedFormula_;
    bool formulaHolds_ = false;
    ColorFormula byteFormula_;
    // Last member: destroying it waits for the stage's thread, which uses the members above.
    HookStage stage_;
};

} // namespace vorlin::media
