#pragma once

#include "media/AVProbe.h"
#include "media/MediaOptions.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Event records of the converter. All are plain values delivered by copy.

// Progress of the running task (OnProgress).
struct PProgressInfo {
    int32_t TaskIndex = -1;
    // Bytes written to the output file so far.
    int64_t CurrentSize = 0;
    // Output time converted so far, in microseconds.
    int64_t CurrentDuration = 0;
    // Duration that this task converts in all, in microseconds (the source's length after
    // StartTime, cut to RecordingTime); the last notice of a finished task has
    // CurrentDuration == TotalDuration. 0 when the source's length is unknown.
    int64_t TotalDuration = 0;
};

// End of one task (TaskIndex >= 0) or of the whole run (TaskIndex == -1, sent once after the
// last task's notice).
struct TTerminateInfo {
    int32_t TaskIndex = -1;
    // True only when the task converted its input to the end (or to RecordingTime) and its
    // output was completed; false when it failed or was stopped. Always false for the -1
    // notice.
    bool Finished = false;
    // True when the task ended because of an error; ExceptionMsg then says why, readably
    // ("Cannot open output file '/x/y.mp4': Permission denied").
    bool Exception = false;
    QString ExceptionMsg;
    // What the user should know about the task, also when it finished: a damaged stream
    // left out ("No decoder for the audio stream #1 (none): converted without it").
    QStringList Warnings;
    // Where the output was kept: the name set for the task, or the next free name of the
    // naming rule when another file took that name while the task ran. Empty when the task
    // kept no file.
    QString OutputFileName;
    // True when the source ended well before its announced length (see Warnings): the task
    // finished, with a short output.
    bool EndedShort = false;
};

// A picture of the conversion for a live preview (OnPreviewBitmap): the latest output frame
// after all filters, in QImage::Format_RGB888. The receiver owns its copy of the image.
struct TPreviewInfo {
    int32_t TaskIndex = -1;
    QImage Bitmap;
    // Output time of the frame in microseconds.
    int64_t PTS = 0;
};

// One video frame handed to OnCustomHook, on the running task's hook thread.
struct PHookInfo {
    int32_t TaskIndex = -1;
    // The frame at source size (upright, before bands and scaling) in QImage::Format_BGR888:
    // bytes blue, green, red. The handler changes it through the image's own access (a write
    // may give the image a private copy of the pixels; the converter takes whatever the image
    // holds after the call) or assigns an image of the same size. The pixels are valid only
    // during the call; keep no reference after returning.
    QImage Bitmap;
    // Presentation time of the frame in the source, in microseconds from the source's start.
    int64_t PTS = 0;
    // Write the bitmap back into the frame after the call (on by default).
    bool Update = true;
    // Set by the handler to stop hooking the rest of this task.
    bool StopHook = false;
    // Set by the converter when it has applied the ColorTable of this frame's THookPlan
    // itself: Bitmap then holds the recoloured frame inside the plan's Boxes only (the pixels
    // outside them are undefined), and the handler draws the rest of its work there.
    bool ColorsApplied = false;
};

// Frame handler; an exception it throws is caught, and the frame passes on unchanged. Each
// message becomes one of the task's warnings: "Error occurs OnCustomHook: " + message.
using TCustomHookEvent = std::function<void(PHookInfo& info)>;

