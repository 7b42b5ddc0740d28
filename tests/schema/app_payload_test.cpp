// The exact variables the app sends, built the way its features build them.

#include "schema_test_support.h"

#include <optional>
#include <string>
#include <vector>

namespace qh::schema {
namespace {

// Fills the input builders with fixed values, builds them and compares the resulting JSON with the
// expected text. Some setters take a finished value, while others hand back a nested list or
// object builder that is filled in place before the outer build. A field that was not set, or was
// given an empty optional, is missing from the expected JSON, whereas false, 0 and certain unset
// lists are written. Small local helpers repeat one sequence of setters with different optional
// arguments, so both the present and the absent form of a field are covered.
TEST(AppPayload, UploadSlotWritesTheChecksumFirstWhateverTheOrderOfSetting)
{
    // Pairs a file class with the JSON its upload slot must give.
    struct Case {
        GFileClass fileClass;
        const char* expected;
    };
    // The checksum is the same in the rows, so a difference between them can come from nothing but
    // the file class.
    const Case cases[] = {
        { GFileClass::scene_blend_delta, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"scene_blend_delta"})" },
        { GFileClass::asset_glb, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"asset_glb"})" },
        { GFileClass::asset_usdz, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"asset_usdz"})" },
        { GFileClass::asset_blend, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"asset_blend"})" },
        { GFileClass::asset_blend_zip, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"asset_blend_zip"})" },
        { GFileClass::asset_thumbnail, R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_class":"asset_thumbnail"})" },
    };
    for (const auto& c : cases) {
        // Uses the wire text of the enumeration constant as the label, so a failing row names its
        // file class.
        SCOPED_TRACE(name(c.fileClass));
        // A fresh builder for each row keeps values of the previous row from carrying over.
        GUploadSlotInBuilder b;
        // The file class is set before the checksum on purpose: the expected text has them the
        // other way round, so the written order cannot come from the order of the calls.
        b.file_class(c.fileClass);
        b.checksum("1B2M2Y8AsgTpgAmY7PhCfg==");
        EXPECT_JSON_EQ(b.build().toJson(), c.expected);
    }
}

// One setter was called, so one key is expected. A further key in the result would mean that the
// builder writes a default of its own.
TEST(AppPayload, AuthTokenInputHoldsOnlyTheLoginTokensUid)
{
    EXPECT_JSON_EQ(GAuthTokenGenerateInputBuilder().uid("lt-7").build().toJson(), R"({"uid":"lt-7"})");
}

// Builds the feed filter for one kind of composable. Optional arguments go to the setters as they
// are, with no test here, because an empty optional leaves its key out: workspaceId 42 gives
// "workspace_id":42, and {} gives no such key.
GComposableFeedFilterInput composableFeed(GComposableTypeKey kind, std::vector<GComposableStatusType> states,
    std::optional<GOrdering> ordering, std::optional<std::int64_t> workspaceId, std::optional<std::string> nameMatch)
{
    GComposableFeedFilterInputBuilder b;
    // The scope is the same for each caller, so it is fixed here and not passed in.
    b.feed_scope(GFeedScope::owned);
    // This setter takes the whole list at once, while composable_types() on the next line gives a
    // list builder to add to. Both end up as JSON arrays.
    b.status_types(std::move(states));
    b.composable_types().add(kind);
    b.name_match(std::move(nameMatch));
    b.ordering(ordering);
    b.workspace_id(workspaceId);
    return b.build();
}

// The scenes rows pass no ordering and the asset rows ask for descending, so ordering is tested
// both absent and present.
TEST(AppPayload, ComposableFeedFiltersOfTheScenesTabAndTheAssetExplorer)
{
    // The element type is deduced from the initialiser. The list is const and the helper takes its
    // argument by value, so two rows can use it without one emptying it for the other.
    const std::vector scenes { GComposableStatusType::PrivateComposableStatus };
    const std::vector assets { GComposableStatusType::PrivateComposableStatus, GComposableStatusType::PublishedComposableStatus };
    // Holds the finished filter and not its arguments. The filters are therefore built while the
    // array is initialised, before any trace label is active.
    struct Case {
        const char* name;
        GComposableFeedFilterInput filter;
        const char* expected;
    };
    // The rows come in pairs that differ in one argument: the workspace for scenes, the search
    // text for assets. A pair thus shows what that one argument adds to the JSON.
    const Case cases[] = {
        { "scenes, personal space", composableFeed(GComposableTypeKey::SceneComposableType, scenes, {}, {}, {}),
            R"({"feed_scope":"owned","status_types":["PrivateComposableStatus"],"composable_types":["SceneComposableType"]})" },
        { "scenes in a workspace", composableFeed(GComposableTypeKey::SceneComposableType, scenes, {}, 42, {}),
            R"({"feed_scope":"owned","status_types":["PrivateComposableStatus"],"composable_types":["SceneComposableType"],
                "workspace_id":42})" },
        { "assets before a search", composableFeed(GComposableTypeKey::AssetComposableType, assets, GOrdering::descending, {}, {}),
            R"({"feed_scope":"owned","status_types":["PrivateComposableStatus","PublishedComposableStatus"],
                "composable_types":["AssetComposableType"],"ordering":"descending"})" },
        { "assets with a search text",
            composableFeed(GComposableTypeKey::AssetComposableType, assets, GOrdering::descending, {}, "redchair"),
            R"({"feed_scope":"owned","status_types":["PrivateComposableStatus","PublishedComposableStatus"],
                "composable_types":["AssetComposableType"],"ordering":"descending","name_match":"redchair"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_JSON_EQ(c.filter.toJson(), c.expected);
    }
}

