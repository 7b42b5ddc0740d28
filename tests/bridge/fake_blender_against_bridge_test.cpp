// The bridge as the stand-in Blender sees it: a whole scene run (connect,
// heartbeats, information, take feed, save and its pushes), an expiry and
// reconnect, and the security probe, with and without a cached composable.

#include "bridge_golden.h"
#include "bridge_test_support.h"
#include "fake_blender_run.h"
#include "scene_fixture.h"

#include "core/logger.h"
#include "core/spawn.h"

#include <gtest/gtest.h>

#include <QTimer>

QH_LOGGER("fake_blender_against_bridge_test");

namespace qh::bridge::test {
namespace {

using fakeblender::test::kComposableUid;
using fakeblender::test::kVersionUid;
using fakeblender::test::runFakeBlender;
using fakeblender::test::SceneFixture;
using sync::ComposableVersionState;

// The id 41 ties the save to its pushes: onSave hands composable.id to pushSteps, and
// sendPluginConnectionUpdate picks the add-on's connection by that id, not by the uid.
const CachedComposable kDemo{41, "Demo Scene"};

// Content version and update time are the same as in the info that ServedBridge sets up, so the
// information reply and the pushes describe one version. Change both together.
model::ComposableVersion demoVersion()
{
    model::ComposableVersion v;
    v.contentVersion = 3;
    v.updatedAt = core::DateTimeHelpers::parse("2026-03-04T05:06:07.678Z");
    v.status = model::ComposableVersionStatusDefault{};
    return v;
}

// A bridge whose composable is cached and whose save reports the three
// steps of a delta build and upload, as the version holder does.
class ServedBridge {
public:
    // The fixture is needed only while this runs, since its root is copied into strings. The
    // object must stay where it was built, because onSave keeps a pointer to it.
    explicit ServedBridge(const SceneFixture& fixture)
    {
        auto& h = *bridge.handlers;
        h.cached[kComposableUid.toStdString()] = kDemo;
        h.info = {"", 3, "2026-03-04T05:06:07.678Z", false, "Default", std::nullopt};
        const std::string root = fixture.root().toStdString();
        // One video and one still: the count must match FAKE_BLENDER_EXPECT_TAKES in
        // sceneEnvironment.
        h.takes = {videoTake(root + "/store", root + "/compositor/QuorvelCompositing.blend"),
                   stillTake(root + "/store", root + "/compositor/QuorvelCompositing.blend")};
        h.onSave = [this](const CachedComposable& composable) { pushSteps(composable.id); };
    }

    // Only sets timers and returns, so the pushes go out from later turns of the event loop and do
    // not hold up the save that called it.
    void pushSteps(std::int64_t composableId)
    {
        // The texts the add-on gets from these states, in this order, must equal
        // FAKE_BLENDER_EXPECT_PUSHES. Updating carries no text of its own; its push reads
        // "Updating".
        const std::vector<ComposableVersionState> steps{
            ComposableVersionState::BuildingDelta{0.1, "Creating Delta", "", demoVersion()},
            ComposableVersionState::BuildingDelta{0.8, "Moving Files", "", demoVersion()},
            ComposableVersionState::Updating{0.5, demoVersion()},
        };
        // The three steps fire 100, 300 and 500 ms after the save, which keeps them in order
        // without one waiting for another.
        int delay = 100;
        for (const auto& step : steps) {
            // The controller is the timer's context: once it is destroyed Qt drops the pending
            // calls, which would otherwise use a bridge that is gone. The id and the step are
            // captured by value because both outlive this loop.
            QTimer::singleShot(delay, bridge.controller.get(), [this, composableId, step] {
                core::spawn(bridge.controller->sendPluginConnectionUpdate(composableId, step), "push", logger);
            });
            delay += 200;
        }
    }

    BridgeUnderTest bridge;
};

// Settings for a run of 4 seconds with a heartbeat every 0.3 s, far below the three seconds of
// silence after which the bridge drops a connection. The save is what sets off the expected
// pushes.
QMap<QString, QString> sceneEnvironment(const SceneFixture& fixture, quint16 port)
{
    return {{QStringLiteral("QUORVEL_APP_PORT"), QString::number(port)},
            {QStringLiteral("QUORVEL_APP_CONNECTION_ID"), fixture.connectionId},
            {QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("4")},
            {QStringLiteral("FAKE_BLENDER_HEARTBEAT"), QStringLiteral("0.3")},
            {QStringLiteral("FAKE_BLENDER_SAVE"), QStringLiteral("1")},
            {QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"), QStringLiteral("1")},
            {QStringLiteral("FAKE_BLENDER_EXPECT_TAKES"), QStringLiteral("2")},
            {QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"), QStringLiteral("Creating Delta,Moving Files,Updating")}};
}

TEST(FakeBlenderAgainstBridge, ASceneRunPassesEveryCheck)
{
    SceneFixture fixture;
    ServedBridge served(fixture);
    ASSERT_NE(served.bridge.port(), 0);
    const auto r = runFakeBlender({fixture.scene()}, sceneEnvironment(fixture, served.bridge.port()), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // The stub counts the saves that reach it, so a save sent twice would show here even if every
    // reply looked right.
    EXPECT_EQ(served.bridge.handlers->saves, 1);
}

TEST(FakeBlenderAgainstBridge, ASilentAddOnExpiresAndComesBack)
{
    SceneFixture fixture;
    ServedBridge served(fixture);
    auto env = sceneEnvironment(fixture, served.bridge.port());
    // Silence from 0.5 s on passes the three second limit at about 3.5 s, so the run is lengthened
    // from 4 to 8 seconds to leave room for connecting again.
    env.insert(QStringLiteral("FAKE_BLENDER_SILENT_AFTER"), QStringLiteral("0.5"));
    env.insert(QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("8"));
    env.remove(QStringLiteral("FAKE_BLENDER_SAVE"));
    env.remove(QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"));
    // Pushes come only from a save here, so with the save taken out the expectation of pushes has
    // to go as well.
    env.remove(QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"));
    const auto r = runFakeBlender({fixture.scene()}, env, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
}

TEST(FakeBlenderAgainstBridge, TheSecurityProbePassesWithoutACachedComposable)
{
    BridgeUnderTest bridge;
    ASSERT_NE(bridge.port(), 0);
    const auto r = runFakeBlender(
        {QStringLiteral("security-probe"), QStringLiteral("--port"), QString::number(bridge.port())}, {}, 90000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // The line is looked for by name because an exit code of 0 without failures would also result
    // if this check had been skipped.
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok served body of 1 MiB chunked"))) << r.describe();
}

TEST(FakeBlenderAgainstBridge, TheSecurityProbePassesWithACachedComposableAndASave)
{
    SceneFixture fixture;
    ServedBridge served(fixture);
    ASSERT_NE(served.bridge.port(), 0);
    const auto r = runFakeBlender({QStringLiteral("security-probe"),
                                   QStringLiteral("--port"),
                                   QString::number(served.bridge.port()),
                                   QStringLiteral("--composable-uid"),
                                   kComposableUid,
                                   QStringLiteral("--version-uid"),
                                   kVersionUid,
                                   QStringLiteral("--save"),
                                   fixture.scene()},
                                  {},
                                  120000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // This check needs a connection, and the bridge accepts one only for a cached composable, so
    // the probe above cannot cover it.
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok push reaches the control connection"))) << r.describe();
}

} // namespace
} // namespace qh::bridge::test
