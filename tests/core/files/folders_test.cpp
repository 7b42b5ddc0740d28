/*
 * Checks which paths Folders derives from a set of root folders, and when it creates, empties or
 * refuses them. Each test builds its roots below a temporary home and passes them to a Folders
 * object, whose lifetime stands for one run of the app: the temporary folder is emptied on first
 * use and a failure is kept as long as the object lives. A second Folders over the same roots
 * therefore plays the next run. The last tests cover the platform's own roots and the lock that
 * admits one instance.
 */
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/path_text.h"
#include "core/files/single_instance_lock.h"
#include "support/refusing_file_operations.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <memory>

using namespace qh::core;
namespace fs = std::filesystem;

namespace {

// The roots are only names at first and roots() creates none of them, so a test can put a file or
// a leftover folder in place before Folders looks there.
class FoldersTest : public ::testing::Test {
protected:
    qh::test::TempHome home;

    FolderRoots roots() const
    {
        // Filled by position, so the order must match the members of FolderRoots.
        return FolderRoots{home.path() / "support", home.path() / "cache", home.path() / "docs",
                           home.path() / "systmp", home.path() / "config"};
    }
};

// Creates the parents but makes the last part of the path a plain file, which also lets a test
// block a folder's place.
void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

} // namespace

TEST_F(FoldersTest, LayoutUnderTheRoots)
{
    Folders f(roots());
    const fs::path support = home.path() / "support";
    const fs::path cache = home.path() / "cache";
    const fs::path docs = home.path() / "docs";
    struct Case {
        const char* label;
        fs::path got;
        fs::path expected;
        bool created;
    };
    // Building the table calls the getters, so the folders exist by the time the loop looks for
    // them. The image cache is the exception: its getter only names the path, and
    // ownImageCachePath() creates it.
    const Case cases[] = {
        {"deps", f.depsPath(), support / "deps", true},
        {"blend files", f.blenderFilePath(), support / "blend_files", true},
        {"logs", f.persistedLogDirectory(), support / "logs", true},
        {"cache database", f.cacheDatabaseDirectory(), support / "local_cache", true},
        {"graphql cache", f.graphqlCachePath(), cache / "graphql_cache", true},
        {"tmp", f.tmpDirectory(), cache / "tmp", true},
        {"tmp downloads", f.tmpDownloadDirectory(), cache / "tmp" / "downloads", true},
        {"tmp logs", f.tmpLogDirectory(), cache / "tmp" / "logs", true},
        {"scenes", f.scenesFolder(), docs / "Quorvel" / "Scenes", true},
        {"backups", f.backupScenesFolder(), docs / "Quorvel" / "Scene Backups", true},
        {"image cache", f.imageCachePath(), home.path() / "systmp" / "cacheimage", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got, c.expected);
        EXPECT_EQ(fs::is_directory(c.got), c.created);
    }
    EXPECT_EQ(f.pluginConnectionLogPath("abc-1"), support / "logs" / "abc-1.txt");
    EXPECT_EQ(f.tempPluginConnectionLogPath("abc-1"), cache / "tmp" / "logs" / "abc-1.txt");
    // Pins the name for one key, so a change in naming, which would lose every image cached so
    // far, fails here.
    EXPECT_EQ(f.getCachedImagePath("k_1"),
              home.path() / "systmp" / "cacheimage" / "1bdfdabfb7ccb3ecd072390b4f954b97ccb686ade76289f056d4630fd427c804");
    // A name from outside never leaves its folder.
    EXPECT_EQ(f.pluginConnectionLogPath("../../evil").parent_path(), support / "logs");
}

TEST_F(FoldersTest, ImageCacheFilesAreNamedByTheHashOfTheirKey)
{
    Folders f(roots());
    // Keys that one sanitiser would map to one name, and keys that climb out.
    const char* keys[] = {"a/b", "a_b", "a\\b", "a:b", "..", "../../etc/passwd", "", "cdn.net_x.jpg_asset_card"};
    std::set<fs::path> files;
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        const fs::path p = f.getCachedImagePath(k);
        EXPECT_EQ(p.parent_path(), f.imageCachePath());
        // The length does not depend on the key: the empty one gets 64 characters as well.
        EXPECT_EQ(qh::core::toUtf8(p.filename()).size(), 64u);
        files.insert(p);
    }
    // A set drops duplicates, so two keys that shared a file would make the count too small.
    EXPECT_EQ(files.size(), std::size(keys));
    // The same key must lead back to the same file, or a cached image would never be found again.
    EXPECT_EQ(f.getCachedImagePath("a/b"), f.getCachedImagePath("a/b"));
}

