/*
 * Opens the cache database through its provider, which looks up a folder and writes a layout
 * marker to the preferences on first use and then gives every caller the same instance. The
 * fixture supplies both steps as coroutines that can be delayed, counted or made to fail, and
 * runTask drives each request to its end. The tests cover simultaneous first use, a failure that
 * stays, reading back after a reopening, the wiring through the container and clearing at
 * sign-out. Database pointers are used only while their provider is alive.
 */
#include "cache/cache_database_provider.h"

#include "cache_test_support.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/provider.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <map>
#include <stdexcept>

using namespace qh;
using namespace qh::cache;
using namespace qh::cache::test;
namespace fs = std::filesystem;
using qh::test::runTask;

namespace {

// Answers after a turn of the event loop, as a real folder lookup would.
QCoro::Task<void> nextTurn()
{
    // The wait really suspends, so a second caller can arrive while the first opening is still
    // pending.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
}

class CacheDatabaseProviderTest : public ::testing::Test {
protected:
    // Both callbacks capture the fixture and read its flags when they run, so a test can switch a
    // fault on or off after building the provider. The provider must not outlive the fixture.
    CacheDatabaseProvider::Options options()
    {
        CacheDatabaseProvider::Options o;
        o.folder = [this]() -> QCoro::Task<fs::path> {
            ++folderCalls;
            co_await nextTurn();
            if (folderFails) {
                throw std::runtime_error("no support folder");
            }
            // A copy: returning the member by name lets clang 16 move it away.
            fs::path answer = folder;
            co_return answer;
        };
        // Key and value are taken by value, so the coroutine keeps its own copies across the wait.
        o.writePreference = [this](std::string key, std::int64_t value) -> QCoro::Task<void> {
            co_await nextTurn();
            if (preferencesFail) {
                throw std::runtime_error("preferences unavailable");
            }
            preferences[key] = value;
        };
        return o;
    }

