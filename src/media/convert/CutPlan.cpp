#include "media/convert/CutPlan.h"

#include <algorithm>
#include <iterator>

namespace vorlin::media {

namespace {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min(); // as FFmpeg's AV_NOPTS_VALUE

const char kOpenGop[] = "its key frames are not IDR frames (an open GOP): pictures after the cut "
                        "refer back across it";

const char kLeading[] = "pictures decoded after a key frame are shown before it (leading "
                        "pictures)";

// Whether a picture decoded after the key frame, before the next one, is shown before it.
template <typename It> bool hasLeadingPictures(It key, It end) {
    for (auto it = std::next(key); it != end && !it->key; ++it)
        if (it->pts < key->pts)
            return true;
    return false;
}

} // namespace

CutPlan planCut(const std::vector<ScannedPacket>& packets, int64_t start, int64_t end) {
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
    if (!first->idr) {
        plan.refusal = QString::fromLatin1(kOpenGop);
        return plan;
    }
    if (hasLeadingPictures(first, packets.end())) {
        plan.refusal = QString::fromLatin1(kLeading);
        return plan;
    }
    plan.copyFromDts = first->dts;
    plan.headEndPts = first->pts;
    plan.headDelay = first->pts - first->dts;
    if (end == kNoEnd)
        return plan;

    // The last group of pictures that starts before the end: it may be cut as it is when
    // every picture shown before the end is decoded before any picture shown after it.
    auto last = first;
    for (auto it = first; it != packets.end(); ++it)
        if (it->key && it->pts < end)
            last = it;
    bool pastEnd = false;
    bool clean = true;
    for (auto it = last; it != packets.end() && (it == last || !it->key); ++it) {
        if (it->pts >= end)
            pastEnd = true;
        else if (pastEnd)
            clean = false;
    }
    if (clean)
        return plan;
    if (!last->idr) {
        plan.refusal = QString::fromLatin1(kOpenGop);
        return plan;
    }
    if (hasLeadingPictures(last, packets.end())) {
        plan.refusal = QString::fromLatin1(kLeading);
        return plan;
    }
    plan.tailFromDts = last->dts;
    plan.tailFromPts = last->pts;
    plan.tailDelay = last->pts - last->dts;
    return plan;
}

} // namespace vorlin::media
