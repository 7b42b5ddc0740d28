#include "crash_flows.h"

#include "app/live_wiring.h"
#include "app/services/file_cleanup_controller.h"
#include "auth/auth_user.h"
#include "auth/me_controller.h"
#include "backend/events/sse_state.h"
#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/files/checksums.h"
#include "core/files/content_names.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/provider.h"
#include "core/settings/json_file_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "live/sse_state_controller.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "support/account_fakes.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/downloads/file_moves.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/plugin_updates.h"
#include "sync/rebuild/scene_archive_rebuild.h"

#include <QScopeGuard>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qh::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Synced = sync::ComposableVersionState::Synced;

// The demo scene's versions and take as the service seeds them.
constexpr std::int64_t kDownloadedVersion = 200;
constexpr std::int64_t kSavedVersion = 201;
constexpr std::int64_t kTake = 301;
// Writes of the burst flows.
constexpr int kCacheRecords = 1500;
constexpr int kSettingsWrites = 150;
constexpr int kDeltas = 1200;
constexpr std::int64_t kDeltaTakes[] = {300, 301};

// The faults the running check found (one check at a time, on the UI thread).
std::vector<std::string>* found = nullptr;

void fault(const std::string& text)
{
    found->push_back(text);
}

// Where a flow reports the writes that returned.
std::function<void(const std::string&)> say = [](const std::string& line) { std::cout << line << std::endl; };

std::string readBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder (relative name -> bytes), what a part name marks as
// on its way left out.
std::map<std::string, std::string> filesOf(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file() && !sync::isTemporarySibling(it->path().filename())) {
            out[core::toUtf8(it->path().lexically_relative(folder))] = readBytes(it->path());
        }
    }
    return out;
}

void expectSameFiles(const fs::path& folder, const fs::path& reference, const std::string& what)
{
    const auto got = filesOf(folder);
    const auto want = filesOf(reference);
    for (const auto& [name, bytes] : want) {
        const auto it = got.find(name);
        if (it == got.end()) {
            fault(what + " lacks " + name);
        } else if (it->second != bytes) {
            fault(what + " holds a different " + name);
        }
    }
    for (const auto& [name, bytes] : got) {
        if (!want.contains(name)) {
            fault(what + " holds " + name + ", which the flow never writes");
        }
    }
}

class NoPushes final : public sync::PluginUpdates {
public:
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t, sync::ComposableVersionState) override { co_return; }
};

// The wall clock, but a pause (the save's steps, its progress frames, a
// retry's wait) ends on the next turn of the event loop: the kill points
// then fall on the work itself, not on the waits between its steps.
class QuickClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds) override { return m_system.delay(0ms); }

private:
    core::SystemClock m_system;
};

// The wall clock, whose waits the flow can end before it goes: a process
// that exits with a wait pending (the realtime channel's heartbeat watchdog)
// leaves that wait's coroutine behind.
class EndableClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds wait) override
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(m_waits->ended ? 0ms : wait);
        const std::shared_ptr<Waits> waits = m_waits;
        waits->pending.insert(&timer);
        const auto forget = qScopeGuard([&] { waits->pending.erase(&timer); });
        co_await qCoro(timer).waitForTimeout();
    }

    // Ends every wait on the next turn of the event loop, and every later
    // one at once.
    void endAll()
    {
        m_waits->ended = true;
        for (QTimer* t : m_waits->pending) {
            t->start(0);
        }
    }
    bool idle() const { return m_waits->pending.empty(); }

private:
    struct Waits {
        std::set<QTimer*> pending;
        bool ended = false;
    };
    core::SystemClock m_system;
    std::shared_ptr<Waits> m_waits = std::make_shared<Waits>();
};

model::Composable demoComposable()
{
    model::Composable c;
    c.id = 100;
    c.uid = "c-demo-blender-scene";
    c.name = "Demo Blender Scene";
    return c;
}

QCoro::Task<model::Composable> demoComposableTask(std::int64_t)
{
    co_return demoComposable();
}

// The app's providers on the home's folders (preferences in their JSON file,
// the cache database in its folder), the service's REST and GraphQL
// endpoints, and the download side of the version holders.
core::Folders foldersIn(const fs::path& h)
{
    return core::Folders(core::FolderRoots{h / "support", h / "cache", h / "docs", h / "tmp", h / "config"});
}

