/*
 * Exercises an SQLite-backed record cache through its collections, then checks what the calls
 * answer against what the file holds, often read through a second, raw connection. Builders make
 * one filled record per type from an id and a uid, and typed suites run shared behaviour over the
 * record types by picking the matching collection at compile time. The fixture opens the cache in
 * a temporary home and hands it a clock, a statement fault injector and a set of shown records,
 * which a test sets up before it opens. An instance can be open once at a time, so a test that
 * reopens must first let the earlier handle go.
 */
#include "cache/cache_database.h"

#include "cache_test_support.h"
#include "core/errors.h"
#include "core/files/path_text_utf8.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace qh;
using namespace qh::cache;
using namespace qh::cache::test;
namespace fs = std::filesystem;

namespace {

// --- sample records of every collection ---

template <class R>
R sample(std::int64_t id, const std::string& uid);

// The column values are independent of the JSON text: id 2 gets contentVersion 4 while its data
// says 3. A record that comes back equal therefore shows that this column is stored as given and
// not read out of the data.
template <>
ComposableVersionWrapper sample(std::int64_t id, const std::string& uid)
{
    return {.id = id,
            .uid = uid,
            .contentVersion = id + 2,
            .data = R"({"id": )" + std::to_string(id) + R"(, "content_version": 3})",
            .createdAt = at(1'000'001),
            .updatedAt = at(2'000'002)};
}

template <>
ComposableWrapper sample(std::int64_t id, const std::string& uid)
{
    // The negative creation time and the non-ASCII description are there for the round trip: an
    // instant before the epoch and multi-byte text must come back unchanged. The uid is part of
    // the name, so two samples differ in both.
    return {.id = id,
            .uid = uid,
            .name = "Scene " + uid,
            .description = "a ünïcode description",
            .createdAt = at(-5),
            .updatedAt = at(7),
            .data = R"({"name": "Scene"})"};
}

template <>
RenderWrapper sample(std::int64_t id, const std::string& uid)
{
    // The statusType must agree with the status_type inside data, because a put derives the tag
    // from the data. If the two differed, the record read back would not equal the sample and the
    // shared equality checks would fail.
    return {.id = id,
            .uid = uid,
            .contentVersion = 2,
            .takeId = 40 + id,
            .composableVersionId = 900,
            .thumbnailId = 77,
            .createdAt = at(1),
            .updatedAt = at(2),
            .data = R"({"status": {"status_type": "RenderingRenderStatus", "rendered_frames": 3, "total_frames": 10}})",
            .statusType = "RenderingRenderStatus"};
}

template <>
TakeWrapper sample(std::int64_t id, const std::string& uid)
{
    // Starts from the support helper's take of composable 7 and fills the optional render ids, so
    // that the replacement test has values to clear. The tag repeats the status given to the
    // helper, since the stored tag comes from the data.
    TakeWrapper t = take(id, 7, "ProcessingTakeStatus");
    t.uid = uid;
    t.thumbnailRenderId = 11;
    t.defaultRenderId = 12;
    t.statusType = "ProcessingTakeStatus";
    return t;
}

template <>
WorkspaceWrapper sample(std::int64_t id, const std::string& uid)
{
    return {.id = id, .uid = uid, .name = "Team", .ownerId = 5, .createdAt = at(3), .updatedAt = at(4), .data = "{}"};
}

template <>
CreatorFullWrapper sample(std::int64_t id, const std::string& uid)
{
    // The missing name covers a null column. The firebaseUid follows the uid, so samples with
    // different uids never clash on either unique column, while two samples with the same uid
    // clash on both unless a test changes one of them.
    return {.id = id,
            .uid = uid,
            .name = std::nullopt,
            .username = "user-" + uid,
            .createdAt = at(3),
            .updatedAt = at(4),
            .data = R"({"username": "u"})",
            .firebaseUid = "fb-" + uid};
}

// Picks the collection for a record type at compile time. The last branch takes whatever type is
// not named above it, so a record type added to the typed suites needs its own branch here.
template <class R>
Collection<R> collectionOf(CacheDatabase& db)
{
    if constexpr (std::is_same_v<R, ComposableVersionWrapper>) {
        return db.composableVersionWrappers();
    } else if constexpr (std::is_same_v<R, ComposableWrapper>) {
        return db.composableWrappers();
    } else if constexpr (std::is_same_v<R, RenderWrapper>) {
        return db.renderWrappers();
    } else if constexpr (std::is_same_v<R, TakeWrapper>) {
        return db.takeWrappers();
    } else if constexpr (std::is_same_v<R, WorkspaceWrapper>) {
        return db.workspaceWrappers();
    } else {
        return db.creatorFullWrappers();
    }
}

// Reads in binary mode so that moved-aside files can be compared byte for byte, without newline
// translation. A file that cannot be opened gives an empty string rather than an error.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content and writes by the string's length, so embedded zero bytes reach the
// file too. The stream closes on return, before the cache opens what was written.
void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Changes the file through a connection of its own, past the cache, for states the collections
// cannot produce. A failed assertion leaves just this helper, so the calling test goes on after
// it.
void rawExec(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(core::fileApiName(file).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before its buffer is freed, and the connection is closed before the
    // result is asserted, so a failing statement leaks neither of them.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The fixture's state outlives each database a test opens, so a test can close and reopen the same
// folder while keeping its clock, its injector and its shown records.
class CacheDatabaseTest : public ::testing::Test {
public:
    std::unique_ptr<CacheDatabase> open(std::int64_t maxSizeMiB = 128)
    {
        CacheDatabaseOptions options;
        options.folder = folder();
        options.maxSizeMiB = maxSizeMiB;
        // The clock reads the member at each call, so moving `now` forward changes the time seen
        // by a database that is already open.
        options.clock = [this] { return now; };
        options.faultInjector = injector;
        options.shown = shown;
        return CacheDatabase::open(options);
    }
    fs::path folder() const { return home.sub("support") / "cache_db"; }
    fs::path file() const { return folder() / "db.sqlite"; }

    qh::test::TempHome home;
    // Times are microseconds: this is 1,700,000,000 seconds after the epoch. The day it falls on
    // is the one the damaged-file tests expect in the name of a file moved aside, so changing it
    // means changing those tests.
    Instant now = at(1'700'000'000'000'000);
    // Gets the text of a statement and answers an SQLite result code: 0 lets the statement run,
    // any other code makes it fail with that code. Left empty, nothing is injected.
    std::function<int(std::string_view)> injector;
    // Shared between the database and the holders a test creates, so that a record marked as shown
    // after the opening still counts when room is made.
    std::shared_ptr<ShownRecords> shown = std::make_shared<ShownRecords>();
};

// --- behaviour every collection shares ---

template <class R>
class CollectionTest : public CacheDatabaseTest {};

using Records = ::testing::Types<ComposableVersionWrapper, ComposableWrapper, RenderWrapper, TakeWrapper,
                                 WorkspaceWrapper, CreatorFullWrapper>;
// Each TYPED_TEST below runs once per type in the list. The fixture is a dependent base class
// there, which is why its members are reached through `this->`.
TYPED_TEST_SUITE(CollectionTest, Records);

TYPED_TEST(CollectionTest, PutThenGetGivesTheWholeRecordBack)
{
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    EXPECT_EQ(records.get(1), std::nullopt);

    TypeParam r = sample<TypeParam>(1, "u1");
    // Stamps come from the kind of write, never from the caller.
    TypeParam withStamps = r;
    withStamps.fullUpdatedAt = at(99);
    withStamps.fullCacheStoredAt = at(98);
    records.put(withStamps);

    // The expected value is the record without stamps, so this equality also proves that the two
    // stamps passed to put were dropped.
    EXPECT_EQ(records.get(1), r);
    EXPECT_EQ(records.get(2), std::nullopt);
    EXPECT_EQ(records.count(), 1);
}

TYPED_TEST(CollectionTest, PutReplacesTheRecordWithTheSameIdWhole)
{
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    // The row to be replaced is stored with stamps, so the equality after the plain put also shows
    // that replacing a record clears them.
    records.putFull(sample<TypeParam>(1, "old"), at(5));
    records.put(sample<TypeParam>(2, "other"));

    TypeParam replacement = sample<TypeParam>(1, "new");
    replacement.data = R"({"status": {"status_type": "x"}, "replaced": true})";
    // The new data carries the unknown status_type "x", for which the derived tag is the type's
    // own unknown tag. The expected record has to name that tag, because the comparison is made
    // with what the table holds.
    if constexpr (requires { replacement.statusType; }) {
        replacement.statusType = std::is_same_v<TypeParam, TakeWrapper> ? "UnknownTakeStatus" : "UnknownRenderStatus";
    }
    // Optional fields that the first record filled are emptied where the type has them. If put
    // merged into the old row instead of replacing it, the old values would show through in the
    // comparison.
    if constexpr (requires { replacement.description; }) {
        replacement.description.reset();
    }
    if constexpr (requires { replacement.thumbnailId; }) {
        replacement.thumbnailId.reset();
    }
    if constexpr (requires { replacement.defaultRenderId; }) {
        replacement.thumbnailRenderId.reset();
        replacement.defaultRenderId.reset();
    }
    records.put(replacement);

    EXPECT_EQ(records.get(1), replacement);
    EXPECT_EQ(records.get(2), sample<TypeParam>(2, "other"));
    EXPECT_EQ(records.count(), 2);
    // Versions are left out since their uids need not be unique. For the other types the old uid
    // must find nothing, which shows that the lookup follows the replaced row.
    if constexpr (!std::is_same_v<TypeParam, ComposableVersionWrapper>) {
        EXPECT_EQ(records.getByUid("old"), std::nullopt);
        EXPECT_EQ(records.getByUid("new"), replacement);
    }
}

TYPED_TEST(CollectionTest, FullWriteStampsAndDeltaWritesClearThem)
{
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    const TypeParam r = sample<TypeParam>(3, "u3");

    this->now = at(10'000);
    // A full write keeps two times: the caller's full-update time and the clock's time of storing.
    // The plain put that follows must clear both, and the last full write must set both anew from
    // its own argument and the moved clock.
    records.putFull(r, r.updatedAt);
    auto stored = records.get(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullUpdatedAt, r.updatedAt);
    EXPECT_EQ(stored->fullCacheStoredAt, at(10'000));

    records.put(r);
    stored = records.get(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullUpdatedAt, std::nullopt);
    EXPECT_EQ(stored->fullCacheStoredAt, std::nullopt);

    this->now = at(20'000);
    records.putFull(r, at(15));
    stored = records.get(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullUpdatedAt, at(15));
    EXPECT_EQ(stored->fullCacheStoredAt, at(20'000));
}

// A record fetched again and again (an add-on asking for its scene) is not
// written again for a stamp a moment newer: the row keeps its stamp until a
// second has passed, and any other change, a write between or a reopened
// file, is written at once.
TYPED_TEST(CollectionTest, AFullWriteOfWhatTheRowHoldsIsNotRepeatedWithinASecond)
{
    using namespace std::chrono_literals;
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    TypeParam r = sample<TypeParam>(4, "u4");
    const Instant start = at(50'000'000);
    // Reads the stamp from the table each time. A missing row makes value() throw, so a lost
    // record fails the test instead of comparing as an empty stamp.
    auto storedAt = [&] { return records.get(4).value().fullCacheStoredAt; };

    this->now = start;
    records.putFull(r, r.updatedAt);
    // 900 ms is inside the second, so the row keeps the stamp `start` although the clock has moved
    // on.
    this->now = start + 900ms;
    records.putFull(r, r.updatedAt);
    EXPECT_EQ(storedAt(), start) << "the same record a moment later";
    // Exactly one second after the stored stamp counts as passed, so the same record is written
    // again and the window starts over from here.
    this->now = start + 1s;
    records.putFull(r, r.updatedAt);
    EXPECT_EQ(storedAt(), start + 1s) << "a second later";

    // Only 500 ms have passed since the last write, so time alone would not cause one. The
    // different full-update time does, and the storing stamp moves along with it.
    this->now = start + 1500ms;
    records.putFull(r, at(77));
    EXPECT_EQ(records.get(4).value().fullUpdatedAt, at(77)) << "another full-update time";
    EXPECT_EQ(storedAt(), start + 1500ms);
    this->now = start + 1600ms;
    r.data = R"({"status": {"status_type": "x"}, "changed": true})";
    if constexpr (requires { r.statusType; }) {
        r.statusType = std::is_same_v<TypeParam, TakeWrapper> ? "UnknownTakeStatus" : "UnknownRenderStatus";
    }
    records.putFull(r, at(77));
    EXPECT_EQ(records.get(4).value().data, r.data) << "another text";
    EXPECT_EQ(storedAt(), start + 1600ms);

    // The plain put clears the stamps, so the row no longer holds what the last full write stored.
    // The same full write must reach the table 100 ms later, or the record would stay without
    // stamps.
    this->now = start + 1700ms;
    records.put(r);
    records.putFull(r, at(77));
    EXPECT_EQ(storedAt(), start + 1700ms) << "after a write without stamps";

    // The first handle must be closed before the second opens, and the collection is fetched anew
    // because the old one belongs to the closed database. The record equals the stored one and
    // just 100 ms have passed, yet it is written.
    db.reset();
    db = this->open();
    auto reopened = collectionOf<TypeParam>(*db);
    this->now = start + 1800ms;
    reopened.putFull(r, at(77));
    EXPECT_EQ(reopened.get(4).value().fullCacheStoredAt, start + 1800ms) << "after a reopen nothing is held";
}

TYPED_TEST(CollectionTest, RemoveAnswersWhetherARecordWentAway)
{
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    records.put(sample<TypeParam>(1, "a"));
    records.put(sample<TypeParam>(2, "b"));

    // The answer is true only for the removal that found the row: repeating it, or naming an id
    // that was never stored, gives false and does not throw. The neighbouring record stays as it
    // was.
    EXPECT_TRUE(records.remove(1));
    EXPECT_FALSE(records.remove(1));
    EXPECT_FALSE(records.remove(42));
    EXPECT_EQ(records.get(1), std::nullopt);
    EXPECT_EQ(records.get(2), sample<TypeParam>(2, "b"));
}

// Every table but the versions' keeps its uids unique.
template <class R>
class UniqueUidTest : public CacheDatabaseTest {};

using RecordsWithUniqueUids =
    ::testing::Types<ComposableWrapper, RenderWrapper, TakeWrapper, WorkspaceWrapper, CreatorFullWrapper>;
TYPED_TEST_SUITE(UniqueUidTest, RecordsWithUniqueUids);

TYPED_TEST(UniqueUidTest, ASecondRecordWithATakenUidIsRefusedAndTheFirstStays)
{
    auto db = this->open();
    auto records = collectionOf<TypeParam>(*db);
    const TypeParam first = sample<TypeParam>(1, "same");
    records.put(first);

    TypeParam second = sample<TypeParam>(2, "same");
    // Samples with the same uid would share a firebaseUid too. Making it different leaves the uid
    // as the single clash, so the refusal can come from no other unique column.
    if constexpr (requires { second.firebaseUid; }) {
        second.firebaseUid = "fb-different";
    }
    // The refused put must change nothing: the holder keeps its row and its uid, and no row
    // appears for the second id.
    EXPECT_THROW(records.put(second), UniqueConstraintError);
    EXPECT_EQ(records.get(1), first);
    EXPECT_EQ(records.get(2), std::nullopt);
    EXPECT_EQ(records.getByUid("same"), first);

    // Taking the uid is fine once its holder let it go.
    TypeParam moved = first;
    moved.uid = "elsewhere";
    records.put(moved);
    EXPECT_NO_THROW(records.put(second));
    EXPECT_EQ(records.getByUid("same"), second);
}

// --- collection-specific rules ---

TEST_F(CacheDatabaseTest, VersionsMayShareAUid)
{
    auto db = open();
    auto versions = db->composableVersionWrappers();
    versions.put(sample<ComposableVersionWrapper>(1, "cv"));
    versions.put(sample<ComposableVersionWrapper>(2, "cv"));
    versions.put(sample<ComposableVersionWrapper>(3, "other"));

    // Versions sharing a uid are reached through a filter, which gives a list. The checks below
    // also expect the matches in order of their ids.
    const auto found = versions.filter().equalTo("uid", std::string("cv")).findAll();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, 1);
    EXPECT_EQ(found[1].id, 2);
}

TEST_F(CacheDatabaseTest, ProfilesAreFoundByTheirAuthenticationUserIdWhichIsUnique)
{
    auto db = open();
    auto profiles = db->creatorFullWrappers();
    const auto profile = sample<CreatorFullWrapper>(1, "c1");
    profiles.put(profile);

    EXPECT_EQ(profiles.getByFirebaseUid("fb-c1"), profile);
    EXPECT_EQ(profiles.getByFirebaseUid("fb-C1"), std::nullopt); // case-sensitive
    EXPECT_EQ(profiles.getByFirebaseUid("nobody"), std::nullopt);
    EXPECT_EQ(db->composableWrappers().getByUid("not-stored"), std::nullopt);

    // The uid differs and the firebaseUid is taken, so this refusal comes from the firebaseUid
    // alone. The count then shows that no second profile was stored.
    auto sameUser = sample<CreatorFullWrapper>(2, "c2");
    sameUser.firebaseUid = "fb-c1";
    EXPECT_THROW(profiles.put(sameUser), UniqueConstraintError);
    EXPECT_EQ(profiles.count(), 1);
}

TEST_F(CacheDatabaseTest, TheStatusTagIsDerivedFromTheDataOnEveryPut)
{
    auto db = open();
    auto takes = db->takeWrappers();
    struct Case {
        const char* statusType;
        const char* tag;
    };
    // A known status_type becomes the tag as it stands. One the cache does not know, such as
    // "SomethingNew", is stored under the unknown tag instead of being refused.
    for (const Case& c : {Case{"FailedTakeStatus", "FailedTakeStatus"},
                          Case{"DefaultTakeStatus", "DefaultTakeStatus"},
                          Case{"SomethingNew", "UnknownTakeStatus"}}) {
        SCOPED_TRACE(c.statusType);
        TakeWrapper t = take(1, 7, c.statusType);
        t.statusType = "DefaultTakeStatus"; // what the caller says does not count
        takes.put(t);
        EXPECT_EQ(takes.get(1)->statusType, c.tag);
    }

    // A status object without a status_type still counts as readable and gets the unknown tag.
    // That is the line to the next test, where a missing status or a status_type that is no string
    // is refused.
    TakeWrapper noDiscriminator = take(2, 7, "x");
    noDiscriminator.data = R"({"status": {}})";
    takes.put(noDiscriminator);
    EXPECT_EQ(takes.get(2)->statusType, "UnknownTakeStatus");

    // The sample's own tag is "RenderingRenderStatus" while the new data says failed, so the tag
    // read back shows that renders follow their data as takes do.
    RenderWrapper r = sample<RenderWrapper>(1, "r1");
    r.data = R"({"status": {"status_type": "FailedRenderStatus", "error": "StaleRenderError", "message": "m"}})";
    db->renderWrappers().put(r);
    EXPECT_EQ(db->renderWrappers().get(1)->statusType, "FailedRenderStatus");
}

TEST_F(CacheDatabaseTest, ATakeOrRenderWithoutAReadableStatusIsNotStoredAndThePreviousRecordStays)
{
    auto db = open();
    const TakeWrapper good = take(1, 7, "DefaultTakeStatus");
    db->takeWrappers().putFull(good, good.updatedAt);
    // This record was stored by a full write, so comparing with it later shows that a refused put
    // leaves the stamps alone as well as the fields.
    const auto before = db->takeWrappers().get(1);
    const RenderWrapper goodRender = sample<RenderWrapper>(1, "r1");
    db->renderWrappers().put(goodRender);

    // Four ways for a status to be unreadable: it is absent, it is a string and not an object, the
    // text is not JSON at all, or its status_type is a number. Takes go through put and renders
    // through putFull, so both kinds of write are covered.
    for (const char* data :
         {R"({"id": 1})", R"({"status": "DefaultTakeStatus"})", "{broken", R"({"status": {"status_type": 3}})"}) {
        SCOPED_TRACE(data);
        TakeWrapper bad = good;
        bad.data = data;
        EXPECT_ANY_THROW(db->takeWrappers().put(bad));
        EXPECT_EQ(db->takeWrappers().get(1), before);

        RenderWrapper badRender = goodRender;
        badRender.data = data;
        EXPECT_ANY_THROW(db->renderWrappers().putFull(badRender, at(1)));
        EXPECT_EQ(db->renderWrappers().get(1), goodRender);
    }
    // Valid JSON that merely lacks a status must raise the type error itself. The id is new, so a
    // row left by the refused put would show.
    TakeWrapper withoutStatus = take(2, 7, "x");
    withoutStatus.data = R"({"no": "status"})";
    EXPECT_THROW(db->takeWrappers().put(withoutStatus), core::TypeError);
    EXPECT_EQ(db->takeWrappers().get(2), std::nullopt);
}

TEST_F(CacheDatabaseTest, TheTakeFeedQueryFindsTheDefaultTakesOfOneComposable)
{
    auto db = open();
    auto takes = db->takeWrappers();
    takes.put(take(1, 7, "DefaultTakeStatus"));
    takes.put(take(2, 7, "ProcessingTakeStatus"));
    takes.put(take(3, 8, "DefaultTakeStatus"));
    takes.put(take(4, 7, "DefaultTakeStatus"));
    takes.put(take(5, 7, "FailedTakeStatus"));
    // Composable 70 shares its first digit with 7, so a filter that matched by prefix would let
    // this take in. The feed of composable 7 must be exactly takes 1 and 4.
    takes.put(take(6, 70, "DefaultTakeStatus"));

    const auto feed = takes.filter().composableIdEqualTo(7).statusTypeEqualTo("DefaultTakeStatus").findAll();
    std::vector<std::int64_t> ids;
    for (const auto& t : feed) {
        ids.push_back(t.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4}));

    EXPECT_TRUE(takes.filter().composableIdEqualTo(9).statusTypeEqualTo("DefaultTakeStatus").findAll().empty());
    // The tag is compared exactly.
    EXPECT_TRUE(takes.filter().composableIdEqualTo(7).statusTypeEqualTo("defaulttakestatus").findAll().empty());
    // A record whose status changes leaves the feed.
    takes.put(take(4, 7, "DeletedTakeStatus"));
    EXPECT_EQ(takes.filter().composableIdEqualTo(7).statusTypeEqualTo("DefaultTakeStatus").findAll().size(), 1u);
}

TEST_F(CacheDatabaseTest, FiltersCombineIndexedPropertiesWithAnd)
{
    auto db = open();
    auto renders = db->renderWrappers();
    // Ids 1 and 2 get take 50, ids 3 and 4 get take 60, and the even ids get the default status
    // through their data. Each condition alone matches two renders, both together match id 4,
    // which is how "and" is told from "or".
    for (std::int64_t id = 1; id <= 4; ++id) {
        RenderWrapper r = sample<RenderWrapper>(id, "r" + std::to_string(id));
        r.takeId = id <= 2 ? 50 : 60;
        if (id % 2 == 0) {
            r.data = R"({"status": {"status_type": "DefaultRenderStatus"}})";
        }
        renders.put(r);
    }
    const auto found =
        renders.filter().equalTo("takeId", std::int64_t{60}).statusTypeEqualTo("DefaultRenderStatus").findAll();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 4);

    db->workspaceWrappers().put(sample<WorkspaceWrapper>(1, "w1"));
    EXPECT_EQ(db->workspaceWrappers().filter().equalTo("ownerId", std::int64_t{5}).findAll().size(), 1u);
    EXPECT_EQ(db->composableWrappers().filter().equalTo("name", std::string("none")).findAll().size(), 0u);
}

TEST_F(CacheDatabaseTest, FiltersOnPropertiesThatAreNotIndexedOrOfTheWrongTypeAreRefused)
{
    auto db = open();
    struct Case {
        const char* property;
        IndexValue value;
    };
    // The cases cover real columns that cannot be filtered on, a column that does not exist, an
    // indexed column given a value of the wrong type in both directions, and a name that carries
    // SQL.
    const std::vector<Case> cases = {
        {"data", std::string("{}")},
        {"createdAt", std::int64_t{1}},
        {"noSuchColumn", std::int64_t{1}},
        {"composableId", std::string("7")},
        {"statusType", std::int64_t{1}},
        {"composableId\" OR 1=1 --", std::int64_t{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // Each case starts a fresh query, and the refusal comes from equalTo itself, so nothing is
        // run against the database for a bad property.
        auto query = db->takeWrappers().filter();
        EXPECT_THROW(query.equalTo(c.property, c.value), core::ArgumentError);
    }
}

TEST_F(CacheDatabaseTest, TextValuesReachTheDatabaseAsDataNotAsSql)
{
    auto db = open();
    auto composables = db->composableWrappers();
    // The uid would end the statement and drop the table if it were pasted into the SQL. It must
    // come back unchanged, through the uid lookup as well as through the filter on the name.
    ComposableWrapper c = sample<ComposableWrapper>(1, "x'); DROP TABLE \"ComposableWrapper\"; --");
    c.name = "Robert'); --";
    composables.put(c);
    EXPECT_EQ(composables.getByUid(c.uid), c);
    EXPECT_EQ(composables.filter().equalTo("name", c.name).findAll().size(), 1u);
    EXPECT_EQ(composables.getByUid("' OR '1'='1"), std::nullopt);
}

// --- transactions ---

TEST_F(CacheDatabaseTest, AWriteTransactionInsideAnotherIsRefusedAndTheOuterOneIsUndone)
{
    auto db = open();
    auto versions = db->composableVersionWrappers();
    bool innerRan = false;
    // The inner call throws before its body runs. The outer body does not catch that, so the error
    // leaves it too and the put made before is rolled back.
    EXPECT_THROW(db->writeTxn([&] {
        versions.put(sample<ComposableVersionWrapper>(1, "a"));
        EXPECT_TRUE(db->inWriteTxn());
        db->writeTxn([&] { innerRan = true; });
    }),
                 NestedTransactionError);
    EXPECT_FALSE(innerRan);
    EXPECT_FALSE(db->inWriteTxn());
    EXPECT_EQ(versions.get(1), std::nullopt);

    // The database is usable again at once.
    versions.put(sample<ComposableVersionWrapper>(2, "b"));
    EXPECT_EQ(versions.count(), 1);
}

TEST_F(CacheDatabaseTest, AFailingTransactionBodyUndoesAllItsWrites)
{
    auto db = open();
    db->composableWrappers().put(sample<ComposableWrapper>(1, "kept"));
    EXPECT_THROW(db->writeTxn([&] {
        db->composableWrappers().put(sample<ComposableWrapper>(2, "two"));
        // The body both adds and removes, so the checks afterwards cover undoing in both
        // directions: record 1 is back and record 2 is gone.
        db->composableWrappers().remove(1);
        EXPECT_EQ(db->composableWrappers().get(2)->uid, "two"); // visible inside
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(db->composableWrappers().get(1)->uid, "kept");
    EXPECT_EQ(db->composableWrappers().get(2), std::nullopt);

    // A refused put inside a body undoes the whole body unless the body copes.
    EXPECT_THROW(db->writeTxn([&] {
        db->composableWrappers().put(sample<ComposableWrapper>(3, "three"));
        // The uid "kept" belongs to record 1, so this put is refused. The body lets the error
        // through, and the valid put of record 3 before it is undone too, which leaves a count of
        // 1.
        db->composableWrappers().put(sample<ComposableWrapper>(4, "kept"));
    }),
                 UniqueConstraintError);
    EXPECT_EQ(db->composableWrappers().count(), 1);
}

// --- the file ---

TEST_F(CacheDatabaseTest, RecordsSurviveAReopenInAWriteAheadLoggedFile)
{
    const auto version = sample<ComposableVersionWrapper>(1, "v");
    const auto profile = sample<CreatorFullWrapper>(2, "p");
    {
        auto db = open();
        db->composableVersionWrappers().putFull(version, version.updatedAt);
        db->creatorFullWrappers().put(profile);
    }
    // The scope above closed the first handle, so this one has to read from disk. The clock has
    // not moved in between, which is why the storing stamp can be compared with `now`.
    auto db = open();
    auto stored = db->composableVersionWrappers().get(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullUpdatedAt, version.updatedAt);
    EXPECT_EQ(stored->fullCacheStoredAt, now);
    EXPECT_EQ(db->creatorFullWrappers().getByFirebaseUid("fb-p"), profile);
    EXPECT_EQ(db->movedAside(), std::nullopt);
    // Both values are kept in the file, so another connection can read them. The user_version is
    // the layout number: a file carrying a higher one is moved aside when opened, as the damage
    // test shows.
    EXPECT_EQ(rawQuery(file(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(rawQuery(file(), "PRAGMA user_version"), "2");
}

TEST_F(CacheDatabaseTest, AFreshFolderGetsAllSevenTablesWithTheirUniqueIndexes)
{
    ASSERT_FALSE(fs::exists(folder()));
    auto db = open();
    EXPECT_TRUE(fs::is_regular_file(file()));
    // The inner select sorts the names before they are joined, so the joined string can be
    // compared with a fixed one.
    EXPECT_EQ(rawQuery(file(),
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                       "WHERE type = 'table' ORDER BY name)"),
              "ComposableVersionWrapper,ComposableWrapper,CreatorFullWrapper,CreatorWrapper,"
              "RenderWrapper,TakeWrapper,WorkspaceWrapper");
    // The match on the statement text keeps out plain indexes as well as those SQLite makes
    // itself, which have no text. The version table has no entry in the expected list because its
    // uids may repeat.
    EXPECT_EQ(rawQuery(file(),
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                       "WHERE type = 'index' AND sql LIKE 'CREATE UNIQUE%' ORDER BY name)"),
              "ComposableWrapper_uid,CreatorFullWrapper_firebaseUid,CreatorFullWrapper_uid,"
              "CreatorWrapper_uid,CreatorWrapper_username,RenderWrapper_uid,TakeWrapper_uid,"
              "WorkspaceWrapper_uid");
}

TEST_F(CacheDatabaseTest, AnInstanceIsOpenOnlyOnceAtATime)
{
    auto db = open();
    EXPECT_THROW(open(), CacheError);
    db.reset();
    // The temporary handle closes at the end of the statement, so the folder is free again right
    // after it.
    EXPECT_NO_THROW(open());

    // The name becomes part of a file path, so an empty name, a parent folder and either kind of
    // separator are refused, the backslash on every platform.
    for (const char* name : {"", "..", "a/b", "..\\x"}) {
        SCOPED_TRACE(name);
        CacheDatabaseOptions options;
        options.folder = folder();
        options.name = name;
        EXPECT_THROW(CacheDatabase::open(options), core::ArgumentError);
    }
}

TEST_F(CacheDatabaseTest, ADamagedFileIsMovedAsideWithAWarningAndAFreshDatabaseTakesItsPlace)
{
    // Each case receives the fixture and leaves a damaged file in an otherwise fresh folder. Some
    // write it from nothing, others first let the cache create a real one and close it.
    struct Damage {
        const char* name;
        std::function<void(CacheDatabaseTest&)> apply;
    };
    const std::vector<Damage> damages = {
        {"not a database", [](CacheDatabaseTest& t) { writeFile(t.file(), "this is no database"); }},
        {"database header over garbage",
         [](CacheDatabaseTest& t) {
             // The length 16 is given because the header ends in a zero byte: built from the
             // literal alone, the string would stop before it and be 15 bytes long. The header
             // makes the file look like a database, and the 8192 bytes after it do not fit one.
             writeFile(t.file(), std::string("SQLite format 3\0", 16) + std::string(8192, '\x5a'));
         }},
        {"overwritten page",
         [](CacheDatabaseTest& t) {
             {
                 auto db = t.open();
                 for (std::int64_t id = 1; id <= 300; ++id) {
                     db->composableWrappers().put(sample<ComposableWrapper>(id, "c" + std::to_string(id)));
                 }
             }
             // The table's root page: with 300 rows it points at its leaves.
             const long root = std::stol(
                 rawQuery(t.file(), "SELECT rootpage FROM sqlite_master WHERE name = 'ComposableWrapper'"));
             // The database was closed at the end of the scope above, and SQLite folds its log
             // into the main file when the last connection closes. The bytes read here therefore
             // include the table's pages.
             std::string bytes = readFile(t.file());
             // Pages are numbered from 1 and taken to be 4096 bytes long: root page 5, for
             // instance, starts at byte 4 * 4096 = 16384. The first eight bytes of the page are
             // kept and the other 4088 overwritten.
             const auto start = bytes.begin() + (root - 1) * 4096;
             ASSERT_LE((root)*4096, static_cast<long>(bytes.size()));
             std::fill(start + 8, start + 4096, '\xff');
             writeFile(t.file(), bytes);
         }},
        {"layout of a newer build",
         [](CacheDatabaseTest& t) {
             // Opening and closing once creates a valid file with the current layout. Raising its
             // version afterwards leaves the layout number as the one thing that does not fit.
             t.open().reset();
             rawExec(t.file(), "PRAGMA user_version = 99");
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        damage.apply(*this);
        // Taken before the opening, so that the file moved aside can be shown to hold the same
        // bytes: it is kept for inspection, not repaired or cut short.
        const std::string damagedBytes = readFile(file());

        LogCapture log;
        auto db = open();
        ASSERT_TRUE(db->movedAside());
        EXPECT_EQ(db->movedAside()->parent_path(), folder());
        EXPECT_TRUE(core::toUtf8(db->movedAside()->filename()).starts_with("db.sqlite.corrupt-20231114T"));
        EXPECT_EQ(readFile(*db->movedAside()), damagedBytes);
        EXPECT_EQ(log.lines(core::LogLevel::warning).size(), 1u);

        EXPECT_EQ(db->composableWrappers().count(), 0);
        db->composableWrappers().put(sample<ComposableWrapper>(1, "after"));
        db.reset();
        // A second opening that moves nothing aside shows that the fresh file is a sound one, and
        // that the damaged copy lying beside it is not taken up again.
        auto reopened = open();
        EXPECT_EQ(reopened->movedAside(), std::nullopt);
        EXPECT_EQ(reopened->composableWrappers().get(1)->uid, "after");
    }
}

// Profile folders named outside ASCII hold the database, and a damaged one is
// moved aside beside it; on POSIX also a folder whose name is not UTF-8, whose
// bytes SQLite gets as they are.
TEST_F(CacheDatabaseTest, ProfileFoldersNamedOutsideAsciiHoldTheDatabaseAndItsDamagedCopy)
{
    std::vector<fs::path> profiles = {home.path() / core::pathFromUtf8("J\u00fcrgen \u00d8rsted"),
                                      home.path() / core::pathFromUtf8("\u0141\u00f3d\u017a \u65e5\u672c \U0001F600")};
#ifndef _WIN32
    // This name is built from raw bytes, which paths hold on POSIX. Windows paths are made of wide
    // characters, so the case has no counterpart there.
    profiles.push_back(home.path() / fs::path::string_type("stray \xff byte"));
#endif
    for (const fs::path& profile : profiles) {
        SCOPED_TRACE(core::toUtf8(profile));
        // The options are filled in by hand because the fixture's open always uses the one folder
        // under its temporary home.
        CacheDatabaseOptions options;
        options.folder = profile / "cache_db";
        options.clock = [this] { return now; };
        const fs::path file = options.folder / "db.sqlite";
        // The temporary database lives until the end of this statement, so the file is closed
        // before it is read and then overwritten below.
        CacheDatabase::open(options)->composableWrappers().put(sample<ComposableWrapper>(1, "kept"));
        EXPECT_EQ(rawQuery(file, "SELECT uid FROM ComposableWrapper"), "kept");

        writeFile(file, "this is no database");
        LogCapture log;
        auto db = CacheDatabase::open(options);
        ASSERT_TRUE(db->movedAside());
        const fs::path aside = *db->movedAside();
        EXPECT_EQ(aside.parent_path(), options.folder);
        EXPECT_EQ(readFile(aside), "this is no database");
        // The suffix is cut from the path the database reports and then looked for in the real
        // folder listing. Exactly one match shows that the file carries that name on disk and not
        // a differently encoded one.
        const std::string suffix = core::toUtf8(aside.filename()).substr(std::string("db.sqlite").size());
        EXPECT_TRUE(suffix.starts_with(".corrupt-20231114T")) << suffix;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(options.folder)) {
            names.push_back(core::toUtf8(entry.path().filename()));
        }
        EXPECT_EQ(std::count(names.begin(), names.end(), "db.sqlite" + suffix), 1) << ::testing::PrintToString(names);
        const auto warnings = log.lines(core::LogLevel::warning);
        ASSERT_EQ(warnings.size(), 1u);
        // The warning must name the moved file in UTF-8, so that someone reading the log can find
        // it.
        EXPECT_NE(warnings[0].find(core::toUtf8(aside)), std::string::npos) << warnings[0];
        EXPECT_EQ(db->composableWrappers().count(), 0);
    }
}

// A full instance makes room from its oldest records, by the time they were
// stored, in the write that needs it; a record that cannot fit even in an
// emptied instance is refused and takes nothing with it.
TEST_F(CacheDatabaseTest, AFullInstanceMakesRoomFromItsOldestRecords)
{
    auto db = open(/*maxSizeMiB=*/1);
    auto versions = db->composableVersionWrappers();
    auto takes = db->takeWrappers();
    db->creatorFullWrappers().put(sample<CreatorFullWrapper>(1, "me"));
    // Each record carries 100 KiB and the instance holds 1 MiB, so the twenty versions below come
    // to about twice the limit and room has to be made several times.
    const std::string bulk(100 * 1024, 'x');
    auto version = [&](std::int64_t id) {
        ComposableVersionWrapper v = sample<ComposableVersionWrapper>(id, "v" + std::to_string(id));
        v.data = "\"" + bulk + "\"";
        return v;
    };
    // Full writes stamped a second apart; the take, written without stamps,
    // counts by its own update time, older than every stamp.
    TakeWrapper oldTake = take(1, 7, "DefaultTakeStatus");
    oldTake.data = R"({"pad": ")" + bulk + R"(", "status": )" + statusJson("DefaultTakeStatus") + "}";
    takes.put(oldTake);
    for (std::int64_t id = 1; id <= 20; ++id) {
        now += std::chrono::seconds(1);
        ASSERT_NO_THROW(versions.putFull(version(id), at(id))) << id;
    }
    // How many records remain depends on page overhead and on how much is removed at a time, so
    // the count is read from the table and bounded: more than 3, fewer than 20.
    const std::int64_t kept = versions.count();
    EXPECT_LT(kept, 20);
    EXPECT_GT(kept, 3);
    // The newest are the ones kept, the oldest went first.
    for (std::int64_t id = 20; id > 20 - kept; --id) {
        EXPECT_TRUE(versions.get(id).has_value()) << id;
    }
    EXPECT_FALSE(versions.get(1).has_value());
    EXPECT_FALSE(takes.get(1).has_value());
    // The profile was stored before every version and still remains, so room is not made from the
    // profiles.
    EXPECT_TRUE(db->creatorFullWrappers().getByFirebaseUid("fb-me").has_value());

    sqlite3* raw = nullptr;
    // The size is asked from SQLite through a second connection as pages times page size. The log
    // beside the main file is not part of that number.
    ASSERT_EQ(sqlite3_open(core::fileApiName(file()).c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_count", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const std::int64_t pages = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const std::int64_t pageSize = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(raw);
    EXPECT_LE(pages * pageSize, 1024 * 1024);

    // At 2 MiB this record exceeds the limit even with every other row gone. The refusal must also
    // undo whatever was removed in trying, so the count is compared with the one from before.
    ComposableVersionWrapper huge = version(100);
    huge.data = "\"" + std::string(2 * 1024 * 1024, 'y') + "\"";
    EXPECT_THROW(versions.put(huge), DatabaseFullError);
    EXPECT_EQ(versions.count(), kept);
    EXPECT_TRUE(versions.get(20).has_value());
    EXPECT_FALSE(versions.get(100).has_value());
}

// --- making room at the size limit ---

// A version of about 10 KiB, stored a second after the one before it.
ComposableVersionWrapper tenKiB(std::int64_t id)
{
    // The second between two records comes from the callers, which move `now` before each put. The
    // data is a JSON object, so the same record can go through put or, parsed, be left behind.
    // About a hundred of them fill 1 MiB.
    ComposableVersionWrapper v = sample<ComposableVersionWrapper>(id, "v" + std::to_string(id));
    v.data = R"({"pad": ")" + std::string(10 * 1024, 'x') + R"(", "id": )" + std::to_string(id) + "}";
    return v;
}

// The oldest records are read through an index on the time they were stored,
// in every table room is made from: nothing is scanned or sorted.
TEST_F(CacheDatabaseTest, TheOldestRecordsAreReadThroughAnIndex)
{
    auto db = open();
    for (const char* table : {"ComposableVersionWrapper", "ComposableWrapper", "RenderWrapper", "TakeWrapper"}) {
        SCOPED_TRACE(table);
        // The ordering falls back to updatedAt for rows without a storing stamp. SQLite uses an
        // index on an expression only when the query spells the same expression, so changing the
        // COALESCE on one side alone would bring back a sort.
        const std::string query = std::string("EXPLAIN QUERY PLAN SELECT \"id\" FROM \"") + table
                                  + "\" ORDER BY COALESCE(\"fullCacheStoredAt\", \"updatedAt\"), \"id\" LIMIT 16";
        std::string plan;
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(core::fileApiName(file()).c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, query.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Column 3 of a query plan row is its readable text. The rows are joined so that one
            // search covers the whole plan, however many steps it has.
            plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
            plan += " | ";
        }
        sqlite3_finalize(st);
        sqlite3_close(raw);
        EXPECT_NE(plan.find(std::string("USING INDEX ") + table + "_stored"), std::string::npos) << plan;
        // A temporary b-tree in the plan means that the rows are sorted after reading, which would
        // cost more with every record in the table.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

// At the limit a write that needs room makes it for the writes after it too:
// they fit without removing anything, and the newest records are kept.
TEST_F(CacheDatabaseTest, AtTheLimitRoomIsMadeInBatchesForTheWritesAfter)
{
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "puts left behind" : "puts");
        fs::remove_all(folder());
        auto db = open(/*maxSizeMiB=*/1);
        auto versions = db->composableVersionWrappers();
        LogCapture log;
        constexpr std::int64_t kPuts = 300; // about three times the room
        for (std::int64_t id = 1; id <= kPuts; ++id) {
            now += std::chrono::seconds(1);
            if (behind) {
                auto v = tenKiB(id);
                versions.putBehindFromData(v, core::Json::parse(v.data));
                // A read waits for the puts left behind before it. Counting after each one keeps
                // them from being gathered into one write, so each has to find its own room.
                versions.count(); // one put at a time, as a slow stream of updates
            } else {
                ASSERT_NO_THROW(versions.put(tenKiB(id))) << id;
            }
        }
        const auto made = log.lines(core::LogLevel::warning).size();
        // The bounds are 3 and 300 / 4 = 75. A twentieth of 1 MiB is about 52 KiB, or five
        // records, so the roughly 200 that do not fit need some 40 rounds. Making room for one
        // record at a time would need about 200.
        EXPECT_GE(made, 3u);
        // Each time about a twentieth of the file, five records of these.
        EXPECT_LE(made, std::size_t(kPuts / 4)) << "room was made for nearly every put";
        const std::int64_t kept = versions.count();
        EXPECT_GT(kept, 50);
        // Walks down from the newest for as many ids as are kept, so a gap anywhere among them
        // fails the test. With 95 kept it checks 300 to 206.
        for (std::int64_t id = kPuts; id > kPuts - kept; --id) {
            EXPECT_TRUE(versions.get(id).has_value()) << id;
        }
    }
}

// A full disk refuses the write however much is removed: one batch is tried
// and undone, not every record of the instance.
TEST_F(CacheDatabaseTest, OnAFullDiskAWriteTriesOneBatchOfRoomAndFails)
{
    // Both are atomic because a put left behind runs its statements on the cache's own thread
    // while the test sets and reads them here.
    std::atomic<bool> diskFull = false;
    std::atomic<int> removals = 0;
    injector = [&](std::string_view sql) {
        if (sql.starts_with("DELETE FROM")) {
            ++removals;
        }
        // Only the insert into this one table reports a full disk. The removals succeed, so the
        // cache really does free rows and still sees the write refused.
        return diskFull && sql.starts_with("INSERT INTO \"ComposableWrapper\"") ? SQLITE_FULL : 0;
    };
    auto db = open();
    auto versions = db->composableVersionWrappers();
    constexpr std::int64_t kRecords = 1000;
    for (std::int64_t id = 1; id <= kRecords; ++id) {
        now += std::chrono::seconds(1);
        auto v = tenKiB(id);
        // The small text keeps a thousand records far below the default limit of 128 MiB, so no
        // room is made while they are stored and the removals counted later belong to the failing
        // write.
        v.data = R"({"pad": ")" + std::string(512, 'x') + R"("})";
        versions.put(v);
    }
    diskFull = true;
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "put left behind" : "put");
        removals = 0;
        LogCapture log;
        const auto scene = sample<ComposableWrapper>(1, "c");
        if (behind) {
            // A put left behind cannot throw for a failure that happens later. The count waits for
            // it and finds no row, and the failure shows as one warning in the log.
            db->composableWrappers().putBehindFromData(scene, core::Json::parse(scene.data));
            EXPECT_EQ(db->composableWrappers().count(), 0);
            EXPECT_EQ(log.lines(core::LogLevel::warning).size(), 1u);
        } else {
            EXPECT_THROW(db->composableWrappers().put(scene), DatabaseFullError);
        }
        EXPECT_GT(removals.load(), 0);
        // At most 1000 / 4 = 250 removals may be tried. Their rows must all be back afterwards,
        // since a write that fails must not cost other records.
        EXPECT_LE(removals.load(), int(kRecords / 4)) << "room was made from nearly every record";
        EXPECT_EQ(versions.count(), kRecords) << "the removals are undone";
    }
}

// The records a mounted holder shows go after every other one, so that a
// record on screen keeps taking its live updates; they go too when nothing
// else is left.
TEST_F(CacheDatabaseTest, ShownRecordsAreRemovedLast)
{
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "puts left behind" : "puts");
        fs::remove_all(folder());
        // Each round starts with an empty set, so nothing marked in the round before can protect a
        // record here.
        shown = std::make_shared<ShownRecords>();
        auto db = open(/*maxSizeMiB=*/1);
        auto versions = db->composableVersionWrappers();
        auto takes = db->takeWrappers();
        // The oldest of all: a take and a version on screen.
        TakeWrapper onScreen = take(1, 7, "DefaultTakeStatus");
        onScreen.data = R"({"pad": ")" + std::string(10 * 1024, 'x') + R"(", "status": )"
                        + statusJson("DefaultTakeStatus") + "}";
        takes.put(onScreen);
        // Each holder marks its record as shown for as long as it lives. The version is marked
        // before it is first put, so it is protected from the first write of the loop on.
        const ShownRecord<TakeWrapper> takeShown(shown, 1);
        const ShownRecord<ComposableVersionWrapper> versionShown(shown, 1);
        for (std::int64_t id = 1; id <= 200; ++id) {
            now += std::chrono::seconds(1);
            auto v = tenKiB(id);
            if (behind) {
                versions.putBehindFromData(v, core::Json::parse(v.data));
            } else {
                versions.put(v);
            }
        }
        // Both shown records are the oldest of their tables and still there, while version 2, the
        // oldest that is not shown, has gone. The reads also wait for the puts left behind.
        EXPECT_TRUE(takes.get(1).has_value());
        EXPECT_TRUE(versions.get(1).has_value());
        EXPECT_FALSE(versions.get(2).has_value());
        EXPECT_TRUE(versions.get(200).has_value());
    }
    // Hidden again, they are the oldest like any other.
    auto db = open(/*maxSizeMiB=*/1);
    // The folder still holds the last round's full instance, and its holders are gone. Record 1 of
    // each table is now the oldest, so the first time room is made for these sixty puts has to
    // take them.
    for (std::int64_t id = 201; id <= 260; ++id) {
        now += std::chrono::seconds(1);
        db->composableVersionWrappers().put(tenKiB(id));
    }
    EXPECT_FALSE(db->takeWrappers().get(1).has_value());
    EXPECT_FALSE(db->composableVersionWrappers().get(1).has_value());
}

TEST_F(CacheDatabaseTest, ClearingEmptiesEveryTableAndLeavesTheInstanceOpen)
{
    auto db = open();
    db->composableVersionWrappers().put(sample<ComposableVersionWrapper>(1, "v"));
    db->composableWrappers().putFull(sample<ComposableWrapper>(1, "c"), at(1));
    db->renderWrappers().put(sample<RenderWrapper>(1, "r"));
    db->takeWrappers().put(sample<TakeWrapper>(1, "t"));
    db->workspaceWrappers().put(sample<WorkspaceWrapper>(1, "w"));
    db->creatorFullWrappers().put(sample<CreatorFullWrapper>(1, "p"));
    // This table is filled through a raw connection, so that clearing is also checked on a table
    // none of the collections used here reach.
    rawExec(file(),
            "INSERT INTO CreatorWrapper (id, uid, username, createdAt, updatedAt, data) "
            "VALUES (1, 'c', 'u', 0, 0, '{}')");

    db->clear();

    const char* countAll = "SELECT (SELECT count(*) FROM ComposableVersionWrapper) + (SELECT count(*) FROM "
                           "ComposableWrapper) + (SELECT count(*) FROM RenderWrapper) + (SELECT count(*) FROM "
                           "TakeWrapper) + (SELECT count(*) FROM WorkspaceWrapper) + (SELECT count(*) FROM "
                           "CreatorWrapper) + (SELECT count(*) FROM CreatorFullWrapper)";
    // The sum runs over all seven tables in the file, so a single row left anywhere makes it
    // differ from 0.
    EXPECT_EQ(rawQuery(file(), countAll), "0");
    EXPECT_EQ(db->creatorFullWrappers().getByFirebaseUid("fb-p"), std::nullopt);

    // Writing after the clear shows that the same handle still works. The reopened file then holds
    // just this record, so the cleared ones do not come back.
    db->composableWrappers().put(sample<ComposableWrapper>(2, "next user"));
    db.reset();
    auto reopened = open();
    EXPECT_EQ(reopened->composableWrappers().count(), 1);
    EXPECT_EQ(reopened->composableVersionWrappers().count(), 0);
}

// Makes the n-th statement after the seed fail, for every n, and checks each
// time that the interrupted write is either whole or absent after a reopen.
TEST_F(CacheDatabaseTest, AFailureAtAnyStatementLeavesTheWriteWholeOrAbsent)
{
    const auto oldRecord = sample<ComposableWrapper>(1, "old");
    auto newRecord = sample<ComposableWrapper>(1, "new");
    newRecord.name = "renamed";
    const auto added = sample<ComposableWrapper>(2, "added");

    int failAt = 0;
    int seen = 0;
    bool armed = false;
    // Each round fails one statement later than the round before, on a freshly seeded folder. If
    // the write took five statements, rounds 1 to 5 would fail and round 6 would get through and
    // end the loop.
    for (failAt = 1; failAt < 50; ++failAt) {
        SCOPED_TRACE(failAt);
        fs::remove_all(folder());
        {
            auto db = open();
            db->composableWrappers().put(oldRecord);
        }
        seen = 0;
        armed = false;
        // Statements are counted only while armed. Those of the opening run unharmed and do not
        // shift the numbering, so failAt = 1 means the first statement of the transaction.
        injector = [&](std::string_view) { return armed && ++seen == failAt ? SQLITE_IOERR : 0; };
        bool failed = false;
        try {
            auto db = open();
            armed = true;
            db->writeTxn([&] {
                db->composableWrappers().put(newRecord);
                db->composableWrappers().put(added);
            });
            // Disarmed before the read below, so that a statement of the check cannot be the one
            // that fails.
            armed = false;
            // The same connection keeps working after a failure.
            EXPECT_EQ(db->composableWrappers().get(1), newRecord);
        } catch (const CacheError& e) {
            failed = true;
            EXPECT_EQ(e.code(), SQLITE_IOERR);
        }
        // The injector is cleared before the reopen, so the state is judged by a database without
        // faults. The handle from the try block is gone by now, also when an exception left it, so
        // the folder can be opened again.
        injector = {};
        auto db = open();
        EXPECT_EQ(rawQuery(file(), "PRAGMA quick_check"), "ok");
        if (failed) {
            // Both halves are checked together: the old text of record 1 and the absence of record
            // 2. One of them alone would mean that half of the transaction was kept.
            EXPECT_EQ(db->composableWrappers().get(1), oldRecord);
            EXPECT_EQ(db->composableWrappers().get(2), std::nullopt);
        } else {
            EXPECT_EQ(db->composableWrappers().get(1), newRecord);
            EXPECT_EQ(db->composableWrappers().get(2), added);
            break;
        }
    }
    // The loop leaves failAt at the round that got through, so a value above 2 means at least two
    // different statements were failed on the way. Reaching 50 would mean that no round ever
    // succeeded.
    EXPECT_GT(failAt, 2) << "no statement of the write was ever failed";
    EXPECT_LT(failAt, 50) << "the write never got through";
}

TEST_F(CacheDatabaseTest, AFailureWhileOpeningFailsThatOpeningOnlyAndLosesNothing)
{
    // Runs once over a file that holds a record and once over an empty folder, because a first
    // start has the layout to create and so has other points at which it can be interrupted.
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing database" : "first start");
        int failAt = 0;
        for (failAt = 1; failAt < 80; ++failAt) {
            SCOPED_TRACE(failAt);
            fs::remove_all(folder());
            if (existing) {
                auto db = open();
                db->workspaceWrappers().put(sample<WorkspaceWrapper>(1, "w"));
            }
            int seen = 0;
            // Counting starts with the first statement of the opening, unlike the write test
            // above, which arms itself after the database is open.
            injector = [&](std::string_view) { return ++seen == failAt ? SQLITE_IOERR : 0; };
            bool opened = false;
            try {
                auto db = open();
                opened = true;
            } catch (const CacheError&) {
            }
            injector = {};
            auto db = open();
            // An I/O error is no sign of damage. If the next opening moved the file aside, a
            // passing fault would cost the user the whole cache.
            EXPECT_EQ(db->movedAside(), std::nullopt);
            EXPECT_EQ(db->workspaceWrappers().count(), existing ? 1 : 0);
            // A half-done first start leaves no half layout behind.
            EXPECT_EQ(rawQuery(file(), "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "7");
            // The first round whose fault lies beyond the statements of the opening gets through
            // and ends the loop. Every round before it has already checked that the next opening
            // works.
            if (opened) {
                break;
            }
        }
        EXPECT_GT(failAt, 1);
        EXPECT_LT(failAt, 80);
    }
}

// --- the records a live update reads back ---

// A put that gives its data parsed hands that JSON back once, beside the
// record exactly as the table holds it (the derived tag and the stamps too);
// a put of the text alone hands back the text alone.
TEST_F(CacheDatabaseTest, ARecordPutWithItsJsonIsReadBackForUpdateAsTheTableHoldsIt)
{
    auto db = open();
    auto takes = db->takeWrappers();
    const TakeWrapper t = take(1, 7, "ProcessingTakeStatus");
    takes.put(t, core::Json::parse(t.data));

    auto held = takes.getForUpdate(1);
    ASSERT_TRUE(held);
    // Compared with what get reads from the table, not with the record that was put, since the
    // table's version is the one an update has to build on.
    EXPECT_EQ(held->record, *takes.get(1));
    EXPECT_EQ(held->record.statusType, "ProcessingTakeStatus");
    ASSERT_TRUE(held->data);
    EXPECT_EQ(*held->data, core::Json::parse(t.data));
    // Handed over: the next read finds the text only.
    held = takes.getForUpdate(1);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->record, *takes.get(1));
    EXPECT_FALSE(held->data);

    // A full write from the text alone leaves no JSON to hand over, but its stamps must already be
    // visible in the record that is read for update.
    takes.putFull(t, at(9));
    held = takes.getForUpdate(1);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->record, *takes.get(1));
    EXPECT_EQ(held->record.fullUpdatedAt, at(9));
    EXPECT_FALSE(held->data);
    EXPECT_EQ(takes.getForUpdate(2), std::nullopt);
}

// Whatever changes a row behind its last put leaves nothing of that put to
// read back: a rolled-back transaction, a removal, a clearing.
TEST_F(CacheDatabaseTest, WhatChangesARowBehindItsLastPutIsWhatAReadForUpdateFinds)
{
    const ComposableVersionWrapper before = sample<ComposableVersionWrapper>(1, "v");
    ComposableVersionWrapper after = before;
    after.data = R"({"id": 1, "content_version": 4})";
    // Each case starts from a row whose JSON is still held from its put, so there is something
    // stale that a forgotten invalidation would hand out.
    const std::vector<std::pair<const char*, std::function<void(CacheDatabase&)>>> cases = {
        {"a rollback",
         [&](CacheDatabase& db) {
             EXPECT_THROW(db.writeTxn([&] {
                 // Inside the transaction the newer JSON takes the place of the older. After the
                 // rollback neither may be handed out: the record must carry the older text,
                 // without parsed data.
                 db.composableVersionWrappers().put(after, core::Json::parse(after.data));
                 throw std::runtime_error("body failed");
             }),
                          std::runtime_error);
         }},
        {"a removal", [](CacheDatabase& db) { db.composableVersionWrappers().remove(1); }},
        {"a clearing", [](CacheDatabase& db) { db.clear(); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(folder());
        auto db = open();
        auto versions = db->composableVersionWrappers();
        versions.put(before, core::Json::parse(before.data));
        change(*db);
        const auto held = versions.getForUpdate(1);
        // The read for update and the plain read must agree on whether the row exists. It does
        // after the rollback, and it does not after the removal or the clearing.
        EXPECT_EQ(held.has_value(), versions.get(1).has_value());
        if (held) {
            EXPECT_EQ(held->record, *versions.get(1));
            EXPECT_EQ(held->record.data, before.data);
            EXPECT_FALSE(held->data);
        }
    }
}

// The puts a live update leaves behind are read back by every call that
// follows them, from the database and from the file beside it, and are in the
// file once the database has closed.
TEST_F(CacheDatabaseTest, ThePutsLeftBehindAreSeenByEveryReadAfterThem)
{
    constexpr std::int64_t kTakes = 200;
    auto put = [](Collection<TakeWrapper>& takes) {
        for (std::int64_t id = 1; id <= kTakes; ++id) {
            // Odd ids get the default status and even ids the processing one. That makes record
            // 200 a processing take, record 1 a default one, and the feed 100 of the 200.
            const TakeWrapper t = take(id, 7, id % 2 ? "DefaultTakeStatus" : "ProcessingTakeStatus");
            takes.putBehindFromData(t, core::Json::parse(t.data));
        }
    };
    {
        auto db = open();
        auto takes = db->takeWrappers();
        // A burst of puts comes before each kind of read, so each kind has pending writes to wait
        // for: the read for update, the filter and the count. A read that skipped the wait could
        // miss rows or find old ones.
        put(takes);
        EXPECT_EQ(takes.getForUpdate(kTakes)->record.statusType, "ProcessingTakeStatus");
        EXPECT_EQ(takes.get(1)->statusType, "DefaultTakeStatus");
        put(takes);
        EXPECT_EQ(takes.filter().composableIdEqualTo(7).statusTypeEqualTo("DefaultTakeStatus").findAll().size(),
                  std::size_t(kTakes / 2));
        put(takes);
        EXPECT_EQ(takes.count(), kTakes);
        // The count before this has waited for the burst, so the rows are in the file and a
        // separate connection sees them too.
        EXPECT_EQ(rawQuery(file(), "SELECT count(*) FROM TakeWrapper"), std::to_string(kTakes));
        put(takes);
        // A write of the caller's own comes after them.
        TakeWrapper last = take(kTakes, 8, "FailedTakeStatus");
        // The burst just before also wrote this id. If those pending puts landed after the
        // transaction they would overwrite it, so finding composable 8 proves the order.
        db->writeTxn([&] { takes.put(last); });
        EXPECT_EQ(takes.get(kTakes)->composableId, 8);
        takes.remove(kTakes);
        // This last burst is followed by no read, so it is the closing of the database that has to
        // finish it. The record removed just before is among its puts, which brings the count back
        // to 200.
        put(takes);
    }
    auto db = open();
    EXPECT_EQ(db->takeWrappers().count(), kTakes);
}

// A put left behind that the file refuses is logged, and leaves nothing held
// in memory that the table lacks.
TEST_F(CacheDatabaseTest, APutLeftBehindThatTheFileRefusesIsLoggedAndNotReadBack)
{
    // Atomic because the injector is called from the cache's thread for puts left behind, while
    // the test switches it here.
    std::atomic<bool> refuse = false;
    injector = [&](std::string_view sql) {
        return refuse && sql.starts_with("INSERT INTO \"TakeWrapper\"") ? SQLITE_IOERR : 0;
    };
    auto db = open();
    auto takes = db->takeWrappers();
    const TakeWrapper first = take(1, 7, "DefaultTakeStatus");
    takes.putBehindFromData(first, core::Json::parse(first.data));
    // The count waits until the first put is in the file. Without it, the switch below could
    // refuse that put as well.
    EXPECT_EQ(takes.count(), 1);

    LogCapture log;
    refuse = true;
    const TakeWrapper second = take(1, 7, "ProcessingTakeStatus");
    takes.putBehindFromData(second, core::Json::parse(second.data));
    const TakeWrapper other = take(2, 7, "ProcessingTakeStatus");
    takes.putBehindFromData(other, core::Json::parse(other.data));
    // The count waits for both refused puts, so their warnings are in the log before the next line
    // counts them.
    EXPECT_EQ(takes.count(), 1);
    EXPECT_EQ(log.lines(core::LogLevel::warning).size(), 2u);
    // Record 1 keeps its first version and record 2 was never stored. Handing out the processing
    // status for either would mean that the held copy outlived its refused write.
    for (const std::int64_t id : {1, 2}) {
        const auto held = takes.getForUpdate(id);
        EXPECT_EQ(held.has_value(), takes.get(id).has_value());
        if (held) {
            EXPECT_EQ(held->record, *takes.get(id));
            EXPECT_EQ(held->record.statusType, "DefaultTakeStatus");
        }
    }
    // A record whose status does not read is refused at once, as by put.
    TakeWrapper unreadable = take(3, 7, "DefaultTakeStatus");
    // The status is read in the call itself, before the write is left behind, so the caller gets
    // this error directly and not as a line in the log.
    EXPECT_THROW(takes.putBehindFromData(unreadable, core::Json::object()), core::TypeError);
}

// A put left behind from its JSON alone stores that JSON's dump, the text a
// put of the dumped text stores. Each update of a burst takes the JSON back
// while the cache's thread may still be writing the last one from it: every
// text lands whole, the last one last, and a read for update after the JSON
// was handed over finds the text in the file.
TEST_F(CacheDatabaseTest, APutLeftBehindFromItsJsonStoresItsDump)
{
    auto db = open();
    auto takes = db->takeWrappers();
    TakeWrapper columns = take(1, 7, "ProcessingTakeStatus");
    core::Json json = core::Json::parse(columns.data);
    // The text is emptied, so whatever the table stores as data can only come from the JSON.
    columns.data.clear();
    takes.putBehindFromData(columns, json);
    // Each round is one live update: take the JSON back, change it, put it again. The equality
    // check comes before the change, so a put that got lost or was altered shows in the very next
    // round.
    for (int n = 1; n <= 300; ++n) {
        auto held = takes.getForUpdate(1);
        ASSERT_TRUE(held && held->data);
        ASSERT_EQ(*held->data, json);
        json = std::move(*held->data);
        json["name"] = "take " + std::to_string(n);
        takes.putBehindFromData(columns, json);
    }
    const auto stored = takes.get(1);
    ASSERT_TRUE(stored);
    // The JSON now carries the name "take 300". Finding its dump in the table means that the last
    // of the many puts was also the last to be written.
    EXPECT_EQ(stored->data, json.dump());
    EXPECT_EQ(stored->statusType, "ProcessingTakeStatus");
    EXPECT_EQ(rawQuery(file(), "SELECT data FROM TakeWrapper WHERE id = 1"), json.dump());

    // Handed over, and not put again: the text comes from the file.
    takes.putBehindFromData(columns, json);
    // This first read takes the JSON away. The second has to fall back to the stored text, which
    // must be the complete dump although the columns passed to the put had no text.
    ASSERT_TRUE(takes.getForUpdate(1)->data);
    const auto again = takes.getForUpdate(1);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->data);
    EXPECT_EQ(again->record, *takes.get(1));
    EXPECT_EQ(again->record.data, json.dump());

    // Inside a transaction it is a put of that text.
    json["name"] = "in a transaction";
    // The write has to belong to the transaction and cannot be left for later. The text must be
    // readable as soon as the transaction ends, by either kind of read.
    db->writeTxn([&] { takes.putBehindFromData(columns, json); });
    EXPECT_EQ(takes.get(1)->data, json.dump());
    EXPECT_EQ(takes.getForUpdate(1)->record.data, json.dump());
}

// A live update keeps what it read from the JSON it put, and trusts that only
// while the JSON handed back carries its put's stamp: any other put of the
// record in between, in this database or another, names another put.
TEST_F(CacheDatabaseTest, TheJsonHandedBackCarriesTheStampOfThePutThatGaveIt)
{
    auto db = open();
    auto takes = db->takeWrappers();
    TakeWrapper columns = take(1, 7, "ProcessingTakeStatus");
    const core::Json json = core::Json::parse(columns.data);

    const auto first = takes.putBehindFromData(columns, json);
    // Zero is kept for "no JSON handed over", so a real put must never be given it.
    EXPECT_NE(first, 0u);
    EXPECT_EQ(takes.getForUpdate(1)->stamp, first);
    // Handed over already: the text alone, with no stamp.
    EXPECT_EQ(takes.getForUpdate(1)->stamp, 0u);

    // The columns and the JSON are the same as before, and the stamp still differs: it names the
    // put and not its content.
    const auto second = takes.putBehindFromData(columns, json);
    EXPECT_NE(second, first);
    // This put takes the place of the second one. A caller that remembered the second stamp sees
    // another on the JSON handed back, and so knows that what it kept no longer applies.
    takes.put(columns, json);
    const auto afterPut = takes.getForUpdate(1);
    ASSERT_TRUE(afterPut && afterPut->data);
    EXPECT_NE(afterPut->stamp, second);
    EXPECT_NE(afterPut->stamp, 0u);
    // A put from the text alone leaves no JSON, so the stamp goes back to zero and cannot match
    // any that was remembered.
    takes.putFull(columns, at(9));
    EXPECT_EQ(takes.getForUpdate(1)->stamp, 0u);

    // The second database needs a folder of its own, as an instance can be open only once.
    CacheDatabaseOptions otherOptions;
    otherOptions.folder = home.sub("support") / "other_db";
    auto other = CacheDatabase::open(otherOptions);
    const auto elsewhere = other->takeWrappers().putBehindFromData(columns, json);
    const auto here = takes.putBehindFromData(columns, json);
    // The same record put in two databases gets two different stamps. Counting separately in each
    // could give both the same number, and JSON from one would then pass for a put of the other.
    EXPECT_NE(elsewhere, here);
    EXPECT_EQ(other->takeWrappers().getForUpdate(1)->stamp, elsewhere);
    EXPECT_EQ(takes.getForUpdate(1)->stamp, here);
}

} // namespace
