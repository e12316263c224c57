/*
 * Keeps a list of conversion tasks, each probed when added and given an output, and runs the whole
 * list one task after another on a single worker thread started by StartTask. The list is guarded
 * by tasksMutex, while the worker runs on a snapshot taken at start, so later edits do not reach a
 * running batch; pause and stop pass through the shared RunControl. The worker's notices
 * (progress, previews, one terminate per task run and a final one with index -1) are posted
 * through the Mailbox so the signals are emitted on the GUI thread. HookSlot lets the custom hook
 * be replaced while the worker may be calling it.
 */
#include "media/convert/MediaConverter.h"

#include "media/probe/ProbedSource.h"

#include "media/Mailbox.h"

#include "media/FFmpegLibraryCheck.h"
#include "media/FFmpegPtr.h"
#include "media/MediaUtil.h"
#include "media/convert/ConvertTask.h"

#include <QMetaObject>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace vorlin::media;

namespace {

// One added task: its options, the probe returned by InputProbe(), and the result of the output
// check, which is kept and reported when the task runs.
struct TaskEntry {
    TInputOptions input;
    TOutputOptions output;
    // False until SetOutputFile; such a task is reported as failed when the batch reaches it.
    bool hasOutput = false;
    QString outputError;
    std::unique_ptr<MediaProbe> probe;
    // The file as the probe opened it, for the task's first run.
    InputContextPtr opened;
};

// Tasks that keep their file open from AddTask to their run. Only the first few: they are the
// ones that start right away, and a long list must not hold a file handle per task.
constexpr int kOpenInputsKept = 4;

// Lowers the calling thread's priority; threads it starts later (the codecs' own) inherit it.
void applyPriority(TThreadPriority priority) {
    // Idle uses SCHED_IDLE, which runs the thread only when a CPU is otherwise free; Lower and
    // Lowest set nice 5 and 10 on this thread alone, by its kernel thread id, so the process's
    // other threads keep theirs.
    switch (priority) {
    case TThreadPriority::Idle: {
        sched_param param{};
        sched_setscheduler(0, SCHED_IDLE, &param);
        break;
    }
    case TThreadPriority::Lower:
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
        break;
    case TThreadPriority::Lowest:
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
        break;
    case TThreadPriority::Normal:
        break;
    }
}

} // namespace

struct MediaConverter::Impl {
    mutable std::mutex tasksMutex;
    std::vector<std::unique_ptr<TaskEntry>> tasks;
    QString lastError;
    std::thread worker;
    // Set by StartTask before the worker starts and cleared by the worker after its last task,
    // before the final notice is posted.
    std::atomic<bool> running{false};
    // Shared stop and pause state for every conversion of a batch; reset by each StartTask.
    RunControl control;
    // Carries the worker's notices to the GUI thread; a child of the converter.
    Mailbox* mailbox = nullptr;
};

MediaConverter::HookSlot& MediaConverter::HookSlot::operator=(TCustomHookEvent handler) {
    assign(std::move(handler), nullptr);
    return *this;
}

void MediaConverter::HookSlot::assign(TCustomHookEvent handler, TCustomHookPlanEvent planner) {
    // Holds the old handlers until the function returns, after the unlock, so they are destroyed
    // without mutex_ held.
    std::shared_ptr<const Handlers> replaced;
    std::unique_lock lock(mutex_);
    // Another thread's call ends first; a handler assigning its own slot must not wait for
    // itself (the running call keeps its handler alive until it returns).
    idle_.wait(lock,
               [this] { return calls_ == 0 || callingThread_ == std::this_thread::get_id(); });
    replaced = std::move(handler_);
    // An empty handler clears the slot; a planner is stored only together with a handler.
    if (handler)
        handler_ =
            std::make_shared<const Handlers>(Handlers{std::move(handler), std::move(planner)});
    lock.unlock();
}

MediaConverter::HookSlot::operator bool() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

// The handler pointer is copied under the lock and called without it: assign() from another thread
// waits on calls_, and an assign() from inside the call still leaves the copy keeping the old
// handlers alive. False when no handler is set.
template <typename Call> bool MediaConverter::HookSlot::call(Call&& call) const {
    std::shared_ptr<const Handlers> handlers;
    {
        std::lock_guard lock(mutex_);
        if (!handler_)
            return false;
        handlers = handler_;
        ++calls_;
        callingThread_ = std::this_thread::get_id();
    }
    // Runs on return and when the handler throws, so calls_ always drops back and a waiting
    // assign() is woken.
    struct CallEnd {
        const HookSlot* slot;
        ~CallEnd() {
            {
                std::lock_guard lock(slot->mutex_);
                --slot->calls_;
                slot->callingThread_ = std::thread::id();
            }
            slot->idle_.notify_all();
        }
    } end{this};
    return call(*handlers);
}

