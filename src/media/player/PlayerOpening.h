#pragma once

// An open of MediaPlayer under way: the file is read, probed and its decoders opened on a
// thread of its own, so that the player's owner never waits for the file system. Internal to
// src/media.

#include "media/player/PlayerShared.h"
#include "media/probe/MediaProbe.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vorlin::media {

class PlayerSession;

// What an open produced: a session ready to start with its probe, or why there is none.
struct OpenedFile {
    std::unique_ptr<PlayerSession> session;
    MediaProbe probe;
    QString error;
    ~OpenedFile();
    // The opening thread fills the result holding this, and the player takes the mutex before
    // it uses the result: the hand-over is then visible to race checkers too, which cannot see
    // through the event queue that carries it.
    std::mutex handOver;
};

class PlayerOpening {
public:
    // Called once on the opening's thread with the result, unless the opening was dropped
    // first; it must not block (it queues the result to the player's thread).
    using Deliver = std::function<void(std::shared_ptr<OpenedFile>)>;

    // Starts opening the file. The settings and the hook slot are handed to the session; the
    // slot is only used once the session is started, so it may go away with a dropped opening.
    static std::shared_ptr<PlayerOpening> start(const QString& fileName,
                                                std::shared_ptr<PlayerSettings> settings,
                                                const PlayerHookSlot* hook, Deliver deliver);
    // Never waits: once this returns the result is not delivered, and a thread still held by
    // the file system throws it away when it gets free.
    void drop();

private:
    PlayerOpening() = default;
    void run(const QString& fileName, std::shared_ptr<PlayerSettings> settings,
             const PlayerHookSlot* hook);

    std::mutex mutex_;
    bool dropped_ = false;
    Deliver deliver_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace vorlin::media
