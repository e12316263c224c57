#pragma once

#include "formats/OptionBuilder.h"
#include "jobs/ConversionRun.h"
#include "model/JobRecord.h"
#include "jobs/ProgressEstimate.h"
#include "media/Mailbox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace vorlin::cli {

// How one file of a batch ended.
struct FileOutcome {
    int index = -1; // position among the batch's files
    bool converted = false;
    QString output;          // the output file, once the file has started
    QString reserved;        // the name reserved for it (output differs when another file took it)
    QString reason;          // not converted: why, when there is more to say than that it stopped
    QStringList warnings;    // the converter's, e.g. a damaged stream left out
    bool endedShort = false; // converted, but the source ended well before its length
};

// Converts a batch of jobs on up to `maxJobs` converters at once. A converter takes the next
// file when its previous one ends, so files may finish in any order. Output names are made on
// this thread from one set of names taken, so that files converted at once never share one.
class BatchScheduler {
public:
    struct Callbacks {
        std::function<void(int index, const QString& output)> started; // a file begins
        std::function<void(const FileOutcome&)> finished;              // as each file ends
        std::function<void(const QString&)> warning; // one line for the error stream
        std::function<void()> progress;              // after each progress notice
    };

    BatchScheduler(std::vector<TlvFilesRecord> records, jobs::ZoomSource zoom, jobs::RunFiles files,
                   formats::FrameSizePolicy frameSize, int maxJobs, Callbacks callbacks);
    ~BatchScheduler();
    BatchScheduler(const BatchScheduler&) = delete;
    BatchScheduler& operator=(const BatchScheduler&) = delete;

    // Converts every file; returns when all have ended (a local event loop runs meanwhile).
    void run();
    // Stops the files being converted and starts no more; they end as not converted.
    void stop();

    // The media time of all files converted so far, against their total, and the estimate.
    const jobs::RunProgress& progress() const { return progress_; }
    int filesDone() const { return filesDone_; }
    int fileCount() const { return int(records_.size()); }

private:
    struct Slot;
    void startNext(Slot& slot);
    void end(const FileOutcome& outcome);
    int64_t wallUs() const;

    std::vector<TlvFilesRecord> records_;
    jobs::ZoomSource zoom_;
    jobs::RunFiles files_;
    jobs::RunSettings settings_; // read when the run starts
    formats::FrameSizePolicy frameSize_;
    Callbacks callbacks_;
    std::vector<std::unique_ptr<Slot>> slots_;
    QSet<QString> taken_;
    jobs::RunProgress progress_;
    QElapsedTimer clock_;
    QEventLoop loop_;
    // Carries the compositors' warnings from the converters' threads.
    media::Mailbox mailbox_;
    size_t next_ = 0;
    int running_ = 0;
    int filesDone_ = 0;
    bool stopped_ = false;
};

} // namespace vorlin::cli
