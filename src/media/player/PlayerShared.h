#pragma once

// What the player shares with its opening and session threads: the states it reports, its
// playback figures, the picture hook and the settings the threads read while they run.

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// Playback states reported by MediaPlayer::OnState; the ordinals are part of the interface.
enum TPlayState { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };

namespace vorlin::media {

// Figures of the current file's playback, for benchmarks and tests.
struct PlayerStatistics {
    int64_t framesShown = 0;
    // Pictures skipped because they were already late when decoded.
    int64_t framesDropped = 0;
    // Lateness of shown pictures against the playback clock (negative: early).
    int64_t latenessSumUs = 0;
    int64_t latenessMaxUs = 0;
    // Video time minus audio time at the moments a picture was shown, while audio played.
    int64_t driftSamples = 0;
    int64_t driftAbsSumUs = 0;
    int64_t driftAbsMaxUs = 0;
    // Pictures shown more than 40 ms away from the audio, where viewers start to notice.
    int64_t driftOver40Ms = 0;
    // "device" (an audio output of the system), "wall clock" (no device: the samples are paced
    // by the system clock and discarded) or "none" (the file has no playable audio).
    QString audioOutput;
    // Largest sample magnitude (0..32767) of the most recent audio handed to the output,
    // after volume and mute.
    int audioPeak = 0;
};

} // namespace vorlin::media

// Handler of the picture hook: the picture about to be shown, at the source's frame size and
// upright, in QImage::Format_RGB32, and its position in microseconds. Runs on the player's
// video thread. The handler changes the picture in place or assigns another one; what it
// leaves is what the player shows (scaled to the render size). The image belongs to the
// player; the handler must not keep a reference to its pixels after returning.
using THookEvent = std::function<void(QImage& ABitmap, int64_t APTS)>;

namespace vorlin::media {

// The player's picture hook, called on the video thread.
class PlayerHookSlot {
public:
    PlayerHookSlot& operator=(THookEvent handler);
    explicit operator bool() const;
    // Calls the handler, if any; false when none is set.
    bool invoke(QImage& bitmap, int64_t ptsUs) const;

private:
    mutable std::recursive_mutex mutex_;
    THookEvent handler_;
};

// Read by the open file's threads while they run.
struct PlayerSettings {
    std::atomic<int> volume{128};
    std::atomic<bool> mute{false};
    std::atomic<bool> hook{false};
};

} // namespace vorlin::media
