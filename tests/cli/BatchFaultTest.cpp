// The batch command under faults: damaged settings, two runs at once, signals, awkward
// command lines and job files.
#include "formats/IniFile.h"
#include "jobs/JobFile.h"

#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using namespace vorlin::test;

// Result of one converter run. rawOut keeps standard output's bytes so that file names which are
// not UTF-8 can be compared exactly.
struct Outcome {
    int exitCode = -1; // -1: did not end by itself (killed, crashed or hung)
    QString out;
    QString err;
    QByteArray rawOut;
};

// Waits up to timeoutMs, 240 s by default. On timeout it kills the process and waits for it, so no
// converter outlives its QProcess, and it returns exit code -1 with no output.
Outcome finish(QProcess& p, int timeoutMs = 240000) {
    Outcome o;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return o;
    }
    // A crash or signal death counts as -1. The 130 and 143 expected in the signal tests must
    // therefore be exit codes the converter chose itself.
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.rawOut = p.readAllStandardOutput();
    o.out = QString::fromUtf8(o.rawOut);
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// An ASSERT in a void helper only returns from the helper; the calling test carries on even when
// the start failed.
void start(QProcess& p, const QStringList& args) {
    p.start(VORLIN_CONVERT_BIN, args);
    ASSERT_TRUE(p.waitForStarted(10000));
}

// Runs the converter to its end with the default 240 s limit.
Outcome convert(const QStringList& args) {
    QProcess p;
    start(p, args);
    return finish(p);
}

// Makes the parent folders first, so paths in new subfolders work, and truncates any earlier
// content.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

// Gives an empty array when the file cannot be opened, so a comparison with expected bytes fails
// instead of aborting.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Where the converter keeps its settings under the test's home; several tests overwrite or damage
// this file on purpose.
QString settingsPath() {
    return testHome() + "/.local/share/Vorlin/vorlinmovmp4converter.ini";
}

