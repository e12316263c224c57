// bench-composite: cost of the effect passes and watermark items on 1280x720 frames, and of a
// whole conversion with them compared with the same conversion without the frame hook, and
// with the ffmpeg command doing comparable work with its own filters (eq, drawtext, overlay)
// on the same clip and encoder.
//
// usage: bench-composite [--frames N] [--seconds S] [--codec NAME] [--conversions N]
//   --conversions N keeps the best of N conversions of each kind (5; more steady the figures
//   on a shared machine)
//   --codec limits the conversion part to one encoder (mpeg4, libx264, mpeg2video, wmv2 or
//   dvvideo), e.g. for profiling
//   --profile plain|effects runs only that conversion with the first encoder, ten times, for
//   a profiler
#include "effects/FrameCompositing.h"
#include "effects/PixelRoutines.h"
#include "media/FFmpegPtr.h"
#include "media/convert/MediaConverter.h"
#include "media/frames/HookColorPass.h"
#include "media/frames/HookWriteBack.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/resource.h>

using namespace vorlin::effects;

namespace {

constexpr int kW = 1280, kH = 720;

bool runFfmpeg(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Mean and fastest time of one call in milliseconds; `prepare` runs untimed before each call.
struct Timing {
    double meanMs = 0, minMs = 0;
};

Timing timeIt(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    Timing r;
    for (double v : ms)
        r.meanMs += v;
    r.meanMs /= double(ms.size());
    r.minMs = *std::min_element(ms.begin(), ms.end());
    return r;
}

void print(const char* what, const Timing& t) {
    std::printf("  %-44s %7.3f ms/frame (fastest %.3f)\n", what, t.meanMs, t.minMs);
}

TWmRec textItem(bool filled) {
    TWmRec item;
    item.Kind = TWmRec::KindText;
    item.Text = "Vorlin Video Converter 2024";
    item.Font.Name = "DejaVu Sans";
    item.Font.Size = 30;
    item.Font.Bold = true;
    item.Font.Color = Qt::white;
    item.HasBackColor = filled;
    item.BackColor = QColor(20, 40, 160);
    item.TextLeft = 60;
    item.TextTop = 560;
    item.TextWidth = 400;
    item.TextHeight = 80;
    item.TextAlpha = 200;
    item.StartSec = 0;
    item.EndSec = 1000000;
    return item;
}

TWmRec pictureItem(const QString& path) {
    TWmRec item;
    item.Kind = TWmRec::KindImage;
    item.ImagePath = path;
    item.ImageLeft = 900;
    item.ImageTop = 40;
    item.ImageAlpha = 180;
    item.StartSec = 0;
    item.EndSec = 1000000;
    return item;
}

// A 1280x720 yuv420p picture with room for its samples.
vorlin::media::FramePtr yuvPicture() {
    vorlin::media::FramePtr picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kW;
    picture->height = kH;
    av_frame_get_buffer(picture.get(), 0);
    return picture;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct RunTime {
    double wall = 1e9, cpu = 1e9;
};

// Wall and CPU time of converting the source once (seconds), hooked with the given job or not.
// An encoder as a format of the program uses it: the output's extension (its container) and,
// for DV, the frame size and rate the encoder takes.
struct Case {
    QString codec;
    QString ext;
    QString frameSize; // empty: the source's
};

// How the compositor is registered: with its plan of each frame (as the program does), or as
// a handler shown every frame whole.
enum class Hooking { Planned, Whole };

RunTime convert(const QString& source, const QString& output, const Case& c,
                const TlvFilesRecord* job, Hooking hooking = Hooking::Planned) {
    MediaConverter converter;
    FrameCompositor compositor([job](int) { return job; });
    if (hooking == Hooking::Planned)
        compositor.AttachTo(converter.OnCustomHook);
    else
        converter.OnCustomHook = [&compositor](PHookInfo& info) {
            compositor.CCAVCCustomHook(info);
        };
    TInputOptions in;
    in.InputFileName = source;
    const int task = converter.AddTask(source, in);
    TOutputOptions out;
    out.OutputFileName = output;
    out.VideoCodec = c.codec;
    out.FrameSize = c.frameSize;
    out.AudioDisabled = true;
    out.CustomHook = job != nullptr;
    if (task < 0 || converter.SetOutputFile(task, output, out) < 0) {
        std::fprintf(stderr, "cannot convert: %s\n", qPrintable(converter.LastErrorMessage()));
        std::exit(1);
    }
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&converter, &MediaConverter::OnTerminate, &loop, [&](const TTerminateInfo& t) {
        if (t.TaskIndex == 0)
            finished = t.Finished;
        if (t.TaskIndex < 0)
            loop.quit();
    });
    QElapsedTimer timer;
    const double cpu0 = cpuSeconds();
    timer.start();
    converter.StartTask(1);
    loop.exec();
    RunTime t;
    t.wall = double(timer.nsecsElapsed()) / 1e9;
    t.cpu = cpuSeconds() - cpu0;
    converter.OnCustomHook = nullptr;
    if (!finished) {
        std::fprintf(stderr, "conversion failed\n");
        std::exit(1);
    }
    return t;
}

// The ffmpeg command on the same clip and encoder: plain, or with its own filters doing what
// the effects job does (eq for brightness, contrast, saturation and a gamma lift for the
// exposure, drawtext for the transparent text box, overlay for the picture at its opacity).
RunTime ffmpegConvert(const QString& source, const QString& picture, const QString& output,
                      const Case& c, bool effects) {
    QStringList args{"-i", source};
    QString scale =
        c.frameSize.isEmpty() ? QString() : ",scale=" + QString(c.frameSize).replace('x', ':');
    if (effects) {
        args << "-i" << picture << "-filter_complex"
             << "[1:v]format=rgba,colorchannelmixer=aa=0.706[logo];"
                "[0:v]eq=brightness=0.06:contrast=1.1:saturation=1.4:gamma=1.3,"
                "drawtext=font='DejaVu Sans':text='Vorlin Video Converter 2024':"
                "x=60:y=560:fontsize=40:fontcolor=white@0.78[base];"
                "[base][logo]overlay=900:40" +
                    scale;
    } else if (!scale.isEmpty()) {
        args << "-vf" << scale.mid(1);
    }
    args << "-an"
         << "-c:v" << c.codec << output;
    QElapsedTimer timer;
    const double cpu0 = childCpuSeconds();
    timer.start();
    if (!runFfmpeg(args))
        std::exit(1);
    RunTime t;
    t.wall = double(timer.nsecsElapsed()) / 1e9;
    t.cpu = childCpuSeconds() - cpu0;
    return t;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    int rounds = 200;
    // Conversions of each kind; the best is kept. More of them steady the figures on a shared
    // machine, where a slow spell can hit any single run.
    int conversions = 5;
    int seconds = 4;
    QString profile;
    std::vector<Case> cases{{"mpeg4", ".avi", {}},
                            {"libx264", ".mp4", {}},
                            {"mpeg2video", ".mpg", {}},
                            {"wmv2", ".wmv", {}},
                            {"dvvideo", ".dv", "720x576"}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--conversions"))
            conversions = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--frames"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--profile"))
            profile = argv[i + 1];
        else if (!std::strcmp(argv[i], "--codec"))
            std::erase_if(cases, [&](const Case& c) { return c.codec != argv[i + 1]; });
    }
    QTemporaryDir dir(QDir::tempPath() + "/bench-composite-XXXXXX");
    const QString source = dir.path() + "/source.mov";
    if (!runFfmpeg({"-f", "lavfi", "-i",
                    QString("testsrc2=size=%1x%2:rate=25:duration=%3").arg(kW).arg(kH).arg(seconds),
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source}))
        return 1;
    QByteArray raw;
    if (!runFfmpeg({"-ss", QString::number(seconds / 2.0), "-i", source, "-frames:v", "1", "-f",
                    "rawvideo", "-pix_fmt", "bgr24", "-"},
                   &raw) ||
        raw.size() < kW * kH * 3)
        return 1;
    QImage original(kW, kH, QImage::Format_BGR888);
    for (int y = 0; y < kH; ++y)
        std::memcpy(original.scanLine(y), raw.constData() + y * kW * 3, size_t(kW) * 3);
    QImage picture(320, 240, QImage::Format_RGB888);
    picture.fill(QColor(250, 150, 30));
    const QString picturePath = dir.path() + "/logo.bmp";
    picture.save(picturePath, "BMP");

