// Runs the batch command in the test's own home, so it uses the test's settings files.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vorlin::test {

struct Outcome {
    int exitCode = -1; // -1 when the command did not start, hung or crashed
    QString out;
    QString err;
};

inline Outcome runBatch(const QStringList& args) {
    QProcess p;
    p.start(VORLIN_CONVERT_BIN, args);
    Outcome o;
    if (!p.waitForStarted(10000) || !p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        return o;
    }
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

} // namespace vorlin::test
