/*
 * Cuts an H.264 or HEVC stream to the frame. prepare runs once before the conversion: it rejects
 * streams the cut codec cannot handle or that are interlaced, scans the source's packets around
 * the cut through its own input, and builds a CutPlan. It then opens the head and tail encoders
 * once, only to record their parameter sets, which configure writes into the output stream.
 * onPacket then gets every source packet in decode order and does one of three things: it feeds
 * the head or tail decoder, clones and writes the packet, or skips it. finish drains what the
 * parts still hold. prepare reports failure as text, while the later steps throw through fail.
 */
#include "media/convert/SmartCut.h"

#include "media/Decoder.h"
#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"
#include "media/convert/NalBits.h"

namespace vorlin::media {

namespace {

// The re-encoded parts are short and sit beside copied pictures: a high quality (above 45 dB
// PSNR on test pictures), at a quick preset since they hold up to a group of pictures each.
constexpr char kPartQuality[] = "16";
constexpr char kPartPreset[] = "veryfast";

} // namespace

// The stream pointer is kept, because scan, openEncoder and begin read its index, time base and
// codec parameters.
QString SmartCut::prepare(const AVStream* st) {
    st_ = st;
    const AVCodecParameters* par = st->codecpar;
    // cutCodecFor gives null for any codec it has no cut helper for; the message names H.264 and
    // HEVC.
    codec_ = cutCodecFor(par->codec_id);
    if (!codec_)
        return QStringLiteral("only H.264 and HEVC are cut to the frame without re-encoding "
                              "them whole");
    // An unknown field order is treated as progressive; only known interlaced orders are refused.
    if (par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE)
        return QStringLiteral("its pictures are interlaced");
    if (const QString why = codec_->readSource(par); !why.isEmpty())
        return why;

    // Both trim points are in the stream's time base, and end may be kNoEnd.
    const int64_t start = task_.trimStartIn(st->time_base);
    const int64_t end = task_.trimEndIn(st->time_base);
    std::vector<ScannedPacket> packets;
    if (const QString why = scan(start, end, &packets); !why.isEmpty())
        return why;
    // A non-empty refusal from planCut stops the cut before any encoder is opened.
    plan_ = planCut(packets, start, end, codec_->dropsLeadingPictures());
    if (!plan_.refusal.isEmpty())
        return plan_.refusal;

    // The head's index is 0 and the tail's is 1. addPart and partOptions receive the index, so the
    // two parts can be set up differently.
    if (plan_.hasHead()) {
        head_.from = plan_.start;
        head_.to = plan_.headEndPts;
        head_.delay = plan_.headDelay;
        head_.index = 0;
        if (const QString why = openPart(head_); !why.isEmpty())
            return why;
    }
    if (plan_.hasTail()) {
        tail_.from = plan_.tailFromPts;
        tail_.to = plan_.end;
        tail_.delay = plan_.tailDelay;
        tail_.index = 1;
        if (const QString why = openPart(tail_); !why.isEmpty())
            return why;
    }
    return {};
}

// Uses its own input context, freed when ic goes out of scope, and reads only this stream. The
// packets it collects hold times and key flags but no data.
QString SmartCut::scan(int64_t start, int64_t end, std::vector<ScannedPacket>* packets) const {
    QString error;
    InputContextPtr ic =
        openInputFile(task_.in.InputFileName, task_.in.ForcedFormat, nullptr, nullptr, &error);
    if (!ic)
        return error;
    // Other streams are discarded so the demuxer skips them. The stream_index test below still
    // guards against any that get through.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        ic->streams[i]->discard = int(i) == st_->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    // With a start past the file's beginning, the scan first seeks toward the cut instead of
    // reading from the start. The time is in microseconds and adds the file's own start time.
    if (task_.startUs > 0) {
        const int64_t ts = task_.fileStartUs + task_.startUs;
        if (seekToShow(ic.get(), st_->index, ts) < 0)
            return QStringLiteral("the file cannot be searched to the cut");
    }
    PacketPtr pkt(av_packet_alloc());
    if (!pkt)
        return avErrorText(AVERROR(ENOMEM));
    // Until a key frame after the end (or, when the stream is copied to its end, the key frame
    // after the first one inside the cut, so that its leading pictures are seen): what lies
    // between is all the plan needs.
    bool pastEnd = false;
    bool keyInside = false;
    for (;;) {
        const int rc = av_read_frame(ic.get(), pkt.get());
        // End of file is not an error: the plan gets the packets read so far.
        if (rc == AVERROR_EOF)
            return {};
        if (rc < 0)
            return QString("its packets could not be read: %1").arg(avErrorText(rc));
        if (pkt->stream_index != st_->index) {
            av_packet_unref(pkt.get());
            continue;
        }
        ScannedPacket p;
        p.pts = pkt->pts;
        p.dts = pkt->dts;
        p.key = pkt->flags & AV_PKT_FLAG_KEY;
        // Only key packets are asked whether they start afresh, so a non-key packet never has idr
        // set.
        p.idr = p.key && codec_->startsAfresh(pkt.get());
        av_packet_unref(pkt.get());
        packets->push_back(p);
        // The test runs before the flags are updated, and the packet is already stored. Take key
        // frames at pts 0, 50 and 100, start 20 and end 60. The packet at pts 60 sets pastEnd, and
        // the key frame at 100 is stored and ends the scan. With no end, the key frame at 50 sets
        // keyInside and the one at 100 ends it.
        if (p.key && (end == kNoEnd ? keyInside : pastEnd))
            return {};
        keyInside = keyInside || (p.key && p.pts >= start);
        pastEnd = pastEnd || (end != kNoEnd && p.pts >= end);
    }
}

// Opens the part's encoder only to learn its parameter sets, taken from Annex B extradata; other
// extradata gives no sets. The parameter sets are then registered with the codec helper.
QString SmartCut::openPart(Part& part) {
    if (const QString why = openEncoder(part); !why.isEmpty())
        return why;
    AVCodecContext* enc = part.enc.get();
    part.sets = startsWithStartCode(enc->extradata, size_t(enc->extradata_size))
                    ? splitAnnexB(enc->extradata, size_t(enc->extradata_size))
                    : std::vector<QByteArray>{};
    if (const QString why = codec_->addPart(part.index, part.sets); !why.isEmpty())
        return why;
    // Encoders and decoders hold many pictures: each part opens its own when it begins, and
    // closes them when it ends.
    part.enc.reset();
    return {};
}

// Copies the source's size, pixel format, colour description and level, so the re-encoded pictures
// fit between copied ones. The time base is the stream's, so encoded times need no rescaling
// before write.
QString SmartCut::openEncoder(Part& part) const {
    const AVCodecParameters* par = st_->codecpar;
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_->encoderName());
    if (!codec)
        return QString("this FFmpeg has no %1 encoder").arg(codec_->encoderName());
    part.enc.reset(avcodec_alloc_context3(codec));
    if (!part.enc)
        return avErrorText(AVERROR(ENOMEM));
    AVCodecContext* enc = part.enc.get();
    enc->width = par->width;
    enc->height = par->height;
    enc->pix_fmt = static_cast<AVPixelFormat>(par->format);
    enc->time_base = st_->time_base;
    // The average frame rate is used when it is known; otherwise the real base frame rate is.
    enc->framerate = st_->avg_frame_rate.num > 0 ? st_->avg_frame_rate : st_->r_frame_rate;
    enc->sample_aspect_ratio = par->sample_aspect_ratio;
    enc->color_range = par->color_range;
    enc->color_primaries = par->color_primaries;
    enc->color_trc = par->color_trc;
    enc->colorspace = par->color_space;
    enc->chroma_sample_location = par->chroma_location;
    enc->max_b_frames = 0; // decode order is display order: the part's times stay simple
    if (par->level > 0)
        enc->level = par->level;
    // The global-header flag makes the encoder put its parameter sets in extradata, where openPart
    // and begin read them.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Dictionary opts;
    opts.set("preset", kPartPreset);
    opts.set("crf", kPartQuality);
    // partOptions can add to or change the shared preset and quality for this part's index.
    codec_->partOptions(part.index, opts);
    if (const int rc = avcodec_open2(enc, codec, &opts.d); rc < 0)
        return QString("its re-encoder did not open: %1").arg(withLog(rc));
    return {};
}

