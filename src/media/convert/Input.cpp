/*
 * Opens a conversion's source, chooses which of its video and audio streams to read, opens their
 * decoders, and then runs a reader thread that demuxes and decodes while the conversion thread
 * pulls the results through next(). The setup calls run before the first next(), which starts the
 * thread; from then on readLoop and its helpers own the demuxer, the decoders and the health
 * counters, and the two threads meet only in the mutex-guarded queue and a few atomics. deliver()
 * blocks the reader while kQueueFrames items wait, and next() blocks the conversion thread while
 * none do. The reader's last item is an end marker or a failure, which next() turns into false or
 * a thrown ConvertError.
 */
#include "media/convert/Input.h"

#include "media/Decoder.h"
#include "media/MediaUtil.h"
#include "media/convert/ConvertError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include <pthread.h>

#include <chrono>
#include <exception>

namespace vorlin::media {

namespace {

// The video stream a conversion reads: the one FFmpeg ranks first, unless that is a cover
// picture; -1 when there is none.
int videoToShow(const AVFormatContext* ic) {
    // Cover art is carried as a video stream flagged as an attached picture, and such a stream is
    // never chosen.
    const auto picture = [&](int i) {
        return (ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    };
    const int best = av_find_best_stream(const_cast<AVFormatContext*>(ic), AVMEDIA_TYPE_VIDEO, -1,
                                         -1, nullptr, 0);
    if (best >= 0 && !picture(best))
        return best;
    // When FFmpeg's pick is a cover or it found nothing, the first other video stream in file
    // order is taken.
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !picture(int(i)))
            return int(i);
    return -1;
}

const char* kindName(StreamKind kind) {
    return kind == StreamKind::Video ? "video" : "audio";
}

} // namespace

// FFmpeg polls this during blocking opens and reads; a nonzero result makes them return with an
// error, so a stop or the destructor's abort does not wait for slow I/O.
int Input::interruptCallback(void* opaque) {
    const Input* self = static_cast<const Input*>(opaque);
    return self->task_.control.stopRequested() || self->aborted() ? 1 : 0;
}

Input::~Input() {
    // The flag is set before notifying, and the notify happens under the lock, so a reader waiting
    // in deliver() re-checks its predicate and sees the abort instead of missing the wakeup; a
    // read in progress ends through interruptCallback.
    abort_.store(true);
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void Input::open(InputContextPtr opened) {
    const TInputOptions& in = task_.in;
    Dictionary opts;
    for (const auto& [name, value] : parseOptionLines(in.ExtraOptions)) {
        // Any value other than 0 or false (in any case) turns a flag on, so vn=1 leaves video
        // unread.
        const bool on = value != "0" && value.toLower() != "false";
        if (name == "vn")
            readVideo_ = !on;
        else if (name == "an")
            readAudio_ = !on;
        else if (name == "sn" || name == "dn")
            continue; // subtitle and data streams are never read
        else if (name == "itsoffset") {
            // With its duration flag set, av_parse_time reads the value as a length in
            // microseconds; it adds to whatever offset the task already holds.
            int64_t us = 0;
            if (av_parse_time(&us, value.toUtf8().constData(), 1) < 0)
                fail(QString("Invalid value '%1' for option 'itsoffset'").arg(value));
            task_.offsetUs += us;
        } else
            opts.set(name.toUtf8().constData(), value);
    }
    // The demuxer's options as given: a second open, after a failed seek, takes them again.
    Dictionary given;
    // Opening the file takes the entries it recognises out of opts, so an untouched copy is needed
    // for a reopen, and opts is left holding only what the demuxer refused.
    av_dict_copy(&given.d, opts.d, 0);
    const AVIOInterruptCB cb{&Input::interruptCallback, this};
    const auto openFile = [&](AVDictionary** options) {
        QString error;
        InputContextPtr ic = openInputFile(in.InputFileName, in.ForcedFormat, options, &cb, &error);
        if (!ic)
            fail(task_.control.stopRequested() ? QString() : error);
        return ic;
    };
    // The probe's open context is reused only when there are no demuxer options, since those take
    // effect only when a file is opened; otherwise it is closed and the file opened again.
    if (opened && av_dict_count(opts.d) == 0) {
        ic_ = std::move(opened);
        ic_->interrupt_callback = cb;
    } else {
        opened.reset();
        ic_ = openFile(&opts.d);
    }
    // Options the demuxer did not take are tried on the decoders.
    for (const AVDictionaryEntry* e = nullptr;
         (e = av_dict_get(opts.d, "", e, AV_DICT_IGNORE_SUFFIX));) {
        // AV_OPT_SEARCH_FAKE_OBJ checks the generic codec option table without a codec context; a
        // name known to neither demuxer nor codec fails the task, and the others are applied in
        // openDecoder().
        const AVClass* cc = avcodec_get_class();
        if (!av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            fail(QString("Unrecognized option '%1'").arg(QString::fromUtf8(e->key)));
        decoderOpts_.emplace_back(e->key, e->value);
    }

    task_.fileStartUs = ic_->start_time != AV_NOPTS_VALUE ? ic_->start_time : 0;
    task_.startUs = in.StartTime > 0 ? in.StartTime : 0;
    // offsetUs maps file time to output time: with the file starting at 1.4 s, a start point of 10
    // s and no itsoffset it becomes -11.4 s, so the packet at file time 11.4 s lands at output
    // time 0.
    task_.offsetUs -= task_.fileStartUs + task_.startUs;
    task_.endUs = task_.out.RecordingTime > 0 ? task_.out.RecordingTime : 0;
    // totalUs is the expected output length: a 60 s file started at 10 s gives 50 s, a 20 s
    // recording time then caps it at 20 s, and with no known duration the recording time alone is
    // used.
    if (ic_->duration != AV_NOPTS_VALUE && ic_->duration > 0)
        task_.totalUs = qMax<int64_t>(0, ic_->duration - task_.startUs);
    if (task_.endUs > 0)
        task_.totalUs = task_.totalUs > 0 ? qMin(task_.totalUs, task_.endUs) : task_.endUs;

    if (task_.startUs > 0) {
        // The seek target is in file time, so the file's own start time is added back to the start
        // point.
        const int64_t ts = task_.fileStartUs + task_.startUs;
        // Lands on a key frame shown before the start; frames before it are cut by the filters.
        if (seekToShow(ic_.get(), videoToShow(ic_.get()), ts) < 0) {
            // Where a failed seek leaves the demuxer is unknown (often at the end of the file):
            // the file is read again from its start, and the filters cut everything before
            // the start point. Slower, so the user is told.
            ic_.reset();
            // A fresh copy is needed because opening the file again takes entries out of the
            // dictionary it is given.
            Dictionary again;
            av_dict_copy(&again.d, given.d, 0);
            ic_ = openFile(&again.d);
            task_.warnings << QString("Could not seek to %1 s: read from the start instead")
                                  .arg(task_.startUs / 1e6);
        }
    }
}

void Input::pickStreams() {
    int& v = index_[int(StreamKind::Video)];
    int& a = index_[int(StreamKind::Audio)];
    // Every stream starts discarded so the demuxer skips its packets; openDecoder, copyStream and
    // copyAlso re-enable only the streams actually read.
    for (unsigned i = 0; i < ic_->nb_streams; ++i)
        ic_->streams[i]->discard = AVDISCARD_ALL;
    if (readVideo_ && !task_.plan.videoOff)
        v = videoToShow(ic_.get());
    if (readAudio_ && !task_.plan.audioOff) {
        // Prefer the stream FFmpeg ranks first, as probing reports them.
        a = av_find_best_stream(ic_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // av_find_best_stream reports absence with a negative error code, folded here to -1 so the
        // rest of the input sees one value for none.
        if (a < 0)
            a = -1;
    }
}

AVStream* Input::stream(StreamKind kind) const {
    const int i = index_[int(kind)];
    return i >= 0 ? ic_->streams[i] : nullptr;
}

const AVCodecContext* Input::openDecoder(StreamKind kind) {
    AVStream* st = stream(kind);
    // The dictionary is rebuilt for each call because opening a decoder takes out the entries it
    // uses.
    Dictionary opts;
    for (const auto& [k, val] : decoderOpts_)
        av_dict_set(&opts.d, k.c_str(), val.c_str(), 0);
    QString error;
    CodecContextPtr dec = media::openDecoder(st, DecoderThreads::Many, &opts.d, &error);
    if (!dec && decoderOpts_.empty()) {
        leftOut_[int(kind)] = error;
        dropStream(kind);
        return nullptr;
    }
    if (!dec)
        fail(error);
    // Discard is lifted only once the decoder opened, so a stream left out never has its packets
    // read.
    st->discard = AVDISCARD_DEFAULT;
    dec_[int(kind)] = std::move(dec);
    return dec_[int(kind)].get();
}

bool Input::next(DecodedFrame* out) {
    if (ended_)
        return false;
    // Started here, by the conversion thread, so that it inherits the task's priority.
    if (!thread_.joinable())
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "vorlin-input");
            readLoop();
        });
    Item item;
    {
        std::unique_lock lock(mutex_);
        // The reader always finishes with an end or failure item, so this wait returns even when
        // the input ends.
        changed_.wait(lock, [this] { return !queue_.empty(); });
        item = std::move(queue_.front());
        queue_.pop_front();
    }
    // Wakes a reader blocked in deliver() on a full queue, now that a slot is free.
    changed_.notify_all();
    if (item.failed) {
        // Set before throwing, so a later next() returns false instead of waiting on a queue the
        // finished reader no longer fills.
        ended_ = true;
        fail(item.error);
    }
    if (item.end) {
        ended_ = true;
        return false;
    }
    *out = std::move(item.frame);
    return true;
}

void Input::readLoop() {
    Item last;
    // Starts as the end marker and becomes a failure if reading throws, so each way out of the
    // loop queues a final item unless the input is being aborted.
    last.end = true;
    try {
        while (!aborted() && !task_.control.stopRequested() && readMore()) {
        }
    } catch (const ConvertError& e) {
        last.failed = true;
        last.error = e.text;
    } catch (const std::exception& e) {
        last.failed = true;
        last.error = QString("Conversion failed: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        last.failed = true;
        last.error = QStringLiteral("Conversion failed");
    }
    deliver(std::move(last));
}

bool Input::deliver(Item item) {
    {
        std::unique_lock lock(mutex_);
        // The end and failures always fit, so that the paths never wait for them.
        changed_.wait(lock, [&] {
            // Frames wait for one of the kQueueFrames slots; end and failure items skip that wait,
            // so the reader can finish even after the conversion thread stopped taking items.
            return aborted() || queue_.size() < kQueueFrames || item.end || item.failed;
        });
        // After an abort the item is dropped, and false tells decode() to stop draining its
        // decoder.
        if (aborted())
            return false;
        queue_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
}

bool Input::readMore() {
    // Once both paths called streamDone, or no stream is read at all, there is nothing left to
    // read and the loop ends.
    if (!wants(StreamKind::Video) && !wants(StreamKind::Audio))
        return false;
    AVPacket* pkt = packet_.get();
    const int rc = av_read_frame(ic_.get(), pkt);
    // The demuxer has no data ready yet; a short sleep before retrying keeps the loop from
    // spinning.
    if (rc == AVERROR(EAGAIN)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    if (rc == AVERROR_EOF) {
        reachedEof_.store(true);
        // A null packet puts each decoder into draining, so the frames it still holds are queued
        // before the end marker.
        for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio})
            if (wants(kind) && dec_[int(kind)])
                decode(kind, nullptr);
        return false;
    }
    if (rc < 0) {
        // Only the end of the file ends the input; a stop interrupts the read.
        if (task_.control.stopRequested())
            return true;
        fail(QString("Cannot read '%1': %2").arg(task_.in.InputFileName).arg(withLog(rc)));
    }
    noteReadEnd(pkt);
    bool taken = false;
    // A packet of a picked stream goes to its path, as a copy or through the decoder; only packets
    // of no picked stream are matched against the extra copied streams.
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio})
        if (pkt->stream_index == index_[int(kind)] && wants(kind)) {
            if (copy_[int(kind)])
                handOver(kind, pkt);
            else
                decode(kind, pkt);
            taken = true;
            break;
        }
    for (const auto& [index, kind] : copyAlso_)
        if (!taken && pkt->stream_index == index)
            handOver(kind, pkt);
    // Clears the reused packet for the next read; handOver took its own reference first.
    av_packet_unref(pkt);
    return true;
}

