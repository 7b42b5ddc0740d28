/*
 * Checks the conversion between model entities and cache records in both directions, through a
 * real database in a temporary folder. JSON fixtures are decoded into entities, wrapperOf turns
 * these into records, the tables store them, and entityOf decodes what is read back for comparison
 * with the start. The tests also cover merged delta objects, the status tag kept beside takes and
 * renders, and data that cannot be decoded. A render or take must first be stored well before a
 * refused write can show that the old row survives.
 */
#include "cache/record_adapters.h"

#include "cache/cache_database.h"
#include "core/errors.h"
#include "core/json.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace qh;
using namespace qh::cache;

namespace {

core::Json fixture(const std::string& name)
{
    // A missing file is reported by a non-fatal check, so the function still goes on to parse
    // whatever text it has, here none. The fixture name in the message tells that case from
    // malformed JSON.
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/model/" + name);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::stringstream text;
    text << in.rdbuf();
    return core::Json::parse(text.str());
}

class RecordAdaptersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CacheDatabaseOptions options;
        options.folder = home.path() / "cache";
        db = CacheDatabase::open(options);
    }

    // Stores the entity as a full write, reads it back and decodes it.
    template<class Entity, class Record>
    void expectStoredAndReadBack(const Entity& entity, const Record& record, Collection<Record> table)
    {
        // The record is checked before it is stored, so a failure here points at wrapperOf and one
        // further down at the table or entityOf. The data column must equal the dumped JSON text
        // exactly, not just in meaning.
        EXPECT_EQ(record.id, entity.id);
        EXPECT_EQ(record.uid, entity.uid);
        EXPECT_EQ(record.createdAt, entity.createdAt);
        EXPECT_EQ(record.updatedAt, entity.updatedAt);
        EXPECT_EQ(record.data, entity.toJson().dump());
        table.putFull(record, entity.updatedAt);
        const auto stored = table.get(entity.id);
        // A failed assertion returns from this helper only; the calling test continues with its
        // next statement.
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->fullUpdatedAt, entity.updatedAt);
        EXPECT_TRUE(entityOf(*stored) == entity) << entity.toString();
    }

    // Declared before the database so that it is destroyed after it: members go in reverse order,
    // and the database lives inside this folder.
    qh::test::TempHome home;
    std::unique_ptr<CacheDatabase> db;
};

TEST_F(RecordAdaptersTest, EveryEntityIsStoredWithItsColumnsAndDecodesBackEqual)
{
    {
        SCOPED_TRACE("version");
        const auto v = model::ComposableVersion::fromJson(fixture("standard_scene_version.json"));
        const auto r = wrapperOf(v);
        EXPECT_EQ(r.contentVersion, v.contentVersion);
        expectStoredAndReadBack(v, r, db->composableVersionWrappers());
    }
    {
        SCOPED_TRACE("composable");
        const auto c = model::Composable::fromJson(fixture("composable.json"));
        const auto r = wrapperOf(c);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.description, c.description);
        expectStoredAndReadBack(c, r, db->composableWrappers());
        // The result is dereferenced unchecked, which relies on the helper having just stored this
        // row. It shows that the uid lookup reaches the same row as the id.
        EXPECT_EQ(db->composableWrappers().getByUid(c.uid)->id, c.id);
    }
    {
        SCOPED_TRACE("workspace");
        const auto w = model::Workspace::fromJson(fixture("workspace.json"));
        const auto r = wrapperOf(w);
        EXPECT_EQ(r.name, w.name);
        EXPECT_EQ(r.ownerId, w.ownerId);
        expectStoredAndReadBack(w, r, db->workspaceWrappers());
    }
    {
        SCOPED_TRACE("profile");
        const auto p = model::CreatorFull::fromJson(fixture("creator_full.json"));
        // The Firebase uid is handed in beside the profile, and the lookup below finds the row by
        // it.
        const auto r = wrapperOf(p, "firebase-user-1");
        EXPECT_EQ(r.name, p.name);
        EXPECT_EQ(r.username, p.username);
        EXPECT_EQ(r.firebaseUid, "firebase-user-1");
        expectStoredAndReadBack(p, r, db->creatorFullWrappers());
        EXPECT_EQ(db->creatorFullWrappers().getByFirebaseUid("firebase-user-1")->id, p.id);
    }
}

TEST_F(RecordAdaptersTest, ADeltaUpdateStoresTheMergedObjectItWasGiven)
{
    const auto c = model::Composable::fromJson(fixture("composable.json"));
    // The merge overrides name and take_count and keeps the other keys, so the result still
    // decodes as a whole composable.
    const core::Json merged = core::deepMerge(c.toJson(), {{"name", "Renamed"}, {"take_count", 9}});
    const auto r = wrapperOf(c, &merged);
    EXPECT_EQ(r.data, merged.dump());
    db->composableWrappers().put(r);

    const auto stored = db->composableWrappers().get(c.id);
    ASSERT_TRUE(stored);
    // A plain put on a new row leaves the time of the full write unset, whereas putFull in the
    // helper above sets it.
    EXPECT_EQ(stored->fullUpdatedAt, std::nullopt);
    const auto decoded = entityOf(*stored);
    EXPECT_EQ(decoded.name, "Renamed");
    EXPECT_EQ(decoded.takeCount, 9);
}

