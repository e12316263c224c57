// Mutated movies through the batch command: whatever the damage, the command ends by itself
// (no crash, no hang), says OK or FAILED for every file, and leaves no temporary or
// half-written file behind.
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <random>

namespace {

using namespace vorlin::test;

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One damaged copy of a movie: flipped bytes, a cut, a zeroed run, a repeated block or a
// shuffled pair of blocks, chosen by the generator (a fixed seed: every run makes the same).
QByteArray mutate(QByteArray bytes, std::mt19937& random) {
    const auto below = [&random](qsizetype n) {
        return n <= 0 ? qsizetype(0) : qsizetype(random() % quint64(n));
    };
    switch (random() % 5) {
    case 0:
        for (int i = 0, n = 1 + int(below(40)); i < n; ++i)
            bytes[below(bytes.size())] = char(random() & 0xFF);
        break;
    case 1:
        bytes.truncate(below(bytes.size()));
        break;
    case 2: {
        const qsizetype at = below(bytes.size());
        const qsizetype length = std::min<qsizetype>(1 + below(4096), bytes.size() - at);
        bytes.replace(at, length, QByteArray(length, '\0'));
        break;
    }
    case 3: {
        const qsizetype at = below(bytes.size());
        bytes.insert(at, bytes.mid(below(bytes.size()), 1 + below(2048)));
        break;
    }
    default: {
        const qsizetype a = below(bytes.size() / 2);
        const qsizetype b = bytes.size() / 2 + below(bytes.size() / 2);
        const qsizetype length = std::min<qsizetype>(1 + below(512), bytes.size() - b);
        const QByteArray first = bytes.mid(a, length);
        bytes.replace(a, length, bytes.mid(b, length));
        bytes.replace(b, length, first);
        break;
    }
    }
    return bytes;
}

TEST(MutationSmoke, DamagedMoviesNeverCrashHangOrLeaveFilesBehind) {
    const QStringList sources = {
        movFixture("mutate-160x120.mov", 160, 120, 1.0, 10),
        movFixture("mutate-audio.mov", 160, 120, 1.0, 10, false),
        fixture("mutate-aac.mov", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                                   "aac", "-f", "mov"})};
    std::mt19937 random(20261212);
    const QString in = testHome() + "/in";
    const QString out = testHome() + "/out";
    const QString tmp = testHome() + "/tmp";
    QDir().mkpath(in);
    QDir().mkpath(tmp);
    QStringList files;
    for (int i = 0; i < 24; ++i) {
        const QString source = sources[i % sources.size()];
        const QString path = in + QString("/m%1.mov").arg(i, 2, 10, QChar('0'));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mutate(readFile(source), random));
        files << path;
    }
    // Three commands of eight files each, two formats with video and one without.
    const QStringList formats = {"1", "104", "200"};
    QStringList reported;
    for (int batch = 0; batch < 3; ++batch) {
        SCOPED_TRACE(batch);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        p.setProcessEnvironment(env);
        p.start(VORLIN_CONVERT_BIN,
                QStringList{"--format", formats[batch], "--outdir", out} + files.mid(batch * 8, 8));
        ASSERT_TRUE(p.waitForStarted(10000));
        const bool ended = p.waitForFinished(60000);
        if (!ended)
            p.kill();
        ASSERT_TRUE(ended) << "the command hung";
        ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "the command crashed";
        EXPECT_TRUE(p.exitCode() == 0 || p.exitCode() == 1) << p.exitCode();
        const QStringList lines =
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
        for (const QString& line : lines) {
            ASSERT_TRUE(line.startsWith("OK ") || line.startsWith("FAILED ")) << line.toStdString();
            if (!line.startsWith("OK "))
                continue;
            // What was reported converted is there and readable.
            const QString output = line.section(" -> ", 1);
            reported << QFileInfo(output).fileName();
            EXPECT_FALSE(ffprobe(output).isEmpty()) << output.toStdString();
        }
    }
    // Only finished outputs: no temporary, empty or unreported file, no scratch folder.
    for (const QFileInfo& file : QDir(out).entryInfoList(QDir::Files | QDir::Hidden)) {
        EXPECT_FALSE(file.fileName().endsWith(".part")) << file.fileName().toStdString();
        EXPECT_GT(file.size(), 0) << file.fileName().toStdString();
        EXPECT_TRUE(reported.contains(file.fileName())) << file.fileName().toStdString();
    }
    EXPECT_EQ(QDir(tmp).entryList({"vorlin-convert-*"}, QDir::AllEntries | QDir::Hidden),
              QStringList{});
}

} // namespace
