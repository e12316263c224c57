/*
 * Splits coded samples into NAL units and joins them again, and reads and writes the bits of a
 * unit's payload. splitAnnexB scans for three-byte start codes, lengthPrefixedUnits walks
 * big-endian length fields, and joinLengthPrefixed writes such fields back. BitReader works on a
 * payload that unescapePayload has stripped of emulation prevention bytes, and BitWriter output is
 * meant to pass through escapePayload before it is joined. Both classes take bits most significant
 * first.
 */
#include "media/convert/NalBits.h"

namespace vorlin::media {

bool startsWithStartCode(const uint8_t* data, size_t size) {
    return (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) ||
           (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

std::vector<QByteArray> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<QByteArray> units;
    if (!startsWithStartCode(data, size))
        return units;
    std::vector<size_t> starts; // where each unit begins, just after its start code
    // Only 00 00 01 is searched for, so a four-byte code is found at its last three bytes. For
    // example, 00 00 00 01 67 AA 00 00 01 68 gives starts 4 and 9.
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

std::vector<UnitSpan> lengthPrefixedUnits(const uint8_t* data, size_t size, int lengthSize) {
    std::vector<UnitSpan> units;
    for (size_t pos = 0; pos < size;) {
        // The whole sample must parse: a truncated length field, a zero length or a length past
        // the end empties the result. With lengthSize 4, 00 00 00 02 65 88 gives the single span
        // {4, 2}.
        if (pos + size_t(lengthSize) > size)
            return {};
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i)
            len = len << 8 | data[pos + size_t(i)];
        pos += size_t(lengthSize);
        if (len == 0 || len > size - pos)
            return {};
        units.push_back({pos, len});
        pos += len;
    }
    return units;
}

std::vector<QByteArray> splitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize) {
    std::vector<QByteArray> units;
    for (const UnitSpan& unit : lengthPrefixedUnits(data, size, lengthSize))
        units.emplace_back(reinterpret_cast<const char*>(data + unit.start), int(unit.size));
    return units;
}

QByteArray joinLengthPrefixed(const std::vector<QByteArray>& units, int lengthSize) {
    QByteArray out;
    for (const QByteArray& unit : units) {
        // Each length is written big-endian in lengthSize bytes, as lengthPrefixedUnits reads it.
        for (int i = lengthSize - 1; i >= 0; --i)
            out += char((unit.size() >> (8 * i)) & 0xff);
        out += unit;
    }
    return out;
}

std::vector<uint8_t> unescapePayload(const QByteArray& nal, int from) {
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(std::max(0, int(nal.size()) - from)));
    int zeros = 0;
    for (int i = from; i < nal.size(); ++i) {
        const uint8_t b = uint8_t(nal[i]);
        // A 03 after two zeros is dropped and the count restarts: 00 00 03 01 becomes 00 00 01,
        // and 00 00 03 00 00 03 loses both 03 bytes.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        bytes.push_back(b);
    }
    return bytes;
}

QByteArray escapePayload(const std::vector<uint8_t>& rbsp) {
    QByteArray out;
    out.reserve(int(rbsp.size() + rbsp.size() / 64 + 1));
    int zeros = 0;
    for (const uint8_t b : rbsp) {
        // A 03 goes in before any byte from 0 to 3 that follows two zeros: 00 00 01 becomes 00 00
        // 03 01.
        if (zeros >= 2 && b <= 3) {
            out += char(3);
            zeros = 0;
        }
        out += char(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // Trailing cabac_zero_words may not end the unit as they are.
    if (zeros >= 2)
        out += char(3);
    return out;
}

int BitReader::bit() {
    if (pos_ >= bytes_.size() * 8)
        return -1;
    const int b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
}

int64_t BitReader::bits(int n) {
    int64_t value = 0;
    for (int i = 0; i < n; ++i) {
        const int b = bit();
        // A short read returns -1, and the position has still moved to the end.
        if (b < 0)
            return -1;
        value = value << 1 | b;
    }
    return value;
}

bool BitReader::skip(size_t n) {
    // The position moves even past the end; the result is then false, and later reads return -1.
    pos_ += n;
    return pos_ <= bytes_.size() * 8;
}

int BitReader::ue() {
    int zeros = 0;
    // More than 16 leading zeros is rejected. Example: bits 00111 give zeros 2 and value 3, so the
    // result is (1 << 2) - 1 + 3 = 6.
    for (int b = bit(); b == 0; b = bit())
        if (++zeros > 16)
            return -1;
    if (pos_ > bytes_.size() * 8)
        return -1;
    const int64_t value = bits(zeros);
    if (value < 0)
        return -1;
    return (1 << zeros) - 1 + int(value);
}

void BitWriter::bit(int b) {
    // A zero byte is added at each byte boundary, so the last byte is padded with zero bits.
    if (size_ % 8 == 0)
        bytes_.push_back(0);
    if (b)
        bytes_.back() |= uint8_t(0x80 >> (size_ % 8));
    ++size_;
}

void BitWriter::bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i)
        bit(int(value >> i) & 1);
}

void BitWriter::ue(uint32_t value) {
    // Writes length zeros, then value + 1 in length + 1 bits, the inverse of BitReader::ue: value
    // 6 gives v 7, length 2 and the bits 00111.
    const uint32_t v = value + 1;
    int length = 0;
    while ((v >> length) > 1)
        ++length;
    bits(0, length);
    bits(v, length + 1);
}

} // namespace vorlin::media
