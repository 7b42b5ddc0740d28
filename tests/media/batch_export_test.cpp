// Render exports against the local service over real loopback GraphQL and
// signed downloads: the artifact query's timing and failures, files verified
// before they reach the folder, safe and distinct names, cancel, and a
// running export that outlives its last watcher.

#include "media/batch_export_controller.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/clock.h"
#include "core/files/checksums.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "sync/downloads/file_transfer_service.h"

#include "creator_graphql_fixture.h"
#include "support/folder_files.h"
#include "support/held_workers.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_container.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace qh::media {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;
using qh::test::filesIn;

// Default-constructs the case type C and wraps it, so that a test can name a kind by its type
// alone.
template <class C>
model::RenderArtifactType kind()
{
    return model::RenderArtifactType(C{});
}

// Every kind the export dialog lists.
std::vector<model::RenderArtifactType> listedKinds()
{
    using namespace model;
    // Twelve kinds are asked for, yet a full export of r-demo-export ends in eleven files, because
    // its zstd scene archive reads as unknown and so does not match the BlendZst kind.
    return {kind<RenderArtifactTypeBeautyPass>(),
            kind<RenderArtifactTypeBeautyPassOptimized>(),
            kind<RenderArtifactTypeBeautyPass1K>(),
            kind<RenderArtifactTypeBeautyPass512>(),
            kind<RenderArtifactTypeBlendZip>(),
            kind<RenderArtifactTypeBlendZst>(),
            kind<RenderArtifactTypeVideo>(),
            kind<RenderArtifactTypeProresVideo>(),
            kind<RenderArtifactTypeStabilizedVideo>(),
            kind<RenderArtifactTypeAudioMixdownLinearPcm>(),
            kind<RenderArtifactTypeMultilayerExrFramesZip>(),
            kind<RenderArtifactTypeMultilayerExrFrame>()};
}

// Drives one controller at a time through holder: open() watches the provider for a render uid,
// exportKinds() starts the downloads, and waitFor() or waitIs() follows the state. Tests that open
// several times reset holder and let the event loop run in between, so that the next open() starts
// from a new controller and not from the finished one.
class BatchExportTest : public CreatorGraphqlTest {
protected:
    void SetUp() override
    {
        CreatorGraphqlTest::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so it is checked
        // here before anything is built on a service that may not be running.
        if (HasFatalFailure()) {
            return;
        }
        // transferOptions is read when the service is built, not when the override is set. A test
        // can therefore still change it in its body, as long as it does so before the first
        // transfer.
        container.overrideWith(sync::fileTransferServiceProvider, [this](core::Ref&) {
            return std::make_unique<sync::FileTransferService>(transferOptions);
        });
        test::useFolders(container, home);
        // The user's folder, named outside ASCII.
        folder = home.path() / core::pathFromUtf8("J\u00fcrgen \u00d8rsted") / "export";
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The watch belongs to the container, so it is let go before the base class takes its own
        // parts down.
        holder.reset();
        CreatorGraphqlTest::TearDown();
    }

