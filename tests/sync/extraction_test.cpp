// A seeded Blender scene version from synced to downloaded and extracted,
// through the version holder: scene folder, manifest, captures, the user's
// changes kept, the time-suffixed sibling, and a rebuild that does not match.

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/crash_reporter.h"
#include "core/date_time.h"
#include "core/errors.h"
#include "core/files/content_names.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/path_text.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_state.h"
#include "core/spawn.h"
#include "local_service_fixture.h"
#include "model/composable.h"
#include "support/flush_log.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/downloads/file_moves.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/plugin_updates.h"
#include "sync/rebuild/scene_archive_rebuild.h"
#include "sync/scenes/scene_extraction.h"
#include "sync_test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Synced = ComposableVersionState::Synced;

QCoro::Task<model::Composable> demoComposable(std::int64_t id)
{
    model::Composable c;
    c.id = id;
    c.uid = "c-demo-blender-scene";
    c.name = "Demo Blender Scene";
    co_return c;
}

// The composable as the holder would answer it, once the test lets it: an
// extraction waits there, after it set `extracting`.
bool composableReleased = true;

QCoro::Task<model::Composable> heldComposable(std::int64_t id)
{
    while (!composableReleased) {
        co_await QCoro::sleepFor(10ms);
    }
    co_return co_await demoComposable(id);
}

// Keeps every thread of Qt's global pool busy until released: work sent there
// (a holder's file checks) waits in the pool's queue, so a coroutine awaiting
// it is suspended there for sure. Unheld, a check that ends before its
// coroutine awaits it lets the coroutine run on without suspending.
class HeldWorkers {
public:
    HeldWorkers()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            pool->start([started = m_started, gate = m_gate] {
                started->release();
                gate->acquire();
            });
        }
        EXPECT_TRUE(m_started->tryAcquire(m_count, 30000)) << "the pool's threads did not all start";
    }
    ~HeldWorkers() { release(); }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;
    void release()
    {
        m_gate->release(m_count);
        m_count = 0;
    }

private:
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_count = 0;
};

class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.ready();
        useDownloadVersionHooks(env.container, &demoComposable);
    }
    // A holder's load queue pauses after each load on the real clock: the
    // pause ends before the container goes, or its sleep is left suspended.
    void TearDown() override
    {
        EXPECT_TRUE(test::waitUntil([&] {
            return env.container.read(composableVersionQueuesProvider)->idle()
                   && env.container.read(composableQueuesProvider)->idle();
        }));
    }

    // A holder showing the version as a REST fetch would, nothing on disk yet.
    core::Watch<ComposableVersionStateController> holder(const model::ComposableVersion& v)
    {
        auto w = env.container.watch(composableVersionStateControllerProvider, v.id);
        w->setStateIfMounted(Synced{v, load_source::Network{}, env.container.read(core::clockProvider)->now(), false,
                                    false, false, std::nullopt});
        return w;
    }
    static const Synced* synced(const ComposableVersionStateController& h) { return h.state().as<Synced>(); }
    bool extracted(const ComposableVersionStateController& h)
    {
        return test::waitUntil([&] { return synced(h) && synced(h)->extracted; }, 60s);
    }
    // The version downloaded and extracted through its holder, then its scene
    // folder removed: the holder counts it as downloaded, and an extraction
    // has the whole folder to write.
    core::Watch<ComposableVersionStateController> downloadedWithoutFolder(const model::ComposableVersion& v)
    {
        auto h = holder(v);
        auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
        test::runTask(downloads->downloadComposable(v), 20s);
        EXPECT_TRUE(extracted(*h)) << h->state().toString();
        fs::remove_all(env.scenes() / "Demo Blender Scene");
        return h;
    }
    std::string manifestOf(const model::ComposableVersion& v)
    {
        return "composable_uid: \"c-demo-blender-scene\"\nversion_uid: \"" + v.uid + "\"\nversion: \"0.0.1\"";
    }

    test::SyncEnv env;
    test::DemoService service;
};

