/*
 * Drives a VideoControllerManager with a hand-moved clock and fake players, and checks the
 * playback state and log messages that result. A typical test calls create(), which runs
 * createPlayer to its end, then emits events on the fake player, lets time pass with advance() and
 * reads the outcome through playback(). Readiness depends on timers, so nothing becomes
 * initialized until a test moves the clock. Later tests cover what must not leak from a removed or
 * replaced player into the current entry, and how failures of open and dispose surface.
 */
#include "media/video_controller_manager.h"

#include "core/clock.h"
#include "core/logger.h"
#include "media/fake_video_player.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qh::media {
namespace {

using namespace std::chrono_literals;
using test::FakePlayerFactory;
using test::FakeVideoPlayer;

// The three query parameters are what the first test expects to find again in the Cookie header,
// each prefixed with CloudFront-.
const char* const kUrl = "https://s.cdn.test/r/master.m3u8?Policy=p&Signature=s&Key-Pair-Id=k";

class VideoControllerManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core::logging::setRootLevel(core::LogLevel::finer);
        logHandler = core::logging::addRootHandler([this](const core::LogRecord& r) {
            // Other loggers are filtered out, so a test can compare the whole vector and prove
            // that nothing else was logged by the manager.
            if (r.loggerName == "video_controller_manager") {
                logs.push_back(r.message);
            }
        });
        clock = std::make_shared<core::FakeClock>(core::Instant(std::chrono::hours(1)), core::FakeClock::Mode::manual);
        factory = std::make_shared<FakePlayerFactory>();
        manager = std::make_unique<VideoControllerManager>(clock, factory);
    }
    void TearDown() override
    {
        // The manager goes first, while the clock and factory still exist. Moving the clock an
        // hour then lets leftover waits come due and finish inside this test. The log handler
        // captures this, so it must be removed before the fixture is destroyed.
        manager.reset();
        clock->advance(1h);
        QCoreApplication::processEvents();
        core::logging::removeRootHandler(logHandler);
    }

    // Returns the factory's newest player. Tests go on reading the reference after the manager has
    // replaced or removed that player, so it must be kept alive by something other than the
    // manager.
    FakeVideoPlayer& create(const std::string& key = "render-1", const std::string& url = kUrl)
    {
        test::runTask(manager->createPlayer(key, url));
        return factory->last();
    }
    // Looks the entry up afresh on each call, so the result reflects the latest event. An entry
    // must exist: call it after create() and before a removal.
    const VideoPlaybackState& playback() const
    {
        const auto* entry = manager->state().find(kSceneDetailKey);
        EXPECT_NE(entry, nullptr);
        return entry->playback;
    }
    void advance(std::chrono::milliseconds by)
    {
        // The clock moves first, so that whatever the due timers post to the Qt event loop is run
        // before the next expectation.
        clock->advance(by);
        QCoreApplication::processEvents();
    }

    std::uint64_t logHandler = 0;
    std::vector<std::string> logs;
    std::shared_ptr<core::FakeClock> clock;
    std::shared_ptr<FakePlayerFactory> factory;
    std::unique_ptr<VideoControllerManager> manager;
};

// The key given to createPlayer becomes commonKey, while the map key is the fixed scene-detail.
// That is why creating again replaces the entry instead of adding one.
TEST_F(VideoControllerManagerTest, CreatesTheSceneDetailEntryAndOpensWithTheCookieHeader)
{
    auto& player = create("render-uid");
    ASSERT_EQ(manager->state().controllers().size(), 1u);
    EXPECT_EQ(manager->state().controllers().front().first, "scene-detail");
    EXPECT_EQ(playback(), (VideoPlaybackState{.commonKey = "render-uid"}));
    EXPECT_EQ(playback().toString(),
              "VideoPlaybackState(playing: false, buffering: false, initialized: false, completed: false, "
              "commonKey: render-uid, lastPaused: null, error: false, allowGroupPlayback: true)");
    EXPECT_EQ(player.openedUrl, kUrl);
    EXPECT_EQ(
        player.openedHeaders,
        (VideoPlayer::Headers{{"Cookie", "CloudFront-Policy=p;CloudFront-Signature=s;CloudFront-Key-Pair-Id=k;"}}));
    const auto [output, existing] = manager->getExistingPlayer();
    EXPECT_EQ(existing.get(), &player);
    EXPECT_EQ(output, factory->outputs.back());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Created new player for key: scene-detail"), logs.end());
}

TEST_F(VideoControllerManagerTest, AUrlWithoutQueryOpensWithoutHeaders)
{
    auto& player = create("r", "https://s.cdn.test/r/master.m3u8");
    EXPECT_TRUE(player.openedHeaders.empty());
}

