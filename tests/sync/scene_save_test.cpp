// A saved scene against the local service: a downloaded and extracted demo
// version whose scene changed goes through the save's states and pushes, the
// service sees the slot, the upload and the exact update body and rebuilds
// the new version from the delta; every failure ends as the building failure
// with the marker cleared and the folder untouched; saves of one version
// never interleave.

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "local_service_fixture.h"
#include "model/composable.h"
#include "support/reference_patcher.h"
#include "support/token_sources.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "sync/holders/plugin_updates.h"
#include "sync/holders/version_actions.h"
#include "sync/rebuild/scene_archive_rebuild.h"
#include "sync/scenes/scene_extraction.h"
#include "sync/scenes/scene_save.h"
#include "sync/scenes/scene_tar.h"
#include "sync_test_env.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace qh::sync {
namespace {

// A composable fetch that answers at once, as a cached composable does.
QCoro::Task<model::Composable> composableNow(model::Composable composable)
{
    // The composable is taken by value, so the coroutine owns it and does not depend on the
    // caller's object.
    co_return composable;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using Synced = ComposableVersionState::Synced;
using BuildingDelta = ComposableVersionState::BuildingDelta;
using Updating = ComposableVersionState::Updating;

// Real time, but pauses end on the next turn of the event loop; the pauses
// asked for are kept.
class QuickClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }
    QCoro::Task<void> delay(std::chrono::milliseconds d) override
    {
        // Kept before the wait, so a pause is on the list even if the coroutine that asked for it
        // is never resumed. The tests compare this list with exact durations.
        delays.push_back(d);
        co_await m_system.delay(std::chrono::milliseconds(0));
    }
    std::vector<std::chrono::milliseconds> delays;

private:
    core::SystemClock m_system;
};

// The container owns this object, so it writes to a log that belongs to the test, where the pushes
// can be read in the order they were sent.
class RecordedPushes final : public PluginUpdates {
public:
    explicit RecordedPushes(std::vector<std::pair<std::int64_t, ComposableVersionState>>* log) : m_log(log) {}
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId, ComposableVersionState state) override
    {
        m_log->emplace_back(composableId, std::move(state));
        co_return;
    }

private:
    std::vector<std::pair<std::int64_t, ComposableVersionState>>* m_log;
};

// The version's holder as far as a save sees it, with every state it took.
class RecordingHost final : public VersionHolderPort {
public:
    RecordingHost(core::ProviderContainer& container, ComposableVersionState initial)
        : current(std::move(initial)), m_container(container)
    {}
    std::int64_t versionId() const override { return id; }
    bool mounted() const override { return isMounted; }
    ComposableVersionState state() const override { return current; }
    void setStateIfMounted(ComposableVersionState next) override
    {
        // An equal state is dropped before anything sees it, so a repeated state gives no entry in
        // the states or markers. Tests that count states rely on this.
        if (!isMounted || next == current) {
            return;
        }
        // The hook runs before anything is stored. If it throws, the current state stays as it was
        // and the new one is not recorded.
        if (onState) {
            onState(next);
        }
        current = next;
        states.push_back(std::move(next));
        // The marker is read at once and for every recorded state, so markers[i] is the marker as
        // it stood when states[i] was set.
        markers.push_back(m_container.read(localBuildingComposableVersionProvider, composableId)->state());
    }
    QCoro::Task<Synced> judged(model::ComposableVersion version, LoadSource source) override
    {
        Synced s;
        s.extracted = co_await DepHelpers::composableVersionIsExtracted(version, m_container);
        s.downloaded = co_await DepHelpers::composableVersionIsDownloaded(version, m_container);
        // The version is moved only after both checks have used it. The local building flag and
        // the failure keep their defaults, so a judged state starts without either.
        s.data = std::move(version);
        s.loadSource = source;
        s.loadTime = m_container.read(core::clockProvider)->now();
        co_return s;
    }
    QCoro::Task<void> writeToCache(model::ComposableVersion version, std::optional<core::Instant> at) override
    {
        // The write is only recorded, with its time. An empty time and a given one mean different
        // things to the tests, so both are kept as passed.
        cached.emplace_back(std::move(version), at);
        co_return;
    }
    void handComposableDelta(std::int64_t id, Json diff) override
    {
        composableDeltas.emplace_back(id, std::move(diff));
    }
    QCoro::Task<void> extractionEnded() override { co_return; }

    // These are the ids of the demo version and composable that SetUp uses. The marker is looked
    // up by composable, so a test with another composable has to change composableId too.
    std::int64_t id = 201;
    std::int64_t composableId = 100;
    bool isMounted = true;
    // Sees each new state first; may throw.
    std::function<void(const ComposableVersionState&)> onState;
    ComposableVersionState current;
    std::vector<ComposableVersionState> states;
    std::vector<std::optional<std::int64_t>> markers; // the marker at each state
    std::vector<std::pair<model::ComposableVersion, std::optional<core::Instant>>> cached;
    std::vector<std::pair<std::int64_t, Json>> composableDeltas;

private:
    core::ProviderContainer& m_container;
};

// A listing of a folder with each file's bytes, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // A file that is added, removed or changed makes two snapshots differ. Folders are not entries
    // of their own.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            out[core::toUtf8(e.path().lexically_relative(folder))] = test::readFile(e.path());
        }
    }
    return out;
}