void Input::copyStream(StreamKind kind) {
    if (AVStream* st = stream(kind)) {
        st->discard = AVDISCARD_DEFAULT;
        copy_[int(kind)] = true;
    }
}

void Input::copyAlso(StreamKind kind, int streamIndex) {
    // Out-of-range and already listed indices are ignored, so each extra stream is handed over
    // once per packet.
    if (streamIndex < 0 || unsigned(streamIndex) >= ic_->nb_streams || copiesAlso(streamIndex))
        return;
    ic_->streams[streamIndex]->discard = AVDISCARD_DEFAULT;
    copyAlso_.emplace_back(streamIndex, kind);
}

bool Input::copiesAlso(int streamIndex) const {
    for (const auto& [index, kind] : copyAlso_)
        if (index == streamIndex)
            return true;
    return false;
}

void Input::handOver(StreamKind kind, const AVPacket* pkt) {
    Item item;
    item.frame.kind = kind;
    // The clone holds its own reference to the data, which outlives the unref of packet_ in
    // readMore().
    item.frame.packet.reset(av_packet_clone(pkt));
    if (!item.frame.packet)
        fail(avErrorText(AVERROR(ENOMEM)));
    deliver(std::move(item));
}

void Input::noteReadEnd(const AVPacket* pkt) {
    // The end is the packet's time plus its duration (a negative one counts as zero), in
    // microseconds and output time: with time base 1/90000, pts 900000 and duration 3000 it is
    // 10033333 us before offsetUs is added.
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE || pkt->stream_index < 0 ||
        unsigned(pkt->stream_index) >= ic_->nb_streams)
        return;
    const AVRational tb = ic_->streams[pkt->stream_index]->time_base;
    const int64_t endUs =
        av_rescale_q(ts + std::max<int64_t>(0, pkt->duration), tb, AV_TIME_BASE_Q) + task_.offsetUs;
    // Only the reader writes readEndUs_, so this compare and store keeps the largest end seen over
    // all streams.
    if (endUs > readEndUs_.load())
        readEndUs_.store(endUs);
}