    QImage frame = original.copy();
    const auto restore = [&] {
        std::memcpy(frame.bits(), original.constBits(), size_t(original.sizeInBytes()));
    };

    std::printf("bench-composite: %dx%d frames, %d rounds each\n", kW, kH, rounds);
    std::printf("routines (tables built on every call):\n");
    print("AdjustColors(300, 20, 180)",
          timeIt(rounds, restore, [&] { AdjustColors(frame, 300, 20, 180); }));
    print("AdjustExposure(100)", timeIt(rounds, restore, [&] { AdjustExposure(frame, 100); }));
    QImage text400x80(400, 80, QImage::Format_BGR888);
    text400x80.fill(QColor(20, 40, 160));
    print("BlendBitmap 400x80",
          timeIt(rounds, restore, [&] { BlendBitmap(frame, text400x80, 60, 560, 200); }));

    // The hook as it runs during a conversion: prepared tables, rendered text and decoded
    // picture are kept from frame to frame.
    TlvFilesRecord colour;
    colour.Brightness = 300;
    colour.Contrast = 20;
    colour.Saturation = 180;
    TlvFilesRecord exposure;
    exposure.Exposure = 100;
    TlvFilesRecord filledText, clearText, pictureJob, everything;
    filledText.WmItems = {textItem(true)};
    clearText.WmItems = {textItem(false)};
    pictureJob.WmItems = {pictureItem(picturePath)};
    everything = colour;
    everything.Exposure = 100;
    everything.WmItems = {textItem(false), pictureItem(picturePath)};

