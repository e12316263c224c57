/*
 * Parses and rewrites the hvcC record, reads the ids by which HEVC parameter sets and slices refer
 * to each other, and renumbers those ids bit-exactly. Renumbering applies to units whose ids are
 * all 0. unusedHevcIds picks sequence and picture ids whose Exp-Golomb codes are eight bits longer
 * than id 0's. withHevcIds then swaps the codes through replaceBits, which rebuilds the unescaped
 * payload and escapes it again. addHevcParameterSet places renamed sets into the record, and the
 * sample helpers find IDR or CRA slices and can relabel a CRA in place.
 */
#include "media/convert/HevcUnits.h"

#include "media/convert/NalBits.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace vorlin::media {

namespace {

// The record's fixed fields end at byte 22, where the array count sits; byte 21's low two bits
// give the length size.
constexpr int kHeadSize = 22;
constexpr int kNalIdrWithLeading = 19;
constexpr int kNalIdrNoLeading = 20;
constexpr int kNalBlaNoLeading = 18;
constexpr int kNalCra = 21;
// Types 16 to 23 are random access pictures, and every type up to 31 is a slice type.
constexpr int kFirstIrap = 16;
constexpr int kLastIrap = 23;
constexpr int kLastVcl = 31;
// Ids whose Exp-Golomb codes are 9 bits long, one byte more than id 0's single bit.
constexpr int kFirstLongId = 15;
constexpr int kLastLongId = 30;
constexpr int kMaxSpsId = 15;
constexpr int kMaxVpsId = 15;
constexpr int kMaxPpsId = 63;

// Skips profile_tier_level(1, maxSubLayersMinus1).
bool skipProfileTierLevel(BitReader& r, int maxSubLayersMinus1) {
    // The 96 bits are the general profile space, tier, profile idc, compatibility flags,
    // constraint flags and level: 2 + 1 + 5 + 32 + 48 + 8.
    if (!r.skip(96))
        return false;
    const auto layers = static_cast<size_t>(maxSubLayersMinus1);
    std::vector<int> profile(layers), level(layers);
    for (int i = 0; i < maxSubLayersMinus1; ++i) {
        profile[size_t(i)] = r.bit();
        level[size_t(i)] = r.bit();
    }
    // Two reserved bits for each of the eight sub-layer slots left unused.
    const size_t reserved = maxSubLayersMinus1 > 0 ? 2 * (8 - layers) : 0;
    // Example: maxSubLayersMinus1 1 reads 2 flag bits, then 2 * (8 - 1) = 14 reserved bits, 16
    // bits in all. With 0 sub-layers beyond the first, neither is present.
    if (!r.skip(reserved))
        return false;
    // Each sub-layer's profile, when flagged present, takes 88 bits, and its level takes 8.
    for (int i = 0; i < maxSubLayersMinus1; ++i)
        if (!r.skip(size_t(profile[size_t(i)] == 1 ? 88 : 0) + (level[size_t(i)] == 1 ? 8 : 0)))
            return false;
    return true;
}

int typeAt(const uint8_t* data, size_t start) {
    // The type is the six bits after the forbidden zero bit in the first header byte.
    return (data[start] >> 1) & 0x3f;
}

// Whether a length-prefixed sample holds a unit of one of the types.
bool holdsUnitOf(const uint8_t* data, size_t size, int lengthSize,
                 std::initializer_list<int> types) {
    for (const UnitSpan& unit : lengthPrefixedUnits(data, size, lengthSize))
        if (std::find(types.begin(), types.end(), typeAt(data, unit.start)) != types.end())
            return true;
    return false;
}

// The payload's bits with those in [from, from + length) replaced by replacement's, the header
// bytes kept as they are.
QByteArray replaceBits(const QByteArray& nal, size_t from, size_t length,
                       const BitWriter& replacement) {
    // Works on the payload after the two header bytes with emulation prevention removed, so from
    // and length count bits from the payload's first bit.
    std::vector<uint8_t> rbsp = unescapePayload(nal, 2);
    BitReader r(rbsp);
    BitWriter w;
    for (size_t i = 0; i < from; ++i)
        w.bit(r.bit());
    for (size_t i = 0; i < replacement.size(); ++i)
        w.bit((replacement.bytes()[i / 8] >> (7 - i % 8)) & 1);
    r.skip(length);
    // After the replacement, bits are copied one by one until the reader reaches a byte boundary.
    while (r.position() % 8 != 0 && r.position() < r.size())
        w.bit(r.bit());
    std::vector<uint8_t> out = w.bytes();
    // The writer is byte-aligned here when the new code's length differs from the replaced one by
    // a multiple of eight. In that case the rest is appended as whole bytes. Example: the 1-bit
    // ue(0) replaced by the 9-bit ue(15) grows the payload by one byte. Otherwise every remaining
    // bit is copied one at a time.
    if (w.size() % 8 == 0) {
        out.insert(out.end(), rbsp.begin() + long(r.position() / 8), rbsp.end());
    } else {
        BitWriter rest = w;
        while (r.position() < r.size())
            rest.bit(r.bit());
        out = rest.bytes();
    }
    // Escaping again inserts emulation prevention bytes wherever the shifted bits now need them.
    return nal.left(2) + escapePayload(out);
}

} // namespace