// The scene folder of the demo scene where the flow ran without a kill.
fs::path referenceSceneFolder(const FlowArgs& args)
{
    return foldersIn(args.reference).scenesFolder() / "Demo Blender Scene";
}

class Start {
public:
    explicit Start(const FlowArgs& args)
    {
        const fs::path h = args.home;
        const core::FolderRoots roots{h / "support", h / "cache", h / "docs", h / "tmp", h / "config"};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        test::useBlenderOnPath(container, core::toUtf8(h / "no-blender"));
        // The deltas flow keeps the wall clock's waits: the realtime
        // channel's heartbeat watchdog is one of them.
        const bool wallClock = args.flow == "deltas";
        container.overrideWith(core::clockProvider, [wallClock](core::Ref&) -> std::unique_ptr<core::Clock> {
            if (wallClock) {
                return std::make_unique<EndableClock>();
            }
            return std::make_unique<QuickClock>();
        });
        test::useRestService(container, args.service, std::make_shared<test::FixedIdTokenSource>(args.token));
        const std::string token = args.token;
        container.overrideWith(backend::graphql::authTokenSourceProvider,
                               [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                                   return std::make_unique<qh::test::SignedInTokenSource>(token);
                               });
        const QUrl endpoint(args.service + QStringLiteral("/graphql"));
        container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        container.overrideWith(sync::pluginUpdatesProvider, [](core::Ref&) -> std::unique_ptr<sync::PluginUpdates> {
            return std::make_unique<NoPushes>();
        });
        sync::useDownloadVersionHooks(container, &demoComposableTask);
        // The realtime channel: the service's stream, a profile the deltas
        // flow signs in, and the app's dispatch of the events to the holders.
        qputenv("QUORVEL_REALTIME_URL", args.service.toUtf8());
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        app::installLiveDispatch(container);
    }

    // The settings loaded and the scene location known, as at every start.
    bool ready()
    {
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        return test::waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); },
                               20s);
    }

    // What the app does to the store at every start: its integrity check,
    // which also removes what a cut-short run left there.
    void checkStoreAsAtStart()
    {
        app::FileCleanupController check(container);
        test::runTask(check.depsIntegrityCheck(), 60s);
    }

    std::shared_ptr<core::Folders> folders() { return container.read(core::foldersProvider); }
    fs::path store() { return folders()->depsPath(); }

    model::ComposableVersion version(std::int64_t id)
    {
        auto api = container.read(backend::composableApiClientProvider);
        return test::runTask(api->getComposableVersionV2(id), 30s);
    }

    core::Watch<sync::ComposableVersionStateController> holder(const model::ComposableVersion& v)
    {
        auto w = container.watch(sync::composableVersionStateControllerProvider, v.id);
        auto judged = test::runTask(
            sync::ComposableVersionStateController::evaluatedSynced(container, v, entity::load_source::Network{}), 30s);
        w->setStateIfMounted(judged);
        return w;
    }

    core::ProviderContainer container;
};

// Every store file is named by the MD5 of its bytes: a file at such a name
// that does not match is a file counted as done that is not.
void checkStore(const fs::path& store)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store, ec)) {
        const std::string name = core::toUtf8(e.path().filename());
        const auto tag = name.find(core::kContentTag);
        if (!e.is_regular_file() || tag == std::string::npos || sync::isTemporarySibling(e.path().filename())) {
            continue;
        }
        const std::string hex = core::digestToHex(core::md5OfFile(e.path()));
        if (hex != name.substr(0, tag)) {
            fault("the store file " + name + " does not match its MD5 (" + hex + ")");
        }
    }
}

// Unpacked folders in the store: each one whole, as the reference has it.
void checkUnpackedFolders(const fs::path& store, const fs::path& referenceStore)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store, ec)) {
        const std::string name = core::toUtf8(e.path().filename());
        if (!e.is_directory() || sync::isTemporarySibling(e.path().filename())) {
            continue;
        }
        if (!fs::is_directory(referenceStore / e.path().filename())) {
            fault("the store holds the folder " + name + ", which the flow never makes");
            continue;
        }
        expectSameFiles(e.path(), referenceStore / e.path().filename(), "the unpacked folder " + name);
    }
}

