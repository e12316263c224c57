/*
 * Makes and inspects media files for tests by running ffmpeg and ffprobe as child processes.
 * runProgram starts a program with posix_spawnp, reads its output through a pipe until it ends or
 * a deadline passes, and returns its exit code. fixture uses it to make a named file once under
 * VORLIN_FIXTURE_DIR while holding a lock file, and movFixture and pngMovFixture put together the
 * ffmpeg arguments for it. The damaged-copy functions write altered copies of an existing file,
 * and the ffprobe and box helpers read facts back from files.
 */
#include "support/Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

// The child gets the test's own environment through this.
extern char** environ;

namespace vorlin::test {

// Started with posix_spawn rather than QProcess: Qt starts children with a clone that shares
// the parent's memory until exec, and what the child does meanwhile inside ThreadSanitizer's
// interceptors (close, dup2, execve) lands in the state of the parent's thread, whose locks
// the sanitizer then no longer sees. The fixtures are made while a test runs, so every test
// that made one reported false races afterwards.
int runProgram(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs) {
    int pipeFds[2] = {-1, -1};
    // Both pipe ends are close-on-exec so no other child keeps them; dup2 in the child gives the
    // standard descriptors copies without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output into the pipe; standard error too unless the output is wanted alone.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // With output wanted, standard error goes to /dev/null so the result holds standard output
    // only; otherwise both go into the pipe and are read and dropped.
    if (out)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // Standard input is /dev/null, so a program that reads it gets end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // words owns the argument bytes; argv points into it, so it must stay alive until the spawn.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // Read everything the child writes (a full pipe would stop it), up to the deadline.
    QByteArray collected;
    QElapsedTimer timer;
    timer.start();
    bool timedOut = false;
    for (;;) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        // Each poll waits at most 1 s and at most the time left; a poll that times out loops back
        // to the deadline check.
        const int ready = ::poll(&pfd, 1, int(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output: the child closed it, normally by exiting
        collected.append(buf, n);
    }
    ::close(pipeFds[0]);
    // On timeout the child is killed and then reaped by waitpid like a normal exit.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Output is handed back even on failure or timeout, so callers can report it.
    if (out)
        *out = collected;
    // A timeout or a child ended by a signal gives -1, as when it never ran.
    if (timedOut || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

QString fixture(const QString& name, const QStringList& ffmpegArgs) {
    const QString dir = QStringLiteral(VORLIN_FIXTURE_DIR);
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QLockFile lock(path + ".lock");
    // With stale time 0 the lock is never broken by age, so another process waits until the holder
    // releases it.
    lock.setStaleLockTime(0);
    if (!lock.lock()) {
        ADD_FAILURE() << "cannot lock fixture " << path.toStdString();
        return {};
    }
    // Checked only after locking, so a file made by another process in the meantime is reused, not
    // made again; an empty file counts as missing.
    if (QFileInfo(path).size() > 0)
        return path;
    // Made under a temporary name and renamed, so an interrupted run leaves no half file.
    const QString suffix = QFileInfo(name).suffix();
    // For "clip.mov" the temporary name is ".part-clip.mov" in the same folder, so the rename
    // stays within one directory.
    const QString temp = dir + "/.part-" + QFileInfo(name).completeBaseName() + "." + suffix;
    // -y lets ffmpeg overwrite a temporary file left by an interrupted run.
    QStringList args{"-y", "-hide_banner", "-loglevel", "error"};
    args << ffmpegArgs << temp;
    QByteArray log;
    const int rc = runProgram("ffmpeg", args, &log);
    // On any failure the temporary file is removed and ffmpeg's log goes into the test failure.
    if (rc != 0 || !QFile::rename(temp, path)) {
        QFile::remove(temp);
        ADD_FAILURE() << "ffmpeg could not make fixture " << name.toStdString() << ": "
                      << log.toStdString();
        return {};
    }
    return path;
}

QString movFixture(const QString& name, int width, int height, double seconds, int fps,
                   bool withAudio) {
    // For movFixture("trim-end-160x120.mov", 160, 120, 0.6, 10) the source reads
    // "testsrc2=size=160x120:rate=10:duration=0.6".
    const QString dur = QString::number(seconds);
    QStringList args{"-f", "lavfi", "-i",
                     QString("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(width)
                         .arg(height)
                         .arg(fps)
                         .arg(dur)};
    if (withAudio)
        args << "-f"
             << "lavfi"
             << "-i" << QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(dur);
    args << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt"
         << "yuv420p";
    if (withAudio)
        args << "-c:a"
             << "aac"
             << "-b:a"
             << "96k";
    // The container is forced to mov whatever the file name says.
    args << "-f"
         << "mov";
    return fixture(name, args);
}

QString damagedCodecCopy(const QString& from, const QString& to, const QByteArray& fourcc) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << from.toStdString();
        return {};
    }
    QByteArray movie = in.readAll();
    const QByteArray garbage("\x07\x1bq\xfe", 4);
    bool found = false;
    // stsd: size, type, version and flags, entry count, then the first entry: size, format.
    for (qsizetype i = movie.indexOf("stsd"); i >= 0; i = movie.indexOf("stsd", i + 4)) {
        if (movie.mid(i + 16, 4) != fourcc)
            continue;
        found = true;
        const auto* p = reinterpret_cast<const uchar*>(movie.constData() + i + 12);
        // entryEnd is the first entry's start plus its big-endian 32-bit size, bounding the search
        // for configuration boxes.
        const qsizetype entryEnd = i + 12 + ((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        movie.replace(i + 16, 4, garbage);
        // The codec configuration would name the codec again (an esds names AAC).
        for (const char* config : {"esds", "avcC"})
            for (qsizetype c = movie.indexOf(config, i); c >= 0 && c < entryEnd;
                 c = movie.indexOf(config, c + 4))
                movie.replace(c, 4, garbage);
    }
    QFile out(to);
    // Nothing is written when no entry matched.
    if (!found || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(movie) != movie.size()) {
        ADD_FAILURE() << "cannot damage the " << fourcc.toStdString() << " track of "
                      << from.toStdString() << " into " << to.toStdString();
        return {};
    }
    return to;
}

QString pngMovFixture() {
    // -shortest ends the file with the shorter of the two inputs.
    return fixture("png-160x120-1s.mov",
                   {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "png", "-c:a",
                    "aac", "-shortest", "-f", "mov"});
}

QString damagedPacketCopy(const QString& from, const QString& to, const QString& codecType,
                          int index) {
    QByteArray listing;
    // Any codecType other than "audio" selects the first video stream.
    const QString stream = codecType == "audio" ? "a:0" : "v:0";
    // The exit code is not checked: a failed ffprobe gives an empty listing and so no packets.
    runProgram("ffprobe",
               {"-v", "error", "-select_streams", stream, "-show_entries", "packet=pos,size", "-of",
                "json", from},
               &listing);
    const QJsonArray packets = QJsonDocument::fromJson(listing).object().value("packets").toArray();
    const QJsonObject packet =
        index >= 0 && index < packets.size() ? packets.at(index).toObject() : QJsonObject();
    // ffprobe's JSON holds pos and size as strings, hence toString before the number.
    const qint64 pos = packet.value("pos").toString().toLongLong();
    const qint64 size = packet.value("size").toString().toLongLong();
    QFile in(from);
    QByteArray media = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    QFile out(to);
    if (size <= 0 || pos + size > media.size() ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(media.replace(pos, size, QByteArray(size, '\0'))) != media.size()) {
        ADD_FAILURE() << "cannot damage " << codecType.toStdString() << " packet " << index
                      << " of " << from.toStdString() << " into " << to.toStdString();
        return {};
    }
    return to;
}

QJsonObject ffprobe(const QString& path) {
    QByteArray out;
    const int rc = runProgram(
        "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path},
        &out);
    // Any nonzero exit, or -1 from runProgram, gives an empty object.
    if (rc != 0)
        return {};
    return QJsonDocument::fromJson(out).object();
}

QJsonObject ffprobeStream(const QJsonObject& probe, const QString& codecType) {
    for (const auto& s : probe.value("streams").toArray()) {
        if (s.toObject().value("codec_type").toString() == codecType)
            return s.toObject();
    }
    return {};
}

int ffprobeStreamCount(const QJsonObject& probe, const QString& codecType) {
    int n = 0;
    for (const auto& s : probe.value("streams").toArray())
        n += s.toObject().value("codec_type").toString() == codecType ? 1 : 0;
    return n;
}

// The top-level boxes of an MP4-family file, in order.
std::vector<std::pair<QString, quint64>> topLevelBoxSizes(const QString& path) {
    QFile f(path);
    std::vector<std::pair<QString, quint64>> boxes;
    if (!f.open(QIODevice::ReadOnly))
        return boxes;
    // At most 64 boxes are listed.
    while (!f.atEnd() && boxes.size() < 64) {
        const QByteArray head = f.read(8);
        if (head.size() < 8)
            break;
        // Box size is a big-endian 32-bit number in the first four header bytes.
        quint64 size = (quint64(uchar(head[0])) << 24) | (quint64(uchar(head[1])) << 16) |
                       (quint64(uchar(head[2])) << 8) | quint64(uchar(head[3]));
        qint64 headerSize = 8;
        // Size 1 means a 64-bit size follows the type, making the header 16 bytes.
        if (size == 1) {
            const QByteArray large = f.read(8);
            size = 0;
            for (const char b : large)
                size = (size << 8) | uchar(b);
            headerSize = 16;
        }
        boxes.emplace_back(QString::fromLatin1(head.mid(4, 4)), size);
        // Size 0 means the box runs to the end of the file; it is listed and the walk stops.
        if (size == 0)
            break;
        // A size smaller than its own header, or a failed seek, ends the walk.
        if (size < quint64(headerSize) || !f.seek(f.pos() + qint64(size) - headerSize))
            break;
    }
    return boxes;
}

QStringList topLevelBoxes(const QString& path) {
    QStringList names;
    for (const auto& box : topLevelBoxSizes(path))
        names << box.first;
    return names;
}

} // namespace vorlin::test