// Puts a demo version on disk as a download and an extraction would, then edits its scene so that
// a save has something to send. The container's clock, service clients and plugin updates are
// replaced in SetUp, before the first save reads them. Tests call save or start SceneSave
// themselves, then look at the host's states, the pushes and the service's own list of requests.
class SceneSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.ready();
        const std::string token = service.run.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
        auto& c = env.container;
        c.overrideWith(core::clockProvider,
                       [this](core::Ref&) { return std::unique_ptr<core::Clock>(new ClockRef(clock)); });
        auto tokens = std::make_shared<test::FixedIdTokenSource>(token);
        const QString base = service.run.baseUrl();
        // The values are captured by copy because the factory can run after SetUp has returned.
        // The client gets a system clock of its own, so its waits never appear among the delays of
        // the test's clock.
        c.overrideWith(backend::composableApiClientProvider, [base, tokens](core::Ref&) {
            return std::make_unique<backend::ComposableApiClient>(
                base, backend::runCorrelationId(), tokens, std::make_shared<core::SystemClock>());
        });
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<qh::test::SignedInTokenSource>(token);
                       });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        c.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        // The pushes go into the fixture's own vector, which a test may clear between cases
        // without touching the container.
        c.overrideWith(pluginUpdatesProvider, [this](core::Ref&) -> std::unique_ptr<PluginUpdates> {
            return std::make_unique<RecordedPushes>(&pushes);
        });

        // The version has to come first: its signed URLs are what the download below uses, and its
        // archive chain gives the checksum the saves start from.
        version = service.version(201);
        composable.id = 100;
        composable.uid = "c-demo-blender-scene";
        composable.name = "Demo Blender Scene";
        downloadAndExtract();
        finalChecksum = version.composableType.blenderScene()->blendSceneStatus.archiveChain()->blendFinalChecksum;
        // Taken last, so that the requests made by this setup are not counted by sent().
        requestsBefore = requests().size();
    }

    // The version's files into the store and its scene folder, as a download would leave them.
    void downloadAndExtract()
    {
        // The files are fetched from the URLs in the version and put where the store expects them.
        // The failure test calls this again after each case to restore the store and the scene.
        for (const core::FileDownloadRequest& dep : DepHelpers::getComposableDeps(version)) {
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(QString::fromStdString(dep.url))));
            ASSERT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
            test::writeFile(DepHelpers::depPath(dep, env.store()), reply->readAll().toStdString());
            // The reply is given back only after its bytes were read, and through the event loop,
            // as Qt requires for an object that may still have events waiting.
            reply->deleteLater();
        }
        SceneExtraction::ComposableFetch fetch = [c = composable] { return composableNow(c); };
        folder = test::runTask(SceneExtraction::extractBlenderScene(env.container, version, std::move(fetch)), 60s);
        // Written after the extraction, which would otherwise leave a scene equal to the base
        // archive. The second file is the kind of numbered backup that Blender leaves beside a
        // saved scene.
        test::writeFile(folder / "scene.blend", "the user's saved scene");
        test::writeFile(folder / "scene.blend1", "Blender's backup");
    }

    std::unique_ptr<RecordingHost> makeHost()
    {
        // The host starts as a version that is downloaded and extracted, not locally built and
        // without a failure, so each of these that differs later was changed by the save.
        Synced s{version, load_source::Network{}, clock->now(), true, true, false, std::nullopt};
        return std::make_unique<RecordingHost>(env.container, s);
    }

    // Runs one save to its end and returns the host for inspection. A save that fails in one of
    // its handled steps returns normally as well, so callers must look at the failure in the last
    // state.
    std::shared_ptr<RecordingHost> save(std::optional<fs::path> savedFile = std::nullopt)
    {
        std::shared_ptr<RecordingHost> host = makeHost();
        test::runTask(SceneSave::updateBlendScene(
                          env.container, host, SceneSaveRequest{finalChecksum, composable, version, savedFile}),
                      90s);
        return host;
    }

    Json requests()
    {
        QNetworkReply* reply = nam.get(
            QNetworkRequest(QUrl(service.run.baseUrl() + QStringLiteral("/_test/requests"))));
        test::waitUntil([&] { return reply->isFinished(); });
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        // The last argument turns off exceptions: text that is not JSON gives a discarded value
        // instead of a throw.
        return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    }
    // The requests since SetUp whose path starts with `prefix` (and, for GraphQL, of `operation`).
    std::vector<Json> sent(const std::string& prefix, const std::string& operation = {})
    {
        std::vector<Json> out;
        const Json all = requests();
        // The service lists the requests in the order they came, so starting at requestsBefore
        // skips those of SetUp. Requests of earlier cases in the same test are still included,
        // which is why looping tests compare counts before and after.
        for (std::size_t i = requestsBefore; i < all.size(); ++i) {
            // Entries without an operation read as an empty one, so a REST request never matches
            // when an operation is asked for.
            if (all[i]["path"].get<std::string>().starts_with(prefix)
                && (operation.empty() || all[i].value("operation", std::string()) == operation)) {
                out.push_back(all[i]);
            }
        }
        return out;
    }
    void failNext(const Json& hook) { service.run.client().send(QStringLiteral("/_test/fail-next"), hook); }
    void holdNext(const Json& hook) { service.run.client().send(QStringLiteral("/_test/hold-next"), hook); }

    Json serviceVersion(std::int64_t id)
    {
        // The coroutine reads its captures through the lambda object, which is a temporary. It
        // lives until the end of this expression, and runTask finishes inside it. Keeping the task
        // and running it later would read captures that are gone.
        return Json::parse(test::runTask([&]() -> QCoro::Task<std::string> {
            auto api = env.container.read(backend::composableApiClientProvider);
            model::ComposableVersion v = co_await api->getComposableVersionV2(id);
            co_return v.toJson().dump();
        }()));
    }

    // Forwards to the test's clock, so the test keeps it after the container took its own.
    class ClockRef final : public core::Clock {
    public:
        explicit ClockRef(std::shared_ptr<QuickClock> c) : m_c(std::move(c)) {}
        core::Instant now() const override { return m_c->now(); }
        QCoro::Task<void> delay(std::chrono::milliseconds d) override { return m_c->delay(d); }

    private:
        std::shared_ptr<QuickClock> m_c;
    };

    test::SyncEnv env;
    test::DemoService service;
    QNetworkAccessManager nam;
    std::shared_ptr<QuickClock> clock = std::make_shared<QuickClock>();
    std::vector<std::pair<std::int64_t, ComposableVersionState>> pushes;
    model::ComposableVersion version;
    model::Composable composable;
    std::string finalChecksum;
    fs::path folder;
    std::size_t requestsBefore = 0;
};

std::string describe(const ComposableVersionState& s)
{
    if (const auto* b = s.as<BuildingDelta>()) {
        // Six decimals are printed and the text is cut after three characters, not rounded: 0.2
        // prints as 0.200000 and becomes 0.2, and so would 0.25.
        return "buildingDelta " + std::to_string(b->progress).substr(0, 3) + " " + b->progressMessage;
    }
    if (const auto* u = s.as<Updating>()) {
        // The steps in between depend on how the upload is split up, so all of them get one text
        // and only the exact zero has its own.
        return u->progress == 0 ? "updating 0" : "updating >0";
    }
    if (const auto* y = s.as<Synced>()) {
        // The suffixes appear only when they apply, so a plain "synced cv-201" also states that
        // there was no local build and no failure.
        return "synced cv-" + std::to_string(y->data.id) + (y->wasLocalBuilding ? " local" : "")
               + (y->failure ? " " + std::string(y->failure->title()) : "");
    }
    return s.toString();
}

