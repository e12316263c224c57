// Failures are reported as failures: a read error, a stream that never decodes and a full disk
// end the task with a message and leave no file that looks finished; stopping, pausing and a
// hook that detaches itself never dead-lock.
#include "MediaTestSupport.h"

#include "media/convert/ConvertTask.h"
#include "media/convert/MediaConverter.h"
#include "media/convert/OutputFile.h"
#include "platform/SafeFile.h"
#include "support/Fixtures.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

using namespace vorlin::test;
using namespace vorlin::media;

namespace {

// The output folder holds nothing that could pass for a finished output: no file under the
// final name and no temporary file left behind.
void expectNoOutput(const QString& finalName) {
    EXPECT_FALSE(QFileInfo::exists(finalName)) << finalName.toStdString();
    const QStringList left =
        QFileInfo(finalName).dir().entryList({QFileInfo(finalName).fileName() + "*"}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

// Reads a file through our own I/O callbacks and fails every read past a byte offset, as a
// disk or network share that breaks in the middle of the file would.
class FailingReader {
public:
    FailingReader(const QString& path, qint64 failFrom) : file_(path), failFrom_(failFrom) {
        EXPECT_TRUE(file_.open(QIODevice::ReadOnly));
    }
    ~FailingReader() {
        if (pb_)
            av_freep(&pb_->buffer);
        avio_context_free(&pb_);
    }

    // The file opened through the failing callbacks, streams found; null on failure.
    InputContextPtr open() {
        auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
        pb_ = avio_alloc_context(buffer, 4096, 0, this, &FailingReader::read, nullptr,
                                 &FailingReader::seek);
        AVFormatContext* ic = avformat_alloc_context();
        ic->pb = pb_;
        if (avformat_open_input(&ic, nullptr, nullptr, nullptr) < 0)
            return nullptr;
        InputContextPtr owned(ic);
        if (avformat_find_stream_info(ic, nullptr) < 0)
            return nullptr;
        return owned;
    }
    bool failed() const { return failed_; }

private:
    static int read(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<FailingReader*>(opaque);
        if (self->file_.pos() + size > self->failFrom_) {
            self->failed_ = true;
            return AVERROR(EIO);
        }
        const qint64 n = self->file_.read(reinterpret_cast<char*>(buf), size);
        return n > 0 ? int(n) : AVERROR_EOF;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FailingReader*>(opaque);
        if (whence == AVSEEK_SIZE)
            return self->file_.size();
        whence &= ~AVSEEK_FORCE;
        const qint64 base = whence == SEEK_CUR   ? self->file_.pos()
                            : whence == SEEK_END ? self->file_.size()
                                                 : 0;
        return self->file_.seek(base + offset) ? self->file_.pos() : -1;
    }

    QFile file_;
    qint64 failFrom_;
    bool failed_ = false;
    AVIOContext* pb_ = nullptr;
};

TEST(HonestErrors, ReadErrorInTheMiddleFailsTheTask) {
    // Header first, so that reading goes front to back and the error falls among the frames.
    const QString source = fixture("faststart-long.mov", {"-i", longMov(), "-t", "4", "-c", "copy",
                                                          "-movflags", "+faststart", "-f", "mov"});
    FailingReader reader(source, QFileInfo(source).size() * 6 / 10);
    InputContextPtr opened = reader.open();
    ASSERT_TRUE(opened);

    TInputOptions in;
    in.InputFileName = source;
    const TOutputOptions out = x264Output("read-error.mp4");
    RunControl control;
    const TaskOutcome outcome = runConversion(0, in, out, control, TaskEvents(), std::move(opened));
    ASSERT_TRUE(reader.failed()) << "the conversion should have read past the failing offset";
    EXPECT_FALSE(outcome.finished);
    // The library's own words follow (mov says "partial file" for the short read).
    EXPECT_TRUE(outcome.error.startsWith("Cannot read '" + source + "': "))
        << outcome.error.toStdString();
    expectNoOutput(out.OutputFileName);
}

TEST(HonestErrors, VideoThatNeverDecodesFailsTheTask) {
    // PNG pictures with every byte scrambled: the stream's header is fine, no packet decodes.
    // The audio beside it decodes well; an audio-only output would hide the loss.
    const QString broken =
        fixture("undecodable-video.mov",
                {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=1", "-c:v", "png", "-bsf:v", "noise=amount=1", "-c:a",
                 "aac", "-shortest", "-f", "mov"});
    MediaConverter vcl;
    const TOutputOptions out = x264Output("never-decodes.mp4");
    addTask(vcl, broken, out);
    const RunLog log = runConverter(vcl, 60000);
    ASSERT_FALSE(log.timedOut);
    const TTerminateInfo t = log.terminateOf(0);
    EXPECT_FALSE(t.Finished);
    EXPECT_TRUE(t.Exception);
    EXPECT_TRUE(t.ExceptionMsg.contains("video")) << t.ExceptionMsg.toStdString();
    expectNoOutput(out.OutputFileName);
}

TEST(HonestErrors, EncoderThatRefusesItsSettingsFailsTheTaskNamingIt) {
    struct Case {
        const char* what;
        TOutputOptions out;
        QString message;
    };
    TOutputOptions audio = x264Output("refused-audio.mp4");
    audio.ContainerFormat = "mp4";
    audio.AudioCodec = "mp2";
    audio.AudioBitRate = 1000; // not a bit rate MPEG audio has
    TOutputOptions video;
    video.OutputFileName = outputPath("refused-video.mpg");
    video.ContainerFormat = "mpeg";
    video.VideoCodec = "mpeg1video";
    video.FrameSize = "4100x48"; // wider than MPEG-1 pictures go
    const Case cases[] = {
        {"audio", audio, "Could not open the audio encoder 'mp2': "},
        {"video", video, "Could not open the video encoder 'mpeg1video': "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaConverter vcl;
        addTask(vcl, shortMov(), c.out);
        const RunLog log = runConverter(vcl, 60000);
        ASSERT_FALSE(log.timedOut);
        const TTerminateInfo t = log.terminateOf(0);
        EXPECT_FALSE(t.Finished);
        EXPECT_TRUE(t.Exception);
        EXPECT_TRUE(t.ExceptionMsg.startsWith(c.message)) << t.ExceptionMsg.toStdString();
        expectNoOutput(c.out.OutputFileName);
    }
}

// Writes beyond a size fail as on a full disk (EFBIG instead of ENOSPC) for as long as an
// instance lives; the signal such a write raises is ignored, as a program that checks its
// writes does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(HonestErrors, FullDiskFailsCleanlyWithTheHookInFlight) {
    const QString source = longMov(); // made before the limit applies to the ffmpeg command
    MediaConverter vcl;
    std::atomic<int> hooked{0};
    vcl.OnCustomHook = [&](PHookInfo& info) {
        ++hooked;
        info.Bitmap.fill(Qt::white);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    TOutputOptions out = x264Output("full-disk.mp4");
    out.CustomHook = true;
    addTask(vcl, source, out);
    const TOutputOptions next = x264Output("after-full-disk.mp4");
    addTask(vcl, shortMov(), next);

    RunLog log;
    {
        FileSizeLimit limit(48 * 1024);
        log = runConverter(vcl, 60000);
    }
    ASSERT_FALSE(log.timedOut);
    ASSERT_EQ(log.terminates.size(), 3u);
    const TTerminateInfo t = log.terminateOf(0);
    EXPECT_FALSE(t.Finished);
    EXPECT_TRUE(t.Exception);
    EXPECT_TRUE(t.ExceptionMsg.contains("full-disk.mp4")) << t.ExceptionMsg.toStdString();
    EXPECT_GT(hooked.load(), 0);
    expectNoOutput(out.OutputFileName);
    EXPECT_TRUE(log.terminateOf(1).Finished) << log.terminateOf(1).ExceptionMsg.toStdString();
}

TEST(HonestErrors, StopWhilePausedEndsTheTaskAtOnce) {
    MediaConverter vcl;
    vcl.SetProgressInterval(100);
    const TOutputOptions out = x264Output("stopped-paused.mp4");
    addTask(vcl, longMov(), out);
    RunLog log;
    QEventLoop loop;
    QObject::connect(&vcl, &MediaConverter::OnProgress, &loop, [&](const PProgressInfo& p) {
        log.progress.push_back(p);
        if (p.CurrentSize > 0 && !vcl.IsPaused()) {
            vcl.PauseAll();
            // Time for the worker to finish its frame and wait in the pause; whether it got
            // there or not, the stop below must end the task without a resume.
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
        }
    });
    QObject::connect(&vcl, &MediaConverter::OnTerminate, &vcl,
                     [&](const TTerminateInfo& t) { log.terminates.push_back(t); });
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    vcl.StartTask(1);
    loop.exec();
    ASSERT_TRUE(vcl.IsPaused());
    ASSERT_TRUE(vcl.IsRunning());

    // The pause holds the task until the test lets it go: a stop that waited for the task
    // would return only after the watchdog resumed it (and the task ran on to see the stop).
    std::mutex mutex;
    std::condition_variable cv;
    bool stopReturned = false;
    std::atomic<bool> watchdogResumed{false};
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                         [&] { return stopReturned; })) {
            watchdogResumed = true;
            vcl.ResumeAll();
        }
    });
    vcl.StopAll(true);
    {
        std::lock_guard lock(mutex);
        stopReturned = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(watchdogResumed.load()) << "StopAll waited for the paused task";
    EXPECT_FALSE(vcl.IsRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.terminates.size() >= 2; }, kPatienceMs));
    ASSERT_EQ(log.terminates.size(), 2u);
    EXPECT_FALSE(log.terminates[0].Finished);
    EXPECT_FALSE(log.terminates[0].Exception) << log.terminates[0].ExceptionMsg.toStdString();
    // A stopped task keeps what it wrote, as a readable file under its final name.
    EXPECT_EQ(ffprobeStreamCount(ffprobe(out.OutputFileName), "video"), 1);
    EXPECT_FALSE(QFileInfo::exists(out.OutputFileName + ".part"));
}