TEST_F(ExtractionTest, ADownloadedVersionGetsItsSceneFolderAndKeepsTheUsersChanges)
{
    const model::ComposableVersion v = service.version(200);
    auto h = holder(v);
    auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
    test::runTask(downloads->downloadComposable(v), 20s);
    ASSERT_TRUE(extracted(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->downloaded);
    EXPECT_FALSE(synced(*h)->failure);

    const fs::path folder = env.scenes() / "Demo Blender Scene";
    EXPECT_TRUE(fs::is_regular_file(folder / "scene.blend"));
    EXPECT_EQ(test::readFile(folder / "scene.yaml"), manifestOf(v));
    EXPECT_TRUE(fs::exists(*v.getBlendSceneEnvironmentMeshPath(folder)));
    EXPECT_TRUE(fs::exists(*v.getBlendSceneHdriPath(folder)));
    const auto* chain = v.composableType.blenderScene()->blendSceneStatus.archiveChain();
    EXPECT_TRUE(fs::exists(getBlendFinalDepPath(chain->blendFinalChecksum, env.store())));

    // The user edits the scene and loses another file; the manifest is rewritten by hand.
    std::vector<fs::path> others;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const auto name = e.path().filename();
        if (e.is_regular_file() && name != "scene.blend" && name != "scene.yaml" &&
            e.path().parent_path().filename() != "environment_captures" &&
            e.path().parent_path().filename() != "light_captures") {
            others.push_back(e.path());
        }
    }
    ASSERT_FALSE(others.empty());
    const std::string lostBytes = test::readFile(others.front());
    fs::remove(others.front());
    test::writeFile(folder / "scene.blend", "the user's edit");
    test::writeFile(folder / "scene.yaml", "version: '0.0.1'\nversion_uid: '" + v.uid + "'\ncomposable_uid: 'c-demo-blender-scene'\n");

    test::runTask(h->extract(), 60s);
    EXPECT_EQ(test::readFile(folder / "scene.blend"), "the user's edit");
    EXPECT_EQ(test::readFile(others.front()), lostBytes);
    EXPECT_EQ(test::readFile(folder / "scene.yaml"), manifestOf(v));
    ASSERT_TRUE(synced(*h));
    EXPECT_TRUE(synced(*h)->extracted);
}

// A live update's automatic check while the extraction that the download
// started still runs: that extraction finishes the folder, and the check
// neither starts a second one nor fails on the extracting state.
TEST_F(ExtractionTest, TheAutomaticCheckDuringAnExtractionLeavesTheFolderToIt)
{
    useDownloadVersionHooks(env.container, &heldComposable);
    composableReleased = true;
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    Synced downloaded = *synced(*h);
    downloaded.extracted = false;

    composableReleased = false;
    QCoro::Task<void> running = h->extract();
    ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
    auto hooks = env.container.read(versionHooksProvider);
    EXPECT_NO_THROW(test::runTask(hooks->checkForAutoDownloadAndExtraction(h->ref(), downloaded), 20s));
    EXPECT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();

    composableReleased = true;
    test::runTask(std::move(running), 60s);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->extracted);
    EXPECT_FALSE(synced(*h)->failure);
    EXPECT_TRUE(fs::is_regular_file(env.scenes() / "Demo Blender Scene" / "scene.blend"));
}

// The end of a download meets an extraction that started after the files
// were moved into the store but before its own: that extraction is the
// download's, and the download is done without an error.
TEST_F(ExtractionTest, TheEndOfADownloadDuringAnExtractionLeavesTheFolderToIt)
{
    useDownloadVersionHooks(env.container, &heldComposable);
    composableReleased = true;
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    auto hooks = env.container.read(versionHooksProvider);

    composableReleased = false;
    // Runs to its first file check and waits there, then the extraction starts.
    HeldWorkers held;
    QCoro::Task<void> done = hooks->onDownloaded(h->ref());
    QCoro::Task<void> running = h->extract();
    ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
    held.release();
    EXPECT_NO_THROW(test::runTask(std::move(done), 20s));
    EXPECT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();

    composableReleased = true;
    test::runTask(std::move(running), 60s);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->extracted);
    EXPECT_FALSE(synced(*h)->failure);
}

// A live update that comes while an extraction runs goes to the cache and
// leaves the extracting state alone; the synced state the extraction ends
// with carries it, not the version the extraction started from.
TEST_F(ExtractionTest, ALiveUpdateDuringTheExtractionIsInTheStateItEndsWith)
{
    useDownloadVersionHooks(env.container, &heldComposable);
    composableReleased = true;
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    auto* db = test::runTask(env.container.read(cache::cacheDatabaseProvider)->database());
    ComposableVersionStateController::writeToCache(v, *db, v.updatedAt);

    composableReleased = false;
    QCoro::Task<void> running = h->extract();
    ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
    const auto later = core::DateTimeHelpers::toIso8601(v.updatedAt + 1s);
    h->deltaUpdate({"corr", v.id, core::Json{{"name", "Renamed while extracting"}, {"updated_at", later}}});
    ASSERT_TRUE(test::waitUntil([&] { return db->composableVersionWrappers().get(v.id)->updatedAt > v.updatedAt; }));
    EXPECT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();

    composableReleased = true;
    test::runTask(std::move(running), 60s);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->extracted);
    EXPECT_EQ(synced(*h)->data.name, "Renamed while extracting");
    EXPECT_EQ(synced(*h)->data.updatedAt, v.updatedAt + 1s);
}