int hevcNalType(const QByteArray& nal) {
    return nal.size() < 2 ? -1 : (uint8_t(nal[0]) >> 1) & 0x3f;
}

bool parseHevcConfig(const uint8_t* data, size_t size, HevcConfig* out) {
    // Needs the 22 head bytes plus the array count byte; any version other than 1 is refused.
    if (!data || size < kHeadSize + 1 || data[0] != 1)
        return false;
    HevcConfig c;
    c.head = QByteArray(reinterpret_cast<const char*>(data), kHeadSize);
    c.nalLengthSize = (data[21] & 3) + 1;
    if (c.nalLengthSize == 3)
        return false;
    const int arrays = data[kHeadSize];
    size_t pos = kHeadSize + 1;
    for (int a = 0; a < arrays; ++a) {
        if (pos + 3 > size)
            return false;
        HevcConfig::Array array;
        array.typeByte = data[pos];
        // Each array is its type byte and a big-endian 16-bit unit count, followed by the units,
        // each with a 16-bit length.
        const int count = data[pos + 1] << 8 | data[pos + 2];
        pos += 3;
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > size)
                return false;
            const size_t len = size_t(data[pos]) << 8 | data[pos + 1];
            pos += 2;
            if (len == 0 || pos + len > size)
                return false;
            array.units.emplace_back(reinterpret_cast<const char*>(data + pos), int(len));
            pos += len;
        }
        c.arrays.push_back(std::move(array));
    }
    *out = std::move(c);
    return true;
}

QByteArray writeHevcConfig(const HevcConfig& config) {
    QByteArray out = config.head;
    out += char(config.arrays.size());
    for (const HevcConfig::Array& array : config.arrays) {
        out += char(array.typeByte);
        out += char(array.units.size() >> 8);
        out += char(array.units.size() & 0xff);
        for (const QByteArray& unit : array.units) {
            out += char(unit.size() >> 8);
            out += char(unit.size() & 0xff);
            out += unit;
        }
    }
    return out;
}

void addHevcParameterSet(HevcConfig* config, const QByteArray& nal) {
    const int type = hevcNalType(nal);
    for (HevcConfig::Array& array : config->arrays)
        if (array.type() == type) {
            array.units.push_back(nal);
            return;
        }
    HevcConfig::Array array;
    // The top bit marks the array complete; the low six bits are the NAL type.
    array.typeByte = uint8_t(0x80 | type); // every set of the type is in the record
    array.units.push_back(nal);
    // Video, sequence and picture sets in this order, as decoders read them.
    const auto at = std::find_if(config->arrays.begin(), config->arrays.end(),
                                 [type](const HevcConfig::Array& a) { return a.type() > type; });
    // Inserted before the first array of a higher type, so arrays already ordered 32, 33, 34 stay
    // ordered.
    config->arrays.insert(at, std::move(array));
}

HevcIds hevcParameterSetIds(const QByteArray& nal) {
    HevcIds ids;
    // Ids are read after the two-byte header. A video or sequence set starts with a four-bit video
    // set id. A picture set starts with its own id and then its sequence set's, both Exp-Golomb.
    BitReader r(nal, 2);
    switch (hevcNalType(nal)) {
    case kHevcNalVps:
        ids.vps = int(r.bits(4));
        break;
    case kHevcNalSps: {
        ids.vps = int(r.bits(4));
        const int64_t maxSubLayersMinus1 = r.bits(3);
        // The sub-layer count is followed by the temporal id nesting flag, read and ignored. Any
        // failed read gives all three ids as -1.
        if (maxSubLayersMinus1 < 0 || r.bit() < 0 ||
            !skipProfileTierLevel(r, int(maxSubLayersMinus1)))
            return {};
        ids.sps = r.ue();
        break;
    }
    case kHevcNalPps:
        ids.pps = r.ue();
        ids.sps = r.ue();
        break;
    default:
        break;
    }
    return ids;
}

