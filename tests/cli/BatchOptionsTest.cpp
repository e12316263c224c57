// The batch command's own conventions: help, version, format list, the frame-size answer,
// quiet, and several files at once giving the same outputs as one at a time.
#include "cli/BatchConvert.h"
#include "cli/BatchRun.h"

#include "formats/DeliveredFiles.h"
#include "formats/FormatCatalog.h"
#include "formats/IniFile.h"
#include "platform/Platform.h"
#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vorlin::test;
using vorlin::cli::BatchAction;
using vorlin::cli::ParseBatchArguments;

// The command's own lines on the error stream (Qt may add notes of its own about the
// environment).
QStringList ownLines(const QString& err) {
    QStringList lines;
    // Splitting with SkipEmptyParts drops the empty piece after a trailing newline, and only lines
    // starting with the program name are kept: "vorlin-convert: warning: ..." stays, while a Qt
    // note about the display or locale is dropped.
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("vorlin-convert"))
            lines << line;
    }
    return lines;
}

// Every refused list must both yield an empty result and fill the error text. The list covers
// these cases: a job count of 0 or 65, a count that is not a number, --jobs with nothing after it,
// an unknown frame-size answer, an unknown short option, and --quiet with no file.
TEST(BatchOptions, NewOptionsAndTheirBadValues) {
    QString error;
    for (const QStringList& bad :
         {QStringList{"--jobs", "0", "a.mov"}, QStringList{"--jobs", "65", "a.mov"},
          QStringList{"--jobs", "two", "a.mov"}, QStringList{"--jobs"},
          QStringList{"--bad-frame-size", "ask", "a.mov"}, QStringList{"-x", "a.mov"},
          QStringList{"--quiet"}}) {
        EXPECT_FALSE(ParseBatchArguments(bad, &error)) << bad.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // Options may come in any order before the file, and -q is accepted as the short form of
    // quiet.
    auto o =
        ParseBatchArguments({"-q", "--jobs", "3", "--bad-frame-size", "default", "a.mov"}, &error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->quiet);
    EXPECT_EQ(o->jobs, 3);
    EXPECT_EQ(o->frameSize, vorlin::formats::FrameSizeQuestion::UseDefault);
    // With only a file, the defaults are one job, keep the source's frame size, and not quiet. The
    // other tests rely on these when they pass no flags.
    o = ParseBatchArguments({"a.mov"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->jobs, 1);
    EXPECT_EQ(o->frameSize, vorlin::formats::FrameSizeQuestion::KeepSource);
    EXPECT_FALSE(o->quiet);
    // These three need no file.
    for (const auto& [option, action] :
         std::map<QString, BatchAction>{{"--help", BatchAction::Help},
                                        {"-h", BatchAction::Help},
                                        {"--version", BatchAction::Version},
                                        {"--list-formats", BatchAction::ListFormats}}) {
        // Each option is parsed alone with no file. ASSERT stops the loop at the first option that
        // fails to parse, so a later EXPECT never reads an empty result.
        o = ParseBatchArguments({option}, &error);
        ASSERT_TRUE(o) << option.toStdString();
        EXPECT_EQ(o->action, action);
    }
    // After "--" an argument is a file, even one that looks like an option.
    o = ParseBatchArguments({"--", "--help"}, &error);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->action, BatchAction::Convert);
    EXPECT_EQ(o->files, QStringList{"--help"});
}

TEST(BatchOptions, HelpNamesEveryOptionJobKeyAndExitCodeOnStandardOutput) {
    // runBatch starts the real binary. The help must go to standard output with exit code 0 and
    // add no lines of the command's own to standard error.
    const Outcome o = runBatch({"--help"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(ownLines(o.err).isEmpty()) << o.err.toStdString();
    // "--job " carries a trailing space so that it cannot be matched inside "--jobs".
    for (const char* word :
         {"--format",   "--outdir",       "--job ",     "--jobs",     "--bad-frame-size",
          "--quiet",    "--list-formats", "--help",     "--version",  "[job]",
          "TrimStart",  "TrimLength",     "CropTop",    "CropBottom", "CropLeft",
          "CropRight",  "ZoomMode",       "Brightness", "Contrast",   "Saturation",
          "Exposure",   "[wm0]",          "ImagePath",  "TextAlpha",  "FontStyle",
          "OK <input>", "FAILED <input>"})
        EXPECT_TRUE(o.out.contains(word)) << word;
    // An exit-code row is matched as newline, two spaces, digit, two spaces, so a bare 0, 1 or 2
    // elsewhere in the help does not count.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  "})
        EXPECT_TRUE(o.out.contains(code)) << "exit code line" << code;
    // A usage error points to the help instead, on the error stream.
    const Outcome bad = runBatch({"--bogus"});
    // A usage error exits with 2. The damaged-stream tests expect 1 for a conversion that fails.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.contains("--help"));
}

TEST(BatchOptions, VersionAndFormatList) {
    const Outcome v = runBatch({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // The version must be the very first line, not merely appear somewhere in the output.
    EXPECT_TRUE(v.out.startsWith("vorlin-convert 1.1.0.0\n")) << v.out.toStdString();
    EXPECT_TRUE(v.out.contains("FFmpeg 5.1")) << v.out.toStdString();

    // A user's own extension in the profile file is what the list shows.
    const QString formatFile = vorlin::platform::appDataFolder() + "vorlinmovmp4format.ini";
    ASSERT_TRUE(vorlin::formats::installDeliveredFiles(
        vorlin::platform::appDataFolder() + "vorlinmovmp4converter.ini", formatFile));
    vorlin::formats::IniFile(formatFile)
        .writeString(vorlin::formats::formatSection(206), "FileExt", "a52");

    const Outcome l = runBatch({"--list-formats"});
    EXPECT_EQ(l.exitCode, 0);
    const QStringList lines = l.out.split('\n', Qt::SkipEmptyParts);
    // The list must have exactly one row per known format code, in the order formatCodes gives.
    ASSERT_EQ(size_t(lines.size()), vorlin::formats::formatCodes().size()) << l.out.toStdString();
    // A row is optional leading spaces, the code, exactly two spaces, an extension with no spaces,
    // then the description. For example, "  206  a52  text" yields code 206 and extension a52.
    static const QRegularExpression row(R"(^\s*(\d+)  (\S+)\s+(\S.*)$)");
    std::map<int, QString> extensions;
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = row.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        const int code = m.captured(1).toInt();
        EXPECT_EQ(code, vorlin::formats::formatCodes()[size_t(i)]);
        EXPECT_EQ(m.captured(3), vorlin::formats::formatTextOfCode(code));
        extensions[code] = m.captured(2);
    }
    EXPECT_EQ(extensions[1], "mp4");
    EXPECT_EQ(extensions[100], "mpg");
    EXPECT_EQ(extensions[108], "dv");
    EXPECT_EQ(extensions[200], "mp3");
    EXPECT_EQ(extensions[303], "webm");
    EXPECT_EQ(extensions[305], "mkv");
    EXPECT_EQ(extensions[206], "a52");
}

QSize videoSize(const QString& file) {
    // A missing width or height turns into 0 through toInt, so a file with no video reads as 0x0
    // and fails the size comparison.
    const QJsonObject video = ffprobeStream(ffprobe(file), "video");
    return {video.value("width").toInt(), video.value("height").toInt()};
}

// A malformed stored frame size: the source's size with a warning by default, 320x240 when
// asked for, and no warning line with --quiet.
TEST(BatchOptions, BadFrameSizeIsAnsweredByTheFlagWithAWarningLine) {
    const QString clip = movFixture("batch-160x120.mov", 160, 120, 1.0, 10);
    const QString settings = vorlin::platform::appDataFolder() + "vorlinmovmp4converter.ini";
    ASSERT_TRUE(vorlin::formats::installDeliveredFiles(settings, vorlin::platform::appDataFolder() +
                                                                     "vorlinmovmp4format.ini"));
    // Storing "640x" as format 1's frame size gives a width with no height, which is the malformed
    // value every case below must answer.
    vorlin::formats::IniFile(settings).writeString(vorlin::formats::formatSection(1),
                                                   "paraVideoSize", "640x");
    struct {
        QStringList flags;
        QSize size;
        const char* warning; // nullptr: none
    } cases[] = {
        {{}, {160, 120}, "keeping the source's size"},
        {{"--bad-frame-size", "source"}, {160, 120}, "keeping the source's size"},
        {{"--bad-frame-size", "default"}, {320, 240}, "using the default size 320x240"},
        {{"--bad-frame-size", "default", "--quiet"}, {320, 240}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags.join(' ').toStdString());
        // Each case writes to its own folder, so an earlier case's output cannot push this one's
        // file to a suffixed name such as "_(new_1)".
        const QString out = testHome() + "/size" + QString::number(n++);
        const Outcome o =
            runBatch(QStringList{"--format", "1", "--outdir", out} + c.flags + QStringList{clip});
        ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
        EXPECT_EQ(videoSize(out + "/batch-160x120_(new).mp4"), c.size);
        if (c.warning) {
            // section("; ", -1) keeps the text after the last "; ". The given warnings contain
            // none, so the whole warning is appended to the clip path and the fixed prefix.
            EXPECT_TRUE(o.err.contains(clip + ": the stored frame size is malformed; " +
                                       QString::fromUtf8(c.warning).section("; ", -1)))
                << o.err.toStdString();
            EXPECT_TRUE(o.err.contains(c.warning)) << o.err.toStdString();
        } else {
            // With --quiet, no line of the command's own may appear, while Qt's own notes are
            // still tolerated.
            EXPECT_TRUE(ownLines(o.err).isEmpty()) << o.err.toStdString();
        }
    }
}

// Decoded frame checksums of every stream: equal when two files hold the same pictures and
// sound, whatever their container's bytes.
QByteArray frameChecksums(const QString& file) {
    QByteArray out;
    // framemd5 prints stream headers and one checksum line per decoded frame, and "-map 0"
    // includes every stream, sound as well as pictures.
    runProgram("ffmpeg", {"-v", "error", "-i", file, "-map", "0", "-f", "framemd5", "-"}, &out);
    return out;
}

std::map<QString, QString> okLines(const QString& out) {
    std::map<QString, QString> outputs; // input -> output
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("OK "))
            outputs[line.mid(3).section(" -> ", 0, 0)] = line.section(" -> ", 1);
    }
    return outputs;
}

// Four files, two of them sharing a name: two at a time gives the same names and the same
// decoded frames as one at a time, and no two outputs share a name.
TEST(BatchOptions, TwoJobsAtOnceGiveTheSameOutputsAsOne) {
    // The two clips differ in frame size and duration, so an output written from the wrong input
    // would show different checksums.
    const QString a = movFixture("jobs-a-160x120.mov", 160, 120, 2.0, 10);
    const QString b = movFixture("jobs-b-320x240.mov", 320, 240, 1.0, 10);
    const auto copy = [](const QString& from, const QString& to) {
        QDir().mkpath(QFileInfo(to).path());
        QFile::copy(from, to);
        return to;
    };
    // Copies into separate folders give two inputs with the same base name, which both land in the
    // one output folder.
    const QString one = copy(a, testHome() + "/one/clip.mov");
    const QString two = copy(b, testHome() + "/two/clip.mov");
    const QStringList files{one, two, a, b};

    // Slot 0 holds the run with one job, and slot 1 the run with two.
    std::map<QString, QString> outputs[2];
    for (int jobs : {1, 2}) {
        const QString out = testHome() + "/jobs" + QString::number(jobs);
        const Outcome o =
            runBatch(QStringList{"--jobs", QString::number(jobs), "--outdir", out} + files);
        ASSERT_EQ(o.exitCode, 0) << o.out.toStdString() << o.err.toStdString();
        // Four newlines on standard output mean exactly one result line per input file.
        EXPECT_EQ(o.out.count('\n'), 4) << o.out.toStdString();
        // QProcess reads the error stream through a pipe, so the progress line must be left out
        // here.
        EXPECT_FALSE(o.err.contains("ETA")) << "no progress line when the error stream is a pipe";
        outputs[jobs - 1] = okLines(o.out);
        ASSERT_EQ(outputs[jobs - 1].size(), 4u) << o.out.toStdString();
        QSet<QString> names;
        for (const auto& [input, output] : outputs[jobs - 1])
            names.insert(output);
        // Four distinct names plus exactly four files in the folder show that no output overwrote
        // another and no temporary file was left.
        EXPECT_EQ(names.size(), 4);
        EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);
    }
    for (const QString& input : files) {
        SCOPED_TRACE(input.toStdString());
        const QString single = outputs[0][input];
        const QString twoAtOnce = outputs[1][input];
        EXPECT_EQ(QFileInfo(single).fileName(), QFileInfo(twoAtOnce).fileName());
        const QByteArray sums = frameChecksums(single);
        // Without this guard, two unreadable outputs would give two empty strings, and the
        // equality check below would pass.
        EXPECT_TRUE(sums.contains("#stream#"))
            << "ffmpeg read nothing from " << single.toStdString();
        EXPECT_EQ(sums, frameChecksums(twoAtOnce));
    }
    // The two files named clip.mov went to two names, in the order given.
    EXPECT_EQ(QFileInfo(outputs[1][one]).fileName(), "clip_(new).mp4");
    EXPECT_EQ(QFileInfo(outputs[1][two]).fileName(), "clip_(new_1).mp4");
}

} // namespace
