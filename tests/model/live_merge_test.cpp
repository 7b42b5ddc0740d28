// A live update merges its diff into the record's JSON and reads the record
// again, reading only the fields the diff names: every such read must equal
// the whole read of the merged object, its failures too, and a take's own
// form rewritten from the diff must be its whole form, byte for byte.

#include "core/json.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/render.h"
#include "model/take.h"
#include "model/workspace.h"

#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace qh::model {
namespace {

using core::Json;
using test::loadFixture;

// A diff holds only the changed fields, nested as in the record. The name appears in failure
// messages.
struct MergeCase {
    const char* name;
    Json diff;
};

// The read of `merged` as a whole: the record, or the failure's text.
template <class R>
std::pair<std::optional<R>, std::string> readWhole(const Json& merged)
{
    // Exactly one half of the result carries meaning: a record with an empty text, or no record
    // and the message. Catching the error here lets the caller compare failures as plain values.
    try {
        return {R::fromJson(merged), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// Runs every diff against the same starting record. Each case merges into a fresh object, so cases
// don't build on each other.
template <class R>
void expectMergedReadsAsWhole(const Json& record, const std::vector<MergeCase>& cases)
{
    // The state before the update. fromMerged takes from it the fields that the diff doesn't name.
    const R previous = R::fromJson(record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json merged = core::deepMerge(record, c.diff);
        const auto [whole, failure] = readWhole<R>(merged);
        // Both outcomes are checked: if the merged read succeeds the whole read must have
        // succeeded too, and if it throws the whole read must have failed with the same text.
        try {
            const R read = R::fromMerged(merged, c.diff, previous);
            // Guards the dereference of whole on the next line. On failure ASSERT returns from
            // this helper, so the remaining cases of the call are not run.
            ASSERT_TRUE(whole) << "the whole read failed with " << failure;
            EXPECT_TRUE(read == *whole) << read.toString() << "\n" << whole->toString();
        } catch (const std::exception& e) {
            EXPECT_FALSE(whole) << "only the merged read failed: " << e.what();
            // Equal text means that the merged read names the same record and field, even though
            // it started from the diff.
            EXPECT_EQ(e.what(), failure);
        }
    }
}

TEST(LiveMerge, TakesReadAndWriteOnlyWhatTheDiffNamesAsTheWholeRecordWould)
{
    const Json takes = loadFixture("takes.json");
    // Element 1 is the record under change, while element 0 lends its status to one of the cases.
    const Json& record = takes.at(1);
    // The cases pair valid changes with broken ones. When composable_id is null, the good name
    // "Never" in the same diff must not save the read: the outcome is the whole read's failure,
    // not a half-updated take.
    const std::vector<MergeCase> cases = {
        {"a time and a name", {{"updated_at", "2024-06-01T10:00:00.000Z"}, {"name", "Renamed"}}},
        {"a nested part merged into its object", {{"status", {{"status_type", "ArchivedTakeStatus"}}}}},
        {"a whole nested object from another take", {{"status", takes.at(0).at("status")}}},
        {"a key that no field reads", {{"burst_sequence", 7}}},
        {"null for an optional", {{"name", nullptr}}},
        {"a list emptied", {{"artifacts", Json::array()}}},
        {"null for a required field", {{"composable_id", nullptr}, {"name", "Never"}}},
        {"a time of the wrong type", {{"updated_at", 5}}},
        {"an empty diff", Json::object()},
    };
    expectMergedReadsAsWhole<Take>(record, cases);

    // The second pass checks writing. It starts from the take's own form, not from the fixture's
    // JSON.
    const Take previous = Take::fromJson(record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [whole, failure] = readWhole<Take>(core::deepMerge(record, c.diff));
        // A diff that makes the record unreadable has no whole form to compare with. The first
        // pass has already checked its failure.
        if (!whole) {
            continue;
        }
        // The merge puts the diff's values into the form just as they arrived, so at this point
        // the form may differ from what toJson would write.
        Json form = core::deepMerge(previous.toJson(), c.diff);
        const Take next = Take::fromMerged(form, c.diff, previous);
        // Has to come after the read, because it is the new take that rewrites the fields named by
        // the diff. Fields outside the diff are already in their written form.
        next.writeMerged(form, c.diff);
        // Comparing the dumped text also catches a leftover key or a number written in another
        // way, which a comparison of two takes would miss.
        EXPECT_EQ(form.dump(), whole->toJson().dump());
    }
}

TEST(LiveMerge, VersionsRendersComposablesAndWorkspacesReadOnlyWhatTheDiffNames)
{
    const Json version = loadFixture("blender_scene_version.json");
    // The deep case names only composable_type at the top, though the change sits three levels
    // below it. The field has to be read again from the merged object, since the diff alone lacks
    // the rest of the scene. The last case replaces the whole object with a text.
    expectMergedReadsAsWhole<ComposableVersion>(
        version,
        {
            {"a time", {{"updated_at", "2024-06-01T10:00:00.000Z"}, {"burst_sequence", 1}}},
            {"a value deep in the scene type",
             {{"composable_type", {{"scene_type", {{"value_overrides", {{"hdri_intensity", 2.0}}}}}}}}},
            {"another version's status", {{"status", loadFixture("standard_scene_version.json").at("status")}}},
            {"a type that no case reads", {{"composable_type", "scene"}}},
        });

    const Json renders = loadFixture("renders.json");
    // Taking the status from a second render swaps in a complete, valid object. The null case puts
    // a null where a number was, and both reads have to treat it alike.
    expectMergedReadsAsWhole<Render>(
        renders.at(0),
        {
            {"another render's status and time",
             {{"status", renders.at(1).at("status")}, {"updated_at", renders.at(1).at("updated_at")}}},
            {"a number", {{"flow_consumed", 3.5}}},
            {"a missing number", {{"flow_consumed", nullptr}}},
        });

    // The second case fails inside a list, so the position in the message has to match that of the
    // whole read as well.
    expectMergedReadsAsWhole<Composable>(loadFixture("composable.json"),
                                         {
                                             {"a name and the tags", {{"name", "Renamed"}, {"tags", Json::array()}}},
                                             {"a tag of the wrong type", {{"tags", Json::array({1})}}},
                                         });

    // An emptied list has to replace the old members. Keeping those from the previous record would
    // differ from the whole read.
    expectMergedReadsAsWhole<Workspace>(loadFixture("workspace.json"),
                                        {
                                            {"a count", {{"scene_count", 3}}},
                                            {"the members emptied", {{"members", Json::array()}}},
                                        });
}

} // namespace
} // namespace qh::model
