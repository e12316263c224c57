// Planning a frame-accurate cut of a copied H.264 or HEVC stream, and the byte handling that
// splices re-encoded pictures between copied ones.
#include "media/convert/CutPlan.h"
#include "media/convert/H264Units.h"
#include "media/convert/HevcUnits.h"
#include "media/convert/NalBits.h"

#include <algorithm>
#include <string>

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

// An open GOP as HEVC writes it: groups of `group` pictures whose key frame (a CRA picture)
// is decoded before the `lead` pictures shown just before it (its leading pictures, which also
// refer to the group before).
std::vector<ScannedPacket> leadingStream(int frames, int group, int lead) {
    std::vector<ScannedPacket> out;
    const auto add = [&](int shown, bool key) {
        ScannedPacket p;
        p.pts = shown + lead;
        p.dts = int64_t(out.size());
        p.key = p.idr = key;
        out.push_back(p);
    };
    for (int g = 0; g < frames; g += group) {
        add(g, true);
        for (int i = g > 0 ? g - lead : frames; i < g; ++i)
            add(i, false);
        const int trailingEnd = g + group < frames ? g + group - lead : frames;
        for (int i = g + 1; i < trailingEnd; ++i)
            add(i, false);
    }
    return out;
}

// What the planned cut writes, checked as a player sees it: every picture shown in
// [start, end) comes once, from the head, the copy or the tail; each re-encoded picture is
// decoded by its part from packets that part is given (starting at a key frame); and the
// decode times run in order across the parts. Empty when so, else the first fault.
std::string checkCut(const std::vector<ScannedPacket>& packets, const CutPlan& plan) {
    std::vector<int64_t> shown;
    std::vector<int64_t> decodeTimes;
    const auto fed = [&](int64_t pts, auto&& givenTo) {
        return std::any_of(packets.begin(), packets.end(),
                           [&](const ScannedPacket& p) { return p.pts == pts && givenTo(p.dts); });
    };
    for (int64_t t = plan.start; t < std::min(plan.headEndPts, plan.end); ++t) {
        if (!fed(t,
                 [&](int64_t dts) { return dts < plan.copyFromDts || dts <= plan.leadingToDts; }))
            return "head picture " + std::to_string(t) + " is never decoded";
        shown.push_back(t);
        decodeTimes.push_back(t - plan.headDelay);
    }
    for (const ScannedPacket& p : packets)
        if (p.dts >= plan.copyFromDts && !plan.dropsLeading(p.dts) && p.dts < plan.tailFromDts &&
            p.dts <= plan.lastDts && p.pts < plan.end) {
            shown.push_back(p.pts);
            decodeTimes.push_back(p.dts);
        }
    if (plan.hasTail()) {
        const bool startsAtKey = std::any_of(packets.begin(), packets.end(), [&](const auto& p) {
            return p.key && p.dts == plan.tailDecodeFromDts;
        });
        if (!startsAtKey || plan.tailDecodeFromDts > plan.tailFromDts)
            return "the tail's decoding does not start at a key frame";
        for (int64_t t = plan.tailFromPts; t < plan.end; ++t) {
            if (!fed(t, [&](int64_t dts) { return dts >= plan.tailDecodeFromDts; }))
                return "tail picture " + std::to_string(t) + " is never decoded";
            if (t - plan.tailDelay > t)
                return "a tail picture is decoded after it is shown";
            shown.push_back(t);
            decodeTimes.push_back(t - plan.tailDelay);
        }
    }
    if (!std::is_sorted(decodeTimes.begin(), decodeTimes.end()) ||
        std::adjacent_find(decodeTimes.begin(), decodeTimes.end()) != decodeTimes.end())
        return "decode times out of order";
    std::sort(shown.begin(), shown.end());
    const int64_t last = plan.end == kNoEnd ? packets.back().pts + 1 : plan.end;
    std::vector<int64_t> expected;
    for (int64_t t = plan.start; t < last; ++t)
        if (std::any_of(packets.begin(), packets.end(), [&](const auto& p) { return p.pts == t; }))
            expected.push_back(t);
    return shown == expected ? std::string() : "pictures missing or shown twice";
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
        EXPECT_EQ(checkCut(stream(60, 10, c.bFrames), plan), "");
    }
}