void Input::decode(StreamKind kind, const AVPacket* pkt) {
    AVCodecContext* dec = dec_[int(kind)].get();
    DecodeHealth& health = health_[int(kind)];
    const int rc = avcodec_send_packet(dec, pkt);
    // A packet refused with EAGAIN is sent again below and counted then; a null flush packet is
    // never counted.
    if (pkt && rc != AVERROR(EAGAIN))
        ++health.packets;
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR(EAGAIN)) {
        decodeError(kind, rc); // a damaged packet is skipped, as the ffmpeg command does
        return;
    }
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame)
            fail(avErrorText(AVERROR(ENOMEM)));
        const int got = avcodec_receive_frame(dec, frame.get());
        // EAGAIN means the decoder needs another packet and EOF that a flushed decoder is empty;
        // neither is an error.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0) {
            decodeError(kind, got);
            break;
        }
        ++health.frames;
        Item item;
        item.frame = DecodedFrame{kind, std::move(frame), nullptr};
        // Draining stops on abort or a stop; frames still in the decoder are then left there.
        if (!deliver(std::move(item)) || task_.control.stopRequested())
            return;
    }
    // The decoder was full when the packet came; now that its frames are out, the same packet is
    // sent again.
    if (rc == AVERROR(EAGAIN))
        decode(kind, pkt);
}

