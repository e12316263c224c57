// The player through its public operations, on files made by the ffmpeg command; pictures are
// checked against what the ffmpeg command itself decodes.

#include "MediaTestSupport.h"
#include "media/player/AudioOutput.h"
#include "media/player/MediaPlayer.h"
#include "media/player/PlayerSupport.h"
#include "support/Fixtures.h"
#include "support/Patience.h"
#include "support/StalledPipe.h"
#include "support/TestEnv.h"
#include "widgets/VideoSurface.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace vorlin::test;
using vorlin::media::RenderSink;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kFrame25 = 40000; // one picture at 25 fps
// Deadline of a pipe the test holds: a call that waited for the pipe returns only then.
constexpr int kHeldMs = 60000;

// --- fixtures ----------------------------------------------------------------------------------

QStringList x264Args(const QString& pixFmt = "yuv420p") {
    // A key frame every 2 s exactly, so key-frame seeks have a known answer.
    return {"-c:v",        "libx264", "-preset",       "ultrafast", "-g",       "50",
            "-keyint_min", "50",      "-sc_threshold", "0",         "-pix_fmt", pixFmt};
}

QStringList lavfiVideo(int w, int h, double seconds) {
    return {"-f", "lavfi", "-i",
            QString("testsrc2=size=%1x%2:rate=25:duration=%3").arg(w).arg(h).arg(seconds)};
}

