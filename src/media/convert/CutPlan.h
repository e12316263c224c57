#pragma once

// Where a copied video is cut to the frame: the frames from the cut up to the next key frame
// are re-encoded (the head), the pictures from that key frame on are copied, and when the end
// falls inside a group of pictures whose frames refer to pictures after the end, the last
// group is re-encoded too (the tail). Times are in the stream's time base.

#include <QString>

#include <cstdint>
#include <limits>
#include <vector>

namespace vorlin::media {

// A video packet as read, in decode order.
struct ScannedPacket {
    int64_t pts = 0;
    int64_t dts = 0;
    bool key = false;
    bool idr = false; // decoding starts afresh here and nothing later refers back across it
};

inline constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min(); // as AV_NOPTS_VALUE

struct CutPlan {
    // Why the video cannot be cut this way (it is then re-encoded whole); empty when it can.
    QString refusal;
    // Packets before copyFromDts are decoded, their frames in [start, headEndPts) re-encoded.
    int64_t start = 0;
    int64_t end = kNoEnd;
    int64_t copyFromDts = kNoEnd;
    int64_t headEndPts = kNoEnd;
    // The first copied key frame's leading pictures, the packets after it up to this one:
    // left out of the copy, and decoded by the head (with the key frame they refer to), which
    // re-encodes the times they are shown at.
    int64_t leadingToDts = kNoTime;
    // Packets from tailFromDts on are decoded, their frames in [tailFromPts, end) re-encoded.
    // The tail's decoder starts at tailDecodeFromDts: there, or at the key frame before when
    // the tail's key frame has leading pictures (those packets are copied and decoded).
    int64_t tailFromDts = kNoEnd;
    int64_t tailDecodeFromDts = kNoEnd;
    int64_t tailFromPts = kNoEnd;
    // Packets after this one are not needed.
    int64_t lastDts = kNoEnd;
    // How far each re-encoded part's decode times run ahead of its presentation times, so
    // that the decode times stay in order where parts meet.
    int64_t headDelay = 0;
    int64_t tailDelay = 0;

    bool hasHead() const { return headEndPts > start; }
    bool hasTail() const { return tailFromDts != kNoEnd; }
    bool dropsLeading(int64_t dts) const { return dts > copyFromDts && dts <= leadingToDts; }
};

// Plans a cut from start to end (kNoEnd: the stream's end) over the packets read from the
// key frame before start until a key frame after end (or the end of the stream).
// leadingDroppable: the codec lets a decoder drop a key frame's leading pictures (HEVC),
// so that the first copied key frame's may be left out.
CutPlan planCut(const std::vector<ScannedPacket>& packets, int64_t start, int64_t end,
                bool leadingDroppable = false);

} // namespace vorlin::media
