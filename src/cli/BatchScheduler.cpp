/*
 * Converts a list of records through a fixed number of slots, each holding its own converter and
 * frame compositor, and reports every file through callbacks. The constructor measures each file's
 * expected length for a batch-wide progress, then connects each converter's progress and
 * termination signals to the scheduler's event loop. run reads the settings once, fills each slot
 * through startNext and runs the loop while files are running. When a converter terminates, end
 * reports its file and the slot takes the next record. stop makes each remaining file end as not
 * converted, and the loop quits once running_ reaches zero.
 */
#include "cli/BatchScheduler.h"

#include "effects/FrameCompositing.h"
#include "media/convert/MediaConverter.h"
#include "media/probe/MediaProbe.h"

#include <atomic>

namespace vorlin::cli {

// One converter and the file it converts now.
struct BatchScheduler::Slot {
    MediaConverter converter;
    std::unique_ptr<effects::FrameCompositor> compositor;
    std::atomic<int> index{-1}; // read by the hook on the converter's thread
    // The fields below are filled from the per-task termination and read when the converter's
    // final termination reports the file.
    bool finished = false;
    QString failure;
    QStringList warnings;
    QString output; // the name reserved
    QString kept;   // where the converter kept the file
    bool endedShort = false;
};

namespace {

// Only index and reason are set; every other field keeps its FileOutcome default.
FileOutcome notConverted(int index, const QString& reason) {
    FileOutcome outcome;
    outcome.index = index;
    outcome.reason = reason;
    return outcome;
}

QString frameSizeNote(formats::FrameSizeQuestion answer) {
    return answer == formats::FrameSizeQuestion::UseDefault
               ? QStringLiteral("the stored frame size is malformed; using the default size %1x%2")
                     .arg(formats::kDefaultFrameWidth)
                     .arg(formats::kDefaultFrameHeight)
               : QStringLiteral("the stored frame size is malformed; keeping the source's size");
}

} // namespace

BatchScheduler::BatchScheduler(std::vector<TlvFilesRecord> records, jobs::ZoomSource zoom,
                               jobs::RunFiles files, formats::FrameSizePolicy frameSize,
                               int maxJobs, Callbacks callbacks)
    : records_(std::move(records)), zoom_(zoom), files_(std::move(files)),
      frameSize_(std::move(frameSize)), callbacks_(std::move(callbacks)) {
    // Every file's length up front, so that the percentage and the time remaining are the
    // whole batch's from the start: from its header when it declares one (each file is probed
    // in full when its turn comes), else from a probe of its streams.
    std::vector<int64_t> lengths;
    MediaProbe probe;
    for (const TlvFilesRecord& record : records_) {
        // A negative declared duration means the header gave none, and the file is probed instead.
        int64_t duration = media::declaredDurationUs(record.SourceFile);
        bool opened = duration >= 0;
        if (!opened && (opened = probe.OpenProbe(record.SourceFile)))
            duration = probe.ProbeFileInfo().Duration;
        probe.CloseProbe();
        // A file that cannot be opened counts with length 0 toward the batch total.
        lengths.push_back(opened ? jobs::ExpectedLengthUs(duration, record) : 0);
    }
    progress_ = jobs::RunProgress(std::move(lengths));

    // The slot count is clamped, e.g. 4 jobs for 2 records gives 2 slots; an empty list still gets
    // 1 slot.
    const int count = std::max(1, std::min(maxJobs, int(records_.size())));
    for (int s = 0; s < count; ++s) {
        auto slot = std::make_unique<Slot>();
        Slot* raw = slot.get();
        slot->compositor = std::make_unique<effects::FrameCompositor>(
            [this, raw](int task) -> const TlvFilesRecord* {
                const int index = raw->index.load();
                // The compositor sees a record only for task 0 and only while the slot holds a
                // file.
                return task == 0 && index >= 0 ? &records_[size_t(index)] : nullptr;
            },
            [this](int, const QString& line) {
                // The compositor logs from the converter's thread.
                mailbox_.post([this, line] { callbacks_.warning(line); });
            });
        raw->compositor->AttachTo(slot->converter.OnCustomHook);
        // With loop_ as context object, Qt runs these handlers in loop_'s thread, where the
        // scheduler's state is used.
        QObject::connect(&slot->converter, &MediaConverter::OnProgress, &loop_,
                         [this, raw](const PProgressInfo& p) {
                             progress_.taskProgress(raw->index, p.CurrentDuration, p.TotalDuration,
                                                    wallUs());
                             if (callbacks_.progress)
                                 callbacks_.progress();
                         });
        QObject::connect(&slot->converter, &MediaConverter::OnTerminate, &loop_,
                         [this, raw](const TTerminateInfo& t) {
                             // An event with a task index only stores that task's result; the
                             // event without one reports the file and frees the slot.
                             if (t.TaskIndex >= 0) {
                                 raw->finished = t.Finished;
                                 raw->warnings = t.Warnings;
                                 raw->kept = t.OutputFileName;
                                 raw->endedShort = t.EndedShort;
                                 if (!t.Finished)
                                     raw->failure = t.ExceptionMsg;
                                 return;
                             }
                             const int index = raw->index;
                             // An idle slot ignores a termination.
                             if (index < 0)
                                 return;
                             --running_;
                             const FileOutcome outcome{
                                 .index = index,
                                 .converted = raw->finished,
                                 .output = raw->kept.isEmpty() ? raw->output : raw->kept,
                                 .reserved = raw->output,
                                 .reason = raw->finished ? QString() : raw->failure,
                                 .warnings = raw->warnings,
                                 .endedShort = raw->finished && raw->endedShort};
                             // The slot is marked idle before end and startNext, so the compositor
                             // finds no record in between.
                             raw->index = -1;
                             end(outcome);
                             startNext(*raw);
                         });
        slots_.push_back(std::move(slot));
    }
}

// Each converter's hook is cleared before the slots, and the compositors the hooks were attached
// to, are destroyed.
BatchScheduler::~BatchScheduler() {
    for (auto& slot : slots_)
        slot->converter.OnCustomHook = nullptr;
}

int64_t BatchScheduler::wallUs() const {
    // Gives 0 until run starts the clock.
    return clock_.isValid() ? clock_.nsecsElapsed() / 1000 : 0;
}

void BatchScheduler::run() {
    clock_.start();
    // Every file of the batch takes the settings as they are now.
    settings_ = jobs::ReadRunSettings(files_);
    for (auto& slot : slots_)
        startNext(*slot);
    // If no file could start, there is nothing to wait for and the loop is skipped.
    if (running_ > 0)
        loop_.exec();
}

void BatchScheduler::stop() {
    stopped_ = true;
    for (auto& slot : slots_)
        slot->converter.StopAll(false);
}

void BatchScheduler::end(const FileOutcome& outcome) {
    // A converted file is pushed to its full length with INT64_MAX; any other file is marked as
    // ended where it stopped.
    if (outcome.converted)
        progress_.taskProgress(outcome.index, INT64_MAX, 0, wallUs());
    else
        progress_.taskEnded(outcome.index, wallUs());
    ++filesDone_;
    if (callbacks_.finished)
        callbacks_.finished(outcome);
}

void BatchScheduler::startNext(Slot& slot) {
    // A refused or unopenable file ends at once and the loop tries the next, so one call may
    // report several files before it starts one.
    while (!stopped_ && next_ < records_.size()) {
        const int index = int(next_++);
        const std::vector<jobs::RunJob> job{{index, &records_[size_t(index)], zoom_}};
        const jobs::PreparedRun prepared =
            jobs::PrepareTasks(slot.converter, job, settings_, frameSize_, &taken_);
        for (const QString& warning : prepared.folderWarnings)
            callbacks_.warning(warning);
        for (const QString& warning : prepared.warnings)
            callbacks_.warning("warning: " + warning);
        for (const auto& [row, answer] : prepared.frameSizeAnswers)
            callbacks_.warning(records_[size_t(row)].SourceFile + ": " + frameSizeNote(answer));
        if (!prepared.refused.empty()) {
            end(notConverted(index, prepared.refused.front().reason));
            continue;
        }
        if (prepared.taskRows.empty()) {
            const QString why = prepared.skipReasons.value(records_[size_t(index)].SourceFile);
            end(notConverted(index, why.isEmpty() ? QStringLiteral("cannot open the file") : why));
            continue;
        }
        // The slot's previous results are cleared before the new file starts.
        slot.index = index;
        slot.finished = false;
        slot.failure.clear();
        slot.warnings.clear();
        slot.kept.clear();
        slot.endedShort = false;
        slot.output = prepared.outputs.value(0);
        if (callbacks_.started)
            callbacks_.started(index, slot.output);
        ++running_;
        slot.converter.StartTask(1);
        return;
    }
    // Files never started because of a stop end as not converted, with nothing more to say.
    while (stopped_ && next_ < records_.size())
        end(notConverted(int(next_++), QString()));
    // The loop quits when no file is running, whether the list ran out or the batch was stopped.
    if (running_ == 0)
        loop_.quit();
}

} // namespace vorlin::cli
