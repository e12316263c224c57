// The converter's run: the frame hook, previews, pausing and stopping, and how tasks follow
// each other.
#include "MediaTestSupport.h"

#include "media/convert/MediaConverter.h"
#include "media/convert/HookStage.h"
#include "support/Fixtures.h"
#include "support/Patience.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace vorlin::test;

namespace {

struct HookCall {
    int task;
    QSize size;
    QImage::Format format;
    int64_t pts;
    bool onMainThread;
};

// Collects the frames a hook sees; safe to fill from the worker thread.
struct HookRecorder {
    std::mutex mutex;
    std::vector<HookCall> calls;
    void add(const PHookInfo& info) {
        std::lock_guard lock(mutex);
        calls.push_back({info.TaskIndex, info.Bitmap.size(), info.Bitmap.format(), info.PTS,
                         QThread::currentThread() == qApp->thread()});
    }
};

bool isRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

TEST(ConverterHook, SeesSourceFramesAndWritesThemBack) {
    MediaConverter vcl;
    HookRecorder recorder;
    vcl.OnCustomHook = [&](PHookInfo& info) {
        recorder.add(info);
        info.Bitmap.fill(QColor(255, 0, 0));
    };
    TOutputOptions out = x264Output("hooked.mp4");
    out.CustomHook = true;
    out.FrameSize = "160x120";
    out.BandLeft = 20;
    out.BandTop = 10;
    addTask(vcl, smallMov(), out);
    TOutputOptions off = x264Output("not-hooked.mp4");
    addTask(vcl, smallMov(), off);
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished) << log.terminateOf(0).ExceptionMsg.toStdString();
    ASSERT_TRUE(log.terminateOf(1).Finished);

    ASSERT_EQ(recorder.calls.size(), 50u) << "one call per frame of the hooked task only";
    int64_t previous = -1;
    for (const HookCall& c : recorder.calls) {
        EXPECT_EQ(c.task, 0);
        EXPECT_EQ(c.size, QSize(320, 240)) << "source size, before bands and scaling";
        EXPECT_EQ(c.format, QImage::Format_BGR888);
        EXPECT_FALSE(c.onMainThread);
        EXPECT_GT(c.pts, previous);
        previous = c.pts;
    }
    EXPECT_EQ(recorder.calls.front().pts, 0);
    EXPECT_EQ(recorder.calls[25].pts, 1000000);

    const QImage hooked = decodeFrame(out.OutputFileName, 10);
    ASSERT_EQ(hooked.size(), QSize(160, 120));
    EXPECT_TRUE(isRed(hooked.pixel(80, 60)));
    EXPECT_TRUE(isRed(hooked.pixel(2, 2)));
    EXPECT_FALSE(isRed(decodeFrame(off.OutputFileName, 10).pixel(80, 60)));
}