#ifndef _WIN32
TEST_F(FoldersTest, ImageCacheFolderIsTheOwnersOnly)
{
    const fs::path folder = home.path() / "systmp" / "cacheimage";
    // The mask also keeps the set-id and sticky bits, so a stray one fails the comparison with
    // owner_all.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    {
        Folders f(roots());
        EXPECT_EQ(f.ownImageCachePath(), folder);
        EXPECT_EQ(mode(folder), fs::perms::owner_all);
    }
    {
        // One left open by an earlier run is closed.
        fs::permissions(folder, fs::perms::all);
        Folders f(roots());
        EXPECT_EQ(f.ownImageCachePath(), folder);
        EXPECT_EQ(mode(folder), fs::perms::owner_all);
    }
    {
        // A link placed there by someone else is never followed.
        fs::remove(folder);
        fs::create_directories(home.path() / "elsewhere");
        fs::create_directory_symlink(home.path() / "elsewhere", folder);
        Folders f(roots());
        EXPECT_THROW(f.ownImageCachePath(), FileSystemError);
        // Removes the link itself, not the folder it points to.
        fs::remove(folder);
    }
    if (::geteuid() == 0) {
        // Another user's folder (only a test run by root can make one).
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        Folders f(roots());
        EXPECT_THROW(f.ownImageCachePath(), FileSystemError);
    }
}
#endif

TEST_F(FoldersTest, TemporaryFolderIsEmptiedOncePerRun)
{
    const fs::path tmp = home.path() / "cache" / "tmp";
    // Has to exist before the first read of the temporary folder, as it plays the leftovers of an
    // earlier run.
    touch(tmp / "old-run" / "left.bin");
    touch(home.path() / "cache" / "graphql_cache" / "keep.db");

    auto folders = std::make_shared<Folders>(roots());
    EXPECT_EQ(qh::test::runTask(tmpDirectoryAsync(folders)), tmp);
    EXPECT_TRUE(fs::is_empty(tmp));
    // Lies under the same cache root, so it shows that only tmp is emptied and not the whole
    // cache.
    EXPECT_TRUE(fs::exists(home.path() / "cache" / "graphql_cache" / "keep.db"));

    // Work of this run survives later reads, through every getter.
    touch(folders->tmpDownloadDirectory() / "part");
    touch(tmp / "work.tar");
    // The emptying belongs to the first read alone. If a later getter repeated it, downloads still
    // in progress would be lost.
    EXPECT_EQ(folders->tmpDirectory(), tmp);
    EXPECT_EQ(folders->tmpLogDirectory(), tmp / "logs");
    EXPECT_TRUE(fs::exists(tmp / "downloads" / "part"));
    EXPECT_TRUE(fs::exists(tmp / "work.tar"));

    // The next run starts empty again.
    Folders nextRun(roots());
    // Here a subfolder's getter comes first, and it too must empty the whole of tmp: work.tar lies
    // outside downloads and still has to go.
    nextRun.tmpDownloadDirectory();
    EXPECT_FALSE(fs::exists(tmp / "work.tar"));
    EXPECT_TRUE(fs::is_empty(tmp / "downloads"));
}

// A Blender that outlived the app's last run may still hold its log there,
// which Windows refuses to delete: the folder is used with it, and every
// other file goes.
TEST_F(FoldersTest, TheTemporaryFolderIsUsedWithTheFilesAnotherProgramHolds)
{
    const fs::path tmp = home.path() / "cache" / "tmp";
    touch(tmp / "logs" / "blender.txt");
    touch(tmp / "logs" / "older.txt");
    touch(tmp / "downloads" / "part");
    qh::test::RefusingOperations ops;
    ScopedFileOperations installed(ops);
    // Refused under its original path, because the files are deleted in place here.
    ops.refuse(tmp / "logs" / "blender.txt", -1);

    Folders folders(roots());
    // The refused file must not turn into an exception; the getter returns the usual path.
    EXPECT_EQ(folders.tmpLogDirectory(), tmp / "logs");
    EXPECT_TRUE(fs::exists(tmp / "logs" / "blender.txt"));
    EXPECT_FALSE(fs::exists(tmp / "logs" / "older.txt"));
    EXPECT_TRUE(fs::is_empty(folders.tmpDownloadDirectory()));
}

