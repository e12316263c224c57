#pragma once

// What a frame-accurate cut needs to know of the copied video's codec: how its configuration
// record holds parameter sets, where decoding may start afresh, which encoder re-encodes the
// parts around the cut and how the parts' parameter sets join the record under ids the source
// does not use. H.264 and HEVC.
//
// Threads: owned by the conversion thread.

#include "media/FFmpegPtr.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace vorlin::media {

class CutCodec {
public:
    virtual ~CutCodec() = default;

    // Reads the source's configuration record and checks that a part can match the source.
    // Empty when it can, else why not.
    virtual QString readSource(const AVCodecParameters* par) = 0;
    // The length of the sample's unit lengths, as the source stores them.
    virtual int nalLengthSize() const = 0;
    // Whether decoding can start afresh at a sample (once it is marked so by
    // markSpliceStart, when it needs to be).
    virtual bool startsAfresh(const AVPacket* pkt) const = 0;
    // The first copied key frame, right after re-encoded pictures: marks it as the start of a
    // new sequence where its codec needs that said.
    virtual void markSpliceStart(AVPacket* /*pkt*/) const {}
    // Whether a decoder may drop a key frame's leading pictures, so that the first copied key
    // frame's can be left out (no later picture refers to them).
    virtual bool dropsLeadingPictures() const { return false; }
    virtual const char* encoderName() const = 0;
    // The encoder options of a part (0: head, 1: tail).
    virtual void partOptions(int part, Dictionary& opts) = 0;
    // Takes a part's parameter sets as its encoder declared them into the record. Empty on
    // success, else why not.
    virtual QString addPart(int part, const std::vector<QByteArray>& sets) = 0;
    // A part's sample as the output stores it.
    virtual std::vector<QByteArray> partUnits(std::vector<QByteArray> units) const = 0;
    // The output's configuration record: the source's parameter sets and the parts'.
    virtual QByteArray record() const = 0;
};

// Null when frames of this codec are not cut.
std::unique_ptr<CutCodec> cutCodecFor(AVCodecID codec);

} // namespace vorlin::media