bool MediaConverter::HookSlot::invoke(PHookInfo& info) const {
    // True once the handler ran; false only when the slot is empty.
    return call([&info](const Handlers& h) {
        h.handler(info);
        return true;
    });
}

bool MediaConverter::HookSlot::plan(const PHookInfo& info, QSize frameSize, THookPlan& plan) const {
    // False when the slot is empty, when the handler came without a planner, or when the planner
    // returns false.
    return call([&](const Handlers& h) { return h.planner && h.planner(info, frameSize, plan); });
}

MediaConverter::MediaConverter(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    // A Qt child of the converter, so it is deleted along with it.
    d->mailbox = new Mailbox(this);
    // Registered so these types can be passed through queued signal connections.
    qRegisterMetaType<PProgressInfo>("PProgressInfo");
    qRegisterMetaType<TTerminateInfo>("TTerminateInfo");
    qRegisterMetaType<TPreviewInfo>("TPreviewInfo");
    installLogCapture();
}

MediaConverter::~MediaConverter() {
    // Stops the batch and joins the worker so it never runs against a destroyed converter.
    StopAll(true);
}

bool MediaConverter::LoadFFmpegLibraries(const QString& folder) {
    return FFmpegLibraryCheck::LoadFFmpegLibraries(folder);
}

bool MediaConverter::FFmpegLibrariesLoaded() const {
    return FFmpegLibraryCheck::FFmpegLibrariesLoaded();
}

QString MediaConverter::LoaderLastError() const {
    return FFmpegLibraryCheck::LoaderLastError();
}

void MediaConverter::ClearTasks() {
    // The worker is stopped and joined before the list is emptied.
    StopAll(true);
    std::lock_guard lock(d->tasksMutex);
    d->tasks.clear();
}

int MediaConverter::AddTask(const QString& fileName, const TInputOptions& options) {
    ProbedSource source = probeSource(fileName, options.ForcedFormat);
    if (!source.ok()) {
        d->lastError = source.error;
        // -2 when the file opened but probing failed, -1 when it could not be opened; the reason
        // goes to LastErrorMessage().
        return source.probe->IsOpen() ? -2 : -1;
    }
    TInputOptions input = options;
    input.InputFileName = fileName;
    return addEntry(std::move(source), input);
}

int MediaConverter::AddProbedTask(ProbedSource source, const TInputOptions& input,
                                  const TOutputOptions& output) {
    if (!source.ok()) {
        d->lastError = source.error;
        return -1;
    }
    TInputOptions in = input;
    // The file name comes from the probe, not from the given input options.
    in.InputFileName = source.probe->ProbeFileName();
    const int index = addEntry(std::move(source), in);
    // The index is returned even when the output fails its check; the error is kept on the task
    // and reported when the batch reaches it.
    SetOutputFile(index, output.OutputFileName, output);
    return index;
}

int MediaConverter::addEntry(ProbedSource source, const TInputOptions& input) {
    auto entry = std::make_unique<TaskEntry>();
    entry->input = input;
    entry->probe = std::move(source.probe);
    entry->opened = std::move(source.opened);
    std::lock_guard lock(d->tasksMutex);
    // Counts tasks still holding an open file: with four kept already, a fifth task closes its
    // context and the file is opened again when it runs.
    const auto kept = std::count_if(d->tasks.begin(), d->tasks.end(),
                                    [](const auto& t) { return t->opened != nullptr; });
    if (kept >= kOpenInputsKept)
        entry->opened.reset();
    d->tasks.push_back(std::move(entry));
    // Indices are positions in the list; RemoveTask shifts the later ones down by one.
    return static_cast<int>(d->tasks.size()) - 1;
}

MediaProbe* MediaConverter::InputProbe(int taskIndex) {
    std::lock_guard lock(d->tasksMutex);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size()))
        return nullptr;
    return d->tasks[taskIndex]->probe.get();
}

bool MediaConverter::RemoveTask(int taskIndex) {
    // Refused during a batch, so the task indices in the worker's notices keep matching the list.
    if (IsRunning())
        return false;
    std::lock_guard lock(d->tasksMutex);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size()))
        return false;
    d->tasks.erase(d->tasks.begin() + taskIndex);
    return true;
}

bool MediaConverter::SetInputOptions(int taskIndex, const TInputOptions& options) {
    std::lock_guard lock(d->tasksMutex);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size()))
        return false;
    TaskEntry& task = *d->tasks[taskIndex];
    // Only the options change: the task keeps the file it was added with.
    const QString fileName = task.input.InputFileName;
    task.input = options;
    task.input.InputFileName = fileName;
    return true;
}

