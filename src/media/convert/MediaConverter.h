#pragma once

#include "media/MediaOptions.h"
#include "media/convert/ConverterEvents.h"
#include "media/probe/MediaProbe.h"
#include "media/probe/ProbedSource.h"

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
class MediaConverter : public QObject {
    Q_OBJECT
public:
    explicit MediaConverter(QObject* parent = nullptr);
    // Stops a running conversion and waits for it.
    ~MediaConverter() override;

    // Library check, as FFmpegLibraryCheck does it.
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
    // Registers a finished plan: a source probed by probeSource (its open file is kept for
    // the run), the input options, and the output options with their OutputFileName. The
    // output options are checked as SetOutputFile checks them. Returns the new task's index,
    // or a negative value when the source was not probed (LastErrorMessage says why).
    int AddProbedTask(vorlin::media::ProbedSource source, const TInputOptions& input,
                      const TOutputOptions& output);
    // The probe of a task's source file, owned by the converter and valid until the task is
    // removed; nullptr for an unknown index.
    MediaProbe* InputProbe(int taskIndex);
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
    MediaProbe* AVProbe() { return &probe_; }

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
    int addEntry(vorlin::media::ProbedSource source, const TInputOptions& input);

    struct Impl;
    std::unique_ptr<Impl> d;
    MediaProbe probe_;
    TThreadPriority priority_ = TThreadPriority::Normal;
    bool previewBitmap_ = false;
    int progressIntervalMs_ = 500;

    friend struct ConverterRunAccess;
};