class NoAddOns final : public PluginUpdates {
public:
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t, ComposableVersionState) override { co_return; }
};

// The container goes (the app quits, or a test ends) while a live update of
// a version is still between its file checks: what resumes afterwards reads
// nothing of it.
TEST_F(ExtractionTest, ALiveUpdateThatOutlivesItsContainerStopsThere)
{
    const model::ComposableVersion v = service.version(200);
    auto own = std::make_unique<test::SyncEnv>();
    own->ready();
    useDownloadVersionHooks(own->container, &demoComposable);
    own->container.overrideWith(pluginUpdatesProvider, [](core::Ref&) -> std::unique_ptr<PluginUpdates> {
        return std::make_unique<NoAddOns>();
    });
    {
        auto h = own->container.watch(composableVersionStateControllerProvider, v.id);
        h->fullUpdate(v);
        // The state is set before the push's own file checks begin.
        ASSERT_TRUE(test::waitUntil([&] { return synced(*h) != nullptr; }, 20s)) << h->state().toString();
    }
    own.reset();
    test::waitUntil([] { return false; }, 1500ms);
}

// The container goes (the app quits) while an extraction awaits the
// composable: what resumes afterwards reads nothing of it and ends quietly.
TEST_F(ExtractionTest, AnExtractionThatOutlivesItsContainerStopsThere)
{
    const model::ComposableVersion v = service.version(200);
    auto own = std::make_unique<test::SyncEnv>();
    own->ready();
    useDownloadVersionHooks(own->container, &heldComposable);
    composableReleased = true;
    QCoro::Task<void> running;
    {
        auto h = own->container.watch(composableVersionStateControllerProvider, v.id);
        h->setStateIfMounted(Synced{v,
                                    load_source::Network{},
                                    own->container.read(core::clockProvider)->now(),
                                    false,
                                    false,
                                    false,
                                    std::nullopt});
        auto downloads = own->container.read(composableVersionDownloadStateControllerProvider, v.id);
        test::runTask(downloads->downloadComposable(v), 20s);
        ASSERT_TRUE(test::waitUntil([&] { return synced(*h) && synced(*h)->extracted; }, 60s)) << h->state().toString();
        fs::remove_all(own->scenes() / "Demo Blender Scene");
        composableReleased = false;
        running = h->extract();
        ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
    }
    test::LogCapture log(core::LogLevel::all);
    own.reset();
    composableReleased = true;
    EXPECT_NO_THROW(test::runTask(std::move(running), 30s));
    EXPECT_TRUE(log.lines(core::LogLevel::severe).empty()) << log.lines(core::LogLevel::severe).front();
}

struct RecordingTransport final : core::CrashTransport {
    std::vector<core::CrashEvent> events;
    void send(const core::Dsn&, const core::CrashEvent& e) override { events.push_back(e); }
};

constexpr core::Logger kActionLogger{"scene_detail_header_button"};

// As the scene detail's Extract action runs it: the holder kept for the whole action.
QCoro::Task<void> extractAction(std::shared_ptr<ComposableVersionStateController> holder)
{
    co_await holder->extract();
}

