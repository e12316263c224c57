// The threads of a conversion: each stage has one long-lived thread of its own, started once
// per task and ended with it; none is made per frame.
#include "MediaTestSupport.h"

#include "media/convert/MediaConverter.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

using namespace vorlin::media;
using namespace vorlin::test;

namespace {

// The threads of this process: id to name.
std::map<qint64, QString> threadsNow() {
    std::map<qint64, QString> threads;
    const QStringList ids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        QFile comm("/proc/self/task/" + id + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            threads[id.toLongLong()] = QString::fromUtf8(comm.readAll()).trimmed();
    }
    return threads;
}

// The ids of the threads, leaving out the input's, which ends when the file does (while the
// last frames are still hooked and encoded).
std::vector<qint64> lasting(const std::map<qint64, QString>& threads) {
    std::vector<qint64> ids;
    for (const auto& [id, n] : threads)
        if (n != "vorlin-input")
            ids.push_back(id);
    return ids;
}

std::vector<qint64> named(const std::map<qint64, QString>& threads, const QString& name) {
    std::vector<qint64> ids;
    for (const auto& [id, n] : threads)
        if (n == name)
            ids.push_back(id);
    return ids;
}

TEST(ConverterThreads, EachStageHasOneLongLivedThreadNoneIsMadePerFrame) {
    struct Call {
        qint64 tid;
        std::map<qint64, QString> threads;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    MediaConverter vcl;
    vcl.OnCustomHook = [&](PHookInfo&) {
        Call call{static_cast<qint64>(syscall(SYS_gettid)), threadsNow()};
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    };
    for (const char* name : {"first.mp4", "second.mp4"}) {
        TOutputOptions out = x264Output(name);
        out.CustomHook = true;
        addTask(vcl, smallMov(), out);
    }
    const RunLog log = runConverter(vcl);
    ASSERT_TRUE(log.terminateOf(0).Finished) << log.terminateOf(0).ExceptionMsg.toStdString();
    ASSERT_TRUE(log.terminateOf(1).Finished) << log.terminateOf(1).ExceptionMsg.toStdString();

    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 100u); // 50 frames a task
    for (int task = 0; task < 2; ++task) {
        SCOPED_TRACE(task);
        const Call& first = calls[task * 50 + 2];
        // Threads a stage starts (the picture converter's) inherit its name.
        const std::vector<qint64> input = named(first.threads, "vorlin-input");
        EXPECT_FALSE(input.empty()) << "no input thread";
        ASSERT_EQ(first.threads.count(first.tid), 1u);
        EXPECT_EQ(first.threads.at(first.tid), "vorlin-hook");
        for (int i = task * 50; i < task * 50 + 50; ++i) {
            EXPECT_EQ(calls[i].tid, first.tid) << "frame " << i << " hooked on another thread";
            if (i >= task * 50 + 2) {
                EXPECT_EQ(lasting(calls[i].threads), lasting(first.threads))
                    << "threads came or went during the task, at frame " << i;
                const std::vector<qint64> inputNow = named(calls[i].threads, "vorlin-input");
                EXPECT_TRUE(inputNow.empty() || inputNow == input)
                    << "another input thread at frame " << i;
            }
        }
    }
    // Each task has threads of its own, ended with it.
    EXPECT_NE(calls[0].tid, calls[50].tid);
    const auto after = threadsNow();
    EXPECT_TRUE(named(after, "vorlin-input").empty());
    EXPECT_TRUE(named(after, "vorlin-hook").empty());
}

} // namespace
