// Rules every record shares: number and time conversions, absent optionals,
// order-sensitive lists, text forms without secrets, and derived getters.

#include "model/composable.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/iso_date_time.h"
#include "model/renderer_settings.h"
#include "model/splat.h"

#include "core/errors.h"
#include "core/json.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

namespace qh::model {
namespace {

using core::Json;
using test::with;
using namespace std::chrono;

// Each case puts one JSON number into an integer field of a good composable, then sends it through
// fromJson and toJson and looks at the same pointer in the result. This checks reading and writing
// together, and "/tags/0/weight" shows that records nested in a list follow the same rule.
TEST(RecordRules, NumbersAreTruncatedOrWidenedAsTheFieldNeeds)
{
    const Json composable = test::loadFixture("composable.json");
    struct Case {
        const char* pointer;
        Json input;
        std::int64_t expected;
    };
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2. Flooring would give -3 for
    // the negative case, and rounding to nearest would give 3 for the positive ones.
    const Case cases[] = {{"/take_count", 3.0, 3}, {"/asset_render_count", 2.9, 2}, {"/completed_take_count", -2.9, -2},
                          {"/id", 12.0, 12}, {"/tags/0/weight", 2.9, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        const auto written = Composable::fromJson(with(composable, c.pointer, c.input)).toJson();
        EXPECT_EQ(written[Json::json_pointer(c.pointer)], Json(c.expected));
        // The JSON library compares numbers by value across their types, so 3 == 3.0 holds and the
        // comparison above would accept a real. Only this check proves that the field is written
        // as an integer.
        EXPECT_TRUE(written[Json::json_pointer(c.pointer)].is_number_integer());
    }
    // A real field read from an integer writes back as a real.
    const auto stats = ComposableAssetPerformanceStats::fromJson(
        Json::parse(R"({"ram_usage_MiB":512,"vram_usage_MiB":0,"total_render_time_s":3})"));
    // The dumped text is compared because 512 and 512.0 are equal as values; only the text shows
    // that the ".0" is there.
    EXPECT_EQ(stats.toJson().dump(), R"({"ram_usage_MiB":512.0,"vram_usage_MiB":0.0,"total_render_time_s":3.0})");
}

// A missing key must read as no value and then reappear as an explicit null, so the written object
// has the same keys whatever the input left out.
TEST(RecordRules, AbsentOptionalsReadAsNoneAndWriteAsNull)
{
    Json composable = test::loadFixture("composable.json");
    for (const char* key : {"current_composable_version_id", "updating_composable_version_id",
                            "reprocessing_composable_version_id", "previous_composable_version_id", "workspace_id",
                            "description"}) {
        // The keys are erased, not set to null, because a key that is absent takes a different
        // path through a reader than one that is there with a null.
        composable.erase(key);
    }
    composable["nested_updated_at"] = "a key no record names is ignored";
    const auto c = Composable::fromJson(composable);
    // The three optionals are joined with ||, so the check fails as soon as one of them holds a
    // value.
    EXPECT_FALSE(c.currentComposableVersionId || c.workspaceId || c.description);
    const Json written = c.toJson();
    // The count of 22 includes the six erased keys, now back as nulls, and leaves out the stray
    // key added above. A new field in the record changes this number.
    ASSERT_EQ(written.size(), 22u);
    EXPECT_FALSE(written.contains("nested_updated_at"));
    for (const char* key : {"current_composable_version_id", "updating_composable_version_id",
                            "reprocessing_composable_version_id", "previous_composable_version_id", "workspace_id",
                            "description"}) {
        // at() throws when the key is missing. On a const object, operator[] has no defined result
        // for a missing key, so it could not be used to test for one.
        EXPECT_TRUE(written.at(key).is_null()) << key;
    }
}

// The token stands in for records with service times: whatever form comes in, the text going out
// is UTC with three fraction digits and a Z.
TEST(RecordRules, ServiceTimestampsOfAnyFormWriteBackInOneForm)
{
    // All four texts mean the same millisecond. An offset of zero equals Z, the digits after the
    // third are cut (.250987 becomes .250), a short fraction is filled up (.25 becomes .250), and
    // a text without a zone is taken as UTC.
    const char* forms[] = {"2024-05-01T12:30:00.250+00:00", "2024-05-01T12:30:00.250Z", "2024-05-01T12:30:00.250987Z",
                           "2024-05-01T12:30:00.25"};
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        const auto token =
            FCMToken::fromJson(Json{{"token", "t"}, {"created_at", form}, {"updated_at", "2024-05-01T12:30:00Z"}});
        const Json written = token.toJson();
        EXPECT_EQ(written["created_at"], "2024-05-01T12:30:00.250Z");
        EXPECT_EQ(written["updated_at"], "2024-05-01T12:30:00.000Z");
        // The third form would fail here if the token kept .250987 in memory and cut it only when
        // writing: the token read back holds .250, and the two would differ.
        EXPECT_EQ(FCMToken::fromJson(written), token);
    }
}

// Unlike the service times above, a text without a zone stays without one here: utc is false and
// no Z is written. A text with an offset is converted to UTC, and the offset itself is not kept.
TEST(RecordRules, GeneralIsoDateTimesKeepTheirZone)
{
    struct Case {
        const char* text;
        const char* written;
        bool utc;
    };
    // Offsets are subtracted: 10:30 at +02:30 and 06:00 at -0200 are both 08:00 UTC. The fraction
    // is written with three digits when the microseconds past the millisecond are zero, otherwise
    // with six, so .000123 keeps six and the seventh digit of .1234567 is cut. A date alone means
    // midnight.
    const Case cases[] = {
        {"2024-05-02T08:00:00", "2024-05-02T08:00:00.000", false},
        {"2024-05-02T08:00:00.000123", "2024-05-02T08:00:00.000123", false},
        {"2024-05-02 08:00:00Z", "2024-05-02T08:00:00.000Z", true},
        {"2024-05-02T10:30:00+02:30", "2024-05-02T08:00:00.000Z", true},
        {"2024-05-02T06:00:00-0200", "2024-05-02T08:00:00.000Z", true},
        {"2024-05-02T08:00:00.1234567Z", "2024-05-02T08:00:00.123456Z", true},
        {"2024-05-02", "2024-05-02T00:00:00.000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = IsoDateTime::parse(c.text);
        EXPECT_EQ(t.toIso8601(), c.written);
        EXPECT_EQ(t.utc, c.utc);
        // The written form must be stable: parsing it again gives an equal value, including the
        // utc flag, which survives only through the presence or absence of the Z.
        EXPECT_EQ(IsoDateTime::parse(t.toIso8601()), t);
    }
    // The refused texts cover a day the month does not have (2024 is a leap year, but February
    // still ends at 29), hour 24, an offset with a single digit, and leftover text after a
    // complete time.
    for (const char* bad : {"", "soon", "2024-02-30T00:00:00Z", "2024-05-02T24:00:00Z", "2024-05-02T08:00:00+2",
                            "2024-05-02T08:00:00Zjunk"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)IsoDateTime::parse(bad), core::FormatError);
    }
}

TEST(RecordRules, ListsCompareInOrder)
{
    const Json composable = test::loadFixture("composable.json");
    Json swapped = composable;
    // The elements stay the same and only their places change, so a comparison that treated the
    // list as a set would call the two equal and fail the test.
    std::swap(swapped["tags"][0], swapped["tags"][2]);
    EXPECT_NE(Composable::fromJson(composable), Composable::fromJson(swapped));

    const Json creator = test::loadFixture("creator_full.json");
    Json reordered = creator;
    std::swap(reordered["member_workspaces"][0], reordered["member_workspaces"][1]);
    EXPECT_NE(CreatorFull::fromJson(creator), CreatorFull::fromJson(reordered));

    // Copy, change one field, and the copy differs.
    auto changed = CreatorFull::fromJson(creator);
    changed.sceneCount += 1;
    EXPECT_NE(changed, CreatorFull::fromJson(creator));
}

TEST(TextForms, NameEveryFieldButNoSecret)
{
    const auto owner = CreatorBase::fromJson(test::loadFixture("composable.json")["owner"]);
    // A signed URL is printed up to its question mark and the query is replaced by <redacted>, so
    // the text still shows which file is meant without the part that grants access.
    EXPECT_EQ(owner.toString(),
              "CreatorBase(id: 7, uid: cr-7, name: Ada, username: ada, profilePictureDownloadUrl: "
              "https://cdn.example.test/p/7.png?<redacted>, profilePictureDownloadExpire: 2024-05-02T08:00:00.000Z)");
    EXPECT_EQ(ComposablExtras{true}.toString(), "ComposablExtras(realityBridge: true)");
    // The lower-case key is not matched to a known resolution; it falls to unknown instead of
    // raising an error.
    EXPECT_EQ(RendererResolutionKey::unknown, rendererResolutionKeyFromString("renderresolution720"));
    EXPECT_EQ(toString(RendererFrameFileFormat::openExrMultiplayer), "RendererFrameFileFormat.openExrMultiplayer()");

    const std::string creator = CreatorFull::fromJson(test::loadFixture("creator_full.json")).toString();
    // rfind with position 0 can only match at the very start, so a result of 0 means "begins
    // with". The full text is left out because the rest of the record is long.
    EXPECT_EQ(creator.rfind("CreatorFull(id: 7, uid: cr-7, name: Ada, email: <redacted>, ", 0), 0u) << creator;
    EXPECT_NE(creator.find("fcmTokens: [FCMToken(token: <redacted>, createdAt: "), std::string::npos) << creator;
    // The raw values are searched for in the whole text as well, since a secret masked in its own
    // field could still be printed by a nested record.
    EXPECT_EQ(creator.find("fcm-secret-token"), std::string::npos);
    EXPECT_EQ(creator.find("ada@example.test"), std::string::npos);

    const std::string version = ComposableVersion::fromJson(test::loadFixture("blender_scene_version.json")).toString();
    EXPECT_EQ(version.rfind("ComposableVersion(id: 501, uid: cv-501, name: Living room, contentVersion: 3, status: "
                            "ComposableVersionStatus.defaultStatus(), ",
                            0),
              0u)
        << version;
    EXPECT_NE(version.find("blendDeltas: [BlendDelta(deltaChecksum: "), std::string::npos);
    EXPECT_NE(version.find("updatedFrom: PlatformType.blender())"), std::string::npos);
    EXPECT_EQ(version.find("X-Signature"), std::string::npos) << "a signed URL reached the text form";

    for (const char* file : {"standard_scene_version.json", "composable.json", "splats.json", "ar_skies.json",
                             "asset_versions.json", "workspace.json"}) {
        SCOPED_TRACE(file);
        const Json j = test::loadFixture(file);
        std::string text;
        // A fixture holding one object is wrapped into a one-element array so that one loop serves
        // both shapes. The conditional makes a temporary copy, which the range-for keeps alive
        // until the loop ends.
        for (const auto& item : j.is_array() ? j : Json::array({j})) {
            if (std::string(file) == "composable.json") {
                text += Composable::fromJson(item).toString();
            } else if (std::string(file) == "splats.json") {
                text += Splat::fromJson(item).toString();
            } else if (std::string(file) == "ar_skies.json") {
                text += ARSky::fromJson(item).toString();
            } else if (std::string(file) == "workspace.json") {
                text += Workspace::fromJson(item).toString();
            } else {
                // The two files of versions, standard_scene_version.json and asset_versions.json,
                // have no branch of their own and land here. A new file in the list above needs
                // its own branch unless it also holds versions.
                text += ComposableVersion::fromJson(item).toString();
            }
        }
        EXPECT_EQ(text.find("X-Signature"), std::string::npos);
        // This gives the check before it its meaning: the addresses must be printed, just without
        // their signatures. A text form that left the URLs out would otherwise pass.
        EXPECT_NE(text.find("https://cdn.example.test/"), std::string::npos);
    }
}

TEST(Getters, TypeTreeAnswersForScenesAndAssets)
{
    // The getters sit on the outer type, so callers may ask a scene about asset properties. A
    // scene answers with an empty optional or false and does not throw.
    const auto scene = ComposableVersion::fromJson(test::loadFixture("blender_scene_version.json")).composableType;
    EXPECT_FALSE(scene.thumbnailDownloadUrl() || scene.backgroundColor() || scene.hasAudio() || scene.hasAnimations());

    const Json assets = test::loadFixture("asset_versions.json");
    const auto gltf = ComposableVersion::fromJson(assets[0]).composableType;
    // The colour is packed with ff in the top byte, followed by the three colour bytes 1a, 2b and
    // 3c.
    EXPECT_EQ(gltf.backgroundColor(), 0xff1a2b3cu);
    EXPECT_TRUE(gltf.hasAudio());
    EXPECT_TRUE(gltf.hasAnimations());
    EXPECT_EQ(gltf.thumbnailDownloadUrl()->rfind("https://cdn.example.test/a/gltf/thumb.png?", 0), 0u);
    EXPECT_EQ(gltf.performanceStats().totalRenderTimeS, 4.0);

    const auto usdz = ComposableVersion::fromJson(assets[3]).composableType;
    EXPECT_FALSE(usdz.backgroundColor() || usdz.hasAudio() || usdz.hasAnimations() || usdz.thumbnailDownloadUrl());
    EXPECT_EQ(usdz.performanceStats(), ComposableAssetPerformanceStats{});
    // No value here means that the asset type knows nothing of animations. That differs from the
    // empty list tested next, which means that there are none.
    EXPECT_FALSE(usdz.assetType()->animations().has_value());

    // A ready proxy without animations has an empty list, and no animations to mark.
    Json noAnimations = assets[0]["composable_type"]["asset_type"];
    // Only the copied subtree is changed, so the fixture in assets stays as loaded. Both the
    // proxy's animations and the labels are emptied, because they are read into separate fields.
    noAnimations["proxy_status"]["animations"] = Json::array();
    noAnimations["animation_labels"] = Json::array();
    const auto empty = AssetType::fromJson(noAnimations);
    EXPECT_TRUE(empty.animations().has_value() && empty.animations()->empty());
    EXPECT_FALSE(empty.hasAnimations());
    EXPECT_TRUE(empty.fields()->animationLabels.has_value() && empty.fields()->animationLabels->empty());

    noAnimations["background_hex"] = "#zz0000";
    // Both the read and the getter run inside the check, so it does not settle which of the two
    // refuses the text, only that no colour comes out of "zz0000".
    EXPECT_THROW((void)AssetType::fromJson(noAnimations).backgroundColor(), core::FormatError);
}

TEST(FeedRows, VersionPeeksInOrderAndTheirJson)
{
    const auto at = [](const char* text) { return core::DateTimeHelpers::parse(text); };
    ComposablePeek peek;
    // Only the last of the three slots is filled at first, which shows that versionPeeks skips
    // empty slots and leaves no gaps for them.
    peek.reprocessingComposableVersion = ComposableVersionPeek{3, at("2024-05-01T00:00:00Z")};
    EXPECT_EQ(peek.versionPeeks(), (std::vector{ComposableVersionPeek{3, at("2024-05-01T00:00:00Z")}}));
    // The slots are filled in another order than they are listed, and all share one time. The
    // result 1, 2, 3 therefore follows neither assignment nor time: current comes first, then
    // updating, then reprocessing.
    peek.currentComposableVersion = ComposableVersionPeek{1, at("2024-05-01T00:00:00Z")};
    peek.updatingComposableVersion = ComposableVersionPeek{2, at("2024-05-01T00:00:00Z")};
    std::vector<std::int64_t> ids;
    for (const auto& v : peek.versionPeeks()) {
        ids.push_back(v.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(peek.currentComposableVersion->toJson().dump(), R"({"id":1,"updated_at":"2024-05-01T00:00:00.000Z"})");

    peek.thumbnailDownloadUrl = "https://cdn.example.test/t.png?sig=1";
    peek.licenseType = composableLicenseTypeFromJsonString("CC0");
    const std::string text = peek.toString();
    EXPECT_EQ(text.rfind("ComposablePeek(id: 0, ", 0), 0u);
    EXPECT_NE(text.find("thumbnailDownloadUrl: https://cdn.example.test/t.png?<redacted>, "), std::string::npos) << text;
    EXPECT_NE(text.find("licenseType: ComposableLicenseType.cc0(), "), std::string::npos) << text;
    // Licence texts are matched exactly: "CCBY4" is known, while the same letters in lower case
    // give unknown.
    EXPECT_EQ(composableLicenseTypeFromJsonString("ccby4"), ComposableLicenseType::unknown);
    EXPECT_EQ(composableLicenseTypeFromJsonString("CCBY4"), ComposableLicenseType::ccby);
}

} // namespace
} // namespace qh::model

namespace qh::model {
namespace {

// The GraphQL form names a status by "__typename", and the record writes that name as
// "status_type". Each case checks the written text, which also shows which names the GraphQL
// reader knows.
TEST(SplatFromGraphQL, StatusIsToldApartByItsTypeName)
{
    struct Case {
        const char* gql; // nullptr: no status object at all
        const char* json;
    };
    // In the first case the nested "__typename" keys vanish and whole numbers come out as reals (0
    // becomes 0.0). Names the reader does not know are written as "unknown", and the received name
    // is lost. A missing status gives the same result as an unknown one.
    const Case cases[] = {
        {R"({"__typename":"DefaultSplatStatus","scene_extras":{"__typename":"SplatSceneExtras","camera_start":{"__typename":"SplatCamera","position":[0,1.5,2],"rotation":[0,0,0,1]}}})",
         R"({"scene_extras":{"camera_start":{"position":[0.0,1.5,2.0],"rotation":[0.0,0.0,0.0,1.0]}},"status_type":"DefaultSplatStatus"})"},
        {R"({"__typename":"QueuedSplatStatus"})", R"({"status_type":"QueuedSplatStatus"})"},
        {R"({"__typename":"QueuedForTrainingDataPreparationSplatStatus"})",
         R"({"status_type":"QueuedForTrainingDataPreparationSplatStatus"})"},
        {R"({"__typename":"GeneratingSplatStatus"})", R"({"status_type":"GeneratingSplatStatus"})"},
        {R"({"__typename":"FailedSplatStatus","error":"StaleSplatError","message":"m","stack_trace":null})",
         R"({"error":"StaleSplatError","message":"m","stack_trace":null,"status_type":"FailedSplatStatus"})"},
        {R"({"__typename":"CancelledSplatStatus"})", R"({"status_type":"unknown"})"},
        {R"({"__typename":"ReprocessQueuedSplatStatus"})", R"({"status_type":"unknown"})"},
        {nullptr, R"({"status_type":"unknown"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gql != nullptr ? c.gql : "no status");
        const Json gql = c.gql != nullptr ? Json::parse(c.gql) : Json();
        // fromGql takes a pointer so that a missing status can be told from an object. The parsed
        // JSON is a local of the loop body and outlives the call.
        const auto status = SplatStatus::fromGql(c.gql != nullptr ? &gql : nullptr);
        // The expected text is parsed and dumped again so that its spacing does not matter. The
        // order of its keys still does, because the JSON type keeps keys in insertion order.
        EXPECT_EQ(status.toJson().dump(), Json::parse(c.json).dump());
    }
    // A splat built from a mutation's answer has no artifact list.
    const Json answer = Json::parse(R"({"__typename":"QueuedSplatStatus"})");
    // nullopt for the artifacts means that the list is not known, and it is written as null. An
    // empty list would claim that the splat has none.
    const Splat splat{"sp-1", SplatStatus::fromGql(&answer), std::nullopt};
    EXPECT_EQ(splat.toJson().dump(),
              R"({"uid":"sp-1","status":{"status_type":"QueuedSplatStatus"},"artifacts":null})");
}

} // namespace
} // namespace qh::model