TEST(HonestErrors, HookThatDetachesItselfDoesNotDeadlock) {
    MediaConverter vcl;
    std::atomic<int> calls{0};
    vcl.OnCustomHook = [&](PHookInfo&) {
        ++calls;
        vcl.OnCustomHook = nullptr; // from inside the handler
    };
    TOutputOptions out = x264Output("self-detach.mp4");
    out.CustomHook = true;
    addTask(vcl, shortMov(), out);
    // Not runConverter: a dead-locked worker could be neither stopped nor joined.
    RunLog log;
    QObject::connect(&vcl, &MediaConverter::OnTerminate, &vcl,
                     [&](const TTerminateInfo& t) { log.terminates.push_back(t); });
    vcl.StartTask(1);
    // A second of 160x120 converts in well under a second; only a dead-lock runs into this.
    if (!QTest::qWaitFor([&] { return !vcl.IsRunning(); }, 2 * kPatienceMs)) {
        ADD_FAILURE() << "the conversion dead-locked";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.terminates.size() >= 2; }, kPatienceMs));
    EXPECT_TRUE(log.terminateOf(0).Finished) << log.terminateOf(0).ExceptionMsg.toStdString();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(static_cast<bool>(vcl.OnCustomHook));
}

// The priority chosen is the one the conversion really runs at: read by the conversion's own
// threads (where the hook is called), not from the setter. The hook's thread keeps the nice
// value as a batch thread (it does not preempt the thread that encodes when a frame is handed
// to it); an idle task stays idle.
TEST(ConverterRun, PriorityIsKept) {
    const struct {
        TThreadPriority priority;
        int minNice;
        int policy;
    } cases[] = {
        {TThreadPriority::Normal, 0, SCHED_BATCH},
        {TThreadPriority::Lowest, 10, SCHED_BATCH},
        {TThreadPriority::Lower, 5, SCHED_BATCH},
        {TThreadPriority::Idle, 0, SCHED_IDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.priority));
        MediaConverter vcl;
        EXPECT_EQ(vcl.ThreadPriority(), TThreadPriority::Normal);
        vcl.SetThreadPriority(c.priority);
        std::atomic<int> nice{-100};
        std::atomic<int> policy{-1};
        vcl.OnCustomHook = [&](PHookInfo& info) {
            errno = 0;
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
            policy = sched_getscheduler(0);
            info.StopHook = true;
        };
        TOutputOptions out = x264Output(QString("priority%1.mp4").arg(int(c.priority)));
        out.CustomHook = true;
        addTask(vcl, shortMov(), out);
        EXPECT_TRUE(runConverter(vcl).terminateOf(0).Finished);
        EXPECT_GE(nice.load(), c.minNice);
        EXPECT_EQ(policy.load(), c.policy);
    }
}