// No name of a file or folder on its way (".<name>.<uuid>.part") below the folder.
void checkNoTemporaries(const fs::path& folder, const std::string& what)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (sync::isTemporarySibling(it->path().filename())) {
            fault(what + " still holds " + core::toUtf8(it->path().lexically_relative(folder)));
        }
    }
}

std::unique_ptr<cache::CacheDatabase> openCache(const fs::path& folder)
{
    cache::CacheDatabaseOptions options;
    options.folder = folder;
    return cache::CacheDatabase::open(std::move(options));
}

// The cache database opens as it is, never moved aside as damaged.
void checkCacheOpens(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::exists(folder / "db.sqlite", ec)) {
        return;
    }
    try {
        auto db = openCache(folder);
        if (db->movedAside()) {
            fault("the cache database was damaged and moved aside to " + core::toUtf8(*db->movedAside()));
        }
    } catch (const std::exception& e) {
        fault(std::string("the cache database does not open: ") + e.what());
    }
}

// The settings load from their file as a start reads them, undamaged.
void checkSettingsLoad(Start& s)
{
    const fs::path file = core::JsonFilePreferences::defaultFile(*s.folders());
    std::error_code ec;
    if (fs::exists(core::withSuffix(file, ".corrupt"), ec)) {
        fault("the preferences file was unreadable and kept aside");
    }
    if (!s.ready()) {
        fault("the local settings did not load");
        return;
    }
    auto store = test::runTask(s.container.read(core::preferencesSourceProvider)->get());
    if (store->getString(core::kCorruptLocalSettingsKey)) {
        fault("the local settings were unreadable and kept aside");
    }
}

// --- version: download, rebuild and extraction ---------------------------

std::optional<fs::path> extractedFolder(Start& s, const model::ComposableVersion& v)
{
    if (!test::runTask(sync::DepHelpers::composableVersionIsExtracted(v, s.container), 30s)) {
        return std::nullopt;
    }
    return test::runTask(sync::DepHelpers::getBlendSceneFolderByVersionUid(s.container, v.uid), 30s);
}

// The scene location's folders, temporary names left out.
std::vector<fs::path> sceneFolders(Start& s)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.folders()->scenesFolder(), ec)) {
        if (!sync::isTemporarySibling(e.path().filename())) {
            out.push_back(e.path());
        }
    }
    return out;
}

// A folder under a scene's name is its extracted scene, whole: a first
// extraction cut short leaves none.
void checkSceneFoldersWhole(Start& s, const model::ComposableVersion& v, const FlowArgs& args)
{
    const auto folder = extractedFolder(s, v);
    for (const auto& f : sceneFolders(s)) {
        if (!folder || f != *folder) {
            fault("the scene location holds " + core::toUtf8(f.filename()) + ", which does not count as extracted");
        }
    }
    if (folder) {
        expectSameFiles(*folder, referenceSceneFolder(args), "the scene folder counted as extracted");
    }
}

void runVersionFlow(Start& s, const model::ComposableVersion& v)
{
    auto h = s.holder(v);
    auto downloads = s.container.read(sync::composableVersionDownloadStateControllerProvider, v.id);
    test::runTask(downloads->downloadComposable(v), 60s);
    const auto synced = [&] { return h->state().as<Synced>(); };
    const auto downloadFailed = [&] {
        const auto* idle = std::get_if<sync::VersionNotDownloaded>(&downloads->state().value);
        return idle && idle->error;
    };
    const bool done = test::waitUntil(
        [&] {
            return downloadFailed()
                   || (synced() && ((synced()->extracted && synced()->downloaded) || synced()->failure));
        },
        180s);
    if (!done || downloadFailed() || !synced() || synced()->failure) {
        throw std::runtime_error("the version did not download and extract: " + h->state().toString() + ", "
                                 + downloads->state().toString());
    }
}

void checkVersionLeft(Start& s, const model::ComposableVersion& v, const FlowArgs& args)
{
    const auto* chain = v.composableType.blenderScene()->blendSceneStatus.archiveChain();
    const fs::path finalArchive = sync::getBlendFinalDepPath(chain->blendFinalChecksum, s.store());
    std::error_code ec;
    if (fs::exists(finalArchive, ec)
        && core::digestToBase64(core::md5OfFile(finalArchive)) != chain->blendFinalChecksum) {
        fault("the rebuilt archive does not match its checksum");
    }
    checkSceneFoldersWhole(s, v, args);
}