// Decodes every stream of a file to the end; the error text is empty when all went well.
QString decodeErrors(const QString& path) {
    QProcess p;
    // -xerror makes ffmpeg stop with a failure at the first decoding error, and the null muxer
    // throws the decoded frames away.
    p.start("ffmpeg", {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    if (!p.waitForFinished(120000))
        return "ffmpeg hung";
    const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // A nonzero exit is reported with its code, so a failure without any message still gives a
    // non-empty result.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return "exit " + QString::number(p.exitCode()) + ": " + errors;
    return errors;
}

double durationOf(const QJsonObject& probe) {
    return probe.value("format").toObject().value("duration").toString().toDouble();
}

// --- damaged settings -------------------------------------------------------------------

TEST(BatchFaults, DamagedSettingsHealAndEveryStreamIsKept) {
    // The first conversion writes a complete settings file, more than 1000 bytes, which the cases
    // below replace.
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    // Installed once to have a real file to cut in half.
    ASSERT_EQ(convert({"--format", "204", "--outdir", testHome() + "/first", clip}).exitCode, 0);
    const QByteArray good = readFile(settingsPath());
    ASSERT_GT(good.size(), 1000);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray noise;
    for (int i = 0; i < good.size(); ++i)
        noise += char(random() & 0xFF);

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* warning;
    };
    // Noise and NULs must be reported as unreadable and kept aside in ".damaged". An empty file
    // and one cut in half must be reported as lacking settings and get no such copy.
    const Case cases[] = {
        {"random", noise, "could not be read"},
        {"empty", QByteArray(), "lacked the settings"},
        {"NULs", QByteArray(good.size(), '\0'), "could not be read"},
        {"half", good.left(good.size() / 2), "lacked the settings"},
    };
    struct Format {
        int code;
        const char* ext;
        const char* video; // nullptr: audio only
        const char* audio;
    };
    const Format formats[] = {
        {1, "mp4", "h264", "aac"}, {105, "wmv", "wmv2", "wmav2"}, {106, "avi", "mpeg4", "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(settingsPath(), c.bytes);
        // Removed before each case, so the check after the loop sees this case's copy and not the
        // previous one's.
        QFile::remove(settingsPath() + ".damaged");
        for (const Format& f : formats) {
            SCOPED_TRACE(f.code);
            // A folder per case and format, so each output gets the plain "_(new)" name.
            const QString out = testHome() + "/out-" + c.name + QString::number(f.code);
            const Outcome o = convert({"--format", QString::number(f.code), "--outdir", out, clip});
            ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
            const QJsonObject probe = ffprobe(out + "/fault-160x120-1s_(new)." + f.ext);
            EXPECT_EQ(ffprobeStream(probe, "video").value("codec_name").toString().toStdString(),
                      f.video);
            EXPECT_EQ(ffprobeStream(probe, "audio").value("codec_name").toString().toStdString(),
                      f.audio);
            // The file is healed by the first run; only that one warns about it. (A section
            // cut in half may still lack an encoder: each run warns that it uses the
            // profile's.)
            if (&f == &formats[0]) {
                // Only the first run after the damage may warn, and exactly once, naming the
                // settings file; the runs that follow find it healed.
                EXPECT_EQ(o.err.count(c.warning), 1) << o.err.toStdString();
                EXPECT_TRUE(o.err.contains(settingsPath())) << o.err.toStdString();
            } else {
                EXPECT_FALSE(o.err.contains(c.warning)) << o.err.toStdString();
            }
        }
        // Only the unreadable cases keep a copy, and it must hold the damaged bytes exactly.
        if (QByteArray(c.warning) == "could not be read") {
            EXPECT_EQ(readFile(settingsPath() + ".damaged"), c.bytes);
        }
    }
}

// The stored section for 105 names a video encoder but no audio one, and the section for 106 an
// audio encoder but no video one. Each run must warn, take the missing encoder from the profile
// and still keep the stored 320x240 size, which is checked on the wmv's width at the end.
TEST(BatchFaults, StoredValuesThatDropAStreamGiveWayToTheProfileWithAWarning) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    writeFile(settingsPath(), "[formatInfo105]\nparaVideoEncoder=wmv2\nparaVideoSize=320x240\n"
                              "[formatInfo106]\nparaAudioEncoder=libmp3lame\n");
    struct Case {
        int code;
        const char* ext;
        const char* video;
        const char* audio;
        const char* warning;
    };
    for (const Case& c : {Case{105, "wmv", "wmv2", "wmav2", "no audio encoder"},
                          Case{106, "avi", "mpeg4", "mp3", "no video encoder"}}) {
        const QString out = testHome() + "/out" + QString::number(c.code);
        const Outcome o = convert({"--format", QString::number(c.code), "--outdir", out, clip});
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(c.warning)) << o.err.toStdString();
        const QJsonObject probe = ffprobe(out + "/fault-160x120-1s_(new)." + c.ext);
        EXPECT_EQ(ffprobeStream(probe, "video").value("codec_name").toString().toStdString(),
                  c.video);
        EXPECT_EQ(ffprobeStream(probe, "audio").value("codec_name").toString().toStdString(),
                  c.audio);
    }
    // The user's value stays what it was.
    EXPECT_TRUE(readFile(settingsPath()).contains("paraVideoSize=320x240"));
    EXPECT_EQ(ffprobeStream(ffprobe(testHome() + "/out105/fault-160x120-1s_(new).wmv"), "video")
                  .value("width")
                  .toInt(),
              320);
}

// Six runs start at once on a settings file cut to a third, and each must repair it. A section
// added by more than one run would show up more than once. Three rounds give the race more chances
// to happen.
TEST(BatchFaults, RunsThatRepairTheSettingsAtOnceAddEachSectionOnce) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    ASSERT_EQ(convert({"--format", "204", "--outdir", testHome() + "/first", clip}).exitCode, 0);
    const QByteArray good = readFile(settingsPath());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        writeFile(settingsPath(), good.left(good.size() / 3));
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < 6; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            // A missing input makes each run fail at once with 1, so little else happens besides
            // loading and repairing the settings.
            start(*runs.back(), {"--outdir", testHome() + "/heal", testHome() + "/missing.mov"});
        }
        for (auto& run : runs)
            EXPECT_EQ(finish(*run).exitCode, 1);
        const QString text = QString::fromUtf8(readFile(settingsPath()));
        for (const char* section : {"[formatInfo0]", "[formatInfo101]", "[formatInfo206]"})
            EXPECT_EQ(text.count(section), 1) << section;
    }
}

// No --format is given, so the stored code is used. Both an unknown number and text must be named
// in the warning, and the default format still gives one video and one audio stream in an .mp4.
TEST(BatchFaults, AnUnknownStoredFormatCodeWarnsAndConvertsWithTheDefault) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    ASSERT_EQ(convert({"--format", "204", "--outdir", testHome() + "/first", clip}).exitCode, 0);
    for (const char* stored : {"999", "seven"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(vorlin::formats::IniFile(settingsPath())
                        .writeString("settings", "FormatCode", QString::fromLatin1(stored)));
        const QString out = testHome() + "/code-" + stored;
        const Outcome o = convert({"--outdir", out, clip});
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QString("FormatCode=") + stored)) << o.err.toStdString();
        const QJsonObject probe = ffprobe(out + "/fault-160x120-1s_(new).mp4");
        EXPECT_EQ(ffprobeStreamCount(probe, "video"), 1);
        EXPECT_EQ(ffprobeStreamCount(probe, "audio"), 1);
    }
}