    if (!profile.isEmpty()) {
        const Case& c = cases.front();
        for (int i = 0; i < 10; ++i)
            convert(source, dir.path() + "/profile" + c.ext, c,
                    profile == "effects" ? &everything : nullptr);
        return 0;
    }

    std::printf("frame hook (steady state):\n");
    const auto hookTiming = [&](const TlvFilesRecord& job) {
        FrameCompositor compositor([&job](int) { return &job; });
        restore();
        compositor.Composite(frame, 0, 0); // first frame prepares
        return timeIt(rounds, restore, [&] { compositor.Composite(frame, 0, 0); });
    };
    const Timing tColour = hookTiming(colour);
    const Timing tExposure = hookTiming(exposure);
    const Timing tFilled = hookTiming(filledText);
    const Timing tClear = hookTiming(clearText);
    const Timing tPicture = hookTiming(pictureJob);
    const Timing tAll = hookTiming(everything);
    print("colour pass", tColour);
    print("exposure pass", tExposure);
    print("text 400x80, filled box", tFilled);
    print("text 400x80, transparent box", tClear);
    print("picture 320x240", tPicture);
    std::printf("  %-44s %7.3f ms/frame (target <= 3 ms)\n", "sum of the four passes",
                tColour.meanMs + tExposure.meanMs + tClear.meanMs + tPicture.meanMs);
    print("all four in one job (colour+exposure fused)", tAll);
    {
        FrameCompositor compositor([&everything](int) { return &everything; });
        print("first frame of a task (prepares everything)",
              timeIt(1, restore, [&] { compositor.Composite(frame, 0, 0); }));
    }

    {
        // The hook's return trip for a frame the colour pass changed everywhere.
        using namespace vorlin::media;
        FramePtr decoded = yuvPicture();
        FramePtr picture(av_frame_clone(decoded.get()));
        av_frame_make_writable(picture.get());
        QImage changed = original.copy();
        ColorTransform::Colors(300, 20, 180).apply(changed);
        for (const auto& [name, code] :
             {std::pair{"write-back, whole frame changed (fastest)", WriteBackCode::Fastest},
              std::pair{"write-back, whole frame changed (portable)", WriteBackCode::Portable}})
            print(name, timeIt(
                            rounds, [] {},
                            [&] {
                                writeBackChanges(picture.get(), original.constBits(),
                                                 original.bytesPerLine(), changed.constBits(),
                                                 changed.bytesPerLine(), QRect(0, 0, kW, kH), false,
                                                 code);
                            }));
    }