// What a handler will do to one frame, told before the frame is shown to it, so that the
// converter can do the per-pixel part in one pass over the decoded picture instead of over a
// BGR copy of it. The converter's result is the same, byte for byte, as that of the handler
// doing all of it on the whole picture.
struct THookPlan {
    // The colour change of every pixel, first: 256 entries (byte v becomes ColorTable[v]) or
    // 766 * 256 entries (byte v of a pixel whose three bytes sum to n becomes
    // ColorTable[n * 256 + v]). Null: no colour change.
    std::shared_ptr<const std::vector<uint8_t>> ColorTable;
    // Optional: the formula ColorTable comes from, which the converter may compute instead of
    // looking the table up: byte v of a pixel whose bytes sum to n becomes
    // ColorLevels[clamp(n / 3 - S(n / 3) + S(v), 0, 255)], S(m) = ((m + 1) * ColorSaturation)
    // >> 8. The converter checks it against the table once per table and uses the table
    // where they differ.
    std::shared_ptr<const std::array<uint8_t, 256>> ColorLevels;
    int32_t ColorSaturation = 256;
    // Where the handler then draws over the recoloured frame; it changes no pixel outside
    // these boxes. Empty: nothing more to draw, the handler is not called for the frame.
    std::vector<QRect> Boxes;
};

// Describes a handler's work on the frame of info (its Bitmap is null; frameSize is the
// bitmap's size) into plan; false when it cannot be described, and the handler then gets the
// whole frame as usual. Called on the hook thread just before the frame's handler call; an
// exception it throws counts as a failed handler call.
using TCustomHookPlanEvent =
    std::function<bool(const PHookInfo& info, QSize frameSize, THookPlan& plan)>;

// Work priority of the conversion threads, in the order of the preferences dialog.
enum class TThreadPriority { Idle = 0, Normal = 1, Lower = 2, Lowest = 3 };

// The converter: a list of tasks (one source file, one output file each), converted one at a
// time on a worker thread of its own.
//
// Events. OnProgress (every ProgressInterval ms while a task runs, and once at its end when it
// finished), OnPreviewBitmap and OnTerminate are Qt signals emitted on the thread that owns
// this object (the GUI thread), in the order they happened: for each task its progress
// notices, then its OnTerminate; after the last task one OnTerminate with TaskIndex -1. The
// worker never waits for the GUI thread, so slots may call any operation here, StopAll and
// ClearTasks included. OnCustomHook is a plain callback invoked on the hook thread of the
// running task, frames one at a time and in order, never on the GUI thread.
//
// Threads of a running task, each long-lived and started by the task (so each has the task's
// priority): the worker thread sets the task up, filters, encodes and writes the file; the
// task's input thread reads and decodes, a bounded queue ahead of it; the task's hook thread
// calls OnCustomHook for frame N while the worker filters and encodes frame N-1 (a batch
// thread at the task's nice value, so that it does not preempt the worker). FFmpeg's own codec
// threads come on top.
class TFFmpegVCL : public QObject {
    Q_OBJECT
public:
    explicit TFFmpegVCL(QObject* parent = nullptr);
    // Stops a running conversion and waits for it.
    ~TFFmpegVCL() override;

    // Library check, as TFFmpegLoader does it.
    bool LoadFFmpegLibraries(const QString& folder = QString());
    bool FFmpegLibrariesLoaded() const;
    QString LoaderLastError() const;

    // --- tasks (GUI thread) ---

    // Stops a running conversion (waiting) and forgets all tasks.
    void ClearTasks();
    // Registers a task for a source file; the options are copied. Opens and examines the file
    // at once: returns the new task's index, or a negative value when the file cannot be
    // opened or holds neither audio nor video (LastErrorMessage says why).
    int AddTask(const QString& fileName, const TInputOptions& options);
    // The probe of a task's source file, owned by the converter and valid until the task is
    // removed; nullptr for an unknown index.
    TAVProbe* InputProbe(int taskIndex);
    // Forgets a task; the indices of later tasks move down by one. False for an unknown index
    // or while a conversion runs.
    bool RemoveTask(int taskIndex);
    // Replaces the input options of a task (its file stays the one AddTask opened): for
    // options that depend on what the task's probe found. False for an unknown index.
    bool SetInputOptions(int taskIndex, const TInputOptions& options);
    // Attaches the output of a task; the options are copied, fileName replaces their
    // OutputFileName. Checks names at once: returns 0, or a negative value when the task is
    // unknown or the muxer, an encoder, the preset or a filter name does not exist
    // (LastErrorMessage says why; the task then fails with that text when it runs).
    int SetOutputFile(int taskIndex, const QString& fileName, const TOutputOptions& options);
    int TaskCount() const;
    // Text of the last AddTask or SetOutputFile failure.
    QString LastErrorMessage() const;