// A take feed for one scene, written once without and once with a workspace.
TEST(AppPayload, TakeFeedOfAScene)
{
    // Takes the one argument that varies, so the two checks below cannot differ in anything else.
    const auto filter = [](std::optional<std::int64_t> workspaceId) {
        GTakeFeedFilterInputBuilder b;
        b.status_types().add(GTakeStatusType::DefaultTakeStatus);
        // Calls to add can be chained, and the expected array lists the types in the order they
        // were added.
        b.take_types().add(GTakeTypeKey::StillARTakeType).add(GTakeTypeKey::VideoARTakeType);
        b.composable_uid("scene-1");
        b.ordering(GOrdering::descending);
        // Is called in both cases; with nullopt the key stays out of the JSON.
        b.workspace_id(workspaceId);
        return b.build().toJson();
    };
    EXPECT_JSON_EQ(filter(std::nullopt),
        R"({"status_types":["DefaultTakeStatus"],"take_types":["StillARTakeType","VideoARTakeType"],
            "composable_uid":"scene-1","ordering":"descending"})");
    // The same filter with 7, which adds workspace_id and changes nothing else.
    EXPECT_JSON_EQ(filter(7),
        R"({"status_types":["DefaultTakeStatus"],"take_types":["StillARTakeType","VideoARTakeType"],
            "composable_uid":"scene-1","ordering":"descending","workspace_id":7})");
}

// Like the take feed, but the filter can also be narrowed to certain takes.
TEST(AppPayload, RenderFeedOfAScene)
{
    const auto filter = [](std::vector<std::string> takeUids, std::optional<std::int64_t> workspaceId) {
        GRenderFeedFilterInputBuilder b;
        b.status_types().add(GRenderStatusType::DefaultRenderStatus);
        b.render_types().add(GRenderTypeKey::StillRenderType).add(GRenderTypeKey::VideoRenderType);
        // With no takes the setter is not called at all, so that take_uids is missing from the
        // JSON instead of standing there as a list.
        if (!takeUids.empty())
            b.take_uids(std::move(takeUids));
        b.composable_uid("scene-1");
        b.workspace_id(workspaceId);
        b.ordering(GOrdering::descending);
        return b.build().toJson();
    };
    // The empty braces become an empty vector, which takes the path that skips take_uids.
    EXPECT_JSON_EQ(filter({}, std::nullopt),
        R"({"composable_uid":"scene-1","status_types":["DefaultRenderStatus"],
            "render_types":["StillRenderType","VideoRenderType"],"ordering":"descending"})");
    // Two uids and a workspace: both optional keys appear, and the uids keep their order.
    EXPECT_JSON_EQ(filter({ "t-1", "t-2" }, 3),
        R"({"take_uids":["t-1","t-2"],"composable_uid":"scene-1","status_types":["DefaultRenderStatus"],
            "render_types":["StillRenderType","VideoRenderType"],"ordering":"descending","workspace_id":3})");
}

TEST(AppPayload, JobsFeedAndProcessingJobsQuery)
{
    // A flag set to false must still be written. Treating false as unset would lose
    // include_completed here.
    EXPECT_JSON_EQ(GJobsFeedFilterInputBuilder()
                       .include_processing(true)
                       .include_completed(false)
                       .include_failed(true)
                       .include_cancelled(true)
                       .build()
                       .toJson(),
        R"({"include_processing":true,"include_completed":false,"include_failed":true,"include_cancelled":true})");

    // This list is written as [] even though nothing set it, unlike the optional fields of the
    // feed filters.
    EXPECT_JSON_EQ(GJobsQueryInputBuilder().build().toJson(), R"({"take_jobs_to_query":[]})");
    EXPECT_JSON_EQ(GJobsQueryInputBuilder().take_jobs_to_query(std::vector<std::string> { "t-1", "t-2" }).build().toJson(),
        R"({"take_jobs_to_query":["t-1","t-2"]})");
}

