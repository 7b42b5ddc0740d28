// Downloads, verifies, rebuilds and extracts one scene version of a running
// local service with the app's own code, and prints the seconds it took and
// the version's files for the reference run of run-downloads-bench.sh.
//
// usage: downloads_bench BASE-URL VERSION-ID COMPOSABLE-ID WORK-FOLDER FILES-OUT

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "bench_service.h"
#include "core/clock.h"
#include "core/files/content_names.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "model/composable.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_version_state_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>

using namespace qh;

namespace {

using bench::post;
using bench::spinUntil;

// Runs a coroutine to its end from ordinary code by turning the event loop, then gives back its
// result or throws what it threw. main uses it for the version request and for the download
// itself.
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    // The task comes in as a parameter, so it moves into the coroutine's own frame. An exception
    // is kept in `error` because it would otherwise stay inside the wrapper's task, which nobody
    // awaits.
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(t));
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto runner = run(std::move(task));
    spinUntil([&] { return value.has_value() || error; }, 600000);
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
        // A copy is handed out, so m_token stays whole for later requests.
        std::optional<std::string> copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

// Answers any id with a made-up composable at once. main passes it to the download hooks, so
// looking up the composable adds no request to the measured time.
QCoro::Task<model::Composable> benchComposable(std::int64_t id)
{
    model::Composable c;
    c.id = id;
    c.uid = "c-bench";
    c.name = "Bench Scene";
    co_return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: downloads_bench BASE-URL VERSION-ID COMPOSABLE-ID WORK-FOLDER FILES-OUT\n");
        return 2;
    }
    // With QH_BENCH_LOG set, even the finest log records go to stderr with the milliseconds since
    // this point. `since` is static because the handler captures nothing.
    if (qEnvironmentVariableIsSet("QH_BENCH_LOG")) {
        core::logging::setRootLevel(core::LogLevel::finest);
        static QElapsedTimer since;
        since.start();
        core::logging::addRootHandler([](const core::LogRecord& r) {
            std::fprintf(stderr, "%7lld ms %s: %s\n", static_cast<long long>(since.elapsed()), r.loggerName.c_str(),
                         r.message.c_str());
        });
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::int64_t versionId = std::stoll(argv[2]);
    const std::filesystem::path work = argv[4];
    try {
        // The inner block ends the sign-in's network manager before the download begins, so its
        // connections are not carried into the timed part.
        std::string idToken;
        {
            QNetworkAccessManager signInNetwork;
            idToken = bench::signIn(signInNetwork, base);
        }
        backend::ComposableApiClient client(
            base, backend::runCorrelationId(), std::make_shared<Token>(idToken), std::make_shared<core::SystemClock>());
        const model::ComposableVersion version = await(client.getComposableVersionV2(versionId));

        // The files for the reference run: URL, checksum and kind, in the set's order.
        std::ofstream files(argv[5]);
        for (const auto& d : sync::DepHelpers::getComposableDeps(version)) {
            files << d.url << '\t' << d.checksum << '\t' << core::getExtension(d.fileType) << '\n';
        }
        // The last line describes the rebuilt archive: the word "final" takes the URL's place,
        // followed by the checksum that the chain of deltas must end at. VERSION-ID therefore has
        // to name a Blender scene with an archive chain.
        files << "final\t" << version.composableType.blenderScene()->blendSceneStatus.archiveChain()->blendFinalChecksum
              << "\t.tar\n";
        // Closed here so that the list is on disk before the download starts, even if that later
        // fails.
        files.close();

        core::ProviderContainer container;
        core::FolderRoots roots{work / "support", work / "cache", work / "documents", work / "temp", work / "config"};
        // The overrides come before the first read from the container, so what is built from it
        // uses the work folder and in-memory preferences. The roots are captured by value because
        // the factory runs later.
        container.overrideWith(core::foldersProvider, [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        sync::useDownloadVersionHooks(container, &benchComposable);
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        // Both holders load in the background. Waiting here keeps their start-up out of the
        // measured time.
        spinUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10000);
        container.read(core::foldersProvider)->tmpDownloadDirectory();

        auto holder = container.watch(sync::composableVersionStateControllerProvider, versionId);
        using Synced = sync::ComposableVersionState::Synced;
        // Puts the version fetched above into its holder without a second request. The flags start
        // false and the last field empty, so an `extracted` or `failure` seen later comes from
        // this run.
        holder->setStateIfMounted(Synced{version, sync::load_source::Network{}, {}, false, false, false, std::nullopt});

        QElapsedTimer timer;
        timer.start();
        auto downloads = container.read(sync::composableVersionDownloadStateControllerProvider, versionId);
        // The controller and version are parameters, which the coroutine frame owns while it is
        // suspended. It returns a bool because `await` needs a value to store and cannot hold
        // void.
        await([](std::shared_ptr<sync::ComposableVersionDownloadController> d,
                 model::ComposableVersion v) -> QCoro::Task<bool> {
            co_await d->downloadComposable(v);
            co_return true;
        }(downloads, version));
        // The end of downloadComposable is not taken as the end of the work: extraction is
        // reported through the holder. The state is looked up again on each check, since it may
        // have been replaced.
        const bool ok = spinUntil(
            [&] {
                const auto* s = holder->state().as<Synced>();
                return s && (s->extracted || s->failure);
            },
            600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const auto* s = holder->state().as<Synced>();
        // A recorded failure also ends the wait, so `ok` alone does not mean success; `extracted`
        // decides.
        if (!ok || !s || !s->extracted) {
            std::fprintf(stderr, "extraction did not finish: %s\n", holder->state().toString().substr(0, 2000).c_str());
            return 1;
        }
        std::printf("app_seconds %.3f\n", seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "downloads_bench: %s\n", e.what());
        return 1;
    }
}
