// Start with a long list, as when files come on the command line:
//  - how long until the window's thread first answers (the rows are in the list by then);
//  - the longest time it does not answer while the worker's probes fill the rows in;
//  - how long the window's thread is busy from the click on Start until the progress dialog
//    shows (reading the settings, registering the tasks).
// "Answers" is measured by a 5-ms timer on the window's thread: the longest gap between its
// ticks is the longest freeze a user could meet.
//
//   bench-start [rows]   (default 300 rows of a 1 s 160x120 clip)
//
// With the accessibility bridge on, run it on an X server inside a D-Bus session that has the
// AT-SPI bus (bench/start/with-accessibility.sh does).
#include "app/MainJobs.h"
#include "app/MainRun.h"
#include "app/WinMain.h"
#include "formats/IniFile.h"
#include "jobs/windows/WinProgress.h"
#include "platform/GlobalUnit.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home(QDir::tempPath() + "/bench-start-XXXXXX");
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, home.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_DIRS", home.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 300;

    const QString clip = home.path() + "/clip.mov";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", "-shortest", clip});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    QStringList files;
    QDir().mkpath(home.path() + "/src");
    for (int i = 0; i < rows; ++i) {
        files << home.path() + QString("/src/clip%1.mov").arg(i);
        QFile::copy(clip, files.back());
    }

    vorlin::widgets::ScopedDialogRecorder dialogs;
    vorlin::platform::ScopedShellRecorder shell;
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    auto window = std::make_unique<TfrmMain>();
    vorlin::formats::IniFile(GlobalObj->SettingsFile())
        .writeString("settings", "OutPutDir", home.path() + "/out");
    window->show();
    const qint64 shownMs = sinceLaunch.elapsed();
    window->jobs().AddCommandLineFiles(files);
    const qint64 rowsInMs = sinceLaunch.elapsed() - shownMs;

    // The window's thread answering: ticks of a short timer, until every row is probed.
    qint64 firstAnswerMs = -1, lastTickMs = 0, longestGapMs = 0, filledMs = -1;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = sinceLaunch.elapsed();
        if (firstAnswerMs < 0)
            firstAnswerMs = now;
        else
            longestGapMs = std::max(longestGapMs, now - lastTickMs);
        lastTickMs = now;
        if (!window->jobs().ProbesPending()) {
            filledMs = now;
            ticks.stop();
        }
    });
    ticks.start(5);
    while (filledMs < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("cores %u, rows %d, accessibility bridge %s:\n",
                std::thread::hardware_concurrency(), rows, QAccessible::isActive() ? "on" : "off");
    std::printf("  window made and shown %.3f s, rows put in the list %.3f s; launch to window "
                "answering %.3f s (goal <= 1 s); rows filled in %.3f s, longest time not "
                "answering meanwhile %.3f s (goal <= 0.25 s)\n",
                shownMs / 1000.0, rowsInMs / 1000.0, firstAnswerMs / 1000.0, filledMs / 1000.0,
                longestGapMs / 1000.0);

    QElapsedTimer timer;
    qint64 progressMs = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (progressMs < 0 && window->run().frmProgress && window->run().frmProgress->isVisible()) {
            progressMs = timer.elapsed();
            window->run().frmProgress->btnCancelClick();
        }
    });
    dialogs->answers.push_back(true); // "cancel the conversion?"
    poll.start(1);
    timer.start();
    window->run().btnStartClick();
    poll.stop();
    std::printf("  Start to progress dialog shown %.3f s (goal <= 0.5 s)\n", progressMs / 1000.0);
    dialogs->answers.push_back(true);
    window->close();
    window.reset();
    GlobalObj.reset();
    return progressMs >= 0 ? 0 : 1;
}