    // state() and the helpers built on it dereference holder, so they need an open() before them
    // and must not be used after a reset.
    void open(const std::string& uid) { holder = container.watch(batchExportStateProvider, uid); }
    const RenderArtifactBatchExportState& state() const { return holder->state(); }
    bool waitFor(const std::function<bool(const RenderArtifactBatchExportState&)>& done,
                 std::chrono::milliseconds limit = 15s)
    {
        // Gives false when the limit passes first, which is why callers assert on the result and
        // print the state they were stuck in.
        return test::waitUntil([&] { return done(state()); }, limit);
    }
    template <class V>
    bool waitIs(std::chrono::milliseconds limit = 15s)
    {
        return waitFor([](const RenderArtifactBatchExportState& s) { return s.is<V>(); }, limit);
    }
    // Opens the render and waits for its artifact list.
    void fetched(const std::string& uid)
    {
        open(uid);
        ASSERT_TRUE(waitIs<BatchExportFetchDone>()) << state().toString();
    }
    void exportKinds(std::vector<model::RenderArtifactType> kinds, const std::string& prefix)
    {
        // The task ends once the export has started or been turned down, not when the files have
        // arrived; tests wait for the final state separately. An exception from
        // downloadArtifacts() comes out of here.
        test::runTask(holder->downloadArtifacts(folder, std::move(kinds), prefix), 10s);
    }
    bool transfersEnded()
    {
        // A failed or cancelled export changes its state while transfers may still be running.
        // Tests wait here before they look at the folders, so that a late file cannot slip in
        // after the check.
        return test::waitUntil([&] { return container.read(sync::fileTransferServiceProvider)->activeCount() == 0; },
                               15s);
    }
    fs::path tmpFolder() { return container.read(core::foldersProvider)->tmpDirectory(); }
    void failNext(const Json& rule) { ASSERT_EQ(post(QStringLiteral("/_test/fail-next"), rule).status, 204); }
    void holdGraphql(int ms)
    {
        // Holds only the artifact query, by its operation name, so other GraphQL calls are not
        // delayed.
        ASSERT_EQ(post(QStringLiteral("/_test/hold-next"),
                       {{"path", "/graphql"}, {"operation", "BatchExportTake"}, {"ms", ms}})
                      .status,
                  204);
    }
    // The MD5s the service lists for a render, by file name in the folder.
    std::map<std::string, std::string> expectedChecksums(const std::string& prefix)
    {
        // Valid only in the download-done state, since the result of as<>() is dereferenced
        // unchecked.
        const auto& artifacts = state().as<BatchExportDownloadDone>()->renderArtifacts;
        // The names come back in the order of the artifacts, so index i pairs a file with its
        // checksum.
        const auto names = BatchExportController::exportFileNames(artifacts, prefix);
        std::map<std::string, std::string> out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            out[names[i]] = artifacts[i].checksum;
        }
        return out;
    }

    test::LogCapture logs{core::LogLevel::all};
    fs::path folder;
    sync::FileTransferService::Options transferOptions;
    core::Watch<BatchExportController> holder;
};

TEST_F(BatchExportTest, TheArtifactListShowsForAtLeastHalfASecond)
{
    // The holder's clock is moved by the test, so the answer's time is exact
    // however busy the machine is.
    auto fake = std::make_shared<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
    test::useClock(container, fake);
    struct Case {
        std::chrono::milliseconds answerAfter;
        bool waits;
    };
    // 200 ms: the list shows 500 ms more (700 ms in all); 600 ms: at once.
    for (const Case c : {Case{200ms, true}, Case{600ms, false}}) {
        SCOPED_TRACE(c.answerAfter.count());
        holdGraphql(300); // the answer comes after the clock has moved
        open("r-demo-export");
        EXPECT_TRUE(state().is<BatchExportFetchingArtifacts>()) << state().toString();
        // The clock jumps while the real answer is still held back for 300 ms, so to the
        // controller the query took exactly 200 or 600 ms.
        fake->advance(c.answerAfter);
        if (c.waits) {
            // A pending delay shows that the answer is in and the controller is now waiting.
            // Moving the clock before that would count as query time and spoil the sums: 200 + 499
            // = 699 ms still shows the list as being fetched, and 1 ms more ends the wait at 700.
            ASSERT_TRUE(test::waitUntil([&] { return fake->pendingDelays() > 0; }, 10s)) << state().toString();
            fake->advance(499ms);
            // Real time for the event loop, so that a change of state that came too early would
            // show in the next line.
            test::waitUntil([] { return false; }, 20ms);
            EXPECT_TRUE(state().is<BatchExportFetchingArtifacts>()) << state().toString();
            fake->advance(1ms);
        }
        ASSERT_TRUE(waitIs<BatchExportFetchDone>(10s)) << state().toString();
        holder.reset();
        test::waitUntil([] { return false; }, 50ms); // the released holder goes through the event loop
    }
    // Only the 200 ms round waits, so the line appears once over both rounds; the 500 ms wait
    // reads as 1 seconds in it.
    EXPECT_EQ(logs.count(core::LogLevel::info, "(ui) waiting for 1 seconds"), 1u);
}

