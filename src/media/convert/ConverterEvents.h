#pragma once

// What the converter reports and the frame handler it calls: plain records shared by the
// converter, its task run and the programs that listen.

#include <QImage>
#include <QMetaType>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Event records of the converter. All are plain values delivered by copy.

// Progress of the running task (OnProgress).
struct PProgressInfo {
    int32_t TaskIndex = -1;
    // Bytes written to the output file so far.
    int64_t CurrentSize = 0;
    // Output time converted so far, in microseconds.
    int64_t CurrentDuration = 0;
    // Duration that this task converts in all, in microseconds (the source's length after
    // StartTime, cut to RecordingTime); the last notice of a finished task has
    // CurrentDuration == TotalDuration. 0 when the source's length is unknown.
    int64_t TotalDuration = 0;
};

// End of one task (TaskIndex >= 0) or of the whole run (TaskIndex == -1, sent once after the
// last task's notice).
struct TTerminateInfo {
    int32_t TaskIndex = -1;
    // True only when the task converted its input to the end (or to RecordingTime) and its
    // output was completed; false when it failed or was stopped. Always false for the -1
    // notice.
    bool Finished = false;
    // True when the task ended because of an error; ExceptionMsg then says why, readably
    // ("Cannot open output file '/x/y.mp4': Permission denied").
    bool Exception = false;
    QString ExceptionMsg;
    // What the user should know about the task, also when it finished: a damaged stream
    // left out ("No decoder for the audio stream #1 (none): converted without it").
    QStringList Warnings;
    // Where the output was kept: the name set for the task, or the next free name of the
    // naming rule when another file took that name while the task ran. Empty when the task
    // kept no file.
    QString OutputFileName;
    // True when the source ended well before its announced length (see Warnings): the task
    // finished, with a short output.
    bool EndedShort = false;
};

// A picture of the conversion for a live preview (OnPreviewBitmap): the latest output frame
// after all filters, in QImage::Format_RGB888. The receiver owns its copy of the image.
struct TPreviewInfo {
    int32_t TaskIndex = -1;
    QImage Bitmap;
    // Output time of the frame in microseconds.
    int64_t PTS = 0;
};

// One video frame handed to OnCustomHook, on the running task's hook thread.
struct PHookInfo {
    int32_t TaskIndex = -1;
    // The frame at source size (upright, before bands and scaling) in QImage::Format_BGR888:
    // bytes blue, green, red. The handler changes it through the image's own access (a write
    // may give the image a private copy of the pixels; the converter takes whatever the image
    // holds after the call) or assigns an image of the same size. The pixels are valid only
    // during the call; keep no reference after returning.
    QImage Bitmap;
    // Presentation time of the frame in the source, in microseconds from the source's start.
    int64_t PTS = 0;
    // Write the bitmap back into the frame after the call (on by default).
    bool Update = true;
    // Set by the handler to stop hooking the rest of this task.
    bool StopHook = false;
    // Set by the converter when it has applied the ColorTable of this frame's THookPlan
    // itself: Bitmap then holds the recoloured frame inside the plan's Boxes only (the pixels
    // outside them are undefined), and the handler draws the rest of its work there.
    bool ColorsApplied = false;
};

// Frame handler; an exception it throws is caught, and the frame passes on unchanged. Each
// message becomes one of the task's warnings: "Error occurs OnCustomHook: " + message.
using TCustomHookEvent = std::function<void(PHookInfo& info)>;

// What a handler will do to one frame, told before the frame is shown to it, so that the
// converter can do the per-pixel part in one pass over the decoded picture instead of over a
// BGR copy of it. The converter's result is the same, byte for byte, as that of the handler
// doing all of it on the whole picture.
struct THookPlan {
    // The colour change of every pixel, first: 256 entries (byte v becomes ColorTable[v]) or
    // 766 * 256 entries (byte v of a pixel whose three bytes sum to n becomes
    // ColorTable[n * 256 + v]). Null: no colour change.
    std::shared_ptr<const std::vector<uint8_t>> ColorTable;
    // Optional: the formula ColorTable comes from, which the converter may compute instead of
    // looking the table up: byte v of a pixel whose bytes sum to n becomes
    // ColorLevels[clamp(n / 3 - S(n / 3) + S(v), 0, 255)], S(m) = ((m + 1) * ColorSaturation)
    // >> 8. The converter checks it against the table once per table and uses the table
    // where they differ.
    std::shared_ptr<const std::array<uint8_t, 256>> ColorLevels;
    int32_t ColorSaturation = 256;
    // Where the handler then draws over the recoloured frame; it changes no pixel outside
    // these boxes. Empty: nothing more to draw, the handler is not called for the frame.
    std::vector<QRect> Boxes;
};

// Describes a handler's work on the frame of info (its Bitmap is null; frameSize is the
// bitmap's size) into plan; false when it cannot be described, and the handler then gets the
// whole frame as usual. Called on the hook thread just before the frame's handler call; an
// exception it throws counts as a failed handler call.
using TCustomHookPlanEvent =
    std::function<bool(const PHookInfo& info, QSize frameSize, THookPlan& plan)>;

// Work priority of the conversion threads, in the order of the preferences dialog.
enum class TThreadPriority { Idle = 0, Normal = 1, Lower = 2, Lowest = 3 };

Q_DECLARE_METATYPE(PProgressInfo)
Q_DECLARE_METATYPE(TTerminateInfo)
Q_DECLARE_METATYPE(TPreviewInfo)
