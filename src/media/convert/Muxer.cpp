/*
 * Builds one task's output container with FFmpeg and carries it to its end. create allocates the
 * muxer for the planned format and points its URL at the temporary name. addStream or
 * addCopiedStream add the streams, open opens the file and writes the header, encode and write
 * send the packets, and finish or finishStopped end the file. The OutputFile member owns the
 * temporary file on disk and removes it unless it is kept. headerWritten_, packets_ and
 * streamPackets_ record how far writing got, and finishStopped uses them to choose between keeping
 * and discarding.
 */
#include "media/convert/Muxer.h"

#include "media/convert/ConvertError.h"

#include <QFileInfo>

#include <cstring>

namespace vorlin::media {

bool wantsIndexFirst(const AVOutputFormat* format) {
    // A null or unnamed format counts as outside the family; names compare exactly, so any other
    // muxer name gives false.
    if (!format || !format->name)
        return false;
    static const char* const isoFamily[] = {"mp4", "ipod", "mov", "3gp", "3g2", "psp", "ismv"};
    for (const char* name : isoFamily)
        if (std::strcmp(format->name, name) == 0)
            return true;
    return false;
}

namespace {

// Per sample at most: size 4, time 8, composition offset 8, sync 4, and a chunk of its own
// (offset 8, map 12), with room to spare.
constexpr int64_t kIndexPerSample = 48;
// A track's headers, sample description without its codec record, edit list, language.
constexpr int64_t kIndexPerTrack = 4096;
// The movie header and the encoder's tag.
constexpr int64_t kIndexFixed = 4096;

// Each tag is charged 64 bytes plus twice its key and value lengths; key "language" with value
// "eng" counts 64 + 2 × 11 = 86 bytes. An empty dictionary gives 0.
int64_t tagRoom(const AVDictionary* tags) {
    int64_t room = 0;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)))
        room += 64 + 2 * int64_t(std::strlen(e->key) + std::strlen(e->value));
    return room;
}

} // namespace

int64_t frontIndexRoom(const std::vector<const AVStream*>& sources, const AVDictionary* tags) {
    int64_t room = kIndexFixed + tagRoom(tags);
    for (const AVStream* st : sources) {
        // The container's frame count is preferred, else the demuxer's index entry count; one
        // stream with neither makes the whole estimate 0, so open uses faststart instead of a
        // reservation.
        const int64_t samples =
            st->nb_frames > 0 ? st->nb_frames : avformat_index_get_entries_count(st);
        if (samples <= 0)
            return 0;
        // Worked: one stream of 1000 frames with 40 bytes of extradata and no tags gives 4096 +
        // 4096 + 1000 × 48 + 40 = 56232 bytes.
        room += kIndexPerTrack + samples * kIndexPerSample + st->codecpar->extradata_size +
                tagRoom(st->metadata);
    }
    return room;
}

void Muxer::create() {
    const QString& name = task_.out.OutputFileName;
    // Both paths are made absolute before comparing, so a relative and an absolute spelling of the
    // input are both refused.
    if (QFileInfo(name).absoluteFilePath() == QFileInfo(task_.in.InputFileName).absoluteFilePath())
        fail(QString("The output file '%1' is the input file").arg(name));
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, task_.plan.oformat, nullptr,
                                                  name.toUtf8().constData());
    if (rc < 0 || !raw)
        fail(QString("Cannot create the output '%1': %2").arg(name).arg(avErrorText(rc)));
    // No interrupt callback on the output: a stopped task still completes its file.
    oc_.reset(raw);
    // The muxer names its file by the temporary name: moving the index to the front reads
    // the file back under that name.
    av_freep(&oc_->url);
    oc_->url = av_strdup(file_.writeName().toUtf8().constData());
    if (!oc_->url)
        fail(avErrorText(AVERROR(ENOMEM)));
    // packet_ is allocated in its member initialiser; a failed allocation surfaces here, before
    // any stream or file exists.
    if (!packet_)
        fail(avErrorText(AVERROR(ENOMEM)));
}