QStringList lavfiSine(double seconds) {
    return {"-f", "lavfi", "-i",
            QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
}

// 320x240, 25 fps, 6 s, key frames at 0, 2, 4 s; AAC.
QString playMov() {
    return fixture("player-6s.mov", lavfiVideo(320, 240, 6) + lavfiSine(6) + x264Args() +
                                        QStringList{"-c:a", "aac", "-f", "mov"});
}

// 160x120, 1 s, with audio.
QString oneSecondMov() {
    return fixture("player-1s.mov", lavfiVideo(160, 120, 1) + lavfiSine(1) + x264Args() +
                                        QStringList{"-c:a", "aac", "-f", "mov"});
}

QString videoOnlyMov() {
    return fixture("player-video-only.mov",
                   lavfiVideo(160, 120, 1.2) + x264Args() + QStringList{"-f", "mov"});
}

QString audioOnlyMov() {
    return fixture("player-audio-only.mov",
                   lavfiSine(1.2) + QStringList{"-c:a", "aac", "-f", "mov"});
}

// 6 s with the index at the front, so that a cut copy still opens.
QString fastStartMov() {
    return fixture("player-faststart.mov",
                   lavfiVideo(320, 240, 6) + lavfiSine(6) + x264Args() +
                       QStringList{"-c:a", "aac", "-movflags", "+faststart", "-f", "mov"});
}

QString rotatedMov() {
    // Stored 160x120 with a red block in the stored top-left corner, tagged to turn 90 degrees.
    const QString plain =
        fixture("player-corner.mov",
                {"-f", "lavfi", "-i",
                 "color=c=gray:s=160x120:r=25:d=1,drawbox=x=0:y=0:w=40:h=30:color=red:t=fill",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov"});
    return fixture("player-rotated-90.mov",
                   {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"});
}

// 5 s in MPEG-TS, which can be read from a pipe as it comes.
QString streamTs() {
    return fixture("player-stream-5s.ts", lavfiVideo(160, 120, 5) + lavfiSine(5) + x264Args() +
                                              QStringList{"-c:a", "aac", "-f", "mpegts"});
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString prores422Mov() {
    return fixture("player-prores-422-10bit.mov",
                   lavfiVideo(160, 120, 1) + QStringList{"-c:v", "prores_ks", "-profile:v", "2",
                                                         "-pix_fmt", "yuv422p10le", "-f", "mov"});
}

QString x264High422Mov() {
    return fixture("player-x264-422-10bit.mov",
                   lavfiVideo(160, 120, 1) + x264Args("yuv422p10le") + QStringList{"-f", "mov"});
}

// --- helpers -------------------------------------------------------------------------------------

// Spins the event loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms) {
    waitUntil([] { return false; }, ms);
}

// Opens the file and spins until it is open and, for a file with video, its first picture is
// shown; fails with the player's reason when it cannot be opened.
testing::AssertionResult openAndWait(MediaPlayer& player, const QString& file, RenderSink* sink,
                                     bool startPaused, int timeoutMs = kPatienceMs) {
    QString failure;
    const QMetaObject::Connection c = QObject::connect(&player, &MediaPlayer::OnOpenFailed,
                                                       [&](const QString& why) { failure = why; });
    const bool started = player.PlayerOpen(file, sink, startPaused);
    const bool done = started && waitUntil(
                                     [&] {
                                         return !failure.isEmpty() ||
                                                (player.IsOpen() &&
                                                 (player.PlayerProbe().VideoStreamCount() == 0 ||
                                                  !player.PlayerPicture().isNull()));
                                     },
                                     timeoutMs);
    QObject::disconnect(c);
    if (!started)
        return testing::AssertionFailure() << "not started: " << player.LastError().toStdString();
    if (!failure.isEmpty())
        return testing::AssertionFailure() << failure.toStdString();
    if (!done)
        return testing::AssertionFailure() << "not open after " << timeoutMs << " ms";
    return testing::AssertionSuccess();
}

int threadCount() {
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The picture number `index` as the ffmpeg command decodes it (rotation applied), as RGB.
QImage ffmpegFrame(const QString& path, int index, QSize size) {
    QByteArray out;
    const int rc =
        runProgram("ffmpeg",
                   {"-v", "error", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(index),
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &out);
    if (rc != 0 || out.size() != size.width() * size.height() * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(out.constData()), size.width(), size.height(),
                  size.width() * 3, QImage::Format_RGB888)
        .copy();
}

// Everything a player reported, with the thread each event came on.
struct EventLog {
    struct Open {
        int64_t duration;
        int width;
        int height;
    };
    std::vector<Open> opens;
    std::vector<int64_t> positions;
    std::vector<TPlayState> states;
    bool offGuiThread = false;
    // Screen size the OnFileOpen handler sets; empty leaves the player's default.
    QSize screen;

    explicit EventLog(MediaPlayer& player) {
        QObject::connect(&player, &MediaPlayer::OnFileOpen,
                         [this](int64_t d, int w, int h, int& sw, int& sh) {
                             note();
                             opens.push_back({d, w, h});
                             if (!screen.isEmpty()) {
                                 sw = screen.width();
                                 sh = screen.height();
                             }
                         });
        QObject::connect(&player, &MediaPlayer::OnPosition, [this](int64_t pts) {
            note();
            positions.push_back(pts);
        });
        QObject::connect(&player, &MediaPlayer::OnState, [this](TPlayState s) {
            note();
            states.push_back(s);
        });
    }
    void note() {
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
    }
    int count(TPlayState s) const { return int(std::count(states.begin(), states.end(), s)); }
    size_t total() const { return opens.size() + positions.size() + states.size(); }
};

// A sink that remembers what it was given.
class RecordingSink : public RenderSink {
public:
    void presentPicture(const QImage& picture, int64_t ptsUs) override {
        std::lock_guard lock(mutex_);
        last_ = picture;
        ++count_;
        lastPts_ = ptsUs;
    }
    void clearPicture() override {
        std::lock_guard lock(mutex_);
        last_ = QImage();
        cleared_ = true;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    QImage last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    bool cleared() const {
        std::lock_guard lock(mutex_);
        return cleared_;
    }

private:
    mutable std::mutex mutex_;
    QImage last_;
    int count_ = 0;
    int64_t lastPts_ = -1;
    bool cleared_ = false;
};

// --- opening ---------------------------------------------------------------------------------

TEST(Player, OpenReturnsAtOnceThenReportsTheFileAndShowsTheFirstPicture) {
    const QString file = playMov();
    ASSERT_FALSE(file.isEmpty());
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    EventLog log(player);
    log.screen = QSize(256, 183);
    EXPECT_TRUE(player.PlayerPaused()) << "nothing open counts as paused";
    EXPECT_EQ(player.PlayerPosition(), -1);

    ASSERT_TRUE(player.PlayerOpen(file, &sink, false));
    // Nothing is read on the caller's thread: the result comes as an event.
    EXPECT_TRUE(player.IsOpening());
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(log.opens.empty()) << "OnFileOpen is queued, not sent inside PlayerOpen";
    ASSERT_TRUE(waitUntil([&] { return !log.opens.empty(); }, kPatienceMs));
    ASSERT_EQ(log.opens.size(), 1u);
    EXPECT_FALSE(player.IsOpening());
    EXPECT_TRUE(player.IsOpen());
    EXPECT_TRUE(player.LastError().isEmpty());
    EXPECT_NEAR(double(log.opens[0].duration), 6.0 * kSecond, 60000);
    EXPECT_EQ(log.opens[0].width, 320);
    EXPECT_EQ(log.opens[0].height, 240);
    // The first picture follows, at the screen size with the video's 4:3 kept.
    ASSERT_TRUE(waitUntil([&] { return !player.PlayerPicture().isNull(); }, kPatienceMs));
    const QImage first = player.PlayerPicture();
    EXPECT_EQ(first.size(), QSize(244, 183));
    EXPECT_GE(sink.count(), 1);
    EXPECT_EQ(sink.last().size(), QSize(244, 183));
    EXPECT_LT(meanDifference(
                  first, ffmpegFrame(file, 0, {320, 240})
                             .scaled(244, 183, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              15);

    EXPECT_TRUE(player.PlayerProbe().IsOpen());
    EXPECT_EQ(player.PlayerProbe().VideoStreamCount(), 1);
    EXPECT_TRUE(player.ProbeDescription().contains("Video: h264"));
    EXPECT_FALSE(player.PlayerPaused());

    ASSERT_TRUE(waitUntil([&] { return !log.states.empty(); }, kPatienceMs));
    EXPECT_EQ(log.states.front(), psPlay);
    EXPECT_FALSE(log.offGuiThread);

    player.PlayerStop(true);
    EXPECT_TRUE(sink.cleared());
    EXPECT_FALSE(player.PlayerProbe().IsOpen());
    EXPECT_TRUE(player.ProbeDescription().isEmpty());
    EXPECT_TRUE(player.PlayerPicture().isNull());
    EXPECT_EQ(player.PlayerPosition(), -1);
    ASSERT_TRUE(waitUntil([&] { return log.count(psStop) == 1; }, kPatienceMs));
}

TEST(Player, DefaultScreenSizeIsTheFrameSizeAndStartPausedHoldsTheFirstPicture) {
    MediaPlayer player;
    EventLog log(player);
    ASSERT_TRUE(openAndWait(player, playMov(), nullptr, true));
    EXPECT_EQ(player.PlayerPicture().size(), QSize(320, 240));
    EXPECT_TRUE(player.PlayerPaused());
    spin(400);
    EXPECT_EQ(player.PlayerPosition(), 0);
    ASSERT_FALSE(log.states.empty());
    EXPECT_EQ(log.states.front(), psPause);
}

// A full-size snapshot is the decoded picture at the source's display size, whatever size the
// panel shows it at; a small screen must not make it small.
TEST(Player, TheFullPictureHasTheSourcesDisplaySize) {
    const QString anamorphic = fixture(
        "player-anamorphic-pal.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=1", "-vf", "setsar=64/45",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov"});
    const QString vga =
        fixture("player-vga.mov", lavfiVideo(640, 480, 1) + x264Args() + QStringList{"-f", "mov"});
    struct Case {
        QString file;
        QSize full;
    };
    for (const Case& c :
         {Case{vga, {640, 480}}, Case{anamorphic, {1024, 576}}, Case{rotatedMov(), {120, 160}}}) {
        SCOPED_TRACE(c.file.toStdString());
        MediaPlayer player;
        QObject::connect(&player, &MediaPlayer::OnFileOpen, [](int64_t, int, int, int& w, int& h) {
            w = 244;
            h = 183;
        });
        ASSERT_TRUE(openAndWait(player, c.file, nullptr, true));
        const QImage shown = player.PlayerPicture();
        EXPECT_LE(shown.width(), 244);
        EXPECT_LE(shown.height(), 183);
        const QImage full = player.FullPicture();
        EXPECT_EQ(full.size(), c.full);
        // The same picture: the one shown is the full one scaled.
        EXPECT_LT(meanDifference(
                      full.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB32),
                      shown.convertToFormat(QImage::Format_RGB32)),
                  12.0);
    }
}

// --- real-time playback ------------------------------------------------------------------------

TEST(Player, PositionsFollowRealTimePauseHoldsAndResumeContinues) {
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    EventLog log(player);
    // Started before the open: no picture can be due before this clock says so.
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(openAndWait(player, playMov(), &sink, false));
    // A busy machine may play slowly, but playback must move on and never run ahead of the
    // clock on the wall (a picture may come a little early, never 200 ms).
    ASSERT_TRUE(waitUntil(
        [&] {
            return player.PlayerPosition() >= kSecond && log.positions.size() >= 3 &&
                   sink.count() > 5;
        },
        kPatienceMs))
        << "playback stalled at " << player.PlayerPosition();
    const int64_t played = player.PlayerPosition();
    EXPECT_LT(played, wall.elapsed() * 1000 + 200000) << "playback ran ahead of real time";
    EXPECT_TRUE(std::is_sorted(log.positions.begin(), log.positions.end()));

    // The pause is taken between two pictures: at most the one already past its wait for the
    // clock still lands, whenever it does.
    player.PlayerPause();
    EXPECT_TRUE(player.PlayerPaused());
    const int shownAtPause = sink.count();
    const int64_t atPause = player.PlayerPosition();
    const QImage pictureAtPause = player.PlayerPicture();
    spin(600); // the pause
    EXPECT_LE(sink.count(), shownAtPause + 1) << "pause must hold the picture";
    const int64_t held = player.PlayerPosition();
    EXPECT_GE(held, atPause);
    if (sink.count() == shownAtPause) {
        EXPECT_EQ(held, atPause) << "pause must hold the position";
        EXPECT_EQ(meanDifference(player.PlayerPicture(), pictureAtPause), 0);
    }
    player.PlayerPause(); // a second pause does nothing
    EXPECT_EQ(log.count(psPause), 1);

    // Resumed, the position moves on from where it was held, at the pace of the clock on the
    // wall: time spent paused is not made up (it was 600 ms; 200 ms of slack is left).
    QElapsedTimer sinceResume;
    sinceResume.start();
    player.PlayerResume();
    EXPECT_FALSE(player.PlayerPaused());
    EXPECT_TRUE(waitUntil([&] { return player.PlayerPosition() > held + 200000; }, kPatienceMs))
        << "resume must continue";
    EXPECT_LT(player.PlayerPosition(), held + sinceResume.elapsed() * 1000 + 200000)
        << "time paused must not be made up";
    EXPECT_EQ(log.count(psResume), 1);
    EXPECT_FALSE(log.offGuiThread) << "events must arrive on the GUI thread";
}

// --- seeking -----------------------------------------------------------------------------------

struct SeekCase {
    const char* name;
    uint8_t flags;
    int64_t targetUs;
    int expectedFrame; // picture at the target (25 fps)
};

class PlayerSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(PlayerSeek, ShowsTheTargetPicturePromptlyWhilePaused) {
    const SeekCase c = GetParam();
    const QString file = playMov();
    MediaPlayer player;
    EventLog log(player);
    ASSERT_TRUE(openAndWait(player, file, nullptr, false));
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() >= 5 * kFrame25; }, kPatienceMs));
    player.PlayerPause();

    // Paused, nothing but the seek brings a new picture: waiting for it shows it came.
    player.PlayerSeek(c.flags, c.targetUs);
    const int64_t expectedUs = int64_t{c.expectedFrame} * kFrame25;
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() == expectedUs; }, kPatienceMs))
        << "position " << player.PlayerPosition() << ", expected " << expectedUs;
    // The notice of the new picture follows, after any of a picture that landed at the pause.
    EXPECT_TRUE(waitUntil(
        [&] { return !log.positions.empty() && log.positions.back() == expectedUs; }, kPatienceMs))
        << "last notice " << (log.positions.empty() ? -1 : log.positions.back());

    // It is the right picture, not just the right number: closer to ffmpeg's picture of that
    // frame than to its neighbours'.
    const QImage shown = player.PlayerPicture();
    const double here = meanDifference(shown, ffmpegFrame(file, c.expectedFrame, {320, 240}));
    EXPECT_LT(here, 12);
    EXPECT_LT(here, meanDifference(shown, ffmpegFrame(file, c.expectedFrame + 2, {320, 240})));
    if (c.expectedFrame >= 2) {
        EXPECT_LT(here, meanDifference(shown, ffmpegFrame(file, c.expectedFrame - 2, {320, 240})));
    }

    // Still paused afterwards.
    spin(400);
    EXPECT_TRUE(player.PlayerPaused());
    EXPECT_EQ(player.PlayerPosition(), expectedUs);
    // And playing on from there after a resume (unless that was the end).
    if (c.expectedFrame < 140) {
        player.PlayerResume();
        EXPECT_TRUE(waitUntil([&] { return player.PlayerPosition() > expectedUs; }, kPatienceMs));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSeek,
    testing::Values(SeekCase{"KeyFrameBeforeTheMiddle", 0, 3 * kSecond, 50},
                    SeekCase{"KeyFrameAtOrBefore", 0, 4 * kSecond + 900000, 100},
                    SeekCase{"AnyFrameInTheMiddle", 4, 3 * kSecond, 75},
                    SeekCase{"AnyFrameBetweenPictures", 4, 2 * kSecond + 530000, 63},
                    SeekCase{"AnyFrameBackToStart", 4, 0, 0},
                    SeekCase{"AnyFrameBeyondTheEndShowsTheLast", 4, 9 * kSecond, 149}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// In HEVC's open groups the key frame shown at 2 s is decoded at 1.76 s, before the four
// pictures shown just before it, which refer to the group before. A seek to one of them must
// still show it, not the key frame after it.
TEST(Player, SeeksToAPictureShownJustBeforeAnOpenGroupsKeyFrame) {
    const QString file = fixture(
        "player-open-gop.mov",
        lavfiVideo(320, 240, 4) +
            QStringList{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                        "log-level=error:open-gop=1:keyint=25:min-keyint=25:b-adapt=0:bframes=4:"
                        "scenecut=0",
                        "-f", "mov"});
    MediaPlayer player;
    ASSERT_TRUE(openAndWait(player, file, nullptr, false));
    player.PlayerPause();
    player.PlayerSeek(MediaPlayer::SeekAnyFrame, 48 * kFrame25);
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() == 48 * kFrame25; }, kPatienceMs))
        << "position " << player.PlayerPosition();
    EXPECT_LT(meanDifference(player.PlayerPicture(), ffmpegFrame(file, 48, {320, 240})), 12);
}

TEST(Player, ReportsTheEndOnceAndRewindsLikeThePreview) {
    const QString file = oneSecondMov();
    MediaPlayer player;
    EventLog log(player);
    ASSERT_TRUE(openAndWait(player, file, nullptr, false));
    ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) > 0; }, kPatienceMs)) << "no psEnd";
    EXPECT_EQ(player.PlayerPosition(), 24 * kFrame25) << "the last picture was shown";
    spin(600);
    EXPECT_EQ(log.count(psEnd), 1) << "the end is reported once";

    // What the preview does at the end: back to the start, paused on the first picture.
    player.PlayerSeek(MediaPlayer::SeekAnyFrame, 0);
    player.PlayerPause();
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() == 0; }, kPatienceMs));
    EXPECT_LT(meanDifference(player.PlayerPicture(), ffmpegFrame(file, 0, {160, 120})), 12);
    spin(300);
    EXPECT_EQ(player.PlayerPosition(), 0);
    EXPECT_EQ(log.count(psEnd), 1);

    // Playing on reaches the end again, and says so again.
    player.PlayerResume();
    ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) == 2; }, kPatienceMs));
    EXPECT_FALSE(log.offGuiThread);
}

