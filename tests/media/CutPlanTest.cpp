// Planning a frame-accurate cut of a copied H.264 stream, and the byte handling that splices
// re-encoded pictures between copied ones.
#include "media/convert/CutPlan.h"
#include "media/convert/H264Units.h"

#include <gtest/gtest.h>

namespace {

using namespace vorlin::media;

// A stream at one tick per frame: groups of `group` pictures starting with an IDR frame; with
// B-frames, each pair of B-pictures is decoded after the P-picture that follows them.
std::vector<ScannedPacket> stream(int frames, int group, bool bFrames, bool idr = true) {
    std::vector<ScannedPacket> out;
    for (int g = 0; g < frames; g += group) {
        const int n = std::min(group, frames - g);
        std::vector<int> order{0};
        for (int i = 1; i < n;) {
            if (bFrames && i + 2 < n) {
                order.insert(order.end(), {i + 2, i, i + 1});
                i += 3;
            } else {
                order.push_back(i++);
            }
        }
        for (size_t k = 0; k < order.size(); ++k) {
            ScannedPacket p;
            p.pts = g + order[k] + (bFrames ? 1 : 0); // B-frames delay presentation by one
            p.dts = int64_t(out.size());
            p.key = order[k] == 0;
            p.idr = p.key && idr;
            out.push_back(p);
        }
    }
    return out;
}

TEST(CutPlan, CopiesFromTheFirstKeyFrameAndReEncodesOnlyWhatItMust) {
    struct Case {
        const char* name;
        bool bFrames;
        int64_t start, end;
        int64_t headEnd;  // frames from start to here are re-encoded
        int64_t copyFrom; // decode time of the first copied packet (kNoEnd: none)
        int64_t tailFrom; // presentation time where the re-encoded tail starts (kNoEnd: none)
    } const cases[] = {
        {"cut inside a group", false, 13, 43, 20, 20, kNoEnd},
        {"cut on a key frame", false, 20, 43, 20, 20, kNoEnd},
        {"no key frame inside", false, 12, 18, 18, kNoEnd, kNoEnd},
        {"to the stream's end", false, 13, kNoEnd, 20, 20, kNoEnd},
        // With B-frames the end splits a group whose B-pictures need a P-picture after it.
        {"B-frames, end inside a group", true, 14, 44, 21, 20, 41},
        // Here every picture before the end is decoded before any after it.
        {"B-frames, end after a P-picture's B-pictures", true, 14, 45, 21, 20, kNoEnd},
    };
    for (const Case& c : cases) {
        const CutPlan plan = planCut(stream(60, 10, c.bFrames), c.start, c.end);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
        EXPECT_EQ(plan.headEndPts, c.headEnd);
        EXPECT_EQ(plan.copyFromDts, c.copyFrom);
        EXPECT_EQ(plan.tailFromPts, c.tailFrom);
        EXPECT_EQ(plan.hasHead(), c.headEnd > c.start);
    }
}

TEST(CutPlan, ReEncodedPartsKeepDecodeTimesInOrderWithTheCopiedOnes) {
    const std::vector<ScannedPacket> packets = stream(60, 10, true);
    const CutPlan plan = planCut(packets, 14, 44);
    // The head's last picture (shown at 20) is decoded before the first copied packet; the
    // tail's first after the last copied one.
    EXPECT_LT(plan.headEndPts - 1 - plan.headDelay, plan.copyFromDts);
    int64_t lastCopied = 0;
    for (const ScannedPacket& p : packets)
        if (p.dts >= plan.copyFromDts && p.dts < plan.tailFromDts)
            lastCopied = p.dts;
    EXPECT_GT(plan.tailFromPts - plan.tailDelay, lastCopied);
    EXPECT_GE(plan.headDelay, 0);
    // Packets after the last picture shown before the end are not needed.
    for (const ScannedPacket& p : packets) {
        if (p.dts > plan.lastDts) {
            EXPECT_GE(p.pts, 44);
        }
    }
}

TEST(CutPlan, RefusesWhatCannotBeSplicedSafely) {
    EXPECT_NE(planCut(stream(60, 10, true, false), 13, 45).refusal.indexOf("open GOP"), -1);
    std::vector<ScannedPacket> untimed = stream(30, 10, false);
    untimed[5].pts = std::numeric_limits<int64_t>::min();
    EXPECT_FALSE(planCut(untimed, 3, 25).refusal.isEmpty());
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

TEST(H264Units, ConfigurationRecordsRoundTripAndGainSetsWithFreeIds) {
    // High profile: SPS id 0 (ue "1"), PPS id 0, and the High profiles' extension bytes.
    const QByteArray sps = bytes({0x67, 0x64, 0x00, 0x1f, 0xac});
    const QByteArray pps = bytes({0x68, 0xeb, 0xe3});
    const QByteArray record = bytes({1, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0, 5}) + sps +
                              bytes({1, 0, 3}) + pps + bytes({0xfd, 0xf8, 0xf8, 0});
    AvcConfig config;
    ASSERT_TRUE(parseAvcConfig(reinterpret_cast<const uint8_t*>(record.data()),
                               size_t(record.size()), &config));
    EXPECT_EQ(config.nalLengthSize, 4);
    EXPECT_EQ(writeAvcConfig(config), record);
    EXPECT_EQ(parameterSetId(sps), 0);
    EXPECT_EQ(parameterSetId(pps), 0);
    EXPECT_EQ(unusedParameterSetId(config), 1);
    // A set with id 1 (ue "010") takes it; the next free one is 2.
    config.sps.push_back(bytes({0x67, 0x64, 0x00, 0x1f, 0x40}));
    EXPECT_EQ(parameterSetId(config.sps.back()), 1);
    EXPECT_EQ(unusedParameterSetId(config), 2);
    const QByteArray twoSets = writeAvcConfig(config);
    AvcConfig again;
    ASSERT_TRUE(parseAvcConfig(reinterpret_cast<const uint8_t*>(twoSets.data()),
                               size_t(twoSets.size()), &again));
    EXPECT_EQ(again.sps.size(), 2u);
    EXPECT_EQ(again.trailer, config.trailer);
    // Cut short: refused, not read past its end.
    EXPECT_FALSE(parseAvcConfig(reinterpret_cast<const uint8_t*>(record.data()), 9, &again));
}

TEST(H264Units, SamplesMoveFromStartCodesToLengthsAndShowTheirIdrSlices) {
    // Three- and four-byte start codes; a zero before a start code belongs to the code.
    const QByteArray annexB =
        bytes({0, 0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x65, 0x88, 0x80, 0, 0, 0, 1, 0x01, 0x9a});
    const auto units =
        splitAnnexB(reinterpret_cast<const uint8_t*>(annexB.data()), size_t(annexB.size()));
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], bytes({0x06, 0x05}));
    EXPECT_EQ(units[1], bytes({0x65, 0x88, 0x80}));
    EXPECT_EQ(units[2], bytes({0x01, 0x9a}));
    for (const int lengthSize : {2, 4}) {
        const QByteArray sample = joinLengthPrefixed(units, lengthSize);
        const auto* data = reinterpret_cast<const uint8_t*>(sample.data());
        EXPECT_EQ(splitLengthPrefixed(data, size_t(sample.size()), lengthSize), units);
        EXPECT_TRUE(holdsIdrSlice(data, size_t(sample.size()), lengthSize));
        // A length that runs past the sample gives nothing rather than a read past it.
        EXPECT_TRUE(splitLengthPrefixed(data, size_t(sample.size()) - 1, lengthSize).empty());
    }
    const QByteArray nonIdr = joinLengthPrefixed({units[0], units[2]}, 4);
    EXPECT_FALSE(
        holdsIdrSlice(reinterpret_cast<const uint8_t*>(nonIdr.data()), size_t(nonIdr.size()), 4));
}

} // namespace
