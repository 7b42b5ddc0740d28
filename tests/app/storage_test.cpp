/*
 * Tests how the app measures, clears and checks its two stores: the folder of downloaded files and
 * the GraphQL cache. Clearing a store also restarts the holders that had read it, and the start-up
 * check deletes files whose content does not match the checksum in their name. The tests work on
 * real files in a temporary home, through a file system that can be told to fail. That file
 * system, the container and the counters of invalidations belong to a common fixture, from which
 * the cache and integrity tests are derived. Sizes are fractions of 1048576, so 262144 bytes read
 * as 0.25.
 */
#include "app/services/deps_storage_controller.h"
#include "app/services/file_cleanup_controller.h"
#include "app/services/network_storage_controller.h"
#include "app/services/storage_dependents.h"
#include "app/services/storage_file_system.h"
#include "backend/graphql/box_store.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "core/errors.h"
#include "core/files/checksums.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/file_moves.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"

#include "app_test_support.h"
#include "support/folder_files.h"
#include "support/refusing_file_operations.h"
#include "support/run_task.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <fstream>
#include <set>

namespace qh::app {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Fails the operations on the file names it is told; counts what it hashes.
class FaultyFileSystem : public StorageFileSystem {
public:
    // Plain file names, not paths. A name listed here fails in whatever folder it lies.
    std::set<std::string> failRemove, failMd5;
    // Fails both the listing and the measuring of a folder.
    bool failList = false;
    // Mutable because md5() is const but still has to record its call.
    mutable std::mutex mutex;
    mutable std::vector<std::string> hashed;

    std::vector<fs::path> list(const fs::path& folder) const override
    {
        if (failList) {
            throw core::FileSystemError("listing refused");
        }
        return StorageFileSystem::list(folder);
    }
    std::uint64_t folderBytes(const fs::path& folder) const override
    {
        if (failList) {
            throw core::FileSystemError("listing refused");
        }
        return StorageFileSystem::folderBytes(folder);
    }
    void remove(const fs::path& path) override
    {
        if (failRemove.count(core::toUtf8(path.filename()))) {
            throw core::FileSystemError("cannot delete " + core::toUtf8(path.filename()));
        }
        StorageFileSystem::remove(path);
    }
    core::Md5Digest md5(const fs::path& file) const override
    {
        {
            // The lock covers the list alone and not the reading of the file, so hashes that run
            // at the same time do not wait for each other. The name is recorded before the failure
            // check, so a refused file counts as hashed too.
            std::lock_guard lock(mutex);
            hashed.push_back(core::toUtf8(file.filename()));
        }
        if (failMd5.count(core::toUtf8(file.filename()))) {
            throw core::FileSystemError("cannot read " + core::toUtf8(file.filename()));
        }
        return StorageFileSystem::md5(file);
    }
};

std::string hexMd5(const std::string& content)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5).toHex().toStdString();
}

