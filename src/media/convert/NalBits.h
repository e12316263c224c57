#pragma once

// NAL units as H.264 and HEVC write them: samples split into their units (with start codes or
// with lengths) and joined again, and the bits of a unit's payload, with emulation prevention
// bytes taken out to read and put back after a change, and Exp-Golomb codes.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlin::media {

// Where each unit of a sample with lengths of lengthSize bytes lies (its header's first byte
// on), without copying it; empty when the sample does not parse.
struct UnitSpan {
    size_t start;
    size_t size;
};
std::vector<UnitSpan> lengthPrefixedUnits(const uint8_t* data, size_t size, int lengthSize);

// NAL units of a sample: with start codes (Annex B) or with lengths of lengthSize bytes.
// A sample that does not parse gives an empty list.
std::vector<QByteArray> splitAnnexB(const uint8_t* data, size_t size);
std::vector<QByteArray> splitLengthPrefixed(const uint8_t* data, size_t size, int lengthSize);
bool startsWithStartCode(const uint8_t* data, size_t size);
QByteArray joinLengthPrefixed(const std::vector<QByteArray>& units, int lengthSize);

// The payload from byte from on, without its emulation prevention bytes.
std::vector<uint8_t> unescapePayload(const QByteArray& nal, int from);
// Payload bytes with emulation prevention bytes put back, so that no start code can appear.
QByteArray escapePayload(const std::vector<uint8_t>& rbsp);

class BitReader {
public:
    BitReader(const QByteArray& nal, int from) : bytes_(unescapePayload(nal, from)) {}
    explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // -1 past the end.
    int bit();
    // n bits (n <= 32) as a number; -1 past the end.
    int64_t bits(int n);
    bool skip(size_t n);
    // -1 when the code runs past the end or is too long to be an id.
    int ue();
    size_t position() const { return pos_; }
    size_t size() const { return bytes_.size() * 8; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Bits written one after another; whole bytes come out.
class BitWriter {
public:
    void bit(int b);
    void bits(uint32_t value, int n);
    void ue(uint32_t value);
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return size_; }

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
};

} // namespace vorlin::media