// A holder that goes while its version is downloaded but not extracted: the
// automatic check of a live update that comes after it, and an Extract
// action whose holder is let go of (the store cleared) while it runs. Nobody
// is left to show an outcome, so either ends with a line in the log and
// neither an exception through spawn nor a crash report.
TEST_F(ExtractionTest, AnExtractionWhoseHolderWentEndsQuietly)
{
    enum class Way { liveUpdateAfterDisposal, actionWhoseHolderGoes };
    struct Case {
        const char* name;
        Way way;
        const char* line;
    };
    const Case cases[] = {
        {"the automatic check after the holder went", Way::liveUpdateAfterDisposal, " not extracted, holder gone"},
        {"the Extract action whose holder goes", Way::actionWhoseHolderGoes, " extraction ended after its holder went"},
    };
    env.container.overrideWith(pluginUpdatesProvider, [](core::Ref&) -> std::unique_ptr<PluginUpdates> {
        return std::make_unique<NoAddOns>();
    });
    useDownloadVersionHooks(env.container, &heldComposable);
    auto transport = std::make_shared<RecordingTransport>();
    core::CrashReporter::instance().start("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/2",
                                          transport);
    const model::ComposableVersion v = service.version(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        composableReleased = true;
        transport->events.clear();
        auto h = holder(v);
        auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
        test::runTask(downloads->downloadComposable(v), 20s);
        ASSERT_TRUE(extracted(*h)) << h->state().toString();
        fs::remove_all(env.scenes() / "Demo Blender Scene");
        test::LogCapture log(core::LogLevel::all);
        const ComposableVersionStateController::Ref ref = h->ref();
        if (c.way == Way::liveUpdateAfterDisposal) {
            h->fullUpdate(v);
            h = {};
            ASSERT_TRUE(test::waitUntil([&] { return ref.mounted() == nullptr; }, 15s));
        } else {
            composableReleased = false;
            core::spawn(extractAction(h.shared()), "extract version", kActionLogger);
            ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
            // Clearing the store takes the files and lets go of the version holders.
            fs::remove_all(env.store());
            env.container.invalidate(composableVersionStateControllerProvider, v.id);
            ASSERT_EQ(ref.mounted(), nullptr);
            composableReleased = true;
        }
        const std::string line = "cv-" + std::to_string(v.id) + c.line;
        auto quiet = [&] {
            const auto records = log.records();
            return std::count_if(records.begin(), records.end(), [&](const core::LogRecord& r) {
                return r.level <= core::LogLevel::info && r.message.find(line) != std::string::npos;
            });
        };
        const bool ended = test::waitUntil(
            [&] { return quiet() > 0 || log.contains(core::LogLevel::severe, " failed: "); }, 30s);
        if (!ended) {
            for (const auto& r : log.records()) {
                std::cerr << r.loggerName << ": " << r.message << "\n";
            }
        }
        ASSERT_TRUE(ended) << "neither the quiet line nor a failure";
        test::waitUntil([] { return false; }, 200ms);
        EXPECT_EQ(quiet(), 1) << line;
        EXPECT_EQ(log.count(core::LogLevel::severe, ""), 0u) << log.lines(core::LogLevel::severe).front();
        EXPECT_TRUE(transport->events.empty()) << transport->events.front().message;
        h = {};
    }
    core::CrashReporter::instance().start("", nullptr);
}

TEST_F(ExtractionTest, AVersionTheUserDownloadedIsFetchedByItselfIntoASiblingFolder)
{
    const fs::path taken = env.scenes() / "Demo Blender Scene";
    test::writeFile(taken / "notes.txt", "someone else's folder");
    const model::ComposableVersion v = service.version(201);
    auto h = holder(v);
    auto hooks = env.container.read(versionHooksProvider);

    // Not on the user's list: left alone.
    test::runTask(hooks->checkForAutoDownloadAndExtraction(h->ref(), *synced(*h)), 10s);
    EXPECT_EQ(test::fileCount(env.store()), 0u);

    env.container.read(core::localSettingsStateProvider)->addUserDownloadedComposable(v.uid);
    test::runTask(hooks->checkForAutoDownloadAndExtraction(h->ref(), *synced(*h)), 10s);
    ASSERT_TRUE(extracted(*h)) << h->state().toString();

    const auto folder = test::runTask(DepHelpers::getBlendSceneFolderByVersionUid(env.container, v.uid), 10s);
    ASSERT_TRUE(folder);
    EXPECT_NE(*folder, taken);
    EXPECT_EQ(folder->parent_path(), taken.parent_path());
    EXPECT_EQ(core::toUtf8(folder->filename()).rfind("Demo Blender Scene_", 0), 0u);
    EXPECT_EQ(test::readFile(taken / "notes.txt"), "someone else's folder");
    EXPECT_FALSE(fs::exists(taken / "scene.yaml"));
}

// A first extraction that ends before the folder is complete (here the sky
// image went from the store while the scene was unpacked) leaves no folder
// that would pass for the scene's: the next one gets the folder's own name.
TEST_F(ExtractionTest, AFirstExtractionCutShortLeavesNoSceneFolder)
{
    useDownloadVersionHooks(env.container, &heldComposable);
    composableReleased = true;
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(v.arSky && v.arSky->hdrArtifact());
    const fs::path sky = core::pathFromUtf8(v.arSky->hdrArtifact()->depsPath(core::toUtf8(env.store() / "")));
    const std::string skyBytes = test::readFile(sky);

    composableReleased = false;
    QCoro::Task<void> running = h->extract();
    ASSERT_TRUE(h->state().is<ComposableVersionState::Extracting>()) << h->state().toString();
    fs::remove(sky);
    composableReleased = true;
    EXPECT_THROW(test::runTask(std::move(running), 60s), std::exception);
    EXPECT_TRUE(fs::is_empty(env.scenes())) << "a half-made scene folder is left";

    test::writeFile(sky, skyBytes);
    test::runTask(h->extract(), 60s);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->extracted);
    EXPECT_EQ(test::readFile(env.scenes() / "Demo Blender Scene" / "scene.yaml"), manifestOf(v));
    EXPECT_EQ(std::distance(fs::directory_iterator(env.scenes()), fs::directory_iterator()), 1);
}