// --- the hook ----------------------------------------------------------------------------------

TEST(Player, HookRunsOffTheGuiThreadAtSourceSizeAndItsChangesAreShown) {
    MediaPlayer player;
    EventLog log(player);
    log.screen = QSize(160, 120);
    std::atomic<int> calls{0};
    std::atomic<bool> onGui{false};
    std::atomic<bool> wrongSize{false};
    std::atomic<int64_t> lastPts{-1};
    player.OnHook = [&](QImage& bitmap, int64_t pts) {
        ++calls;
        if (QThread::currentThread() == qApp->thread())
            onGui = true;
        if (bitmap.size() != QSize(320, 240))
            wrongSize = true;
        lastPts = pts;
        QPainter p(&bitmap);
        p.fillRect(0, 0, bitmap.width() / 2, bitmap.height(), Qt::green);
    };
    player.SetHook(true);
    ASSERT_TRUE(openAndWait(player, playMov(), nullptr, false));
    EXPECT_TRUE(waitUntil([&] { return calls.load() > 3; }, kPatienceMs));
    EXPECT_FALSE(onGui.load()) << "the hook must run on the player's thread";
    EXPECT_FALSE(wrongSize.load()) << "the hook sees the source's own size";
    EXPECT_GE(lastPts.load(), 0);

    const QImage shown = player.PlayerPicture();
    ASSERT_EQ(shown.size(), QSize(160, 120)) << "shown at the screen size after the hook";
    EXPECT_EQ(QColor(shown.pixel(20, 60)), QColor(Qt::green));
    EXPECT_NE(QColor(shown.pixel(140, 60)), QColor(Qt::green));

    // Switching the hook off shows the plain pictures again; a picture being made when it
    // was switched off may still have been hooked.
    player.SetHook(false);
    const int before = calls.load();
    EXPECT_TRUE(
        waitUntil([&] { return QColor(player.PlayerPicture().pixel(20, 60)) != QColor(Qt::green); },
                  kPatienceMs));
    EXPECT_LE(calls.load(), before + 1);
}