// --- the file's last steps ----------------------------------------------------------------

// Stands in for the disk at the output's last steps: a flush or a rename that fails, or a
// file that another program puts under the final name just before the rename.
class LastStepsWriter : public vorlin::platform::FileWriter {
public:
    std::function<int(int)> onFsync;
    std::function<int(const char*, const char*)> onRename;
    int fsync(int fd) override { return onFsync ? onFsync(fd) : FileWriter::fsync(fd); }
    int renameNoReplace(const char* from, const char* to) override {
        return onRename ? onRename(from, to) : FileWriter::renameNoReplace(from, to);
    }
};

class ScopedWriter {
public:
    explicit ScopedWriter(std::shared_ptr<vorlin::platform::FileWriter> writer)
        : previous_(vorlin::platform::setFileWriter(std::move(writer))) {}
    ~ScopedWriter() { vorlin::platform::setFileWriter(previous_); }

private:
    std::shared_ptr<vorlin::platform::FileWriter> previous_;
};

TEST(HonestErrors, AFileThatCannotBeFlushedOrRenamedFailsAndLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(LastStepsWriter&)> fault;
        const char* message;
    };
    const Case cases[] = {
        {"flush",
         [](LastStepsWriter& w) {
             w.onFsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         "to disk"},
        {"rename",
         [](LastStepsWriter& w) {
             w.onRename = [](const char*, const char*) {
                 errno = EXDEV;
                 return -1;
             };
         },
         "Cannot rename"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = std::make_shared<LastStepsWriter>();
        c.fault(*writer);
        const ScopedWriter scoped(writer);
        MediaConverter vcl;
        const TOutputOptions out = x264Output(QString("last-step-%1.mp4").arg(c.name));
        addTask(vcl, shortMov(), out);
        const TTerminateInfo t = runConverter(vcl).terminateOf(0);
        EXPECT_FALSE(t.Finished);
        EXPECT_TRUE(t.Exception);
        EXPECT_TRUE(t.ExceptionMsg.contains(c.message)) << t.ExceptionMsg.toStdString();
        EXPECT_TRUE(t.OutputFileName.isEmpty());
        expectNoOutput(out.OutputFileName);
    }
}

TEST(HonestErrors, AFileThatAppearsUnderTheFinalNameIsNeverReplaced) {
    const TOutputOptions out = x264Output("taken_(new).mp4");
    QFile::remove(out.OutputFileName);
    auto writer = std::make_shared<LastStepsWriter>();
    // Somebody saves their own file under our name while we finish.
    writer->onFsync = [&](int fd) {
        QFile theirs(out.OutputFileName);
        if (!theirs.exists() && theirs.open(QIODevice::WriteOnly))
            theirs.write("their file");
        return ::fsync(fd);
    };
    const ScopedWriter scoped(writer);
    MediaConverter vcl;
    addTask(vcl, shortMov(), out);
    const TTerminateInfo t = runConverter(vcl).terminateOf(0);
    ASSERT_TRUE(t.Finished) << t.ExceptionMsg.toStdString();
    QFile theirs(out.OutputFileName);
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), "their file");
    EXPECT_EQ(t.OutputFileName, outputPath("taken_(new_1).mp4"));
    EXPECT_EQ(ffprobeStreamCount(ffprobe(t.OutputFileName), "video"), 1);
    EXPECT_FALSE(QFileInfo::exists(out.OutputFileName + ".part"));
}