// --- unpack: a downloaded version's first extraction ---------------------

// The version downloaded and extracted, then its scene folder removed: the
// run extracts it into a new folder again.
void prepareUnpack(Start& s)
{
    runVersionFlow(s, s.version(kDownloadedVersion));
    fs::remove_all(s.folders()->scenesFolder() / "Demo Blender Scene");
}

void runUnpackFlow(Start& s)
{
    const model::ComposableVersion v = s.version(kDownloadedVersion);
    auto h = s.holder(v);
    test::runTask(h->extract(), 180s);
    const auto* synced = h->state().as<Synced>();
    if (!synced || !synced->extracted || synced->failure) {
        throw std::runtime_error("the version did not extract: " + h->state().toString());
    }
}

// --- take: download and unpacking -----------------------------------------

void runTakeFlow(Start& s)
{
    auto renders = s.container.read(backend::renderApiClientProvider);
    const model::Take take = test::runTask(renders->getTakeV2(kTake), 30s);
    const model::ComposableVersion v = s.version(take.composableVersionId);
    auto h = s.container.read(media::takeDownloadControllerProvider, kTake);
    h->downloadTake(take, v);
    const bool ended = test::waitUntil(
        [&] {
            const auto* idle = h->state().notDownloading();
            return !h->mounted() || (idle && idle->error);
        },
        180s);
    if (!ended || sync::DepHelpers::isTakeDownloadedIn(take, &v, s.store()) == false) {
        throw std::runtime_error("the take did not download");
    }
}

// --- unzip: a downloaded take's unpacking ---------------------------------

// The take downloaded, then its unpacked folders removed: the run only
// unpacks its ZIP files again.
void prepareUnzip(Start& s)
{
    runTakeFlow(s);
    std::vector<fs::path> unpacked;
    for (const auto& e : fs::directory_iterator(s.store())) {
        if (e.is_directory()) {
            unpacked.push_back(e.path());
        }
    }
    if (unpacked.empty()) {
        throw std::runtime_error("the take has no unpacked folder");
    }
    for (const auto& folder : unpacked) {
        fs::remove_all(folder);
    }
}

// --- save: a scene save to its delta upload --------------------------------

fs::path savedVersionFile(const fs::path& home)
{
    return home / "saved-version.json";
}

void prepareSave(Start& s, const FlowArgs& args)
{
    const model::ComposableVersion v = s.version(kSavedVersion);
    runVersionFlow(s, v);
    const auto folder = extractedFolder(s, v);
    if (!folder) {
        throw std::runtime_error("the version to save is not extracted");
    }
    std::ofstream(*folder / "scene.blend", std::ios::binary | std::ios::trunc) << "the user's saved scene";
    std::ofstream(savedVersionFile(args.home)) << v.toJson().dump();
}

model::ComposableVersion savedVersion(const FlowArgs& args)
{
    return model::ComposableVersion::fromJson(core::Json::parse(readBytes(savedVersionFile(args.home))));
}

void runSaveFlow(Start& s, const FlowArgs& args)
{
    const model::ComposableVersion v = savedVersion(args);
    auto h = s.holder(v);
    const std::string finalChecksum =
        v.composableType.blenderScene()->blendSceneStatus.archiveChain()->blendFinalChecksum;
    test::runTask(h->updateBlendScene(finalChecksum, demoComposable(), v), 180s);
    const auto* synced = h->state().as<Synced>();
    if (!synced || synced->failure) {
        throw std::runtime_error("the save did not complete: " + h->state().toString());
    }
}

// --- cache: a burst of writes --------------------------------------------

cache::ComposableWrapper record(int n)
{
    cache::ComposableWrapper r;
    r.id = n;
    r.uid = "c-crash-" + std::to_string(n);
    r.name = "Scene " + std::to_string(n);
    r.createdAt = core::Instant(std::chrono::milliseconds(n));
    r.updatedAt = core::Instant(std::chrono::milliseconds(2 * n));
    r.data = R"({"id": )" + std::to_string(n) + R"(, "name": "Scene )" + std::to_string(n) + R"("})";
    return r;
}

