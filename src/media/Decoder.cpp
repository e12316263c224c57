/*
 * Opens a decoder for one stream in four steps: find a decoder for the stream's codec id, allocate
 * a context, copy the stream's parameters into it, and open it. Each step that fails returns a
 * null handle, with a readable reason in *error when the caller passed one.
 */
#include "media/Decoder.h"

#include "media/MediaUtil.h"

namespace vorlin::media {

namespace {

// Fills *error only when the caller asked for a reason, and returns an empty handle so that every
// failure path ends in one line.
CodecContextPtr failed(QString* error, const QString& text) {
    if (error)
        *error = text;
    return {};
}

} // namespace

CodecContextPtr openDecoder(const AVStream* st, DecoderThreads threads, AVDictionary** options,
                            QString* error) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return failed(error, QString("No decoder for the %1 stream #%2 (%3)")
                                 .arg(av_get_media_type_string(st->codecpar->codec_type))
                                 .arg(st->index)
                                 .arg(avcodec_get_name(st->codecpar->codec_id)));
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec)
        return failed(error, avErrorText(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (rc < 0)
        return failed(error, avErrorText(rc));
    // The decoder reads packet timestamps in the stream's time base, so the frames it returns keep
    // the stream's timing.
    dec->pkt_timebase = st->time_base;
    if (threads == DecoderThreads::Many) {
        // A thread count of 0 lets the library choose the number of threads from the machine.
        dec->thread_count = 0;
        dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    // Cleared first so that lastLogError() holds only what this open logged; when it logged
    // nothing, the error code's text is used instead.
    clearLastLogError();
    rc = avcodec_open2(dec.get(), codec, options);
    if (rc < 0) {
        const QString logged = lastLogError();
        return failed(error, QString("Could not open the %1 decoder: %2")
                                 .arg(codec->name)
                                 .arg(logged.isEmpty() ? avErrorText(rc) : logged));
    }
    return dec;
}

} // namespace vorlin::media