// The hook of one frame runs while the frame before it is encoded: every hooked frame must
// still reach the output once and in order, up to the recording's end and the file's end.
TEST(ConverterHook, EveryHookedFrameReachesTheOutputInOrder) {
    MediaConverter vcl;
    vcl.OnCustomHook = [](PHookInfo& info) {
        const int index = int(info.PTS / 40000);
        info.Bitmap.fill(QColor(5 * index, 5 * index, 5 * index));
    };
    std::vector<QString> outputs;
    for (const int64_t recording : {int64_t(1000000), int64_t(0)}) {
        TOutputOptions out;
        out.OutputFileName = outputPath(QString("ordered%1.mkv").arg(recording));
        out.VideoCodec = "ffv1";
        out.AudioDisabled = true;
        out.CustomHook = true;
        out.RecordingTime = recording;
        addTask(vcl, smallMov(), out);
        outputs.push_back(out.OutputFileName);
    }
    const RunLog log = runConverter(vcl);
    for (size_t t = 0; t < outputs.size(); ++t) {
        ASSERT_TRUE(log.terminateOf(int(t)).Finished)
            << log.terminateOf(int(t)).ExceptionMsg.toStdString();
        const int frames = t == 0 ? 25 : 50;
        QProcess count;
        count.start("ffprobe",
                    {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames", "-of", "csv=p=0", outputs[t]});
        ASSERT_TRUE(count.waitForFinished(30000));
        EXPECT_EQ(count.readAllStandardOutput().trimmed().toInt(), frames) << "task " << t;
        for (const int i : {0, 1, frames / 2, frames - 2, frames - 1}) {
            const QImage frame = decodeFrame(outputs[t], i);
            ASSERT_FALSE(frame.isNull()) << "task " << t << " frame " << i;
            // Levels come back within 4 of the painted ones after the trip through BGR.
            EXPECT_NEAR(qGray(frame.pixel(5, 5)), 5 * i, 4) << "task " << t << " frame " << i;
        }
    }
}

TEST(ConverterHook, FailureOrNoUpdateLeavesTheFrame) {
    MediaConverter vcl;
    std::atomic<int> calls{0};
    vcl.OnCustomHook = [&](PHookInfo& info) {
        ++calls;
        info.Bitmap.fill(QColor(255, 0, 0));
        if (info.TaskIndex == 0)
            throw std::runtime_error("picture file missing");
        info.Update = false;
    };
    TOutputOptions throwing = x264Output("throwing.mp4");
    throwing.CustomHook = true;
    TOutputOptions noUpdate = x264Output("no-update.mp4");
    noUpdate.CustomHook = true;
    addTask(vcl, shortMov(), throwing);
    addTask(vcl, shortMov(), noUpdate);
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished) << "a failing hook does not fail the task";
    ASSERT_TRUE(log.terminateOf(1).Finished);
    EXPECT_EQ(calls.load(), 50);
    // Said once, as a warning of the task the user sees (log, row, command line).
    EXPECT_EQ(log.terminateOf(0).Warnings,
              QStringList{"Error occurs OnCustomHook: picture file missing"});
    EXPECT_TRUE(log.terminateOf(1).Warnings.isEmpty());

    const QImage source = decodeFrame(shortMov(), 5);
    for (const QString& file : {throwing.OutputFileName, noUpdate.OutputFileName}) {
        const QImage frame = decodeFrame(file, 5);
        EXPECT_LT(meanDifference(frame, source), 6.0) << file.toStdString();
        EXPECT_FALSE(isRed(frame.pixel(80, 60)));
    }
}

TEST(ConverterHook, StopHookAndDetaching) {
    MediaConverter vcl;
    std::atomic<int> calls{0};
    std::atomic<int> perTask[2] = {0, 0};
    vcl.OnCustomHook = [&](PHookInfo& info) {
        ++calls;
        if (++perTask[info.TaskIndex] == 3)
            info.StopHook = true;
    };
    TOutputOptions out = x264Output("stophook.mp4");
    out.CustomHook = true;
    addTask(vcl, shortMov(), out);
    TOutputOptions second = x264Output("detached.mp4");
    second.CustomHook = true;
    addTask(vcl, shortMov(), second);
    // Detached before the run: the second task is converted without calls.
    RunLog log = runConverter(vcl);
    EXPECT_EQ(calls.load(), 6) << "three calls per task, each stopping itself";
    vcl.OnCustomHook = nullptr;
    EXPECT_FALSE(static_cast<bool>(vcl.OnCustomHook));
    log = runConverter(vcl);
    EXPECT_TRUE(log.terminateOf(0).Finished);
    EXPECT_EQ(calls.load(), 6);
}

// The picture the hook receives is the decoded one in exact BT.601, in the source's range:
// what the hook draws over it goes back exactly, so any error here stays in the output.
// (swscale's shortcut from 4:2:0 to BGR came out up to 2 levels dark on saturated colours.)
TEST(ConverterHook, SeesEveryPixelAtItsExactColour) {
    struct Case {
        const char* colour;
        const char* pixelFormat; // yuvj420p is full range
    } const cases[] = {{"0x808080", "yuv420p"},  {"0x1030e0", "yuv420p"},  {"0xe02010", "yuv420p"},
                       {"0x202020", "yuv420p"},  {"0x808080", "yuvj420p"}, {"0x1030e0", "yuvj420p"},
                       {"0x30d060", "yuvj420p"}, {"0xf0f0f0", "yuvj420p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " " << c.pixelFormat);
        const QString source =
            fixture(QString("flat-%1-%2.mov").arg(c.colour, c.pixelFormat),
                    {"-f", "lavfi", "-i",
                     QString("color=c=%1:size=64x48:rate=10:duration=0.2").arg(c.colour), "-c:v",
                     "libx264", "-qp", "0", "-pix_fmt", c.pixelFormat});
        // The stored samples, as they are.
        QByteArray samples;
        ASSERT_EQ(runProgram("ffmpeg",
                             {"-v", "error", "-i", source, "-frames:v", "1", "-f", "rawvideo",
                              "-pix_fmt", c.pixelFormat, "-"},
                             &samples),
                  0);
        ASSERT_EQ(samples.size(), 64 * 48 * 3 / 2);
        const double y = uchar(samples[0]), cb = uchar(samples[64 * 48]) - 128.0,
                     cr = uchar(samples[64 * 48 * 5 / 4]) - 128.0;
        const bool full = QByteArray(c.pixelFormat) == "yuvj420p";
        const double luma = full ? y : (y - 16) * 255.0 / 219.0;
        const double chroma = full ? 1.0 : 255.0 / 224.0;
        const auto level = [](double v) {
            return int(std::lround(std::clamp(v, 0.0, 255.0)));
        };
        const int want[3] = {
            level(luma + 1.402 * chroma * cr),
            level(luma - (0.114 * 1.772 * cb + 0.299 * 1.402 * cr) * chroma / 0.587),
            level(luma + 1.772 * chroma * cb)};

        MediaConverter vcl;
        std::mutex mutex;
        QImage seen;
        vcl.OnCustomHook = [&](PHookInfo& info) {
            std::lock_guard lock(mutex);
            if (seen.isNull())
                seen = info.Bitmap.copy();
        };
        TOutputOptions out = x264Output("flat.mp4");
        out.CustomHook = true;
        addTask(vcl, source, out);
        ASSERT_TRUE(runConverter(vcl).terminateOf(0).Finished);
        ASSERT_EQ(seen.size(), QSize(64, 48));
        int worst = 0;
        for (int py = 0; py < seen.height(); ++py)
            for (int px = 0; px < seen.width(); ++px) {
                const QRgb p = seen.pixel(px, py);
                const int got[3] = {qRed(p), qGreen(p), qBlue(p)};
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(got[k] - want[k]));
            }
        const QRgb centre = seen.pixel(32, 24);
        EXPECT_LE(worst, 1) << "want " << want[0] << "," << want[1] << "," << want[2] << " got "
                            << qRed(centre) << "," << qGreen(centre) << "," << qBlue(centre);
    }
}

TEST(ConverterRun, PreviewBitmapsOnTheGuiThread) {
    MediaConverter vcl;
    vcl.SetPreviewBitmap(true);
    TOutputOptions out = x264Output("preview.mp4");
    out.FrameSize = "160x120";
    addTask(vcl, smallMov(), out);
    bool onMain = true;
    QObject::connect(&vcl, &MediaConverter::OnPreviewBitmap, &vcl, [&](const TPreviewInfo&) {
        onMain = onMain && QThread::currentThread() == qApp->thread();
    });
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished);
    ASSERT_GE(log.previews, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(log.lastPreview.size(), QSize(160, 120));

    MediaConverter quiet;
    addTask(quiet, shortMov(), x264Output("nopreview.mp4"));
    EXPECT_EQ(runConverter(quiet).previews, 0) << "previews are off by default";
}

// A picture whose width is no multiple of 8 is converted out to its last column (swscale's
// fast converters left the last ones as they found them).
TEST(ConverterRun, PreviewBitmapsAreConvertedOutToTheirLastColumn) {
    const QString red =
        fixture("converter-red-502x200.mov",
                {"-f", "lavfi", "-i", "color=c=red:s=502x200:r=10:d=1", "-c:v", "libx264",
                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov"});
    MediaConverter vcl;
    vcl.SetPreviewBitmap(true);
    addTask(vcl, red, x264Output("red.mp4"));
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished);
    ASSERT_GE(log.previews, 1);
    ASSERT_EQ(log.lastPreview.size(), QSize(502, 200));
    for (const int x : {0, 250, 499, 500, 501}) {
        for (const int y : {0, 100, 199}) {
            const QColor c = log.lastPreview.pixelColor(x, y);
            EXPECT_TRUE(c.red() > 220 && c.green() < 40 && c.blue() < 40)
                << "(" << x << "," << y << ") is " << c.name().toStdString();
        }
    }
}

int threadCount() {
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

TEST(ConverterRun, StopReturnsQuicklyAndStartsNothingMore) {
    const QString source = longMov();
    MediaConverter vcl;
    // The hook sets the pace: 25 ms a frame at least, so each task of 750 frames (30 s of
    // 320x240 at x264's slow preset) lasts 18 s or more on any machine. It counts the frames
    // it is shown once the stop was asked for.
    std::atomic<bool> stopping{false};
    std::atomic<int> shownWhileStopping{0};
    vcl.OnCustomHook = [&](PHookInfo&) {
        if (stopping.load())
            ++shownWhileStopping;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    };
    for (const char* name : {"stopped.mp4", "never-started.mp4"}) {
        TOutputOptions out = x264Output(name, "slow");
        out.CustomHook = true;
        addTask(vcl, source, out);
    }
    // A first thread makes the sanitizers start their helper threads before counting.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();

    RunLog log;
    QEventLoop loop;
    QObject::connect(&vcl, &MediaConverter::OnProgress, &loop, [&](const PProgressInfo& p) {
        log.progress.push_back(p);
        if (log.progress.size() == 2)
            loop.quit();
    });
    QObject::connect(&vcl, &MediaConverter::OnTerminate, &vcl,
                     [&](const TTerminateInfo& t) { log.terminates.push_back(t); });
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    vcl.StartTask(1);
    loop.exec();
    ASSERT_FALSE(log.progress.empty()) << "the task should be under way";
    ASSERT_TRUE(vcl.IsRunning());

    stopping = true;
    QElapsedTimer timer;
    timer.start();
    vcl.StopAll(true);
    const qint64 stopMs = timer.elapsed();
    // A generous ceiling: only a stop that waited for the rest of the task (17 s or more at
    // the hook's pace) would come near it.
    EXPECT_LT(stopMs, 8000);
    // The stop is seen between two frames: after it, the hook is shown at most the frames
    // already handed to its stage and the one the worker was handing over.
    EXPECT_LE(shownWhileStopping.load(), vorlin::media::HookStage::kDepth + 1);
    EXPECT_FALSE(vcl.IsRunning());
    EXPECT_LE(threadCount(), threadsBefore) << "no conversion thread is left";

    // Both notices are queued when StopAll returns; nothing follows them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.terminates.size() >= 2; }, kPatienceMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(log.terminates.size(), 2u) << "the stopped task's notice and the final one";
    EXPECT_EQ(log.terminates[0].TaskIndex, 0);
    EXPECT_FALSE(log.terminates[0].Finished);
    EXPECT_FALSE(log.terminates[0].Exception) << log.terminates[0].ExceptionMsg.toStdString();
    EXPECT_EQ(log.terminates[1].TaskIndex, -1);
    EXPECT_FALSE(QFileInfo::exists(outputPath("never-started.mp4")));
    // What was written before the stop is a readable file, or no file when nothing was.
    if (QFileInfo::exists(outputPath("stopped.mp4"))) {
        EXPECT_EQ(ffprobeStreamCount(ffprobe(outputPath("stopped.mp4")), "video"), 1);
    }
}

TEST(ConverterRun, PauseHoldsTheTaskUntilResume) {
    MediaConverter vcl;
    vcl.SetProgressInterval(100);
    TOutputOptions out = x264Output("paused.mp4");
    addTask(vcl, longMov(), out);

    RunLog log;
    QObject::connect(&vcl, &MediaConverter::OnProgress, &vcl,
                     [&](const PProgressInfo& p) { log.progress.push_back(p); });
    QObject::connect(&vcl, &MediaConverter::OnTerminate, &vcl,
                     [&](const TTerminateInfo& t) { log.terminates.push_back(t); });
    vcl.StartTask(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.progress.empty(); }, kPatienceMs));
    vcl.PauseAll();
    EXPECT_TRUE(vcl.IsPaused());
    // The notices sent before the pause are delivered here. The pause is taken between two
    // frames: the worker still finishes the one in hand, writes it and may send its notice,
    // whenever that is; then nothing more.
    QCoreApplication::processEvents();
    const size_t progressAtPause = log.progress.size();
    // The pause: 900 ms or more, the size of the file being written (under its temporary
    // name) looked at throughout.
    const QString writing = out.OutputFileName + ".part";
    std::set<qint64> sizes{QFileInfo(writing).size()};
    for (int i = 0; i < 90; ++i) {
        QTest::qWait(10);
        sizes.insert(QFileInfo(writing).size());
    }
    EXPECT_LE(log.progress.size(), progressAtPause + 1) << "no progress while paused";
    EXPECT_LE(sizes.size(), 2u) << "the file grew more than the frame in hand while paused";
    EXPECT_TRUE(vcl.IsRunning());
    EXPECT_TRUE(log.terminates.empty());
    vcl.ResumeAll();
    EXPECT_FALSE(vcl.IsPaused());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !log.terminates.empty() && log.terminates.back().TaskIndex == -1; }, 90000));
    ASSERT_EQ(log.terminates.size(), 2u);
    EXPECT_TRUE(log.terminates[0].Finished) << log.terminates[0].ExceptionMsg.toStdString();
    EXPECT_GT(log.progress.size(), progressAtPause + 1) << "progress goes on after the resume";
    EXPECT_NEAR(probeNumber(ffprobe(out.OutputFileName).value("format").toObject(), "duration"),
                30.0, 0.1);
}