// Every file of a new scene folder reaches the disk before the folder takes
// its name, and the name reaches it after.
TEST_F(ExtractionTest, ANewSceneFolderIsOnTheDiskBeforeItTakesItsName)
{
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = env.scenes() / "Demo Blender Scene";
    test::FlushLog log(folder);
    test::runTask(h->extract(), 60s);
    ASSERT_TRUE(synced(*h) && synced(*h)->extracted) << h->state().toString();
    const auto flushes = log.flushes();
    const auto before = std::count_if(
        flushes.begin(), flushes.end(), [](const test::Flush& f) { return !f.folder && !f.watchedExisted; });
    EXPECT_GE(std::size_t(before), test::fileCount(folder));
    EXPECT_TRUE(log.flushed(env.scenes(), true)) << "the scene location was not flushed after the rename";
}

// What an extraction cut short by a kill left: a new folder under its
// temporary name, and files on their way into an existing folder. The next
// extraction removes them and leaves the user's own files alone.
TEST_F(ExtractionTest, AnExtractionRemovesWhatACutShortOneLeft)
{
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    const fs::path folder = env.scenes() / "Demo Blender Scene";
    const fs::path unfinished = temporarySibling(folder);
    test::writeFile(unfinished / "scene.blend", "half a scene");
    test::runTask(h->extract(), 60s);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->extracted);
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(fs::is_regular_file(folder / "scene.blend"));
    EXPECT_EQ(std::distance(fs::directory_iterator(env.scenes()), fs::directory_iterator()), 1);

    const std::vector<fs::path> parts = {temporarySibling(folder / "scene.blend"),
                                         temporarySibling(folder / "light_captures" / "sky.hdr")};
    for (const auto& part : parts) {
        test::writeFile(part, "half a file");
    }
    test::writeFile(folder / ".notes.part", "the user's");
    test::runTask(h->extract(), 60s);
    for (const auto& part : parts) {
        EXPECT_FALSE(fs::exists(part)) << part;
    }
    EXPECT_EQ(test::readFile(folder / ".notes.part"), "the user's");
}

TEST_F(ExtractionTest, ARebuildThatDoesNotMatchFailsAndLeavesTheStoreAlone)
{
    model::ComposableVersion v = service.version(200);
    auto h = holder(v);
    auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
    test::runTask(downloads->downloadComposable(v), 20s);
    ASSERT_TRUE(extracted(*h));

    auto* chain = const_cast<model::BlendSceneArchiveChain*>(v.composableType.blenderScene()->blendSceneStatus.archiveChain());
    chain->blendFinalChecksum = "AAAAAAAAAAAAAAAAAAAAAA==";
    h->setStateIfMounted(Synced{v, load_source::Network{}, {}, true, false, false, std::nullopt});
    EXPECT_THROW(test::runTask(h->extract(), 60s), std::runtime_error);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    ASSERT_TRUE(synced(*h)->failure);
    EXPECT_EQ(synced(*h)->failure->kind, CVFailure::Kind::extractingFailure);
    EXPECT_EQ(synced(*h)->failure->message.rfind("checksum mismatch ", 0), 0u) << synced(*h)->failure->message;
    EXPECT_TRUE(synced(*h)->downloaded);
    EXPECT_FALSE(fs::exists(getBlendFinalDepPath(chain->blendFinalChecksum, env.store())));

    // A second extract while one runs is refused by the state.
    h->setStateIfMounted(ComposableVersionState::Extracting{v});
    EXPECT_THROW(test::runTask(h->extract(), 5s), core::UnhandledStateError);
}