// Creates the folders above the file first and replaces any earlier content. Binary mode keeps the
// bytes as given, on which both checksums and sizes depend; in text mode Windows would widen line
// ends.
void write(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

class StorageTest : public ::testing::Test {
protected:
    // The overrides stand before a controller is read. Each store gets one more dependent, which
    // only counts, after the built-in ones, so a test can see which store was reported as cleared
    // and how often.
    void SetUp() override
    {
        test::useFolders(container, home);
        container.overrideWith(storageFileSystemProvider,
                               [this](core::Ref&) -> std::unique_ptr<StorageFileSystem> {
                                   return std::make_unique<ForwardingFs>(files);
                               });
        container.overrideWith(storageDependentsProvider, [this](core::Ref&) {
            auto d = std::make_unique<StorageDependents>(StorageDependents::builtIn());
            d->depsStore.push_back({"test", [this](core::ProviderContainer&) { ++depsInvalidations; }});
            d->graphqlStore.push_back({"test", [this](core::ProviderContainer&) { ++graphqlInvalidations; }});
            return d;
        });
        deps = container.read(core::foldersProvider)->depsPath();
    }

    // The container owns its instance; the test keeps the real one.
    struct ForwardingFs : StorageFileSystem {
        // Passes each call on to the shared instance. The container may then build and drop its
        // own object while the test still changes the failures and reads the hashed names.
        explicit ForwardingFs(std::shared_ptr<FaultyFileSystem> f) : f(std::move(f)) {}
        bool exists(const fs::path& p) const override { return f->exists(p); }
        bool isDirectory(const fs::path& p) const override { return f->isDirectory(p); }
        std::vector<fs::path> list(const fs::path& p) const override { return f->list(p); }
        std::uint64_t folderBytes(const fs::path& p) const override { return f->folderBytes(p); }
        fs::file_time_type lastWriteTime(const fs::path& p) const override { return f->lastWriteTime(p); }
        void remove(const fs::path& p) override { f->remove(p); }
        core::Md5Digest md5(const fs::path& p) const override { return f->md5(p); }
        std::shared_ptr<FaultyFileSystem> f;
    };

    // Waits until the size is known or has failed, passing over the loading and clearing states.
    // If the wait runs out it returns whatever state is there, and the caller's comparison fails.
    template<typename H>
    StorageState settle(core::Watch<H>& h)
    {
        test::waitUntil([&] {
            return std::holds_alternative<StorageLoaded>(h->state()) || std::holds_alternative<StorageError>(h->state());
        });
        return h->state();
    }

    // A store file named after its content.
    fs::path storeFile(const std::string& content, const std::string& extension)
    {
        // The name is the MD5 of the content in hex, then a fixed mark and the extension. A later
        // change to the content therefore makes the file corrupted in the eyes of the integrity
        // check.
        const fs::path file = deps / (hexMd5(content) + "[Quorvel]" + extension);
        write(file, content);
        return file;
    }

    test::TempHome home;
    // Shared with the object in the container; with no failures set it behaves like the real file
    // system.
    std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>();
    core::ProviderContainer container;
    fs::path deps;
    int depsInvalidations = 0;
    int graphqlInvalidations = 0;
};

TEST_F(StorageTest, FolderSizeCountsEveryFileBelowAndIsZeroWhenItCannot)
{
    const fs::path root = home.sub("measured");
    // A folder that does not exist measures as 0.0, the same as an empty one; the caller sees no
    // error.
    EXPECT_EQ(test::runTask(BaseStorageController::getFolderSize(files, root / "missing")), 0.0);
    EXPECT_EQ(test::runTask(BaseStorageController::getFolderSize(files, root)), 0.0);
    write(root / "a.bin", std::string(1048576, 'a'));
    write(root / "sub" / "b.bin", std::string(524288, 'b'));
    // 1048576 + 524288 = 1572864 bytes, and divided by 1048576 that is 1.5. The second file lies
    // in a subfolder, so the count goes below the first level.
    EXPECT_EQ(test::runTask(BaseStorageController::getFolderSize(files, root)), 1.5);
    files->failList = true;
    // The files are still there, but the listing fails, and that too gives 0.0 instead of an
    // exception.
    EXPECT_EQ(test::runTask(BaseStorageController::getFolderSize(files, root)), 0.0);
}

TEST_F(StorageTest, ClearingTheDependencyStoreEmptiesItKeepsTheFolderAndMeasuresAgain)
{
    storeFile(std::string(262144, 'x'), ".blend");
    write(deps / "extracted" / "inner" / "file.png", "png");
    auto row = container.watch(depsStorageControllerProvider);
    // A quarter of 1048576 bytes from the store file, plus the three bytes of "png" two folders
    // down.
    EXPECT_EQ(settle(row), StorageState(StorageLoaded{(262144.0 + 3) / 1048576}));

    std::vector<StorageState> seen;
    // This subscription does not deliver the current state, so the list starts with the clearing.
    row->subscribe(nullptr, [&](const StorageState& s) { seen.push_back(s); });
    test::runTask(row->clearStorage());
    EXPECT_TRUE(fs::is_directory(deps));
    EXPECT_TRUE(fs::is_empty(deps));
    // One clear tells the store's dependents once, and the dependents of the GraphQL cache not at
    // all.
    EXPECT_EQ(depsInvalidations, 1);
    EXPECT_EQ(graphqlInvalidations, 0);
    // The clear ends with a new measurement by the same controller, so the row on the screen goes
    // back to loading before it shows 0.0.
    const std::vector<StorageState> expected = {StorageClearing{}, StorageLoading{}, StorageLoaded{0.0}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(toString(seen.back()), "StorageState.loaded(size: 0.0)");
}

TEST_F(StorageTest, AClearThatFailsEndsReportsItsErrorAndStillInvalidatesTheHolders)
{
    storeFile("first", ".json");
    const fs::path stuck = storeFile("second", ".json");
    storeFile("third", ".json");
    // The clear goes on past the entry that cannot be deleted and reports it.
    files->failRemove = {core::toUtf8(stuck.filename())};
    auto row = container.watch(depsStorageControllerProvider);
    settle(row);
    // Written as try and catch so that the message can be examined; FAIL() covers a clear that
    // ends without an error.
    try {
        test::runTask(row->clearStorage());
        FAIL() << "the clear did not fail";
    } catch (const core::FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot delete"), std::string::npos);
    }
    // The other two files are gone, so one refusal did not stop the loop over the entries.
    EXPECT_TRUE(fs::exists(stuck));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(deps)) {
        left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<fs::path>{stuck});
    // Holders have to start over even after a failed clear, since some of the files they knew
    // about are gone.
    EXPECT_EQ(depsInvalidations, 1);
    ASSERT_TRUE(std::holds_alternative<StorageLoaded>(row->state())) << toString(row->state());
    // The six bytes of "second" are left. The row shows that remaining size and not an error,
    // while the exception tells the caller what went wrong.
    EXPECT_GT(std::get<StorageLoaded>(row->state()).size, 0.0);
}

// Windows refuses to delete a file another program holds open (a take's
// video in a player): the clear passes over it, leaves no folder half
// removed, and names what is held.
TEST_F(StorageTest, AClearPassesOverWhatAnotherProgramHoldsAndNamesIt)
{
    const fs::path first = storeFile("first", ".json");
    const fs::path heldFile = storeFile("held", ".mp4");
    const fs::path heldFolder = deps / "held frames";
    write(heldFolder / "0001.png", "1");
    write(heldFolder / "0002.png", "2");
    const fs::path movedFolder = deps / "moved frames";
    write(movedFolder / "0001.png", "1");
    write(movedFolder / "deep" / "0002.mp4", "2");
    // These refusals act on the file operations below StorageFileSystem, unlike failRemove, which
    // replaces the removal as a whole. The operations are declared before the scope that installs
    // them and so outlive it.
    test::RefusingOperations ops;
    core::ScopedFileOperations installed(ops);
    // A count of -1 stands for a refusal that lasts; further down 0 lifts it again.
    ops.refuse(heldFile, -1);
    // The folder cannot move (Windows: a file in it is open) ...
    ops.refuse(heldFolder, -1);
    // ... or it moves, and one file below it cannot be deleted.
    ops.refuseNamed("0002.mp4", -1);
    auto row = container.watch(depsStorageControllerProvider);
    settle(row);

    try {
        test::runTask(row->clearStorage());
        FAIL() << "the clear did not fail";
    } catch (const HeldFilesError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("another program holds"), std::string::npos) << text;
        EXPECT_NE(text.find(core::toUtf8(heldFile)), std::string::npos) << text;
        EXPECT_NE(text.find(core::toUtf8(heldFolder)), std::string::npos) << text;
        // The video, the folder that could not be moved, and the one file below the folder that
        // could.
        EXPECT_EQ(e.held.size(), 3u);
    }

    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(heldFile));
    // Both pictures stay although neither was refused by itself: the folder is moved aside as a
    // whole before its content is touched, and that move failed.
    EXPECT_EQ(test::filesIn(heldFolder), (std::vector<std::string>{"0001.png", "0002.png"}));
    EXPECT_FALSE(fs::exists(movedFolder)) << "its name is free";
    // What is still held waits under a temporary name for a later start.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(deps)) {
        if (sync::isTemporarySibling(entry.path().filename())) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    // The free file of the moved folder is gone; only the path down to the refused one is left.
    EXPECT_EQ(test::filesIn(aside.front()), std::vector<std::string>{"deep"});
    EXPECT_EQ(test::filesIn(aside.front() / "deep"), std::vector<std::string>{"0002.mp4"});
    EXPECT_EQ(depsInvalidations, 1);

    // Once let go of, the next start's check removes what waited aside.
    ops.refuseNamed("0002.mp4", 0);
    // Set back by an hour, because the check leaves alone whatever is newer than its own start and
    // takes it for work in progress.
    fs::last_write_time(aside.front(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    FileCleanupController check(container);
    test::runTask(check.depsIntegrityCheck());
    EXPECT_FALSE(fs::exists(aside.front()));
}

TEST_F(StorageTest, AClearStartsEveryHolderThatReadsTheStoreOver)
{
    // The take and its download share the id 300 but come from different providers, so they are
    // separate holders and each must be replaced.
    auto composable = container.watch(sync::composableStateControllerProvider, std::int64_t{100});
    auto version = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    auto take = container.watch(media::takeStateControllerProvider, std::int64_t{300});
    auto render = container.watch(media::renderStateControllerProvider, std::int64_t{400});
    auto takeDownload = container.watch(media::takeDownloadControllerProvider, std::int64_t{300});
    // Only the addresses are noted. The watches themselves follow their providers, so after the
    // clear the same variables give the new instances.
    const std::vector<const void*> before = {composable.get(), version.get(), take.get(), render.get(),
                                             takeDownload.get()};
    auto row = container.watch(depsStorageControllerProvider);
    settle(row);
    test::runTask(row->clearStorage());
    const std::vector<const void*> after = {composable.get(), version.get(), take.get(), render.get(),
                                            takeDownload.get()};
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(after[i], nullptr);
        EXPECT_NE(after[i], before[i]);
    }
    // A new holder knows nothing of the deleted files, so the take no longer counts as synced.
    EXPECT_FALSE(take->state().isSynced());
}