    {
        // The converter's own colour pass over a decoded picture, for a handler that plans its
        // frames: to BGR, through the job's table and back in one pass.
        using namespace vorlin::media;
        FramePtr decoded = yuvPicture();
        {
            // The bench's frame, as a decoder would deliver it.
            SwsPtr toYuv(sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr));
            const uint8_t* src[1] = {original.constBits()};
            const int srcStride[1] = {int(original.bytesPerLine())};
            sws_scale(toYuv.get(), src, srcStride, 0, kH, decoded->data, decoded->linesize);
        }
        FramePtr out(av_frame_clone(decoded.get()));
        av_frame_make_writable(out.get());
        const ColorTransform transform = ColorTransform::ColorsThenExposure(300, 20, 180, 100);
        const auto table = transform.table();
        print("colour passes on the decoded picture (one pass)",
              timeIt(
                  rounds, [] {},
                  [&] { colorPassFused(decoded.get(), out.get(), table->data(), true, false); }));
        const ColorFormula formula{transform.levels()->data(), transform.saturation()};
        print("the same, the table computed by its formula",
              timeIt(
                  rounds, [] {},
                  [&] {
                      colorPassFused(decoded.get(), out.get(), table->data(), true, false,
                                     &formula);
                  }));
        {
            // As in a conversion, where each frame is new to the cache: twelve pictures in turn.
            std::vector<FramePtr> ins, outs;
            for (int i = 0; i < 12; ++i) {
                ins.emplace_back(av_frame_clone(decoded.get()));
                av_frame_make_writable(ins.back().get());
                outs.emplace_back(av_frame_clone(out.get()));
                av_frame_make_writable(outs.back().get());
            }
            size_t turn = 0;
            print("the same, each time another picture",
                  timeIt(
                      rounds, [] {},
                      [&] {
                          colorPassFused(ins[turn % 12].get(), outs[turn % 12].get(), table->data(),
                                         true, false, &formula);
                          ++turn;
                      }));
        }
        {
            // Brightness and contrast at the neutral saturation: each byte on its own.
            const ColorTransform levels = ColorTransform::Colors(300, 20, 255);
            const auto bytes = levels.table();
            print("brightness and contrast alone (256 entries)",
                  timeIt(
                      rounds, [] {},
                      [&] {
                          colorPassFused(decoded.get(), out.get(), bytes->data(), false, false);
                      }));
            const ColorFormula byByte{bytes->data(), 255};
            print("the same, computed by the formula",
                  timeIt(
                      rounds, [] {},
                      [&] {
                          colorPassFused(decoded.get(), out.get(), bytes->data(), false, false,
                                         &byByte);
                      }));
        }
        std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
        print("decoded picture to BGR, exactly",
              timeIt(
                  rounds, [] {},
                  [&] {
                      toBgrExactly(decoded.get(), bgr.data(), kW * 3, QRect(0, 0, kW, kH), false);
                  }));
    }

    std::printf("conversion of %d s of %dx%d at 25 fps, %d cores (best of %d); ffmpeg: the "
                "command with eq, drawtext and overlay:\n",
                seconds, kW, kH, std::max(1, QThread::idealThreadCount()), conversions);
    TlvFilesRecord neutral;
    for (const Case& c : cases) {
        const QString& codec = c.codec;
        // Best of five, the settings taking turns so that a slow spell of the machine hits
        // all of them alike.
        RunTime off, hookOnly, on, whole, peerOff, peerOn;
        const auto keepBest = [](RunTime* best, const RunTime& t) {
            best->wall = std::min(best->wall, t.wall);
            best->cpu = std::min(best->cpu, t.cpu);
        };
        const QString out = dir.path() + "/" + codec;
        for (int i = 0; i < conversions; ++i) {
            keepBest(&off, convert(source, out + "-off" + c.ext, c, nullptr));
            keepBest(&hookOnly, convert(source, out + "-neutral" + c.ext, c, &neutral));
            keepBest(&on, convert(source, out + "-effects" + c.ext, c, &everything));
            keepBest(&whole,
                     convert(source, out + "-whole" + c.ext, c, &everything, Hooking::Whole));
            keepBest(&peerOff, ffmpegConvert(source, picturePath, out + "-ff" + c.ext, c, false));
            keepBest(&peerOn,
                     ffmpegConvert(source, picturePath, out + "-ff-effects" + c.ext, c, true));
        }
        const int frames = seconds * 25;
        std::printf("  %-10s ours: plain %.2f s (cpu %.2f), hook with nothing to draw %.2f s "
                    "(ratio %.2f), effects %.2f s (cpu %.2f): ratio %.2f (target <= %.2f), "
                    "effects cpu %.2f ms/frame (target <= 1.2)\n",
                    qPrintable(codec), off.wall, off.cpu, hookOnly.wall, hookOnly.wall / off.wall,
                    on.wall, on.cpu, on.wall / off.wall, codec == "libx264" ? 1.10 : 1.25,
                    (on.cpu - off.cpu) * 1000.0 / frames);
        std::printf("  %-10s the same effects with every frame shown whole to the handler: %.2f s "
                    "(cpu %.2f): ratio %.2f, effects cpu %.2f ms/frame\n",
                    qPrintable(codec), whole.wall, whole.cpu, whole.wall / off.wall,
                    (whole.cpu - off.cpu) * 1000.0 / frames);
        std::printf("  %-10s ffmpeg: plain %.2f s (cpu %.2f), effects %.2f s (cpu %.2f): ratio "
                    "%.2f; ours / ffmpeg with effects %.2f (goal <= 1.0), plain %.2f\n",
                    qPrintable(codec), peerOff.wall, peerOff.cpu, peerOn.wall, peerOn.cpu,
                    peerOn.wall / peerOff.wall, on.wall / peerOn.wall, off.wall / peerOff.wall);
        // No scheduling can do better than the effects' CPU time spread over every core.
        const int cores = std::max(1, QThread::idealThreadCount());
        std::printf("  %-10s lowest ratio possible with the effects' CPU time on all %d cores: "
                    "%.2f\n",
                    qPrintable(codec), cores, on.cpu / cores / off.wall);
    }
    return 0;
}
