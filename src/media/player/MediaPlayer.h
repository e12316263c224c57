#pragma once

#include "media/player/PlayerShared.h"
#include "media/player/RenderSink.h"
#include "media/probe/MediaProbe.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlin::media {

// Internal: one opened file with its threads, and an open under way.
class Mailbox;
class PlayerSession;
class PlayerOpening;
struct OpenedFile;

} // namespace vorlin::media

// The media player: plays one file at a time into a render sink, with its audio through the
// system's default audio output.
//
// Threads. Every operation is called on the thread that owns the player (the GUI thread) and
// returns promptly, whatever the file system does: the file is opened, probed and decoded on
// threads of the player, and closing never waits for a read the file system holds. OnFileOpen,
// OnOpenFailed, OnPosition and OnState are emitted on the owning thread from its event loop
// (queued), in the order they happened; events of a file that was closed meanwhile are
// dropped. OnHook runs on the video thread. The player never waits for the GUI thread, so
// every operation may be called from any of its event handlers.
//
// Times are microseconds from the start of the file.
class MediaPlayer : public QObject {
    Q_OBJECT
public:
    // PlayerSeek flags.
    static constexpr uint8_t SeekKeyFrame = 0; // the key frame at or before the position
    static constexpr uint8_t SeekAnyFrame = 4; // the frame at the position itself

    explicit MediaPlayer(QObject* parent = nullptr);
    // Closes the file (waiting for the player's threads).
    ~MediaPlayer() override;

    // Library check, as FFmpegLibraryCheck does it.
    bool FFmpegLibrariesLoaded() const;
    bool LoadFFmpegLibraries(const QString& folder = QString());
    QString LoaderLastError() const;

    // Closes whatever was open, drops an opening still under way, and starts opening the file;
    // returns at once. When the file is open, OnFileOpen is emitted and playback starts (or
    // holds the first picture when startPaused), which shows the first picture soon after.
    // When it cannot be played, OnOpenFailed is emitted with the reason, which LastError then
    // also gives, and nothing is left open or running. While the file opens, IsOpening is
    // true: PlayerPause and PlayerResume choose how it starts, PlayerSeek where (the last one
    // counts), PlayerStop or another PlayerOpen drop it. The sink may be null (nothing is
    // shown); it must stay alive until the file is closed (PlayerStop, the next PlayerOpen, or
    // the player's end). False, with no event, only for an empty file name.
    bool PlayerOpen(const QString& fileName, vorlin::media::RenderSink* screen,
                    bool startPaused = false);
    // Pauses; reports psPause. Nothing happens when nothing plays or already paused.
    void PlayerPause();
    // The panel it plays into has a new size: the next pictures are made at it (a file still
    // opening asks for the size through OnFileOpen when it is open).
    void PlayerSetScreen(QSize size);
    // Resumes; reports psResume. Nothing happens unless paused.
    void PlayerResume();
    // Stops playback and closes the file, or drops an opening; reports psStop when a file was
    // open or opening. The sink is no longer used when this returns, whatever the flag says
    // (the flag is accepted for callers that pass one); a read the file system holds ends on
    // the player's own thread later.
    void PlayerStop(bool wait = true);
    // Moves playback to a position: SeekKeyFrame (0) goes to the key frame at or before it,
    // SeekAnyFrame (4) to the frame showing that moment. The new picture is shown promptly
    // also while paused, which stays paused. Returns at once; later seeks replace earlier
    // ones not yet done.
    void PlayerSeek(uint8_t flags, int64_t positionUs);

    // Position of the last picture shown (for a file without video, of the audio being
    // played); -1 before any and when nothing is open.
    int64_t PlayerPosition() const;
    // True when nothing is open or playback is paused (while opening: when it will start
    // paused).
    bool PlayerPaused() const;
    bool IsOpen() const { return session_ != nullptr; }
    // True from PlayerOpen until OnFileOpen or OnOpenFailed.
    bool IsOpening() const { return opening_ != nullptr; }
    // A copy of the picture currently shown, at the render size; a null image (width 0) when
    // there is none. The caller owns the copy.
    QImage PlayerPicture() const;
    // The same picture at the source's display size (sample aspect and rotation applied),
    // made from the decoded frame; null before the first picture.
    QImage FullPicture() const;
    // The probe of the open file (closed when nothing is open).
    const MediaProbe& PlayerProbe() const { return probe_; }
    // Several lines describing the open file (container, duration, streams); empty when none.
    QString ProbeDescription() const { return probe_.ProbeDescription(); }
    // Why the last open failed; empty after a success and while opening.
    QString LastError() const { return lastError_; }

    // Audio volume 0..128 (default 128); values outside are clamped. Kept across files.
    int AudioVolume() const { return settings_->volume.load(); }
    void SetAudioVolume(int volume);
    bool Mute() const { return settings_->mute.load(); }
    void SetMute(bool mute) { settings_->mute = mute; }
    // Calls OnHook for every picture while on (default off).
    bool Hook() const { return settings_->hook.load(); }
    void SetHook(bool on) { settings_->hook = on; }

    // Figures of the open file's playback (all zero when nothing is open).
    vorlin::media::PlayerStatistics Statistics() const;

    // The picture hook. Assigning (or clearing with nullptr) is safe at any time, also from
    // the handler itself; once an assignment returns, the previous handler no longer runs.
    // An exception thrown by the handler is caught, reported once per file, and the picture
    // is shown as the handler left it.
    using HookSlot = vorlin::media::PlayerHookSlot;
    HookSlot OnHook;

    // Shared with the open file's threads.
    using Settings = vorlin::media::PlayerSettings;

signals:
    // The file is open: its duration (0 when unknown), the video's upright frame size (0 x 0
    // without video) and the size to render at, which the handler may change (it starts as the
    // frame size). Playback starts right after the handler returns (unless it stopped the
    // player or opened another file); PlayerProbe describes the file already.
    void OnFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                    int& AScreenHeight);
    // The file of the last PlayerOpen cannot be played; the text says why.
    void OnOpenFailed(const QString& AError);
    void OnPosition(int64_t APTS);
    void OnState(TPlayState AState);

private:
    void closeSession();
    void dropOpening();
    void postState(TPlayState state);
    void openFinished(uint64_t id, const std::shared_ptr<vorlin::media::OpenedFile>& result);
    void startSession(std::unique_ptr<vorlin::media::PlayerSession> session,
                      vorlin::media::RenderSink* screen, QSize screenSize);

    std::shared_ptr<Settings> settings_;
    std::unique_ptr<vorlin::media::PlayerSession> session_;
    // The open under way, with how it is to start.
    std::shared_ptr<vorlin::media::PlayerOpening> opening_;
    vorlin::media::RenderSink* openingSink_ = nullptr;
    struct PendingSeek {
        uint8_t flags = 0;
        int64_t positionUs = 0;
    };
    std::optional<PendingSeek> openingSeek_;
    // Identifies the open file; queued events of another one are dropped.
    uint64_t sessionId_ = 0;
    // Carries the session threads' notices to this object's thread; a child of this object.
    vorlin::media::Mailbox* mailbox_ = nullptr;
    bool paused_ = true;
    MediaProbe probe_;
    QString lastError_;
};