TEST(Player, AHookThatThrowsDoesNotStopPlayback) {
    MediaPlayer player;
    std::atomic<int> calls{0};
    player.OnHook = [&](QImage&, int64_t) {
        ++calls;
        throw std::runtime_error("broken effect");
    };
    player.SetHook(true);
    ASSERT_TRUE(openAndWait(player, playMov(), nullptr, false));
    const int64_t start = player.PlayerPosition();
    EXPECT_TRUE(waitUntil(
        [&] { return calls.load() > 3 && player.PlayerPosition() > start + 200000; }, kPatienceMs))
        << calls.load() << " calls, at " << player.PlayerPosition();
    EXPECT_FALSE(player.PlayerPicture().isNull());
}

// --- audio -------------------------------------------------------------------------------------

TEST(Player, VolumeAndMuteReachTheAudioOutput) {
    MediaPlayer player;
    EXPECT_EQ(player.AudioVolume(), 128);
    EXPECT_FALSE(player.Mute());
    player.SetAudioVolume(500);
    EXPECT_EQ(player.AudioVolume(), 128);
    player.SetAudioVolume(-4);
    EXPECT_EQ(player.AudioVolume(), 0);
    player.SetAudioVolume(128);

    ASSERT_TRUE(openAndWait(player, playMov(), nullptr, false));
    const QString output = player.Statistics().audioOutput;
    EXPECT_TRUE(output == "device" || output == "wall clock") << output.toStdString();
    // The sine tone is at 1/8 of full scale.
    ASSERT_TRUE(waitUntil([&] { return player.Statistics().audioPeak > 3000; }, kPatienceMs));
    const int full = player.Statistics().audioPeak;

    player.SetAudioVolume(64);
    ASSERT_TRUE(
        waitUntil([&] { return std::abs(player.Statistics().audioPeak - full / 2) < full / 10; },
                  kPatienceMs))
        << player.Statistics().audioPeak << " at half volume, " << full << " at full";

    player.SetMute(true);
    ASSERT_TRUE(waitUntil([&] { return player.Statistics().audioPeak == 0; }, kPatienceMs));
    player.SetMute(false);
    ASSERT_TRUE(waitUntil([&] { return player.Statistics().audioPeak > 0; }, kPatienceMs));
    EXPECT_EQ(player.AudioVolume(), 64) << "mute keeps the volume";
}

TEST(Player, ApplyVolumeScalesAndSilences) {
    struct Case {
        int volume;
        bool mute;
        int16_t in;
        int16_t out;
    };
    for (const Case c :
         {Case{128, false, -32768, -32768}, Case{64, false, 1000, 500},
          Case{64, false, -1000, -500}, Case{1, false, 12800, 100}, Case{0, false, 1000, 0},
          Case{128, true, 1000, 0}, Case{200, false, 1000, 1000}}) {
        int16_t s[2] = {c.in, c.in};
        const int peak = vorlin::media::applyVolume(s, 2, c.volume, c.mute);
        EXPECT_EQ(s[0], c.out) << "volume " << c.volume << " mute " << c.mute;
        EXPECT_EQ(s[1], c.out);
        EXPECT_EQ(peak, std::min(32767, std::abs(int(c.out))));
    }
}