// HEVC's open groups: the first copied key frame's leading pictures are left out of the copy
// and re-encoded by the head; a tail whose key frame has leading pictures decodes from the key
// frame before. A codec whose leading pictures may be referred to later is refused.
TEST(CutPlan, LeadingPicturesOfHevcOpenGroupsAreReEncodedNotCopied) {
    const std::vector<ScannedPacket> packets = leadingStream(60, 10, 2);
    struct Case {
        const char* name;
        int64_t start, end;
        int64_t headEnd, copyFrom, leadingTo, tailFrom, tailDecodeFrom;
    } const cases[] = {
        {"to the stream's end", 13, kNoEnd, 22, 18, 20, kNoEnd, kNoEnd},
        {"end inside a group", 13, 35, 22, 18, 20, kNoEnd, kNoEnd},
        {"cut on a key frame", 22, 35, 22, 18, 20, kNoEnd, kNoEnd},
        // The end's last picture is a leading picture of the key frame after it.
        {"end among the next key frame's leading pictures", 13, 41, 22, 18, 20, 40, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CutPlan plan = planCut(packets, c.start, c.end, true);
        ASSERT_TRUE(plan.refusal.isEmpty()) << plan.refusal.toStdString();
        EXPECT_EQ(plan.headEndPts, c.headEnd);
        EXPECT_EQ(plan.copyFromDts, c.copyFrom);
        EXPECT_EQ(plan.leadingToDts, c.leadingTo);
        EXPECT_EQ(plan.tailFromPts, c.tailFrom);
        EXPECT_EQ(plan.tailDecodeFromDts, c.tailDecodeFrom);
        EXPECT_EQ(checkCut(packets, plan), "");
    }
    EXPECT_NE(planCut(packets, 13, 35, false).refusal.indexOf("leading pictures"), -1);
    // Read from the key frame itself, the pictures its leading ones refer to are missing: fine
    // when the cut is on the key frame, since they are not shown, but not before it.
    const std::vector<ScannedPacket> fromKey(packets.begin() + 18, packets.end());
    EXPECT_NE(planCut(fromKey, 21, 35, true).refusal.indexOf("leading pictures"), -1);
    const CutPlan onKey = planCut(fromKey, 22, 35, true);
    EXPECT_TRUE(onKey.refusal.isEmpty()) << onKey.refusal.toStdString();
    EXPECT_FALSE(onKey.hasHead());
    EXPECT_EQ(checkCut(fromKey, onKey), "");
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
    // A picture decoded after the key frame at 20 but shown before it (an IDR with leading
    // pictures): copying from the key frame would show it twice.
    std::vector<ScannedPacket> leading = stream(40, 10, false);
    leading[21].pts = 19;
    leading.erase(leading.begin() + 19);
    EXPECT_NE(planCut(leading, 13, 35).refusal.indexOf("leading pictures"), -1);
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

// The payload bits of a unit as text, emulation prevention bytes taken out.
std::string payloadBits(const QByteArray& nal) {
    std::string bits;
    int zeros = 0;
    for (int i = 2; i < nal.size(); ++i) {
        const auto b = uint8_t(nal[i]);
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        for (int k = 7; k >= 0; --k)
            bits += char('0' + ((b >> k) & 1));
    }
    return bits;
}

// No start code and no unescaped 00 00 0x inside the payload.
bool escapedProperly(const QByteArray& nal) {
    for (int i = 2; i + 2 < nal.size(); ++i)
        if (nal[i] == 0 && nal[i + 1] == 0 && uint8_t(nal[i + 2]) < 3)
            return false;
    return nal.isEmpty() || nal.back() != 0;
}

TEST(HevcUnits, UnitsWrittenWithIdsZeroTakeFreeIdsAndKeepEveryOtherBit) {
    const HevcIds to{1, 15, 17};
    const std::string vps1 = "0001", sps15 = "000010000", pps17 = "000010010";
    // Profile, tier and level of a sequence set without sub-layers: 96 bits.
    const QByteArray ptl = bytes({0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5d});
    struct Replacement {
        size_t at; // in the payload's bits
        size_t length;
        std::string becomes;
    };
    struct Case {
        const char* name;
        QByteArray nal;
        std::vector<Replacement> ids; // in order
    } const cases[] = {
        {"video set", bytes({0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x80}), {{0, 4, vps1}}},
        {"sequence set",
         bytes({0x42, 0x01, 0x01}) + ptl + bytes({0xa0, 0x03, 0xc0}),
         {{0, 4, vps1}, {104, 1, sps15}}},
        {"picture set", bytes({0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40}), {{0, 2, pps17 + sps15}}},
        // IDR slice: first slice flag, no_output_of_prior_pics_flag, then the picture set id.
        {"IDR slice", bytes({0x26, 0x01, 0xa0, 0x00, 0x00, 0x03, 0x01, 0x7f}), {{2, 1, pps17}}},
        {"trailing slice",
         bytes({0x02, 0x01, 0xd0, 0x12, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03}),
         {{1, 1, pps17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray out = withHevcIds(c.nal, to);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(out.left(2), c.nal.left(2));
        std::string expected = payloadBits(c.nal);
        for (auto r = c.ids.rbegin(); r != c.ids.rend(); ++r)
            expected.replace(r->at, r->length, r->becomes);
        EXPECT_EQ(payloadBits(out), expected);
        EXPECT_TRUE(escapedProperly(out));
    }
    const HevcIds read = hevcParameterSetIds(withHevcIds(cases[1].nal, to));
    EXPECT_EQ(read.vps, 1);
    EXPECT_EQ(read.sps, 15);
    const HevcIds pps = hevcParameterSetIds(withHevcIds(cases[2].nal, to));
    EXPECT_EQ(pps.pps, 17);
    EXPECT_EQ(pps.sps, 15);
    // Units that carry no id pass as they are; ids other than 0 are refused, not guessed at.
    const QByteArray sei = bytes({0x4e, 0x01, 0x05, 0x04, 0x80});
    EXPECT_EQ(withHevcIds(sei, to), sei);
    EXPECT_TRUE(withHevcIds(bytes({0x02, 0x01, 0xa0, 0x40}), to).isEmpty()); // picture set 1
    EXPECT_TRUE(withHevcIds(bytes({0x44, 0x01, 0x40, 0x80}), to).isEmpty());
}

TEST(HevcUnits, DecodingStartsAtIdrAndCraPicturesAndACraSplicedInOpensANewSequence) {
    // A parameter-less sample: a prefix SEI, then the picture's slice of the given type.
    const auto sample = [](int type) {
        return joinLengthPrefixed(
            {bytes({0x4e, 0x01, 0x05, 0x80}), bytes({type << 1, 0x01, 0xaf, 0x10})}, 4);
    };
    struct Case {
        const char* name;
        int type;
        bool randomAccess;
        bool idr;
        int afterSplice; // the slice's type once marked as a splice's start
    } const cases[] = {
        {"trailing picture", 1, false, false, 1},
        {"IDR with leading pictures", 19, true, true, 19},
        {"IDR", 20, true, true, 20},
        {"CRA", 21, true, false, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray s = sample(c.type);
        auto* data = reinterpret_cast<uint8_t*>(s.data());
        EXPECT_EQ(holdsHevcRandomAccessSlice(data, size_t(s.size()), 4), c.randomAccess);
        EXPECT_EQ(holdsHevcIdrSlice(data, size_t(s.size()), 4), c.idr);
        markCraAsBrokenLink(data, size_t(s.size()), 4);
        const auto units = splitLengthPrefixed(data, size_t(s.size()), 4);
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(hevcNalType(units[0]), 39); // the SEI is left alone
        EXPECT_EQ(hevcNalType(units[1]), c.afterSplice);
        EXPECT_EQ(units[1].mid(1), bytes({0x01, 0xaf, 0x10})); // only the type changed
    }
}

TEST(HevcUnits, ConfigurationRecordsRoundTripAndGainTheParts) {
    const QByteArray vps = bytes({0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x80});
    const QByteArray sps =
        bytes({0x42, 0x01, 0x01, 0x01, 0x60, 0, 0, 0, 0x90, 0, 0, 0, 0, 0, 0x5d, 0xa0, 0x03, 0xc0});
    const QByteArray pps = bytes({0x44, 0x01, 0xc1, 0x72, 0xb4, 0x62, 0x40});
    QByteArray record = bytes({1,    0x01, 0x60, 0,    0,    0,    0x90, 0, 0, 0,    0, 0,
                               0x5d, 0xf0, 0,    0xfc, 0xfd, 0xf8, 0xf8, 0, 0, 0x0f, 3});
    for (const QByteArray& unit : {vps, sps, pps})
        record += bytes({0x80 | hevcNalType(unit), 0, 1, 0, int(unit.size())}) + unit;
    HevcConfig config;
    ASSERT_TRUE(parseHevcConfig(reinterpret_cast<const uint8_t*>(record.data()),
                                size_t(record.size()), &config));
    EXPECT_EQ(config.nalLengthSize, 4);
    EXPECT_EQ(writeHevcConfig(config), record);
    const HevcIds free = unusedHevcIds(config);
    EXPECT_EQ(free.vps, 1);
    EXPECT_EQ(free.sps, 15);
    EXPECT_EQ(free.pps, 15);
    for (const QByteArray& unit : {vps, sps, pps})
        addHevcParameterSet(&config, withHevcIds(unit, free));
    const QByteArray merged = writeHevcConfig(config);
    HevcConfig again;
    ASSERT_TRUE(parseHevcConfig(reinterpret_cast<const uint8_t*>(merged.data()),
                                size_t(merged.size()), &again));
    ASSERT_EQ(again.arrays.size(), 3u);
    for (const auto& array : again.arrays)
        EXPECT_EQ(array.units.size(), 2u);
    // With every long id taken, none is offered.
    EXPECT_EQ(unusedHevcIds(again).sps, -1);
    EXPECT_FALSE(parseHevcConfig(reinterpret_cast<const uint8_t*>(record.data()), 30, &again));
}

} // namespace