TEST_F(SceneSaveTest, ASavedSceneBecomesTheNextVersion)
{
    const auto before = snapshot(folder);
    std::vector<std::string> lines;
    const auto level = core::logging::rootLevel();
    // The lines checked below may be logged under any level, so everything is let through during
    // the save. The handler writes to a local vector and must be removed before the test ends, and
    // the level is put back for the tests that follow.
    core::logging::setRootLevel(core::LogLevel::finest);
    const auto handler = core::logging::addRootHandler([&](const core::LogRecord& r) {
        if (r.loggerName == "composable_version_state_controller") {
            lines.push_back(r.message);
        }
    });
    const auto host = save();
    core::logging::removeRootHandler(handler);
    core::logging::setRootLevel(level);
    // The push lines print the state, whose text form carries no signed URL query.
    const auto pushLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("sending plugin connection update for c-100 ComposableVersionState.");
    });
    EXPECT_EQ(pushLines, 5);
    // A signed URL grants access to whoever has it, so its signature must not reach the log in any
    // line of this logger.
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("signature="), std::string::npos) << l;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("taring "); }),
              1);

    // The holder's states: building the delta, uploading, and the old version shown as local building.
    std::vector<std::string> states;
    for (const auto& s : host->states) {
        const std::string d = describe(s);
        // Only neighbouring upload steps are merged into one entry. A second occurrence of any
        // other state would still show up as an extra one.
        if (states.empty() || d != "updating >0" || states.back() != "updating >0") {
            states.push_back(d);
        }
    }
    const std::vector<std::string> expectedStates = {"buildingDelta 0.0 Creating Delta",
                                                     "buildingDelta 0.2 Creating Delta",
                                                     "buildingDelta 0.2 Moving Files",
                                                     "updating 0",
                                                     "updating >0",
                                                     "synced cv-201 local"};
    EXPECT_EQ(states, expectedStates);
    const auto* last = host->current.as<Synced>();
    ASSERT_TRUE(last);
    // The holder goes on showing the version that was saved, not the new one. The new version is
    // found in the cache write and in the last push.
    EXPECT_EQ(last->data, version);
    EXPECT_TRUE(last->downloaded);
    EXPECT_FALSE(last->failure);
    // The marker names the version throughout and is cleared at the end.
    for (const auto& m : host->markers) {
        EXPECT_EQ(m, std::optional<std::int64_t>(201));
    }
    EXPECT_EQ(env.container.read(localBuildingComposableVersionProvider, std::int64_t(100))->state(), std::nullopt);

    // Pushed: buildingDelta 0 twice, "Moving Files", updating 0, the new version's synced state.
    ASSERT_EQ(pushes.size(), 5u);
    std::vector<std::string> pushed;
    for (const auto& [id, s] : pushes) {
        EXPECT_EQ(id, 100);
        pushed.push_back(describe(s));
    }
    // One cache write for the whole save, and it holds the new version, stamped with that
    // version's own update time and not with the local clock.
    ASSERT_EQ(host->cached.size(), 1u);
    const model::ComposableVersion next = host->cached[0].first;
    EXPECT_EQ(host->cached[0].second, std::optional(next.updatedAt));
    const std::vector<std::string> expectedPushes = {"buildingDelta 0.0 Creating Delta",
                                                     "buildingDelta 0.0 Creating Delta",
                                                     "buildingDelta 0.2 Moving Files",
                                                     "updating 0",
                                                     "synced cv-" + std::to_string(next.id)};
    EXPECT_EQ(pushed, expectedPushes);
    // The two pauses of the steps (the rest are the progress animation's frames).
    EXPECT_EQ(std::count(clock->delays.begin(), clock->delays.end(), 660ms), 2);
    // No other pause may be asked for on the test's clock, so a new wait in the save makes this
    // fail.
    EXPECT_TRUE(
        std::all_of(clock->delays.begin(), clock->delays.end(), [](auto d) { return d == 660ms || d == 16ms; }));

    // What the service saw: the slot, the upload and the exact update body.
    const auto slots = sent("/graphql", "CreateUploadSlot");
    ASSERT_EQ(slots.size(), 1u);
    const Json slotIn = slots[0]["body"]["variables"]["upload_slot_in"];
    EXPECT_EQ(slotIn["file_class"], "scene_blend_delta");
    const std::string deltaChecksum = slotIn["checksum"].get<std::string>();
    const auto uploads = sent("/_upload/");
    ASSERT_EQ(uploads.size(), 1u);
    // The checksum announced for the slot equals the one the service computed from the bytes it
    // received, so the file that was uploaded is the delta the slot was made for.
    EXPECT_EQ(uploads[0]["upload"]["file_md5"], deltaChecksum);
    const auto updates = sent("/composable-api/v2/composable-versions/201/update");
    ASSERT_EQ(updates.size(), 1u);
    const Json& body = updates[0]["body"];
    const std::string slotUid = body["composable_type_in"]["scene_type"]["delta_update"]["blend_delta_upload_slot_uid"];
    const std::string newFinal = body["composable_type_in"]["scene_type"]["delta_update"]["blend_final_checksum"];
    // Comparing the text fixes the order of the keys and rules out extra fields. The slot's uid
    // and the new checksum are only known at run time, so they are read from the body and put into
    // the expected text.
    EXPECT_EQ(body.dump(),
              R"({"name":"Blend Original","platform_type":"BlenderPlatformType","auto_generate_proxy":false,)"
              R"("composable_type_in":{"previous_content_version":2,"composable_type_key":"SceneComposableType",)"
              R"("scene_type":{"scene_type_key":"BlenderComposableSceneType","delta_update":{)"
              R"("blend_delta_upload_slot_uid":")"
                  + slotUid + R"(","blend_final_checksum":")" + newFinal + R"("}}}})");
    // Packing the same folder again gives the same checksum, which ties the value in the update to
    // the folder's real contents. It also leaves check.tar for the comparison further down.
    EXPECT_EQ(newFinal, SceneTar::write(folder, env.home.path() / "check.tar"));

    // The delta stays in the store under its content name; the tar is gone.
    core::FileDownloadRequest stored;
    // The delta is not listed among the version's files, so its place in the store is worked out
    // from its checksum and type.
    stored.checksum = deltaChecksum;
    stored.fileType = core::FileDownloadType::tarDelta;
    EXPECT_TRUE(fs::is_regular_file(DepHelpers::depPath(stored, env.store())));
    // The reference patcher, where installed, rebuilds the new archive from it too.
    const std::optional<bool> rebuilt = test::referencePatchFile(getBlendFinalDepPath(finalChecksum, env.store()),
                                                                 DepHelpers::depPath(stored, env.store()),
                                                                 env.home.path() / "reference.tar");
    // The result is empty where the patcher is not installed, and the comparison is then left out.
    // With a patcher present, both the patch run and the bytes have to be right.
    if (rebuilt) {
        ASSERT_TRUE(*rebuilt);
        const auto bytes = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole archives into the
        // test output.
        EXPECT_TRUE(bytes(env.home.path() / "reference.tar") == bytes(env.home.path() / "check.tar"));
    }
    // (The rebuild's work folders stay in the temporary folder until the next start.)
    for (const auto& e : fs::directory_iterator(env.folders()->tmpDirectory())) {
        EXPECT_NE(e.path().extension(), ".tar") << e.path();
        EXPECT_NE(e.path().extension(), ".blend_delta") << e.path();
    }
    EXPECT_EQ(snapshot(folder), before);

    // The service rebuilds the archive from the delta and makes the new version default.
    EXPECT_TRUE(test::waitUntil(
        [&] { return serviceVersion(next.id)["status"]["status_type"] == "DefaultComposableVersionStatus"; }, 20s))
        << serviceVersion(next.id).dump();
}

TEST_F(SceneSaveTest, AMissingFinalArchiveIsRebuiltFirst)
{
    const fs::path finalArchive = getBlendFinalDepPath(finalChecksum, env.store());
    // The assertion makes sure there was an archive to lose. Without it the test could pass
    // although no rebuild took place.
    ASSERT_TRUE(fs::remove(finalArchive));
    const auto host = save();
    const auto* last = host->current.as<Synced>();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->failure) << last->failure->message;
    EXPECT_TRUE(last->wasLocalBuilding);
    // The rebuilt archive is kept under its usual name, so the next save from the same checksum
    // finds it in the store.
    EXPECT_TRUE(fs::is_regular_file(finalArchive));
}

