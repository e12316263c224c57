#include "media/MediaUtil.h"
#include "media/player/PlayerSession.h"

// The reader thread: demuxes the file into the video and audio packet queues and performs the
// owner's seeks.

namespace vorlin::media {

namespace {

// The reader stops when every stream has this many packets waiting, or at this many bytes.
constexpr size_t kEnoughVideoPackets = 30;
constexpr size_t kEnoughAudioPackets = 60;
constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

} // namespace

bool PlayerSession::queuesFull() const {
    if (videoQueue_.bytes() + audioQueue_.bytes() > kMaxQueuedBytes)
        return true;
    return (!hasVideo() || videoQueue_.count() >= kEnoughVideoPackets) &&
           (!hasAudio() || audioQueue_.count() >= kEnoughAudioPackets);
}

void PlayerSession::readerLoop() {
    struct EndNotice {
        PlayerSession* s;
        ~EndNotice() {
            {
                std::lock_guard lock(s->readerEndMutex_);
                s->readerEnded_ = true;
            }
            s->readerEndCv_.notify_all();
        }
    } endNotice{this};
    AVFormatContext* ic = input_.get();
    PacketPtr packet(av_packet_alloc());
    bool atEnd = false;
    int serial = 0; // the generation being read
    while (!quit_) {
        bool seekNow = false;
        Segment wanted;
        {
            std::unique_lock lock(readerMutex_);
            if (request_.serial != performed_.serial) {
                wanted = request_;
                seekNow = true;
            } else if (atEnd || queuesFull()) {
                readerCv_.wait_for(lock, std::chrono::milliseconds(atEnd ? 100 : 5));
                continue;
            }
        }
        if (seekNow) {
            const int64_t ts = wanted.targetUs + startUs_;
            // Always a key frame shown at or before the target; a frame-exact seek then
            // decodes forward to it, which shows a correct picture where jumping to a non-key
            // frame would not.
            if (seekToShow(ic, videoIndex_, ts) < 0)
                avformat_seek_file(ic, -1, INT64_MIN, ts, INT64_MAX, 0);
            videoQueue_.clear();
            audioQueue_.clear();
            {
                std::lock_guard lock(readerMutex_);
                performed_ = wanted;
            }
            serial = wanted.serial;
            atEnd = false;
            continue;
        }
        const int rc = av_read_frame(ic, packet.get());
        if (rc == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (rc < 0) {
            // End of file, or a file that can no longer be read: both end playback.
            if (quit_)
                break;
            if (hasVideo())
                videoQueue_.push({nullptr, serial});
            if (hasAudio())
                audioQueue_.push({nullptr, serial});
            atEnd = true;
            continue;
        }
        PacketQueue* queue = packet->stream_index == videoIndex_   ? &videoQueue_
                             : packet->stream_index == audioIndex_ ? &audioQueue_
                                                                   : nullptr;
        if (!queue) {
            av_packet_unref(packet.get());
            continue;
        }
        PacketPtr item(av_packet_alloc());
        av_packet_move_ref(item.get(), packet.get());
        queue->push({std::move(item), serial});
    }
}

} // namespace vorlin::media