// Fills the stack below the caller with words that read as a custom channel layout holding a
// wild map pointer, so a layout the code forgets to zero is freed as that pointer.
[[gnu::noinline]] void paintStackWithCustomLayouts() {
    volatile uint64_t words[4096];
    for (volatile uint64_t& w : words)
        w = (uint64_t{2} << 32) | uint64_t{AV_CHANNEL_ORDER_CUSTOM};
    (void)words[0];
}

TEST(PlaybackResampler, ConvertsEveryLayoutWhateverTheStackHeld) {
    struct Case {
        const char* name;
        AVChannelLayout layout;
        int outChannels;
    };
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const AVChannelLayout surround = AV_CHANNEL_LAYOUT_5POINT1;
    AVChannelLayout unspecified{};
    unspecified.order = AV_CHANNEL_ORDER_UNSPEC;
    unspecified.nb_channels = 3;
    AVChannelLayout broken{}; // native order, no channels: fails av_channel_layout_check
    for (const Case& c :
         {Case{"mono", mono, 2}, Case{"stereo", stereo, 2}, Case{"5.1 to mono", surround, 1},
          Case{"unspecified", unspecified, 2}, Case{"broken", broken, 2}}) {
        vorlin::media::FramePtr frame(av_frame_alloc());
        ASSERT_TRUE(frame);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = 48000;
        frame->nb_samples = 480;
        ASSERT_EQ(av_channel_layout_copy(&frame->ch_layout, &c.layout), 0) << c.name;
        if (c.layout.order == AV_CHANNEL_ORDER_NATIVE && c.layout.nb_channels > 0) {
            ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0) << c.name;
        }
        paintStackWithCustomLayouts();
        const vorlin::media::SwrPtr swr =
            vorlin::media::makePlaybackResampler(*frame, 44100, c.outChannels);
        ASSERT_TRUE(swr) << c.name;
        if (frame->data[0]) {
            std::vector<int16_t> out(2048 * c.outChannels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
            EXPECT_GT(swr_convert(swr.get(), &dst, 2048,
                                  const_cast<const uint8_t**>(frame->extended_data), 480),
                      0)
                << c.name;
        }
    }
}

// --- files with one kind of stream, turned and deep pictures -------------------------------------

TEST(Player, PlaysWhatAFileHas) {
    {
        SCOPED_TRACE("video only");
        MediaPlayer player;
        EventLog log(player);
        ASSERT_TRUE(openAndWait(player, videoOnlyMov(), nullptr, false));
        ASSERT_EQ(log.opens.size(), 1u);
        EXPECT_EQ(log.opens[0].width, 160);
        EXPECT_EQ(player.Statistics().audioOutput, "none");
        ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) == 1; }, kPatienceMs));
        EXPECT_EQ(player.PlayerPosition(), 29 * kFrame25);
    }
    {
        SCOPED_TRACE("audio only");
        MediaPlayer player;
        EventLog log(player);
        ASSERT_TRUE(openAndWait(player, audioOnlyMov(), nullptr, false));
        ASSERT_EQ(log.opens.size(), 1u);
        EXPECT_EQ(log.opens[0].width, 0);
        EXPECT_EQ(log.opens[0].height, 0);
        EXPECT_NEAR(double(log.opens[0].duration), 1.2 * kSecond, 60000);
        EXPECT_TRUE(player.PlayerPicture().isNull());
        ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() > 300000; }, kPatienceMs))
            << "the audio position must advance";
        ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) == 1; }, kPatienceMs));
        EXPECT_GT(log.positions.size(), 3u);
        EXPECT_TRUE(std::is_sorted(log.positions.begin(), log.positions.end()));
        EXPECT_NEAR(double(player.PlayerPosition()), 1.2 * kSecond, 250000);

        // Seeking without pictures moves the audio position.
        player.PlayerPause();
        player.PlayerSeek(MediaPlayer::SeekAnyFrame, 500000);
        ASSERT_TRUE(waitUntil([&] { return std::abs(player.PlayerPosition() - 500000) < 50000; },
                              kPatienceMs))
            << player.PlayerPosition();
    }
}

struct PictureCase {
    const char* name;
    QString (*file)();
    QSize upright;
};

class PlayerPictures : public testing::TestWithParam<PictureCase> {};