TEST_F(BatchExportTest, AFailedArtifactQueryEndsInFetchFailedWithTheUserText)
{
    struct Case {
        const char* name;
        Json rule; // empty: a hold past the 5 s limit
        const char* message;
    };
    // A 503 without an error list counts as a failed connection, while a 200 with an error list
    // means the service was reached, and a message that is no record gives the unknown-error text.
    const std::vector<Case> cases = {
        {"a hold past the limit", Json(), "A timeout occured"},
        {"no error list",
         {{"path", "/graphql"}, {"operation", "BatchExportTake"}, {"status", 503}},
         "Failed to connect to Quorvel."},
        {"an error list without a record",
         {{"path", "/graphql"},
          {"operation", "BatchExportTake"},
          {"status", 200},
          {"body", {{"errors", {{{"message", "nope"}}}}, {"data", nullptr}}}},
         "An unknown error occured during batch export."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rule.is_null()) {
            // 6000 ms is past the 5 s limit of the query, and the 10 s wait below leaves room for
            // that limit to run out.
            holdGraphql(6000);
        } else {
            failNext(c.rule);
        }
        open("r-demo-export");
        ASSERT_TRUE(waitIs<BatchExportFetchFailed>(10s)) << state().toString();
        EXPECT_EQ(state().as<BatchExportFetchFailed>()->error.message, c.message);
        holder.reset();
        test::waitUntil([] { return false; }, 50ms);
    }
}