// A source cut short (its index announces more than its data holds), as a file truncated
// while it is read, or still being written, looks.
TEST(BatchFaults, ASourceThatEndsEarlyIsReportedAndSetsItsOwnExitStatus) {
    // +faststart puts the index at the front, so cutting the file in half keeps the index but
    // drops half of the media it points to.
    const QString whole =
        fixture("fault-faststart-8s.mov",
                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8", "-f", "lavfi",
                 "-i", "sine=duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                 "-movflags", "+faststart", "-f", "mov"});
    const QByteArray bytes = readFile(whole);
    const QString cut = writeFile(testHome() + "/short/cut.mov", bytes.left(bytes.size() / 2));
    const QString out = testHome() + "/short-out";
    const Outcome plain = convert({"--format", "1", "--outdir", out, cut});
    // Exit 3 sets this apart from a failure: the file is still reported OK, with a warning, and
    // --accept-short turns the same result into 0.
    EXPECT_EQ(plain.exitCode, 3) << plain.out.toStdString() << plain.err.toStdString();
    EXPECT_TRUE(plain.out.startsWith("OK ")) << plain.out.toStdString();
    EXPECT_TRUE(plain.err.contains("the output is short")) << plain.err.toStdString();
    const Outcome accepted = convert({"--format", "1", "--accept-short", "--outdir", out, cut});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
    // The whole file says nothing of the kind.
    const Outcome full = convert({"--format", "1", "--outdir", out, whole});
    EXPECT_EQ(full.exitCode, 0) << full.err.toStdString();
    EXPECT_FALSE(full.err.contains("short")) << full.err.toStdString();
}

// --- two runs at once -------------------------------------------------------------------

TEST(BatchFaults, TwoRunsAtOnceWriteTwoIntactFiles) {
    // Same name, different lengths: the outputs tell which input they came from.
    const QString a = writeFile(testHome() + "/a/clip.mov",
                                readFile(movFixture("fault-160x120-2s.mov", 160, 120, 2.0, 25)));
    // Same base name as a, so both runs aim at clip_(new).mp4 in the same folder.
    const QString b = writeFile(testHome() + "/b/clip.mov",
                                readFile(movFixture("fault-160x120-3s.mov", 160, 120, 3.0, 25)));
    const QString out = testHome() + "/out";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QDir(out).removeRecursively();
        QProcess first, second;
        start(first, {"--outdir", out, a});
        start(second, {"--outdir", out, b});
        const Outcome one = finish(first);
        const Outcome two = finish(second);
        ASSERT_EQ(one.exitCode, 0) << one.out.toStdString() << one.err.toStdString();
        ASSERT_EQ(two.exitCode, 0) << two.out.toStdString() << two.err.toStdString();
        // Takes the text after the arrow: "OK /h/a/clip.mov -> /h/out/clip_(new).mp4\n" gives
        // "/h/out/clip_(new).mp4" once trimmed.
        const QString nameOne = one.out.section(" -> ", 1).trimmed();
        const QString nameTwo = two.out.section(" -> ", 1).trimmed();
        EXPECT_NE(nameOne.toStdString(), nameTwo.toStdString());
        // Exactly two files, so neither run left a temporary file or overwrote the other's output.
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
        for (const auto& [name, seconds] : {std::pair{nameOne, 2.0}, std::pair{nameTwo, 3.0}}) {
            const QJsonObject probe = ffprobe(name);
            EXPECT_EQ(ffprobeStreamCount(probe, "video"), 1) << name.toStdString();
            EXPECT_NEAR(durationOf(probe), seconds, 0.2) << name.toStdString();
            EXPECT_EQ(decodeErrors(name).toStdString(), "") << name.toStdString();
        }
    }
}