TEST_P(PlayerPictures, MatchWhatFfmpegDecodes) {
    const PictureCase c = GetParam();
    const QString file = c.file();
    ASSERT_FALSE(file.isEmpty());
    MediaPlayer player;
    EventLog log(player);
    ASSERT_TRUE(openAndWait(player, file, nullptr, true)) << player.LastError().toStdString();
    ASSERT_EQ(log.opens.size(), 1u);
    EXPECT_EQ(QSize(log.opens[0].width, log.opens[0].height), c.upright);
    const QImage shown = player.PlayerPicture();
    ASSERT_EQ(shown.size(), c.upright);
    EXPECT_LT(meanDifference(shown, ffmpegFrame(file, 0, c.upright)), 6);
    // Plays to the end.
    player.PlayerResume();
    ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) == 1; }, kPatienceMs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerPictures,
    testing::Values(PictureCase{"RotatedShowsUpright", &rotatedMov, {120, 160}},
                    PictureCase{"ProRes422TenBit", &prores422Mov, {160, 120}},
                    PictureCase{"H264High422TenBit", &x264High422Mov, {160, 120}}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST(Player, RotatedPictureHasTheBlockWhereTheViewerExpectsIt) {
    MediaPlayer player;
    ASSERT_TRUE(openAndWait(player, rotatedMov(), nullptr, true));
    const QImage shown = player.PlayerPicture();
    ASSERT_EQ(shown.size(), QSize(120, 160));
    // The display matrix turns the stored picture a quarter counter-clockwise: its top-left
    // corner ends up at the bottom left.
    const QColor bottomLeft = shown.pixelColor(10, 150);
    EXPECT_GT(bottomLeft.red(), 180);
    EXPECT_LT(bottomLeft.green(), 80);
    for (const QPoint p : {QPoint(10, 10), QPoint(110, 10), QPoint(110, 150)})
        EXPECT_LT(shown.pixelColor(p).red(), 180) << p.x() << "," << p.y();
}

// Stored turned a quarter clockwise and tagged to turn back: upright it is 672x502, red with a
// blue box from (60,50) to (345,260), as a phone held upright records.
QString turnedBackMov() {
    const QString upright =
        fixture("player-box-672x502.mov",
                {"-f", "lavfi", "-i",
                 "color=c=red:s=672x502:r=10:d=1,drawbox=x=60:y=50:w=286:h=211:color=blue:t=fill",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov"});
    const QString stored = fixture("player-box-stored-502x672.mov",
                                   {"-i", upright, "-vf", "transpose=clock", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mov"});
    return fixture("player-box-rotated-90.mov",
                   {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"});
}

// The picture the hook gets is the source's own, turned upright, out to its edges. The colours
// are checked everywhere but within two pixels of a colour border (shared chroma blurs those).
TEST(Player, HookedPictureOfARotatedClipIsUprightToItsEdges) {
    const QColor grey(128, 128, 128), red(255, 0, 0), blue(0, 0, 255);
    const struct {
        const char* name;
        QString file;
        QSize upright;
        std::function<QColor(int, int)> colour;
        std::function<bool(int, int)> border;
    } cases[] = {
        // rotatedMov: the stored top-left block (40x30) ends up at the bottom left, 30x40.
        {"block",
         rotatedMov(),
         {120, 160},
         [&](int x, int y) { return x < 30 && y >= 120 ? red : grey; },
         [](int x, int y) {
             return std::abs(x - 30) <= 2 || std::abs(y - 120) <= 2;
         }},
        {"box",
         turnedBackMov(),
         {672, 502},
         [&](int x, int y) { return x >= 60 && x < 346 && y >= 50 && y < 261 ? blue : red; },
         [](int x, int y) {
             return std::abs(x - 60) <= 2 || std::abs(x - 346) <= 2 || std::abs(y - 50) <= 2 ||
                    std::abs(y - 261) <= 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaPlayer player;
        std::mutex mutex;
        QImage hooked;
        player.OnHook = [&](QImage& bitmap, int64_t) {
            std::lock_guard lock(mutex);
            if (hooked.isNull())
                hooked = bitmap.copy();
        };
        player.SetHook(true);
        ASSERT_TRUE(openAndWait(player, c.file, nullptr, true));
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !hooked.isNull();
            },
            kPatienceMs));
        player.PlayerStop(true);
        ASSERT_EQ(hooked.size(), c.upright);
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 30 && std::abs(a.green() - b.green()) <= 30 &&
                   std::abs(a.blue() - b.blue()) <= 30;
        };
        int wrong = 0;
        QString first;
        for (int y = 0; y < hooked.height(); ++y) {
            for (int x = 0; x < hooked.width(); ++x) {
                if (c.border(x, y))
                    continue;
                const QColor got = hooked.pixelColor(x, y);
                if (near(got, c.colour(x, y)))
                    continue;
                if (wrong++ == 0)
                    first = QString("(%1,%2) is %3, wants %4")
                                .arg(x)
                                .arg(y)
                                .arg(got.name(), c.colour(x, y).name());
            }
        }
        EXPECT_EQ(wrong, 0) << first.toStdString();
    }
}

// --- bad input and hard sequences ----------------------------------------------------------------

TEST(Player, BadFilesAreRefusedQuietly) {
    const QString home = testHome();
    const QString empty = home + "/empty.mov";
    QFile(empty).open(QIODevice::WriteOnly);
    const QString text = home + "/notes.mov";
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("These are no moving pictures, just a few words.\n");
    }
    // The index of these files sits at their end: a cut copy cannot be opened.
    const QString cut = home + "/cut.mov";
    {
        QFile src(playMov());
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src.read(20000));
    }
    QDir(home).mkdir("folder.mov");

    // A first file opened and closed, so that whatever the system starts once is running.
    // Threads of that file still ending are counted too: the count only has to come back
    // down to this after each refused file.
    MediaPlayer player;
    ASSERT_TRUE(openAndWait(player, oneSecondMov(), nullptr, false));
    player.PlayerStop(true);
    EventLog log(player);
    const int threads = threadCount();

    QStringList failures;
    QObject::connect(&player, &MediaPlayer::OnOpenFailed,
                     [&](const QString& why) { failures << why; });
    for (const QString& path : {home + "/missing.mov", empty, text, cut, home + "/folder.mov"}) {
        SCOPED_TRACE(path.toStdString());
        const qsizetype before = failures.size();
        EXPECT_TRUE(player.PlayerOpen(path, nullptr, false)) << "the open starts";
        ASSERT_TRUE(waitUntil([&] { return failures.size() > before; }, kPatienceMs));
        EXPECT_EQ(failures.size(), before + 1);
        EXPECT_TRUE(failures.back().contains(path)) << failures.back().toStdString();
        EXPECT_EQ(player.LastError(), failures.back());
        EXPECT_FALSE(player.IsOpen());
        EXPECT_FALSE(player.IsOpening());
        EXPECT_TRUE(player.PlayerPaused());
        EXPECT_EQ(player.PlayerPosition(), -1);
        EXPECT_TRUE(player.PlayerPicture().isNull());
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= threads; }, kPatienceMs))
            << "no thread may be left running: " << threadCount() << " against " << threads;
    }
    // No name at all is refused at once.
    EXPECT_FALSE(player.PlayerOpen(QString(), nullptr, false));
    EXPECT_FALSE(player.LastError().isEmpty());
    EXPECT_FALSE(player.IsOpening());
    spin(300);
    EXPECT_EQ(log.total(), 0u) << "a refused file sends no other events";
    EXPECT_EQ(failures.size(), 5);

    // Operations on a closed player do nothing.
    player.PlayerPause();
    player.PlayerResume();
    player.PlayerSeek(0, 1000);
    player.PlayerStop(true);
    spin(100);
    EXPECT_EQ(log.total(), 0u);

    // A refused file closes the one that was open.
    ASSERT_TRUE(openAndWait(player, oneSecondMov(), nullptr, false));
    EXPECT_TRUE(player.PlayerOpen(text, nullptr, false));
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(player.PlayerPicture().isNull());
    EXPECT_TRUE(waitUntil([&] { return failures.size() == 6; }, kPatienceMs));
    EXPECT_FALSE(player.IsOpen());
}

