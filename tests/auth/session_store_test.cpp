/*
 * Exercises the file-backed session store on real files in temporary folders. Each step is a
 * coroutine task driven to its end by runTask with a five second limit, so a save has finished
 * before its file is looked at. The tests share no state, since each makes its own home and store.
 * The last one checks the JSON conversion alone, without a file.
 */
#include "auth/session_store.h"

#include "support/flush_log.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qh::auth {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(OwnerOnlyFileSessionStore, KeepsTheSessionReadableByTheOwnerOnly)
{
    test::TempHome home;
    const fs::path file = home.path() / "fresh" / "session.json";
    // Neither the folder nor the file exists yet, and a load then gives no session instead of an
    // error.
    OwnerOnlyFileSessionStore store(file);
    EXPECT_EQ(test::runTask(store.load(), 5s), std::nullopt);

    const StoredSession kept{"creator-1", "rt-secret", false};
    test::runTask(store.save(kept), 5s);
    // The mask keeps just the permission bits, so the comparison is exact: 0600 for the file here
    // and 0700 for its folder below.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test::runTask(store.load(), 5s), kept);

    // A later save replaces the whole file and keeps the mode.
    const StoredSession rotated{"creator-1", "rt-rotated", false};
    test::runTask(store.save(rotated), 5s);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::runTask(store.load(), 5s), rotated);

    test::runTask(store.clear(), 5s);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(test::runTask(store.load(), 5s), std::nullopt);
    test::runTask(store.clear(), 5s); // nothing to clear is no failure
}

TEST(OwnerOnlyFileSessionStore, ASavedSessionSurvivesAPowerCut)
{
    test::TempHome home;
    const fs::path file = home.path() / "session.json";
    OwnerOnlyFileSessionStore store(file);
    test::runTask(store.save({"creator-1", "rt-old", false}), 5s);
    // The log starts after the first save, so a flush made by that save cannot satisfy the check
    // on the second one.
    test::FlushLog log(file);
    test::runTask(store.save({"creator-1", "rt-rotated", false}), 5s);
    EXPECT_TRUE(log.flushed(file.parent_path(), true)) << "the folder was not flushed after the rename";
}

TEST(OwnerOnlyFileSessionStore, AFileThatDoesNotReadIsForgotten)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "refresh=rt"},
        {"not an object", "[\"creator-1\"]"},
        {"no refresh token", R"({"uid":"u","anonymous":true})"},
        {"empty refresh token", R"({"uid":"u","refresh_token":"","anonymous":true})"},
        {"uid of the wrong type", R"({"uid":7,"refresh_token":"rt","anonymous":true})"},
        {"anonymous flag missing", R"({"uid":"u","refresh_token":"rt"})"},
    };
    // Each case gets its own home, because the store is expected to delete the file it could not
    // read.
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        test::TempHome home;
        const fs::path file = home.path() / "session.json";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the load.
        std::ofstream(file) << text;
        OwnerOnlyFileSessionStore store(file);
        EXPECT_EQ(test::runTask(store.load(), 5s), std::nullopt);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST(OwnerOnlyFileSessionStore, AFolderThatCannotBeMadeIsAFailure)
{
    test::TempHome home;
    // A regular file takes the folder's place, so creating the parent folder must fail whatever
    // rights the user running the test has.
    std::ofstream(home.path() / "blocker") << "a file where the folder should be";
    OwnerOnlyFileSessionStore store(home.path() / "blocker" / "session.json");
    EXPECT_THROW(test::runTask(store.save(StoredSession{"u", "rt", true}), 5s), std::runtime_error);
}

TEST(SessionJson, ReadsBackWhatItWrites)
{
    // The quotes and the backslash have to be escaped in the JSON, so a writer that pasted the
    // token in as it is would fail here.
    const StoredSession s{"anon-1", "rt \"quoted\" \\ value", true};
    EXPECT_EQ(sessionFromJson(sessionToJson(s)), s);
}

} // namespace
} // namespace qh::auth
