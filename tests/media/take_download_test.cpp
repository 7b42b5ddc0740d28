// Take downloads against the local service over real loopback: which files
// are fetched, the store checks, the progress arithmetic, a damaged file, a
// cancel, bad checksums, a killed unpack and many takes at once.

#include "media/take_state_download_controller.h"

#include "backend/rest/service_clients.h"
#include "core/errors.h"
#include "core/files/checksums.h"
#include "core/files/path_text.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/holders/composable_version_state_controller.h"

#include "holder_fixture.h"

#include <QUrl>

#include <fstream>
#include <set>

namespace qh::media {

// Feeds values to the holder as its transfers' callbacks would.
struct TakeDownloadCallbacks {
    // Hands the holder a fraction of the test's choosing, so a test can check the progress
    // arithmetic without a real transfer having to stop at that point.
    static void progress(TakeStateDownloadController& c, const core::FileDownloadRequest& r, double v)
    {
        c.handleProgressUpdate(r, v);
    }
    // Reports the request's own checksum as the one received, so the completion counts as a match
    // although no file bytes exist. It returns only once the holder has handled the completion.
    static void verified(TakeStateDownloadController& c, const core::FileDownloadRequest& r)
    {
        qh::test::runTask(c.handleCompletedDownload(r, sync::TransferResult{r.checksum, 1}));
    }
};

namespace test {
namespace {

namespace fs = std::filesystem;

// The tests start a download on a holder, run the event loop with finish(), then compare three
// views of the outcome: the holder's state, the requests the service saw and the files on disk.
// The transfers run in real time while the holder's delays run on the fixture's fake clock, so
// both have to move.
class TakeDownloadTest : public HolderFixture {
protected:
    void SetUp() override
    {
        // Must come first: the lines below already read the fixture's container and its take 301.
        HolderFixture::SetUp();
        auto client = container.read(backend::composableApiClientProvider);
        // The sky image belongs to the composable version, not to the take, so requestsOf() and
        // downloaded() need this version to know the full set of files.
        version = qh::test::runTask(client->getComposableVersionV2(take301.composableVersionId));
        store = container.read(core::foldersProvider)->depsPath();
        downloads = container.read(core::foldersProvider)->tmpDownloadDirectory();
        // The transfers run for real: a slow machine needs more than the
        // fixture's moved clock for them.
        ASSERT_TRUE(version.arSky.has_value());
    }

    // A completed download replaces the holder, so a second call with the same id then gives a new
    // one in its first state. Tests that go on after a completion have to call this again.
    std::shared_ptr<TakeStateDownloadController> holder(std::int64_t id)
    {
        return container.read(takeDownloadControllerProvider, id);
    }

    // Runs until the holder ended (completion replaces it) or failed.
    bool finish(const std::shared_ptr<TakeStateDownloadController>& h, std::chrono::milliseconds limit = 20s)
    {
        // Measured on the real clock, because loopback transfers do not follow the fake one.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            // Waits in slices of 20 ms, so that the loop regains control and can move the fake
            // clock when the holder is waiting on it.
            qh::test::waitUntil([&] { return !h->mounted() || h->state().notDownloading(); }, 20ms);
            // The caller's pointer keeps the object alive, so it can still be asked after the
            // container let go of it. True is returned for a failure as well, so a caller that
            // needs success must also check mounted() or the store.
            if (!h->mounted()) {
                return true;
            }
            // Idle without an error is not an end: a holder is in that state before its download
            // starts and after a cancel. Calling this after a cancel would therefore run to the
            // limit and return false.
            if (const auto* idle = h->state().notDownloading(); idle && idle->error) {
                return true;
            }
            // A delay on the fake clock passes only when it is advanced here; without this step a
            // holder waiting on one would never end.
            if (fake->pendingDelays() > 0) {
                fake->advance(20ms);
            }
        }
        return false;
    }

    // The requests the service received for files since mark().
    std::vector<std::string> fileCalls()
    {
        std::vector<std::string> out;
        const Json all = service.client().requests();
        // The service keeps one list of requests for the whole test, and requestsSoFar is where
        // the last mark() left off. A test that downloads twice must mark in between, or the first
        // download's files are counted again.
        for (std::size_t i = requestsSoFar; i < all.size(); ++i) {
            const auto path = all[i].value("path", std::string());
            if (path.rfind("/_files/", 0) == 0) {
                out.push_back(path);
            }
        }
        return out;
    }