AVStream* Muxer::addStream(const AVCodecContext* enc) {
    AVStream* st = avformat_new_stream(oc_.get(), nullptr);
    if (!st)
        fail(avErrorText(AVERROR(ENOMEM)));
    const int rc = avcodec_parameters_from_context(st->codecpar, enc);
    if (rc < 0)
        fail(avErrorText(rc));
    // The encoder's time base is only proposed; writing the header may change st->time_base, which
    // is why encode rescales every packet.
    st->time_base = enc->time_base;
    return st;
}

AVStream* Muxer::addCopiedStream(const AVStream* ist) {
    AVStream* st = avformat_new_stream(oc_.get(), nullptr);
    if (!st)
        fail(avErrorText(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_copy(st->codecpar, ist->codecpar);
    if (rc < 0)
        fail(avErrorText(rc));
    // The source container's tag means nothing to another one.
    st->codecpar->codec_tag = 0;
    // Only HEVC in the MP4 family gets a tag back; every other stream keeps 0 and the muxer
    // chooses its own.
    if (st->codecpar->codec_id == AV_CODEC_ID_HEVC && wantsIndexFirst(oc_->oformat))
        st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    st->time_base = ist->time_base;
    st->avg_frame_rate = ist->avg_frame_rate;
    st->r_frame_rate = ist->r_frame_rate;
    st->sample_aspect_ratio = ist->sample_aspect_ratio;
    st->disposition = ist->disposition;
    av_dict_copy(&st->metadata, ist->metadata, 0);
    // Each side data entry gets a fresh buffer owned by the new stream and is copied byte for
    // byte.
    for (int i = 0; i < ist->nb_side_data; ++i) {
        const AVPacketSideData& sd = ist->side_data[i];
        uint8_t* copy = av_stream_new_side_data(st, sd.type, sd.size);
        if (!copy)
            fail(avErrorText(AVERROR(ENOMEM)));
        std::memcpy(copy, sd.data, sd.size);
    }
    return st;
}

void Muxer::open() {
    const OutputPlan& plan = task_.plan;
    Dictionary muxOpts;
    if (plan.haveTarget) {
        if (plan.target.packetSize > 0)
            oc_->packet_size = plan.target.packetSize;
        if (plan.target.muxRate > 0)
            muxOpts.set("muxrate", QString::number(plan.target.muxRate));
        if (plan.target.muxer == "vcd")
            muxOpts.set("preload", QString::number((36000 + 3 * 1200) * 1000000LL / 90000));
    }
    oc_->max_delay = 700000;
    // MP4, M4A and their kin start with their index, so that they play while they download.
    if (wantsIndexFirst(plan.oformat) && indexRoom_ > 0 && indexRoom_ <= INT32_MAX)
        muxOpts.set("moov_size", QString::number(indexRoom_));
    else if (wantsIndexFirst(plan.oformat))
        muxOpts.set("movflags", QStringLiteral("+faststart"));
    // Formats flagged AVFMT_NOFILE do their own I/O, so no file is opened and OutputFile is never
    // marked created.
    if (!(plan.oformat->flags & AVFMT_NOFILE)) {
        clearLastLogError();
        const int rc = avio_open2(&oc_->pb, file_.writeName().toUtf8().constData(), AVIO_FLAG_WRITE,
                                  &oc_->interrupt_callback, nullptr);
        if (rc < 0)
            fail(QString("Cannot open output file '%1': %2")
                     .arg(task_.out.OutputFileName)
                     .arg(avErrorText(rc)));
        // The file is marked only after a successful open; from here any later failure leaves the
        // removal of the temporary file to OutputFile.
        file_.markCreated();
    }
    // The log error is cleared before each call whose failure text goes through withLog.
    clearLastLogError();
    const int rc = avformat_write_header(oc_.get(), &muxOpts.d);
    if (rc < 0)
        fail(QString("Cannot write the header of '%1': %2")
                 .arg(task_.out.OutputFileName)
                 .arg(withLog(rc)));
    headerWritten_ = true;
}

void Muxer::encode(AVCodecContext* enc, AVStream* ost, AVFrame* frame) {
    int rc = avcodec_send_frame(enc, frame);
    // AVERROR_EOF from the send means the encoder was already flushed; the loop below still drains
    // whatever it holds.
    if (rc < 0 && rc != AVERROR_EOF)
        fail(QString("Error while encoding with '%1': %2").arg(enc->codec->name).arg(withLog(rc)));
    AVPacket* pkt = packet_.get();
    // Drains every packet ready now: EAGAIN means the encoder wants more frames and EOF that a
    // flush is complete, and both end the call normally.
    for (;;) {
        rc = avcodec_receive_packet(enc, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            fail(QString("Error while encoding with '%1': %2")
                     .arg(enc->codec->name)
                     .arg(withLog(rc)));
        av_packet_rescale_ts(pkt, enc->time_base, ost->time_base);
        write(pkt, ost);
    }
}

void Muxer::write(AVPacket* pkt, AVStream* ost) {
    pkt->stream_index = ost->index;
    // outTimeUs_ keeps the largest packet end seen, so an interleaved earlier packet never moves
    // it back; packets without pts leave it unchanged.
    if (pkt->pts != AV_NOPTS_VALUE)
        outTimeUs_ = qMax(outTimeUs_, toOutputUs(pkt->pts + pkt->duration, ost->time_base));
    clearLastLogError();
    const int rc = av_interleaved_write_frame(oc_.get(), pkt);
    if (rc < 0) {
        // A write that fails after a stop was requested is reported with an empty text instead of
        // as a write error.
        if (task_.control.stopRequested())
            fail(QString());
        fail(QString("Error writing to '%1': %2").arg(task_.out.OutputFileName).arg(withLog(rc)));
    }
    ++packets_;
    // Per-stream counts grow on demand, indexed by output stream index, for finishStopped.
    if (size_t(ost->index) >= streamPackets_.size())
        streamPackets_.resize(size_t(ost->index) + 1);
    ++streamPackets_[size_t(ost->index)];
    if (onPacket_)
        onPacket_();
}

void Muxer::finish() {
    const QString& name = task_.out.OutputFileName;
    clearLastLogError();
    int rc = av_write_trailer(oc_.get());
    // Cleared whatever the result, so finishStopped never calls av_write_trailer on this context a
    // second time.
    headerWritten_ = false;
    if (rc < 0)
        fail(QString("Cannot complete '%1': %2").arg(name).arg(withLog(rc)));
    if (packets_ == 0)
        fail(QString("Nothing was encoded from '%1'").arg(task_.in.InputFileName));
    clearLastLogError();
    rc = closeOutput();
    if (rc < 0)
        fail(QString("Cannot complete '%1': %2").arg(name).arg(withLog(rc)));
    // A non-empty text is keep's failure reason; keep has already removed the temporary file then.
    const QString kept = file_.keep();
    if (!kept.isEmpty())
        fail(kept);
}

// The encoders' queued frames are dropped so that stopping stays quick.
void Muxer::finishStopped() {
    // Kept only when the header was written and every output stream got a packet: 50 audio packets
    // and no video packet give false, and the file is removed.
    bool written = headerWritten_ && packets_ > 0;
    for (unsigned i = 0; written && oc_ && i < oc_->nb_streams; ++i)
        written = i < streamPackets_.size() && streamPackets_[i] > 0;
    headerWritten_ = false;
    // Each step runs only after the previous one succeeded; a failed trailer, close or keep drops
    // the context and removes the file.
    if (written && av_write_trailer(oc_.get()) >= 0 && closeOutput() >= 0 && file_.keep().isEmpty())
        return;
    oc_.reset();
    file_.discard();
}

int Muxer::closeOutput() {
    if (!oc_ || !oc_->pb || (oc_->oformat->flags & AVFMT_NOFILE))
        return 0;
    avio_flush(oc_->pb);
    // The error is read before avio_closep frees pb; a write error recorded earlier wins over the
    // close result.
    const int writeError = oc_->pb->error;
    const int rc = avio_closep(&oc_->pb);
    return writeError < 0 ? writeError : rc;
}

int64_t Muxer::size() const {
    if (!oc_ || !oc_->pb)
        return 0;
    const int64_t n = avio_tell(oc_->pb);
    return n > 0 ? n : 0;
}

} // namespace vorlin::media
