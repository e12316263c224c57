#include "media/player/PlayerOpening.h"

#include "media/FFmpegPtr.h"
#include "media/MediaUtil.h"
#include "media/player/PlayerSession.h"

#include <exception>
#include <thread>

namespace vorlin::media {

OpenedFile::~OpenedFile() = default;

std::shared_ptr<PlayerOpening> PlayerOpening::start(const QString& fileName,
                                                    std::shared_ptr<PlayerSettings> settings,
                                                    const PlayerHookSlot* hook, Deliver deliver) {
    std::shared_ptr<PlayerOpening> opening(new PlayerOpening);
    opening->deliver_ = std::move(deliver);
    // Detached: a thread waiting in open(2) for a pipe's writer cannot be called back, and
    // nobody waits for it. It holds the opening alive until it ends.
    std::thread([opening, fileName, settings = std::move(settings), hook]() mutable {
        opening->run(fileName, std::move(settings), hook);
    }).detach();
    return opening;
}

void PlayerOpening::run(const QString& fileName, std::shared_ptr<PlayerSettings> settings,
                        const PlayerHookSlot* hook) {
    auto result = std::make_shared<OpenedFile>();
    std::unique_lock handOver(result->handOver);
    try {
        installLogCapture();
        result->session =
            PlayerSession::open(fileName, std::move(settings), hook, cancelled_, &result->error);
        // The probe describes the file the session opened: one open, one read of the header.
        if (result->session)
            ProbeAccess::describe(result->probe, result->session->input(), fileName);
    } catch (const std::exception& e) {
        result->session.reset();
        result->error = QString("Cannot play '%1': %2").arg(fileName, e.what());
    }
    if (!result->session && result->error.isEmpty())
        result->error = QString("Cannot play '%1'").arg(fileName);
    handOver.unlock();
    std::lock_guard lock(mutex_);
    if (!dropped_ && deliver_)
        deliver_(std::move(result));
    deliver_ = nullptr;
    // A result not delivered goes here, on this thread: a session that never started has no
    // thread to end.
}

void PlayerOpening::drop() {
    cancelled_->store(true);
    std::lock_guard lock(mutex_);
    dropped_ = true;
    deliver_ = nullptr;
}

} // namespace vorlin::media
