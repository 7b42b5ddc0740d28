// The bridge answering from the entity holders, with the stand-in Blender
// on the demo scene of the local service: the scene is downloaded and
// extracted, the composable is in the cache, and the add-on's information
// request, its save and the pushes of the save's steps all go through the
// real holders.

#include "demo_scene_env.h"
#include "fake_blender_run.h"

#include "cache/cache_database.h"
#include "core/files/path_text.h"
#include "entity/account_session.h"
#include "support/log_capture.h"
#include "sync/holders/local_building_marker.h"
#include "sync/scenes/asset_unpacker_controller.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace qh::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakeblender::test::runFakeBlender;

constexpr std::int64_t kComposableId = test::kDemoComposableId;
constexpr std::int64_t kVersionId = test::kDemoVersionId;

// Whether a task has ended, and with which failure.
struct Ending {
    // Set after the error, so whoever sees it true can read the final error.
    bool done = false;
    // Stays empty when the task ended without an exception.
    std::optional<std::string> error;
};

// Wraps a request so that its end can be seen from outside, dropping its result. Both parameters
// are taken by value: they then live in the coroutine's own frame and stay valid while it is
// suspended, whatever the caller does with its copies.
template <class T>
QCoro::Task<void> recordEnding(QCoro::Task<T> work, std::shared_ptr<Ending> ending)
{
    try {
        co_await std::move(work);
    } catch (const std::exception& e) {
        // Only the text is kept, since the exception object ends with this block. Reaching the end
        // through a failure counts as an ending like any other.
        ending->error = e.what();
    }
    ending->done = true;
}

class HolderBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only leaves the helper. Without this wrapper SetUp
        // would go on with a half built scene.
        ASSERT_NO_FATAL_FAILURE(demo.setUp());
        controller = env.container.read(pluginControllerProvider);
        // The port is known only once the controller has initialised, and blenderEnvironment reads
        // it without checking for null.
        ASSERT_TRUE(qh::test::waitUntil([&] { return controller->state().initialised() != nullptr; }));
    }

    // Each call makes a new connection id, so two runs never share a connection. No number of
    // takes is expected, as the test that uses this stores none.
    QMap<QString, QString> blenderEnvironment() const
    {
        return {{QStringLiteral("QUORVEL_APP_PORT"), QString::number(controller->state().initialised()->appPort)},
                {QStringLiteral("QUORVEL_APP_CONNECTION_ID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("12")},
                {QStringLiteral("FAKE_BLENDER_SAVE"), QStringLiteral("1")},
                {QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"), QStringLiteral("1")},
                {QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"), QStringLiteral("Creating Delta,Moving Files,Updating")}};
    }

    // The take feed's reply body.
    core::Json takeFeed()
    {
        // Calls the controller directly, without a socket. The version uid is "any" because these
        // tests do not depend on which one is named.
        const HTTPResponse reply = qh::test::runTask(
            controller->handleTakeFeedRequest({test::kDemoComposableUid, "any", core::toUtf8(folder / "scene.blend")}));
        // Only the data part of a JSON reply is returned. A plain text reply becomes a JSON string
        // instead, so a caller's is_object check fails and prints that text.
        return reply.when<core::Json>([](const core::Json& j) { return j["event"]["data"]; },
                                      [](const std::string& e) { return core::Json(e); });
    }

    // Must stay the first member: the references below are bound to its parts, and members are
    // initialised in the order they are declared.
    test::DemoSceneEnv demo;
    qh::test::SyncEnv& env = demo.env;
    qh::test::DemoService& service = demo.service;
    const model::Composable& composable = demo.composable;
    const fs::path& folder = demo.folder;
    // A shared hold on the container's controller. A test that ends the app has to release it
    // first.
    std::shared_ptr<PluginController> controller;
};

TEST_F(HolderBridge, TheDemoSceneIsAnsweredSavedAndPushed)
{
    const auto r = runFakeBlender({core::toQString(folder / "scene.blend")}, blenderEnvironment(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // The save became the next version on the service.
    const auto next = qh::test::runTask(
        env.container.read(sync::composableStateControllerProvider, kComposableId)->fetchLatestData());
    // The composable is fetched anew after the run. Its current version id must have moved on from
    // the version the scene was downloaded at, which shows that the save got as far as the service
    // and not just to an accepting reply.
    EXPECT_NE(next.currentComposableVersionId, std::optional<std::int64_t>(kVersionId));
}

TEST_F(HolderBridge, InformationDescribesTheFetchedVersion)
{
    // No add-on has connected here: the information request is answered from the cache and the
    // holders alone.
    const HTTPResponse reply = qh::test::runTask(
        controller->handleComposableInfoRequest({"c-demo-blender-scene", "any"}));
    const core::Json body = reply.when<core::Json>([](const core::Json& j) { return j; },
                                                   [](const std::string& e) { return core::Json(e); });
    // A text reply has no members to index, so this has to stop the test before the lines below
    // read into the body.
    ASSERT_TRUE(body.is_object()) << body.dump();
    const core::Json& result = body["event"]["data"]["info_result"];
    ASSERT_TRUE(result.is_object()) << body.dump();
    EXPECT_EQ(result["composable_name"], composable.name);
    // The expected number is asked of the demo service instead of written out, so the test follows
    // the demo data when that changes.
    EXPECT_EQ(result["backend_content_version"], service.version(kVersionId).contentVersion);
    EXPECT_EQ(result["updating"], false);
    // A synced version with the default status reads "Default" and is not updating; a version
    // still being fetched would read otherwise.
    EXPECT_EQ(result["update_message"], "Default");
}

TEST_F(HolderBridge, ASaveOfAVersionWhoseFilesLeftTheStoreIsRefusedAndStartsNothing)
{
    fs::remove_all(env.store());
    // The empty store is made again so that the folder exists and just the version's files are
    // missing, which is the case under test.
    fs::create_directories(env.store());
    const HTTPResponse reply = qh::test::runTask(
        controller->handleComposableSaveRequest({"c-demo-blender-scene", core::toUtf8(folder / "scene.blend")}));
    const core::Json body = reply.when<core::Json>([](const core::Json& j) { return j; },
                                                   [](const std::string& e) { return core::Json(e); });
    ASSERT_TRUE(body.is_object()) << body.dump();
    EXPECT_EQ(body["event"]["data"]["success"], false) << body.dump();
    // The add-on gets this general text whatever the cause was; the missing files are not named to
    // it.
    EXPECT_EQ(body["event"]["data"]["error_message"], "An error occured while saving the scene");
    // A save that was started would have marked the version it builds.
    qh::test::waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(env.container.read(sync::localBuildingComposableVersionProvider, kComposableId)->state());
}

TEST_F(HolderBridge, APushForAComposableWithoutAnAddOnSendsNothingAndNeverFails)
{
    // A default state will do, because no connection is there to receive its text.
    sync::ComposableVersionState state;
    auto updates = env.container.read(sync::pluginUpdatesProvider);
    // Neither a cached composable nobody has open nor one that is not cached
    // fails the version holder that pushes.
    for (const std::int64_t id : {kComposableId, std::int64_t(999)}) {
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(qh::test::runTask(updates->sendPluginConnectionUpdate(id, state)));
    }
}

// The demo's two downloaded takes, the still and the video, in sequence
// order with every capture found where the take download leaves it; the
// scene's sky image from the scene folder while it holds one, else from the
// store.
TEST_F(HolderBridge, TheTakeFeedListsTheDownloadedTakesWithTheirCaptures)
{
    ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
    auto unpacker = env.container.watch(sync::assetUnpackerProvider, [] {});
    // The feed names the unpacked compositor file in every take and fails while there is none, so
    // the unpacking has to finish before the first request.
    ASSERT_TRUE(qh::test::waitUntil([&] { return unpacker->state().unpacked() != nullptr; }));
    // The closing slash keeps the prefix check below from accepting a sibling folder whose name
    // merely starts with the store's.
    const std::string store = core::toUtf8(env.store()) + "/";
    auto isFile = [](const core::Json& path) {
        // The type is checked first, since reading a missing or null value as a string would throw
        // instead of failing the expectation.
        return path.is_string() && fs::is_regular_file(path.get<std::string>());
    };

    // The order matters: the second round deletes the sky images from the scene folder and nothing
    // puts them back, so the round that needs them comes first.
    for (const bool skyInSceneFolder : {true, false}) {
        SCOPED_TRACE(skyInSceneFolder ? "sky image in the scene folder" : "sky image only in the store");
        if (!skyInSceneFolder) {
            fs::remove_all(folder / "light_captures");
        }
        const core::Json feed = takeFeed();
        ASSERT_TRUE(feed.is_object()) << feed.dump();
        EXPECT_FALSE(feed.contains("error_message")) << feed.dump();
        EXPECT_EQ(feed["downloading"], false);
        // Fatal, because both takes are indexed right after it.
        ASSERT_EQ(feed["takes"].size(), 2u) << feed.dump();
        const core::Json& still = feed["takes"][0];
        const core::Json& video = feed["takes"][1];
        EXPECT_EQ(still["uid"], "t-demo-still");
        EXPECT_EQ(video["uid"], "t-demo-video");

        for (const core::Json* take : {&still, &video}) {
            const core::Json& t = *take;
            SCOPED_TRACE(t["uid"].get<std::string>());
            // The paths that both kinds of take carry. The matte belongs to the still alone and is
            // checked further down.
            for (const char* key : {"frame_data_path", "backplate_path", "depth_path", "human_depth_path"}) {
                EXPECT_TRUE(isFile(t[key])) << key << " " << t[key].dump();
            }
            EXPECT_EQ(t["compositor_filepath"], unpacker->state().unpacked()->compositorPath);
            EXPECT_EQ(t["compositor_version"], "QuorvelCompositing_v1_1_4");
            if (skyInSceneFolder) {
                // Blender reads a leading "//" as relative to the blend file's folder, so an image
                // inside the scene folder is given that way. A result of 0 from rfind with start 0
                // means the text begins with the prefix.
                EXPECT_EQ(t["environment_hdri"].get<std::string>().rfind("//light_captures/", 0), 0u)
                    << t["environment_hdri"];
            } else {
                // From the store the path is absolute, and so can be checked on disk directly.
                EXPECT_EQ(t["environment_hdri"].get<std::string>().rfind(store, 0), 0u) << t["environment_hdri"];
                EXPECT_TRUE(isFile(t["environment_hdri"]));
            }
            EXPECT_EQ(t["environment_mesh_path"].get<std::string>().rfind("//environment_captures/", 0), 0u);
            EXPECT_EQ(t["composable_version_take_clip_frame_count"], 48);
            EXPECT_EQ(t["value_overrides"], core::Json({{"hdri_intensity", 1.0}, {"sun_enabled", false}}));
            EXPECT_EQ(t["ar_sky_capture_config"]["device_exposure_config"],
                      core::Json({{"iso", 100.0}, {"duration", 0.01}}));
            EXPECT_EQ(t["ar_sky_capture_config"]["temperature"], 5600.0);
            // A value the take does not have is left out of the reply, not sent as null.
            EXPECT_FALSE(t["ar_sky_capture_config"].contains("sun_direction_forward_vector"));
            EXPECT_EQ(t["exposure_offset"], 0.5);
            EXPECT_EQ(t["exposure_scale_value"], 1.0);
            EXPECT_EQ(t["direction_light_intensity"], 3.0);
            EXPECT_EQ(t["direct_sun_hdri_intensity_multiplier"], 1.25);
            EXPECT_EQ(t["frame_settings"]["input_version"], 1);
        }
        EXPECT_EQ(still["take_type"], core::Json({{"value", "ar_still"}}));
        EXPECT_EQ(still["human_occlusion_type"], core::Json({{"value", "stencil"}}));
        EXPECT_TRUE(isFile(still["human_matte_path"]));
        EXPECT_FALSE(still.contains("experimental_features"));
        EXPECT_EQ(still["frame_settings"]["orientation"], core::Json({{"value", "portrait"}}));

        EXPECT_EQ(video["take_type"], core::Json({{"value", "ar_video"}}));
        EXPECT_EQ(video["human_occlusion_type"], core::Json({{"value", "disabled"}}));
        EXPECT_FALSE(video.contains("human_matte_path"));
        // The first frame inside each unpacked depth archive.
        for (const char* key : {"depth_path", "human_depth_path"}) {
            // An image sequence is handed over as the path of its first frame, not as its folder.
            EXPECT_EQ(fs::path(video[key].get<std::string>()).filename(), "frame_000000.exr") << key;
        }
        // Both archives hold a file of the same name, so the check above would also pass if one
        // depth path were given twice.
        EXPECT_NE(video["depth_path"], video["human_depth_path"]);
        EXPECT_EQ(video["experimental_features"],
                  core::Json::array({{{"value", "human_geo_nodes"}}, {{"value", "unknown"}}}));
        EXPECT_EQ(video["frame_settings"]["orientation"], core::Json({{"value", "landscape"}}));
    }
}

// A take whose capture files are not all there is left out: the video
// whose depth archive was never unpacked, then the still without its matte.
TEST_F(HolderBridge, TakesWhoseCapturesAreIncompleteAreLeftOut)
{
    ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
    auto unpacker = env.container.watch(sync::assetUnpackerProvider, [] {});
    ASSERT_TRUE(qh::test::waitUntil([&] { return unpacker->state().unpacked() != nullptr; }));
    const core::Json before = takeFeed();
    ASSERT_EQ(before["takes"].size(), 2u) << before.dump();
    // The depth path names a frame, so its parent is the folder the archive was unpacked to.
    // Removing it leaves the take as if that step had never run.
    fs::remove_all(fs::path(before["takes"][1]["depth_path"].get<std::string>()).parent_path());
    const core::Json withoutVideo = takeFeed();
    ASSERT_EQ(withoutVideo["takes"].size(), 1u) << withoutVideo.dump();
    EXPECT_EQ(withoutVideo["takes"][0]["uid"], "t-demo-still");
    // The still's path from the first feed can be used here because nothing has moved its files
    // since.
    fs::remove(before["takes"][0]["human_matte_path"].get<std::string>());
    const core::Json none = takeFeed();
    // Leaving out every take is still a success: the list is empty and there is no error_message,
    // unlike the reply when the compositing asset is missing.
    EXPECT_EQ(none, core::Json({{"takes", core::Json::array()}, {"downloading", false}})) << none.dump();
}

// A take whose capture checksum is not an MD5 digest's base64 is left out
// with a warning; the scene's other takes are still listed.
TEST_F(HolderBridge, ATakeWithAMalformedChecksumIsLeftOutAndTheOthersListed)
{
    ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
    auto unpacker = env.container.watch(sync::assetUnpackerProvider, [] {});
    ASSERT_TRUE(qh::test::waitUntil([&] { return unpacker->state().unpacked() != nullptr; }));
    cache::CacheDatabase* db = qh::test::runTask(env.container.read(entity::accountSessionProvider)->database());
    ASSERT_NE(db, nullptr);
    auto row = db->takeWrappers().get(300);
    ASSERT_TRUE(row);
    core::Json take = core::Json::parse(row->data);
    // Makes sure the key about to be replaced is the one the stored take really uses. Otherwise
    // the assignment would add a new key and leave the good checksum in place.
    ASSERT_TRUE(take["take_type"].contains("still_ar_backplate_checksum")) << row->data;
    // An MD5 digest is 16 bytes and takes 24 characters in base64; this text has 16, so it cannot
    // be one.
    take["take_type"]["still_ar_backplate_checksum"] = "bm90IGEgZGlnZXN0";
    row->data = take.dump();
    db->takeWrappers().put(*row);

    // Has to exist before the feed is asked for, since it gathers what is logged during its own
    // lifetime.
    qh::test::LogCapture log("holder_request_handlers");
    const core::Json feed = takeFeed();
    EXPECT_FALSE(feed.contains("error_message")) << feed.dump();
    ASSERT_EQ(feed["takes"].size(), 1u) << feed.dump();
    EXPECT_EQ(feed["takes"][0]["uid"], "t-demo-video");
    EXPECT_TRUE(log.contains(core::LogLevel::warning, "t-300 left out of the take feed"));
}

// While the compositing asset is not unpacked, a feed with a downloaded
// take fails, one without any succeeds.
TEST_F(HolderBridge, WithoutTheCompositingAssetOnlyAFeedWithoutTakesIsAnswered)
{
    // The asset loader throws, so the unpacker cannot reach its unpacked state for as long as this
    // test runs.
    env.container.overrideWith(sync::assetUnpackerProvider, [](core::Ref& ref) {
        return std::make_unique<sync::AssetUnpackerController>(
            ref.watch(core::foldersProvider),
            [](const QString&) -> QByteArray { throw std::runtime_error("no app asset in this test"); });
    });
    auto unpacker = env.container.watch(sync::assetUnpackerProvider, [] {});
    // Asked before storeTakes, when no take is downloaded: the compositor file is then not needed,
    // and the answer is an empty list without an error.
    EXPECT_EQ(takeFeed(), core::Json({{"takes", core::Json::array()}, {"downloading", false}}));
    ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
    // Confirms the premise again after the takes were stored, so the error below comes from the
    // missing asset.
    ASSERT_EQ(unpacker->state().unpacked(), nullptr);
    EXPECT_EQ(takeFeed(),
              core::Json({{"takes", core::Json::array()},
                          {"downloading", false},
                          {"error_message", "Unable to fetch takes for composable c-demo-blender-scene"}}));
}

// The app quits while the information, the save and the take feed each wait
// for their first answer: what resumes reads nothing of the container that
// went (the sanitizers see any read), and each request ends.
TEST_F(HolderBridge, RequestsThatOutliveTheAppEndWithoutReadingIt)
{
    ASSERT_NO_FATAL_FAILURE(demo.storeTakes());
    auto handlers = env.container.read(pluginRequestHandlersProvider);
    const CachedComposable cached{kComposableId, composable.name};
    const std::string blendFile = core::toUtf8(folder / "scene.blend");
    // Each record is shared between this list and the coroutine that writes it, so neither depends
    // on the other's lifetime.
    std::vector<std::pair<const char*, std::shared_ptr<Ending>>> endings{
        {"information", std::make_shared<Ending>()},
        {"save", std::make_shared<Ending>()},
        {"take feed", std::make_shared<Ending>()},
    };
    std::vector<QCoro::Task<void>> running;
    // A QCoro task starts running when it is called and returns here at its first wait, so all
    // three requests are under way together.
    running.push_back(recordEnding(handlers->composableInfo(cached), endings[0].second));
    running.push_back(
        recordEnding(handlers->saveComposable(cached, {test::kDemoComposableUid, blendFile}), endings[1].second));
    running.push_back(recordEnding(handlers->downloadedTakes(cached, {test::kDemoComposableUid, "any", blendFile}),
                                   endings[2].second));
    for (const auto& [name, ending] : endings) {
        // If a request had already finished, quitting could not interrupt it and the rest of the
        // test would prove nothing.
        ASSERT_FALSE(ending->done) << name << " did not wait for anything";
    }

    // The fixture's own hold goes first; otherwise it would keep the controller alive past the
    // quit, and the requests would resume in a world that still exists.
    controller.reset();
    env.quit();
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        // Whether a request ended with a result or a failure is left open. What counts is that it
        // does not hang once its container is gone.
        EXPECT_TRUE(qh::test::waitUntil([&] { return ending->done; }, 30s));
    }
}

} // namespace
} // namespace qh::bridge
