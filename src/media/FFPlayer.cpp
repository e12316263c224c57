/*
 * Wraps one PlayerSession at a time in a Qt object. PlayerOpen closes any previous session, opens
 * the file, describes it into probe_, emits OnFileOpen, then starts playback and waits briefly for
 * the first picture. Events from the session's threads reach the GUI thread as queued calls. Each
 * call carries the session id current when it was made, and closeSession bumps sessionId_, so
 * calls left over from a closed session are dropped. paused_ tracks the pause state the GUI asked
 * for.
 */
#include "media/FFPlayer.h"

#include "media/FFmpegLoader.h"
#include "media/FFmpegPtr.h"
#include "media/MediaUtil.h"
#include "media/PlayerSession.h"

#include <QMediaDevices>
#include <QMetaObject>

#include <algorithm>

using vorlin::media::PlayerSession;
using vorlin::media::PlayerStatistics;
using vorlin::media::RenderSink;
using vorlin::media::SessionEvents;

namespace {

// Longest time PlayerOpen waits for the first picture of a file with video.
constexpr int kFirstPictureTimeoutMs = 3000;

} // namespace

TFFPlayer::HookSlot& TFFPlayer::HookSlot::operator=(THookEvent handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return *this;
}

TFFPlayer::HookSlot::operator bool() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

// The lock stays held across the handler call, so an assignment from another thread waits until
// the current frame's call returns.
bool TFFPlayer::HookSlot::invoke(QImage& bitmap, int64_t ptsUs) const {
    std::lock_guard lock(mutex_);
    if (!handler_)
        return false;
    // A copy, so that the handler may replace itself while it runs.
    const THookEvent handler = handler_;
    handler(bitmap, ptsUs);
    return true;
}

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent), settings_(std::make_shared<Settings>()) {}

TFFPlayer::~TFFPlayer() {
    closeSession();
}

bool TFFPlayer::FFmpegLibrariesLoaded() const {
    return TFFmpegLoader::FFmpegLibrariesLoaded();
}

bool TFFPlayer::LoadFFmpegLibraries(const QString& folder) {
    return TFFmpegLoader::LoadFFmpegLibraries(folder);
}

QString TFFPlayer::LoaderLastError() const {
    return TFFmpegLoader::LoaderLastError();
}

// The session is destroyed before the id is bumped: once its threads are joined no new events can
// arrive, and bumping the id then makes the ones already queued stale.
void TFFPlayer::closeSession() {
    if (!session_)
        return;
    session_.reset(); // joins the threads and clears the sink
    ++sessionId_;
    probe_.CloseProbe();
    paused_ = true;
}

void TFFPlayer::postState(TPlayState state) {
    // A state posted now and delivered after the session closed or changed is dropped.
    const uint64_t id = sessionId_;
    QMetaObject::invokeMethod(
        this,
        [this, id, state] {
            if (id == sessionId_)
                emit OnState(state);
        },
        Qt::QueuedConnection);
}

bool TFFPlayer::PlayerOpen(const QString& fileName, RenderSink* screen, bool startPaused) {
    closeSession();
    lastError_.clear();
    vorlin::media::installLogCapture();
    QString error;
    std::unique_ptr<PlayerSession> session =
        PlayerSession::open(fileName, settings_, &OnHook, &error);
    if (!session) {
        lastError_ = error;
        return false;
    }
    // The probe describes the file the session opened: one open, one read of the header.
    vorlin::media::ProbeAccess::describe(probe_, session->input(), fileName);

    // The id is bumped before OnFileOpen is emitted. A handler that opens another file bumps it
    // again, and the check below sees that; the local session here was never stored and is
    // destroyed on return.
    const uint64_t id = ++sessionId_;
    const QSize frame = session->hasVideo() ? session->frameSize() : QSize(0, 0);
    // The screen size starts at the frame size and may be changed by the OnFileOpen handler
    // through its reference arguments. A non-positive result falls back to the frame size; an
    // audio-only file stays at 0x0.
    int screenWidth = frame.width();
    int screenHeight = frame.height();
    emit OnFileOpen(session->durationUs(), frame.width(), frame.height(), screenWidth,
                    screenHeight);
    if (id != sessionId_) {
        // The handler opened another file meanwhile; that one stays.
        return false;
    }
    if (screenWidth <= 0 || screenHeight <= 0) {
        screenWidth = frame.width();
        screenHeight = frame.height();
    }

    SessionEvents events;
    // Positions are read when the event is delivered, so a busy GUI thread gets the latest one
    // instead of a backlog.
    auto queued = std::make_shared<std::atomic<bool>>(false);
    events.position = [this, id, queued] {
        if (queued->exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, queued] {
                // Cleared before the position is read, so that a position change after this point
                // posts a fresh call.
                queued->store(false);
                if (id == sessionId_ && session_)
                    emit OnPosition(session_->position());
            },
            Qt::QueuedConnection);
    };
    events.ended = [this, id] {
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (id == sessionId_)
                    emit OnState(psEnd);
            },
            Qt::QueuedConnection);
    };
    const QAudioDevice device =
        session->hasAudio() ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    session_ = std::move(session);
    paused_ = startPaused;
    session_->start(screen, QSize(screenWidth, screenHeight), startPaused, device,
                    std::move(events));
    // Blocks the calling GUI thread for at most kFirstPictureTimeoutMs (3000 ms).
    session_->waitFirstPicture(kFirstPictureTimeoutMs);
    postState(startPaused ? psPause : psPlay);
    return true;
}

void TFFPlayer::PlayerPause() {
    if (!session_ || paused_)
        return;
    paused_ = true;
    session_->setPaused(true);
    postState(psPause);
}

void TFFPlayer::PlayerResume() {
    if (!session_ || !paused_)
        return;
    paused_ = false;
    session_->setPaused(false);
    postState(psResume);
}

// The wait flag is ignored; closeSession always joins the session's threads before it returns.
void TFFPlayer::PlayerStop(bool /*wait*/) {
    if (!session_)
        return;
    closeSession();
    postState(psStop);
}

void TFFPlayer::PlayerSeek(uint8_t flags, int64_t positionUs) {
    if (session_)
        session_->seek(positionUs, (flags & SeekAnyFrame) != 0);
}

int64_t TFFPlayer::PlayerPosition() const {
    return session_ ? session_->position() : -1;
}

bool TFFPlayer::PlayerPaused() const {
    return !session_ || paused_;
}

QImage TFFPlayer::PlayerPicture() const {
    return session_ ? session_->picture() : QImage();
}

void TFFPlayer::SetAudioVolume(int volume) {
    // Volume is kept in 0..128: 200 becomes 128, and -5 becomes 0. settings_ is shared with the
    // session opened from it.
    settings_->volume = std::clamp(volume, 0, 128);
}

PlayerStatistics TFFPlayer::Statistics() const {
    return session_ ? session_->statistics() : PlayerStatistics();
}
