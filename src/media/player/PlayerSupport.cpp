/*
 * Implements the building blocks shared by the player's threads. PlaybackClock is guarded by a
 * mutex and projects media time forward from the last set() using the steady clock. PacketQueue is
 * a FIFO whose pop blocks until an item arrives or the queue is aborted. PcmRing is a
 * fixed-capacity ring that a decoder fills and an output drains in whole sample frames; it tracks
 * the media time of the next byte to be read, and each read or clear wakes a writer waiting for
 * space. makePlaybackResampler builds a resampler that converts to interleaved 16-bit audio.
 */
#include "media/player/PlayerSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>

namespace vorlin::media {

// Re-anchors on the monotonic clock so that get() counts from this moment. paused_ is left alone,
// so a set while paused holds the clock at exactly ptsUs.
void PlaybackClock::set(int64_t ptsUs) {
    std::lock_guard lock(mutex_);
    ptsUs_ = ptsUs;
    anchorUs_ = monotonicUs();
    valid_ = true;
}

int64_t PlaybackClock::get() const {
    std::lock_guard lock(mutex_);
    // While running, this is the last set value plus the time elapsed since the anchor. For
    // example, set(1000000) followed 250 ms later by get() returns 1250000.
    return paused_ ? ptsUs_ : ptsUs_ + (monotonicUs() - anchorUs_);
}

void PlaybackClock::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    if (paused == paused_)
        return;
    // Pausing folds the elapsed time into ptsUs_, so the frozen value is where the clock stood.
    // Resuming only moves the anchor, so the time spent paused is not counted.
    const int64_t now = monotonicUs();
    if (paused)
        ptsUs_ += now - anchorUs_;
    anchorUs_ = now;
    paused_ = paused;
}

bool PlaybackClock::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool PlaybackClock::valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

void PacketQueue::push(QueuedPacket item) {
    {
        std::lock_guard lock(mutex_);
        // After abort, pushes are dropped so that decoders woken by abort find nothing new.
        if (aborted_)
            return;
        // An end-of-stream marker has a null packet and counts as zero bytes, matching the
        // subtraction in pop.
        bytes_ += item.packet ? static_cast<size_t>(item.packet->size) : 0;
        items_.push_back(std::move(item));
    }
    // Notifies after the lock is released, so the woken consumer does not immediately block on
    // mutex_.
    cv_.notify_one();
}

bool PacketQueue::pop(QueuedPacket& out) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return aborted_ || !items_.empty(); });
    // abort also empties items_, so this check decides the result whenever aborted_ is set.
    if (aborted_)
        return false;
    out = std::move(items_.front());
    items_.pop_front();
    bytes_ -= out.packet ? static_cast<size_t>(out.packet->size) : 0;
    return true;
}

void PacketQueue::clear() {
    std::lock_guard lock(mutex_);
    // Unlike abort, this leaves aborted_ unset, so consumers stay waiting for new items.
    items_.clear();
    bytes_ = 0;
}

void PacketQueue::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        items_.clear();
        bytes_ = 0;
    }
    cv_.notify_all();
}

size_t PacketQueue::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

size_t PacketQueue::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void PcmRing::configure(int bytesPerSecond, int frameBytes, size_t capacityBytes) {
    std::lock_guard lock(mutex_);
    bytesPerSecond_ = std::max(1, bytesPerSecond);
    frameBytes_ = std::max(1, frameBytes);
    // Enforces a minimum capacity of 16 frames.
    capacityBytes = std::max<size_t>(capacityBytes, 16 * static_cast<size_t>(frameBytes_));
    // Capacity is rounded down to whole frames. For example, 1001 bytes with 4-byte frames gives
    // 1000.
    data_.assign(capacityBytes - capacityBytes % frameBytes_, 0);
    head_ = size_ = 0;
    basePtsUs_ = bytesSinceBase_ = 0;
}