TEST(HonestErrors, AnOutputWithNothingInItOrACutTrailerFails) {
    // Learn the finished size first, then let the disk fill just before the index at the end.
    TOutputOptions out = x264Output("cut-trailer.mp4");
    out.VideoCodec = "mpeg4"; // same bytes each time
    out.AudioDisabled = true;
    {
        MediaConverter vcl;
        addTask(vcl, smallMov(), out);
        ASSERT_TRUE(runConverter(vcl).terminateOf(0).Finished);
    }
    const qint64 whole = QFileInfo(out.OutputFileName).size();
    ASSERT_GT(whole, 2000);
    QFile::remove(out.OutputFileName);
    {
        MediaConverter vcl;
        addTask(vcl, smallMov(), out);
        RunLog log;
        {
            FileSizeLimit limit(rlim_t(whole - 200));
            log = runConverter(vcl);
        }
        const TTerminateInfo t = log.terminateOf(0);
        EXPECT_FALSE(t.Finished);
        EXPECT_TRUE(t.ExceptionMsg.contains("cut-trailer.mp4")) << t.ExceptionMsg.toStdString();
        expectNoOutput(out.OutputFileName);
    }
    // A start past the end of the source leaves nothing to encode.
    MediaConverter vcl;
    const TOutputOptions empty = x264Output("nothing.mp4");
    TInputOptions in;
    in.StartTime = 60 * 1000000LL;
    addTask(vcl, shortMov(), empty, in);
    const TTerminateInfo t = runConverter(vcl).terminateOf(0);
    EXPECT_FALSE(t.Finished);
    EXPECT_TRUE(t.Exception);
    EXPECT_FALSE(t.ExceptionMsg.isEmpty());
    expectNoOutput(empty.OutputFileName);
}