fs::path cacheFolder(const FlowArgs& args)
{
    return args.home / "cache-db";
}

// Single writes, and every tenth record in a transaction with the next nine.
void runCacheFlow(const FlowArgs& args)
{
    auto db = openCache(cacheFolder(args));
    auto table = db->composableWrappers();
    for (int n = 1; n <= kCacheRecords;) {
        if (n % 10 == 0 && n + 9 <= kCacheRecords) {
            db->writeTxn([&] {
                for (int k = 0; k < 10; ++k) {
                    table.put(record(n + k));
                }
            });
            n += 10;
        } else {
            table.put(record(n));
            ++n;
        }
        say("wrote " + std::to_string(n - 1));
    }
}

void checkCacheRecords(const FlowArgs& args, int upTo)
{
    checkCacheOpens(cacheFolder(args));
    try {
        auto db = openCache(cacheFolder(args));
        auto table = db->composableWrappers();
        for (int n = 1; n <= upTo; ++n) {
            const auto got = table.get(n);
            if (!got) {
                fault("the cache lost record " + std::to_string(n) + ", whose write had returned");
            } else if (*got != record(n)) {
                fault("the cache holds a different record " + std::to_string(n));
            }
        }
    } catch (const std::exception& e) {
        fault(std::string("the cache database does not open: ") + e.what());
    }
}

// --- deltas: a burst of live updates, committed by the cache's own thread ---

// The takes held as the take cards hold them; then the service sends its
// burst over the realtime channel, whose dispatch hands each delta to the
// take's holder. Each holder's put is left to the cache's thread, which
// commits the puts that gathered meanwhile in one transaction. The run ends
// once both holders show the burst's last delta and the writes are in.
void runDeltasFlow(Start& s, const FlowArgs& args)
{
    {
        // The takes renamed at the service first, so a name of an earlier
        // run's burst never passes for this one's.
        test::ServiceClient service(args.service);
        for (const std::int64_t id : kDeltaTakes) {
            service.patch("take", id, {{"name", "Before the burst"}});
        }
        std::vector<core::Watch<media::TakeStateController>> holders;
        for (const std::int64_t id : kDeltaTakes) {
            holders.push_back(s.container.watch(media::takeStateControllerProvider, id));
            test::runTask(holders.back()->fetchLatestData(), 30s);
        }
        auto channel = s.container.watch(live::sseStateProvider);
        // A signed-in profile, so the realtime channel connects.
        std::static_pointer_cast<test::SettableMe>(s.container.read(auth::meProvider))
            ->set(
                test::authenticated(std::make_shared<test::TokenUser>("creator-demo", args.token), 1, "creator-demo"));
        if (!test::waitUntil([&] { return channel->state().is<backend::events::SSEStateConnected>(); }, 60s)) {
            throw std::runtime_error("the realtime channel did not connect");
        }
        service.hook("push-burst",
                     {{"kind", "take"}, {"ids", {kDeltaTakes[0], kDeltaTakes[1]}}, {"count", kDeltas}, {"rate", 2000}});
        // Delta n of the burst (n from 0) goes to the takes in turn and names
        // the take "Burst <n>": take i's last is the highest such n of its turn.
        const auto lastName = [](std::size_t i) {
            return "Burst " + std::to_string(kDeltas - 1 - int((kDeltas - 1 - int(i)) % 2));
        };
        auto queues = s.container.read(media::takeQueuesProvider);
        const auto whole = [&] {
            for (std::size_t i = 0; i < holders.size(); ++i) {
                const auto* take = holders[i]->state().data();
                if (take == nullptr || take->name.value_or("") != lastName(i)) {
                    return false;
                }
            }
            return queues->idle();
        };
        if (!test::waitUntil(whole, 120s)) {
            throw std::runtime_error("the burst's updates did not end");
        }
        // Waits for the last puts to be in the file.
        auto* db = test::runTask(s.container.read(cache::cacheDatabaseProvider)->database(), 30s);
        (void)db->takeWrappers().count();
    }
    // The channel and the holders went with their watches: what they still
    // wait for ends now, so nothing is left suspended when the process goes.
    auto* clock = dynamic_cast<EndableClock*>(s.container.read(core::clockProvider).get());
    clock->endAll();
    if (!test::waitUntil([&] { return clock->idle(); }, 30s)) {
        throw std::runtime_error("the flow's waits did not end");
    }
}

