#include "media/convert/CutCodec.h"

#include "media/convert/H264Units.h"
#include "media/convert/HevcUnits.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace vorlin::media {

namespace {

QString pixelFormatRefusal(AVPixelFormat format) {
    return QString("its pixel format (%1) cannot be matched")
        .arg(QString::fromLatin1(av_get_pix_fmt_name(format)));
}

// H.264: each part declares a sequence and picture parameter set id of its own (x264's
// sps-id), both kept in the record beside the source's.
class AvcCut : public CutCodec {
public:
    QString readSource(const AVCodecParameters* par) override {
        if (!parseAvcConfig(par->extradata, size_t(par->extradata_size), &config_))
            return QStringLiteral("its decoder configuration could not be read");
        const auto format = static_cast<AVPixelFormat>(par->format);
        if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P)
            return pixelFormatRefusal(format);
        profile_ = x264Profile(par->profile);
        if (!profile_)
            return QStringLiteral("its profile cannot be matched");
        return {};
    }
    int nalLengthSize() const override { return config_.nalLengthSize; }
    bool startsAfresh(const AVPacket* pkt) const override {
        return holdsIdrSlice(pkt->data, size_t(pkt->size), config_.nalLengthSize);
    }
    const char* encoderName() const override { return "libx264"; }
    void partOptions(int part, Dictionary& opts) override {
        if (ids_[part] < 0)
            ids_[part] = unusedParameterSetId(config_);
        opts.set("profile", profile_);
        opts.set("x264-params", QString("sps-id=%1").arg(ids_[part]));
    }
    QString addPart(int part, const std::vector<QByteArray>& sets) override {
        const int id = ids_[part];
        if (id < 0)
            return QStringLiteral("its parameter sets leave no id free for the re-encoded frames");
        bool gotSps = false;
        bool gotPps = false;
        for (const QByteArray& set : sets) {
            const int type = uint8_t(set[0]) & 0x1f;
            if (type == 7 && parameterSetId(set) == id) {
                config_.sps.push_back(set);
                gotSps = true;
            } else if (type == 8 && parameterSetId(set) == id) {
                config_.pps.push_back(set);
                gotPps = true;
            }
        }
        if (!gotSps || !gotPps)
            return QStringLiteral("its re-encoder gave no parameter sets of its own");
        return {};
    }
    std::vector<QByteArray> partUnits(std::vector<QByteArray> units) const override {
        return units;
    }
    QByteArray record() const override { return writeAvcConfig(config_); }

private:
    static const char* x264Profile(int profile) {
        switch (profile) {
        case FF_PROFILE_H264_BASELINE:
        case FF_PROFILE_H264_CONSTRAINED_BASELINE:
            return "baseline";
        case FF_PROFILE_H264_MAIN:
            return "main";
        case FF_PROFILE_H264_HIGH:
            return "high";
        default:
            return nullptr;
        }
    }

    AvcConfig config_;
    const char* profile_ = nullptr;
    int ids_[2] = {-1, -1};
};

// HEVC: x265 always writes ids 0. The parts' video, sequence and picture parameter sets and
// slices are rewritten to ids the source does not use, chosen so that the rest of each unit
// moves by whole bytes; both parts share them, as one encoder setting gives one set of each.
class HevcCut : public CutCodec {
public:
    QString readSource(const AVCodecParameters* par) override {
        if (!parseHevcConfig(par->extradata, size_t(par->extradata_size), &config_))
            return QStringLiteral("its decoder configuration could not be read");
        const auto format = static_cast<AVPixelFormat>(par->format);
        if (format == AV_PIX_FMT_YUV420P && par->profile == FF_PROFILE_HEVC_MAIN)
            profile_ = "main";
        else if (format == AV_PIX_FMT_YUV420P10LE && par->profile == FF_PROFILE_HEVC_MAIN_10)
            profile_ = "main10";
        else if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUV420P10LE)
            return pixelFormatRefusal(format);
        else
            return QStringLiteral("its profile cannot be matched");
        ids_ = unusedHevcIds(config_);
        if (ids_.vps < 0 || ids_.sps < 0 || ids_.pps < 0)
            return QStringLiteral("its parameter sets leave no id free for the re-encoded frames");
        return {};
    }
    int nalLengthSize() const override { return config_.nalLengthSize; }
    // IDR pictures, and CRA pictures, which open a sequence as a broken link (BLA) once
    // relabelled; the first copied one's leading pictures are left out.
    bool startsAfresh(const AVPacket* pkt) const override {
        return holdsHevcRandomAccessSlice(pkt->data, size_t(pkt->size), config_.nalLengthSize);
    }
    // No trailing picture may refer to a leading one, and a decoder drops a broken link's.
    bool dropsLeadingPictures() const override { return true; }
    void markSpliceStart(AVPacket* pkt) const override {
        markCraAsBrokenLink(pkt->data, size_t(pkt->size), config_.nalLengthSize);
    }
    const char* encoderName() const override { return "libx265"; }
    void partOptions(int, Dictionary& opts) override {
        opts.set("profile", profile_);
        // Closed groups whose key frames are IDR pictures, no version notice in the stream.
        opts.set("x265-params", "open-gop=0:info=0:log-level=error");
    }
    QString addPart(int, const std::vector<QByteArray>& sets) override {
        std::vector<QByteArray> rewritten;
        for (const QByteArray& set : sets) {
            const int type = hevcNalType(set);
            if (type != kHevcNalVps && type != kHevcNalSps && type != kHevcNalPps)
                continue;
            QByteArray unit = withHevcIds(set, ids_);
            if (unit.isEmpty())
                return QStringLiteral("its re-encoder's parameter sets cannot take ids of their "
                                      "own");
            rewritten.push_back(std::move(unit));
        }
        if (rewritten.size() < 3)
            return QStringLiteral("its re-encoder gave no parameter sets of its own");
        if (!partSets_.empty())
            return rewritten == partSets_ ? QString()
                                          : QStringLiteral("its re-encoded parts declared "
                                                           "different parameter sets");
        partSets_ = rewritten;
        for (const QByteArray& unit : rewritten)
            addHevcParameterSet(&config_, unit);
        return {};
    }
    std::vector<QByteArray> partUnits(std::vector<QByteArray> units) const override {
        for (QByteArray& unit : units) {
            unit = withHevcIds(unit, ids_);
            if (unit.isEmpty())
                return {};
        }
        return units;
    }
    QByteArray record() const override { return writeHevcConfig(config_); }

private:
    HevcConfig config_;
    const char* profile_ = nullptr;
    HevcIds ids_;
    std::vector<QByteArray> partSets_;
};

} // namespace

std::unique_ptr<CutCodec> cutCodecFor(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_H264:
        return std::make_unique<AvcCut>();
    case AV_CODEC_ID_HEVC:
        return std::make_unique<HevcCut>();
    default:
        return nullptr;
    }
}

} // namespace vorlin::media