TEST_F(BatchExportTest, EveryListedKindArrivesVerifiedUnderItsPrefixedName)
{
    struct Case {
        const char* label;
        std::string prefix;
        std::vector<std::string> named; // some of the names expected
    };
    const std::string prefix = "Forest_take 3_render v2";
    // Longer by itself than a whole file name may be. The expected names are all 200 characters
    // long: 196 p and ".jpg", or 194 p, "-2" and ".jpg". The number takes its room from the
    // prefix.
    const std::string longPrefix(230, 'p');
    const Case cases[] = {
        {"a short prefix", prefix, {prefix + "-beauty_pass_1k.jpg", prefix + "-prores_video.mov"}},
        // The limit cuts every stem off: the kinds of one extension are
        // numbered, none replaces another.
        {"a prefix of 230 characters",
         longPrefix,
         {std::string(196, 'p') + ".jpg", std::string(194, 'p') + "-2.jpg", std::string(194, 'p') + "-4.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is compared as a whole further down, so files of the round before must be
        // gone.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fetched("r-demo-export");
        // The zstd scene archive reads as unknown, so it is never exported; the
        // previews are not chosen.
        const auto& listed = state().as<BatchExportFetchDone>()->renderArtifacts;
        EXPECT_EQ(listed.size(), 14u);
        // A file of that name already there is replaced.
        {
            // This text differs from the service's bytes, so the MD5 comparison below fails if the
            // old file is left in place.
            std::ofstream(folder / core::pathFromUtf8(c.named.front())) << "an older export";
        }
        exportKinds(listedKinds(), c.prefix);
        ASSERT_TRUE(waitIs<BatchExportDownloadDone>(30s)) << state().toString();
        const auto expected = expectedChecksums(c.prefix);
        // The map is keyed by name, so two artifacts given the same name would leave fewer than
        // eleven entries.
        EXPECT_EQ(expected.size(), 11u);
        std::vector<std::string> names;
        for (const auto& [name, checksum] : expected) {
            names.push_back(name);
            SCOPED_TRACE(name);
            EXPECT_EQ(core::digestToBase64(core::md5OfFile(folder / core::pathFromUtf8(name))), checksum);
        }
        // The names leave the map sorted, and comparing the whole listing also catches any extra
        // file in the folder.
        EXPECT_EQ(filesIn(folder), names);
        for (const std::string& name : c.named) {
            EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name;
        }
        // Checked without a wait: the temporary files have to be gone by the time the state says
        // done.
        EXPECT_TRUE(filesIn(tmpFolder()).empty());
        holder.reset();
        test::waitUntil([] { return false; }, 50ms); // the released holder goes through the event loop
    }
}

TEST_F(BatchExportTest, NothingToFetchFailsWithNoFilesToDownload)
{
    using namespace model;
    const std::vector<std::pair<const char*, std::vector<RenderArtifactType>>> cases = {
        {"no type", {}},
        {"only kinds the render lacks",
         {kind<RenderArtifactTypeProresVideo>(), kind<RenderArtifactTypeBeautyPass512>()}},
    };
    for (const auto& [name, kinds] : cases) {
        SCOPED_TRACE(name);
        fetched("r-demo-still");
        exportKinds(kinds, "p");
        // Read without a wait, since the failure must already be set when the task of
        // downloadArtifacts() ends.
        const auto* failed = state().as<BatchExportDownloadFailed>();
        ASSERT_TRUE(failed) << state().toString();
        EXPECT_EQ(failed->downloadFailure.kind, core::FileDownloadFailure::Kind::downloadFailure);
        EXPECT_EQ(failed->downloadFailure.message, "No files to download for batch export");
        holder.reset();
        test::waitUntil([] { return false; }, 50ms);
    }
}

TEST_F(BatchExportTest, ADamagedArtifactFailsTheExportAndNothingReachesTheFolder)
{
    fetched("r-demo-export");
    // The answer is a complete 200 with the wrong bytes, so the transfer itself succeeds and only
    // the checksum can tell. The rule is set after the artifact list is in and before the
    // downloads start.
    failNext({{"path", "/_files/render-403-video.mp4"},
              {"status", 200},
              {"body", "other bytes"},
              {"content_type", "video/mp4"}});
    // One transfer is held so that at least one completion arrives after the failure, however
    // the others are scheduled.
    ASSERT_EQ(post(QStringLiteral("/_test/hold-next"), {{"path", "/_files/render-403-audio_mixdown.wav"}, {"ms", 1500}})
                  .status,
              204);
    exportKinds(listedKinds(), "p");
    ASSERT_TRUE(waitIs<BatchExportDownloadFailed>()) << state().toString();
    const auto failure = state().as<BatchExportDownloadFailed>()->downloadFailure;
    EXPECT_EQ(failure.kind, core::FileDownloadFailure::Kind::checksumMismatch);
    EXPECT_EQ(failure.message.rfind("checksum mismatch ", 0), 0u) << failure.message;
    // A copy, not a reference, so that it can be compared with the state after the late
    // completions.
    const auto failedState = state();
    // The other transfers run on; their completions change nothing.
    ASSERT_TRUE(transfersEnded());
    // The last completions may still be on their way through the event loop when the count of
    // active transfers reaches zero.
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(state(), failedState);
    // The intact artifacts stay out too: nothing is copied until every file of the export is
    // verified.
    EXPECT_TRUE(filesIn(folder).empty());
    EXPECT_TRUE(logs.contains(core::LogLevel::severe, "Checksum mismatch for "));
    // The late completions report themselves as they arrive.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return logs.contains(core::LogLevel::severe, "unhandled RenderArtifactBatchExportState.downloadFailed(");
        },
        15s));
}

