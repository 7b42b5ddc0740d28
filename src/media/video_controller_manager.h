#pragma once
// The app-wide holder of media players: one slot per key (only "scene-detail"
// is used), each with its player, the player's output and the playback record
// that the video view watches.

#include "core/date_time.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "media/video_player.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qh::core {
class Clock;
}

namespace qh::media {

inline constexpr const char* kSceneDetailKey = "scene-detail";

struct VideoPlaybackState {
    bool playing = false;
    bool buffering = false;
    bool initialized = false;
    bool completed = false;
    std::string commonKey;
    // Never set by the holder.
    std::optional<core::Instant> lastPaused;
    bool error = false;
    bool allowGroupPlayback = true;

    bool operator==(const VideoPlaybackState&) const = default;
    std::string toString() const;
};

struct VideoController {
    VideoPlaybackState playback;
    std::shared_ptr<VideoOutput> output;
    std::shared_ptr<VideoPlayer> player;

    bool operator==(const VideoController&) const = default;
};

struct VideoControllerState {
    // In insertion order, oldest first; at most three entries.
    using Controllers = std::vector<std::pair<std::string, VideoController>>;

    const Controllers& controllers() const { return m_controllers; }
    const VideoController* find(const std::string& key) const;

    bool operator==(const VideoControllerState&) const = default;
    std::string toString() const;

    Controllers m_controllers;
};

using OutputAndPlayer = std::pair<std::shared_ptr<VideoOutput>, std::shared_ptr<VideoPlayer>>;

class VideoControllerManager final : public core::StateHolder<VideoControllerState> {
    Q_OBJECT
public:
    VideoControllerManager(std::shared_ptr<core::Clock> clock, std::shared_ptr<VideoPlayerFactory> factory);
    ~VideoControllerManager() override;

    // Creates the "scene-detail" player (replacing and disposing the one
    // there), opens `url` with the headers its signed query needs and gives
    // the new entry's output and player once the open has completed.
    QCoro::Task<OutputAndPlayer> createPlayer(std::string commonKey, std::string url);
    void removeController();
    // The "scene-detail" entry's output and player, or two nulls.
    OutputAndPlayer getExistingPlayer() const;

protected:
    void onDispose() override;

private:
    static constexpr std::size_t kMaxEntries = 3;

    void setupControllerListeners(const std::shared_ptr<VideoPlayer>& player);
    // Applies `change` to the entry's playback record while the entry still
    // holds `player`; otherwise does nothing.
    template <typename F>
    void update(const VideoPlayer* player, F&& change);
    void markReadyLater(const std::shared_ptr<VideoPlayer>& player);
    QCoro::Task<void> markReadyAfterWait(std::weak_ptr<VideoPlayer> player);
    static void disposePlayer(const std::shared_ptr<VideoPlayer>& player);

    std::shared_ptr<core::Clock> m_clock;
    std::shared_ptr<VideoPlayerFactory> m_factory;
    // The player whose readiness wait is running, by its own shared state:
    // a player made later at a freed one's address is another player.
    std::weak_ptr<VideoPlayer> m_readyWaitFor;
};

// The factory of the players; the app installs the libmpv one at start-up.
// Without one, creating a player fails with a clear error.
extern const core::Provider<VideoPlayerFactory> videoPlayerFactoryProvider;
extern const core::Provider<VideoControllerManager> videoControllerManagerProvider;

} // namespace qh::media