// A new scene folder is unpacked while the last patch writes the archive,
// before the archive is checked: a rebuild that does not match, or that
// fails, leaves no folder in the scene location, under any name.
TEST_F(ExtractionTest, AFirstExtractionWhoseRebuildFailsLeavesNoSceneFolder)
{
    struct Case {
        const char* name;
        std::int64_t version;
        bool damageLastDelta; // otherwise the final checksum is wrong
        const char* failure;
    };
    for (const Case& c :
         {Case{"mismatch", 200, false, "checksum mismatch "}, Case{"broken delta", 201, true, "failed to compact"}}) {
        SCOPED_TRACE(c.name);
        model::ComposableVersion v = service.version(c.version);
        auto h = downloadedWithoutFolder(v);
        ASSERT_FALSE(HasFailure());
        if (c.damageLastDelta) {
            const auto deps = DepHelpers::getComposableDeps(v);
            ASSERT_EQ(deps.back().fileType, core::FileDownloadType::tarDelta);
            // Damaged past its header: the patch starts writing, then fails.
            const fs::path lastDelta = DepHelpers::depPath(deps.back(), env.store());
            std::string bytes = test::readFile(lastDelta);
            bytes.resize(bytes.size() / 2);
            test::writeFile(lastDelta, bytes);
        } else {
            auto* chain = const_cast<model::BlendSceneArchiveChain*>(
                v.composableType.blenderScene()->blendSceneStatus.archiveChain());
            chain->blendFinalChecksum = "AAAAAAAAAAAAAAAAAAAAAA==";
            h->setStateIfMounted(Synced{v, load_source::Network{}, {}, true, false, false, std::nullopt});
        }
        EXPECT_THROW(test::runTask(h->extract(), 60s), std::runtime_error);
        ASSERT_TRUE(synced(*h) && synced(*h)->failure) << h->state().toString();
        EXPECT_EQ(synced(*h)->failure->message.rfind(c.failure, 0), 0u) << synced(*h)->failure->message;
        std::error_code ec;
        EXPECT_EQ(std::distance(fs::directory_iterator(env.scenes(), ec), fs::directory_iterator()), 0)
            << "a scene folder is left";
    }
}

TEST_F(ExtractionTest, AVersionWithoutItsFilesFailsBeforeTheComposableIsFetched)
{
    // Offline: the composable cannot be fetched, and need not be.
    int fetches = 0;
    useDownloadVersionHooks(env.container, [&fetches](std::int64_t) -> QCoro::Task<model::Composable> {
        ++fetches;
        throw std::runtime_error("Network is unreachable");
    });
    const model::ComposableVersion v = service.version(200);
    auto h = holder(v);
    EXPECT_THROW(test::runTask(h->extract(), 20s), std::runtime_error);
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    ASSERT_TRUE(synced(*h)->failure);
    EXPECT_EQ(synced(*h)->failure->message, "composable version is not downloaded");
    EXPECT_EQ(fetches, 0);
}

TEST_F(ExtractionTest, ABaseThatDoesNotDecompressIsThatFilesError)
{
    const model::ComposableVersion v = service.version(200);
    auto h = holder(v);
    auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
    test::runTask(downloads->downloadComposable(v), 20s);
    ASSERT_TRUE(extracted(*h));

    const auto deps = DepHelpers::getComposableDeps(v);
    const auto base = std::find_if(
        deps.begin(), deps.end(), [](const auto& d) { return d.fileType == core::FileDownloadType::tarZst; });
    ASSERT_NE(base, deps.end());
    const fs::path basePath = DepHelpers::depPath(*base, env.store());
    test::writeFile(basePath, "no compressed archive at all");
    const auto* chain = v.composableType.blenderScene()->blendSceneStatus.archiveChain();
    const fs::path work = env.store().parent_path() / "compaction";
    fs::create_directories(work);
    try {
        test::runTask(compactVersion(chain->blendFinalChecksum, work / "final.tar", v, env.store(), work), 20s);
        ADD_FAILURE() << "a base that does not decompress was compacted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "failed to decompress " + core::toUtf8(basePath));
    }
    EXPECT_FALSE(fs::exists(work / "final.tar"));
}

// The scene archives under the temporary folder, the downloads folder left out.
std::vector<fs::path> archivesIn(const fs::path& tmp)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".tar") {
            found.push_back(it->path());
        }
    }
    return found;
}

// A rebuild's intermediates and work folder are removed when it ends, in
// success and in failure, so repeated extractions do not fill the disk.
TEST_F(ExtractionTest, ARebuildLeavesNoArchiveInTheTemporaryFolder)
{
    const model::ComposableVersion v = service.version(201); // two deltas: one intermediate
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    const fs::path tmp = env.folders()->tmpDirectory();
    EXPECT_EQ(archivesIn(tmp), std::vector<fs::path>{});
    test::runTask(h->extract(), 60s);
    ASSERT_TRUE(synced(*h) && synced(*h)->extracted) << h->state().toString();
    EXPECT_EQ(archivesIn(tmp), std::vector<fs::path>{});

    // A rebuild that fails on its last delta.
    const auto deps = DepHelpers::getComposableDeps(v);
    const fs::path lastDelta = DepHelpers::depPath(deps.back(), env.store());
    ASSERT_EQ(deps.back().fileType, core::FileDownloadType::tarDelta);
    test::writeFile(lastDelta, "no delta at all");
    fs::remove_all(env.scenes() / "Demo Blender Scene");
    EXPECT_THROW(test::runTask(h->extract(), 60s), std::runtime_error);
    EXPECT_EQ(archivesIn(tmp), std::vector<fs::path>{});
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        EXPECT_NE(core::toUtf8(e.path().filename()).rfind("compact-", 0), 0u) << core::toUtf8(e.path());
    }
}