int MediaConverter::SetOutputFile(int taskIndex, const QString& fileName,
                                  const TOutputOptions& options) {
    std::lock_guard lock(d->tasksMutex);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size())) {
        d->lastError = QString("There is no task %1").arg(taskIndex);
        return -1;
    }
    TaskEntry& task = *d->tasks[taskIndex];
    // The options are stored even when they fail the check; the error is kept for the run as well
    // as returned now.
    task.output = options;
    task.output.OutputFileName = fileName;
    task.hasOutput = true;
    task.outputError = checkOutputOptions(task.output, task.probe.get());
    if (!task.outputError.isEmpty()) {
        d->lastError = task.outputError;
        return -1;
    }
    return 0;
}

int MediaConverter::TaskCount() const {
    std::lock_guard lock(d->tasksMutex);
    return static_cast<int>(d->tasks.size());
}

QString MediaConverter::LastErrorMessage() const {
    return d->lastError;
}

void MediaConverter::StartTask(int maxConcurrent) {
    Q_UNUSED(maxConcurrent);
    // A running batch is left alone; a finished worker is joined before a new one starts.
    if (d->running.load())
        return;
    if (d->worker.joinable())
        d->worker.join();

    struct Job {
        TInputOptions input;
        TOutputOptions output;
        bool hasOutput;
        QString outputError;
        InputContextPtr opened;
    };
    std::vector<Job> jobs;
    {
        std::lock_guard lock(d->tasksMutex);
        // Snapshot of every task; the open contexts are moved out, so a later StartTask opens each
        // file again.
        for (const auto& t : d->tasks)
            jobs.push_back(
                {t->input, t->output, t->hasOutput, t->outputError, std::move(t->opened)});
    }
    // Clears any stop or pause left from the previous batch.
    d->control.reset();
    d->running.store(true);

    TaskEvents events;
    events.progressIntervalMs = progressIntervalMs_;
    events.progress = [this](const PProgressInfo& info) {
        d->mailbox->post([this, info] { emit OnProgress(info); });
    };
    if (previewBitmap_)
        events.preview = [this](const TPreviewInfo& info) {
            d->mailbox->post([this, info] { emit OnPreviewBitmap(info); });
        };
    // Hook calls stay on the converting threads and go through OnCustomHook, whose handler can be
    // replaced mid-run; unlike the other events they are not posted through the mailbox.
    events.hook = [this](PHookInfo& info) {
        return OnCustomHook.invoke(info);
    };
    events.plan = [this](const PHookInfo& info, QSize frameSize, THookPlan& plan) {
        return OnCustomHook.plan(info, frameSize, plan);
    };
    // Copied so a change to priority_ during the batch does not affect it.
    const TThreadPriority priority = priority_;

    d->worker = std::thread([this, jobs = std::move(jobs), events, priority]() mutable {
        // Set on the worker itself, so the threads the conversions start inherit it.
        applyPriority(priority);
        for (size_t i = 0; i < jobs.size(); ++i) {
            // After a stop the remaining tasks are skipped with no notice of their own; only the
            // final one follows.
            if (d->control.stopRequested())
                break;
            Job& job = jobs[i];
            TTerminateInfo info;
            info.TaskIndex = static_cast<int32_t>(i);
            // A task without a valid output is reported as failed without running, and the batch
            // goes on to the next.
            if (!job.hasOutput) {
                info.Exception = true;
                info.ExceptionMsg = QStringLiteral("No output file was set for this task");
            } else if (!job.outputError.isEmpty()) {
                info.Exception = true;
                info.ExceptionMsg = job.outputError;
            } else {
                const TaskOutcome outcome =
                    runConversion(info.TaskIndex, job.input, job.output, d->control, events,
                                  std::move(job.opened));
                info.Finished = outcome.finished;
                info.Exception = !outcome.error.isEmpty();
                info.ExceptionMsg = outcome.error;
                info.Warnings = outcome.warnings;
                info.OutputFileName = outcome.output;
                info.EndedShort = outcome.endedShort;
            }
            d->mailbox->post([this, info] { emit OnTerminate(info); });
        }
        // Cleared before the final notice is posted, so IsRunning() is already false when
        // OnTerminate with index -1 arrives.
        d->running.store(false);
        TTerminateInfo last;
        last.TaskIndex = -1;
        d->mailbox->post([this, last] { emit OnTerminate(last); });
    });
}

void MediaConverter::PauseAll() {
    d->control.setPaused(true);
}

void MediaConverter::ResumeAll() {
    d->control.setPaused(false);
}

void MediaConverter::StopAll(bool wait) {
    if (!d->worker.joinable())
        return;
    // Without wait the worker finishes on its own and is joined by the next StartTask or StopAll.
    d->control.requestStop();
    if (wait)
        d->worker.join();
}

bool MediaConverter::IsRunning() const {
    return d->running.load();
}

bool MediaConverter::IsPaused() const {
    return d->control.paused();
}