// The emptying of a full temporary folder holds up no other folder's first
// read: the store answers while the emptying is still under way.
TEST_F(FoldersTest, OtherFoldersAnswerWhileTheTemporaryFolderIsEmptied)
{
    const fs::path tmp = home.path() / "cache" / "tmp";
    // 100 folders with 100 files each make 10,000 files, enough for the emptying to be seen while
    // it runs.
    constexpr int kFolders = 100;
    for (int i = 0; i < kFolders; ++i) {
        const fs::path run = tmp / ("run-" + std::to_string(i));
        fs::create_directories(run);
        for (int j = 0; j < 100; ++j) {
            std::ofstream(run / ("part-" + std::to_string(j))) << "x";
        }
    }
    auto folders = std::make_shared<Folders>(roots());
    std::atomic<bool> emptied = false;
    std::thread emptying([&] {
        folders->tmpDirectory();
        // Set only after tmpDirectory() has returned, so false means that the emptying is still
        // going on.
        emptied = true;
    });
    // Wait until the emptying has begun: folders of the last run are going.
    const auto entries = [&] {
        // The folder changes while it is being counted; with the error code a vanished entry ends
        // the count and throws nothing.
        std::error_code ec;
        int n = 0;
        for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
            ++n;
        }
        return n;
    };
    // Goes on as soon as fewer than 100 folders are left. Checking `emptied` as well ends the loop
    // if the other thread finishes first.
    while (!emptied && entries() == kFolders) {
        std::this_thread::yield();
    }
    EXPECT_EQ(folders->depsPath(), home.path() / "support" / "deps");
    EXPECT_FALSE(emptied) << "the store's first read waited for the temporary folder";
    // The checks before this are EXPECT, so a failed one still gets here: destroying a thread that
    // was not joined would end the whole program.
    emptying.join();
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(FoldersTest, FailuresAreKeptAndRethrown)
{
    // A plain file where the support folder should be.
    touch(home.path() / "support");
    Folders f(roots());
    EXPECT_THROW(f.depsPath(), FileSystemError);
    // The cause is gone now, yet the second read must throw as the first did and must not create
    // the folder.
    fs::remove(home.path() / "support");
    // No retry within the run.
    EXPECT_THROW(f.depsPath(), FileSystemError);
    EXPECT_FALSE(fs::exists(home.path() / "support"));
    // Other folders are not affected.
    EXPECT_NO_THROW(f.graphqlCachePath());

    // With empty roots the getters must throw; joining onto an empty path would give a relative
    // one, in whatever the working directory is.
    Folders unresolved(FolderRoots{});
    EXPECT_THROW(unresolved.tmpDirectory(), FileSystemError);
    EXPECT_THROW(unresolved.documentsPath(), FileSystemError);
    // The error has to travel through the task to whoever waits for it.
    EXPECT_THROW(qh::test::runTask(tmpDirectoryAsync(std::make_shared<Folders>(FolderRoots{}))), FileSystemError);
}

TEST_F(FoldersTest, StandardRootsComeFromThePlatform)
{
    const FolderRoots r = Folders::standardRoots();
    // The real paths differ by system and user, so only their presence is checked.
    EXPECT_FALSE(r.applicationSupport.empty());
    EXPECT_FALSE(r.cache.empty());
    EXPECT_FALSE(r.config.empty());
    EXPECT_NE(r.applicationSupport, r.cache);
}

TEST_F(FoldersTest, OnlyOneInstanceHoldsTheLock)
{
    Folders f(roots());
    auto first = SingleInstanceLock::tryAcquire(f);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::exists(home.path() / "support" / SingleInstanceLock::kFileName));
    // A lock that is taken gives null and no exception, even when the holder is in the same
    // process.
    EXPECT_EQ(SingleInstanceLock::tryAcquire(f), nullptr);
    // Destroying the object releases the lock, so the holder must keep it for as long as the app
    // runs.
    first.reset();
    EXPECT_NE(SingleInstanceLock::tryAcquire(f), nullptr);
}