TEST_F(BatchExportTest, TransfersThatBreakOffStallOrAreRefusedEndInDownloadFailed)
{
    // Set before the first transfer, because the service takes its options when it is built. The
    // short limit keeps the stalled case quick.
    transferOptions.stallTimeout = 300ms;
    using Kind = core::FileDownloadFailure::Kind;
    struct Case {
        const char* name;
        Json rule;
        Kind kind;
    };
    // With cut_after at 100, only 100 of these 3000 bytes are sent, so the file is incomplete
    // although the status was 200.
    const std::string body(3000, 'x');
    const std::vector<Case> cases = {
        {"cut",
         {{"path", "/_files/render-403-video.mp4"}, {"status", 200}, {"body", body}, {"cut_after", 100}},
         Kind::downloadFailure},
        {"stalled",
         {{"path", "/_files/render-403-video.mp4"}, {"status", 200}, {"body", body}, {"cut_after", 100}, {"stall", true}},
         Kind::downloadFailure},
        {"refused", {{"path", "/_files/render-403-video.mp4"}, {"status", 403}, {"body", "expired"}}, Kind::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fetched("r-demo-export");
        failNext(c.rule);
        exportKinds(listedKinds(), "p");
        ASSERT_TRUE(waitIs<BatchExportDownloadFailed>()) << state().toString();
        const auto failure = state().as<BatchExportDownloadFailed>()->downloadFailure;
        EXPECT_EQ(failure.kind, c.kind) << failure.toString();
        // The signature in a download address must not reach a message that can be shown or
        // logged.
        EXPECT_EQ(failure.message.find("signature="), std::string::npos) << failure.message;
        ASSERT_TRUE(transfersEnded());
        EXPECT_TRUE(filesIn(folder).empty());
        // Temporary files may be removed a little after the state changes, hence the wait. Its
        // result is not used, because the next line reports whatever is left.
        test::waitUntil([&] { return filesIn(tmpFolder()).empty(); }, 5s);
        EXPECT_TRUE(filesIn(tmpFolder()).empty());
        holder.reset();
        test::waitUntil([] { return false; }, 50ms);
    }
}

// Frames of one kind are numbered; a prefix too long for a file name gives
// way, never the number or the extension, so no frame replaces another.
TEST_F(BatchExportTest, FramesOfOneKindAllArriveNumberedInFetchOrder)
{
    const std::string longPrefix(230, 'p');
    struct Case {
        const char* label;
        std::string prefix;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"a short prefix",
         "Forest_take 3_render v2",
         {"Forest_take 3_render v2-multilayer_exr_frame.exr",
          "Forest_take 3_render v2-multilayer_exr_frame-2.exr",
          "Forest_take 3_render v2-multilayer_exr_frame-3.exr"}},
        {"a prefix of 230 characters",
         longPrefix,
         {std::string(196, 'p') + ".exr", std::string(194, 'p') + "-2.exr", std::string(194, 'p') + "-3.exr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fetched("r-demo-frames");
        exportKinds({kind<model::RenderArtifactTypeMultilayerExrFrame>()}, c.prefix);
        ASSERT_TRUE(waitIs<BatchExportDownloadDone>()) << state().toString();
        const auto& artifacts = state().as<BatchExportDownloadDone>()->renderArtifacts;
        ASSERT_EQ(artifacts.size(), 3u);
        // Fetch order is not name order: "-" sorts before both "." and "p", so the "-2" and "-3"
        // files come ahead of the unnumbered first one. A sorted copy is compared with the folder,
        // and c.names keeps the fetch order for the loop below.
        auto sorted = c.names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(filesIn(folder), sorted);
        // Pairing name i with artifact i shows that the numbers follow the order of the list, not
        // the order in which transfers finish.
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            SCOPED_TRACE(c.names[i]);
            EXPECT_EQ(core::digestToBase64(core::md5OfFile(folder / core::pathFromUtf8(c.names[i]))),
                      artifacts[i].checksum);
        }
        holder.reset();
        test::waitUntil([] { return false; }, 50ms);
    }
}

TEST_F(BatchExportTest, PrefixesStayInsideTheFolder)
{
    // Both kinds of slash become "_" and leading dots are dropped: "../../up" turns into
    // ".._.._up" and then "_.._up", and ".." leaves nothing before the "-". CON is a reserved
    // device name on Windows only when it stands alone before the extension, so the added stem
    // makes it usable. Letters outside ASCII are kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Forest_take 3_render v2", "Forest_take 3_render v2-beauty_pass.jpg"},
        {"../../up", "_.._up-beauty_pass.jpg"},
        {"a/b\\c", "a_b_c-beauty_pass.jpg"},
        {"..", "-beauty_pass.jpg"},
        {"CON", "CON-beauty_pass.jpg"},
        {"J\u00fcrgen \u00d8rsted \u65e5\u672c \U0001F600",
         "J\u00fcrgen \u00d8rsted \u65e5\u672c \U0001F600-beauty_pass.jpg"},
    };
    for (const auto& [prefix, name] : cases) {
        SCOPED_TRACE(prefix);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fetched("r-demo-export");
        exportKinds({kind<model::RenderArtifactTypeBeautyPass>()}, prefix);
        ASSERT_TRUE(waitIs<BatchExportDownloadDone>()) << state().toString();
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{name});
        // Walks the whole temporary home, not just the export folder. A "../../up" taken literally
        // would climb two levels and land in the home itself, which this search would find.
        for (const auto& e : fs::recursive_directory_iterator(home.path())) {
            if (e.is_regular_file() && core::toUtf8(e.path().filename()).find("beauty_pass") != std::string::npos) {
                EXPECT_EQ(e.path().parent_path(), folder) << e.path();
            }
        }
        holder.reset();
        test::waitUntil([] { return false; }, 50ms);
    }
}