    qh::test::TempHome home;
    // The nested folders are not created here, so the opening has to make them. home is declared
    // first because this initialiser uses it.
    fs::path folder = home.sub("support") / "nested" / "cache_db";
    int folderCalls = 0;
    bool folderFails = false;
    bool preferencesFail = false;
    std::map<std::string, std::int64_t> preferences;
};

// Both requests are made before either is awaited, and QCoro tasks start when called, so the
// second one meets an opening already under way.
QCoro::Task<std::pair<CacheDatabase*, CacheDatabase*>> askTwiceAtOnce(CacheDatabaseProvider& p)
{
    auto first = p.database();
    auto second = p.database();
    CacheDatabase* a = co_await std::move(first);
    CacheDatabase* b = co_await std::move(second);
    co_return std::make_pair(a, b);
}

TEST_F(CacheDatabaseProviderTest, TheFirstUseOpensOnceForEveryoneAndWritesTheLayoutMarker)
{
    // An older marker is already present: the opening must replace 3 with 4, not keep it.
    preferences[CacheDatabaseProvider::layoutMarkerKey("db")] = 3;
    LogCapture log;
    CacheDatabaseProvider provider(options());
    EXPECT_EQ(folderCalls, 0); // nothing happens before the first use
    EXPECT_FALSE(fs::exists(folder));

    const auto [a, b] = runTask(askTwiceAtOnce(provider));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(folderCalls, 1);
    EXPECT_TRUE(fs::is_regular_file(folder / "db.sqlite"));
    EXPECT_EQ(preferences, (std::map<std::string, std::int64_t>{{"cacheLayout_db_version", 4}}));
    // Two lines for two callers show that the opening ran once; a second run would have logged
    // four.
    EXPECT_EQ(log.lines(core::LogLevel::info, "cache_database").size(), 2u); // opening, opened

    CacheDatabase* later = runTask(provider.database());
    EXPECT_EQ(later, a);
    EXPECT_EQ(folderCalls, 1);
}

TEST_F(CacheDatabaseProviderTest, AFailedOpeningIsTheAnswerForTheRestOfTheRun)
{
    struct Case {
        const char* name;
        bool folderFails;
        bool preferencesFail;
    };
    for (const Case& c : {Case{"folder", true, false}, Case{"preferences", false, true}}) {
        SCOPED_TRACE(c.name);
        folderFails = c.folderFails;
        preferencesFail = c.preferencesFail;
        folderCalls = 0;
        CacheDatabaseProvider provider(options());
        EXPECT_THROW(runTask(provider.database()), std::runtime_error);
        // The faults are lifted before the second request, which must still throw: the first
        // failure is remembered. The single folder call shows that nothing was tried again. The
        // second case also shows that a failed marker write fails the whole opening.
        folderFails = preferencesFail = false;
        EXPECT_THROW(runTask(provider.database()), std::runtime_error);
        EXPECT_EQ(folderCalls, 1);
    }
}

TEST_F(CacheDatabaseProviderTest, RecordsOfAnEarlierRunAreReadBack)
{
    {
        // The inner scope ends the first provider before the second opens the same folder, so the
        // record can only come from disk.
        CacheDatabaseProvider provider(options());
        CacheDatabase* db = runTask(provider.database());
        db->takeWrappers().put(take(1, 7, "DefaultTakeStatus"));
    }
    CacheDatabaseProvider provider(options());
    CacheDatabase* db = runTask(provider.database());
    EXPECT_EQ(db->takeWrappers().get(1)->statusType, "DefaultTakeStatus");
}

TEST_F(CacheDatabaseProviderTest, TheRunsInstanceOpensInTheCacheFolderAndMarksThePreferences)
{
    auto prefs = std::make_shared<core::InMemoryPreferences>();
    const core::Instant now = at(1'700'000'000'000'000);
    core::ProviderContainer container;
    // The overrides are registered before the first read, so the provider is built on the
    // temporary folders, the in-memory preferences and the fixed clock.
    container.overrideWith(core::foldersProvider, [&](core::Ref&) {
        return std::make_unique<core::Folders>(core::FolderRoots{home.path() / "support", home.path() / "cache",
                                                                 home.path() / "docs", home.path() / "systmp",
                                                                 home.path() / "config"});
    });
    container.overrideWith(core::preferencesSourceProvider,
                           [&](core::Ref&) { return std::make_unique<core::PreferencesSource>(prefs); });
    container.overrideWith(core::clockProvider,
                           [&](core::Ref&) { return std::make_unique<core::FakeClock>(now); });

    const auto provider = container.read(cacheDatabaseProvider);
    EXPECT_EQ(container.read(cacheDatabaseProvider), provider);
    CacheDatabase* db = runTask(provider->database());
    EXPECT_EQ(db->file().parent_path(), container.read(core::foldersProvider)->cacheDatabaseDirectory());
    EXPECT_EQ(db->file().parent_path().parent_path(), home.path() / "support");
    EXPECT_EQ(prefs->getInt(CacheDatabaseProvider::layoutMarkerKey("db")), CacheDatabaseProvider::kLayoutMarker);

    auto v = ComposableVersionWrapper{.id = 1, .uid = "v", .data = "{}"};
    // The instant passed here is at(5), but fullCacheStoredAt must equal the clock's now, so the
    // storing time comes from the injected clock and not from the caller.
    db->composableVersionWrappers().putFull(v, at(5));
    EXPECT_EQ(db->composableVersionWrappers().get(1)->fullCacheStoredAt, now);
}

TEST_F(CacheDatabaseProviderTest, ClearingAtSignOutEmptiesTheLiveInstanceWhichStaysOpen)
{
    CacheDatabaseProvider provider(options());
    CacheDatabase* db = runTask(provider.database());
    db->takeWrappers().put(take(1, 7, "DefaultTakeStatus"));
    db->composableWrappers().put({.id = 1, .uid = "c", .name = "n", .data = "{}"});

    // Clearing removes the records and not the instance: pointers obtained earlier stay usable, as
    // the equality below checks.
    runTask(clearCacheDatabase(provider));

    CacheDatabase* after = runTask(provider.database());
    EXPECT_EQ(after, db);
    EXPECT_EQ(after->takeWrappers().count(), 0);
    EXPECT_EQ(after->composableWrappers().count(), 0);
    // The next account writes into the same instance.
    after->composableWrappers().put({.id = 2, .uid = "c", .name = "n", .data = "{}"});
    EXPECT_EQ(after->composableWrappers().count(), 1);
}

} // namespace
