#pragma once

// H.264 as MP4 and Matroska store it: the decoder configuration record (avcC) with its
// parameter sets, and samples as length-prefixed NAL units. Pure byte handling, used to splice
// re-encoded frames into a copied stream.

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace vorlin::media {

struct AvcConfig {
    int nalLengthSize = 4;
    QByteArray head;    // version, profile, compatibility and level bytes
    QByteArray trailer; // what follows the parameter sets (the High profiles' extension)
    std::vector<QByteArray> sps;
    std::vector<QByteArray> pps;
};

// False when data is not a well-formed configuration record.
bool parseAvcConfig(const uint8_t* data, size_t size, AvcConfig* out);
QByteArray writeAvcConfig(const AvcConfig& config);

// The id a sequence or picture parameter set declares (-1 when unreadable).
int parameterSetId(const QByteArray& nal);
// The smallest id from 1 that none of config's parameter sets uses; -1 when all 32 are used.
int unusedParameterSetId(const AvcConfig& config);

// Whether a length-prefixed sample holds an IDR slice: decoding may start there without any
// earlier picture, and no later picture refers back across it.
bool holdsIdrSlice(const uint8_t* data, size_t size, int lengthSize);

} // namespace vorlin::media
