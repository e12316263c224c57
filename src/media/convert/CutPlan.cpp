#include "media/convert/CutPlan.h"

#include <algorithm>
#include <iterator>

namespace vorlin::media {

namespace {

const char kOpenGop[] = "its key frames are not IDR frames (an open GOP): pictures after the cut "
                        "refer back across it";

const char kLeading[] = "pictures decoded after a key frame are shown before it (leading "
                        "pictures)";

using It = std::vector<ScannedPacket>::const_iterator;

// The last of the key frame's leading pictures: those decoded after it, before the next key
// frame, and shown before it. The key frame itself when it has none.
It lastLeading(It key, It end) {
    It last = key;
    for (auto it = std::next(key); it != end && !it->key; ++it)
        if (it->pts < key->pts)
            last = it;
    return last;
}

// Plans the head: copies from the first key frame inside the cut. Its leading pictures, when
// their codec lets a decoder drop them, are left out of the copy and re-encoded by the head,
// whose decoder is given them (and the key frame they refer to). False when refused.
bool planHead(const std::vector<ScannedPacket>& packets, It first, bool leadingDroppable,
              CutPlan& plan) {
    if (!first->idr) {
        plan.refusal = QString::fromLatin1(kOpenGop);
        return false;
    }
    const It leading = lastLeading(first, packets.end());
    if (leading != first) {
        // Every picture between the key frame and its last leading one must be a leading one;
        // and those the head shows need their references before the key frame read.
        const bool allLeading =
            std::all_of(std::next(first), std::next(leading),
                        [&](const ScannedPacket& p) { return p.pts < first->pts; });
        const bool headShowsThem =
            std::any_of(std::next(first), std::next(leading),
                        [&](const ScannedPacket& p) { return p.pts >= plan.start; });
        const bool dropsCleanly =
            leadingDroppable && allLeading && (first != packets.begin() || !headShowsThem);
        if (!dropsCleanly) {
            plan.refusal = QString::fromLatin1(kLeading);
            return false;
        }
        plan.leadingToDts = leading->dts;
    }
    plan.copyFromDts = first->dts;
    plan.headEndPts = first->pts;
    plan.headDelay = first->pts - first->dts;
    return true;
}

// Plans the tail when the copy cannot simply stop: some picture shown before the end is
// decoded after one shown at or after it. The tail re-encodes every picture shown before the
// end that is decoded from the last key frame before the end's last picture on; when that key
// frame has leading pictures its decoder starts at the key frame before.
void planTail(const std::vector<ScannedPacket>& packets, It first, CutPlan& plan) {
    const int64_t end = plan.end;
    const auto copied = [&](const ScannedPacket& p) {
        return p.dts >= plan.copyFromDts && p.dts <= plan.lastDts && !plan.dropsLeading(p.dts);
    };
    const bool clean = std::all_of(
        first, packets.end(), [&](const ScannedPacket& p) { return !copied(p) || p.pts < end; });
    if (clean)
        return;
    It tailKey = first;
    for (auto it = first; it != packets.end() && it->dts <= plan.lastDts; ++it)
        if (it->key)
            tailKey = it;
    if (!tailKey->idr) {
        plan.refusal = QString::fromLatin1(kOpenGop);
        return;
    }
    int64_t from = kNoEnd;
    for (auto it = tailKey; it != packets.end(); ++it)
        if (it->pts < end)
            from = std::min(from, it->pts);
    It decodeFrom = tailKey;
    if (lastLeading(tailKey, packets.end()) != tailKey) {
        // The leading pictures refer to the group before: decoding starts at the key frame
        // before, which is itself copied.
        const auto before =
            std::find_if(std::make_reverse_iterator(tailKey), std::make_reverse_iterator(first),
                         [](const ScannedPacket& p) { return p.key; });
        if (before == std::make_reverse_iterator(first)) {
            plan.refusal = QString::fromLatin1(kLeading);
            return;
        }
        decodeFrom = std::prev(before.base());
    }
    // Every copied picture is shown before the tail starts, and the tail's decode times,
    // which follow the copied ones, stay at or before its presentation times.
    const bool fits = from >= tailKey->dts && std::none_of(first, tailKey, [&](const auto& p) {
                          return copied(p) && p.pts >= from;
                      });
    if (!fits) {
        plan.refusal = QString::fromLatin1(kLeading);
        return;
    }
    plan.tailFromDts = tailKey->dts;
    plan.tailDecodeFromDts = decodeFrom->dts;
    plan.tailFromPts = from;
    plan.tailDelay = from - tailKey->dts;
}

} // namespace

CutPlan planCut(const std::vector<ScannedPacket>& packets, int64_t start, int64_t end,
                bool leadingDroppable) {
    CutPlan plan;
    plan.start = start;
    plan.end = end;
    for (const ScannedPacket& p : packets)
        if (p.pts == kNoTime || p.dts == kNoTime) {
            plan.refusal = QStringLiteral("some of its packets carry no times");
            return plan;
        }
    for (const ScannedPacket& p : packets)
        if (p.pts < end)
            plan.lastDts = p.dts;
    if (end == kNoEnd)
        plan.lastDts = kNoEnd;

    const auto first = std::find_if(packets.begin(), packets.end(), [&](const ScannedPacket& p) {
        return p.key && p.pts >= start && p.pts < end;
    });
    if (first == packets.end()) {
        plan.headEndPts = end; // no key frame inside: every frame is re-encoded
        return plan;
    }
    if (!planHead(packets, first, leadingDroppable, plan) || end == kNoEnd)
        return plan;
    planTail(packets, first, plan);
    return plan;
}

} // namespace vorlin::media