// The order is part of the contract: a holder that starts over before the download it reads from
// could pick up the old download's state. The names are compared as a list, so a new dependent has
// to be added here at its right place.
TEST(StorageDependents, AClearOfTheStoreInvalidatesDownloadsBeforeTheirHolders)
{
    std::vector<std::string> names;
    for (const auto& d : StorageDependents::builtIn().depsStore) {
        names.push_back(d.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"composableVersionDownloadStateControllerProvider",
                                        "composableVersionStateControllerProvider",
                                        "composableStateControllerProvider",
                                        "takeDownloadControllerProvider",
                                        "takeStateControllerProvider",
                                        "renderStateControllerProvider"}));
}

TEST_F(StorageTest, AStoreThatCannotBeFoundShowsTheSizeError)
{
    // Roots left unset, so that the folder of the store cannot be worked out.
    container.overrideWith(core::foldersProvider, [](core::Ref&) {
        return std::make_unique<core::Folders>(core::FolderRoots{});
    });
    // SetUp has already read the folders provider, so the instance built there has to be dropped
    // before the override is used.
    container.invalidate(core::foldersProvider);
    auto row = container.watch(depsStorageControllerProvider);
    // The row turns the exception into a fixed text. This differs from a folder that is merely
    // missing, which measures as 0.0.
    EXPECT_EQ(settle(row), StorageState(StorageError{"Error getting storage sizes"}));
    EXPECT_EQ(toString(row->state()), "StorageState.error(error: Error getting storage sizes)");
}

