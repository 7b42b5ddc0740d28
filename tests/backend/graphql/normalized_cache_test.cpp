/*
 * Writes query results into a cache that keeps one shared record per identified object, then
 * checks what comes back. Data goes in through writeQuery; the tests look at it either through
 * readQuery, which joins the records up again, or directly in the box underneath. Cache and box
 * work on the same stored data, so clearing the box or deleting a key there changes what the next
 * read can answer.
 */
#include "backend/graphql/normalized_cache.h"

#include "backend/graphql/box_store.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace qh::backend::graphql {
namespace {

using core::Json;

class NormalizedCacheTest : public ::testing::Test {
protected:
    OperationRequest query(const std::string& name, Json vars = Json::object())
    {
        OperationRequest r;
        r.operationName = name;
        r.variables = std::move(vars);
        return r;
    }

    static Json composable(const std::string& uid, const std::string& nested, const std::string& name)
    {
        return {{"__typename", "Composable"}, {"uid", uid}, {"nested_updated_at", nested}, {"name", name}};
    }

    // The order of these members matters: the box is opened in home's directory and the cache is
    // built from *box. Destruction runs in reverse, so the cache goes before the box and the box
    // before the directory.
    test::TempHome home;
    std::unique_ptr<BoxStore> box = BoxStore::open(home.path(), "graphql");
    NormalizedCache cache{*box};
};

TEST_F(NormalizedCacheTest, RecordsOfTheSixTypesAreOnePerUidAndOthersFollowTheDefaultRule)
{
    // An empty optional means the object gets no key. For the uid types the id is ignored even
    // when present: uid c1 with id 5 gives Composable:c1. A Job falls back to id or _id, and a
    // null id counts as no id.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {{{"__typename", "Composable"}, {"uid", "c1"}, {"id", 5}}, "Composable:c1"},
        {{{"__typename", "ComposableVersion"}, {"uid", "v1"}}, "ComposableVersion:v1"},
        {{{"__typename", "Take"}, {"uid", "t1"}}, "Take:t1"},
        {{{"__typename", "Creator"}, {"uid", "u1"}}, "Creator:u1"},
        {{{"__typename", "Render"}, {"uid", "r1"}}, "Render:r1"},
        {{{"__typename", "ComposablePeek"}, {"uid", "p1"}, {"id", 9}}, "ComposablePeek:p1"},
        {{{"__typename", "Composable"}, {"id", 5}}, std::nullopt}, // its key field is uid alone
        {{{"__typename", "Job"}, {"id", 7}}, "Job:7"},
        {{{"__typename", "Job"}, {"_id", "j"}}, "Job:j"},
        {{{"__typename", "Job"}, {"id", nullptr}}, std::nullopt},
        {{{"id", 7}}, std::nullopt},
        {{{"__typename", "Status"}}, std::nullopt},
    };
    for (const auto& [object, key] : cases) {
        SCOPED_TRACE(object.dump());
        EXPECT_EQ(cache.identify(object), key);
    }
}

TEST_F(NormalizedCacheTest, TwoQueriesShareOneRecordAndReadBackWhole)
{
    cache.writeQuery(query("Feed", {{"skip", 0}}),
                     {{"feed", Json::array({composable("c1", "t1", "old"), composable("c2", "t1", "b")})}});
    // This query carries a uid variable, so its t2 may replace the t1 that the feed stored for c1.
    // The feed read below then shows the new name and time although the feed itself was not
    // written again.
    cache.writeQuery(query("Detail", {{"uid", "c1"}}), {{"detail", composable("c1", "t2", "new")}});

    const auto feed = cache.readQuery(query("Feed", {{"skip", 0}}));
    ASSERT_TRUE(feed);
    EXPECT_EQ((*feed)["feed"][0]["name"], "new");
    EXPECT_EQ((*feed)["feed"][0]["nested_updated_at"], "t2");
    EXPECT_EQ((*feed)["feed"][1]["name"], "b");
    // Variables are part of what identifies a stored query, so another page is a miss and not the
    // page stored for skip 0.
    EXPECT_EQ(cache.readQuery(query("Feed", {{"skip", 20}})), std::nullopt);
    EXPECT_EQ(cache.readQuery(query("Detail", {{"uid", "c1"}})), (Json{{"detail", composable("c1", "t2", "new")}}));
}

