#pragma once

// HEVC as MP4 and Matroska store it: the decoder configuration record (hvcC) with its arrays
// of parameter sets, and the ids those sets and the slices refer by. Pure byte handling, used
// to splice re-encoded frames into a copied stream.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace vorlin::media {

inline constexpr int kHevcNalVps = 32;
inline constexpr int kHevcNalSps = 33;
inline constexpr int kHevcNalPps = 34;

struct HevcConfig {
    QByteArray head; // the fields before the arrays (profile, level, formats, length size)
    int nalLengthSize = 4;
    struct Array {
        uint8_t typeByte = 0; // completeness flag and NAL unit type
        std::vector<QByteArray> units;
        int type() const { return typeByte & 0x3f; }
    };
    std::vector<Array> arrays;
};

// False when data is not a well-formed configuration record.
bool parseHevcConfig(const uint8_t* data, size_t size, HevcConfig* out);
QByteArray writeHevcConfig(const HevcConfig& config);
// Adds a parameter set to the array of its type (made when missing).
void addHevcParameterSet(HevcConfig* config, const QByteArray& nal);

int hevcNalType(const QByteArray& nal);

// The ids of a parameter set or slice: a video parameter set's own; a sequence parameter set's
// and the video set it names; a picture parameter set's and the sequence set it names. -1
// where a unit has none or it is unreadable.
struct HevcIds {
    int vps = -1;
    int sps = -1;
    int pps = -1;
};
HevcIds hevcParameterSetIds(const QByteArray& nal);

// Ids no parameter set of config uses whose codes are a whole byte longer than id 0's, so that
// a unit written with ids 0 can take them with the rest of its bits moved by whole bytes:
// sequence set 15, a picture set from 15 to 30, any free video set id. A field is -1 when no
// such id is free.
HevcIds unusedHevcIds(const HevcConfig& config);

// A unit written with ids 0 (parameter sets, slices, anything else as it is) with the ids of
// to instead. Empty when the unit does not have the form that allows it (ids other than 0,
// sub-layers in a sequence set).
QByteArray withHevcIds(const QByteArray& nal, const HevcIds& to);

// Whether a length-prefixed sample holds an IDR slice.
bool holdsHevcIdrSlice(const uint8_t* data, size_t size, int lengthSize);
// Whether it holds an IDR or CRA slice: a picture decoding may start at.
bool holdsHevcRandomAccessSlice(const uint8_t* data, size_t size, int lengthSize);
// Relabels a sample's CRA slices as BLA without leading pictures (in place): a decoder then
// starts a new sequence there, as after an IDR, rather than carrying picture order and
// parameter sets over from the pictures before. Only for a CRA whose leading pictures, if any,
// are left out of the stream.
void markCraAsBrokenLink(uint8_t* data, size_t size, int lengthSize);

} // namespace vorlin::media
