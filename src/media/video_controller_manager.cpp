/*
 * Holds the current video player and turns its signals into a playback record that watchers can
 * compare. Every change copies the state, edits the copy and passes it to setState. createPlayer
 * fills the slot before it opens the URL, so what the player reports during the open already lands
 * in the new record. Readiness takes a longer way: enough buffered video and a known width start a
 * short wait, and only its end sets initialized. Coroutines take a guard before they suspend, as
 * the manager may be gone when they resume.
 */
#include "media/video_controller_manager.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/url_helpers.h"

#include <stdexcept>

QH_LOGGER("video_controller_manager");

namespace qh::media {

using namespace std::chrono_literals;

namespace {

constexpr auto kReadyWait = 250ms;
// The buffered position must exceed this: exactly 1000 ms starts no wait, 1001 ms does once the
// width is known.
constexpr auto kReadyBuffer = 1s;

const char* boolText(bool v)
{
    return v ? "true" : "false";
}

class MissingPlayerFactory final : public VideoPlayerFactory {
public:
    CreatedPlayer create() override { throw std::runtime_error("no video player is installed"); }
};

} // namespace

std::string VideoPlaybackState::toString() const
{
    return std::string("VideoPlaybackState(playing: ") + boolText(playing) + ", buffering: " + boolText(buffering)
           + ", initialized: " + boolText(initialized) + ", completed: " + boolText(completed)
           + ", commonKey: " + commonKey
           + ", lastPaused: " + (lastPaused ? core::DateTimeHelpers::toIso8601(*lastPaused) : std::string("null"))
           + ", error: " + boolText(error) + ", allowGroupPlayback: " + boolText(allowGroupPlayback) + ")";
}

// The pointer leads into m_controllers, so it lasts only until that vector changes or this state
// is replaced.
const VideoController* VideoControllerState::find(const std::string& key) const
{
    for (const auto& [k, controller] : m_controllers) {
        if (k == key) {
            return &controller;
        }
    }
    return nullptr;
}

std::string VideoControllerState::toString() const
{
    std::string text = "VideoControllerState(controllers: {";
    bool first = true;
    for (const auto& [key, controller] : m_controllers) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += key + ": (" + controller.playback.toString() + ", VideoOutput, VideoPlayer)";
    }
    return text + "})";
}

VideoControllerManager::VideoControllerManager(std::shared_ptr<core::Clock> clock,
                                               std::shared_ptr<VideoPlayerFactory> factory)
    : StateHolder(VideoControllerState{}), m_clock(std::move(clock)), m_factory(std::move(factory))
{}

VideoControllerManager::~VideoControllerManager()
{
    // Needed here: once the base destructor runs, a virtual call no longer reaches this class's
    // onDispose.
    dispose();
}

QCoro::Task<OutputAndPlayer> VideoControllerManager::createPlayer(std::string commonKey, std::string url)
{
    auto alive = guard();
    // Comes before any change: if the factory throws, the old player and the state stay as they
    // were.
    auto created = m_factory->create();
    // Connected early so that no event of the open is missed; until setState below, update ignores
    // this player.
    setupControllerListeners(created.player);

    VideoControllerState next = state();
    auto& entries = next.m_controllers;
    // old points into the current state, not into the copy, so erasing from entries leaves it
    // valid.
    if (const auto* old = state().find(kSceneDetailKey)) {
        disposePlayer(old->player);
        std::erase_if(entries, [](const auto& e) { return e.first == kSceneDetailKey; });
    }
    // At three entries the front one, the oldest, is disposed and dropped, which leaves two plus
    // the new one.
    if (entries.size() >= kMaxEntries) {
        disposePlayer(entries.front().second.player);
        entries.erase(entries.begin());
    }
    // Starts from the default flags, so an error or initialized of the replaced player does not
    // carry over.
    VideoPlaybackState playback;
    playback.commonKey = commonKey;
    entries.emplace_back(kSceneDetailKey, VideoController{playback, created.output, created.player});
    setState(std::move(next));
    logger.finer(std::string("Created new player for key: ") + kSceneDetailKey);

    // Must run before url is moved into open.
    auto headers = core::UrlHelpers::getHeadersFromUrl(url);
    auto player = created.player;
    co_await player->open(std::move(url), std::move(headers));
    // After the wait, members may be gone; two nulls tell the caller so.
    if (!alive) {
        co_return OutputAndPlayer{};
    }
    co_return OutputAndPlayer{created.output, created.player};
}

void VideoControllerManager::removeController()
{
    logger.finer(std::string("Removing controller for key: ") + kSceneDetailKey);
    const auto* entry = state().find(kSceneDetailKey);
    if (entry == nullptr) {
        return;
    }
    // entry belongs to the current state, so it is used before setState replaces that state.
    disposePlayer(entry->player);
    VideoControllerState next = state();
    std::erase_if(next.m_controllers, [](const auto& e) { return e.first == kSceneDetailKey; });
    setState(std::move(next));
}

OutputAndPlayer VideoControllerManager::getExistingPlayer() const
{
    if (const auto* entry = state().find(kSceneDetailKey)) {
        return {entry->output, entry->player};
    }
    return {};
}