// Does nothing once the decoder is open, so decodeInto can call it for every packet. The encoder
// is opened again here because openPart closed the one used during prepare.
void SmartCut::begin(Part& part) {
    if (part.dec)
        return;
    QString error;
    part.dec = openDecoder(st_, DecoderThreads::Many, nullptr, &error);
    if (!part.dec)
        fail(QString("Cannot decode the pictures around the cut: %1").arg(error));
    if (const QString why = openEncoder(part); !why.isEmpty())
        fail(QString("Cannot re-encode the pictures around the cut: %1").arg(why));
    const AVCodecContext* enc = part.enc.get();
    // The same settings give the same parameter sets: the ones the file's header declares.
    if (splitAnnexB(enc->extradata, size_t(enc->extradata_size)) != part.sets)
        fail(QStringLiteral("Cannot re-encode the pictures around the cut: the encoder's "
                            "parameter sets changed"));
}

// The record comes from the codec helper, which holds the source's parameter sets and the parts'.
// The old extradata is freed and its size zeroed first, so fail leaves no size pointing at freed
// memory. The padding is zeroed, as FFmpeg's readers expect.
void SmartCut::configure(AVStream* ost) const {
    const QByteArray record = codec_->record();
    AVCodecParameters* par = ost->codecpar;
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(record.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        fail(avErrorText(AVERROR(ENOMEM)));
    memcpy(par->extradata, record.constData(), size_t(record.size()));
    par->extradata_size = int(record.size());
}

// Packets past lastDts end the cut: finish writes what the parts hold, and every later call
// returns at once.
void SmartCut::onPacket(const AVPacket* pkt, const Writer& write) {
    if (done_)
        return;
    const int64_t dts = pkt->dts;
    if (dts > plan_.lastDts) {
        finish(write);
        return;
    }
    // The head decodes from its key frame up to the first copied packet, and on through that
    // packet's leading pictures. Those leading packets are decoded here and may still be copied
    // below.
    if (plan_.hasHead() && (dts < plan_.copyFromDts || dts <= plan_.leadingToDts))
        decodeInto(head_, pkt, write);
    // Packets before the first copied one, and leading pictures the plan drops, are never copied.
    if (dts < plan_.copyFromDts || plan_.dropsLeading(dts))
        return;
    // The tail's decoding can start while packets are still being copied, because its re-encoded
    // pictures begin later, at tailFromDts.
    if (plan_.hasTail() && dts >= plan_.tailDecodeFromDts)
        decodeInto(tail_, pkt, write);
    // From tailFromDts on, the tail's pictures replace the copies. A packet shown at or after the
    // end is not written.
    if (dts >= plan_.tailFromDts || pkt->pts >= plan_.end)
        return;
    PacketPtr copy(av_packet_clone(pkt));
    // Only the first copied packet after a head gets changed, so only that one needs its own
    // writable data.
    if (!copy ||
        (dts == plan_.copyFromDts && plan_.hasHead() && av_packet_make_writable(copy.get()) < 0))
        fail(avErrorText(AVERROR(ENOMEM)));
    if (dts == plan_.copyFromDts && plan_.hasHead())
        codec_->markSpliceStart(copy.get());
    if (plan_.hasHead() && !head_.drained) {
        // The head still waits for the key frame's leading pictures: the key frame is written
        // after it.
        if (dts <= plan_.leadingToDts) {
            waiting_ = std::move(copy);
            return;
        }
        // The first packet past the leading pictures: the head is drained and the waiting key
        // frame written before this packet.
        endHead(write);
    }
    write(copy.get());
}

void SmartCut::endHead(const Writer& write) {
    drain(head_, write);
    if (waiting_)
        write(waiting_.get());
    waiting_.reset();
}

// Can be called from onPacket or by the caller, and the drained flags keep each part from draining
// twice. done_ makes onPacket ignore every later packet.
void SmartCut::finish(const Writer& write) {
    if (plan_.hasHead() && !head_.drained)
        endHead(write);
    if (plan_.hasTail() && !tail_.drained)
        drain(tail_, write);
    done_ = true;
}

// A null packet flushes the decoder. Frames outside [from, to) are decoded only as references and
// are not encoded.
void SmartCut::decodeInto(Part& part, const AVPacket* pkt, const Writer& write) {
    begin(part);
    AVCodecContext* dec = part.dec.get();
    int rc = avcodec_send_packet(dec, pkt);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Cannot decode the pictures around the cut: %1").arg(withLog(rc)));
    FramePtr frame(av_frame_alloc());
    if (!frame)
        fail(avErrorText(AVERROR(ENOMEM)));
    while ((rc = avcodec_receive_frame(dec, frame.get())) >= 0) {
        const int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && pts >= part.from && pts < part.to) {
            frame->pts = pts;
            // Clearing the picture type lets the encoder choose frame types rather than follow the
            // source's.
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            encode(part, frame.get(), write);
        }
        av_frame_unref(frame.get());
    }
    // EAGAIN means the decoder wants more input, and EOF means it is flushed; any other code is a
    // failure.
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        fail(QString("Cannot decode the pictures around the cut: %1").arg(withLog(rc)));
}