TEST(BatchFaults, ExistingFilesAreNeverReplaced) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString out = testHome() + "/out";
    // A real file holds the first name and a dangling link the second. The link does not point at
    // an existing file, yet its name must still count as taken.
    writeFile(out + "/fault-160x120-1s_(new).mp4", "mine");
    ASSERT_TRUE(QFile::link("/nonexistent", out + "/fault-160x120-1s_(new_1).mp4"));
    // The clip is given twice, so the two outputs must take _(new_2) and _(new_3), and the file
    // "mine" must keep its content.
    const Outcome o = convert({"--outdir", out, clip, clip});
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    EXPECT_EQ(readFile(out + "/fault-160x120-1s_(new).mp4"), "mine");
    EXPECT_TRUE(o.out.contains(out + "/fault-160x120-1s_(new_2).mp4"));
    EXPECT_TRUE(o.out.contains(out + "/fault-160x120-1s_(new_3).mp4"));
}

// --- signals -----------------------------------------------------------------------------

// Starts a conversion long enough to be interrupted and waits until it has written a part.
struct LongRun {
    // Runs in the background while the test signals it.
    QProcess process;
    QString output;
    // Given to the converter as TMPDIR, so whatever it leaves there can be listed.
    QString tmp = testHome() + "/tmp";

    void begin(const QString& out) {
        const QString clip = movFixture("fault-640x480-20s.mov", 640, 480, 20.0, 25);
        QDir().mkpath(tmp);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp);
        process.setProcessEnvironment(env);
        start(process, {"--format", "1", "--outdir", out, clip});
        output = out + "/fault-640x480-20s_(new).mp4";
        QElapsedTimer waited;
        waited.start();
        // The converter writes under a temporary name beside the final one.
        const QString part = output + ".part";
        // Waits up to 60 s, while the process runs, for the .part file to pass 100000 bytes, so
        // the signal arrives in the middle of the encoding.
        while (QFileInfo(part).size() < 100000 && waited.elapsed() < 60000 &&
               process.state() == QProcess::Running)
            QThread::msleep(50);
        ASSERT_GE(QFileInfo(part).size(), 100000) << "the conversion did not get going";
    }
    // Sends a raw signal to the converter's process id, which QProcess alone would not do for
    // SIGINT.
    void send(int signalNumber) { ::kill(pid_t(process.processId()), signalNumber); }
    // What the command left in its temporary folder (Qt's own runtime folder aside).
    QStringList leftovers() const {
        // Only names starting "vorlin-convert-" count, hidden ones included.
        return QDir(tmp).entryList({"vorlin-convert-*"},
                                   QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TEST(BatchFaults, FirstSignalStopsWithAPlayableFileAndNoTemporaryFiles) {
    // Expects 128 plus the signal number: SIGINT is 2, giving 130, and SIGTERM is 15, giving 143.
    // The stopped file must be H.264 that decodes cleanly, with a length between 0.2 s and 19 s of
    // the 20 s source.
    for (const auto& [signalNumber, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signalNumber);
        LongRun run;
        const QString out = testHome() + "/out" + QString::number(signalNumber);
        run.begin(out);
        run.send(signalNumber);
        const Outcome o = finish(run.process, 60000);
        EXPECT_EQ(o.exitCode, code) << o.err.toStdString();
        EXPECT_TRUE(o.out.startsWith("STOPPED ")) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(run.output)) << o.out.toStdString();
        const QJsonObject probe = ffprobe(run.output);
        EXPECT_EQ(ffprobeStream(probe, "video").value("codec_name").toString().toStdString(),
                  "h264");
        EXPECT_GT(durationOf(probe), 0.2);
        EXPECT_LT(durationOf(probe), 19.0);
        EXPECT_EQ(decodeErrors(run.output).toStdString(), "");
        EXPECT_EQ(run.leftovers(), QStringList{});
    }
}

TEST(BatchFaults, SecondSignalEndsAtOnceAndStillCleansUp) {
    // Each run uses a fresh LongRun and process.
    LongRun run;
    run.begin(testHome() + "/out");
    // Both arrive before the first one is acted on.
    run.send(SIGINT);
    run.send(SIGINT);
    // A 10 s limit, instead of 60 s, checks that the second signal ends the run without finishing
    // the stop.
    const Outcome o = finish(run.process, 10000);
    EXPECT_EQ(o.exitCode, 130);
    EXPECT_EQ(run.leftovers(), QStringList{});
    // Ended at once: no temporary output is left, and a file under the final name (when
    // the first signal's stop was done before the second came) is a whole one.
    for (const QString& file : QDir(testHome() + "/out").entryList(QDir::Files)) {
        EXPECT_FALSE(file.endsWith(".part")) << file.toStdString();
        EXPECT_EQ(decodeErrors(testHome() + "/out/" + file).toStdString(), "");
    }
}

// --- command line ------------------------------------------------------------------------

TEST(BatchCommandLine, FileArgumentsAreTakenAsGiven) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString out = testHome() + "/out";
    // "--" ends option parsing, so the names that look like Qt options are taken as files. Those
    // two fail as missing, and the lines keep argument order around the one real clip.
    const Outcome o = convert({"--outdir", out, "--", "-qwindowtitle", clip, "-platform"});
    EXPECT_EQ(o.exitCode, 1);
    const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << o.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("FAILED -qwindowtitle: "));
    EXPECT_TRUE(lines[1].startsWith("OK " + clip));
    EXPECT_TRUE(lines[2].startsWith("FAILED -platform: "));
}