TEST_F(VideoControllerManagerTest, EventsChangeOneFieldEach)
{
    auto& player = create();
    player.emitPlaying(true);
    EXPECT_TRUE(playback().playing);
    Q_EMIT player.bufferingChanged(true);
    EXPECT_TRUE(playback().buffering);
    Q_EMIT player.completedChanged(true);
    EXPECT_TRUE(playback().completed);
    player.emitPlaying(false);
    // Comparing the whole state shows that playing went back to false without touching buffering
    // or completed, and that no other field moved.
    EXPECT_EQ(playback(), (VideoPlaybackState{.buffering = true, .completed = true, .commonKey = "render-1"}));
}

// Ready 250 ms after the later of "width known" and "more than 1 s buffered".
TEST_F(VideoControllerManagerTest, ReadyTwoHundredFiftyMsAfterBothConditionsInEitherOrder)
{
    struct Step {
        const char* what;
        std::function<void(FakeVideoPlayer&)> run;
    };
    struct Case {
        const char* name;
        std::vector<Step> before; // the condition that comes first, and noise
        Step last;                // the one that completes the pair
    };
    const auto width = [](FakeVideoPlayer& p) { p.emitWidth(1280); };
    // The first case pins the threshold as strict: with the width known, 800 ms and exactly 1000
    // ms start no wait, and 1200 ms does. The second has 1500 ms buffered first, and a null width
    // does not count as known.
    const Case cases[] = {
        {"width at 0.8 s buffered, then 1 s passed",
         {{"0.8 s", [](FakeVideoPlayer& p) { p.emitBuffered(800ms); }},
          {"width", width},
          {"exactly 1 s", [](FakeVideoPlayer& p) { p.emitBuffered(1000ms); }}},
         {"1.2 s", [](FakeVideoPlayer& p) { p.emitBuffered(1200ms); }}},
        {"buffered first, width later",
         {{"1.5 s", [](FakeVideoPlayer& p) { p.emitBuffered(1500ms); }},
          {"no width", [](FakeVideoPlayer& p) { p.emitWidth(std::nullopt); }}},
         {"width", width}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the second case this replaces the first one's entry, so initialized has to start at
        // false again.
        auto& player = create();
        for (const auto& step : c.before) {
            SCOPED_TRACE(step.what);
            step.run(player);
            // 400 ms is longer than the 250 ms wait, so a wait started too early would already
            // show up as initialized here.
            advance(400ms);
            EXPECT_FALSE(playback().initialized);
        }
        c.last.run(player);
        advance(249ms);
        EXPECT_FALSE(playback().initialized);
        advance(1ms);
        EXPECT_TRUE(playback().initialized);
        // Never reset.
        player.emitBuffered(0ms);
        player.emitWidth(std::nullopt);
        EXPECT_TRUE(playback().initialized);
    }
}

TEST_F(VideoControllerManagerTest, ErrorStaysAfterLaterPlayingEvents)
{
    auto& player = create();
    Q_EMIT player.errorOccurred(QStringLiteral("HTTP error 403"));
    EXPECT_TRUE(playback().error);
    player.emitPlaying(true);
    Q_EMIT player.bufferingChanged(false);
    EXPECT_TRUE(playback().error);
    EXPECT_TRUE(playback().playing);
    EXPECT_EQ(player.opens, 1); // no retry
}

TEST_F(VideoControllerManagerTest, EventsOfARemovedOrReplacedPlayerAreIgnored)
{
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        create("first");
        // A shared pointer of its own keeps the old player alive, so it can still emit after the
        // manager has let it go.
        auto first = factory->players.back();
        first->emitWidth(1280);
        first->emitBuffered(2s); // a readiness wait is pending
        if (replace) {
            create("second");
        } else {
            manager->removeController();
        }
        // A copy taken after the removal or replacement. In the replaced case it holds the second
        // player's entry, which the late events must leave as it is.
        const auto before = manager->state();
        first->emitPlaying(true);
        Q_EMIT first->errorOccurred(QStringLiteral("late"));
        // Goes past the 250 ms at which the old player's pending wait would end.
        advance(300ms);
        EXPECT_EQ(manager->state(), before);
        manager->removeController();
    }
}

TEST_F(VideoControllerManagerTest, ARemovedEntryDuringTheWaitIsNotRevived)
{
    auto& player = create();
    player.emitWidth(1280);
    player.emitBuffered(2s);
    manager->removeController();
    advance(300ms);
    EXPECT_TRUE(manager->state().controllers().empty());
}