TEST_F(SceneSaveTest, EveryFailureEndsAsTheBuildingFailure)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
        // Tells whether a state with an update failure came before the final building failure. In
        // these cases that holds from the upload slot onwards, and not for a missing folder or an
        // archive that cannot be rebuilt.
        bool updateFailureFirst;
    };
    // The service puts a JSON text inside the error's message. The expected failure shows only the
    // inner message, "Slots are closed", so the save has to parse that text.
    const std::string refusedSlot = Json{{"message", "Slots are closed"}, {"code", 400}}.dump();
    const std::vector<Case> cases = {
        {"no scene folder",
         [&] { fs::rename(folder / "scene.yaml", folder / "scene.yaml.away"); },
         "Failed to build blend scene: Blend scene folder not found",
         false},
        {"final archive cannot be rebuilt",
         [&] {
             const fs::path f = getBlendFinalDepPath(finalChecksum, env.store());
             fs::remove(f);
             // Removing the final archive forces a rebuild, and the third file of the version,
             // which that rebuild starts from, is overwritten with text that cannot be
             // decompressed.
             core::FileDownloadRequest base = DepHelpers::getComposableDeps(version)[2];
             test::writeFile(DepHelpers::depPath(base, env.store()), "no base archive");
         },
         "Failed to build blend scene: failed to decompress",
         false},
        {"refused slot",
         [&] {
             // GraphQL reports errors in the body of a reply with status 200, so the save must
             // look at the errors and not at the status.
             failNext({{"path", "/graphql"},
                       {"operation", "CreateUploadSlot"},
                       {"status", 200},
                       {"body", Json{{"data", nullptr}, {"errors", Json::array({{{"message", refusedSlot}}})}}}});
         },
         "Failed to build blend scene: Slots are closed",
         true},
        {"upload answered 200",
         [&] {
             // An upload answered with 200 still counts as failed, and so does the 201 of the next
             // case. Treating every 2xx status as a success would break both.
             failNext({{"path", "/_upload/*"}, {"status", 200}, {"body", ""}});
         },
         "Failed to build blend scene: Upload failed with status code: 200",
         true},
        {"upload answered 201",
         [&] {
             failNext({{"path", "/_upload/*"}, {"status", 201}, {"body", ""}});
         },
         "Failed to build blend scene: Upload failed with status code: 201",
         true},
        {"upload answered 403",
         [&] {
             failNext({{"path", "/_upload/*"}, {"status", 403}, {"body", ""}});
         },
         "Failed to build blend scene: Upload failed with status code: 403",
         true},
        {"refused update",
         [&] {
             failNext({{"path", "/composable-api/v2/composable-versions/201/update"},
                       {"status", 422},
                       {"body", Json{{"message", "The scene is locked"}, {"code", 422}}}});
         },
         "Failed to build blend scene: The scene is locked",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the arrangement, because one case renames a file in the folder. That rename
        // is undone before the snapshots are compared.
        const auto before = snapshot(folder);
        c.arrange();
        // Cleared for each case, so the last push looked at below belongs to this save and not to
        // an earlier case.
        pushes.clear();
        const auto host = save();
        const auto* last = host->current.as<Synced>();
        ASSERT_TRUE(last) << host->current.toString();
        ASSERT_TRUE(last->failure);
        EXPECT_EQ(last->failure->kind, CVFailure::Kind::buildingFailure);
        // Only the start is compared, since a message such as the one about decompressing may go
        // on with details.
        EXPECT_EQ(last->failure->message.substr(0, c.text.size()), c.text) << last->failure->message;
        EXPECT_FALSE(last->wasLocalBuilding);
        EXPECT_EQ(last->data, version);
        ASSERT_FALSE(pushes.empty());
        EXPECT_EQ(pushes.back().second, host->current); // the failure is pushed
        const bool sawUpdateFailure = std::any_of(host->states.begin(), host->states.end(), [](const auto& s) {
            // In a generic lambda the type of s is not known yet, so the template keyword is
            // needed for the call to be read as one to a member template.
            const auto* y = s.template as<Synced>();
            return y && y->failure && y->failure->kind == CVFailure::Kind::updateFailure;
        });
        EXPECT_EQ(sawUpdateFailure, c.updateFailureFirst);
        EXPECT_EQ(env.container.read(localBuildingComposableVersionProvider, std::int64_t(100))->state(), std::nullopt);
        if (fs::exists(folder / "scene.yaml.away")) {
            // The scene.yaml goes back before the snapshot, so the comparison shows what the save
            // did and not what the case arranged.
            fs::rename(folder / "scene.yaml.away", folder / "scene.yaml");
        }
        EXPECT_EQ(snapshot(folder), before);
        // Put the store back for the next case.
        for (const core::FileDownloadRequest& dep : DepHelpers::getComposableDeps(version)) {
            fs::remove(DepHelpers::depPath(dep, env.store()));
        }
        downloadAndExtract();
    }
}

TEST_F(SceneSaveTest, TheSavedFilesFolderIsPackedWhenItNamesTheComposable)
{
    // A second folder of the same composable, with another scene in it.
    const fs::path second = folder.parent_path() / "Demo Blender Scene copy";
    fs::create_directories(second);
    for (const auto& e : fs::directory_iterator(folder)) {
        // The copy takes the scene.yaml along, so both folders name the same composable and only
        // the saved file can tell them apart.
        fs::copy(e.path(), second / e.path().filename(), fs::copy_options::recursive);
    }
    test::writeFile(second / "scene.blend", "the scene saved in the copy");
    const std::string secondTar = SceneTar::write(second, env.home.path() / "second.tar");
    const std::string firstTar = SceneTar::write(folder, env.home.path() / "first.tar");
    // If both archives had the same checksum, the cases below would pass no matter which folder
    // was packed.
    ASSERT_NE(secondTar, firstTar);

    // An unrelated folder's file falls back to the first folder found.
    const fs::path stray = env.home.sub("elsewhere");
    // This folder has a scene file but no scene.yaml, so nothing in it names the composable.
    test::writeFile(stray / "scene.blend", "not a scene folder");

    struct Case {
        const char* name;
        std::optional<fs::path> savedFile;
        std::string packed;
    };
    // Which of the two folders is found first depends on the order of the directory, so the same
    // lookup is asked here and no folder is assumed.
    const std::string firstFound = SceneTar::write(
        *test::runTask(DepHelpers::getBlendSceneFolderByComposableUid(composable.uid, env.container)),
        env.home.path() / "found.tar");
    const std::vector<Case> cases = {
        {"the copy's file", second / "scene.blend", secondTar},
        {"the original's file", folder / "scene.blend", firstTar},
        {"a file elsewhere", stray / "scene.blend", firstFound},
        {"no file", std::nullopt, firstFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list of requests grows from case to case, so each save is checked as exactly one
        // more than before.
        const std::size_t before = sent("/composable-api/v2/composable-versions/201/update").size();
        const auto host = save(c.savedFile);
        ASSERT_TRUE(host->current.as<Synced>());
        EXPECT_FALSE(host->current.as<Synced>()->failure);
        const auto updates = sent("/composable-api/v2/composable-versions/201/update");
        ASSERT_EQ(updates.size(), before + 1);
        EXPECT_EQ(updates.back()["body"]["composable_type_in"]["scene_type"]["delta_update"]["blend_final_checksum"],
                  c.packed);
    }
}

// Two Blenders on two folders of one composable: each add-on was told its
// save was taken, so each folder's newest waiting save runs.
TEST_F(SceneSaveTest, SavesOfOneVersionNeverInterleaveAndEachFoldersNewestWaitingOneRuns)
{
    // Three folders of the composable with different scenes; the saves name them in turn.
    std::vector<fs::path> folders = {folder};
    for (const char* name : {"Scene B", "Scene C"}) {
        const fs::path f = folder.parent_path() / name;
        fs::create_directories(f);
        for (const auto& e : fs::directory_iterator(folder)) {
            fs::copy(e.path(), f / e.path().filename(), fs::copy_options::recursive);
        }
        // Each folder gets its own scene text, so the checksum in an update tells which folder was
        // packed.
        test::writeFile(f / "scene.blend", std::string("the scene of ") + name);
        folders.push_back(f);
    }
    std::vector<std::string> tars;
    for (const auto& f : folders) {
        // The same file is overwritten for each folder, since only the returned checksum is
        // needed.
        tars.push_back(SceneTar::write(f, env.home.path() / "t.tar"));
    }
    // The first save's upload answers late, so the others arrive while it runs.
    holdNext({{"path", "/_upload/*"}, {"ms", 1500}});
    // All the saves share one host, as they would share the holder of their version. Its states
    // therefore show the order in which the runs took place.
    const std::shared_ptr<RecordingHost> host = makeHost();
    std::vector<QCoro::Task<void>> runs;
    // The first folder runs; the second is saved twice while it does, the
    // second time through another path to the same folder.
    const std::vector<fs::path> saved = {folders[0] / "scene.blend",
                                         folders[1] / "scene.blend",
                                         folders[2] / "scene.blend",
                                         folders[1] / "." / "scene.blend"};
    for (const auto& file : saved) {
        runs.push_back(SceneSave::updateBlendScene(
            env.container, host, SceneSaveRequest{finalChecksum, composable, version, file}));
        // Only the first save is waited for, until its upload has reached the service. The other
        // three are then sure to arrive while it is running.
        if (runs.size() == 1) {
            ASSERT_TRUE(test::waitUntil([&] { return !sent("/_upload/").empty(); }, 30s));
        }
    }
    // The task of the replaced save has to end as well; a caller whose save was overtaken must not
    // wait for ever.
    for (auto& r : runs) {
        test::runTask(std::move(r), 90s);
    }
    const auto updates = sent("/composable-api/v2/composable-versions/201/update");
    // Four saves give three updates: the earlier waiting save of the second folder was replaced by
    // the later one, because "Scene B/./scene.blend" lies in the same folder. The order is that of
    // the folders, so the second folder kept its place before the third although its newest save
    // came last.
    ASSERT_EQ(updates.size(), 3u);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i]["body"]["composable_type_in"]["scene_type"]["delta_update"]["blend_final_checksum"],
                  tars[i]);
    }
    EXPECT_EQ(sent("/graphql", "CreateUploadSlot").size(), 3u);
    // One run after the other: the second starts only once the first has ended.
    std::vector<std::string> starts;
    for (const auto& s : host->states) {
        const auto* b = s.as<BuildingDelta>();
        const auto* y = s.as<Synced>();
        // Keeps only the two ends of a run: a delta at progress 0 opens it and a synced state
        // marked as local building closes it. The host drops equal neighbours, so each run gives
        // one of either.
        if ((b && b->progress == 0) || (y && y->wasLocalBuilding)) {
            starts.push_back(b ? "start" : "end");
        }
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"start", "end", "start", "end", "start", "end"}));
}