TEST_F(BatchExportTest, CancelStopsAnExportOrAQueryAndIsRefusedElsewhere)
{
    // Outside downloading and fetching: "unhandled " and the state's text.
    fetched("r-demo-still");
    // Taken before the cancel, because the exception has to carry the text of the state that
    // refused it.
    const std::string text = state().toString();
    try {
        test::runTask(holder->cancelDownload(), 5s);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "unhandled " + text);
    }
    // A refused cancel leaves the fetched list usable.
    EXPECT_TRUE(state().is<BatchExportFetchDone>());
    holder.reset();
    test::waitUntil([] { return false; }, 50ms);

    // While the artifacts are asked for.
    holdGraphql(400);
    open("r-demo-export");
    test::runTask(holder->cancelDownload(), 5s);
    EXPECT_TRUE(state().is<BatchExportUninitialized>());
    holder.reset();
    test::waitUntil([] { return false; }, 50ms);

    // While downloading: a transfer held open, then the cancel.
    fetched("r-demo-export");
    // One of the two transfers is held, so the export cannot finish before the cancel reaches it.
    ASSERT_EQ(
        post(QStringLiteral("/_test/hold-next"), {{"path", "/_files/render-403-prores_video.mov"}, {"ms", 1500}}).status,
        204);
    exportKinds({kind<model::RenderArtifactTypeProresVideo>(), kind<model::RenderArtifactTypeBeautyPass>()}, "p");
    ASSERT_TRUE(state().is<BatchExportDownloading>()) << state().toString();
    test::runTask(holder->cancelDownload(), 5s);
    EXPECT_TRUE(state().is<BatchExportUninitialized>());
    ASSERT_TRUE(transfersEnded());
    // Longer than the 1500 ms hold, so even the held answer would have come by now. Neither the
    // state nor the folder may change because of it.
    test::waitUntil([] { return false; }, 1800ms);
    EXPECT_TRUE(state().is<BatchExportUninitialized>());
    EXPECT_TRUE(filesIn(folder).empty());
    test::waitUntil([&] { return filesIn(tmpFolder()).empty(); }, 5s);
    EXPECT_EQ(filesIn(tmpFolder()), std::vector<std::string>{});
}

// Once every file is verified and the copy into the folder has begun, the
// files land whatever comes: a cancel then leaves the export to finish, so
// what the state says is what the folder holds.
TEST_F(BatchExportTest, ACancelDuringTheFinalCopyLetsTheExportFinish)
{
    fetched("r-demo-export");
    const std::string prefix = "p";
    exportKinds({kind<model::RenderArtifactTypeProresVideo>(), kind<model::RenderArtifactTypeBeautyPass>()}, prefix);
    test::HeldWorkers workers;
    workers.hold(); // the copy waits for a worker
    // Every file reporting all its bytes is not yet every file verified: the
    // copy has begun only once the state says so.
    ASSERT_TRUE(waitFor([](const RenderArtifactBatchExportState& s) {
        const auto* d = s.as<BatchExportDownloading>();
        return d != nullptr && d->copying;
    })) << state().toString();
    // Ends within its limit although the copy is still held, so the cancel does not wait for the
    // copy.
    test::runTask(holder->cancelDownload(), 5s);
    // Still downloading, not uninitialized: the cancel was accepted without an exception but did
    // not stop the export.
    EXPECT_TRUE(state().is<BatchExportDownloading>()) << state().toString();
    workers.release();
    ASSERT_TRUE(waitIs<BatchExportDownloadDone>()) << state().toString();
    const auto expected = expectedChecksums(prefix);
    EXPECT_EQ(expected.size(), 2u);
    for (const auto& [name, checksum] : expected) {
        EXPECT_EQ(core::digestToBase64(core::md5OfFile(folder / core::pathFromUtf8(name))), checksum) << name;
    }
}