TEST_F(RecordAdaptersTest, TakesAndRendersAreStoredWithTheirColumnsAndTheTagOfTheirStatus)
{
    // Paired with the fixture by position: entry i is the tag expected for take i. A take added to
    // takes.json needs its tag here, and the size check keeps the index in range.
    const std::vector<std::string> takeTags = {"DefaultTakeStatus", "FailedTakeStatus",
                                               "QueuedForProcessingTakeStatus", "UnknownTakeStatus"};
    const core::Json takes = fixture("takes.json");
    ASSERT_EQ(takes.size(), takeTags.size());
    for (std::size_t i = 0; i < takes.size(); ++i) {
        const auto take = model::Take::fromJson(takes.at(i));
        SCOPED_TRACE(take.toString());
        const auto r = wrapperOf(take);
        EXPECT_EQ(r.sequenceNumber, take.sequenceNumber);
        EXPECT_EQ(r.contentVersion, take.contentVersion);
        EXPECT_EQ(r.composableId, take.composableId);
        EXPECT_EQ(r.composableVersionId, take.composableVersionId);
        EXPECT_EQ(r.thumbnailRenderId, take.thumbnailRenderId);
        EXPECT_EQ(r.defaultRenderId, take.defaultRenderId);
        expectStoredAndReadBack(take, r, db->takeWrappers());
        EXPECT_EQ(db->takeWrappers().get(take.id)->statusType, takeTags[i]);
    }

    const core::Json renders = fixture("renders.json");
    // An empty list would let the loop pass without checking anything, and back() below needs an
    // element.
    ASSERT_FALSE(renders.empty());
    for (const auto& json : renders) {
        const auto render = model::Render::fromJson(json);
        SCOPED_TRACE(render.toString());
        const auto r = wrapperOf(render);
        EXPECT_EQ(r.contentVersion, render.contentVersion);
        EXPECT_EQ(r.takeId, render.takeId);
        EXPECT_EQ(r.composableVersionId, render.composableVersionId);
        EXPECT_EQ(r.thumbnailId, render.thumbnailId);
        expectStoredAndReadBack(render, r, db->renderWrappers());
        // Every known case keeps its discriminator as its tag; the fixture's
        // last render has one no client knows.
        const std::string wire = json.at("status").at("status_type");
        // Compares addresses, not values, so the loop must bind by reference. With a copy, no
        // element would match the last one and its unknown status would be expected as its own
        // tag.
        const bool known = &json != &renders.back();
        EXPECT_EQ(db->renderWrappers().get(render.id)->statusType, known ? wire : "UnknownRenderStatus");
    }
}

TEST_F(RecordAdaptersTest, ATakeOrRenderWhoseStatusDoesNotDecodeIsNotStored)
{
    const auto take = model::Take::fromJson(fixture("takes.json").at(0));
    const auto render = model::Render::fromJson(fixture("renders.json").at(0));
    // Both good rows go in first, so that the refused writes below have something to leave
    // untouched.
    db->takeWrappers().put(wrapperOf(take));
    db->renderWrappers().put(wrapperOf(render));

    const std::vector<std::pair<std::string, std::function<void(core::Json&)>>> edits = {
        {"no status", [](core::Json& j) { j.erase("status"); }},
        {"status is a text", [](core::Json& j) { j["status"] = "DefaultTakeStatus"; }},
        {"failed with an error that is no text", [](core::Json& j) {
             // The discriminator is a known one here, so the failure has to come from the field
             // that belongs to it.
             j["status"] = {{"status_type", "FailedTakeStatus"}, {"error", 5}};
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        auto badTake = wrapperOf(take);
        // The data is altered after wrapperOf has run, so the exception comes from put, which
        // therefore looks at the status itself.
        core::Json data = core::Json::parse(badTake.data);
        edit(data);
        badTake.data = data.dump();
        // A marker under the same id: had the write gone through, the row would now show this uid
        // instead of the take's own.
        badTake.uid = "replaced";
        EXPECT_ANY_THROW(db->takeWrappers().put(badTake));
        EXPECT_EQ(db->takeWrappers().get(take.id)->uid, take.uid);
    }

    // A delta update stores the merged object, and its status decides the tag.
    const core::Json merged =
        core::deepMerge(render.toJson(), {{"status", {{"status_type", "BuildingRenderStatus"}}}});
    // The merge reaches into the nested status and changes only its discriminator; the tag must
    // follow the merged data, not the render passed beside it.
    db->renderWrappers().put(wrapperOf(render, &merged));
    EXPECT_EQ(db->renderWrappers().get(render.id)->statusType, "BuildingRenderStatus");
    core::Json broken = render.toJson();
    broken["status"] = nullptr;
    EXPECT_ANY_THROW(db->renderWrappers().put(wrapperOf(render, &broken)));
    // The tag from the previous successful put is still there, so the failed write changed
    // nothing.
    EXPECT_EQ(db->renderWrappers().get(render.id)->statusType, "BuildingRenderStatus");
}

TEST_F(RecordAdaptersTest, DataThatNoLongerDecodesFails)
{
    ComposableWrapper broken{.id = 1, .uid = "c", .name = "n", .data = "{not json"};
    EXPECT_THROW(entityOf(broken), core::FormatError);
    // These are valid JSON, unlike the text above, but lack the entity's fields or give the id as
    // a text. The id of 1 set on the record does not make up for the one missing in the data.
    for (const char* data : {"{}", "[]", R"({"id": "one"})"}) {
        SCOPED_TRACE(data);
        broken.data = data;
        EXPECT_ANY_THROW(entityOf(broken));
        EXPECT_ANY_THROW(entityOf(WorkspaceWrapper{.id = 1, .data = data}));
        EXPECT_ANY_THROW(entityOf(CreatorFullWrapper{.id = 1, .data = data}));
        EXPECT_ANY_THROW(entityOf(ComposableVersionWrapper{.id = 1, .data = data}));
        EXPECT_ANY_THROW(entityOf(TakeWrapper{.id = 1, .data = data}));
        EXPECT_ANY_THROW(entityOf(RenderWrapper{.id = 1, .data = data}));
    }
}

} // namespace
