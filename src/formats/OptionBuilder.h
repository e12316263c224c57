#pragma once

#include "formats/IniFile.h"
#include "media/MediaOptions.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class MediaProbe;
struct TlvFilesRecord;

namespace vorlin::formats {

// What the option builder needs to know about a source: its video streams and the first
// one's upright size, pixel shape and bit rate.
struct SourceFacts {
    int videoStreams = 0;
    int width = 0;
    int height = 0;
    int64_t videoBitRate = 0; // bit/s, 0 when unknown
    // The upright picture's pixel shape, width:height (64:45 for 16:9 PAL DV, 4:3 for HDV);
    // 1:1 for square pixels or when unknown.
    int pixelAspectNum = 1;
    int pixelAspectDen = 1;
};

SourceFacts sourceFacts(const MediaProbe& probe);

// Why the job's crop cannot be applied to the source (a negative side, or nothing of the
// picture left); empty when it can.
QString CropRefusal(const TlvFilesRecord& job, const SourceFacts& source);

// For a format that copies the streams: why this job's video will be re-encoded all the
// same (pictures that crop, effects or watermarks change), to be told before the run
// starts; empty when it is copied (as far as the job decides) or the format encodes.
QString CopyReencodeNotice(const TlvFilesRecord& job, int formatCode);

// The two INI files the builder reads.
struct OptionFiles {
    QString settingsFile;
    QString formatFile;
    // Para keys whose value replaces the stored one for this run (see repairDroppedStreams).
    QHash<QString, QString> settingsOverrides = {};
    // The two files as a run read them when it started; when given, they are read instead
    // of the files (owned by the caller).
    const IniSnapshot* settingsSnapshot = nullptr;
    const IniSnapshot* formatSnapshot = nullptr;
};

// The frame-size question arises when the stored frame size is malformed (no "x", or "x"
// first or last). Its answers: Yes uses the default size, No keeps the source's size.
enum class FrameSizeQuestion {
    Ask,        // put it to the user through FrameSizePolicy::ask
    UseDefault, // 320x240, the answer Yes
    KeepSource, // the source's own size, the answer No
};
inline constexpr int kDefaultFrameWidth = 320;
inline constexpr int kDefaultFrameHeight = 240;
inline constexpr const char* kFrameSizeQuestionTitle = "Warning";
inline constexpr const char* kFrameSizeQuestionText =
    "Error output Video Size.Use the default size 320x240?";

// How the question is answered for one job. The window asks (`ask` shows the question and
// returns true for Yes); the batch command answers from its command line.
struct FrameSizePolicy {
    FrameSizeQuestion question = FrameSizeQuestion::KeepSource;
    std::function<bool()> ask; // with Ask; none counts as No
};

// UseDefault or KeepSource: the policy's fixed answer, or the one the user gave.
FrameSizeQuestion AnswerFrameSizeQuestion(const FrameSizePolicy& policy);

// Fills the converter's option records for one job from the format's profile (Format),
// the user's stored values (the para keys of the format's settings section) and the job's
// zoom and crop: disc targets, codecs, bit rates, rates, frame size, aspect, bands, the
// letterbox / pan-and-scan / centre filter chain, and audio-only output. The records are
// changed in place; the run has reset them and set file names, start time and the bands of
// the job's crop before. Returns the answer taken when the frame-size question arose (it is
// put to the policy once per job and not stored), nothing when it did not.
std::optional<FrameSizeQuestion> BuildOutputOptions(const TlvFilesRecord& job, int formatCode,
                                                    TOutputOptions& output,
                                                    const SourceFacts& source, TInputOptions& input,
                                                    const OptionFiles& files,
                                                    const FrameSizePolicy& frameSize = {});

} // namespace vorlin::formats