TEST_F(BatchExportTest, ARunningExportOutlivesItsLastWatcherAndThenGoes)
{
    fetched("r-demo-export");
    // The hold of 600 ms keeps the export running through the second start, the 50 ms pause after
    // the release and the reopening below.
    ASSERT_EQ(post(QStringLiteral("/_test/hold-next"), {{"path", "/_files/render-403-video.mp4"}, {"ms", 600}}).status,
              204);
    exportKinds({kind<model::RenderArtifactTypeVideo>()}, "p");
    // A second start never restarts the running export.
    try {
        exportKinds({kind<model::RenderArtifactTypeVideo>()}, "p");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // Only the beginning is compared, since the rest of the text depends on how far the
        // download has come.
        EXPECT_EQ(std::string(e.what()).rfind("unhandled RenderArtifactBatchExportState.downloading(", 0), 0u)
            << e.what();
    }
    // Kept for its address alone, to tell whether the reopened watch gets the same controller; it
    // is not dereferenced.
    const BatchExportController* running = holder.get();
    holder.reset();
    test::waitUntil([] { return false; }, 50ms);
    // In the other tests the same reset and pause let a finished controller go; here the running
    // export has to keep it alive.
    ASSERT_TRUE(container.exists(batchExportStateProvider, std::string("r-demo-export")));
    // A dialog opened again meanwhile shows the running export.
    open("r-demo-export");
    EXPECT_EQ(holder.get(), running);
    EXPECT_TRUE(state().is<BatchExportDownloading>()) << state().toString();
    holder.reset();
    // With no watcher left, the controller goes once the export has ended. The file in the folder
    // then shows that it went by finishing, not by being dropped.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !container.exists(batchExportStateProvider, std::string("r-demo-export")); }, 10s));
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"p-video.mp4"});
}

// Uses plain values only, so it needs neither the fixture nor the service.
TEST(BatchExportState, TextFormsNameTheCaseAndNeverASignedUrl)
{
    model::RenderArtifact a;
    a.downloadUrl = "http://127.0.0.1/_files/x?signature=s3cr3t";
    a.checksum = "1B2M2Y8AsgTpgAmY7PhCfg==";
    a.artifactType = model::RenderArtifactType(model::RenderArtifactTypeVideo{});
    const std::vector<std::pair<RenderArtifactBatchExportState, std::string>> cases = {
        {RenderArtifactBatchExportState(BatchExportUninitialized{}), "RenderArtifactBatchExportState.uninitialized()"},
        {RenderArtifactBatchExportState(BatchExportFetchFailed{{"A timeout occured"}}),
         "RenderArtifactBatchExportState.fetchFailed(error: RenderArtifactBatchExportFetchFailure.request(message: A "
         "timeout occured))"},
        {RenderArtifactBatchExportState(BatchExportFetchDone{{a}}),
         "RenderArtifactBatchExportState.fetchDone(renderArtifacts: [" + a.toString() + "])"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(value.toString(), text);
    }
    // The artifact goes in twice, in the list and through its download request, so the whole text
    // is searched for the signature's value instead of being compared with a fixed form.
    const RenderArtifactBatchExportState downloading(
        BatchExportDownloading{{a}, 0.5, {core::DownloadingFile{a.downloadRequest(), 0.5, "f", "t", {}}}, {}, false});
    EXPECT_EQ(downloading.toString().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(downloading.typeName(), "downloading");
}

} // namespace
} // namespace qh::media
