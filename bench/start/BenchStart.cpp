// Start with a long list: how long the window's thread is busy from the click on Start until
// the progress dialog shows (probing every file, reading the settings, registering the tasks).
//
//   bench-start [rows]   (default 200 rows of a 1 s 160x120 clip)
#include "app/WinMain.h"
#include "formats/IniFile.h"
#include "jobs/WinProgress.h"
#include "platform/GlobalUnit.h"
#include "platform/Shell.h"
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200;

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
    auto window = std::make_unique<TfrmMain>();
    window->show();
    vorlin::formats::IniFile(GlobalObj->SettingsFile())
        .writeString("settings", "OutPutDir", home.path() + "/out");
    dialogs->files.push_back(files);
    window->btnAddClick();

    QElapsedTimer timer;
    qint64 shownMs = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shownMs < 0 && window->frmProgress && window->frmProgress->isVisible()) {
            shownMs = timer.elapsed();
            window->frmProgress->btnCancelClick();
        }
    });
    dialogs->answers.push_back(true); // "cancel the conversion?"
    poll.start(1);
    timer.start();
    window->btnStartClick();
    poll.stop();
    std::printf("cores %u, rows %d: Start to progress dialog shown %.3f s (goal <= 0.5 s)\n",
                std::thread::hardware_concurrency(), rows, shownMs / 1000.0);
    dialogs->answers.push_back(true);
    window->close();
    window.reset();
    GlobalObj.reset();
    return shownMs >= 0 ? 0 : 1;
}
