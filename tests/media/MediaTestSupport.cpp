/*
 * Helpers for the media tests. runConverter drives a MediaConverter through a Qt event loop,
 * collecting its progress, terminate and preview signals into a RunLog until the -1 terminate
 * notice or a timeout. addTask and x264Output set up tasks that write into the test home.
 * decodeFrame and decodeAudio run the ffmpeg command to read results back, and rms, meanDifference
 * and probeNumber turn them into numbers. The fixture functions name the small sample files the
 * tests share.
 */
#include "MediaTestSupport.h"

#include "support/Fixtures.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace vorlin::test {

// Returns the first notice whose TaskIndex matches, or a default-constructed notice when none
// does.
TTerminateInfo RunLog::terminateOf(int task) const {
    for (const auto& t : terminates)
        if (t.TaskIndex == task)
            return t;
    return TTerminateInfo{};
}

RunLog runConverter(MediaConverter& vcl, int timeoutMs) {
    RunLog log;
    QEventLoop loop;
    bool done = false;
    // The handlers capture locals by reference; the loop as context and the explicit disconnects
    // below keep them from running once this function returns.
    const auto c1 = QObject::connect(&vcl, &MediaConverter::OnProgress, &loop,
                                     [&](const PProgressInfo& p) { log.progress.push_back(p); });
    const auto c2 =
        QObject::connect(&vcl, &MediaConverter::OnTerminate, &loop, [&](const TTerminateInfo& t) {
            log.terminates.push_back(t);
            // The notice with index -1 ends the whole run.
            if (t.TaskIndex == -1) {
                done = true;
                loop.quit();
            }
        });
    const auto c3 =
        QObject::connect(&vcl, &MediaConverter::OnPreviewBitmap, &loop, [&](const TPreviewInfo& p) {
            ++log.previews;
            log.lastPreview = p.Bitmap;
        });
    QTimer timer;
    timer.setSingleShot(true);
    // The timeout marks the log and leaves the loop, so a run that never finishes still returns.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        log.timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);
    vcl.StartTask(1);
    // The -1 notice may already have arrived during StartTask; quit() before exec() has no effect
    // in Qt, so entering the loop then would wait for the full timeout.
    if (!done)
        loop.exec();
    // Stops any work still running after a timeout.
    if (log.timedOut)
        vcl.StopAll(true);
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    return log;
}

int addTask(MediaConverter& vcl, const QString& source, const TOutputOptions& out,
            const TInputOptions& in) {
    // The source path overrides any InputFileName in the given options; the output is set only
    // when the task was accepted, and a negative index is returned as is.
    TInputOptions input = in;
    input.InputFileName = source;
    const int index = vcl.AddTask(source, input);
    EXPECT_GE(index, 0) << vcl.LastErrorMessage().toStdString();
    if (index >= 0) {
        EXPECT_EQ(vcl.SetOutputFile(index, out.OutputFileName, out), 0)
            << vcl.LastErrorMessage().toStdString();
    }
    return index;
}

QString outputPath(const QString& name) {
    return testHome() + "/" + name;
}

TOutputOptions x264Output(const QString& name, const QString& preset) {
    TOutputOptions out;
    out.OutputFileName = outputPath(name);
    out.VideoCodec = "libx264";
    out.VideoPreset = preset;
    return out;
}

QImage decodeFrame(const QString& path, int index) {
    const QJsonObject video = ffprobeStream(ffprobe(path), "video");
    int w = video.value("width").toInt();
    // Dimensions come from ffprobe's stored size; a 90 or 270 degree tag (either sign) swaps them,
    // matching the turned picture that ffmpeg delivers.
    int h = video.value("height").toInt();
    // The ffmpeg command turns pictures by their rotation tag.
    for (const auto& sd : video.value("side_data_list").toArray()) {
        const int rotation = std::abs(sd.toObject().value("rotation").toInt());
        if (rotation == 90 || rotation == 270)
            std::swap(w, h);
    }
    // Without a known size there is nothing to read.
    if (w <= 0 || h <= 0)
        return {};
    QByteArray raw;
    const int rc =
        runProgram("ffmpeg",
                   {"-v", "error", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(index),
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &raw);
    // Fewer than w*h*3 bytes means the frame was not delivered whole.
    if (rc != 0 || raw.size() < w * h * 3)
        return {};
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        std::memcpy(img.scanLine(y), raw.constData() + size_t(y) * w * 3, size_t(w) * 3);
    return img;
}

std::vector<int16_t> decodeAudio(const QString& path, int sampleRate) {
    QByteArray raw;
    const int rc = runProgram("ffmpeg",
                              {"-v", "error", "-i", path, "-vn", "-ac", "1", "-ar",
                               QString::number(sampleRate), "-f", "s16le", "-"},
                              &raw);
    std::vector<int16_t> samples;
    if (rc != 0)
        return samples;
    // An odd trailing byte is dropped; the bytes are copied as they come.
    samples.resize(raw.size() / 2);
    std::memcpy(samples.data(), raw.constData(), samples.size() * 2);
    return samples;
}

double rms(const std::vector<int16_t>& samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / samples.size());
}

double meanDifference(const QImage& a, const QImage& b) {
    // Different sizes or a null image give 255, the largest possible mean.
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r) {
        const uchar* p = x.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    // Averaged over every channel of every pixel, so the result is in 0..255.
    return sum / (double(x.width()) * x.height() * 3);
}

QString smallMov() {
    return movFixture("small-320x240-2s.mov", 320, 240, 2.0);
}
QString shortMov() {
    return movFixture("short-160x120-1s.mov", 160, 120, 1.0);
}
QString longMov() {
    return movFixture("long-320x240-30s.mov", 320, 240, 30.0);
}

QString audioOnlyMov() {
    return fixture("audio-only.mov", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                                      "aac", "-f", "mov"});
}

// The red block is drawn into the stored frame losslessly (qp 0); the second file copies the
// streams and only adds the rotation tag.
QString rotatedMov() {
    // A grey picture with a red block in its stored top-left corner, tagged rotate=90.
    const QString plain = fixture(
        "corner-160x120.mov",
        {"-f", "lavfi", "-i",
         "color=c=gray:s=160x120:r=25:d=1,drawbox=x=0:y=0:w=40:h=30:color=red:t=fill", "-c:v",
         "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-f", "mov"});
    return fixture("rotated-90.mov",
                   {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"});
}

double probeNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isDouble())
        return v.toDouble();
    const QString text = v.toString();
    const int slash = text.indexOf('/');
    if (slash > 0) {
        const double den = text.mid(slash + 1).toDouble();
        return den != 0 ? text.left(slash).toDouble() / den : 0;
    }
    return text.toDouble();
}

} // namespace vorlin::test