// An extraction that failed is not started again by the automatic check of
// every add-on information request (a REST fetch with the automatic check):
// only the user's Extract, or new files, try again.
TEST_F(ExtractionTest, AFailedExtractionIsNotRetriedByTheAutomaticCheck)
{
    const model::ComposableVersion v = service.version(200);
    auto h = downloadedWithoutFolder(v);
    ASSERT_FALSE(HasFailure());
    const auto deps = DepHelpers::getComposableDeps(v);
    const auto base = std::find_if(
        deps.begin(), deps.end(), [](const auto& d) { return d.fileType == core::FileDownloadType::tarZst; });
    ASSERT_NE(base, deps.end());
    test::writeFile(DepHelpers::depPath(*base, env.store()), "no compressed archive at all");
    // REST fetches as the add-on's information requests make them.
    env.container.overrideWith(backend::composableApiClientProvider, [this](core::Ref&) {
        return std::make_unique<backend::ComposableApiClient>(
            service.run.baseUrl(),
            backend::runCorrelationId(),
            std::make_shared<test::FixedIdTokenSource>(service.run.client().creatorIdToken()),
            std::make_shared<core::SystemClock>());
    });

    test::LogCapture log(core::LogLevel::all);
    EXPECT_THROW(test::runTask(h->extract(), 60s), std::runtime_error);
    ASSERT_EQ(log.count(core::LogLevel::info, "compacting blend scene"), 1u);
    for (int request = 0; request < 10; ++request) {
        SCOPED_TRACE(request);
        EXPECT_NO_THROW(test::runTask(h->fetchLatestData(true), 20s));
        ASSERT_TRUE(synced(*h)) << h->state().toString();
        EXPECT_TRUE(synced(*h)->downloaded);
        EXPECT_FALSE(synced(*h)->extracted);
    }
    EXPECT_EQ(log.count(core::LogLevel::info, "compacting blend scene"), 1u);

    // Asked for, it is tried again.
    EXPECT_THROW(test::runTask(h->extract(), 60s), std::runtime_error);
    EXPECT_EQ(log.count(core::LogLevel::info, "compacting blend scene"), 2u);
}

// A scene location that cannot be read (the picked folder gone, the
// automatic one impossible) loses no cached record: the version loads from
// the cache as downloaded and not extracted, and what needs the folder says why.
TEST_F(ExtractionTest, AScenesFolderThatCannotBeReadLosesNoRecord)
{
    const fs::path picked = env.home.sub("picked-scenes");
    fs::create_directories(picked);
    auto location = env.container.read(core::sceneLocationControllerProvider);
    location->setSceneDefaultLocation(core::toUtf8(picked));
    ASSERT_TRUE(test::waitUntil([&] {
        return location->state() == core::SceneLocationState{core::SceneLocationUserSelected{core::toUtf8(picked)}};
    }));
    const model::ComposableVersion v = service.version(200);
    auto* db = test::runTask(env.container.read(cache::cacheDatabaseProvider)->database());
    ComposableVersionStateController::writeToCache(v, *db, v.updatedAt);
    ComposableVersionStateController::Ref gone;
    {
        auto h = holder(v);
        auto downloads = env.container.read(composableVersionDownloadStateControllerProvider, v.id);
        test::runTask(downloads->downloadComposable(v), 20s);
        ASSERT_TRUE(extracted(*h)) << h->state().toString();
        ASSERT_TRUE(fs::exists(picked / "Demo Blender Scene" / "scene.blend"));
        gone = h->ref();
    }
    ASSERT_TRUE(test::waitUntil([&] { return gone.mounted() == nullptr; }, 15s));

    // The drive is gone; the next start follows the settings again.
    fs::remove_all(picked);
    env.container.invalidate(core::sceneLocationControllerProvider);
    ASSERT_TRUE(test::waitUntil(
        [&] { return env.container.read(core::sceneLocationControllerProvider)->state().isInitialized(); }));
    test::LogCapture log(core::LogLevel::all);
    auto h = env.container.watch(composableVersionStateControllerProvider, v.id);
    CacheFirstNetworkFallback fromCache;
    fromCache.feedDataSource = FeedDataSource::cache;
    h->load(fromCache);
    ASSERT_TRUE(test::waitUntil([&] { return synced(*h) != nullptr; }, 20s)) << h->state().toString();
    EXPECT_TRUE(synced(*h)->downloaded);
    EXPECT_FALSE(synced(*h)->extracted);
    EXPECT_TRUE(db->composableVersionWrappers().get(v.id).has_value());
    EXPECT_GE(log.count(core::LogLevel::warning, "the scene location cannot be used"), 1u);

    try {
        test::runTask(h->extract(), 60s);
        ADD_FAILURE() << "an extraction into a folder that is gone succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot list the scene location ", 0), 0u) << e.what();
    }
    ASSERT_TRUE(synced(*h)) << h->state().toString();
    ASSERT_TRUE(synced(*h)->failure);
    EXPECT_EQ(synced(*h)->failure->message.rfind("cannot list the scene location ", 0), 0u);
    EXPECT_TRUE(db->composableVersionWrappers().get(v.id).has_value());
    EXPECT_FALSE(fs::exists(picked));
}

