// Plays a generated 1920x1080 30 fps H.264 + AAC file for 20 s and prints what the player
// achieved: pictures shown and dropped, lateness, audio-video drift, CPU time per second of
// playback, and how long seeks take to show their picture. First in the main window itself
// (its Play button's operation, its own panel as the sink, its seek bar's release for the
// key-frame seeks), then into a bare surface of the larger dialogs' size.

#include "app/MainJobs.h"
#include "app/MainPreview.h"
#include "app/WinMain.h"
#include "jobs/windows/JobListView.h"
#include "media/player/MediaPlayer.h"
#include "platform/GlobalUnit.h"
#include "widgets/Dialogs.h"
#include "widgets/SeekBar.h"
#include "widgets/VideoSurface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int kPlaySeconds = 20;

// Returns the path of the 20 s test file and makes it with ffmpeg only when that path is missing
// or empty; it returns an empty string if ffmpeg fails or the finished file cannot be moved into
// place.
QString makeFixture() {
    const QString dir = QStringLiteral(VORLIN_BENCH_FIXTURE_DIR);
    QDir().mkpath(dir);
    const QString path = dir + "/bench-1080p30-20s.mov";
    // Any non-zero size counts as finished, because ffmpeg writes to the separate part file and
    // only a successful run is renamed to this path.
    if (QFileInfo(path).size() > 0)
        return path;
    const QString part = dir + "/.part-bench-1080p30-20s.mov";
    std::printf("making %s (once) ...\n", qPrintable(path));
    std::fflush(stdout);
    QProcess p;
    // Standard output is captured and never read, while ffmpeg's error channel goes to ours; with
    // "-loglevel error" only real errors appear there.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-g 60" at 30 fps puts a key frame every 2 s, and measureSeeks's window for key-frame seeks
    // relies on that spacing.
    p.start(
        "ffmpeg",
        {"-y",   "-hide_banner", "-loglevel", "error",
         "-f",   "lavfi",        "-i",        "testsrc2=size=1920x1080:rate=30:duration=20",
         "-f",   "lavfi",        "-i",        "sine=frequency=440:sample_rate=48000:duration=20",
         "-c:v", "libx264",      "-preset",   "veryfast",
         "-g",   "60",           "-pix_fmt",  "yuv420p",
         "-c:a", "aac",          "-ac",       "2",
         "-b:a", "128k",         "-f",        "mov",
         part});
    // waitForFinished(-1) waits without a time limit. A crash, a non-zero exit or a failed rename
    // all remove the part file, and main then exits with 2.
    if (!p.waitForFinished(-1) || p.exitCode() != 0 || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

// User plus system CPU time of the whole process in seconds, so work on every thread counts; for
// example 3 s and 400000 us of user time plus 1 s and 700000 us of system time give 5.1.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waits at least ms milliseconds and keeps the event loop running meanwhile, so queued signals
// such as OnState are delivered while a caller polls; each pass handles events for up to 5 ms,
// then sleeps 1 ms.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Forwards pictures to the surface and notes when a picture of a wanted range arrives.
class TimingSink : public vorlin::media::RenderSink {
public:
    // Only a reference is kept, so the surface must outlive the sink.
    explicit TimingSink(vorlin::widgets::VideoSurface& surface) : surface_(surface) {}
    // The picture is forwarded before the check. The mutex guards the fields that expect() and
    // latencyUs() share with this call, and clearing waiting_ means only the first picture in
    // range sets the latency.
    void presentPicture(const QImage& picture, int64_t ptsUs) override {
        surface_.presentPicture(picture, ptsUs);
        std::lock_guard lock(mutex_);
        if (waiting_ && ptsUs >= fromUs_ && ptsUs <= toUs_) {
            waiting_ = false;
            latencyUs_ = timer_.nsecsElapsed() / 1000;
        }
    }
    // Clearing passes straight through and plays no part in the timing.
    void clearPicture() override { surface_.clearPicture(); }

    // Starts timing; the next picture within [fromUs, toUs] stops it.
    void expect(int64_t fromUs, int64_t toUs) {
        std::lock_guard lock(mutex_);
        fromUs_ = fromUs;
        toUs_ = toUs;
        // -1 stands for "no picture yet", and the measuring loops poll until it turns
        // non-negative.
        latencyUs_ = -1;
        waiting_ = true;
        // The timer starts under the lock, just before the caller issues the seek, so the latency
        // includes the whole seek.
        timer_.start();
    }
    int64_t latencyUs() const {
        std::lock_guard lock(mutex_);
        return latencyUs_;
    }

private:
    vorlin::widgets::VideoSurface& surface_;
    // Mutable so that the const latencyUs() can still lock it.
    mutable std::mutex mutex_;
    QElapsedTimer timer_;
    bool waiting_ = false;
    int64_t fromUs_ = 0;
    int64_t toUs_ = 0;
    int64_t latencyUs_ = -1;
};

struct SeekFigures {
    // -1 in both figures means that no seek of the round showed its picture, because the list of
    // times stayed empty.
    double medianMs = -1;
    double worstMs = -1;
    // Seeks whose picture did not arrive within 3 s.
    int failed = 0;
};

// For each target it arms the sink, seeks, and polls for up to 3000 ms. flags 0 widens the
// accepted window back to the previous key frame, while any other value gets a window of about one
// frame around the target.
SeekFigures measureSeeks(MediaPlayer& player, TimingSink& sink, uint8_t flags) {
    // Targets far apart, so that no picture of the old place can be taken for the new one.
    const int64_t targets[] = {12300000, 3100000, 16700000, 7900000, 1400000,
                               14200000, 5600000, 18100000, 9800000, 2600000};
    std::vector<double> ms;
    SeekFigures f;
    for (const int64_t target : targets) {
        // Key-frame seeks land on the key frame before (one every 2 s); exact ones on target.
        const int64_t from = flags == 0 ? target - 2 * kSecond - 1 : target - 34000;
        sink.expect(from, target + 34000);
        player.PlayerSeek(flags, target);
        QElapsedTimer t;
        t.start();
        while (sink.latencyUs() < 0 && t.elapsed() < 3000)
            spin(1);
        if (sink.latencyUs() < 0)
            ++f.failed;
        else
            ms.push_back(sink.latencyUs() / 1000.0);
        spin(300); // let playback settle before the next jump
    }
    if (!ms.empty()) {
        // After sorting, index size/2 is the median. With 10 times it is the upper of the two
        // middle values, index 5; with 7 times it is index 3, the true middle.
        std::sort(ms.begin(), ms.end());
        f.medianMs = ms[ms.size() / 2];
        f.worstMs = ms.back();
    }
    return f;
}

// Prints one block of figures per run. Averages whose count is zero print 0.0 instead of dividing
// by zero.
void report(const QString& title, QSize rendered, const vorlin::media::PlayerStatistics& st,
            double seconds, bool ended, double cpu, const SeekFigures& keyFrame,
            const SeekFigures& anyFrame) {
    std::printf("\n%s (pictures rendered at %dx%d), audio output: %s\n", qPrintable(title),
                rendered.width(), rendered.height(), qPrintable(st.audioOutput));
    // Shown plus dropped is the base of the drop percentage, so 6 dropped of 600 gives 1.00 %.
    const int64_t total = st.framesShown + st.framesDropped;
    std::printf("  played                 %.2f s wall for %d s of media%s\n", seconds, kPlaySeconds,
                ended ? "" : " (no end reported!)");
    std::printf("  frames shown           %lld\n", static_cast<long long>(st.framesShown));
    std::printf("  frames dropped         %lld (%.2f %%)\n",
                static_cast<long long>(st.framesDropped),
                total ? 100.0 * double(st.framesDropped) / double(total) : 0.0);
    // Mean lateness is the sum divided by the pictures shown; 60,000 us over 600 pictures prints
    // 0.10 ms.
    std::printf("  lateness mean / worst  %.2f ms / %.2f ms\n",
                st.framesShown ? st.latenessSumUs / 1000.0 / double(st.framesShown) : 0.0,
                st.latenessMaxUs / 1000.0);
    std::printf("  A/V drift mean / worst %.2f ms / %.2f ms; %lld of %lld pictures beyond 40 ms\n",
                st.driftSamples ? st.driftAbsSumUs / 1000.0 / double(st.driftSamples) : 0.0,
                st.driftAbsMaxUs / 1000.0, static_cast<long long>(st.driftOver40Ms),
                static_cast<long long>(st.driftSamples));
    // CPU time over wall time; 9 s of CPU over 20.5 s prints 0.439. Busy threads together can push
    // it above 1.
    std::printf("  CPU per playback second %.3f s/s\n", cpu / seconds);
    // A round with no successful seek prints -1.0 for its median and worst time.
    std::printf("  seek latency, key frame  median %.1f ms, worst %.1f ms, %d not shown\n",
                keyFrame.medianMs, keyFrame.worstMs, keyFrame.failed);
    std::printf("  seek latency, any frame  median %.1f ms, worst %.1f ms, %d not shown\n",
                anyFrame.medianMs, anyFrame.worstMs, anyFrame.failed);
    std::fflush(stdout);
}

// Seek latency read from the player's position (the position of the last picture shown).
SeekFigures measureSeeksByPosition(MediaPlayer& player,
                                   const std::function<int64_t(int64_t)>& seekTo, uint8_t flags) {
    const int64_t targets[] = {12300000, 3100000, 16700000, 7900000, 1400000,
                               14200000, 5600000, 18100000, 9800000, 2600000};
    std::vector<double> ms;
    SeekFigures f;
    for (const int64_t wanted : targets) {
        QElapsedTimer t;
        t.start();
        const int64_t target = seekTo(wanted);
        // The window is built from the returned target rather than from wanted, so a seek bar that
        // rounds the value is not counted as a miss.
        const int64_t from = flags == 0 ? target - 2 * kSecond - 1 : target - 34000;
        const auto arrived = [&] {
            const int64_t p = player.PlayerPosition();
            return p >= from && p <= target + 34000;
        };
        // It polls more finely than spin(1) does, with events for up to 1 ms and a 200 us sleep,
        // so the times resolve to well under a millisecond.
        while (!arrived() && t.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
        // The position is checked once more after the loop, and the elapsed time is read only when
        // the check succeeds.
        if (!arrived())
            ++f.failed;
        else
            ms.push_back(t.nsecsElapsed() / 1e6);
        spin(300);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        f.medianMs = ms[ms.size() / 2];
        f.worstMs = ms.back();
    }
    return f;
}

// The main window plays the file as a user's Play does, into its own panel pan1.
bool runWindow(const QString& file) {
    vorlin::widgets::ScopedDialogRecorder dialogs; // nothing may wait for an answer
    TfrmMain window;
    window.show();
    // Rows are added at once, so a count other than one means the file was refused; for example it
    // was missing or unreadable.
    window.jobs().AddFiles({file});
    if (window.lvFiles->rowCount() != 1) {
        std::printf("the main window did not take the file\n");
        return false;
    }
    MediaPlayer& player = *window.FFPlayer;
    bool ended = false;
    // |= keeps ended true once psEnd has been seen, whatever states follow.
    QObject::connect(&player, &MediaPlayer::OnState, [&](TPlayState s) { ended |= s == psEnd; });
    vorlin::media::PlayerStatistics st;
    // The statistics are read at the moment the end is signalled, so the reopening and seeks that
    // follow add nothing to them.
    QObject::connect(&player, &MediaPlayer::OnState, [&](TPlayState s) {
        if (s == psEnd)
            st = player.Statistics();
    });

    // CPU time and the wall clock start before the Play click, so opening the file counts toward
    // both.
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    window.preview().imgbtnPlayClick();
    // Measures how long the Play handler blocks the window's thread, apart from the wait for the
    // first picture.
    const double returnMs = wall.nsecsElapsed() / 1e6;
    // The file opens on the player's thread; playing starts with the first picture.
    while (player.PlayerPicture().isNull() && !window.preview().PreviewStopped &&
           wall.elapsed() < 10000)
        spin(1);
    if (window.preview().PreviewStopped || player.PlayerPicture().isNull()) {
        std::printf("the main window could not play the file\n");
        return false;
    }
    std::printf("main window: Play returned after %.1f ms, first picture after %.1f ms\n", returnMs,
                wall.nsecsElapsed() / 1e6);
    // The picture's size as the player made it for pan1, which need not be 1920x1080.
    const QSize rendered = player.PlayerPicture().size();
    // The wait allows 10 s more than the media's 20 s, which gives 30000 ms.
    while (!ended && wall.elapsed() < (kPlaySeconds + 10) * 1000)
        spin(20);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    // Without an end signal the statistics are read now, and the report marks the run "(no end
    // reported!)".
    if (!ended)
        st = player.Statistics();

    // Seeks while playing: the seek bar's release (key frames), then frame-exact ones.
    window.preview()
        .imgbtnPlayClick(); // the end left the preview stopped: this opens the file again
    // It waits up to 500 × 10 ms for the file to open again, then another 500 ms for playback to
    // be under way before the seeks start.
    for (int i = 0; i < 500 && !player.IsOpen(); ++i)
        spin(10);
    spin(500);
    vorlin::widgets::SeekBar& bar = *window.trcPreview;
    const SeekFigures keyFrame = measureSeeksByPosition(
        player,
        [&](int64_t wanted) {
            // Maps the wanted time onto the bar's scale and truncates. For example, a duration of
            // 20,000,000 us with a maximum of 1000 turns 12,300,000 into 615.
            bar.setValue(
                int(double(wanted) / double(window.preview().PreviewDuration) * bar.maximum()));
            // The release handler performs the key-frame seek exactly as a user's release of the
            // seek bar does.
            window.preview().trcPreviewMouseUp();
            // Converts the bar's value back into the time it stands for. 615 of 1000 over
            // 20,000,000 us gives 12,300,000, and that value becomes the target of the window.
            return int64_t(double(bar.value()) / bar.maximum() *
                           double(window.preview().PreviewDuration));
        },
        0);
    const SeekFigures anyFrame = measureSeeksByPosition(
        player,
        [&](int64_t wanted) {
            player.PlayerSeek(MediaPlayer::SeekAnyFrame, wanted);
            return wanted;
        },
        4);
    window.preview().imgbtnStopClick();
    report(QString("main window, panel pan1 %1x%2")
               .arg(window.pan1->width())
               .arg(window.pan1->height()),
           rendered, st, seconds, ended, cpu, keyFrame, anyFrame);
    // Only a missing end fails this run, while failed seeks are only reported.
    return ended;
}

// The same measurement with a MediaPlayer of its own, drawing through a TimingSink into a bare
// surface of the given size, so seek times come from the pictures themselves.
bool runTarget(const QString& file, QSize panel) {
    vorlin::widgets::VideoSurface surface;
    surface.resize(panel);
    surface.show();
    TimingSink sink(surface);
    MediaPlayer player;
    bool ended = false;
    QObject::connect(&player, &MediaPlayer::OnState, [&](TPlayState s) { ended |= s == psEnd; });
    // The handler answers the player's open callback through the two reference parameters with the
    // panel's size. The printed render size shows the size that playback really used.
    QObject::connect(&player, &MediaPlayer::OnFileOpen, [&](int64_t, int, int, int& w, int& h) {
        w = panel.width();
        h = panel.height();
    });

    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QString failure;
    // The handler is connected before PlayerOpen, so a failure reported early in the open is still
    // caught; a timeout leaves the message empty.
    QObject::connect(&player, &MediaPlayer::OnOpenFailed, [&](const QString& e) { failure = e; });
    player.PlayerOpen(file, &sink, false);
    while (player.PlayerPicture().isNull() && failure.isEmpty() && wall.elapsed() < 10000)
        spin(1);
    if (player.PlayerPicture().isNull()) {
        std::printf("cannot open: %s\n", qPrintable(failure));
        return false;
    }
    const QSize rendered = player.PlayerPicture().size();
    while (!ended && wall.elapsed() < (kPlaySeconds + 10) * 1000)
        spin(20);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    // Read before the seeks, so the figures cover plain playback only.
    const vorlin::media::PlayerStatistics st = player.Statistics();

    // Seek latency, while playing.
    player.PlayerSeek(0, 0);
    // Gives the player half a second after the jump back to the start, so the first measured seek
    // does not overlap that one.
    spin(500);
    // The key-frame round comes first and the frame-exact round follows, on the same playing file.
    const SeekFigures keyFrame = measureSeeks(player, sink, 0);
    const SeekFigures anyFrame = measureSeeks(player, sink, 4);
    player.PlayerStop(true);

    report(QString("panel %1x%2").arg(panel.width()).arg(panel.height()), rendered, st, seconds,
           ended, cpu, keyFrame, anyFrame);
    return ended;
}

} // namespace

int main(int argc, char** argv) {
    // Without an X or Wayland display the offscreen platform is used; overwrite 0 keeps a platform
    // that is already set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The main window's settings go to a home of the benchmark's own.
    QTemporaryDir home;
    // The main window's settings land in a temporary home, which is removed when home goes out of
    // scope at the end of main.
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::setenv(var, home.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    const QString file = makeFixture();
    if (file.isEmpty()) {
        std::printf("the ffmpeg command could not make the test file\n");
        // Exit codes: 2 means no test file, 1 means a run saw no end, 0 means both runs ended.
        return 2;
    }
    std::printf("file: %s (1920x1080, 30 fps, H.264 + AAC, 20 s)\n", qPrintable(file));
    std::printf("machine: %d cores\n", QThread::idealThreadCount());
    bool ok = runWindow(file);
    // runTarget runs even after runWindow failed, because ok stands on the right of &&.
    ok = runTarget(file, QSize(440, 330)) && ok;
    return ok ? 0 : 1;
}