    // The converter's own probe, for callers that examine a file before registering it.
    TAVProbe* AVProbe() { return &probe_; }

    // --- running ---

    // Starts converting: the first task now, each following task when the previous one ends,
    // one at a time whatever maxConcurrent says (kept for callers that pass it). Does nothing
    // while a conversion runs or when there is no task (then only the -1 notice is sent).
    void StartTask(int maxConcurrent = 1);
    // Holds the running task between two packets; progress notices stop meanwhile.
    void PauseAll();
    void ResumeAll();
    // Stops the running task and starts no further one; with wait, returns when the worker
    // thread has ended. The worker looks at the stop between frames, the input thread between
    // packets, and a read in progress is interrupted, so the wait is what is in hand then: one
    // frame's filtering and encoding, one packet's decoding, the hook call of one frame (a handler
    // that blocks holds the stop), and the trailer of the stopped file; measured well under half a
    // second for the delivered formats at 720p. The stopped task's OnTerminate (Finished false) and
    // the -1 notice follow as queued signals.
    void StopAll(bool wait = true);
    bool IsRunning() const;
    bool IsPaused() const;

    // --- settings (GUI thread, take effect at the next StartTask) ---

    TThreadPriority ThreadPriority() const { return priority_; }
    void SetThreadPriority(TThreadPriority priority) { priority_ = priority; }
    // Sends OnPreviewBitmap notices while converting (off by default).
    bool PreviewBitmap() const { return previewBitmap_; }
    void SetPreviewBitmap(bool on) { previewBitmap_ = on; }
    int ProgressInterval() const { return progressIntervalMs_; }
    void SetProgressInterval(int intervalMs) {
        progressIntervalMs_ = intervalMs > 0 ? intervalMs : 500;
    }

    // Frame handler for tasks whose CustomHook switch is on. Assigning (or clearing with
    // nullptr) is safe at any time: from another thread it waits for a frame being hooked to
    // finish; from inside the handler it takes effect from the next frame.
    class HookSlot {
    public:
        // A handler alone (no plan: every frame is shown to it whole).
        HookSlot& operator=(TCustomHookEvent handler);
        // A handler that can describe its work on a frame; planner may be null.
        void assign(TCustomHookEvent handler, TCustomHookPlanEvent planner);
        explicit operator bool() const;
        // Calls the handler, if any, on the calling thread; returns false when none is set.
        // The handler is called without the slot's lock held, so it may assign the slot.
        bool invoke(PHookInfo& info) const;
        // Asks the planner, if any, like invoke; false when none is set or it gave no plan.
        bool plan(const PHookInfo& info, QSize frameSize, THookPlan& plan) const;

    private:
        struct Handlers {
            TCustomHookEvent handler;
            TCustomHookPlanEvent planner;
        };
        template <typename Call> bool call(Call&& call) const;

        mutable std::mutex mutex_;
        mutable std::condition_variable idle_;
        std::shared_ptr<const Handlers> handler_;
        mutable int calls_ = 0;                 // handlers running now
        mutable std::thread::id callingThread_; // the thread of the running call, if one
    };
    HookSlot OnCustomHook;

signals:
    void OnProgress(const PProgressInfo& info);
    void OnTerminate(const TTerminateInfo& info);
    void OnPreviewBitmap(const TPreviewInfo& info);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    TAVProbe probe_;
    TThreadPriority priority_ = TThreadPriority::Normal;
    bool previewBitmap_ = false;
    int progressIntervalMs_ = 500;

    friend struct ConverterRunAccess;
};

Q_DECLARE_METATYPE(PProgressInfo)
Q_DECLARE_METATYPE(TTerminateInfo)
Q_DECLARE_METATYPE(TPreviewInfo)
