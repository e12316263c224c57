// vorlin-convert: converts files with the program's settings, without any window.
#include "cli/BatchConvert.h"
#include "cli/BatchText.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    // Text watermarks need fonts, not a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The AV1 encoder's library prints its settings on standard error unless told to keep to
    // errors; our own lines are the only ones a script should have to read there.
    ::setenv("SVT_LOG", "1", 0);
    // The arguments are ours alone: Qt sees only the program name, so none of its own
    // options (-platform, -qwindowtitle, ...) is taken out of the file list.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
    // Without a runtime folder Qt warns on standard error (which --quiet keeps for our own
    // lines): give it one of ours, private to the user, as a desktop session would.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const QByteArray runtime = "/tmp/vorlin-runtime-" + QByteArray::number(::getuid());
        struct stat st {};
        // Only a folder of ours, never a link somebody else left there.
        if ((::mkdir(runtime.constData(), 0700) == 0 || errno == EEXIST) &&
            ::lstat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700)
            ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    }
    static int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QString error;
    const auto options = vorlin::cli::ParseBatchCommandLine(args, &error);
    if (!options) {
        std::fprintf(stderr,
                     "vorlin-convert: %s\n"
                     "usage: vorlin-convert [OPTION]... [--] FILE...\n"
                     "Try 'vorlin-convert --help' for the options.\n",
                     qPrintable(error));
        return vorlin::cli::kExitUsage;
    }
    return vorlin::cli::RunBatch(*options, stdout, stderr);
}
