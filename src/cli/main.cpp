// vorlin-convert: converts files with the program's settings, without any window.
#include "cli/BatchConvert.h"
#include "cli/BatchText.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Text watermarks need fonts, not a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The arguments are ours alone: Qt sees only the program name, so none of its own
    // options (-platform, -qwindowtitle, ...) is taken out of the file list.
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args << QByteArray(argv[i]);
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