    std::vector<core::FileDownloadRequest> requestsOf(const model::Take& take)
    {
        // The take's files come first and the version's sky image after them, which is why a test
        // may take back() as the sky image. Two requests for the same file are both kept, so the
        // length can exceed the number of fetches.
        auto all = sync::DepHelpers::getTakeDeps(take, store);
        for (auto& r : sync::DepHelpers::getTakeCvDeps(version)) {
            all.push_back(r);
        }
        return all;
    }

    static std::string pathOf(const core::FileDownloadRequest& r)
    {
        // Drops host and signed query, leaving the form in which the service lists its requests
        // and matches the paths of its hooks.
        return QUrl(QString::fromStdString(r.url)).path().toStdString();
    }

    std::set<std::string> storeNames()
    {
        std::set<std::string> out;
        std::error_code ec;
        // With an error code, a store folder that does not exist gives an empty set instead of an
        // exception.
        for (const auto& e : fs::directory_iterator(store, ec)) {
            out.insert(core::toUtf8(e.path().filename()));
        }
        return out;
    }

    // Looks at the disk and not at a holder's state. A missing unpack folder is enough to make it
    // false, even when its archive is there.
    bool downloaded(const model::Take& take) { return sync::DepHelpers::isTakeDownloadedIn(take, &version, store); }

    model::ComposableVersion version;
    fs::path store;
    fs::path downloads;
};

TEST_F(TakeDownloadTest, AVideoTakeArrivesWithItsSkyImageAndUnpackedDepth)
{
    auto h = holder(301);
    std::vector<double> progress;
    auto watch = container.listen(
        takeDownloadControllerProvider,
        std::int64_t{301},
        [&](const TakeDownloadState& s) {
            if (const auto* d = s.downloading()) {
                progress.push_back(d->progress);
            }
        },
        core::Subscribe::changesOnly);
    h->downloadTake(take301, version);
    // No event loop runs between the call and this check, so the state has to change within
    // downloadTake itself.
    ASSERT_TRUE(h->state().downloading());
    ASSERT_TRUE(finish(h));
    EXPECT_FALSE(h->mounted()) << h->state().toString();
    EXPECT_TRUE(downloaded(take301));

    const auto requests = requestsOf(take301);
    // Holds because no two of this take's requests share both checksum and kind; otherwise there
    // would be fewer fetches than requests.
    EXPECT_EQ(fileCalls().size(), requests.size());
    EXPECT_EQ(requests.back().fileType, core::FileDownloadType::hdr);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.toString());
        const fs::path file = sync::DepHelpers::depPath(r, store);
        // A request's checksum is the base64 text of the file's MD5 digest, so the stored bytes
        // can be compared with it directly.
        EXPECT_EQ(core::digestToBase64(core::md5OfFile(file)), r.checksum);
        if (r.extractZipPath) {
            EXPECT_TRUE(fs::is_regular_file(core::pathFromUtf8(*r.extractZipPath) / "frame_000000.exr"));
        }
    }
    for (double p : progress) {
        EXPECT_LT(p, 1.0); // the state never shows a whole download
    }
    // Nothing may stay behind in the temporary folder once the files are in the store.
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_TRUE(logs.contains(core::LogLevel::info,
                              "downloading t-" + take301.uid + " (" + std::to_string(requests.size()) + " files)"));
    for (const auto& line : logs.lines(core::LogLevel::finest, "take_download_controller")) {
        EXPECT_EQ(line.find("?"), std::string::npos) << line; // no signed query
    }
}

TEST_F(TakeDownloadTest, APresentTakeCompletesAtOnceAndAnUnpackedFolderMissingIsOnlyUnpacked)
{
    auto first = holder(301);
    first->downloadTake(take301, version);
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(downloaded(take301));

    struct Case {
        const char* name;
        bool dropFolders;
    };
    // The order matters: the first round needs the store untouched, the second removes only the
    // unpacked folders. The archives remain, so they can be unpacked again without a fetch.
    for (const Case& c : {Case{"all present", false}, Case{"folders missing", true}}) {
        SCOPED_TRACE(c.name);
        if (c.dropFolders) {
            for (const auto& r : requestsOf(take301)) {
                if (r.extractZipPath) {
                    fs::remove_all(core::pathFromUtf8(*r.extractZipPath));
                }
            }
            ASSERT_FALSE(downloaded(take301));
        }
        mark();
        // The first download has already logged this line, so the count is taken before the round
        // and has to grow by exactly one.
        const auto completes = logs.count("download t-301 complete", core::LogLevel::info);
        auto h = holder(301);
        h->downloadTake(take301, version);
        ASSERT_TRUE(finish(h));
        EXPECT_TRUE(fileCalls().empty());
        EXPECT_EQ(logs.count("download t-301 complete", core::LogLevel::info), completes + 1);
        EXPECT_TRUE(logs.contains(core::LogLevel::info, "downloading t-" + take301.uid + " (0 files)"));
        EXPECT_TRUE(downloaded(take301));
        EXPECT_EQ(holder(301)->state(), TakeDownloadState{});
    }
}