TEST_F(SceneSaveTest, ASaveThatFailsOutsideItsOwnHandlingStillLetsTheNextSavesRun)
{
    // The first save ends with an exception none of its steps catches, after
    // its upload; a second save waits for it meanwhile.
    holdNext({{"path", "/_upload/*"}, {"ms", 1500}});
    const std::shared_ptr<RecordingHost> host = makeHost();
    bool thrown = false;
    host->onState = [&](const ComposableVersionState& next) {
        const auto* synced = next.as<Synced>();
        // The state marked as local building comes at the end of a successful save, so the update
        // has already been sent when this throws. The flag lets the later saves on the same host
        // pass.
        if (!thrown && synced && synced->wasLocalBuilding) {
            thrown = true;
            // An int does not derive from std::exception, so handlers for that type let it
            // through.
            throw 7;
        }
    };
    const SceneSaveRequest request{finalChecksum, composable, version, folder / "scene.blend"};
    auto first = SceneSave::updateBlendScene(env.container, host, request);
    // Once the upload is seen, the first save is in the middle of its work, so the second one
    // below has to queue behind it.
    ASSERT_TRUE(test::waitUntil([&] { return !sent("/_upload/").empty(); }, 30s));
    auto second = SceneSave::updateBlendScene(env.container, host, request);
    EXPECT_THROW(test::runTask(std::move(first), 90s), int);
    // This ends only if the first save released its turn while the exception was passing through.
    test::runTask(std::move(second), 90s);
    ASSERT_TRUE(thrown);
    // The failed save had sent its update before it threw, and the waiting one sent the second.
    ASSERT_EQ(sent("/composable-api/v2/composable-versions/201/update").size(), 2u);

    // A later save of the version runs too.
    test::runTask(SceneSave::updateBlendScene(env.container, host, request), 90s);
    EXPECT_EQ(sent("/composable-api/v2/composable-versions/201/update").size(), 3u);
}

} // namespace
} // namespace qh::sync

namespace qh::sync {
namespace {

// Retry, cancel, convert and the splat actions on a version, against the
// same service and holder stand-in.
class VersionActionsTest : public SceneSaveTest {
protected:
    std::shared_ptr<RecordingHost> hostIn(ComposableVersionState state)
    {
        auto host = std::make_shared<RecordingHost>(env.container, std::move(state));
        host->id = version.id;
        return host;
    }
    Synced syncedOf(const model::ComposableVersion& v, std::optional<CVFailure> failure = std::nullopt)
    {
        // The source is a cache and not the network, so a test can tell when an action has
        // replaced the source. The time is the current one, which lets tests check that an action
        // keeps it.
        return Synced{v, load_source::Cache{clock->now()}, clock->now(), true, true, false, std::move(failure)};
    }
    // Counted from the end of SetUp, so zero means that the action sent nothing to the REST
    // interface.
    std::size_t restCount() { return sent("/composable-api/").size(); }
};

TEST_F(VersionActionsTest, RetryCancelAndConvertNeedASyncedHolder)
{
    // Two of the states hold a version and are refused all the same: what counts is being synced,
    // not having data.
    const std::vector<ComposableVersionState> states = {
        ComposableVersionState::Building{version}, ComposableVersionState::Retrying{version}, ComposableVersionState{}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.toString());
        auto host = hostIn(state);
        const std::string expected = "unhandled " + state.toString();
        // The action is a coroutine, so its failure is kept in the task and comes out where
        // runTask waits for it, inside the try block.
        auto check = [&](QCoro::Task<model::ComposableVersion> action) {
            try {
                test::runTask(std::move(action));
                ADD_FAILURE() << "no failure";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()), expected);
            }
        };
        check(VersionActions::retryComposableVersion(env.container, host, version));
        check(VersionActions::cancelComposableVersion(env.container, host, version));
        check(VersionActions::convertStandardScene(env.container, host));
        // The refusal comes before any change of state and before any request, so an operation
        // that is already running is not disturbed.
        EXPECT_TRUE(host->states.empty());
        EXPECT_EQ(restCount(), 0u);
    }
}

