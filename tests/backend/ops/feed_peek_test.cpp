/*
 * Takes a feed row from the service's JSON to the model: feedRow passes it through the registry's
 * operation reader, and ComposablePeek::fromGql builds the typed value from the result. The tests
 * alter one or more members of a complete row and compare the model they get. Both stages are
 * therefore under test, and a failure in either one shows up here.
 */
#include "backend/graphql/operations/registry.h"
#include "model/composable_peek.h"

#include <gtest/gtest.h>

namespace qh::backend::graphql::ops {
namespace {

using core::Json;

// One row of the composable feed as the service sends it, read through the
// operation's record, as the feed repository hands rows to the cards.
Json feedRow(const std::function<void(Json&)>& change = {})
{
    // The row leaves out license_type and sets several members to null, so the unchanged row also
    // covers how absent and null values are read.
    Json row = Json::parse(R"({"__typename":"ComposablePeek","id":7,"uid":"c7","updated_at":"2026-02-01T10:00:00.123Z",
        "nested_updated_at":"2026-02-01T10:00:00Z","created_at":"2026-01-01T00:00:00Z","name":"Forest",
        "current_composable_version_id":70,"updating_composable_version_id":null,"reprocessing_composable_version_id":null,
        "current_composable_version":null,"updating_composable_version":null,"reprocessing_composable_version":null,
        "asset_tags":[],"reality_bridge":false,"take_count":3,"completed_take_count":2,"in_default_collection":true,
        "in_favourites_collection":false,"thumbnail_download_url":null,"background_hex":"#112233","has_audio":false,
        "has_animations":true,"owner_uid":"me","editing_enabled":true})");
    // The change is made to the raw row, before the registry reads it, so an altered member goes
    // through the same checks as one from the service.
    if (change) {
        change(row);
    }
    // The braces around row make a list of one, which is why the result is taken from index 0.
    const Json data = Registry::instance().readOperationData("GetComposableFeedPeek", {{"getComposablesPeekFeed", {row}}});
    return data["getComposablesPeekFeed"][0];
}

Json version(int id, const char* at)
{
    return {{"__typename", "ComposableVersionPeek"}, {"id", id}, {"updated_at", at}};
}

TEST(FeedPeek, BuildsTheComposableRow)
{
    const model::ComposablePeek p = model::ComposablePeek::fromGql(feedRow());
    EXPECT_EQ(p.id, 7);
    EXPECT_EQ(p.name, "Forest");
    EXPECT_EQ(p.currentComposableVersionId, 70);
    // A null id becomes an empty optional, not 0.
    EXPECT_FALSE(p.updatingComposableVersionId);
    EXPECT_FALSE(p.currentComposableVersion);
    EXPECT_TRUE(p.assetTags.empty());
    EXPECT_TRUE(p.versionPeeks().empty());
    EXPECT_EQ(p.backgroundHex, "#112233");
    EXPECT_FALSE(p.licenseType);
    // The milliseconds have to survive parsing and formatting; cutting the time to whole seconds
    // would lose the .123.
    EXPECT_EQ(core::DateTimeHelpers::toIso8601(p.updatedAt), "2026-02-01T10:00:00.123Z");
    EXPECT_EQ(p, model::ComposablePeek::fromGql(feedRow()));
}

TEST(FeedPeek, VersionPeeksComeInTheirOrder)
{
    // With the current and updating versions null, the list holds the one remaining version and no
    // empty places.
    const auto only = model::ComposablePeek::fromGql(feedRow([](Json& r) {
        r["reprocessing_composable_version"] = version(72, "2026-03-01T00:00:00Z");
        r["reprocessing_composable_version_id"] = 72;
    }));
    ASSERT_EQ(only.versionPeeks().size(), 1U);
    EXPECT_EQ(only.versionPeeks()[0].id, 72);
    // The expected order is current, updating, reprocessing, which gives 70, 71, 72.
    const auto all = model::ComposablePeek::fromGql(feedRow([](Json& r) {
        r["current_composable_version"] = version(70, "2026-01-01T00:00:00Z");
        r["updating_composable_version"] = version(71, "2026-02-01T00:00:00Z");
        r["reprocessing_composable_version"] = version(72, "2026-03-01T00:00:00Z");
    }));
    std::vector<std::int64_t> ids;
    for (const auto& v : all.versionPeeks()) {
        ids.push_back(v.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{70, 71, 72}));
}

TEST(FeedPeek, LicenceAndTags)
{
    struct Case {
        Json licence;
        std::optional<model::ComposableLicenseType> expected;
    };
    // No licence and an unrecognised licence are kept apart: null gives an empty optional, while a
    // name the model does not know gives the value unknown and the row still loads.
    for (const Case& c : {Case{nullptr, std::nullopt}, Case{"CC0", model::ComposableLicenseType::cc0},
             Case{"SOMETHING_NEW", model::ComposableLicenseType::unknown}}) {
        SCOPED_TRACE(c.licence.dump());
        EXPECT_EQ(model::ComposablePeek::fromGql(feedRow([&](Json& r) { r["license_type"] = c.licence; })).licenseType, c.expected);
    }
    // Tag a has a null featured_collection_uid and tag b has none at all; both forms must be
    // accepted.
    const Json a = Json::parse(R"({"uid":"a","key":"k","weight":1,"value":"x","featured_collection_uid":null})");
    const Json b = Json::parse(R"({"uid":"b","key":"k","weight":2,"value":"y"})");
    const auto ab = model::ComposablePeek::fromGql(feedRow([&](Json& r) { r["asset_tags"] = {a, b}; }));
    const auto ba = model::ComposablePeek::fromGql(feedRow([&](Json& r) { r["asset_tags"] = {b, a}; }));
    ASSERT_EQ(ab.assetTags.size(), 2U);
    // A tag can hold different kinds, and get returns a pointer that is null when the kind is
    // another one. The assertion has to come before the pointer is used on the next line.
    ASSERT_NE(ab.assetTags[0].get<model::TagPeekSynced>(), nullptr);
    EXPECT_EQ(ab.assetTags[0].get<model::TagPeekSynced>()->value, "x");
    // The same two tags in another order make a different row, so list order counts in the
    // comparison.
    EXPECT_NE(ab, ba);
}

TEST(FeedPeek, ABadTimeFailsTheRow)
{
    // There is no default for an unreadable time: one bad value fails the conversion of the whole
    // row.
    EXPECT_ANY_THROW((void)model::ComposablePeek::fromGql(feedRow([](Json& r) { r["updated_at"] = "yesterday"; })));
}

} // namespace
} // namespace qh::backend::graphql::ops