TEST_F(TakeDownloadTest, AFileIsFetchedOncePerChecksumAndKind)
{
    // The human depth is the depth archive itself (one kind, one file); the
    // frame data has the backplate's bytes but is another kind, so the store
    // needs it under a second name.
    model::Take take = take301;
    auto& video = std::get<model::VideoARTakeType>(take.takeType.value);
    // The same checksum and the same kind as the depth archive: two requests, one store file.
    video.videoArHumanDepthChecksum = video.videoArDepthChecksum;
    video.videoArHumanDepthDownloadUrl = video.videoArDepthDownloadUrl;
    video.frameDataChecksum = video.videoArBackplateChecksum;
    video.frameDataDownloadUrl = video.videoArBackplateDownloadUrl;
    auto h = holder(301);
    h->downloadTake(take, version);
    ASSERT_TRUE(finish(h));
    ASSERT_FALSE(h->mounted()) << h->state().toString();

    const auto all = requestsOf(take);
    std::set<std::pair<std::string, core::FileDownloadType>> names;
    for (const auto& r : all) {
        names.insert({r.checksum, r.fileType});
    }
    // Exactly one pair falls together, the human depth with the depth. The frame data shares the
    // backplate's checksum but differs in kind, so it stays a name of its own; with 7 requests
    // there would be 6 names and 6 fetches.
    ASSERT_EQ(names.size(), all.size() - 1);
    EXPECT_EQ(fileCalls().size(), names.size());
    EXPECT_TRUE(downloaded(take));

    mark();
    auto again = holder(301);
    again->downloadTake(take, version);
    ASSERT_TRUE(finish(again));
    EXPECT_TRUE(fileCalls().empty());
}

TEST_F(TakeDownloadTest, ProgressCountsVerifiedFilesOnlyAndIgnoresWholeReports)
{
    // The first six files (the network layer's requests per host) are held well past the test's
    // steps, and the rest queue behind them, so no real completion mixes with the reports it
    // makes, however slow the machine. Only six are held: what queues behind a hold comes back,
    // and is cancelled, only after it.
    service.client().holdNext("/_files/*", 12000, 6);
    auto h = holder(301);
    h->downloadTake(take301, version);
    // The state can be downloading before its file list is filled, so the wait is for the list and
    // not just for the state.
    ASSERT_TRUE(qh::test::waitUntil([&] {
        const auto* d = h->state().downloading();
        return d && !d->downloadingFiles.empty();
    }));
    // A copy, since every accepted report below puts a new state in the holder's place.
    const auto files = h->state().downloading()->downloadingFiles;
    ASSERT_GE(files.size(), 3u);
    const auto before = h->state();
    // Neither end of the range counts: 0.0 brings nothing new, and 1.0 only says that the bytes
    // arrived, not that their checksum was verified.
    TakeDownloadCallbacks::progress(*h, files[0].request, 0.0);
    TakeDownloadCallbacks::progress(*h, files[0].request, 1.0);
    EXPECT_EQ(h->state(), before);

    TakeDownloadCallbacks::progress(*h, files[0].request, 0.5);
    TakeDownloadCallbacks::verified(*h, files[1].request);
    TakeDownloadCallbacks::progress(*h, files[2].request, 0.25);
    // An accepted report may reach the state later than the call, so the test waits for the last
    // of the three before it reads the sum.
    ASSERT_TRUE(qh::test::waitUntil([&] { return h->state().downloading()->downloadingFiles[2].progress == 0.25; }));
    const auto* d = h->state().downloading();
    // The mean over all files, with untouched ones counting as zero: for 7 files, 1.75 / 7 = 0.25.
    EXPECT_DOUBLE_EQ(d->progress, (0.5 + 1.0 + 0.25) / double(files.size()));
    EXPECT_EQ(d->downloadingFiles[1].progress, 1.0);

    qh::test::runTask(h->cancelDownload());
    EXPECT_EQ(h->state(), TakeDownloadState{});
    // Reports after the cancel change nothing.
    TakeDownloadCallbacks::progress(*h, files[0].request, 0.7);
    EXPECT_EQ(h->state(), TakeDownloadState{});
    EXPECT_TRUE(logs.contains(core::LogLevel::finest, "progress update (0.7) but was cancelled"));
    ASSERT_TRUE(qh::test::waitUntil([&] { return fs::is_empty(downloads); }, 30s));
}