TEST(Player, AFileCutWhilePlayingEndsPlayback) {
    const QString copy = testHome() + "/shrinking.mov";
    ASSERT_TRUE(QFile::copy(fastStartMov(), copy));
    MediaPlayer player;
    EventLog log(player);
    ASSERT_TRUE(openAndWait(player, copy, nullptr, false));
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() >= 5 * kFrame25; }, kPatienceMs));
    {
        QFile f(copy);
        ASSERT_TRUE(f.resize(f.size() * 4 / 10));
    }
    ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) + log.count(psStop) > 0; }, kPatienceMs))
        << "playback must end";
    EXPECT_LT(player.PlayerPosition(), 5 * kSecond);
    player.PlayerStop(true);
}

TEST(Player, ReopeningWhilePlayingAndStoppingDuringSeeksNeverHang) {
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    EventLog log(player);
    const QString a = playMov();
    const QString b = oneSecondMov();
    ASSERT_TRUE(openAndWait(player, a, &sink, false));
    const int threadsPlaying = threadCount();
    // The pauses between the calls below vary where each call finds the player; none is a
    // wait for something.
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(player.PlayerOpen(i % 2 ? a : b, &sink, false)); // replaces the last
        spin(i * 20);
        player.PlayerSeek(i % 2 ? 4 : 0, (i + 1) * 700000);
    }
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(player.PlayerOpen(a, &sink, i % 2 == 0));
        player.PlayerSeek(4, 3 * kSecond);
        player.PlayerSeek(0, 1 * kSecond);
        if (i % 3 == 0)
            spin(30);
        player.PlayerStop(true);
    }
    // A generous ceiling: the calls take milliseconds each; only one that waited for a read or
    // a thread of the player would come near it.
    EXPECT_LT(wall.elapsed(), 30000);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_TRUE(sink.cleared());
    EXPECT_TRUE(waitUntil([&] { return threadCount() < threadsPlaying; }, kPatienceMs))
        << "the player's threads ended";

    // Only events of files still open get through: after the last stop, nothing but psStop.
    ASSERT_TRUE(
        waitUntil([&] { return !log.states.empty() && log.states.back() == psStop; }, kPatienceMs));
    const size_t settled = log.total();
    spin(300);
    EXPECT_EQ(log.total(), settled);
    EXPECT_EQ(log.states.back(), psStop);
}

TEST(Player, HandlerThatStopsThePlayerIsSafe) {
    MediaPlayer player;
    int ends = 0;
    QObject::connect(&player, &MediaPlayer::OnState, [&](TPlayState s) {
        if (s == psEnd) {
            ++ends;
            player.PlayerStop(true);
        }
    });
    QObject::connect(&player, &MediaPlayer::OnPosition, [&](int64_t) { player.PlayerPause(); });
    ASSERT_TRUE(openAndWait(player, oneSecondMov(), nullptr, false));
    EXPECT_TRUE(waitUntil([&] { return player.PlayerPaused(); }, kPatienceMs))
        << "paused from the position handler";
    player.OnHook = [&](QImage&, int64_t) {
        player.OnHook = nullptr;
    }; // clears itself
    player.SetHook(true);
    QObject::disconnect(&player, &MediaPlayer::OnPosition, nullptr, nullptr);
    player.PlayerResume();
    ASSERT_TRUE(waitUntil([&] { return !player.IsOpen(); }, kPatienceMs));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(static_cast<bool>(player.OnHook));
}

// --- slow sources ------------------------------------------------------------------------------
// A named pipe holds its reader in open(2) until a writer comes, as a slow or dead file system
// does: nothing of it may reach the caller's thread. The test holds each pipe until it feeds
// it; a call that waited for the pipe would return only at the pipe's deadline, which the pipe
// then reports as expired.

TEST(PlayerSlowSource, OpenOfAPipeNobodyWritesReturnsAtOnceAndPlaysWhenTheDataComes) {
    StalledPipe pipe(testHome() + "/slow.ts", kHeldMs);
    ASSERT_TRUE(pipe.made());
    const QByteArray movie = fileBytes(streamTs());
    ASSERT_FALSE(movie.isEmpty());
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    EventLog log(player);
    QStringList failures;
    QObject::connect(&player, &MediaPlayer::OnOpenFailed, [&](const QString& e) { failures << e; });

    ASSERT_TRUE(player.PlayerOpen(pipe.path(), &sink, false));
    EXPECT_FALSE(pipe.expired()) << "PlayerOpen waited for the pipe";
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_TRUE(waitUntil([&] { return timerRan; }, kPatienceMs));
    EXPECT_FALSE(pipe.expired()) << "the event loop must keep running while the pipe is held";
    spin(300); // nothing may come of the held open meanwhile
    EXPECT_TRUE(player.IsOpening());
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(log.total(), 0u);
    // A pause while the file opens: it starts paused on its first picture.
    player.PlayerPause();
    EXPECT_TRUE(player.PlayerPaused());

    pipe.feed(movie);
    ASSERT_TRUE(waitUntil([&] { return !log.opens.empty(); }, kPatienceMs));
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
    EXPECT_EQ(QSize(log.opens[0].width, log.opens[0].height), QSize(160, 120));
    ASSERT_TRUE(waitUntil([&] { return !player.PlayerPicture().isNull(); }, kPatienceMs));
    ASSERT_TRUE(waitUntil([&] { return !log.states.empty(); }, kPatienceMs));
    EXPECT_EQ(log.states.front(), psPause);
    const int64_t first = player.PlayerPosition();
    EXPECT_LT(first, 100000) << "the first picture";
    spin(300);
    EXPECT_EQ(player.PlayerPosition(), first) << "paused on the first picture";

    player.PlayerResume();
    ASSERT_TRUE(waitUntil([&] { return log.count(psEnd) == 1; }, kPatienceMs));
    EXPECT_GT(player.PlayerPosition(), 4 * kSecond);
    player.PlayerStop(true);
}

