#pragma once
// The demo scene of the local service as a signed-in app has it: the entity
// holders on the service's REST and GraphQL endpoints with the demo
// creator's token, the bridge answering from those holders, the scene
// version downloaded into the store and extracted into its scene folder,
// and the composable fetched into the cache.

#include "bridge/holder_request_handlers.h"
#include "bridge/plugin_controller.h"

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
#include "sync/scenes/scene_extraction.h"
#include "sync_test_env.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace qh::bridge::test {

inline constexpr std::int64_t kDemoComposableId = 100;
inline constexpr std::int64_t kDemoVersionId = 201;
inline constexpr const char* kDemoComposableUid = "c-demo-blender-scene";

// Real time, but the save's pauses end on the next turn of the event loop.
class QuickClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds) override
    {
        co_await m_system.delay(std::chrono::milliseconds(0));
    }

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

inline QCoro::Task<model::Composable> composableNow(model::Composable composable)
{
    co_return composable;
}

class DemoSceneEnv {
public:
    // Signs in, downloads and extracts the scene and caches the composable;
    // call it inside ASSERT_NO_FATAL_FAILURE.
    void setUp()
    {
        env.ready();
        token = service.run.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
        auto& c = env.container;
        c.overrideWith(core::clockProvider, [](core::Ref&) { return std::make_unique<QuickClock>(); });
        auto tokens = std::make_shared<qh::test::FixedIdTokenSource>(token);
        const QString base = service.run.baseUrl();
        c.overrideWith(backend::composableApiClientProvider, [base, tokens](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        const std::string raw = token;
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [raw](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<RawToken>(raw);
                       });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        c.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        sync::useDownloadVersionHooks(c);
        useHolderBridge(c);

        ASSERT_NO_FATAL_FAILURE(downloadAndExtract());
        // The composable as the composable list leaves it: fetched and cached.
        composable = qh::test::runTask(
            c.read(sync::composableStateControllerProvider, kDemoComposableId)->fetchLatestData());
        ASSERT_EQ(composable.currentComposableVersionId, kDemoVersionId);
    }

    // The body of a signed download URL.
    QByteArray fetch(const std::string& url)
    {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(QString::fromStdString(url))));
        EXPECT_TRUE(qh::test::waitUntil([&] { return reply->isFinished(); })) << url;
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << url;
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    void downloadAndExtract()
    {
        const model::ComposableVersion version = service.version(kDemoVersionId);
        for (const core::FileDownloadRequest& dep : sync::DepHelpers::getComposableDeps(version)) {
            qh::test::writeFile(sync::DepHelpers::depPath(dep, env.store()), fetch(dep.url).toStdString());
        }
        model::Composable demo;
        demo.id = kDemoComposableId;
        demo.uid = kDemoComposableUid;
        demo.name = "Demo Blender Scene";
        sync::SceneExtraction::ComposableFetch fetchComposable = [demo] { return composableNow(demo); };
        folder = qh::test::runTask(
            sync::SceneExtraction::extractBlenderScene(env.container, version, std::move(fetchComposable)),
            std::chrono::seconds(60));
        ASSERT_TRUE(std::filesystem::exists(folder / "scene.blend"));
    }

    qh::test::SyncEnv env;
    qh::test::DemoService service;
    QNetworkAccessManager nam;
    std::string token;
    model::Composable composable;
    std::filesystem::path folder;
};

} // namespace qh::bridge::test
