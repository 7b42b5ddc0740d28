// The write-ahead log's checkpoints leave the committing thread: seen
// through a VFS that wraps the default one and notes which thread syncs.

#include "cache/cache_database.h"
#include "cache/sqlite.h"
#include "core/files/path_text_utf8.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using qh::cache::sql::Connection;
namespace fs = std::filesystem;

// Syncs by thread, and opens refused from any thread but the test's.
struct Watch {
    std::thread::id testThread;
    std::atomic<std::thread::id> writerThread{};
    std::atomic<int> syncsOnTestThread{0};
    std::atomic<int> syncsOnWriterThread{0};
    std::atomic<int> syncsElsewhere{0};
    std::atomic<bool> refuseOtherThreads{false};
};
Watch g_watch;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_shim;
sqlite3_io_methods g_methods;

struct ShimFile {
    sqlite3_file base; // the io methods of the shim
    sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f)->real;
}

int shimSync(sqlite3_file* f, int flags)
{
    const int rc = realOf(f)->pMethods->xSync(realOf(f), flags);
    const auto self = std::this_thread::get_id();
    (self == g_watch.testThread ? g_watch.syncsOnTestThread : g_watch.syncsElsewhere)++;
    if (self == g_watch.writerThread.load()) {
        g_watch.syncsOnWriterThread++;
    }
    return rc;
}

int shimClose(sqlite3_file* f)
{
    sqlite3_file* real = realOf(f);
    const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    sqlite3_free(real);
    return rc;
}

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    if (g_watch.refuseOtherThreads && std::this_thread::get_id() != g_watch.testThread) {
        f->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_base->szOsFile));
    std::memset(shim->real, 0, g_base->szOsFile);
    const int rc = g_base->xOpen(g_base, name, shim->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        sqlite3_free(shim->real);
        f->pMethods = nullptr;
        return rc;
    }
    // Every method but sync and close goes straight to the real file.
    static std::once_flag once;
    std::call_once(once, [&] {
        const sqlite3_io_methods& r = *shim->real->pMethods;
        g_methods = r;
        g_methods.xClose = shimClose;
        g_methods.xSync = shimSync;
#define QH_FORWARD(method, ...)                                                                                        \
    g_methods.method = [](sqlite3_file* file, auto... args) {                                                          \
        return realOf(file)->pMethods->method(realOf(file), args...);                                                  \
    }
        QH_FORWARD(xRead);
        QH_FORWARD(xWrite);
        QH_FORWARD(xTruncate);
        QH_FORWARD(xFileSize);
        QH_FORWARD(xLock);
        QH_FORWARD(xUnlock);
        QH_FORWARD(xCheckReservedLock);
        QH_FORWARD(xFileControl);
        QH_FORWARD(xShmMap);
        QH_FORWARD(xShmLock);
        QH_FORWARD(xFetch);
        QH_FORWARD(xUnfetch);
#undef QH_FORWARD
        g_methods.xSectorSize = [](sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); };
        g_methods.xDeviceCharacteristics = [](sqlite3_file* file) {
            return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
        };
        g_methods.xShmBarrier = [](sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); };
        g_methods.xShmUnmap = [](sqlite3_file* file, int del) {
            return realOf(file)->pMethods->xShmUnmap(realOf(file), del);
        };
    });
    f->pMethods = &g_methods;
    return SQLITE_OK;
}

class CheckpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_base = sqlite3_vfs_find(nullptr);
        g_shim = *g_base;
        g_shim.zName = "sync-watch";
        g_shim.szOsFile = sizeof(ShimFile);
        g_shim.pAppData = nullptr;
        g_shim.xOpen = shimOpen;
        ASSERT_EQ(sqlite3_vfs_register(&g_shim, 1), SQLITE_OK);
        g_watch.testThread = std::this_thread::get_id();
        g_watch.syncsOnTestThread = 0;
        g_watch.syncsElsewhere = 0;
        g_watch.syncsOnWriterThread = 0;
        g_watch.writerThread = std::thread::id{};
        g_watch.refuseOtherThreads = false;
    }
    void TearDown() override { sqlite3_vfs_unregister(&g_shim); }

    std::unique_ptr<Connection> open()
    {
        auto c = std::make_unique<Connection>(file());
        // As the app's connections: a lock the checkpoint takes for a moment is waited for.
        sqlite3_busy_timeout(c->handle(), 5000);
        c->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v BLOB)");
        c->checkpointOnWorker();
        g_watch.syncsOnTestThread = 0;
        return c;
    }

    // Commits of about four pages each, until `pages` pages went to the log.
    static void commit(Connection& c, int pages)
    {
        for (int i = 0; i < pages / 4; ++i) {
            c.exec("INSERT INTO t (v) VALUES (randomblob(16000))");
        }
    }

    fs::path file() const { return home.sub("db") / "wal.sqlite"; }

    // SQLite's threshold for a checkpoint, in frames of the log.
    static constexpr std::uint32_t kThresholdPages = 1000;

    // Until no checkpoint is due, as the shared log index says (its header's
    // last frame at byte 16, the checkpoint's copied count at byte 96, both
    // in the machine's order): the log's last frame has been copied into the
    // file, or, after a burst of more than the threshold, the log started
    // over during it and holds fewer frames than the threshold, which asks
    // for no checkpoint. The second is how a burst ends when the worker has
    // caught up with it before its last commits.
    bool waitNothingDue() const
    {
        const auto until = std::chrono::steady_clock::now() + qh::test::scaledTimeout(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(qh::core::withSuffix(file(), "-shm"), std::ios::binary);
            char index[100] = {};
            if (in.read(index, sizeof index)) {
                std::uint32_t lastFrame = 0;
                std::uint32_t copied = 0;
                std::memcpy(&lastFrame, index + 16, 4);
                std::memcpy(&copied, index + 96, 4);
                if (lastFrame == copied || lastFrame < kThresholdPages) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::uintmax_t logSize() const
    {
        std::error_code ec;
        const auto size = fs::file_size(qh::core::withSuffix(file(), "-wal"), ec);
        return ec ? 0 : size;
    }

    qh::test::TempHome home;
};

TEST_F(CheckpointTest, AFullLogIsCheckpointedOnAnotherThreadAndStartsOverBetweenBursts)
{
    fs::create_directories(file().parent_path());
    auto c = open();
    // Bursts of commits with pauses between them, as the app writes: each
    // fills the log past SQLite's checkpoint threshold.
    constexpr int kBursts = 10;
    constexpr int kBurstPages = 1200;
    for (int burst = 0; burst < kBursts; ++burst) {
        commit(*c, kBurstPages);
        ASSERT_TRUE(waitNothingDue()) << "burst " << burst;
    }

    // The checkpoints' syncs (the log's before it is copied, the file's
    // after) all ran elsewhere; a commit syncs only the log's new header
    // when the log starts over, which takes a threshold's worth of pages.
    EXPECT_LE(g_watch.syncsOnTestThread.load(), kBursts * kBurstPages / int(kThresholdPages))
        << "a commit waited on a checkpoint's syncs";
    EXPECT_GE(g_watch.syncsElsewhere.load(), 2 * kBursts);
    EXPECT_LT(logSize(), std::uintmax_t(kBursts * kBurstPages) * 4096 / 3) << "the log never started over";
    c.reset();
    EXPECT_EQ(logSize(), 0u) << "the last connection to close removes the log";
}

TEST_F(CheckpointTest, AWriterThatNeverPausesStillKeepsTheLogBounded)
{
    fs::create_directories(file().parent_path());
    auto c = open();
    constexpr int kPages = 24000;
    commit(*c, kPages);
    EXPECT_LT(logSize(), std::uintmax_t(kPages) * 4096 / 2);
}

TEST_F(CheckpointTest, WhenTheWorkerCannotOpenTheFileTheCommitCheckpointsItself)
{
    fs::create_directories(file().parent_path());
    g_watch.refuseOtherThreads = true;
    auto c = open();
    constexpr int kPages = 6000;
    commit(*c, kPages);

    EXPECT_GT(g_watch.syncsOnTestThread.load(), 0);
    EXPECT_EQ(g_watch.syncsElsewhere.load(), 0);
    EXPECT_LT(logSize(), std::uintmax_t(kPages) * 4096 / 3);
}

TEST_F(CheckpointTest, ACheckpointOfItsOwnWhileHoldingTheWorkerNeverMeetsItsLock)
{
    fs::create_directories(file().parent_path());
    auto c = open();
    for (int round = 0; round < 8; ++round) {
        // Just past the threshold, so the worker has only started.
        commit(*c, 1100);
        const auto held = c->holdCheckpoints();
        // Its first column says whether it met a lock.
        EXPECT_EQ(c->queryText("PRAGMA wal_checkpoint(TRUNCATE)"), "0") << "round " << round;
        EXPECT_EQ(logSize(), 0u) << "round " << round;
    }
}

// The cache's own thread commits the live updates' puts through a connection
// of its own: its commits leave the checkpoints to the worker as well, so a
// read on the UI thread during a burst never waits on a checkpoint's syncs.
TEST_F(CheckpointTest, TheCacheWritersCommitsLeaveTheCheckpointsToTheWorker)
{
    qh::cache::CacheDatabaseOptions options;
    options.folder = file().parent_path();
    options.name = "behind";
    // The statements the cache's thread runs name that thread.
    options.faultInjector = [](std::string_view) {
        if (std::this_thread::get_id() != g_watch.testThread) {
            g_watch.writerThread = std::this_thread::get_id();
        }
        return 0;
    };
    auto db = qh::cache::CacheDatabase::open(options);
    auto scenes = db->composableWrappers();
    const std::string pad(16000, 'p');
    constexpr int kBursts = 6;
    constexpr int kBurstPuts = 300; // about four pages each
    std::int64_t id = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
        for (int i = 0; i < kBurstPuts; ++i) {
            ++id;
            qh::cache::ComposableWrapper columns{.id = id, .uid = "c" + std::to_string(id), .name = "Scene"};
            scenes.putBehindFromData(columns, qh::core::Json{{"pad", pad}, {"n", id}});
        }
        ASSERT_EQ(scenes.count(), id); // waits for the burst to be in the file
    }
    EXPECT_NE(g_watch.writerThread.load(), std::thread::id{});
    // A commit syncs only the log's new header when the log starts over.
    EXPECT_LE(g_watch.syncsOnWriterThread.load(), kBursts * kBurstPuts * 4 / int(kThresholdPages))
        << "a commit of the cache's thread waited on a checkpoint's syncs";
    EXPECT_GT(g_watch.syncsElsewhere.load() - g_watch.syncsOnWriterThread.load(), 0);
}

} // namespace