TEST(SceneLocationNotFound, FolderQuestionsSayWhyAndTheFolderCheckAnswersNo)
{
    test::TempHome home;
    core::ProviderContainer container;
    // No documents folder to put the automatic scene folder in.
    core::FolderRoots roots{home.sub("support"), home.sub("cache"), {}, home.sub("temp"), home.sub("config")};
    container.overrideWith(core::foldersProvider,
                           [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
    container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
        return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
    });
    auto location = container.read(core::sceneLocationControllerProvider);
    ASSERT_TRUE(test::waitUntil([&] { return location->state().isNotFound(); }, 10s)) << location->state().toString();
    test::DemoService service;
    const model::ComposableVersion v = service.version(200);
    EXPECT_FALSE(test::runTask(DepHelpers::composableVersionIsExtracted(v, container), 10s));
    try {
        test::runTask(DepHelpers::getBlendSceneFolderByVersionUid(container, v.uid), 10s);
        ADD_FAILURE() << "a location that is not found was searched";
    } catch (const core::SceneLocationUnavailable& e) {
        EXPECT_STREQ(e.what(), "Scene location not found");
    }
}

TEST(SceneFolderSuffix, TheTimeSuffixStaysWholeWithinTheLengthLimit)
{
    struct Case {
        const char* label;
        QString name;
    };
    const std::vector<Case> cases = {
        {"short", QStringLiteral("Demo Blender Scene")},
        {"at the limit", QString(core::kMaxFileNameUnits, QLatin1Char('n'))},
        // Cut where the suffix begins, a surrogate pair is not split.
        {"pairs at the cut",
         QString(core::kMaxFileNameUnits - 27, QLatin1Char('n'))
             + QString::fromUtf8("\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC")},
    };
    const QRegularExpression stamp(QStringLiteral("_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}-\\d{3}(_2)?$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempHome home;
        const fs::path wanted = home.path() / core::pathFromUtf8(c.name.toStdString());
        fs::create_directories(wanted);
        std::vector<fs::path> taken{wanted};
        // Taken one after the other within the same millisecond, as two
        // extractions of one composable may: never the same folder twice.
        for (int round = 0; round < 2; ++round) {
            const fs::path filled = home.path() / ("filled-" + std::to_string(round));
            test::writeFile(filled / "scene.blend", "scene");
            const fs::path sibling = SceneExtraction::placeSceneFolder(filled, wanted);
            EXPECT_FALSE(fs::exists(filled));
            EXPECT_EQ(test::readFile(sibling / "scene.blend"), "scene");
            const QString got = QString::fromStdString(core::toUtf8(sibling.filename()));
            EXPECT_EQ(sibling.parent_path(), wanted.parent_path());
            EXPECT_TRUE(fs::is_directory(sibling));
            EXPECT_LE(got.size(), core::kMaxFileNameUnits) << got.toStdString();
            const auto match = stamp.match(got);
            ASSERT_TRUE(match.hasMatch()) << got.toStdString();
            const QString head = got.left(match.capturedStart(0));
            EXPECT_TRUE(c.name.startsWith(head)) << got.toStdString();
            ASSERT_FALSE(head.isEmpty());
            EXPECT_FALSE(head.back().isHighSurrogate());
            EXPECT_EQ(std::find(taken.begin(), taken.end(), sibling), taken.end());
            taken.push_back(sibling);
        }
    }
}

} // namespace
} // namespace qh::sync