void Input::decodeError(StreamKind kind, int rc) {
    DecodeHealth& health = health_[int(kind)];
    ++health.errors;
    // DecodeHealth::overLimit decides from the counts; below it the bad packet is only counted and
    // skipped.
    if (health.overLimit())
        fail(QString("Too many errors decoding the %1 of '%2' (%3 of %4 packets): %5")
                 .arg(kindName(kind))
                 .arg(task_.in.InputFileName)
                 .arg(health.errors)
                 .arg(health.packets)
                 .arg(withLog(rc)));
}

void Input::checkDecoding() const {
    for (const StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        const DecodeHealth& health = health_[int(kind)];
        // Streams read without a decoder, copied or left out, are not checked.
        if (!dec_[int(kind)])
            continue;
        // A stream with no packets at all is told apart from one whose every packet failed, so the
        // message names the actual cause.
        if (health.frames == 0 && health.packets == 0)
            fail(QString("The %1 of '%2' holds no data: the file has no packet of it to decode")
                     .arg(kindName(kind))
                     .arg(task_.in.InputFileName));
        if (health.frames == 0)
            fail(QString("The %1 of '%2' could not be decoded (%3 of %4 packets failed)")
                     .arg(kindName(kind))
                     .arg(task_.in.InputFileName)
                     .arg(health.errors)
                     .arg(health.packets));
        if (health.errors > 0)
            task_.warnings << QString("%1 of %2 packets of the %3 could not be decoded and were "
                                      "skipped")
                                  .arg(health.errors)
                                  .arg(health.packets)
                                  .arg(kindName(kind));
    }
}

} // namespace vorlin::media
