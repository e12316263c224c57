#include "media/convert/H264Units.h"

#include "media/convert/NalBits.h"

namespace vorlin::media {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalIdr = 5;
constexpr int kMaxParameterSetId = 31;

int nalType(const QByteArray& nal) {
    return nal.isEmpty() ? -1 : uint8_t(nal[0]) & 0x1f;
}

int readLength(const uint8_t* p, int size) {
    int v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

bool parseAvcConfig(const uint8_t* data, size_t size, AvcConfig* out) {
    if (!data || size < 7 || data[0] != 1)
        return false;
    AvcConfig c;
    c.head = QByteArray(reinterpret_cast<const char*>(data), 4);
    c.nalLengthSize = (data[4] & 3) + 1;
    size_t pos = 5;
    const auto readSets = [&](int count, std::vector<QByteArray>* sets) {
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > size)
                return false;
            const size_t len = size_t(data[pos]) << 8 | data[pos + 1];
            pos += 2;
            if (len == 0 || pos + len > size)
                return false;
            sets->emplace_back(reinterpret_cast<const char*>(data + pos), int(len));
            pos += len;
        }
        return true;
    };
    if (!readSets(data[pos++] & 0x1f, &c.sps) || pos >= size || !readSets(data[pos++], &c.pps))
        return false;
    c.trailer = QByteArray(reinterpret_cast<const char*>(data + pos), int(size - pos));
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
    out += char(0xe0 | int(config.sps.size()));
    writeSets(config.sps);
    out += char(config.pps.size());
    writeSets(config.pps);
    out += config.trailer;
    return out;
}

int parameterSetId(const QByteArray& nal) {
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

bool startsWithStartCode(const uint8_t* data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

std::vector<QByteArray> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<QByteArray> units;
    if (!startsWithStartCode(data, size))
        return units;
    std::vector<size_t> starts; // where each unit begins, just after its start code
    for (size_t i = 0; i + 3 <= size;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k];
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
        // A unit never ends in a zero byte: zeros before a start code belong to the code.
        while (k + 1 < starts.size() && end > begin && data[end - 1] == 0)
            --end;
        if (end > begin)
            units.emplace_back(reinterpret_cast<const char*>(data + begin), int(end - begin));
    }
    return units;
}

std::vector<QByteArray> splitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize) {
    std::vector<QByteArray> units;
    size_t pos = 0;
    while (pos < size) {
        if (pos + size_t(lengthSize) > size)
            return {};
        const size_t len = size_t(readLength(data + pos, lengthSize));
        pos += size_t(lengthSize);
        if (len == 0 || pos + len > size)
            return {};
        units.emplace_back(reinterpret_cast<const char*>(data + pos), int(len));
        pos += len;
    }
    return units;
}

QByteArray joinLengthPrefixed(const std::vector<QByteArray>& units, int lengthSize) {
    QByteArray out;
    for (const QByteArray& unit : units) {
        for (int i = lengthSize - 1; i >= 0; --i)
            out += char((unit.size() >> (8 * i)) & 0xff);
        out += unit;
    }
    return out;
}

bool holdsIdrSlice(const uint8_t* data, size_t size, int lengthSize) {
    for (const QByteArray& unit : splitLengthPrefixed(data, size, lengthSize))
        if (nalType(unit) == kNalIdr)
            return true;
    return false;
}

} // namespace vorlin::media