// Builds the input for a new asset once per source format. The format decides the asset type key
// and the field that carries the source file's upload slot; a .glb, for example, uses
// gltf_src_upload_slot_uid.
TEST(AppPayload, NewAssetFromEachKindOfSourceFile)
{
    // The extension is a label for the trace. It is the key that chooses the branch, and the flag
    // that decides whether thumbnail and background are set.
    struct Case {
        const char* extension;
        GComposableAssetTypeInKey key;
        bool thumbnail;
        const char* expected;
    };
    const Case cases[] = {
        { ".glb", GComposableAssetTypeInKey::GltfComposableAssetTypeIn, true,
            R"({"name":"Chair","composable_type_in":{"composable_type_key":"AssetComposableType","asset_type":{
                "asset_type_key":"GltfComposableAssetTypeIn","thumbnail_upload_slot_uid":"us-thumb",
                "gltf_src_upload_slot_uid":"us-src","description":"A chair","background_hex":"#A1B2C3"}}})" },
        { ".blend", GComposableAssetTypeInKey::BlenderComposableAssetTypeIn, false,
            R"({"name":"Chair","composable_type_in":{"composable_type_key":"AssetComposableType","asset_type":{
                "asset_type_key":"BlenderComposableAssetTypeIn","blend_src_upload_slot_uid":"us-src","description":"A chair"}}})" },
        { ".usdz", GComposableAssetTypeInKey::UsdzComposableAssetTypeIn, false,
            R"({"name":"Chair","composable_type_in":{"composable_type_key":"AssetComposableType","asset_type":{
                "asset_type_key":"UsdzComposableAssetTypeIn","usdz_src_upload_slot_uid":"us-src","description":"A chair"}}})" },
        { ".zip", GComposableAssetTypeInKey::BlendZipComposableAssetTypeIn, true,
            R"({"name":"Chair","composable_type_in":{"composable_type_key":"AssetComposableType","asset_type":{
                "asset_type_key":"BlendZipComposableAssetTypeIn","thumbnail_upload_slot_uid":"us-thumb",
                "blend_zip_upload_slot_uid":"us-src","description":"A chair","background_hex":"#A1B2C3"}}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        GComposableInputBuilder b;
        b.name("Chair");
        // A reference to the builder nested in b, so that what is set through it shows up in
        // b.build(). A plain auto would work on a separate object and b would miss the values.
        auto& type = b.composable_type_in();
        type.composable_type_key(GComposableTypeKey::AssetComposableType);
        // Again a reference, one level further down.
        auto& asset = type.asset_type();
        asset.asset_type_key(c.key);
        // Exactly one source field is set per asset. There is no default branch, so a key without
        // a case would leave the source out of the JSON; a new kind needs a case here and a row
        // above.
        switch (c.key) {
        case GComposableAssetTypeInKey::GltfComposableAssetTypeIn: asset.gltf_src_upload_slot_uid("us-src"); break;
        case GComposableAssetTypeInKey::UsdzComposableAssetTypeIn: asset.usdz_src_upload_slot_uid("us-src"); break;
        case GComposableAssetTypeInKey::BlenderComposableAssetTypeIn: asset.blend_src_upload_slot_uid("us-src"); break;
        case GComposableAssetTypeInKey::BlendZipComposableAssetTypeIn: asset.blend_zip_upload_slot_uid("us-src"); break;
        }
        asset.description("A chair");
        // Setting an empty optional must be the same as not setting the field: no expected text
        // contains a banner key.
        asset.banner_upload_slot_uid(std::nullopt);
        // Thumbnail and background go together. In the .blend and .usdz rows neither key is
        // expected.
        if (c.thumbnail)
            asset.thumbnail_upload_slot_uid("us-thumb").background_hex("#A1B2C3");
        EXPECT_JSON_EQ(b.build().toJson(), c.expected);
    }
}