TEST_F(VersionActionsTest, RetryStaysRetryingAndAFailedOneKeepsTheState)
{
    auto host = hostIn(syncedOf(version));
    model::ComposableVersion shown = version;
    // The changed name tells the caller's version from the one the service answers, which shows
    // below that the retrying state keeps the caller's.
    shown.name = "as the caller shows it";
    const model::ComposableVersion answered = test::runTask(
        VersionActions::retryComposableVersion(env.container, host, shown));
    EXPECT_EQ(answered.status.toJson()["status_type"], "BuildingComposableVersionStatus");
    // A successful retry does not go back to synced by itself. The holder stays on retrying, while
    // the answered version goes to the caller and into the cache.
    EXPECT_EQ(host->current, ComposableVersionState(ComposableVersionState::Retrying{shown}));
    EXPECT_EQ(clock->delays, (std::vector<std::chrono::milliseconds>{1000ms}));
    ASSERT_EQ(host->cached.size(), 1u);
    EXPECT_EQ(host->cached[0].first, answered);
    // The cache write carries no full update time, unlike that of a save or a conversion, which
    // pass the new version's.
    EXPECT_FALSE(host->cached[0].second);

    const Synced before = syncedOf(version);
    auto failing = hostIn(before);
    failNext({{"path", "/composable-api/v2/composable-versions/201/retry"},
              {"status", 409},
              {"body", Json{{"message", "The build cannot be retried"}, {"code", 409}}}});
    try {
        test::runTask(VersionActions::retryComposableVersion(env.container, failing, version));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        // The exception text joins the service's message and its code. The failure in the state
        // puts a sentence about the retry before the same text.
        EXPECT_EQ(std::string(e.what()), "The build cannot be retried (409)");
    }
    const auto* s = failing->current.as<Synced>();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->failure);
    EXPECT_EQ(s->failure->kind, CVFailure::Kind::retryFailure);
    EXPECT_EQ(s->failure->message, "An error occurred during the retry request: The build cannot be retried (409)");
    EXPECT_EQ(s->data, before.data);
    // The data was not loaded again, so the earlier load time must survive the failure. A newer
    // time would make old data look fresh to the load policy.
    EXPECT_EQ(s->loadTime, before.loadTime);
    EXPECT_TRUE(failing->cached.empty());
}

TEST_F(VersionActionsTest, CancelGoesBackToSyncedKeepingTheLoadTimeAndTheEarlierFailure)
{
    const CVFailure earlier = CVFailure::extractingFailure("an earlier failure", clock->now());
    const Synced before = syncedOf(version, earlier);
    auto host = hostIn(before);
    const model::ComposableVersion answered = test::runTask(
        VersionActions::cancelComposableVersion(env.container, host, version));
    EXPECT_EQ(host->states.front(), ComposableVersionState(ComposableVersionState::Cancelling{version}));
    const auto* s = host->current.as<Synced>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->data, answered);
    // The source changes to the network, because the data is now the service's answer, but the
    // load time stays the one from before the cancel.
    EXPECT_TRUE(std::holds_alternative<load_source::Network>(s->loadSource));
    EXPECT_EQ(s->loadTime, before.loadTime);
    // A successful cancel says nothing about the extraction that failed earlier, so that failure
    // is kept.
    EXPECT_EQ(s->failure, std::optional(earlier));
    EXPECT_TRUE(s->extracted);

    auto failing = hostIn(before);
    // The body is plain text and not JSON, so there is no message to take from it and the failure
    // shows a general text.
    failNext({{"path", "/composable-api/v2/composable-versions/201/cancel"},
              {"status", 500},
              {"body", "Internal Server Error"}});
    EXPECT_THROW(test::runTask(VersionActions::cancelComposableVersion(env.container, failing, version)),
                 std::runtime_error);
    const auto* f = failing->current.as<Synced>();
    ASSERT_TRUE(f && f->failure);
    // A failed cancel puts its own failure in the place of the earlier one, since the state holds
    // only one.
    EXPECT_EQ(f->failure->kind, CVFailure::Kind::cancelFailure);
    EXPECT_EQ(f->failure->message,
              "An error occurred during the cancellation request: An internal server error occured.");
}

TEST_F(VersionActionsTest, ConvertSendsTheSourceVersionAndShowsTheOldData)
{
    model::ComposableVersion standard = version;
    // A standard scene is its own source, so its conversion has to send the version's id, 201.
    standard.composableType = model::ComposableType(
        model::ComposableTypeScene{model::SceneType(model::SceneTypeStandard{})});
    model::ComposableVersion blender = version;
    model::SceneTypeBlender fromStandard = *version.composableType.blenderScene();
    // This version was itself converted from 200, so converting it again has to name 200 as the
    // source and not its own id, 201.
    fromStandard.fromComposableVersionId = 200;
    blender.composableType = model::ComposableType(model::ComposableTypeScene{model::SceneType(fromStandard)});
    struct Case {
        const char* name;
        model::ComposableVersion data;
        std::int64_t source;
    };
    for (const Case& c : {Case{"standard", standard, 201}, Case{"blender", blender, 200}}) {
        SCOPED_TRACE(c.name);
        auto host = hostIn(syncedOf(c.data));
        const std::size_t before = sent("/composable-api/v2/composable-versions/create").size();
        const model::ComposableVersion created = test::runTask(
            VersionActions::convertStandardScene(env.container, host));
        const auto creates = sent("/composable-api/v2/composable-versions/create");
        ASSERT_EQ(creates.size(), before + 1);
        EXPECT_EQ(
            creates.back()["body"].dump(),
            R"({"uid":"cv-demo-scene-v2","composable_id":100,"name":"Blend Original","platform_type":"DesktopAppPlatformType",)"
            R"("auto_generate_proxy":false,"composable_type_in":{"composable_type_key":"SceneComposableType",)"
            R"("scene_type":{"scene_type_key":"BlenderComposableSceneType","composable_version_id":)"
                + std::to_string(c.source) + "}}}");
        // While the request runs, the holder shows the old version as building. The created
        // version goes to the caller, the cache and the composable.
        EXPECT_EQ(host->states.front(), ComposableVersionState(ComposableVersionState::Building{c.data}));
        const auto* s = host->current.as<Synced>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->data, c.data);
        EXPECT_FALSE(s->wasLocalBuilding);
        EXPECT_FALSE(s->failure);
        ASSERT_EQ(host->cached.size(), 1u);
        EXPECT_EQ(host->cached[0].second, std::optional(created.updatedAt));
        ASSERT_EQ(host->composableDeltas.size(), 1u);
        // The composable learns of the new version through a small difference that only sets the
        // id of the version being updated.
        EXPECT_EQ(host->composableDeltas[0],
                  (std::pair<std::int64_t, Json>{100, {{"updating_composable_version_id", created.id}}}));
        for (const auto& m : host->markers) {
            // The marker names the version that is shown, also in the case where the conversion
            // starts from version 200.
            EXPECT_EQ(m, std::optional<std::int64_t>(201));
        }
        EXPECT_EQ(env.container.read(localBuildingComposableVersionProvider, std::int64_t(100))->state(), std::nullopt);
    }
}