TEST(BatchCommandLine, NamesThatAreNotTextOrHoldLineBreaksStillWork) {
    const QByteArray movie = readFile(movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10));
    const QString dir = testHome() + "/in";
    QDir().mkpath(dir);
    const QString out = testHome() + "/out";
    // Bytes that are not UTF-8 can only be made and passed by the shell.
    const QByteArray rawName = QFile::encodeName(dir) + "/caf\xE9.mov";
    {
        FILE* f = std::fopen(rawName.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(movie.constData(), 1, size_t(movie.size()), f);
        std::fclose(f);
    }
    const QString broken = writeFile(dir + "/two\nlines.mov", movie);
    QProcess p;
    p.setProgram("/bin/sh");
    // The shell builds the same byte with printf and passes the name unchanged. $0 to $3 are the
    // converter, output folder, input folder and the name with a line break.
    p.setArguments({"-c", "exec \"$0\" --outdir \"$1\" \"$2\"/\"$(printf 'caf\\351.mov')\" \"$3\"",
                    VORLIN_CONVERT_BIN, out, dir, broken});
    p.start();
    ASSERT_TRUE(p.waitForStarted());
    const Outcome o = finish(p);
    EXPECT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
    const QList<QByteArray> lines = o.rawOut.split('\n');
    // Split on every line break, the two lines give three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3) << o.out.toStdString(); // two lines and the final break
    EXPECT_TRUE(lines[0].startsWith("OK " + rawName + " -> ")) << o.out.toStdString();
    // The line break inside the name is printed as a backslash and "n", so each file keeps to one
    // line of output.
    EXPECT_TRUE(lines[1].startsWith("OK " + QFile::encodeName(dir) + "/two\\nlines.mov -> "))
        << lines[1].toStdString();
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
    for (const QString& file : QDir(out).entryList(QDir::Files))
        EXPECT_EQ(decodeErrors(out + "/" + file).toStdString(), "") << file.toStdString();
    // Qt cannot remove a name that is not text; the test's folder must go all the same.
    ::unlink(rawName.constData());
}

// A regular file stands where a folder must be created, so blocker/sub cannot be made. Each input
// must fail and the message must name that folder.
TEST(BatchCommandLine, AnOutputFolderThatCannotBeMadeFailsEveryFile) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString blocker = writeFile(testHome() + "/a-file", "x");
    const Outcome o = convert({"--outdir", blocker + "/sub", clip});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.out.startsWith("FAILED " + clip + ": ")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(blocker + "/sub")) << o.out.toStdString();
    // Failing to make the asked-for folder must not lead to writing in another one under the home.
    EXPECT_FALSE(QFileInfo::exists(testHome() + "/videoconverter"));
}

TEST(BatchCommandLine, FailedLinesCarryTheLibrarysReason) {
    const QByteArray movie = readFile(movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10));
    // The index ("moov" and its size before it) of this file is at its end: cut it off.
    const qsizetype moov = movie.lastIndexOf("moov");
    ASSERT_GT(moov, 4);
    const QString cut = writeFile(testHome() + "/cut.mov", movie.left(moov - 4));
    const QString empty = writeFile(testHome() + "/empty.mov", "");
    const Outcome o = convert({"--outdir", testHome() + "/out", cut, empty});
    EXPECT_EQ(o.exitCode, 1);
    const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << o.out.toStdString();
    EXPECT_FALSE(lines[0].contains("cannot open the file")) << lines[0].toStdString();
    // The FAILED line must carry the library's own message and not a generic "cannot open the
    // file".
    EXPECT_TRUE(lines[0].contains("moov atom not found")) << lines[0].toStdString();
    EXPECT_FALSE(lines[1].contains("cannot open the file")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("the file is empty")) << lines[1].toStdString();
}

