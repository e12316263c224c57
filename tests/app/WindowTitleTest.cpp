// The title a window manager receives, read from a real X server: the program runs on the
// xcb platform under Xvfb and xwininfo lists the names of its top-level windows.
#include "support/Fixtures.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

TEST(WindowTitle, TheWindowManagerReceivesTheCaptionAlone) {
    for (const char* tool : {"xvfb-run", "xwininfo"})
        ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty()) << tool << " is missing";
    // The program shows its main window and stays; the names are read once it is mapped (within
    // 30 s: a sanitizer build on a busy machine takes more than 10 to show it).
    const QString script = QStringLiteral("QT_QPA_PLATFORM=xcb \"$0\" & pid=$!\n"
                                          "for i in $(seq 300); do\n"
                                          "  xwininfo -root -tree | grep -q 'MOV to MP4' && break\n"
                                          "  sleep 0.1\n"
                                          "done\n"
                                          "sleep 0.3\n"
                                          "xwininfo -root -tree\n"
                                          "kill $pid; wait $pid\n");
    QByteArray out;
    const int rc = vorlin::test::runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1024x768x24", "bash", "-c", script, VORLIN_BIN}, &out,
        60000);
    ASSERT_NE(rc, -1);
    const QString tree = QString::fromUtf8(out);
    QStringList names;
    const QRegularExpression name("^\\s*0x[0-9a-f]+ \"([^\"]*)\"",
                                  QRegularExpression::MultilineOption);
    for (auto it = name.globalMatch(tree); it.hasNext();)
        names << it.next().captured(1);
    EXPECT_TRUE(names.contains("Vorlin MOV to MP4 Converter 1.100 ")) << tree.toStdString();
    for (const QString& n : names)
        EXPECT_FALSE(n.contains(QStringLiteral(" \u2014 "))) << n.toStdString();
}

} // namespace