TEST(NetworkStorageEstimate, CountsTheCharactersOfEachEntrysMapText)
{
    struct Case {
        const char* name;
        std::vector<Json> entries;
        std::size_t characters;
    };
    // The text has no quotes and puts ", " between members, so {"a": "b"} counts as {a: b}, 6
    // characters. The accented letter is one UTF-16 unit and the emoji two, which gives 7 where
    // UTF-8 would need 10 bytes. Two entries are simply added up, 6 + 6 = 12, with nothing between
    // them.
    const Case cases[] = {
        {"empty", {}, 0},
        {"flat", {Json{{"a", "b"}}}, std::string("{a: b}").size()},
        {"nested with a list and null", {Json::parse(R"({"a": {"b": [1, 2.5]}, "c": null, "d": true})")},
         std::string("{a: {b: [1, 2.5]}, c: null, d: true}").size()},
        {"empty entries are skipped", {Json(nullptr), Json{{"k", 1}}}, std::string("{k: 1}").size()},
        {"UTF-16 units, not bytes", {Json{{"é", "😀"}}}, std::string("{x: xx}").size()},
        {"two entries", {Json{{"a", 1}}, Json{{"b", 2}}}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkStorageController::estimateSize(c.entries), static_cast<double>(c.characters) / 1048576);
    }
    // An entry has to be a map or null. A list at the top is an error, although a list inside a
    // map is counted.
    EXPECT_THROW(NetworkStorageController::estimateSize({Json::array({1})}), core::TypeError);
}

