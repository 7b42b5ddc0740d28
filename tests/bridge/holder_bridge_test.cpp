// The bridge answering from the entity holders, with the stand-in Blender
// on the demo scene of the local service: the scene is downloaded and
// extracted, the composable is in the cache, and the add-on's information
// request, its save and the pushes of the save's steps all go through the
// real holders.

#include "demo_scene_env.h"
#include "fake_blender_run.h"

#include "sync/holders/local_building_marker.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace qh::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakeblender::test::runFakeBlender;

constexpr std::int64_t kComposableId = test::kDemoComposableId;
constexpr std::int64_t kVersionId = test::kDemoVersionId;

class HolderBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(demo.setUp());
        controller = env.container.read(pluginControllerProvider);
        ASSERT_TRUE(qh::test::waitUntil([&] { return controller->state().initialised() != nullptr; }));
    }

    QMap<QString, QString> blenderEnvironment() const
    {
        return {{QStringLiteral("QUORVEL_APP_PORT"), QString::number(controller->state().initialised()->appPort)},
                {QStringLiteral("QUORVEL_APP_CONNECTION_ID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("12")},
                {QStringLiteral("FAKE_BLENDER_SAVE"), QStringLiteral("1")},
                {QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"), QStringLiteral("1")},
                {QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"), QStringLiteral("Creating Delta,Moving Files,Updating")}};
    }

    test::DemoSceneEnv demo;
    qh::test::SyncEnv& env = demo.env;
    qh::test::DemoService& service = demo.service;
    const model::Composable& composable = demo.composable;
    const fs::path& folder = demo.folder;
    std::shared_ptr<PluginController> controller;
};

TEST_F(HolderBridge, TheDemoSceneIsAnsweredSavedAndPushed)
{
    const auto r = runFakeBlender(
        {QString::fromStdString((folder / "scene.blend").string())}, blenderEnvironment(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // The save became the next version on the service.
    const auto next = qh::test::runTask(
        env.container.read(sync::composableStateControllerProvider, kComposableId)->fetchLatestData());
    EXPECT_NE(next.currentComposableVersionId, std::optional<std::int64_t>(kVersionId));
}

TEST_F(HolderBridge, InformationDescribesTheFetchedVersion)
{
    const HTTPResponse reply = qh::test::runTask(
        controller->handleComposableInfoRequest({"c-demo-blender-scene", "any"}));
    const core::Json body = reply.when<core::Json>([](const core::Json& j) { return j; },
                                                   [](const std::string& e) { return core::Json(e); });
    ASSERT_TRUE(body.is_object()) << body.dump();
    const core::Json& result = body["event"]["data"]["info_result"];
    ASSERT_TRUE(result.is_object()) << body.dump();
    EXPECT_EQ(result["composable_name"], composable.name);
    EXPECT_EQ(result["backend_content_version"], service.version(kVersionId).contentVersion);
    EXPECT_EQ(result["updating"], false);
    EXPECT_EQ(result["update_message"], "Default");
}

TEST_F(HolderBridge, ASaveOfAVersionWhoseFilesLeftTheStoreIsRefusedAndStartsNothing)
{
    fs::remove_all(env.store());
    fs::create_directories(env.store());
    const HTTPResponse reply = qh::test::runTask(
        controller->handleComposableSaveRequest({"c-demo-blender-scene", (folder / "scene.blend").string()}));
    const core::Json body = reply.when<core::Json>([](const core::Json& j) { return j; },
                                                   [](const std::string& e) { return core::Json(e); });
    ASSERT_TRUE(body.is_object()) << body.dump();
    EXPECT_EQ(body["event"]["data"]["success"], false) << body.dump();
    EXPECT_EQ(body["event"]["data"]["error_message"], "An error occured while saving the scene");
    // A save that was started would have marked the version it builds.
    qh::test::waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(env.container.read(sync::localBuildingComposableVersionProvider, kComposableId)->state());
}

TEST_F(HolderBridge, APushForAComposableWithoutAnAddOnSendsNothingAndNeverFails)
{
    sync::ComposableVersionState state;
    auto updates = env.container.read(sync::pluginUpdatesProvider);
    // Neither a cached composable nobody has open nor one that is not cached
    // fails the version holder that pushes.
    for (const std::int64_t id : {kComposableId, std::int64_t(999)}) {
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(qh::test::runTask(updates->sendPluginConnectionUpdate(id, state)));
    }
}

} // namespace
} // namespace qh::bridge
