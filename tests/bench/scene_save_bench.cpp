// Saves a changed scene of a running local service with the app's code: the
// large demo version is downloaded and extracted first (not timed), one file
// of its folder changes, and the save runs from the tar to the version
// update's answer. The step pauses run at zero on the injected clock; the
// figure with them is printed too. Prints what the reference run needs.
//
// usage: scene_save_bench BASE-URL VERSION-ID COMPOSABLE-ID WORK-FOLDER INFO-OUT

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "bench_service.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "model/composable.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/plugin_updates.h"
#include "sync/rebuild/scene_archive_rebuild.h"
#include "sync/scenes/scene_extraction.h"
#include "sync/scenes/scene_save.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

using namespace qh;

namespace {

using bench::post;
using bench::signIn;
using bench::spinUntil;

// A composable fetch that answers at once, as a cached composable does.
QCoro::Task<qh::model::Composable> composableNow(qh::model::Composable composable)
{
    co_return composable;
}

// Runs a coroutine to its end from plain code: a wrapper coroutine puts its result or its
// exception into a local, and spinUntil returns once one of the two is set. T can't be void,
// because std::optional<void> doesn't exist; that is why the save in main is wrapped in a lambda
// that returns a bool.
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    // A coroutine lambda's captures live in the lambda object, not in the coroutine frame. Keeping
    // it in a named local lets value and error be reached after the task has been suspended; the
    // task itself comes in as a parameter, so the frame owns it.
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(t));
        } catch (...) {
            // Kept here and rethrown by await, so that a failed task ends in main's catch block
            // like any ordinary exception.
            error = std::current_exception();
        }
    };
    // QCoro tasks start at once, so the task runs up to its first suspension on this line. One
    // that never suspends has its value before spinUntil first asks.
    auto runner = run(std::move(task));
    spinUntil([&] { return value.has_value() || error; }, 1200000);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

