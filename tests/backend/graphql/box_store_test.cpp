/*
 * Exercises the SQLite-backed store of JSON objects and the repository that owns one: reopening,
 * snapshots, refused values, damaged files and failing writes. Many tests write through one box,
 * release it and open another on the same folder, so the second can know only what reached the
 * file. Failures come from a callback handed to open or from rows written straight into the
 * database.
 */
#include "backend/graphql/box_store.h"
#include "backend/graphql/storage_repository.h"
#include "core/files/path_text.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

namespace qh::backend::graphql {
namespace {

using core::Json;

TEST(BoxStore, EntriesSurviveAReopenAndDeletesAndClearsToo)
{
    test::TempHome home;
    {
        auto box = BoxStore::open(home.path(), "graphql");
        EXPECT_EQ(box->file(), home.path() / "graphql" / "graphql.sqlite");
        // Put in as b, a, c, yet keys() answers in sorted order: a, b once c is gone. Deleting a
        // key that was never there is no error.
        box->putAll({{"b", Json{{"x", 1}}}, {"a", Json{{"y", "é"}}}, {"c", Json::object()}});
        box->put("b", Json{{"x", 2}});
        box->deleteKeys({"c", "never-there"});
        EXPECT_EQ(box->keys(), (std::vector<std::string>{"a", "b"}));
    }
    {
        auto box = BoxStore::open(home.path(), "graphql");
        EXPECT_EQ(box->keys(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(box->get("b"), (Json{{"x", 2}}));
        EXPECT_EQ(box->get("a"), (Json{{"y", "é"}}));
        EXPECT_EQ(box->get("c"), std::nullopt);
        box->clear();
        EXPECT_EQ(box->size(), 0u);
    }
    EXPECT_EQ(BoxStore::open(home.path(), "graphql")->size(), 0u);
}

// A snapshot is read on a worker while the store goes on changing on its own
// thread: what it holds stays as it was when taken.
TEST(BoxStore, ASnapshotKeepsTheValuesOfItsMomentWhileTheStoreChanges)
{
    test::TempHome home;
    auto box = BoxStore::open(home.path(), "graphql");
    box->putAll({{"b", Json{{"x", 1}}}, {"a", Json{{"y", 1}}}});
    const auto snapshot = box->values();
    box->put("b", Json{{"x", 2}});
    box->deleteKeys({"a"});
    box->put("c", Json{{"z", 3}});
    ASSERT_EQ(snapshot.size(), 2u);
    // The snapshot follows key order too, so index 0 is a and index 1 is b, although b was put
    // first.
    EXPECT_EQ(*snapshot[0], (Json{{"y", 1}}));
    EXPECT_EQ(*snapshot[1], (Json{{"x", 1}}));
    box->clear();
    EXPECT_EQ(*snapshot[1], (Json{{"x", 1}}));
    EXPECT_TRUE(box->values().empty());
}

TEST(BoxStore, AValueThatIsNoObjectIsRefusedAndNothingOfItsWriteIsKept)
{
    test::TempHome home;
    auto box = BoxStore::open(home.path(), "graphql");
    // The valid entry stands first, so an empty box afterwards shows that the whole batch is
    // dropped and not just its tail.
    EXPECT_THROW(box->putAll({{"ok", Json{{"x", 1}}}, {"bad", Json::array()}}), BoxStoreError);
    EXPECT_EQ(box->size(), 0u);
    EXPECT_EQ(BoxStore::open(home.path(), "other")->size(), 0u);
}

TEST(BoxStore, ADamagedFileStartsEmptyAndAnUnreadableEntryIsSkipped)
{
    test::TempHome home;
    // In a profile folder named outside ASCII.
    const std::filesystem::path profile = home.path() / core::pathFromUtf8("J\u00fcrgen \u00d8rsted");
    std::filesystem::create_directories(profile / "graphql");
    {
        // The stream is a temporary: it flushes and closes at the end of this statement, before
        // the box opens the file.
        std::ofstream(profile / "graphql" / "graphql.sqlite") << std::string(4096, 'x');
    }
    auto box = BoxStore::open(profile, "graphql");
    EXPECT_EQ(box->size(), 0u);
    box->put("good", Json{{"x", 1}});
    // Releases the box first, so the rows below come from another connection and are met only at
    // the next open.
    box.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(core::fileApiName(profile / "graphql" / "graphql.sqlite").c_str(), &db), SQLITE_OK);
    // The row torn is JSON cut off in the middle, and list is valid JSON but an array; neither may
    // appear among the keys.
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO entries VALUES ('torn', '{\"x\":'), ('list', '[1]')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    box = BoxStore::open(profile, "graphql");
    EXPECT_EQ(box->keys(), std::vector<std::string>{"good"});
    box->put("torn", Json{{"x", 2}});
    box.reset();
    EXPECT_EQ(BoxStore::open(profile, "graphql")->get("torn"), (Json{{"x", 2}}));
}

// Every database access of a write fails in turn: the write reports it, and
// neither the open box nor the file keeps any of it.
TEST(BoxStore, AWriteThatFailsAtAnyStepLeavesTheBoxAsItWas)
{
    test::TempHome home;
    BoxStore::open(home.path(), "graphql")->putAll({{"a", Json{{"v", 1}}}, {"b", Json{{"v", 1}}}});
    struct Write {
        const char* name;
        std::function<void(BoxStore&)> run;
    };
    const Write writes[] = {
        {"putAll", [](BoxStore& b) { b.putAll({{"a", Json{{"v", 2}}}, {"c", Json{{"v", 2}}}}); }},
        {"deleteKeys", [](BoxStore& b) { b.deleteKeys({"a", "b"}); }},
        {"clear", [](BoxStore& b) { b.clear(); }},
    };
    for (const Write& w : writes) {
        // Each round fails one access later than the last. If a write needs three accesses, rounds
        // 1 to 3 fail and round 4 succeeds, which ends the loop.
        for (int failAt = 1;; ++failAt) {
            SCOPED_TRACE(std::string(w.name) + " failing at access " + std::to_string(failAt));
            int accesses = 0;
            bool armed = false;
            // Accesses count only while armed, so those made by opening do not shift the
            // numbering. The callback refers to accesses and armed, which are therefore declared
            // before the box and outlive it.
            auto box = BoxStore::open(home.path(), "graphql", [&](std::string_view) {
                return armed && ++accesses == failAt ? SQLITE_IOERR : 0;
            });
            armed = true;
            bool failed = false;
            try {
                w.run(*box);
            } catch (const BoxStoreError&) {
                failed = true;
            }
            // Disarmed before the checks, so that neither the reads nor the restoring writes below
            // can be made to fail.
            armed = false;
            if (!failed) {
                // Past the last access: every step has been failed once. Undo the write.
                box->clear();
                box->putAll({{"a", Json{{"v", 1}}}, {"b", Json{{"v", 1}}}});
                break;
            }
            EXPECT_EQ(box->keys(), (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(box->get("a"), (Json{{"v", 1}}));
            box.reset();
            auto reopened = BoxStore::open(home.path(), "graphql");
            EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(reopened->get("a"), (Json{{"v", 1}}));
        }
    }
}

TEST(StorageRepository, TheBoxIsReadOnlyAfterInitialisation)
{
    test::TempHome home;
    StorageRepository repo;
    EXPECT_THROW(repo.graphqlCacheBox(), std::logic_error);
    EXPECT_THROW(repo.clearAllBoxes(), std::logic_error);
    repo.initialize(home.path());
    repo.graphqlCacheBox().put("k", Json{{"v", 1}});
    repo.clearAllBoxes();
    EXPECT_EQ(repo.graphqlCacheBox().size(), 0u);
}

TEST(StorageRepository, AFolderThatCannotBeMadeFailsInitialisation)
{
    test::TempHome home;
    std::ofstream(home.path() / "file") << "x";
    StorageRepository repo;
    // A regular file stands where the parent folder should be, so no folder can be created beneath
    // it.
    EXPECT_THROW(repo.initialize(home.path() / "file"), BoxStoreError);
    EXPECT_FALSE(repo.isInitialized());
}

} // namespace
} // namespace qh::backend::graphql