class NetworkStorageTest : public StorageTest {
protected:
    void SetUp() override
    {
        // The base goes first, since it sets up the folders and the counters that this class
        // builds on.
        StorageTest::SetUp();
        // Keeps the cache in the temporary home, so that no earlier run's entries can change the
        // sizes.
        container.overrideWith(backend::graphql::storageRepositoryProvider, [this](core::Ref&) {
            auto repository = std::make_unique<backend::graphql::StorageRepository>();
            repository->initialize(home.sub("graphql_cache"));
            return repository;
        });
    }
    // Looks the cache up on each call, because a clear replaces it and a kept reference would
    // point to the old store.
    backend::graphql::BoxStore& box() { return container.read(backend::graphql::graphqlCacheProvider)->store(); }
};

TEST_F(NetworkStorageTest, MeasuresTheCacheClearsItAtOnceAndMeasuresAgain)
{
    auto empty = container.watch(networkStorageControllerProvider);
    EXPECT_EQ(settle(empty), StorageState(StorageLoaded{0.0}));
    // Lets go of the first controller, so that the next watch gets one that measures the filled
    // cache and does not show the old 0.0.
    empty.reset();

    box().put("Query:a", Json{{"x", "yz"}});
    box().put("Query:b", Json{{"n", 12}});
    auto row = container.watch(networkStorageControllerProvider);
    // {x: yz} and {n: 12} have 7 characters each. The keys under which the entries are stored are
    // not counted.
    EXPECT_EQ(settle(row), StorageState(StorageLoaded{(7.0 + 7.0) / 1048576}));

    // Keeping the old cache alive makes the comparison below sound, as the new one cannot be given
    // the same address.
    const auto cacheBefore = container.read(backend::graphql::graphqlCacheProvider);
    test::runTask(row->clearStorage());
    // The entries are gone for every reader before the new measurement ends.
    EXPECT_EQ(box().size(), 0u);
    EXPECT_EQ(graphqlInvalidations, 1);
    EXPECT_NE(container.read(backend::graphql::graphqlCacheProvider).get(), cacheBefore.get());
    EXPECT_EQ(settle(row), StorageState(StorageLoaded{0.0}));
}

// Runs the start-up check on the fixture's store. The check object is new on each run, so its
// starting time is later than the files a test has just written.
class IntegrityTest : public StorageTest {
protected:
    void run()
    {
        FileCleanupController check(container);
        test::runTask(check.depsIntegrityCheck());
    }
};

