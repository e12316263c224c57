#pragma once

// Cuts a copied H.264 or HEVC stream to the frame: the pictures from the cut to the next key
// frame, and when needed those of the last group before the end, are re-encoded with the
// source's codec, size, pixel format and profile, and spliced between the copied packets. The
// re-encoded parts declare their own parameter sets (ids the source does not use), all kept
// in the output's configuration record, so that every part decodes with its own.
//
// Threads: owned by the conversion thread.

#include "media/FFmpegPtr.h"
#include "media/convert/CutCodec.h"
#include "media/convert/CutPlan.h"
#include "media/convert/TaskContext.h"

#include <QString>

#include <functional>
#include <memory>

namespace vorlin::media {

class SmartCut {
public:
    // Takes a packet whose times are in the source stream's time base.
    using Writer = std::function<void(AVPacket*)>;

    explicit SmartCut(TaskContext& task) : task_(task) {}

    // Reads the source's packets around the cut and plans it; opens the encoders. Empty when
    // the stream can be cut so, else why not (the caller then re-encodes it whole).
    QString prepare(const AVStream* st);
    // Gives the output stream the configuration record with every part's parameter sets.
    void configure(AVStream* ost) const;
    // Takes the source's packets in decode order, and writes the output's.
    void onPacket(const AVPacket* pkt, const Writer& write);
    // Writes what the re-encoded parts still hold.
    void finish(const Writer& write);
    // No later packet is needed.
    bool done() const { return done_; }

private:
    // A re-encoded part: decodes from a key frame and encodes the frames in [from, to).
    struct Part {
        int index = 0; // 0: the head, 1: the tail
        std::vector<QByteArray> sets;
        CodecContextPtr dec;
        CodecContextPtr enc;
        int64_t from = 0;
        int64_t to = 0;
        int64_t delay = 0;
        bool drained = false;
    };
    // Reads the video packets from the key frame before start to a key frame after end
    // (times in the stream's base).
    QString scan(int64_t start, int64_t end, std::vector<ScannedPacket>* packets) const;
    // Opens an encoder matching the source; its parameter sets join the output's record.
    // Empty on success, else why not.
    QString openPart(Part& part);
    QString openEncoder(Part& part) const;
    // Opens the part's decoder and encoder when its first packet comes. Throws ConvertError.
    void begin(Part& part);
    void decodeInto(Part& part, const AVPacket* pkt, const Writer& write);
    void encode(Part& part, const AVFrame* frame, const Writer& write);
    void drain(Part& part, const Writer& write);
    // Writes the head's pictures, then the copied key frame that waited for them.
    void endHead(const Writer& write);

    TaskContext& task_;
    const AVStream* st_ = nullptr;
    CutPlan plan_;
    std::unique_ptr<CutCodec> codec_; // the source's parameter sets and the parts'
    Part head_;
    Part tail_;
    PacketPtr waiting_; // the first copied key frame, while the head decodes past it
    bool done_ = false;
};

} // namespace vorlin::media