// Every take is in a form a write gave it whole: the service's (its name
// untouched) or the one a delta of the burst made, never a mix; `whole` once
// the burst ran to its end: the last delta's.
void checkDeltaForms(Start& s, bool whole)
{
    try {
        auto* db = test::runTask(s.container.read(cache::cacheDatabaseProvider)->database(), 30s);
        for (std::size_t i = 0; i < std::size(kDeltaTakes); ++i) {
            const std::int64_t id = kDeltaTakes[i];
            const std::string name = "take " + std::to_string(id);
            const auto row = db->takeWrappers().get(id);
            if (!row) {
                if (whole) {
                    fault("the cache lost " + name);
                }
                continue;
            }
            model::Take take;
            try {
                take = model::Take::fromJson(core::Json::parse(row->data));
            } catch (const std::exception& e) {
                fault("the cached " + name + " does not read: " + e.what());
                continue;
            }
            if (take.toJson().dump() != row->data) {
                fault("the cached " + name + " is not a form the holder writes");
            }
            if (row->id != take.id || row->uid != take.uid || row->composableId != take.composableId) {
                fault("the cached " + name + "'s columns are not its data's");
            }
            std::set<std::string> names;
            int last = -1;
            for (int n = int(i); n < kDeltas; n += int(std::size(kDeltaTakes))) {
                names.insert("Burst " + std::to_string(n));
                last = n;
            }
            const std::string got = take.name.value_or("");
            if (whole && got != "Burst " + std::to_string(last)) {
                fault("the cached " + name + " is named \"" + got + "\" after the whole burst");
            } else if (got.rfind("Burst ", 0) == 0 && !names.contains(got)) {
                fault("the cached " + name + " is named \"" + got + "\", which no delta of it gave");
            }
        }
    } catch (const std::exception& e) {
        fault(std::string("the cache database does not open: ") + e.what());
    }
}

// --- settings: local settings and preferences writes ----------------------

std::shared_ptr<core::JsonFilePreferences> preferencesFile(Start& s)
{
    auto store = test::runTask(s.container.read(core::preferencesSourceProvider)->get());
    return std::dynamic_pointer_cast<core::JsonFilePreferences>(store);
}

// Each round adds a downloaded version to the local settings and sets the
// bridge's port, then waits until both are on disk.
void runSettingsFlow(Start& s)
{
    auto settings = s.container.read(core::localSettingsStateProvider);
    auto prefs = preferencesFile(s);
    const auto* state = std::get_if<core::LocalSettingsInitialized>(&settings->state().value);
    const int from = state ? int(state->userDownloadedComposables.size()) + 1 : 1;
    for (int n = from; n <= kSettingsWrites; ++n) {
        settings->addUserDownloadedComposable("cv-crash-" + std::to_string(n));
        prefs->setInt(core::prefkeys::kAppPort, 40000 + n);
        prefs->waitForWrites();
        say("wrote " + std::to_string(n));
    }
}

void checkSettingsWrites(Start& s, int upTo)
{
    checkSettingsLoad(s);
    auto settings = s.container.read(core::localSettingsStateProvider);
    const auto* state = std::get_if<core::LocalSettingsInitialized>(&settings->state().value);
    if (!state) {
        return;
    }
    const auto& uids = state->userDownloadedComposables;
    for (int n = 1; n <= upTo; ++n) {
        if (std::find(uids.begin(), uids.end(), "cv-crash-" + std::to_string(n)) == uids.end()) {
            fault("the local settings lost download " + std::to_string(n) + ", whose write had returned");
        }
    }
    const auto port = preferencesFile(s)->getInt(core::prefkeys::kAppPort);
    if (upTo > 0 && (!port || *port < 40000 + upTo)) {
        fault("the preferences lost the port written in round " + std::to_string(upTo));
    }
}

} // namespace

void prepareFlow(const FlowArgs& args)
{
    Start s(args);
    if (!s.ready()) {
        throw std::runtime_error("the local settings or the scene location did not load");
    }
    if (args.flow == "save") {
        prepareSave(s, args);
    } else if (args.flow == "unpack") {
        prepareUnpack(s);
    } else if (args.flow == "unzip") {
        prepareUnzip(s);
    }
}