bool PcmRing::write(const char* data, size_t size, int64_t ptsUs,
                    const std::function<bool()>& abort, const std::function<void()>& idle) {
    size_t done = 0;
    while (done < size) {
        // abort is polled before every chunk and after every wait.
        if (abort && abort())
            return false;
        {
            std::unique_lock lock(mutex_);
            // ptsUs becomes the base only if the ring is empty when this call's first chunk goes
            // in. Later chunks of the same call, or a write into a non-empty ring, continue the
            // existing timeline.
            if (size_ == 0 && done == 0) {
                basePtsUs_ = ptsUs;
                bytesSinceBase_ = 0;
            }
            const size_t room = data_.size() - size_;
            if (room > 0) {
                const size_t n = std::min(room, size - done);
                // The free space may wrap past the end. The second memcpy copies the remainder to
                // the start and copies nothing when there is no wrap.
                size_t tail = (head_ + size_) % data_.size();
                const size_t first = std::min(n, data_.size() - tail);
                std::memcpy(data_.data() + tail, data + done, first);
                std::memcpy(data_.data(), data + done + first, n - first);
                size_ += n;
                done += n;
                continue;
            }
            // The wait is bounded to 5 ms, so abort and idle are polled even when no read signals
            // space.
            spaceCv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        // idle runs without the lock, and only after a wait for space.
        if (idle)
            idle();
    }
    return true;
}

size_t PcmRing::takeLocked(char* out, size_t max) {
    size_t n = std::min(max, size_);
    // Rounds down to whole sample frames. For example, with 4-byte frames, size_ 10 and max 100, 8
    // bytes are taken.
    n -= n % frameBytes_;
    const size_t first = std::min(n, data_.size() - head_);
    // A null out discards the bytes; head_ and the time accounting advance just as for a copy.
    if (out) {
        std::memcpy(out, data_.data() + head_, first);
        std::memcpy(out + first, data_.data(), n - first);
    }
    // Guards against taking a modulo by zero before configure has sized the ring.
    if (!data_.empty())
        head_ = (head_ + n) % data_.size();
    size_ -= n;
    bytesSinceBase_ += static_cast<int64_t>(n);
    return n;
}

size_t PcmRing::read(char* out, size_t max) {
    size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        n = takeLocked(out, max);
    }
    if (n > 0)
        spaceCv_.notify_all();
    return n;
}

size_t PcmRing::discard(size_t max) {
    return read(nullptr, max);
}

int64_t PcmRing::readPtsUs() const {
    std::lock_guard lock(mutex_);
    // For example, with a base of 2000000, 48 kHz stereo 16-bit audio (192000 bytes/s) and 96000
    // bytes consumed, the result is 2500000.
    return basePtsUs_ + bytesSinceBase_ * 1000000 / bytesPerSecond_;
}

size_t PcmRing::buffered() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void PcmRing::clear() {
    {
        std::lock_guard lock(mutex_);
        // basePtsUs_ is kept, but the next write finds the ring empty and replaces it anyway.
        head_ = size_ = 0;
        bytesSinceBase_ = 0;
    }
    // Wakes a writer blocked on a full ring so it retries at once.
    spaceCv_.notify_all();
}

SwrPtr makePlaybackResampler(const AVFrame& frame, int outRate, int outChannels) {
    // Both layouts start zeroed: av_channel_layout_copy frees what its destination holds.
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    av_channel_layout_default(&outLayout, outChannels);
    // An unspecified or invalid input layout falls back to the default layout for its channel
    // count, with at least one channel.
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        av_channel_layout_check(&frame.ch_layout) == 0)
        av_channel_layout_default(&inLayout, std::max(1, frame.ch_layout.nb_channels));
    else if (av_channel_layout_copy(&inLayout, &frame.ch_layout) < 0)
        return nullptr;
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                       0, nullptr);
    // Both layouts are released whether or not allocation succeeded.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    SwrPtr swr(raw);
    // Returns null if either allocation or initialisation fails.
    if (rc < 0 || !swr || swr_init(swr.get()) < 0)
        return nullptr;
    return swr;
}

} // namespace vorlin::media
