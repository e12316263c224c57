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

struct CutPlan {
    // Why the video cannot be cut this way (it is then re-encoded whole); empty when it can.
    QString refusal;
    // Packets before copyFromDts are decoded, their frames in [start, headEndPts) re-encoded.
    int64_t start = 0;
    int64_t end = kNoEnd;
    int64_t copyFromDts = kNoEnd;
    int64_t headEndPts = kNoEnd;
    // Packets from tailFromDts on are decoded, their frames in [tailFromPts, end) re-encoded.
    int64_t tailFromDts = kNoEnd;
    int64_t tailFromPts = kNoEnd;
    // Packets after this one are not needed.
    int64_t lastDts = kNoEnd;
    // How far each re-encoded part's decode times run ahead of its presentation times, so
    // that the decode times stay in order where parts meet.
    int64_t headDelay = 0;
    int64_t tailDelay = 0;

    bool hasHead() const { return headEndPts > start; }
    bool hasTail() const { return tailFromDts != kNoEnd; }
};

// Plans a cut from start to end (kNoEnd: the stream's end) over the packets read from the
// key frame before start until a key frame after end (or the end of the stream).
CutPlan planCut(const std::vector<ScannedPacket>& packets, int64_t start, int64_t end);

} // namespace vorlin::media
