/*
 * Runs the player on its owner's thread. PlayerOpen hands the file to a PlayerOpening, whose
 * result comes back through the mailbox to openFinished, which emits OnFileOpen and turns the
 * result into the running PlayerSession. Every queued notice carries the sessionId_ current when
 * it was made, and is dropped on delivery if that number has since moved on; opening, closing and
 * stopping all move it on. While an opening is under way, pause, resume and seek only record how
 * the file is to start (paused_, openingSeek_); once the session runs, they go to it directly.
 */
#include "media/player/MediaPlayer.h"

#include "media/Mailbox.h"

#include "media/FFmpegLibraryCheck.h"
#include "media/FFmpegPtr.h"
#include "media/MediaUtil.h"
#include "media/player/PlayerOpening.h"
#include "media/player/PlayerSession.h"

#include <QMediaDevices>
#include <QMetaObject>

#include <algorithm>

using vorlin::media::OpenedFile;
using vorlin::media::PlayerOpening;
using vorlin::media::PlayerSession;
using vorlin::media::PlayerStatistics;
using vorlin::media::RenderSink;
using vorlin::media::SessionEvents;

MediaPlayer::MediaPlayer(QObject* parent)
    : QObject(parent), settings_(std::make_shared<Settings>()),
      mailbox_(new vorlin::media::Mailbox(this)) {}

// Drops the opening first so its result is never delivered, then closes the session.
MediaPlayer::~MediaPlayer() {
    dropOpening();
    closeSession();
}

bool MediaPlayer::FFmpegLibrariesLoaded() const {
    return FFmpegLibraryCheck::FFmpegLibrariesLoaded();
}

bool MediaPlayer::LoadFFmpegLibraries(const QString& folder) {
    return FFmpegLibraryCheck::LoadFFmpegLibraries(folder);
}

QString MediaPlayer::LoaderLastError() const {
    return FFmpegLibraryCheck::LoaderLastError();
}

void MediaPlayer::closeSession() {
    if (!session_)
        return;
    PlayerSession::close(std::move(session_)); // clears the sink
    // Moving the number on makes every notice still queued from the closed session drop on
    // delivery.
    ++sessionId_;
    probe_.CloseProbe();
    paused_ = true;
}

void MediaPlayer::dropOpening() {
    if (!opening_)
        return;
    opening_->drop();
    opening_.reset();
    openingSink_ = nullptr;
    openingSeek_.reset();
    paused_ = true;
}

void MediaPlayer::postState(TPlayState state) {
    const uint64_t id = sessionId_;
    // The id is checked on delivery, not here: a state posted before a close arrives after it and
    // must then not be emitted.
    mailbox_->post([this, id, state] {
        if (id == sessionId_)
            emit OnState(state);
    });
}

bool MediaPlayer::PlayerOpen(const QString& fileName, RenderSink* screen, bool startPaused) {
    dropOpening();
    closeSession();
    lastError_.clear();
    if (fileName.isEmpty()) {
        lastError_ = QStringLiteral("Cannot open input file '': no file name");
        return false;
    }
    // Events of whatever was open before are dropped from here on; the opening is known by
    // the new number.
    const uint64_t id = ++sessionId_;
    openingSink_ = screen;
    paused_ = startPaused;
    opening_ = PlayerOpening::start(
        fileName, settings_, &OnHook, [this, id](std::shared_ptr<OpenedFile> result) {
            // On the opening's thread, while the player still wants the result: dropping the
            // opening waits for this call to finish, and the player drops it before it goes.
            mailbox_->post([this, id, result] { openFinished(id, result); });
        });
    return true;
}