// Messages say what the system said: a link loop is not a missing file, a device is not a
// picture; --quiet leaves standard error to our own lines, and quiet means none of them.
TEST(BatchCommandLine, MessagesNameTheRealReasonAndQuietMeansQuiet) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    const QString loop = testHome() + "/loop.mov";
    QFile::remove(loop);
    // A link to itself makes every open fail with a loop error, which must not be reported as a
    // missing file.
    ASSERT_TRUE(QFile::link(loop, loop));
    const Outcome looped = convert({"--outdir", testHome() + "/out", loop});
    EXPECT_EQ(looped.exitCode, 1);
    EXPECT_TRUE(looped.out.contains("symbolic links")) << looped.out.toStdString();

    const QString job =
        writeFile(testHome() + "/device.ini", "[wm0]\nKind=1\nImagePath=/dev/zero\nImageWidth=10\n"
                                              "ImageHeight=10\nImageAlpha=255\nEndSec=5\n");
    const Outcome device = convert({"--job", job, "--outdir", testHome() + "/out", clip});
    EXPECT_EQ(device.exitCode, 0) << device.err.toStdString();
    EXPECT_TRUE(device.err.contains("not a regular file")) << device.err.toStdString();
    EXPECT_FALSE(device.err.contains("file not found")) << device.err.toStdString();

    // A damaged file makes FFmpeg complain; quiet, only the FAILED line says so.
    const QByteArray movie = readFile(clip);
    const QString cut =
        writeFile(testHome() + "/cut-quiet.mov", movie.left(movie.lastIndexOf("moov") - 4));
    // One damaged file and one link loop: with --quiet, standard error must be empty and only the
    // two FAILED lines remain.
    const Outcome quiet = convert({"--quiet", "--outdir", testHome() + "/out", cut, loop});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.err.toStdString(), "");
    EXPECT_EQ(quiet.out.count("FAILED"), 2) << quiet.out.toStdString();
}

TEST(BatchCommandLine, OutOfRangeNumbersInJobFilesAreRefused) {
    const QString clip = movFixture("fault-160x120-1s.mov", 160, 120, 1.0, 10);
    // Each value lies outside its type's range. For example, 4294967551 is 2^32 + 255, which would
    // wrap to an alpha of 255 if cut to 32 bits, and 4294967300 would wrap to 4. Each must be
    // refused with exit 2 before any file is touched.
    for (const char* line :
         {"[job]\nCropTop=4294967300\n", "[job]\nBrightness=-2147483649\n",
          "[job]\nTrimStart=99999999999999999999\n", "[wm0]\nTextAlpha=4294967551\n"}) {
        SCOPED_TRACE(line);
        const QString job = writeFile(testHome() + "/job.ini", line);
        const Outcome o = convert({"--job", job, "--outdir", testHome() + "/out", clip});
        EXPECT_EQ(o.exitCode, 2) << o.out.toStdString();
        EXPECT_TRUE(o.out.isEmpty());
        EXPECT_TRUE(o.err.contains("invalid value")) << o.err.toStdString();
    }
}

TEST(BatchCommandLine, JobFilesAreReadOnce) {
    QByteArray text = "[job]\nBrightness=300\n";
    // Builds a job with 1000 watermark sections of eight keys each after the [job] section, so
    // reading the file over again for each key would be slow.
    for (int i = 0; i < 1000; ++i)
        text += "[wm" + QByteArray::number(i) + "]\nText=item " + QByteArray::number(i) +
                "\nTextLeft=" + QByteArray::number(i) +
                "\nTextTop=5\nFontSize=12\n"
                "FontColor=#102030\nStartSec=0\nEndSec=10\n";
    const QString job = writeFile(testHome() + "/big.ini", text);
    QElapsedTimer timer;
    timer.start();
    QString error;
    const auto record = vorlin::jobs::ReadJobFile(job, &error);
    const qint64 ms = timer.elapsed();
    ASSERT_TRUE(record) << error.toStdString();
    // The last section must come out with its own text and position, and the [job] value must
    // still be read.
    ASSERT_EQ(record->WmItems.size(), 1000u);
    EXPECT_EQ(record->WmItems[999].Text, "item 999");
    EXPECT_EQ(record->WmItems[999].TextLeft, 999);
    EXPECT_EQ(record->Brightness, 300);
    // Read key by key this took about 30 s; once, a few milliseconds. The bound is loose
    // for slow machines.
    EXPECT_LT(ms, 3000);
}

} // namespace
