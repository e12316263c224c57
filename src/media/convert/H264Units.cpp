/*
 * Reads and rewrites the avcC record that MP4 and Matroska keep for H.264, and inspects its
 * parameter sets and length-prefixed samples. parseAvcConfig splits the record into its fixed
 * head, its sequence and picture parameter sets and whatever follows. writeAvcConfig joins these
 * back, so a record can be parsed, given further sets and written out again. The id helpers let an
 * added parameter set take an id none of the record's sets declares.
 */
#include "media/convert/H264Units.h"

#include "media/convert/NalBits.h"

namespace vorlin::media {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalIdr = 5;
constexpr int kMaxParameterSetId = 31;

int nalType(const QByteArray& nal) {
    // The low five bits of the first header byte are the NAL unit type; -1 marks an empty unit.
    return nal.isEmpty() ? -1 : uint8_t(nal[0]) & 0x1f;
}

} // namespace

bool parseAvcConfig(const uint8_t* data, size_t size, AvcConfig* out) {
    if (!data || size < 7 || data[0] != 1)
        return false;
    AvcConfig c;
    c.head = QByteArray(reinterpret_cast<const char*>(data), 4);
    // The low two bits hold the prefix size minus one, so 3 means four-byte length prefixes.
    c.nalLengthSize = (data[4] & 3) + 1;
    size_t pos = 5;
    const auto readSets = [&](int count, std::vector<QByteArray>* sets) {
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > size)
                return false;
            // Each set is preceded by a big-endian 16-bit length. An empty set, or one running
            // past the record, fails the parse.
            const size_t len = size_t(data[pos]) << 8 | data[pos + 1];
            pos += 2;
            if (len == 0 || pos + len > size)
                return false;
            sets->emplace_back(reinterpret_cast<const char*>(data + pos), int(len));
            pos += len;
        }
        return true;
    };
    // The sequence set count is the low five bits of its byte. The picture set count is a full
    // byte and must be present.
    if (!readSets(data[pos++] & 0x1f, &c.sps) || pos >= size || !readSets(data[pos++], &c.pps))
        return false;
    c.trailer = QByteArray(reinterpret_cast<const char*>(data + pos), int(size - pos));
    // A record without sequence sets, or with three-byte prefixes, is refused.
    if (c.sps.empty() || c.nalLengthSize == 3)
        return false;
    *out = std::move(c);
    return true;
}

QByteArray writeAvcConfig(const AvcConfig& config) {
    QByteArray out = config.head;
    out += char(0xfc | (config.nalLengthSize - 1));
    const auto writeSets = [&](const std::vector<QByteArray>& sets) {
        for (const QByteArray& set : sets) {
            out += char(set.size() >> 8);
            out += char(set.size() & 0xff);
            out += set;
        }
    };
    // The count and length-size bytes carry reserved high bits, written as ones: 0xe0 above five
    // count bits, 0xfc above two length bits.
    out += char(0xe0 | int(config.sps.size()));
    writeSets(config.sps);
    out += char(config.pps.size());
    writeSets(config.pps);
    out += config.trailer;
    return out;
}

int parameterSetId(const QByteArray& nal) {
    // Byte 0 is the header and bytes 1 to 3 are profile, constraint flags and level, so the
    // Exp-Golomb sequence set id starts at byte 4.
    if (nalType(nal) == kNalSps)
        return nal.size() >= 4 ? BitReader(nal, 4).ue() : -1; // after profile, flags, level
    if (nalType(nal) == kNalPps)
        return BitReader(nal, 1).ue();
    return -1;
}

int unusedParameterSetId(const AvcConfig& config) {
    for (int id = 1; id <= kMaxParameterSetId; ++id) {
        bool used = false;
        for (const auto* sets : {&config.sps, &config.pps})
            for (const QByteArray& set : *sets)
                used = used || parameterSetId(set) == id;
        if (!used)
            return id;
    }
    return -1;
}

bool holdsIdrSlice(const uint8_t* data, size_t size, int lengthSize) {
    for (const QByteArray& unit : splitLengthPrefixed(data, size, lengthSize))
        if (nalType(unit) == kNalIdr)
            return true;
    return false;
}

} // namespace vorlin::media