HevcIds unusedHevcIds(const HevcConfig& config) {
    // Units without a given id add -1 to that set, which is harmless because only positive ids are
    // looked up.
    std::set<int> vps, sps, pps;
    for (const HevcConfig::Array& array : config.arrays)
        for (const QByteArray& unit : array.units) {
            const HevcIds ids = hevcParameterSetIds(unit);
            vps.insert(ids.vps);
            sps.insert(ids.sps);
            pps.insert(ids.pps);
        }
    HevcIds free;
    // Any free video set id from 1 will do, because that field is a fixed four bits and its length
    // never changes.
    for (int id = 1; id <= kMaxVpsId && free.vps < 0; ++id)
        if (!vps.count(id))
            free.vps = id;
    // 15 is the only sequence set id with a 9-bit code: ids 7 to 14 take 7 bits, and none goes
    // above 15.
    if (!sps.count(kMaxSpsId))
        free.sps = kMaxSpsId;
    // Picture set ids 15 to 30 all have 9-bit codes; the first free one is taken.
    for (int id = kFirstLongId; id <= std::min(kLastLongId, kMaxPpsId) && free.pps < 0; ++id)
        if (!pps.count(id))
            free.pps = id;
    return free;
}

QByteArray withHevcIds(const QByteArray& nal, const HevcIds& to) {
    const int type = hevcNalType(nal);
    BitReader r(nal, 2);
    BitWriter w;
    switch (type) {
    case kHevcNalVps:
        // Only a video set id of 0 is replaced, giving the four bits the id from to.
        if (r.bits(4) != 0)
            return {};
        w.bits(uint32_t(to.vps), 4);
        return replaceBits(nal, 0, 4, w);
    case kHevcNalSps: {
        // Video set id, no sub-layers, then 96 bits of profile, tier and level before the id.
        if (r.bits(4) != 0 || r.bits(3) != 0 || r.bit() < 0 || !r.skip(96) || r.bit() != 1)
            return {};
        // The check above requires video set id 0, no sub-layers, and sequence set id 0 (a single
        // 1 bit) right after the profile bits: 4 + 3 + 1 + 96 = 104. The four-bit video id is
        // replaced first without moving anything, so the sequence id is still at bit 104.
        const QByteArray withVps = [&] {
            BitWriter v;
            v.bits(uint32_t(to.vps), 4);
            return replaceBits(nal, 0, 4, v);
        }();
        w.ue(uint32_t(to.sps));
        return replaceBits(withVps, 104, 1, w);
    }
    case kHevcNalPps:
        // Two leading 1 bits mean picture set id 0 and sequence set id 0. Both codes are replaced
        // together over those two bits.
        if (r.bit() != 1 || r.bit() != 1)
            return {};
        w.ue(uint32_t(to.pps));
        w.ue(uint32_t(to.sps));
        return replaceBits(nal, 0, 2, w);
    default:
        break;
    }
    // A type below 0 means a unit too short to have a header; types above 31 carry no ids and are
    // returned unchanged.
    if (type < 0 || type > kLastVcl)
        return nal; // neither set nor slice: no id in it
    // first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag in random access
    // pictures, then the picture set's id.
    const size_t at = type >= kFirstIrap && type <= kLastIrap ? 2 : 1;
    // Example: an IDR slice (type 19) starts with first_slice_segment_in_pic_flag and
    // no_output_of_prior_pics_flag, so its picture set id sits at bit 2. A trailing picture's sits
    // at bit 1.
    if (!r.skip(at) || r.bit() != 1)
        return {};
    w.ue(uint32_t(to.pps));
    return replaceBits(nal, at, 1, w);
}

bool holdsHevcIdrSlice(const uint8_t* data, size_t size, int lengthSize) {
    return holdsUnitOf(data, size, lengthSize, {kNalIdrWithLeading, kNalIdrNoLeading});
}

bool holdsHevcRandomAccessSlice(const uint8_t* data, size_t size, int lengthSize) {
    return holdsUnitOf(data, size, lengthSize, {kNalIdrWithLeading, kNalIdrNoLeading, kNalCra});
}

// For each CRA unit, keeps the forbidden bit and the top layer id bit (mask 0x81) and writes type
// 18 into the six type bits. The second header byte is left untouched.
void markCraAsBrokenLink(uint8_t* data, size_t size, int lengthSize) {
    // A sample that does not parse gives no units and is left as it is.
    for (const UnitSpan& unit : lengthPrefixedUnits(data, size, lengthSize))
        if (typeAt(data, unit.start) == kNalCra)
            data[unit.start] = uint8_t((data[unit.start] & 0x81) | kNalBlaNoLeading << 1);
}

} // namespace vorlin::media