void MediaPlayer::openFinished(uint64_t id, const std::shared_ptr<OpenedFile>& result) {
    if (!opening_ || id != sessionId_)
        return; // dropped meanwhile; the result goes with the event
    { std::lock_guard handOver(result->handOver); }
    // A failed open leaves nothing behind: the opening and what was recorded for its start are
    // cleared, and paused_ returns to true, as PlayerPaused reports for an idle player.
    if (!result->session) {
        opening_.reset();
        openingSink_ = nullptr;
        openingSeek_.reset();
        paused_ = true;
        lastError_ = result->error;
        emit OnOpenFailed(lastError_);
        return;
    }
    probe_ = std::move(result->probe);
    PlayerSession& session = *result->session;
    const QSize frame = session.hasVideo() ? session.frameSize() : QSize(0, 0);
    int screenWidth = frame.width();
    int screenHeight = frame.height();
    // Still opening while the handler runs: it may pause, seek, stop or open another file.
    emit OnFileOpen(session.durationUs(), frame.width(), frame.height(), screenWidth, screenHeight);
    if (!opening_ || id != sessionId_)
        return; // stopped or replaced by the handler; this file never starts
    // A size the handler left non-positive falls back to the frame size, e.g. a handler that sets
    // the width to 0 for a 1920 x 1080 file renders at 1920 x 1080.
    if (screenWidth <= 0 || screenHeight <= 0) {
        screenWidth = frame.width();
        screenHeight = frame.height();
    }
    opening_.reset();
    // The opening's state is taken out before startSession, so IsOpening is false from here and
    // later calls go to the session.
    RenderSink* sink = std::exchange(openingSink_, nullptr);
    const std::optional<PendingSeek> seek = std::exchange(openingSeek_, std::nullopt);
    startSession(std::move(result->session), sink, QSize(screenWidth, screenHeight));
    // Only the last PlayerSeek made during the opening is applied, once the session runs.
    if (seek && session_)
        session_->seek(seek->positionUs, (seek->flags & SeekAnyFrame) != 0);
}

void MediaPlayer::startSession(std::unique_ptr<PlayerSession> session, RenderSink* screen,
                               QSize screenSize) {
    const uint64_t id = sessionId_;
    SessionEvents events;
    // Positions are read when the event is delivered, so a busy GUI thread gets the latest one
    // instead of a backlog.
    auto queued = std::make_shared<std::atomic<bool>>(false);
    // Coalesces notices: the flag is set by the first one and cleared when its post is delivered,
    // so ten notices while the GUI thread is busy cost one post.
    events.position = [this, id, queued] {
        if (queued->exchange(true))
            return;
        mailbox_->post([this, id, queued] {
            queued->store(false);
            if (id == sessionId_ && session_)
                emit OnPosition(session_->position());
        });
    };
    events.ended = [this, id] {
        mailbox_->post([this, id] {
            if (id == sessionId_)
                emit OnState(psEnd);
        });
    };
    // A null QAudioDevice for a file without audio; start makes an output only when the session
    // has audio.
    const QAudioDevice device =
        session->hasAudio() ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    session_ = std::move(session);
    session_->start(screen, screenSize, paused_, device, std::move(events));
    // Posted with the current id, so it survives; it reports the state the session began in.
    postState(paused_ ? psPause : psPlay);
}

void MediaPlayer::PlayerSetScreen(QSize size) {
    if (session_ && !size.isEmpty())
        session_->setScreen(size);
}

void MediaPlayer::PlayerPause() {
    // While opening, only how the file is to start is recorded; no state is posted, since
    // startSession later posts psPause or psPlay.
    if (opening_) {
        paused_ = true; // it starts paused
        return;
    }
    if (!session_ || paused_)
        return;
    paused_ = true;
    session_->setPaused(true);
    postState(psPause);
}

void MediaPlayer::PlayerResume() {
    if (opening_) {
        paused_ = false;
        return;
    }
    if (!session_ || !paused_)
        return;
    paused_ = false;
    session_->setPaused(false);
    postState(psResume);
}

void MediaPlayer::PlayerStop(bool /*wait*/) {
    if (!session_ && !opening_)
        return;
    dropOpening();
    closeSession();
    // postState runs after this, so psStop carries the number now in force and is emitted while
    // every earlier notice is dropped.
    ++sessionId_;
    postState(psStop);
}

void MediaPlayer::PlayerSeek(uint8_t flags, int64_t positionUs) {
    // While opening, a later seek replaces an earlier one; the file starts first, then seeks.
    if (opening_)
        openingSeek_ = PendingSeek{flags, positionUs};
    else if (session_)
        session_->seek(positionUs, (flags & SeekAnyFrame) != 0);
}

int64_t MediaPlayer::PlayerPosition() const {
    return session_ ? session_->position() : -1;
}

bool MediaPlayer::PlayerPaused() const {
    return (!session_ && !opening_) || paused_;
}

QImage MediaPlayer::PlayerPicture() const {
    return session_ ? session_->picture() : QImage();
}

QImage MediaPlayer::FullPicture() const {
    return session_ ? session_->fullPicture() : QImage();
}

void MediaPlayer::SetAudioVolume(int volume) {
    // E.g. 200 is stored as 128, and -5 as 0.
    settings_->volume = std::clamp(volume, 0, 128);
}

PlayerStatistics MediaPlayer::Statistics() const {
    return session_ ? session_->statistics() : PlayerStatistics();
}