// Replacing a thumbnail fills in the nested type input and nothing at the outer level, so
// composable_type_in is the sole top-level key.
TEST(AppPayload, ThumbnailReplacementIsAVersionUpdateWithOnlyTheTypeInput)
{
    const auto update = [](std::optional<std::string> background) {
        GComposableVersionUpdateInputBuilder b;
        // The chain runs on the nested builder, so the build below has to be called on b to get
        // the enclosing object.
        b.composable_type_in()
            .composable_type_key(GComposableTypeKey::AssetComposableType)
            .previous_content_version(3)
            .thumbnail_upload_slot_uid("us-thumb")
            .background_hex(std::move(background));
        return b.build().toJson();
    };
    EXPECT_JSON_EQ(update("#0A1B2C"),
        R"({"composable_type_in":{"composable_type_key":"AssetComposableType","previous_content_version":3,
            "thumbnail_upload_slot_uid":"us-thumb","background_hex":"#0A1B2C"}})");
    // Without a background the key disappears, while the new thumbnail slot is still sent.
    EXPECT_JSON_EQ(update(std::nullopt),
        R"({"composable_type_in":{"composable_type_key":"AssetComposableType","previous_content_version":3,
            "thumbnail_upload_slot_uid":"us-thumb"}})");

    // A first content version of 0 is a value, not an absent field.
    GComposableTypeUpdateInputBuilder zero;
    // The type input is built on its own here, with no version update around it.
    zero.composable_type_key(GComposableTypeKey::AssetComposableType).previous_content_version(0);
    EXPECT_JSON_EQ(zero.build().toJson(), R"({"composable_type_key":"AssetComposableType","previous_content_version":0})");
}

// The delta sits three levels deep, inside the scene type of the type input of a version update.
TEST(AppPayload, SceneDeltaHasTheShapeOfAVersionUpdate)
{
    GComposableVersionUpdateInputBuilder b;
    auto& type = b.composable_type_in();
    type.previous_content_version(4).composable_type_key(GComposableTypeKey::SceneComposableType);
    // The order in this chain matters: scene_type_key stays on the scene type builder, but
    // delta_update moves on to the nested one, so the two setters after it belong to the delta.
    type.scene_type()
        .scene_type_key(GComposableSceneTypeKey::BlenderComposableSceneType)
        .delta_update()
        .blend_final_checksum("final==")
        .blend_delta_upload_slot_uid("us-delta");
    EXPECT_JSON_EQ(b.build().toJson(),
        R"({"composable_type_in":{"composable_type_key":"SceneComposableType","previous_content_version":4,
            "scene_type":{"scene_type_key":"BlenderComposableSceneType",
              "delta_update":{"blend_delta_upload_slot_uid":"us-delta","blend_final_checksum":"final=="}}}})");
}

TEST(AppPayload, StudioPreviewInputs)
{
    EXPECT_JSON_EQ(GGenerateSplatInputBuilder().composable_uid("c-1").build().toJson(), R"({"composable_uid":"c-1"})");
    // The flag is written for true and, in the next check, for false as well, whichever setter is
    // called first.
    EXPECT_JSON_EQ(GRegenerateSplatInputBuilder().rerender(true).composable_uid("c-1").build().toJson(),
        R"({"composable_uid":"c-1","rerender":true})");
    EXPECT_JSON_EQ(GRegenerateSplatInputBuilder().composable_uid("c-1").rerender(false).build().toJson(),
        R"({"composable_uid":"c-1","rerender":false})");
}

// Both batch inputs take uids and a uid_type that says what kind of uid they are. The fields are
// set in either order with the same layout expected.
TEST(AppPayload, BatchDeleteAndExport)
{
    GTakeBatchDeleteInputBuilder takes;
    takes.uid_type(GUidType::TakeUidType);
    takes.uids().add("t-1").add("t-2");
    EXPECT_JSON_EQ(takes.build().toJson(), R"({"uids":["t-1","t-2"],"uid_type":"TakeUidType"})");

    GTakeBatchDeleteInputBuilder renders;
    renders.uids().add("r-1");
    renders.uid_type(GUidType::RenderUidType);
    EXPECT_JSON_EQ(renders.build().toJson(), R"({"uids":["r-1"],"uid_type":"RenderUidType"})");

    GTakeBatchExportInputBuilder exported;
    // uid_type returns the outer builder, which is why uids() can follow it. After add the chain
    // is on the list, so build is called on the named variable in the next step.
    exported.uid_type(GUidType::RenderUidType).uids().add("r-9");
    EXPECT_JSON_EQ(exported.build().toJson(), R"({"uids":["r-9"],"uid_type":"RenderUidType"})");

    // With nothing set, the list is written empty and uid_type is left out.
    EXPECT_JSON_EQ(GTakeBatchDeleteInputBuilder().build().toJson(), R"({"uids":[]})");
}

} // namespace
} // namespace qh::schema
