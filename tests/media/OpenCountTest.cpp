// Opening a file for playing reads its header once: the player's probe describes the file the
// session opened instead of opening it a second time. Opens are counted by the kernel
// (inotify), not by our own code.
#include "MediaTestSupport.h"

#include "media/player/MediaPlayer.h"
#include "support/Fixtures.h"
#include "support/Patience.h"

#include <QFile>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

using namespace vorlin::test;

namespace {

// Counts the times a file is opened from construction to count().
class OpenCounter {
public:
    explicit OpenCounter(const QString& path) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            // Reads and closes are watched too: the kernel folds an event into an identical
            // one still unread, so two opens in a row would count as one.
            inotify_add_watch(fd_, QFile::encodeName(path).constData(),
                              IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE);
    }
    ~OpenCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return opens_;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + i);
                if (e->mask & IN_OPEN)
                    ++opens_;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int fd_ = -1;
    int opens_ = 0;
};

TEST(Player, OpenReadsTheFileOnce) {
    const QString file =
        fixture("open-count.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1",
                                   "-c:v", "mpeg4", "-f", "mov"});
    MediaPlayer player;
    OpenCounter opens(file);
    ASSERT_TRUE(opens.ok());
    ASSERT_TRUE(player.PlayerOpen(file, nullptr, true)) << player.LastError().toStdString();
    // The file opens on the player's thread.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return player.IsOpen() || !player.IsOpening(); }, kPatienceMs));
    ASSERT_TRUE(player.IsOpen()) << player.LastError().toStdString();
    EXPECT_EQ(opens.count(), 1);
    EXPECT_TRUE(player.PlayerProbe().IsOpen());
    EXPECT_EQ(player.PlayerProbe().VideoStreamCount(), 1);
    EXPECT_EQ(player.PlayerProbe().ProbeFileName(), file);
    player.PlayerStop(true);
}

} // namespace