TEST_F(VersionActionsTest, ConvertingAnAssetFailsAsABuildingFailureAndClearsTheMarker)
{
    const model::ComposableVersion asset = service.version(210);
    auto host = hostIn(syncedOf(asset));
    // The asset belongs to another composable. The marker is kept per composable, so without this
    // the host would read the marker of the wrong one.
    host->composableId = asset.composableId;
    try {
        test::runTask(VersionActions::convertStandardScene(env.container, host));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        // Searching backwards from position 0 can only match at the start, so this compares the
        // beginning. The rest is the asset's text form, which is long.
        EXPECT_EQ(std::string(e.what()).rfind("unhandled ComposableType.asset(", 0), 0u) << e.what();
    }
    const auto* s = host->current.as<Synced>();
    ASSERT_TRUE(s && s->failure);
    EXPECT_EQ(s->failure->kind, CVFailure::Kind::buildingFailure);
    EXPECT_NE(s->failure->message.find("unhandled"), std::string::npos);
    // One marker means one recorded state. The failure is the first state the host sees, so the
    // conversion stopped before it showed the version as building, but after it had set the
    // marker.
    EXPECT_EQ(host->markers.size(), 1u); // set while it ran
    EXPECT_EQ(host->markers[0], std::optional<std::int64_t>(201));
    EXPECT_EQ(env.container.read(localBuildingComposableVersionProvider, asset.composableId)->state(), std::nullopt);
    EXPECT_EQ(sent("/composable-api/v2/composable-versions/create").size(), 0u);
}

TEST_F(VersionActionsTest, SplatFailuresCarryTheBackendCode)
{
    const model::Splat made = test::runTask(VersionActions::generateSplat(env.container, 201, composable.uid));
    EXPECT_FALSE(made.uid.empty());
    // A splat that was just asked for has no artifacts yet; they must read as absent and not as an
    // empty set.
    EXPECT_EQ(made.artifacts, std::nullopt);
    const model::Splat remade = test::runTask(
        VersionActions::regenerateSplat(env.container, 201, composable.uid, true));
    EXPECT_FALSE(remade.uid.empty());
    const auto regenerates = sent("/graphql", "RegenerateSplat");
    ASSERT_EQ(regenerates.size(), 1u);
    EXPECT_EQ(regenerates[0]["body"]["variables"]["regenerate_splat_in"],
              (Json{{"composable_uid", composable.uid}, {"rerender", true}}));

    struct Case {
        const char* operation;
        Json errors;
        std::string text;
    };
    // The code sits in a JSON text inside the error's message. From this record the failure shows
    // "40401" and leaves out "No splat for you". With the plain message "boom" there is no code to
    // find, and the text ends in a full stop.
    const Json record = {{"message", Json{{"message", "No splat for you"}, {"code", 40401}}.dump()}};
    const std::vector<Case> cases = {
        {"GenerateSplat", Json::array({record}), "Failed to generate splat: 40401"},
        {"GenerateSplat", Json::array({{{"message", "boom"}}}), "Failed to generate splat."},
        {"RegenerateSplat", Json::array({record}), "Failed to regenerate splat: 40401"},
        {"RegenerateSplat", Json::array({{{"message", "boom"}}}), "Failed to regenerate splat."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        failNext({{"path", "/graphql"},
                  {"operation", c.operation},
                  {"status", 200},
                  {"body", Json{{"data", nullptr}, {"errors", c.errors}}}});
        try {
            // The operation is a character pointer, so it is made a string first; comparing it
            // directly would compare addresses.
            if (std::string(c.operation) == "GenerateSplat") {
                test::runTask(VersionActions::generateSplat(env.container, 201, composable.uid));
            } else {
                test::runTask(VersionActions::regenerateSplat(env.container, 201, composable.uid));
            }
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

} // namespace
} // namespace qh::sync

namespace qh::sync {
namespace {

// Answers the version hooks in place of a request for the composable. The uid and name are those
// SetUp uses, so an extraction through the holder works on the same scene folder.
QCoro::Task<model::Composable> demoComposable(std::int64_t id)
{
    model::Composable c;
    c.id = id;
    c.uid = "c-demo-blender-scene";
    c.name = "Demo Blender Scene";
    co_return c;
}

// The save through the version holder itself: its states, its cache write,
// and the new version as the event channel then brings it.
class SceneSaveHolderTest : public SceneSaveTest {
protected:
    void SetUp() override
    {
        SceneSaveTest::SetUp();
        // The base setup has to run first, since it readies the environment and replaces the
        // clients and the clock in the container that the hooks are given.
        useDownloadVersionHooks(env.container, &demoComposable);
    }

    // The event stream of the demo creator's versions, collecting full updates.
    void openStream()
    {
        const Json subscriptions = Json::array(
            {{{"eventType", "composable-version-full-update"}, {"oneOf", Json::array({{{"owner_id", 1}}})}}});
        QUrl target(service.run.baseUrl() + QStringLiteral("/_rig/v1/connection/sse"));
        QUrlQuery query;
        // The JSON is encoded before it becomes a query value, so that no character in it can be
        // read as part of the query's own syntax.
        query.addQueryItem(QStringLiteral("subscriptions"),
                           QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(subscriptions.dump()))));
        target.setQuery(query);
        QNetworkRequest request(target);
        request.setRawHeader("Accept", "text/event-stream");
        stream = nam.get(request);
        // The reply is also the context of the connection, so the handler goes away together with
        // it.
        QObject::connect(stream, &QNetworkReply::readyRead, stream, [this] {
            pending += stream->readAll();
            qsizetype end = 0;
            // An event ends with an empty line, but the network may deliver half an event or
            // several at once. Whole events are taken off the front, and the rest waits in pending
            // for more bytes.
            while ((end = pending.indexOf("\n\n")) >= 0) {
                std::string data;
                for (const QByteArray& line : pending.left(end).split('\n')) {
                    if (line.startsWith("data:")) {
                        // The five characters of "data:" are cut off and the lines of one event
                        // are joined. JSON does not need the line breaks between them.
                        data += line.mid(5).trimmed().toStdString();
                    }
                }
                // Removes the event and its two line breaks: one that ends at 40 takes 42 bytes
                // with it. Without this the loop would find the same event again.
                pending.remove(0, end + 2);
                // An event without data gives an empty text, which parses to a discarded value and
                // is passed over by the object test below.
                const Json envelope = Json::parse(data, nullptr, false);
                if (envelope.is_object() && envelope.value("type", std::string()) == "composable-version-full-update") {
                    fullUpdates.push_back(envelope["data"]["composable_version"]);
                }
            }
        });
    }

    QNetworkReply* stream = nullptr;
    QByteArray pending;
    std::vector<Json> fullUpdates;
};

TEST_F(SceneSaveHolderTest, TheHolderShowsTheSaveAndTheNewVersionArrivesAsDefault)
{
    // The stream is opened before the save starts, so that it is listening when the service sends
    // out the new version.
    openStream();
    auto holder = env.container.watch(composableVersionStateControllerProvider, version.id);
    // The holder gets the state that is worked out from the disk. The assertion after it makes
    // sure the version counts as extracted before the save begins.
    holder->setStateIfMounted(test::runTask(
        ComposableVersionStateController::evaluatedSynced(env.container, version, load_source::Network{})));
    ASSERT_TRUE(holder->state().synced() && holder->state().synced()->extracted) << holder->state().toString();
    std::vector<std::string> seen;
    holder->subscribe(nullptr, [&](const ComposableVersionState& s) { seen.push_back(describe(s)); });

    test::runTask(holder->updateBlendScene(finalChecksum, composable, version, folder / "scene.blend"), 90s);

    // Only neighbouring equal texts are merged, mostly upload steps. How many states remain can
    // still vary, so the test checks a minimum and the two ends.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), "buildingDelta 0.0 Creating Delta");
    EXPECT_EQ(seen.back(), "synced cv-201 local");
    const auto* shown = holder->state().synced();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->data, version);
    EXPECT_TRUE(shown->wasLocalBuilding);
    // The flags are the new version's, whose folder does not exist yet (the next update recomputes them).
    EXPECT_FALSE(shown->extracted);
    ASSERT_FALSE(pushes.empty());
    // The last push carries the new version, while the holder above still shows the old one.
    const auto* pushed = pushes.back().second.synced();
    ASSERT_TRUE(pushed);
    const model::ComposableVersion next = pushed->data;
    EXPECT_NE(next.id, version.id);
    EXPECT_EQ(next.contentVersion, version.contentVersion + 1);

    // The new version is in the cache with its full-update stamp.
    auto db = test::runTask(env.container.read(cache::cacheDatabaseProvider)->database());
    const auto cached = db->composableVersionWrappers().get(next.id);
    ASSERT_TRUE(cached);
    // The stamp marks the cached version as a full one, although it came from a save and not from
    // a load.
    EXPECT_TRUE(cached->fullUpdatedAt);

    // The event channel brings it as the composable's default version; the
    // holder of the new version takes it as a live full update.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The new version may arrive more than once as its build goes on, so its id is not
            // enough and the default status is waited for.
            return std::any_of(fullUpdates.begin(), fullUpdates.end(), [&](const Json& v) {
                return v["id"] == next.id && v["status"]["status_type"] == "DefaultComposableVersionStatus";
            });
        },
        20s));
    // Searched from the end, so that the latest update of this version is taken and not one from
    // before the archive was rebuilt.
    const auto arrived = std::find_if(
        fullUpdates.rbegin(), fullUpdates.rend(), [&](const Json& v) { return v["id"] == next.id; });
    auto nextHolder = env.container.watch(composableVersionStateControllerProvider, next.id);
    nextHolder->fullUpdate(model::ComposableVersion::fromJson(*arrived));
    ASSERT_TRUE(test::waitUntil([&] { return nextHolder->state().synced() != nullptr; }, 10s));
    EXPECT_EQ(nextHolder->state().synced()->data.status.toJson()["status_type"], "DefaultComposableVersionStatus");
    // An event stream does not end by itself, so the request is stopped before the members its
    // handler writes to are destroyed.
    stream->abort();
}