TEST(PlayerSlowSource, APipeThatBringsNoMovieFailsWithTheReason) {
    StalledPipe pipe(testHome() + "/words.mov");
    ASSERT_TRUE(pipe.made());
    MediaPlayer player;
    EventLog log(player);
    QStringList failures;
    QObject::connect(&player, &MediaPlayer::OnOpenFailed, [&](const QString& e) { failures << e; });
    ASSERT_TRUE(player.PlayerOpen(pipe.path(), nullptr, false));
    spin(100); // lets the open reach the pipe
    pipe.feed("These are no moving pictures, just a few words.\n");
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, kPatienceMs));
    EXPECT_TRUE(failures[0].contains(pipe.path())) << failures[0].toStdString();
    EXPECT_EQ(player.LastError(), failures[0]);
    EXPECT_FALSE(player.IsOpening());
    EXPECT_FALSE(player.IsOpen());
    spin(200);
    EXPECT_EQ(log.total(), 0u);
    EXPECT_EQ(failures.size(), 1);
}

TEST(PlayerSlowSource, StopAnotherOpenAndTheEndDuringAStalledOpenNeverWait) {
    const QByteArray movie = fileBytes(streamTs());
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    EventLog log(player);

    // Stop drops the open: the file that comes later is not played.
    StalledPipe first(testHome() + "/first.ts", kHeldMs);
    ASSERT_TRUE(first.made());
    ASSERT_TRUE(player.PlayerOpen(first.path(), &sink, false));
    spin(100); // lets the open reach the pipe
    player.PlayerStop(true);
    EXPECT_FALSE(first.expired()) << "PlayerStop waited for the pipe";
    EXPECT_FALSE(player.IsOpening());
    ASSERT_TRUE(waitUntil([&] { return log.count(psStop) == 1; }, kPatienceMs));
    first.feed(movie);
    spin(800);
    EXPECT_TRUE(log.opens.empty());
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(sink.count(), 0);

    // A second open replaces one still held up.
    StalledPipe second(testHome() + "/second.ts", kHeldMs);
    ASSERT_TRUE(second.made());
    ASSERT_TRUE(player.PlayerOpen(second.path(), &sink, false));
    spin(100); // lets the open reach the pipe
    ASSERT_TRUE(openAndWait(player, oneSecondMov(), &sink, false));
    ASSERT_EQ(log.opens.size(), 1u);
    EXPECT_EQ(QSize(log.opens[0].width, log.opens[0].height), QSize(160, 120));
    second.feed(movie);
    spin(800);
    EXPECT_EQ(log.opens.size(), 1u);
    player.PlayerStop(true);

    // A seek given while opening is where playback starts.
    ASSERT_TRUE(player.PlayerOpen(playMov(), nullptr, true));
    player.PlayerSeek(MediaPlayer::SeekAnyFrame, 3 * kSecond);
    EXPECT_TRUE(waitUntil(
        [&] { return std::abs(player.PlayerPosition() - 3 * kSecond) <= kFrame25; }, kPatienceMs))
        << player.PlayerPosition();
    spin(300);
    EXPECT_TRUE(player.PlayerPaused());
    EXPECT_NEAR(double(player.PlayerPosition()), 3.0 * kSecond, kFrame25);
    player.PlayerStop(true);

    // The player's end does not wait for an open the file system holds.
    StalledPipe third(testHome() + "/third.ts", kHeldMs);
    ASSERT_TRUE(third.made());
    auto other = std::make_unique<MediaPlayer>();
    ASSERT_TRUE(other->PlayerOpen(third.path(), nullptr, false));
    spin(100); // lets the open reach the pipe
    other.reset();
    EXPECT_FALSE(third.expired()) << "the player's end waited for the pipe";
}

TEST(PlayerSlowSource, StoppingWhileThePipeStallsMidwayReturnsAtOnce) {
    StalledPipe pipe(testHome() + "/stalls.ts", kHeldMs);
    ASSERT_TRUE(pipe.made());
    const QByteArray movie = fileBytes(streamTs());
    ASSERT_FALSE(movie.isEmpty());
    pipe.feed(movie.left(movie.size() / 2), StalledPipe::Then::Stall);
    RecordingSink sink; // outlives the player, which uses it until closing
    MediaPlayer player;
    ASSERT_TRUE(openAndWait(player, pipe.path(), &sink, false));
    // Plays what came; once the reader has taken all of it, its next read waits for the rest.
    ASSERT_TRUE(waitUntil([&] { return player.PlayerPosition() >= kSecond && pipe.drained(); },
                          kPatienceMs));
    EXPECT_LT(player.PlayerPosition(), 4 * kSecond) << "half of the file came";
    player.PlayerStop(true);
    EXPECT_FALSE(pipe.expired()) << "PlayerStop waited for the stalled read";
    EXPECT_TRUE(sink.cleared());
    EXPECT_FALSE(player.IsOpen());
}

// --- the surface -------------------------------------------------------------------------------

TEST(VideoSurface, PaintsThePlayersPictureFittedAndClearsIt) {
    vorlin::widgets::VideoSurface surface;
    surface.resize(256, 183);
    surface.setBackgroundColor(Qt::gray);
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    std::thread([&] { surface.presentPicture(picture, 0); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(surface.pictureRect(), QRect(0, 27, 256, 128));
    QImage grabbed = surface.grab().toImage();
    EXPECT_EQ(QColor(grabbed.pixel(128, 91)), QColor(Qt::blue));
    EXPECT_EQ(QColor(grabbed.pixel(128, 5)), QColor(Qt::gray));

    surface.clearPicture();
    QCoreApplication::processEvents();
    EXPECT_TRUE(surface.currentPicture().isNull());
    grabbed = surface.grab().toImage();
    EXPECT_EQ(QColor(grabbed.pixel(128, 91)), QColor(Qt::gray));
}

TEST(VideoSurface, ShowsWhatThePlayerPlays) {
    vorlin::widgets::VideoSurface surface;
    surface.resize(256, 183);
    MediaPlayer player;
    QObject::connect(&player, &MediaPlayer::OnFileOpen, [&](int64_t, int, int, int& sw, int& sh) {
        sw = surface.width();
        sh = surface.height();
    });
    ASSERT_TRUE(openAndWait(player, playMov(), &surface, true));
    // The player keeps its picture a moment before it hands it to the surface.
    EXPECT_TRUE(waitUntil([&] { return !surface.currentPicture().isNull(); }, kPatienceMs));
    EXPECT_EQ(surface.currentPicture().size(), QSize(244, 183));
    EXPECT_EQ(meanDifference(surface.currentPicture(), player.PlayerPicture()), 0);
    player.PlayerStop(true);
    EXPECT_TRUE(surface.currentPicture().isNull());
}

} // namespace