TEST_F(NormalizedCacheTest, KeptFieldsFollowTheMergeRule)
{
    struct Case {
        const char* name;
        const char* type;
        const char* field;
        Json variables;
        // True if the second write's value ends up in the record, false if the first one stays.
        bool replaces;
    };
    const Case cases[] = {
        {"feed page keeps a composable's nested_updated_at", "Composable", "nested_updated_at",
         {{"feed_filter_in", Json::object()}, {"skip", 0}, {"limit", 20}}, false},
        {"uid variable replaces it", "Composable", "nested_updated_at", {{"uid", "x"}}, true},
        {"no variables replace it", "Composable", "nested_updated_at", Json::object(), true},
        {"a version's updated_at is kept by a feed page", "ComposableVersion", "updated_at", {{"skip", 0}}, false},
        {"a take's nested_updated_at is kept by a feed page", "Take", "nested_updated_at", {{"limit", 5}}, false},
        {"a creator has no kept field", "Creator", "updated_at", {{"skip", 0}}, true},
        {"a composable's updated_at is not kept", "Composable", "updated_at", {{"skip", 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the uid u and several share a type, so a record left over from one case
        // would be merged into the next.
        box->clear();
        const Json first = {{"__typename", c.type}, {"uid", "u"}, {c.field, "cached"}, {"name", "a"}};
        const Json second = {{"__typename", c.type}, {"uid", "u"}, {c.field, "incoming"}, {"name", "b"}};
        // On an empty box the seed stores "cached" as it is. The outcome then depends on the type,
        // the field and the variables of the second write.
        cache.writeQuery(query("Seed", {{"uid", "u"}}), {{"r", first}});
        cache.writeQuery(query("Other", c.variables), {{"r", second}});
        const Json record = *box->get(std::string(c.type) + ":u");
        EXPECT_EQ(record[c.field], c.replaces ? "incoming" : "cached");
        EXPECT_EQ(record["name"], "b"); // fields without a rule always take the new value
    }
}

TEST_F(NormalizedCacheTest, AFeedPageStoresAKeptFieldThatIsNotCachedYet)
{
    cache.writeQuery(query("Feed", {{"skip", 0}}), {{"feed", Json::array({composable("c1", "t1", "a")})}});
    EXPECT_EQ((*box->get("Composable:c1"))["nested_updated_at"], "t1");
    // The cached value is passed as a pointer: nullptr stands for a field the record does not
    // have. A stored JSON null is treated the same way, so in both cases the incoming value is
    // taken even for a feed page.
    EXPECT_EQ(NormalizedCache::mergeField(nullptr, "in", {{"skip", 0}}), "in");
    const Json null;
    EXPECT_EQ(NormalizedCache::mergeField(&null, "in", {{"skip", 0}}), "in");
}

TEST_F(NormalizedCacheTest, VariablesInAnotherKeyOrderAreTheSameRequest)
{
    // The order differs at both levels, so matching has to ignore it inside nested objects too.
    cache.writeQuery(query("Feed", {{"a", 1}, {"b", {{"x", 1}, {"y", 2}}}}), {{"v", 1}});
    EXPECT_EQ(cache.readQuery(query("Feed", {{"b", {{"y", 2}, {"x", 1}}}, {"a", 1}})), (Json{{"v", 1}}));
}

TEST_F(NormalizedCacheTest, AMissingRecordIsACacheMiss)
{
    cache.writeQuery(query("Feed"), {{"feed", Json::array({composable("c1", "t", "a")})}});
    // The stored query still refers to c1, but its record is gone. The whole read fails then; no
    // partial feed is returned.
    box->deleteKeys({"Composable:c1"});
    EXPECT_EQ(cache.readQuery(query("Feed")), std::nullopt);
}

TEST_F(NormalizedCacheTest, RecordsThatReferToEachOtherReadBackFinitely)
{
    // The friend has the same key as its owner, Creator:u, so the stored record refers to itself.
    // Reading stops at the repeated record: the inner creator comes back without a friend field.
    const Json loop = {{"__typename", "Creator"},
                       {"uid", "u"},
                       {"name", "n"},
                       {"friend", {{"__typename", "Creator"}, {"uid", "u"}, {"name", "n"}}}};
    cache.writeQuery(query("Me"), {{"me", loop}});
    const auto me = cache.readQuery(query("Me"));
    ASSERT_TRUE(me);
    EXPECT_EQ((*me)["me"]["friend"], (Json{{"__typename", "Creator"}, {"uid", "u"}, {"name", "n"}}));
}

TEST_F(NormalizedCacheTest, DataThatIsNoObjectIsRefused)
{
    EXPECT_THROW(cache.writeQuery(query("Q"), Json::array()), std::invalid_argument);
    // The refusal comes before anything is stored.
    EXPECT_EQ(box->size(), 0u);
}

} // namespace
} // namespace qh::backend::graphql