TEST(ConverterRun, TaskListOperations) {
    MediaConverter vcl;
    EXPECT_EQ(vcl.TaskCount(), 0);
    EXPECT_EQ(vcl.InputProbe(0), nullptr);
    EXPECT_EQ(vcl.AddTask(shortMov(), TInputOptions()), 0);
    EXPECT_EQ(vcl.AddTask(smallMov(), TInputOptions()), 1);
    EXPECT_EQ(vcl.InputProbe(1)->ProbeFileName(), smallMov());
    EXPECT_TRUE(vcl.RemoveTask(0));
    EXPECT_FALSE(vcl.RemoveTask(5));
    EXPECT_EQ(vcl.TaskCount(), 1);
    EXPECT_EQ(vcl.InputProbe(0)->ProbeFileName(), smallMov());
    EXPECT_LT(vcl.SetOutputFile(3, outputPath("x.mp4"), TOutputOptions()), 0);
    vcl.ClearTasks();
    EXPECT_EQ(vcl.TaskCount(), 0);
    // Starting with no task sends only the final notice.
    const RunLog log = runConverter(vcl);
    ASSERT_EQ(log.terminates.size(), 1u);
    EXPECT_EQ(log.terminates[0].TaskIndex, -1);
}

// A task starts from the file as AddTask opened it when it can; runs after the first, tasks
// beyond those kept open and inputs with demuxer options open the file again. Each way must
// give the whole file: packets read while probing are not lost, nor is a spent input reused.
TEST(ConverterRun, EveryRunConvertsTheWholeFile) {
    MediaConverter vcl;
    std::vector<QString> outputs;
    for (int i = 0; i < 6; ++i) {
        TOutputOptions out = x264Output(QString("whole%1.mp4").arg(i));
        TInputOptions in;
        if (i == 1)
            in.ExtraOptions = "probesize=5000000";
        addTask(vcl, smallMov(), out, in);
        outputs.push_back(out.OutputFileName);
    }
    for (int run = 0; run < 2; ++run) {
        for (const QString& file : outputs)
            QFile::remove(file);
        const RunLog log = runConverter(vcl);
        for (int i = 0; i < int(outputs.size()); ++i) {
            ASSERT_TRUE(log.terminateOf(i).Finished)
                << "run " << run << " task " << i << ": "
                << log.terminateOf(i).ExceptionMsg.toStdString();
            const QJsonObject probe = ffprobe(outputs[size_t(i)]);
            const QJsonObject video = ffprobeStream(probe, "video");
            EXPECT_EQ(probeNumber(video, "nb_frames"), 50) << "run " << run << " task " << i;
            EXPECT_NEAR(probeNumber(probe.value("format").toObject(), "duration"), 2.0, 0.05)
                << "run " << run << " task " << i;
        }
    }
}

} // namespace
