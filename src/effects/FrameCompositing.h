#pragma once

#include "effects/WatermarkLayers.h"
#include "media/convert/MediaConverter.h"
#include "model/JobRecord.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct PHookInfo;
struct THookPlan;

namespace vorlin::effects {

// Draws a job's colour effects and watermark items on converted frames: the main window's and
// the batch command's frame hook (CCAVCCustomHook).
//
// For every frame: the colour pass unless brightness, contrast and saturation are all neutral,
// the exposure pass unless it is 0, then each watermark item due at the frame's second
// (pts div 1 000 000, inclusive range) in list order, later items over earlier ones. Items are
// cut at all four frame edges. Pictures are BMP, PNG or JPEG files; a due picture that cannot
// be read (the file is gone, or holds no such picture) is left out, the rest of the job is
// drawn, and the failure is logged once per task and picture.
//
// Pictures are decoded once per task (again when the file changes on disk); the rendered text
// of an item is kept while the item, the frame size and the task stay the same. Only the part
// of a text box that lies inside the frame is ever allocated.
//
// Thread use: the hook runs on the running task's hook thread (one long-lived thread per
// conversion task, never the GUI thread), one frame at a time and in order; Reset may
// be called from any thread. Job records are read, never written; the lookup must stay valid
// while frames are hooked.
class FrameCompositor {
public:
    // The record of a converter task, or nullptr when the task has none (frame left alone).
    using RecordLookup = std::function<const TlvFilesRecord*(int taskIndex)>;
    // Receives one line per failure worth telling the user (unreadable picture, missing font),
    // with the task it happened in; called on the hook's thread.
    using LogSink = std::function<void(int taskIndex, const QString& message)>;

    explicit FrameCompositor(RecordLookup lookup, LogSink log = {});
    ~FrameCompositor();
    FrameCompositor(const FrameCompositor&) = delete;
    FrameCompositor& operator=(const FrameCompositor&) = delete;

    // The converter's OnCustomHook: composites info.Bitmap in place for info.TaskIndex at
    // info.PTS (items only when info.ColorsApplied). The bitmap stays the converter's; nothing
    // keeps a reference to it.
    void CCAVCCustomHook(PHookInfo& info);
    // The handler's plan of that frame: the colour passes as one table, and the boxes of the
    // items due. False when the task has no record.
    bool CCAVCCustomHookPlan(const PHookInfo& info, QSize frameSize, THookPlan& plan);
    // Registers both with a converter's hook slot; the compositor must outlive the
    // registration.
    void AttachTo(MediaConverter::HookSlot& slot);

    // Composites one frame (24-bit, changed in place; the caller keeps it). Returns false when
    // the frame was left unchanged because the task has no record; true otherwise (also when
    // nothing was due).
    bool Composite(QImage& frame, int taskIndex, int64_t ptsUs);
    // The same, the colour passes left out (already applied to the frame by the converter).
    bool CompositeItems(QImage& frame, int taskIndex, int64_t ptsUs);

    // Forgets decoded pictures, rendered texts and the failures already logged. Called when a
    // run starts, so that a picture replaced between runs is read again.
    void Reset();

private:
    enum class ColorPasses { Apply, AlreadyApplied };
    bool composite(QImage& frame, int taskIndex, int64_t ptsUs, ColorPasses colors);

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vorlin::effects
