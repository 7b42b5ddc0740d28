// The bridge answering from the entity holders, with the stand-in Blender
// on the demo scene of the local service: the scene is downloaded and
// extracted, the composable is in the cache, and the add-on's information
// request, its save and the pushes of the save's steps all go through the
// real holders.

#include "bridge/holder_request_handlers.h"
#include "bridge/plugin_controller.h"
#include "fake_blender_run.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "local_service_fixture.h"
#include "support/token_sources.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "sync/scenes/scene_extraction.h"
#include "sync_test_env.h"

#include <QNetworkReply>
#include <QUuid>

#include <gtest/gtest.h>

namespace qh::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakeblender::test::runFakeBlender;

constexpr std::int64_t kComposableId = 100;
constexpr std::int64_t kVersionId = 201;

// Real time, but the save's pauses end on the next turn of the event loop.
class QuickClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds) override { co_await m_system.delay(0ms); }

private:
    core::SystemClock m_system;
};

class RawToken final : public backend::graphql::AuthTokenSource {
public:
    explicit RawToken(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return m_token; }

private:
    std::string m_token;
};

QCoro::Task<model::Composable> composableNow(model::Composable composable)
{
    co_return composable;
}

class HolderBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.ready();
        const std::string token = service.run.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
        auto& c = env.container;
        c.overrideWith(core::clockProvider, [](core::Ref&) { return std::make_unique<QuickClock>(); });
        auto tokens = std::make_shared<test::FixedIdTokenSource>(token);
        const QString base = service.run.baseUrl();
        c.overrideWith(backend::composableApiClientProvider, [base, tokens](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<RawToken>(token);
                       });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        c.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        sync::useDownloadVersionHooks(c);
        useHolderBridge(c);

        downloadAndExtract();
        // The composable as the composable list leaves it: fetched and cached.
        composable = test::runTask(c.read(sync::composableStateControllerProvider, kComposableId)->fetchLatestData());
        ASSERT_EQ(composable.currentComposableVersionId, kVersionId);

        controller = c.read(pluginControllerProvider);
        ASSERT_TRUE(test::waitUntil([&] { return controller->state().initialised() != nullptr; }));
    }

    void downloadAndExtract()
    {
        const model::ComposableVersion version = service.version(kVersionId);
        for (const core::FileDownloadRequest& dep : sync::DepHelpers::getComposableDeps(version)) {
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(QString::fromStdString(dep.url))));
            ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
            test::writeFile(sync::DepHelpers::depPath(dep, env.store()), reply->readAll().toStdString());
            reply->deleteLater();
        }
        model::Composable demo;
        demo.id = kComposableId;
        demo.uid = "c-demo-blender-scene";
        demo.name = "Demo Blender Scene";
        sync::SceneExtraction::ComposableFetch fetch = [demo] { return composableNow(demo); };
        folder = test::runTask(sync::SceneExtraction::extractBlenderScene(env.container, version, std::move(fetch)),
                               60s);
        ASSERT_TRUE(fs::exists(folder / "scene.blend"));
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

    test::SyncEnv env;
    test::DemoService service;
    QNetworkAccessManager nam;
    model::Composable composable;
    fs::path folder;
    std::shared_ptr<PluginController> controller;
};

TEST_F(HolderBridge, TheDemoSceneIsAnsweredSavedAndPushed)
{
    const auto r = runFakeBlender(
        {QString::fromStdString((folder / "scene.blend").string())}, blenderEnvironment(), 60000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    // The save became the next version on the service.
    const auto next = test::runTask(
        env.container.read(sync::composableStateControllerProvider, kComposableId)->fetchLatestData());
    EXPECT_NE(next.currentComposableVersionId, std::optional<std::int64_t>(kVersionId));
}

TEST_F(HolderBridge, InformationDescribesTheFetchedVersion)
{
    const HTTPResponse reply = test::runTask(controller->handleComposableInfoRequest({"c-demo-blender-scene", "any"}));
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
    const HTTPResponse reply = test::runTask(
        controller->handleComposableSaveRequest({"c-demo-blender-scene", (folder / "scene.blend").string()}));
    const core::Json body = reply.when<core::Json>([](const core::Json& j) { return j; },
                                                   [](const std::string& e) { return core::Json(e); });
    ASSERT_TRUE(body.is_object()) << body.dump();
    EXPECT_EQ(body["event"]["data"]["success"], false) << body.dump();
    EXPECT_EQ(body["event"]["data"]["error_message"], "An error occured while saving the scene");
    // A save that was started would have marked the version it builds.
    test::waitUntil([] { return false; }, 300ms);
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
        EXPECT_NO_THROW(test::runTask(updates->sendPluginConnectionUpdate(id, state)));
    }
}

} // namespace
} // namespace qh::bridge