// Builds every player in the same storage once the last one is gone, as an
// allocator may: a new player then has the address of a freed one.
class OneSlotPlayerFactory final : public VideoPlayerFactory {
public:
    // Only one player may exist at a time, since each is built in the same slot. The deleter runs
    // the destructor by hand and marks the slot free instead of deleting, because the storage
    // belongs to the factory. It also captures this, so the factory must outlive its players.
    CreatedPlayer create() override
    {
        EXPECT_FALSE(m_taken) << "the slot's player is still alive";
        m_taken = true;
        made = new (m_slot) FakeVideoPlayer();
        std::shared_ptr<VideoPlayer> player(made, [this](FakeVideoPlayer* p) {
            p->~FakeVideoPlayer();
            m_taken = false;
        });
        return {player, std::make_shared<test::FakeVideoOutput>()};
    }
    FakeVideoPlayer* made = nullptr;

private:
    alignas(FakeVideoPlayer) unsigned char m_slot[sizeof(FakeVideoPlayer)];
    bool m_taken = false;
};

// A wait remembered by player address alone would confuse the two players here: the second could
// be taken for one already waiting and never become initialized.
TEST_F(VideoControllerManagerTest, APlayerMadeWhereAFreedOneWasWaitsForItsOwnReadiness)
{
    auto slot = std::make_shared<OneSlotPlayerFactory>();
    manager = std::make_unique<VideoControllerManager>(clock, slot);
    test::runTask(manager->createPlayer("first", kUrl));
    FakeVideoPlayer* first = slot->made;
    first->emitWidth(1280);
    first->emitBuffered(2s); // its readiness wait runs
    // This has to release the last reference to the first player, or the slot is still taken when
    // the second is created.
    manager->removeController();

    test::runTask(manager->createPlayer("second", kUrl));
    // Compares addresses only; the first player is already destroyed. Without equal addresses the
    // test would prove nothing.
    ASSERT_EQ(slot->made, first) << "the new player should take the freed one's place";
    slot->made->emitWidth(1280);
    slot->made->emitBuffered(2s);
    advance(250ms); // the first player's wait ends
    advance(250ms);
    EXPECT_TRUE(playback().initialized);
    // Ends the manager, and with it the player, while slot still holds the factory that owns the
    // player's storage.
    manager.reset();
}

TEST_F(VideoControllerManagerTest, RemoveOnAnEmptyMapOnlyLogs)
{
    const auto before = manager->state();
    manager->removeController();
    EXPECT_EQ(manager->state(), before);
    EXPECT_EQ(logs, std::vector<std::string>{"Removing controller for key: scene-detail"});
    const auto [output, player] = manager->getExistingPlayer();
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(player, nullptr);
}

TEST_F(VideoControllerManagerTest, CreatingOverAnEntryDisposesTheOldPlayerAndKeepsOneEntry)
{
    auto& first = create("a");
    auto& second = create("b");
    EXPECT_EQ(first.disposals, 1);
    EXPECT_EQ(second.disposals, 0);
    ASSERT_EQ(manager->state().controllers().size(), 1u);
    EXPECT_EQ(playback().commonKey, "b");
    EXPECT_EQ(manager->getExistingPlayer().second.get(), &second);
}

// The entry goes away even when dispose fails, and the error ends in the log instead of reaching
// the caller.
TEST_F(VideoControllerManagerTest, RemovingDisposesAndAFailingDisposeIsLoggedOnly)
{
    auto& player = create();
    player.failDispose = true;
    manager->removeController();
    EXPECT_EQ(player.disposals, 1);
    EXPECT_TRUE(manager->state().controllers().empty());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Error disposing controller: dispose failed"), logs.end());
}

// The open error comes out of the task, yet the entry stays in the map until it is removed or
// replaced.
TEST_F(VideoControllerManagerTest, AFailedOpenFailsTheFutureAndKeepsTheEntry)
{
    factory->nextFailsOpen = true;
    EXPECT_THROW(test::runTask(manager->createPlayer("k", kUrl)), std::runtime_error);
    EXPECT_NE(manager->state().find(kSceneDetailKey), nullptr);
}

TEST_F(VideoControllerManagerTest, TheHoldersEndDisposesEveryPlayer)
{
    auto& player = create();
    // TearDown destroys the manager afterwards, so destruction has to cope with a manager that is
    // already disposed.
    manager->dispose();
    EXPECT_EQ(player.disposals, 1);
}

// Runs without the fixture, reading the manager from a container where only the clock is
// overridden. The manager can still be built and starts empty; the missing factory shows only when
// createPlayer runs.
TEST(VideoControllerManagerProvider, WithoutAnInstalledFactoryCreatingFails)
{
    core::ProviderContainer container;
    container.overrideWith(core::clockProvider, [](core::Ref&) {
        return std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
    });
    auto manager = container.read(videoControllerManagerProvider);
    EXPECT_TRUE(manager->state().controllers().empty());
    EXPECT_EQ(manager->state().toString(), "VideoControllerState(controllers: {})");
    EXPECT_THROW(test::runTask(manager->createPlayer("k", kUrl)), std::runtime_error);
}

} // namespace
} // namespace qh::media