// A null frame flushes the encoder. Each output packet's units are rewritten by partUnits and
// stored length-prefixed with the source's NAL length size, as copied samples are.
void SmartCut::encode(Part& part, const AVFrame* frame, const Writer& write) {
    AVCodecContext* enc = part.enc.get();
    int rc = avcodec_send_frame(enc, frame);
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Cannot re-encode the pictures around the cut: %1").arg(withLog(rc)));
    PacketPtr out(av_packet_alloc());
    if (!out)
        fail(avErrorText(AVERROR(ENOMEM)));
    while ((rc = avcodec_receive_packet(enc, out.get())) >= 0) {
        // As the copied samples are stored: units with lengths, not start codes.
        const std::vector<QByteArray> units =
            codec_->partUnits(startsWithStartCode(out->data, size_t(out->size))
                                  ? splitAnnexB(out->data, size_t(out->size))
                                  : splitLengthPrefixed(out->data, size_t(out->size), 4));
        // An empty result from partUnits means the units could not be given the part's own
        // parameter set ids.
        if (units.empty())
            fail(QStringLiteral("Cannot re-encode the pictures around the cut: its frames "
                                "cannot take parameter set ids of their own"));
        const QByteArray sample = joinLengthPrefixed(units, codec_->nalLengthSize());
        PacketPtr stored(av_packet_alloc());
        if (!stored || av_new_packet(stored.get(), int(sample.size())) < 0)
            fail(avErrorText(AVERROR(ENOMEM)));
        memcpy(stored->data, sample.constData(), size_t(sample.size()));
        // Copies the flags and side data; the times are then set by hand.
        av_packet_copy_props(stored.get(), out.get());
        stored->stream_index = st_->index;
        stored->pts = out->pts;
        // With no B-frames, pts rises from packet to packet, and dts is pts moved back by the
        // plan's delay. For example, with a delay of 1001, pts 3003 gives dts 2002.
        stored->dts = out->pts - part.delay;
        stored->duration = out->duration;
        write(stored.get());
        av_packet_unref(out.get());
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
        fail(QString("Cannot re-encode the pictures around the cut: %1").arg(withLog(rc)));
}

// drained is set first, so a part that no packet reached also counts as finished. The decoder is
// flushed before the encoder, so the last decoded frames are encoded before the encoder drains.
// Both contexts are then closed.
void SmartCut::drain(Part& part, const Writer& write) {
    part.drained = true;
    if (!part.dec)
        return; // no packet reached it
    decodeInto(part, nullptr, write);
    encode(part, nullptr, write);
    part.dec.reset();
    part.enc.reset();
}

} // namespace vorlin::media
