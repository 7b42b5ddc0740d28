/*
 * Connects an app container to a running local service and fills its store and cache from there.
 * setUp must come first: it gets the token that later requests carry, replaces the providers,
 * extracts the scene and fetches the composable; storeTakes can then add the takes. Data arrives
 * by two ways, through the container's holders for cached entities and through plain network
 * requests for files. Files are written to the paths DepHelpers gives for their download requests,
 * so that code using the same helper finds them.
 */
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
#include "core/remote_config_getters.h"
#include "local_service_fixture.h"
#include "media/take_state_controller.h"
#include "support/token_sources.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/scenes/scene_extraction.h"
#include "sync_test_env.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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

// The remote configuration as a table; a key it lacks reads as the getters'
// fallbacks do.
class TableRemoteConfig final : public core::RemoteConfigGetters {
public:
    // The transparent comparison lets getDouble look up a string_view without building a string.
    std::map<std::string, double, std::less<>> reals;
    double getDouble(std::string_view key) const override
    {
        const auto it = reals.find(key);
        return it == reals.end() ? 0.0 : it->second;
    }
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return {}; }
};

// Takes its argument by value, so the coroutine's own frame holds the composable. A lambda that
// was itself a coroutine would keep its captures in the lambda object, which may be gone when the
// task resumes.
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
        // Stops here on an empty token, since every client set up below would carry it.
        ASSERT_FALSE(token.empty());
        auto& c = env.container;
        // The overrides stand before the first read of the container in this function, so the
        // holders read below are built on them.
        c.overrideWith(core::clockProvider, [](core::Ref&) { return std::make_unique<QuickClock>(); });
        auto tokens = std::make_shared<qh::test::FixedIdTokenSource>(token);
        const QString base = service.run.baseUrl();
        c.overrideWith(backend::composableApiClientProvider, [base, tokens](core::Ref&) {
            // Each API client gets a SystemClock of its own, so QuickClock's shortened delays do
            // not reach the clients, while the token source is one object shared by both.
            return std::make_unique<backend::ComposableApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        c.overrideWith(backend::renderApiClientProvider, [base, tokens](core::Ref&) {
            return std::make_unique<backend::RenderApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        // A copy for the lambda, which then does not depend on this object's member.
        const std::string raw = token;
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [raw](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<qh::test::SignedInTokenSource>(raw);
                       });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        c.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            // Token source and cache come from the container, so the client uses the override
            // above and the same cache as the container's other users.
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        sync::useDownloadVersionHooks(c);
        // The bridge shares the table itself, so a test that changes remoteConfig->reals later
        // changes what the bridge reads.
        useHolderBridge(c, [config = remoteConfig](core::ProviderContainer&) { return config; });

        // A fatal assertion only leaves the function it stands in; without this wrapper setUp
        // would go on after a failed extraction.
        ASSERT_NO_FATAL_FAILURE(downloadAndExtract());
        // The composable as the composable list leaves it: fetched and cached.
        composable = qh::test::runTask(
            c.read(sync::composableStateControllerProvider, kDemoComposableId)->fetchLatestData());
        // The cached composable must point to the version that was just extracted, or scene folder
        // and cache would speak of different versions.
        ASSERT_EQ(composable.currentComposableVersionId, kDemoVersionId);
    }

    // The demo's takes as the scene's take list leaves them: fetched into the
    // cache, every capture file in the store and the depth archives unpacked,
    // as the take download leaves them.
    void storeTakes()
    {
        // Each prefix gives two field names: "video_ar_depth_" leads to
        // "video_ar_depth_download_url" and "video_ar_depth_checksum". Fields a take lacks are
        // passed over, so one table serves stills and videos.
        const struct {
            const char* prefix;
            core::FileDownloadType kind;
        } captures[] = {
            {"frame_data_", core::FileDownloadType::json},
            {"still_ar_backplate_", core::FileDownloadType::png},
            {"still_ar_depth_", core::FileDownloadType::exr},
            {"still_ar_human_depth_", core::FileDownloadType::exr},
            {"video_ar_backplate_", core::FileDownloadType::mp4},
            {"video_ar_audio_", core::FileDownloadType::wav},
            {"video_ar_depth_", core::FileDownloadType::zip},
            {"video_ar_human_depth_", core::FileDownloadType::zip},
        };
        const std::filesystem::path store = env.store();
        // All three takes go into the cache, but files are stored only for 300 and 301 below.
        for (const std::int64_t id : {300, 301, 302}) {
            qh::test::runTask(env.container.read(media::takeStateControllerProvider, id)->fetchLatestData());
        }
        for (const int id : {300, 301}) {
            const core::Json take = takeRecord(id);
            // takeRecord gives a discarded value for an answer that is not JSON, and this is where
            // it is caught.
            ASSERT_TRUE(take.is_object()) << take.dump();
            const core::Json& type = take["take_type"];
            std::vector<core::FileDownloadRequest> files;
            for (const auto& c : captures) {
                const std::string url = std::string(c.prefix) + "download_url";
                // The key is checked first because operator[] on a const Json needs it to exist; a
                // null URL is passed over as well.
                if (type.contains(url) && type[url].is_string()) {
                    files.push_back({type[std::string(c.prefix) + "checksum"].get<std::string>(),
                                     c.kind,
                                     type[url].get<std::string>(),
                                     {},
                                     std::nullopt});
                }
            }
            for (const core::Json& artifact : take["artifacts"]) {
                // The artifact's file type is not read from the record: it is chosen by take, png
                // for 300 and mp4 for 301.
                files.push_back({artifact["checksum"].get<std::string>(),
                                 id == 300 ? core::FileDownloadType::png : core::FileDownloadType::mp4,
                                 artifact["download_url"].get<std::string>(),
                                 {},
                                 std::nullopt});
            }
            for (const core::FileDownloadRequest& file : files) {
                const QByteArray bytes = fetch(file.url);
                qh::test::writeFile(sync::DepHelpers::depPath(file, store), bytes.toStdString());
                if (file.fileType == core::FileDownloadType::zip) {
                    // The archive itself stays in the store, and its contents go to a separate
                    // folder derived from the same checksum.
                    ASSERT_NO_FATAL_FAILURE(unzip(bytes, sync::DepHelpers::getExtractedDepPath(file.checksum, store)));
                }
            }
        }
    }

    // A take's record as the service's REST detail call answers it.
    core::Json takeRecord(int id)
    {
        QNetworkRequest request(QUrl(service.run.baseUrl() + QStringLiteral("/render-api/v2/takes/detail/%1").arg(id)));
        request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = nam.post(request, QByteArray("{}"));
        // EXPECT, not ASSERT, as a function that returns a value cannot use ASSERT. After a
        // timeout the code goes on with whatever body there is.
        EXPECT_TRUE(qh::test::waitUntil([&] { return reply->isFinished(); }));
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        // With exceptions off, a bad body gives a discarded value instead of a throw.
        return core::Json::parse(body.toStdString(), nullptr, false);
    }

    // Unpacks the regular files of a ZIP archive into `folder`.
    static void unzip(const QByteArray& zip, const std::filesystem::path& folder)
    {
        struct archive* a = archive_read_new();
        archive_read_support_format_zip(a);
        // libarchive reads from the caller's bytes without copying them, so they must stay alive
        // until the archive is freed.
        ASSERT_EQ(archive_read_open_memory(a, zip.constData(), size_t(zip.size())), ARCHIVE_OK);
        std::filesystem::create_directories(folder);
        struct archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            QByteArray bytes(qsizetype(archive_entry_size(entry)), '\0');
            ASSERT_EQ(archive_read_data(a, bytes.data(), size_t(bytes.size())), bytes.size());
            // Only the last part of the entry's path is used, so "depth/frame_000000.exr" lands
            // directly in the folder, and entries with equal file names overwrite each other.
            std::ofstream(folder / std::filesystem::path(archive_entry_pathname(entry)).filename(), std::ios::binary)
                .write(bytes.constData(), bytes.size());
        }
        archive_read_free(a);
    }

    // The body of a signed download URL.
    QByteArray fetch(const std::string& url)
    {
        // Sends no Authorization header, unlike takeRecord, because the signed URL carries its own
        // permission.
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
        // Every dependency is stored before the extraction below starts.
        for (const core::FileDownloadRequest& dep : sync::DepHelpers::getComposableDeps(version)) {
            qh::test::writeFile(sync::DepHelpers::depPath(dep, env.store()), fetch(dep.url).toStdString());
        }
        // A minimal composable is enough for the extraction; setUp fetches the real one from the
        // service afterwards.
        model::Composable demo;
        demo.id = kDemoComposableId;
        demo.uid = kDemoComposableUid;
        demo.name = "Demo Blender Scene";
        // The lambda is no coroutine: it only passes its copy on to composableNow, which owns it
        // from then on.
        sync::SceneExtraction::ComposableFetch fetchComposable = [demo] { return composableNow(demo); };
        folder = qh::test::runTask(
            sync::SceneExtraction::extractBlenderScene(env.container, version, std::move(fetchComposable)),
            std::chrono::seconds(60));
        ASSERT_TRUE(std::filesystem::exists(folder / "scene.blend"));
    }

    // The demo seed's values of the four lighting reals, but for the
    // exposure offset: distinct, so a value read under the wrong key shows.
    std::shared_ptr<TableRemoteConfig> remoteConfig = [] {
        // Built as a member initialiser, so the table exists before setUp hands it to the bridge.
        auto config = std::make_shared<TableRemoteConfig>();
        config->reals = {{"exposure_offset", 0.5},
                         {"exposure_scale_value", 1.0},
                         {"direction_light_intensity", 3.0},
                         {"direct_sun_hdri_intensity_multiplier", 1.25}};
        return config;
    }();
    // Members are destroyed in reverse order: the network manager goes before the service, and env
    // goes after both.
    qh::test::SyncEnv env;
    qh::test::DemoService service;
    QNetworkAccessManager nam;
    std::string token;
    model::Composable composable;
    std::filesystem::path folder;
};

} // namespace qh::bridge::test