namespace {

void runIn(Start& s, const FlowArgs& args)
{
    if (args.flow == "version") {
        runVersionFlow(s, s.version(kDownloadedVersion));
    } else if (args.flow == "unpack") {
        runUnpackFlow(s);
    } else if (args.flow == "take" || args.flow == "unzip") {
        runTakeFlow(s);
    } else if (args.flow == "save") {
        runSaveFlow(s, args);
    } else if (args.flow == "cache") {
        runCacheFlow(args);
    } else if (args.flow == "deltas") {
        runDeltasFlow(s, args);
    } else if (args.flow == "settings") {
        runSettingsFlow(s);
    } else {
        throw std::invalid_argument("unknown flow " + args.flow);
    }
}

// What a start finds: `written` is the last write known to have returned.
void checkLeft(Start& s, const FlowArgs& args, int written)
{
    checkStore(s.store());
    checkUnpackedFolders(s.store(), foldersIn(args.reference).depsPath());
    if (args.flow == "version" || args.flow == "unpack") {
        checkVersionLeft(s, s.version(kDownloadedVersion), args);
    } else if (args.flow == "save") {
        // The scene folder is the user's: a save reads it and never writes it.
        const auto v = savedVersion(args);
        if (const auto folder = extractedFolder(s, v)) {
            expectSameFiles(*folder, referenceSceneFolder(args), "the saved scene folder");
        } else {
            fault("the saved version no longer counts as extracted");
        }
    } else if (args.flow == "cache") {
        checkCacheRecords(args, written);
    } else if (args.flow == "deltas") {
        checkDeltaForms(s, written == kDeltas);
    } else if (args.flow == "settings") {
        checkSettingsWrites(s, written);
    }
}

} // namespace

void runFlow(const FlowArgs& args, const std::function<void(const std::string&)>& report)
{
    say = report;
    Start s(args);
    if (args.flow != "cache" && !s.ready()) {
        throw std::runtime_error("the local settings or the scene location did not load");
    }
    say("started");
    runIn(s, args);
}

int lastWritten(std::string_view output)
{
    int last = 0;
    std::size_t at = 0;
    while ((at = output.find("wrote ", at)) != std::string_view::npos) {
        at += 6;
        last = std::max(last, std::atoi(std::string(output.substr(at, 12)).c_str()));
    }
    return last;
}

std::vector<std::string> checkAfterKill(const FlowArgs& args, int written)
{
    std::vector<std::string> faults;
    found = &faults;
    say = [](const std::string&) {};
    try {
        Start s(args);
        // Before anything of the new start opens it.
        checkCacheOpens(s.folders()->cacheDatabaseDirectory());
        if (args.flow != "cache" && !s.ready()) {
            fault("the local settings or the scene location did not load");
        }
        checkLeft(s, args, written);
        s.checkStoreAsAtStart();
        checkNoTemporaries(s.store(), "the store after the start");
        try {
            runIn(s, args);
        } catch (const std::exception& e) {
            fault(std::string("the next run of the flow failed: ") + e.what());
        }
        const int whole = args.flow == "cache"      ? kCacheRecords
                          : args.flow == "settings" ? kSettingsWrites
                          : args.flow == "deltas"   ? kDeltas
                                                    : 0;
        checkLeft(s, args, whole);
        if (args.flow == "version" || args.flow == "unpack") {
            const auto folder = extractedFolder(s, s.version(kDownloadedVersion));
            if (!folder) {
                fault("the version does not count as extracted after its run");
            } else if (folder->filename() != "Demo Blender Scene") {
                fault("the version was extracted into " + core::toUtf8(folder->filename())
                      + ", not into the folder of its own name");
            }
            checkNoTemporaries(s.folders()->scenesFolder(), "the scene location after the run");
        }
        if (args.flow == "take" || args.flow == "unzip") {
            checkNoTemporaries(s.store(), "the store after the run");
        }
    } catch (const std::exception& e) {
        fault(std::string("the check failed: ") + e.what());
    }
    found = nullptr;
    return faults;
}

} // namespace qh::crash