TEST(OutputNames, TheNextNameFollowsTheNamingRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"/o/clip_(new).mp4", "/o/clip_(new_1).mp4"},
        {"/o/clip_(new_1).mp4", "/o/clip_(new_2).mp4"},
        {"/o/clip_(new_41).tar.gz", "/o/clip_(new_41).tar_(new_1).gz"},
        {"/o/clip.mp4", "/o/clip_(new_1).mp4"},
        {"/o/clip_(new)", "/o/clip_(new_1)"},
        {"/o.d/clip_(new_9).avi", "/o.d/clip_(new_10).avi"},
    };
    for (const auto& [name, next] : cases)
        EXPECT_EQ(nextOutputName(name).toStdString(), next) << name;
}

TEST(ShortSources, OnlyASourceWellShortOfItsLengthCounts) {
    struct Case {
        int64_t readEndUs, expectedUs;
        bool shortOfIt;
    };
    const Case cases[] = {
        {3570000, 7560000, true},     // cut in half
        {7520000, 7560000, false},    // a frame or so
        {6600000, 7560000, false},    // under a second
        {98000000, 100000000, false}, // 2 % of a long file
        {97000000, 100000000, true},  // 3 %
        {0, 5000000, true},           // nothing read
        {-40000, 5000000, true},      // before the start
        {5000000, 0, false},          // length unknown
        {8000000, 7560000, false},    // longer than announced
    };
    for (const Case& c : cases)
        EXPECT_EQ(endedShort(c.readEndUs, c.expectedUs), c.shortOfIt)
            << c.readEndUs << " of " << c.expectedUs;
}

} // namespace