class Token final : public backend::IdTokenSource {
public:
    explicit Token(std::string t) : m_token(std::move(t)) {}
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        // Copied rather than moved out of the member, so that every later request gets the same
        // token.
        std::optional<std::string> copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

// The same sign-in token for the GraphQL side, whose interface wants a plain string and a login
// state next to it. The state is fixed to logged in, because main signs in before it builds
// anything that uses this class.
class RawToken final : public backend::graphql::AuthTokenSource {
public:
    explicit RawToken(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override
    {
        std::string copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

// The step pauses at zero (kept, to be added back for the second figure).
class NoPauses final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    // Adds up the requested waits of 100 ms or more and then waits for zero. Shorter waits are
    // left out of the sum: requests of 500, 50 and 100 ms leave paused at 600 ms.
    QCoro::Task<void> delay(std::chrono::milliseconds d) override
    {
        if (d >= std::chrono::milliseconds(100)) {
            paused += d;
        }
        co_await m_system.delay(std::chrono::milliseconds(0));
    }
    std::chrono::milliseconds paused{0};

private:
    core::SystemClock m_system;
};

// Plugin updates complete at once and go nowhere, so no plugin has to be connected for the save to
// run.
class NoPushes final : public sync::PluginUpdates {
public:
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t, sync::ComposableVersionState) override { co_return; }
};

// Holds the version's state in memory for the save, which gets it as its holder; main reads the
// outcome from it afterwards. As it always counts as mounted, every new state is taken. Cache
// writes and composable deltas are dropped. It keeps a reference to the container, so the
// container has to outlive it.
class BenchHolder final : public sync::VersionHolderPort {
public:
    BenchHolder(core::ProviderContainer& c, std::int64_t id, sync::ComposableVersionState s)
        : m_c(c), m_id(id), m_state(std::move(s))
    {}
    std::int64_t versionId() const override { return m_id; }
    bool mounted() const override { return true; }
    sync::ComposableVersionState state() const override { return m_state; }
    void setStateIfMounted(sync::ComposableVersionState next) override { m_state = std::move(next); }
    QCoro::Task<sync::ComposableVersionState::Synced> judged(model::ComposableVersion v,
                                                             sync::LoadSource source) override
    {
        sync::ComposableVersionState::Synced s;
        s.extracted = co_await sync::DepHelpers::composableVersionIsExtracted(v, m_c);
        s.downloaded = co_await sync::DepHelpers::composableVersionIsDownloaded(v, m_c);
        // Moved only after both checks above, which still need the version.
        s.data = std::move(v);
        s.loadSource = source;
        co_return s;
    }
    QCoro::Task<void> writeToCache(model::ComposableVersion, std::optional<core::Instant>) override { co_return; }
    void handComposableDelta(std::int64_t, core::Json) override {}
    QCoro::Task<void> extractionEnded() override { co_return; }

private:
    core::ProviderContainer& m_c;
    std::int64_t m_id;
    sync::ComposableVersionState m_state;
};

} // namespace

// Returns 2 for a wrong argument count, 1 when a step throws or the save doesn't end well, and 0
// after both figures are printed. Everything before the timer is preparation.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: scene_save_bench BASE-URL VERSION-ID COMPOSABLE-ID WORK-FOLDER INFO-OUT\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::int64_t versionId = std::stoll(argv[2]);
    const std::int64_t composableId = std::stoll(argv[3]);
    const std::filesystem::path work = argv[4];
    try {
        QNetworkAccessManager nam;
        const std::string token = signIn(nam, base);
        auto tokens = std::make_shared<Token>(token);
        backend::ComposableApiClient client(
            base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        const model::ComposableVersion version = await(client.getComposableVersionV2(versionId));
        model::Composable composable;
        // Built by hand instead of fetched: only these three fields are set, and the rest keep
        // their defaults. The same object serves the extraction and the save request.
        composable.id = composableId;
        composable.uid = "c-large-scene";
        composable.name = "Bench Scene";

        core::ProviderContainer container;
        // All five roots lie below WORK-FOLDER, so the folders handed out by the container stay
        // inside it. The overrides from here on are made before the container's first read, so
        // that nothing gets built with the app's own providers.
        core::FolderRoots roots{work / "support", work / "cache", work / "documents", work / "temp", work / "config"};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        auto clock = std::make_shared<NoPauses>();
        // The provider has to hand over a clock that the container owns alone, while main still
        // needs to read paused at the end. Forward solves this: the container owns the wrapper,
        // and the wrapper shares the NoPauses object with main.
        container.overrideWith(core::clockProvider, [clock](core::Ref&) {
            struct Forward final : core::Clock {
                std::shared_ptr<NoPauses> c;
                core::Instant now() const override { return c->now(); }
                QCoro::Task<void> delay(std::chrono::milliseconds d) override { return c->delay(d); }
            };
            auto f = std::make_unique<Forward>();
            f->c = clock;
            return std::unique_ptr<core::Clock>(std::move(f));
        });
        container.overrideWith(backend::composableApiClientProvider, [base, tokens](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        // The return type is spelled out because the lambda would otherwise return a pointer to
        // RawToken, not to the interface.
        container.overrideWith(backend::graphql::authTokenSourceProvider,
                               [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                                   return std::make_unique<RawToken>(token);
                               });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        container.overrideWith(sync::pluginUpdatesProvider, [](core::Ref&) -> std::unique_ptr<sync::PluginUpdates> {
            return std::make_unique<NoPushes>();
        });
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        // The settings and the scene location become ready on their own after the first read, so
        // the loop turns until both say so.
        spinUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10000);
        auto folders = container.read(core::foldersProvider);

        // Downloaded and extracted, as the open button leaves a version (not timed).
        for (const core::FileDownloadRequest& dep : sync::DepHelpers::getComposableDeps(version)) {
            // Each file goes to the path the app's own helper gives for it, so the extraction
            // finds it there. The parent folders come first, since QFile doesn't create them.
            const std::filesystem::path target = sync::DepHelpers::depPath(dep, folders->depsPath());
            std::filesystem::create_directories(target.parent_path());
            QFile out(core::toQString(target));
            if (!out.open(QIODevice::WriteOnly)) {
                throw std::runtime_error("cannot write " + core::toUtf8(target));
            }
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(QString::fromStdString(dep.url))));
            // Written piece by piece as it arrives, so a large archive doesn't have to fit in
            // memory. The readAll after the wait takes whatever is still buffered when the reply
            // finishes.
            QObject::connect(reply, &QNetworkReply::readyRead, [&] { out.write(reply->readAll()); });
            spinUntil([&] { return reply->isFinished(); }, 600000);
            out.write(reply->readAll());
            reply->deleteLater();
        }
        // The lambda keeps its own copy of the composable and isn't a coroutine itself.
        // composableNow takes its argument by value, so each call's coroutine owns what it
        // returns.
        sync::SceneExtraction::ComposableFetch fetch = [c = composable] { return composableNow(c); };
        const std::filesystem::path folder = await(
            sync::SceneExtraction::extractBlenderScene(container, version, std::move(fetch)));
        // One changed file: what a save in Blender leaves.
        std::ofstream(folder / "textures" / "changed_by_the_bench.txt") << "a changed file\n";
        {
            // Opening for both reading and writing keeps the old content; writing alone would
            // empty the file. The 11 bytes replace those at offsets 4096 to 4106, so a scene of at
            // least 4107 bytes changes its content but not its length.
            std::fstream scene(folder / "scene.blend", std::ios::in | std::ios::out | std::ios::binary);
            scene.seekp(4096);
            scene << "saved again";
        }
        // VERSION-ID has to name a Blender scene version whose status is an archive chain, as both
        // are dereferenced directly. The checksum names the archive the save starts from: it goes
        // into the info file as a path and into the save request as it is.
        const std::string finalChecksum =
            version.composableType.blenderScene()->blendSceneStatus.archiveChain()->blendFinalChecksum;
        std::ofstream info(argv[5]);
        info << "folder\t" << core::toUtf8(folder) << "\nfinal\t"
             << core::toUtf8(sync::getBlendFinalDepPath(finalChecksum, folders->depsPath())) << "\ntoken\t" << token
             << "\n";
        // Closed before the save starts, so the file is complete on disk even if the save fails.
        info.close();

        // The app opens its GraphQL cache at start (the remote configuration
        // is read through it), long before a save: its database is made here.
        container.read(backend::graphql::gqlClientStateProvider);

        // Set by hand to match what the steps above did: the version came from the network, and
        // its files are downloaded and extracted.
        sync::ComposableVersionState::Synced start;
        start.data = version;
        start.loadSource = sync::load_source::Network{};
        start.downloaded = true;
        start.extracted = true;
        auto holder = std::make_shared<BenchHolder>(container, versionId, start);
        QElapsedTimer timer;
        timer.start();
        // The lambda captures nothing and gets everything as parameters, so the holder and the
        // request live in the coroutine frame for the whole save. Only the container is passed by
        // reference; main keeps it alive.
        await([](core::ProviderContainer& c, std::shared_ptr<BenchHolder> h, sync::SceneSaveRequest r)
                  -> QCoro::Task<bool> {
            co_await sync::SceneSave::updateBlendScene(c, h, std::move(r));
            co_return true;
        }(container, holder, sync::SceneSaveRequest{finalChecksum, composable, version, folder / "scene.blend"}));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const auto* s = holder->state().as<sync::ComposableVersionState::Synced>();
        // The holder already began as Synced, so that state alone doesn't show that the save ran.
        // It also needs wasLocalBuilding, which the start state doesn't set, and no failure.
        if (!s || s->failure || !s->wasLocalBuilding) {
            std::fprintf(stderr, "the save did not finish: %s\n", holder->state().toString().substr(0, 2000).c_str());
            return 1;
        }
        std::printf("app_seconds %.3f\n", seconds);
        // The skipped pauses are milliseconds and are added as seconds: 3.2 s measured with 1500
        // ms skipped prints 4.700.
        std::printf("app_seconds_with_pauses %.3f\n", seconds + double(clock->paused.count()) / 1000.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scene_save_bench: %s\n", e.what());
        return 1;
    }
}