// The demo composable once `gate` has finished: an extraction that asks for
// it is held before it writes anything.
QCoro::Task<model::Composable> composableAfter(QFuture<void> gate, bool* asked, std::int64_t id)
{
    *asked = true;
    // The future is a copy that shares its state with the test's promise, so finishing the promise
    // resumes this coroutine.
    co_await gate;
    co_return co_await demoComposable(id);
}

TEST_F(SceneSaveHolderTest, ASaveWaitsForTheExtractionOfItsVersionAndPacksTheWholeFolder)
{
    QPromise<void> gate;
    gate.start();
    bool asked = false;
    // Replaces the hook from SetUp, which would answer at once. The extraction now stops at its
    // question for the composable until the gate is finished.
    useDownloadVersionHooks(env.container, [future = gate.future(), &asked](std::int64_t id) {
        return composableAfter(future, &asked, id);
    });
    // The extraction writes the captures last; until it ends the folder lacks them.
    fs::remove_all(folder / "environment_captures");
    // SetUp has already extracted this folder, so the captures are removed to make it look like
    // one whose extraction is still under way.
    fs::remove_all(folder / "light_captures");
    auto holder = env.container.watch(composableVersionStateControllerProvider, version.id);
    holder->setStateIfMounted(Synced{version, load_source::Network{}, clock->now(), true, false, false, std::nullopt});
    std::vector<std::string> seen;
    holder->subscribe(nullptr, [&](const ComposableVersionState& s) { seen.push_back(describe(s)); });

    auto extraction = holder->extract();
    // Once the composable has been asked for, the extraction is held at the gate. The save below
    // is then sure to meet it while it runs.
    ASSERT_TRUE(test::waitUntil([&] { return asked; }, 30s));
    ASSERT_TRUE(holder->state().is<ComposableVersionState::Extracting>()) << holder->state().toString();
    auto saving = holder->updateBlendScene(finalChecksum, composable, version, folder / "scene.blend");
    const auto isBuilding = [](const std::string& s) { return s.starts_with("building"); };
    const auto started = [&] { return std::any_of(seen.begin(), seen.end(), isBuilding); };
    // The wait is expected to run out: half a second of event handling in which the save must not
    // show its first state.
    EXPECT_FALSE(test::waitUntil(started, 500ms)) << "the save started while the extraction ran";
    EXPECT_TRUE(sent("/graphql", "CreateUploadSlot").empty());

    // The gate opens before either task is waited for. Waiting for the extraction first would
    // block until the time limit, as nothing else finishes the gate.
    gate.finish();
    test::runTask(std::move(extraction), 60s);
    test::runTask(std::move(saving), 90s);
    ASSERT_TRUE(fs::exists(folder / "light_captures"));
    // Packed after the extraction put the captures back, so an archive made from the incomplete
    // folder would have another checksum.
    const std::string whole = SceneTar::write(folder, env.home.path() / "whole.tar");
    const auto updates = sent("/composable-api/v2/composable-versions/201/update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["body"]["composable_type_in"]["scene_type"]["delta_update"]["blend_final_checksum"], whole)
        << "the packed folder is the extracted one";
    const auto building = std::find_if(seen.begin(), seen.end(), isBuilding);
    ASSERT_NE(building, seen.end());
    // The state before the first building one is read below, which needs at least one entry in
    // front of it.
    ASSERT_NE(building, seen.begin());
    EXPECT_EQ(*std::prev(building), "synced cv-201") << "the extraction ends first";
    EXPECT_EQ(*building, "buildingDelta 0.0 Creating Delta");
    EXPECT_EQ(seen.back(), "synced cv-201 local");
}

TEST_F(SceneSaveHolderTest, AnUploadThatEndsAfterTheAppQuitTouchesNothingOfIt)
{
    // The upload's answer is held long enough for the app to quit first: the
    // save's task keeps the transfer service alive, so the answer still lands.
    holdNext({{"path", "/_upload/*"}, {"ms", 5000}});
    // Held in an optional so that the test can let go of the holder before the container, as an
    // app that quits would.
    std::optional<core::Watch<ComposableVersionStateController>> holder;
    holder.emplace(env.container.watch(composableVersionStateControllerProvider, version.id));
    (*holder)->setStateIfMounted(test::runTask(
        ComposableVersionStateController::evaluatedSynced(env.container, version, load_source::Network{})));
    auto saving = (*holder)->updateBlendScene(finalChecksum, composable, version, folder / "scene.blend");
    ASSERT_TRUE(test::waitUntil([&] { return !sent("/_upload/").empty(); }, 30s));
    // The save has already pushed its earlier states, so the number at this point is what must not
    // grow after the app has quit.
    const std::size_t pushed = pushes.size();

    // The app quits: its container goes while the upload waits. The answer
    // then resumes the save on a container that is gone, which must end
    // without reading it (the sanitizers see any read).
    holder.reset();
    env.quit();
    // The task has to end by itself and without an exception, which runTask would pass on and so
    // fail the test.
    test::runTask(std::move(saving), 60s);
    EXPECT_EQ(pushes.size(), pushed) << "nothing is pushed once the app has gone";
    // The list of requests comes from the service and the test's own network manager, so it can
    // still be read after the container has gone.
    EXPECT_TRUE(sent("/composable-api/v2/composable-versions/201/update").empty());
}

} // namespace
} // namespace qh::sync