TEST_F(TakeDownloadTest, ADamagedFileFailsTheDownloadAndLeavesTheStoreAsItWas)
{
    const auto requests = requestsOf(take301);
    // The answer has status 200, so only the checksum can show that the body is wrong.
    service.client().hook("fail-next", {{"path", pathOf(requests[1])}, {"status", 200}, {"body", "other bytes"}});
    auto h = holder(301);
    h->downloadTake(take301, version);
    ASSERT_TRUE(finish(h));
    const auto* idle = h->state().notDownloading();
    ASSERT_TRUE(idle && idle->error) << h->state().toString();
    const std::string& message = idle->error->message;
    // What follows "!=" is the digest of the bytes received, so only the part known beforehand is
    // compared.
    EXPECT_EQ(message.rfind("Checksum mismatch for " + requests[1].checksum + "!=", 0), 0u) << message;
    EXPECT_EQ(message.back(), ' ');
    // Files of the same take that arrived intact must not be in the store either.
    EXPECT_TRUE(storeNames().empty());
    // The failure shows in the state before the other transfers have cleared their temporary
    // files, hence the wait.
    ASSERT_TRUE(qh::test::waitUntil([&] { return fs::is_empty(downloads); }, 10s));

    auto shown = container.watch(takeIsDownloadedProvider, std::int64_t{301});
    EXPECT_EQ(shown->state(), (TakeDownloaded{false, false, message}));
    h->resetIfErrors();
    EXPECT_EQ(h->state(), TakeDownloadState{});
}

TEST_F(TakeDownloadTest, CancelAndResetOutsideADownload)
{
    auto h = holder(300);
    // Caught by hand and not with EXPECT_THROW, because the text of the error is checked too.
    try {
        qh::test::runTask(h->cancelDownload());
        ADD_FAILURE() << "cancel while idle";
    } catch (const core::UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled TakeDownloadState.notDownloading(error: null)");
    }
    h->resetIfErrors();
    EXPECT_EQ(h->state(), TakeDownloadState{});

    service.client().holdNext("/_files/*", 3000, 20);
    h->downloadTake(take300, version);
    ASSERT_TRUE(qh::test::waitUntil([&] { return h->state().downloading(); }));
    const auto running = h->state();
    // A reset clears an error only; a running download must go on unchanged.
    h->resetIfErrors();
    EXPECT_EQ(h->state(), running);
    qh::test::runTask(h->cancelDownload());
}

TEST_F(TakeDownloadTest, APlaceholderTakeFetchesOnlyTheSkyImage)
{
    model::Take placeholder = take301;
    // A placeholder has no capture files of its own, which leaves the version's sky image as the
    // single request.
    placeholder.takeType = model::TakeType(model::PlaceholderTakeType{});
    auto h = holder(301);
    h->downloadTake(placeholder, version);
    ASSERT_TRUE(finish(h));
    ASSERT_EQ(fileCalls().size(), 1u);
    EXPECT_EQ(fileCalls()[0], pathOf(sync::DepHelpers::getTakeCvDeps(version).at(0)));
}

TEST_F(TakeDownloadTest, MalformedChecksumsFailTheTakeAndLeaveTheStoreIntact)
{
    // A file already in the store must survive: an empty depth checksum
    // would name the store itself as the unpack folder.
    std::ofstream(store / "kept.bin") << "kept";
    struct Case {
        const char* name;
        std::string checksum;
    };
    // Each value fails in its own way: the first decodes to nothing, the second has a character
    // outside the base64 alphabet, and twenty letters decode to 20 / 4 * 3 = 15 bytes, one short
    // of an MD5 digest.
    for (const Case& c :
         {Case{"empty", ""}, Case{"not base64", "not*base64"}, Case{"15 bytes", "AAAAAAAAAAAAAAAAAAAA"}}) {
        SCOPED_TRACE(c.name);
        model::Take take = take301;
        std::get<model::VideoARTakeType>(take.takeType.value).videoArDepthChecksum = c.checksum;
        mark();
        auto h = holder(301);
        h->downloadTake(take, version);
        ASSERT_TRUE(finish(h));
        const auto* idle = h->state().notDownloading();
        ASSERT_TRUE(idle && idle->error) << h->state().toString();
        // The take's other checksums are well formed, yet none of its files may be asked for: one
        // bad checksum stops the take before its first request.
        EXPECT_TRUE(fileCalls().empty());
        EXPECT_TRUE(fs::exists(store / "kept.bin"));
    }
}