void VideoControllerManager::onDispose()
{
    for (const auto& [key, controller] : state().controllers()) {
        disposePlayer(controller.player);
    }
}

// The pointer is only compared, never followed. If player A was replaced by B, a late change from
// A fails the comparison and B's record stays as it is.
template <typename F>
void VideoControllerManager::update(const VideoPlayer* player, F&& change)
{
    const auto* entry = state().find(kSceneDetailKey);
    if (entry == nullptr || entry->player.get() != player) {
        return;
    }
    VideoControllerState next = state();
    for (auto& [key, controller] : next.m_controllers) {
        if (key == kSceneDetailKey) {
            change(controller.playback);
        }
    }
    setState(std::move(next));
}

void VideoControllerManager::setupControllerListeners(const std::shared_ptr<VideoPlayer>& player)
{
    // The slots capture a raw pointer because a shared one, kept in the player's own connections,
    // would stop the player from ever being freed.
    VideoPlayer* raw = player.get();
    std::weak_ptr<VideoPlayer> weak = player;
    connect(raw, &VideoPlayer::playingChanged, this, [this, raw](bool v) {
        update(raw, [v](VideoPlaybackState& s) { s.playing = v; });
    });
    connect(raw, &VideoPlayer::completedChanged, this, [this, raw](bool v) {
        update(raw, [v](VideoPlaybackState& s) { s.completed = v; });
    });
    connect(raw, &VideoPlayer::bufferingChanged, this, [this, raw](bool v) {
        update(raw, [v](VideoPlaybackState& s) { s.buffering = v; });
    });
    // Nothing sets error back to false; it ends only with a new entry.
    connect(raw, &VideoPlayer::errorOccurred, this, [this, raw](const QString&) {
        update(raw, [](VideoPlaybackState& s) { s.error = true; });
    });
    // Buffer and width can arrive in either order, so each of the two slots checks the other
    // value. A width known at 400 ms starts nothing; the later signal for 1200 ms does.
    connect(raw, &VideoPlayer::bufferedPositionChanged, this, [this, raw, weak](std::chrono::milliseconds buffered) {
        if (buffered > kReadyBuffer && raw->videoWidth().has_value()) {
            if (auto p = weak.lock()) {
                markReadyLater(p);
            }
        }
    });
    connect(raw, &VideoPlayer::videoWidthChanged, this, [this, raw, weak](std::optional<int> width) {
        if (width.has_value() && raw->bufferedPosition() > kReadyBuffer) {
            if (auto p = weak.lock()) {
                markReadyLater(p);
            }
        }
    });
}

namespace {

// Whether the two name the same player, also once `a` has expired.
bool samePlayer(const std::weak_ptr<VideoPlayer>& a, const std::weak_ptr<VideoPlayer>& b)
{
    // Compares ownership instead of addresses, so neither side has to be locked. Two empty
    // pointers count as the same.
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

void VideoControllerManager::markReadyLater(const std::shared_ptr<VideoPlayer>& player)
{
    const auto* entry = state().find(kSceneDetailKey);
    if (entry == nullptr || entry->player != player || entry->playback.initialized
        || samePlayer(m_readyWaitFor, player)) {
        return;
    }
    // One wait per player is enough: it reads the entry again when it ends.
    m_readyWaitFor = player;
    // The coroutine takes a weak pointer, so the wait does not keep a removed player alive.
    core::spawn(markReadyAfterWait(player), "marking the video ready", logger);
}

QCoro::Task<void> VideoControllerManager::markReadyAfterWait(std::weak_ptr<VideoPlayer> player)
{
    auto alive = guard();
    // A local copy, as the clock must outlast the wait even if the manager does not.
    auto clock = m_clock;
    co_await clock->delay(kReadyWait);
    if (!alive) {
        co_return;
    }
    // If B replaced A and began its own wait, the end of A's wait must leave B's mark, or B could
    // get a second wait.
    if (samePlayer(m_readyWaitFor, player)) {
        m_readyWaitFor.reset();
    }
    const auto current = player.lock();
    if (!current) {
        co_return;
    }
    // A player that is still alive but lost the slot during the wait is turned away by update.
    update(current.get(), [](VideoPlaybackState& s) { s.initialized = true; });
}

void VideoControllerManager::disposePlayer(const std::shared_ptr<VideoPlayer>& player)
{
    try {
        // First cuts the connections to all receivers, so signals raised during dispose no longer
        // reach the manager. A standard exception is only logged, so replacing or removing a
        // player still goes on.
        player->disconnect();
        player->dispose();
    } catch (const std::exception& e) {
        logger.finer(std::string("Error disposing controller: ") + e.what());
    }
}

const core::Provider<VideoPlayerFactory> videoPlayerFactoryProvider{
    "videoPlayerFactoryProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<MissingPlayerFactory>();
    }};

const core::Provider<VideoControllerManager> videoControllerManagerProvider{
    "videoControllerManagerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<VideoControllerManager>(ref.read(core::clockProvider),
                                                        ref.read(videoPlayerFactoryProvider));
    }};

} // namespace qh::media