// Covers each kind of entry in one run: a sound file, a sound archive with its unpacked folder, a
// damaged one with its folder, a name without a checksum, a plain folder and a file still being
// written.
TEST_F(IntegrityTest, DeletesCorruptedFilesWithTheirFoldersAndKeepsGoodOnes)
{
    const fs::path good = storeFile("good content", ".tar_zst");
    const fs::path goodZip = storeFile("a zip", ".zip");
    // replace_extension() without an argument cuts off ".zip", which gives the name of the folder
    // that belongs to the archive.
    write(fs::path(goodZip).replace_extension() / "inside.txt", "kept");
    const fs::path corrupted = storeFile("original content", ".zip");
    write(fs::path(corrupted).replace_extension() / "inside.txt", "goes");
    // Appended after the name was made from the content, so the checksum in the name no longer
    // fits.
    std::ofstream(corrupted, std::ios::binary | std::ios::app) << "!"; // one byte more
    // A name that carries no checksum can never match its content, so the file is treated like a
    // corrupted one and removed.
    const fs::path misnamed = deps / "notes.txt";
    write(misnamed, "whatever");
    write(deps / "a folder" / "x.bin", "folders are not hashed");
    // Written after the check started (a download running now): left alone.
    const fs::path fresh = deps / (hexMd5("other") + "[Quorvel].blend");
    write(fresh, "not other");
    // An hour ahead stands for a file that changed after the check began. Its content does not
    // match its name, so only its time can save it.
    fs::last_write_time(fresh, fs::file_time_type::clock::now() + std::chrono::hours(1));

    test::LogCapture log("file_cleanup");
    run();
    EXPECT_TRUE(fs::exists(good));
    EXPECT_TRUE(fs::exists(goodZip));
    EXPECT_TRUE(fs::exists(fs::path(goodZip).replace_extension() / "inside.txt"));
    EXPECT_FALSE(fs::exists(corrupted));
    EXPECT_FALSE(fs::exists(fs::path(corrupted).replace_extension()));
    EXPECT_FALSE(fs::exists(misnamed));
    EXPECT_TRUE(fs::exists(deps / "a folder" / "x.bin"));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(log.contains(core::LogLevel::warning, core::toUtf8(corrupted.filename()) + " corrupted, deleting..."));
    // Folders go or stay with their archive and are never read themselves, nor are the files
    // inside them.
    for (const auto& name : files->hashed) {
        EXPECT_NE(name, "a folder");
        EXPECT_NE(name, "x.bin");
    }
}

// What a download or a take's unpack cut short by a kill leaves in the store
// goes at the next start; what this run is writing now stays.
TEST_F(IntegrityTest, TemporaryNamesLeftByAnEarlierRunAreRemoved)
{
    const fs::path good = storeFile("good content", ".tar_zst");
    // temporarySibling makes the name under which an unfinished download or unpack lies next to
    // its target, so the check can tell it by the name alone.
    const fs::path partFile = sync::temporarySibling(deps / (hexMd5("a zip") + "[Quorvel].zip"));
    write(partFile, "half a download");
    const fs::path partFolder = sync::temporarySibling(deps / hexMd5("a zip"));
    write(partFolder / "frames" / "0001.png", "half an unpack");
    const fs::path fresh = sync::temporarySibling(deps / hexMd5("other"));
    write(fresh / "0001.png", "being unpacked now");
    // Set last and on the folder itself, because writing the picture into it would change the
    // folder's time again.
    fs::last_write_time(fresh, fs::file_time_type::clock::now() + std::chrono::hours(1));

    run();
    EXPECT_TRUE(fs::exists(good));
    // Written a moment ago, but still before the check began, which is enough to count as left
    // over from an earlier run.
    EXPECT_FALSE(fs::exists(partFile));
    EXPECT_FALSE(fs::exists(partFolder));
    EXPECT_TRUE(fs::exists(fresh / "0001.png"));
}

TEST_F(IntegrityTest, AFileThatCannotBeReadEndsTheCheckAndEarlierVerdictsStay)
{
    // "0..." sorts first, "f..." last.
    const fs::path early = deps / (std::string(32, '0') + "[Quorvel].json");
    write(early, "not its checksum");
    const fs::path unreadable = deps / (std::string(32, '5') + "[Quorvel].json");
    write(unreadable, "cannot be read");
    const fs::path late = deps / (std::string(32, 'f') + "[Quorvel].json");
    write(late, "not its checksum either");
    // The file in the middle of the order fails, so there is one file that was judged before it
    // and one that comes after.
    files->failMd5 = {core::toUtf8(unreadable.filename())};
    // A file that cannot be read is not taken for corrupted. The error goes to the caller and the
    // file stays.
    EXPECT_THROW(run(), core::FileSystemError);
    EXPECT_FALSE(fs::exists(early));
    EXPECT_TRUE(fs::exists(unreadable));
    // Its checksum is wrong as well, so its survival shows that the check ended at the failure and
    // did not merely skip one file.
    EXPECT_TRUE(fs::exists(late));
}

TEST_F(IntegrityTest, AMissingStoreIsNothingToCheck)
{
    // As on a first start, before anything was downloaded: the check has to return quietly and
    // hash nothing.
    fs::remove_all(deps);
    EXPECT_NO_THROW(run());
    EXPECT_TRUE(files->hashed.empty());
}

} // namespace
} // namespace qh::app