TEST_F(TakeDownloadTest, ASecondCheckDuringADownloadStartsNothing)
{
    // Holds the files back long enough for the second check to fall inside the first download.
    service.client().holdNext("/_files/*", 500, 20);
    auto take = container.read(takeStateControllerProvider, std::int64_t{301});
    // Returns once the download has started, not when it has ended, so the holder is still
    // downloading afterwards.
    qh::test::runTask(take->checkDownload(take301, version));
    auto h = holder(301);
    ASSERT_TRUE(h->state().downloading());
    qh::test::runTask(take->checkDownload(take301, version));
    ASSERT_TRUE(finish(h));
    EXPECT_FALSE(h->mounted());
    EXPECT_EQ(fileCalls().size(), requestsOf(take301).size());
    EXPECT_TRUE(logs.contains(core::LogLevel::info, "already running"));

    // A downloaded take only gets the log line.
    mark();
    qh::test::runTask(take->checkDownload(take301, version));
    EXPECT_EQ(holder(301)->state(), TakeDownloadState{});
    EXPECT_TRUE(fileCalls().empty());
    EXPECT_TRUE(logs.contains(core::LogLevel::finer, "checkDownload t-301"));
}

TEST_F(TakeDownloadTest, AKilledUnpackIsRedone)
{
    auto first = holder(301);
    first->downloadTake(take301, version);
    ASSERT_TRUE(finish(first));
    const auto depth = requestsOf(take301);
    fs::path folder;
    for (const auto& r : depth) {
        if (r.extractZipPath) {
            folder = core::pathFromUtf8(*r.extractZipPath);
        }
    }
    ASSERT_FALSE(folder.empty());
    // What an unpack cut short leaves: its temporary folder, half full.
    fs::remove_all(folder);
    // A hidden sibling of the real folder: for a folder "abc" it is ".abc.x.part". The store check
    // must not take it for the finished one.
    const fs::path part = folder.parent_path() / ("." + core::toUtf8(folder.filename()) + ".x.part");
    fs::create_directories(part);
    std::ofstream(part / "frame_000000.exr") << "half";
    EXPECT_FALSE(downloaded(take301));

    mark();
    auto h = holder(301);
    h->downloadTake(take301, version);
    ASSERT_TRUE(finish(h));
    EXPECT_TRUE(fileCalls().empty());
    EXPECT_TRUE(downloaded(take301));
    // The half-written frame has 4 bytes, so a larger file can only have come from unpacking the
    // archive again.
    EXPECT_GT(fs::file_size(folder / "frame_000000.exr"), 4u);
}

TEST_F(TakeDownloadTest, TheDownloadedValueFollowsTheHolders)
{
    auto shown = container.watch(takeIsDownloadedProvider, std::int64_t{301});
    EXPECT_EQ(shown->state(), (TakeDownloaded{false, false, std::nullopt})); // the take is not synced

    service.client().holdNext("/_files/*", 3000, 20);
    auto h = holder(301);
    h->downloadTake(take301, version);
    ASSERT_TRUE(qh::test::waitUntil([&] { return h->state().downloading(); }));
    // Unlike a failed download, whose message shows here even for a take that is not synced, a
    // running or cancelled one leaves the value as it was.
    EXPECT_EQ(shown->state(), (TakeDownloaded{false, false, std::nullopt}));
    qh::test::runTask(h->cancelDownload());
    EXPECT_EQ(shown->state(), (TakeDownloaded{false, false, std::nullopt}));
}

TEST_F(TakeDownloadTest, ManyTakesAtOnce)
{
    // More transfers than the network layer sends to one host at a time: the
    // queued ones wait without failing.
    constexpr int kTakes = 200;
    std::vector<std::shared_ptr<TakeStateDownloadController>> holders;
    for (int i = 0; i < kTakes; ++i) {
        // Each id has its own holder, but all of them want the same files in the same store, so
        // they also compete for the same names.
        auto h = holder(10000 + i);
        model::Take take = take301;
        take.id = 10000 + i;
        h->downloadTake(take, version);
        // Kept so that each holder can be asked how it ended after all the downloads have been
        // started.
        holders.push_back(h);
    }
    for (auto& h : holders) {
        // The limit applies to each holder, and is long because a transfer may wait behind those
        // of many other takes.
        ASSERT_TRUE(finish(h, 120s)) << h->state().toString();
        ASSERT_FALSE(h->mounted()) << h->state().toString();
    }
    // The copies differ from take 301 in their id alone, so checking its files covers them all.
    EXPECT_TRUE(downloaded(take301));
    ASSERT_TRUE(qh::test::waitUntil([&] { return fs::is_empty(downloads); }, 10s));
}

} // namespace
} // namespace test
} // namespace qh::media
