/*
 * Builds input records, writes them to JSON and reads them back, checking the exact result or the
 * exact error at each step. Setters chain on a builder, build() turns it into a record, toJson()
 * writes the record and the static fromJson() reads one. A builder can fail in two ways, through
 * an unset required field or through a nested builder that fails itself. Reading wraps its
 * failures in a DeserializationError, so the read tests look at the outer type first and then at
 * the root cause. Larger groups are tables of lambdas, run one by one in a loop that names the
 * current case.
 */
#include "schema_test_support.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>

namespace qh::schema {
namespace {

using test::expectThrows;
using test::json;
using test::rootCauseAs;

// ---------------------------------------------------------------------------
// Writing

TEST(InputObjectWrite, RequiredFieldsComeFirstThenTheSetOptionalOnesInDeclarationOrder)
{
    // write is a function, not a finished Json, so the builder runs inside the loop, where
    // SCOPED_TRACE adds the case name to a failed comparison.
    struct Case {
        const char* name;
        std::function<core::Json()> write;
        const char* expected;
    };
    // Every case calls at least one setter out of the written order, so the order of the keys
    // cannot come from the order of the calls. The expected text spells the keys as they must be
    // written: required ones as declared, then the optional ones as declared.
    const Case cases[] = {
        { "block type declared third is written first",
            [] { return GFilterBlockInputBuilder().after("2024-01-01").block_type(GFilterBlockType::DateBlock).build().toJson(); },
            R"({"block_type":"DateBlock","after":"2024-01-01"})" },
        { "required uid of a version feed before the filter block",
            [] {
                // ordering is set first but is optional, so the required composable_uid overtakes
                // it in the output.
                GComposableVersionFeedFilterInputBuilder b;
                b.ordering(GOrdering::ascending).composable_uid("c-1");
                return b.build().toJson();
            },
            R"({"composable_uid":"c-1","ordering":"ascending"})" },
        { "override kind declared fourth, optional fields unset",
            [] { return GOverrideInputBuilder().override_type(GOverrideType::RemoveOverride).path("/a").build().toJson(); },
            R"({"path":"/a","override_type":"RemoveOverride"})" },
        { "frame count declared before a required field",
            [] {
                // frame_count is the first setter called and the last key written, because each
                // required field goes ahead of it, the whole nested frame_settings object
                // included.
                GTakePlaceholderInputBuilder b;
                b.frame_count(12).composable_uid("c").placeholder_uid("p").composable_version_uid("v")
                    .composable_version_content_version(2).placeholder_type(GTakePlaceholderTypeKey::VideoARTakePlaceholderType);
                // frame_settings() without an argument hands out the nested builder held by b, to
                // be filled in place. The setters that follow return that nested builder and not
                // b, so going back to the parent takes a new statement. Repeated calls reach the
                // same nested builder: the values set here and the two vectors set below end up in
                // one object.
                b.frame_settings()
                    .orientation(GTakeOrientation::portrait)
                    .orientation_capture_direction(GTakeOrientationCaptureDirection::up)
                    .animation_time_offset(0)
                    .frame_rate(30);
                b.frame_settings().aspect_ratio().x(9).y(16);
                b.frame_settings().backplate_resolution().x(1080).y(1920);
                return b.build().toJson();
            },
            R"({"composable_uid":"c","placeholder_uid":"p","composable_version_uid":"v",
                "composable_version_content_version":2,
                "frame_settings":{"orientation":"portrait","orientation_capture_direction":"up",
                  "aspect_ratio":{"x":9,"y":16},"backplate_resolution":{"x":1080,"y":1920},
                  "animation_time_offset":0.0,"frame_rate":30},
                "placeholder_type":"VideoARTakePlaceholderType","frame_count":12})" },
        { "a later uid of a comment after the required ones",
            [] { return GResponseCommentInputBuilder().uid("r-1").comment("Nice").post_uid("p-1").build().toJson(); },
            R"({"post_uid":"p-1","comment":"Nice","uid":"r-1"})" },
        { "required blue is declared before green",
            [] { return GRGBValueInputBuilder().green(0.25).blue(0.5).red(1).build().toJson(); },
            R"({"red":1.0,"blue":0.5,"green":0.25})" },
        { "capture configuration puts the optional vector last",
            [] {
                // Two lists are never touched here and still come out as [], since they are
                // required. sun_direction_forward_vector is optional, so it is written last
                // although it is filled before the chromaticity values. Whole numbers given to
                // floating fields keep a fraction in the text: iso 100 becomes 100.0.
                GARSkyCaptureConfigInputBuilder b;
                b.device_exposure_config().iso(100).duration(0.01);
                b.sun_direction_forward_vector().add(0).add(1);
                b.chromaticity_x(0.3).chromaticity_y(0.3).temperature(5600).tint(0);
                return b.build().toJson();
            },
            R"({"device_exposure_config":{"iso":100.0,"duration":0.01},"initial_forward_vector":[],
                "initial_position_vector":[],"chromaticity_x":0.3,"chromaticity_y":0.3,
                "temperature":5600.0,"tint":0.0,"sun_direction_forward_vector":[0.0,1.0]})" },
        { "a tree of blocks writes every child by the same rule",
            [] {
                // children() takes builders that are not built yet; they are built as part of the
                // parent's build(). The two children set uid and op in opposite orders and must
                // still give the same key order, block_type, uid, op.
                GFilterBlockInputBuilder b;
                b.block_type(GFilterBlockType::AndFilterBlock);
                b.children().add(GFilterBlockInputBuilder().op(GOpType::ContainsOpType).uid("u1").block_type(GFilterBlockType::UidFilterBlock));
                b.children().add(GFilterBlockInputBuilder().uid("u2").op(GOpType::ContainsOpType).block_type(GFilterBlockType::UidFilterBlock));
                return b.build().toJson();
            },
            R"({"block_type":"AndFilterBlock","children":[
                {"block_type":"UidFilterBlock","uid":"u1","op":"ContainsOpType"},
                {"block_type":"UidFilterBlock","uid":"u2","op":"ContainsOpType"}]})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_JSON_EQ(c.write(), c.expected);
    }
}

// What decides is whether a field was set, not what it holds. A writer that tested the value
// itself would drop followers 0 or is_supercreator false and so turn an explicit choice into no
// choice.
TEST(InputObjectWrite, FalseZeroAndEmptyAreValuesWhileUnsetIsLeftOut)
{
    // With no field set the result is still an object, not null.
    EXPECT_JSON_EQ(GCreatorAuthInputBuilder().build().toJson(), "{}");
    EXPECT_JSON_EQ(GCreatorAuthInputBuilder().is_supercreator(false).build().toJson(), R"({"is_supercreator":false})");
    EXPECT_JSON_EQ(GCreatorFeedFilterInputBuilder().followers(0).build().toJson(), R"({"followers":0})");
    EXPECT_JSON_EQ(GComposableExtrasInputBuilder().reality_bridge(false).build().toJson(), R"({"reality_bridge":false})");
    // Both fields are optional and url is set first, so this shows declaration order among the
    // optional ones alone.
    EXPECT_JSON_EQ(GCreatorInfoInputBuilder().url("u").bio("b").build().toJson(), R"({"bio":"b","url":"u"})");
    EXPECT_JSON_EQ(GStudioFeedFilterInputBuilder().collection_uid("").build().toJson(), R"({"collection_uid":""})");

    // Setting an optional field back to null removes its key.
    GCreatorInfoInputBuilder info;
    info.name("n").name(std::nullopt);
    EXPECT_JSON_EQ(info.build().toJson(), "{}");
}

// An optional list has three states: never reached (no key), reached (key written, even with no
// items) and cleared (no key again). A required list exists from the start, so it has no unset
// state and cannot make build() fail for being untouched.
TEST(InputObjectWrite, ListsAreWrittenOnlyOnceReachedAndRequiredListsAlways)
{
    // The three builders are copied one from the next, so the required asset_type_key is set once
    // and each step changes only the state of animation_labels.
    GComposableAssetTypeInputBuilder untouched;
    untouched.asset_type_key(GComposableAssetTypeInKey::GltfComposableAssetTypeIn);
    EXPECT_JSON_EQ(untouched.build().toJson(), R"({"asset_type_key":"GltfComposableAssetTypeIn"})");

    // Reaching the list property creates it, so it is written even when empty.
    GComposableAssetTypeInputBuilder reached = untouched;
    // The returned list is dropped on purpose: the call alone has the effect, so code that only
    // wants to look at an optional list through a builder changes what is written.
    reached.animation_labels();
    EXPECT_JSON_EQ(reached.build().toJson(), R"({"asset_type_key":"GltfComposableAssetTypeIn","animation_labels":[]})");

    GComposableAssetTypeInputBuilder cleared = reached;
    // Passing null takes the list away again, and the text is once more that of the untouched
    // builder.
    cleared.animation_labels(std::nullopt);
    EXPECT_JSON_EQ(cleared.build().toJson(), R"({"asset_type_key":"GltfComposableAssetTypeIn"})");

    EXPECT_JSON_EQ(GComposableBatchDeleteInputBuilder().delete_takes(true).build().toJson(), R"({"uids":[],"delete_takes":true})");
    // search_types is never touched, yet it appears in its declared place between prefix_match and
    // the two flags.
    EXPECT_JSON_EQ(GGlobalSearchFeedFilterInputBuilder().include_assets(false).prefix_match("ch").include_creators(true).build().toJson(),
        R"({"prefix_match":"ch","search_types":[],"include_creators":true,"include_assets":false})");
    // A builder on which nothing was called can be built here, because lists are all it requires.
    EXPECT_JSON_EQ(GReportFeedFilterInputBuilder().build().toJson(), R"({"status_types":[],"report_types":[],"reason_types":[]})");
    EXPECT_JSON_EQ(GCollectionStoreCarouselCreateInputBuilder().name("Top").build().toJson(), R"({"collection_uids":[],"name":"Top"})");
    // A required nested input whose fields are all optional is written as {}.
    EXPECT_JSON_EQ(GGenerateHDRIInputBuilder().unity_raw_cubemap_upload_slot_uid("us").build().toJson(),
        R"({"lanet_config_in":{},"unity_raw_cubemap_upload_slot_uid":"us"})");
}

// JSON numbers cannot express NaN or the infinities, so these are written as the strings "NaN",
// "INF" and "-INF". Finite values stay numbers and keep a fraction, so 2 is written as 2.0. The
// read tests below accept the same three texts.
TEST(InputObjectWrite, FloatsKeepTheirFormAndSpecialValuesBecomeText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_JSON_EQ(GVector2InputBuilder().x(nan).y(inf).build().toJson(), R"({"x":"NaN","y":"INF"})");
    EXPECT_JSON_EQ(GVector2InputBuilder().x(-inf).y(2).build().toJson(), R"({"x":"-INF","y":2.0})");

    GDirectChildInputBuilder child;
    child.uid("c").content_version(1);
    // A null item is written as null and keeps its place. If it were left out as an unset field
    // is, -2 would move from the third position to the second.
    child.translation().add(1.5).add(std::nullopt).add(-2);
    EXPECT_JSON_EQ(child.build().toJson(), R"({"uid":"c","content_version":1,"translation":[1.5,null,-2.0]})");
}

// ---------------------------------------------------------------------------
// Building

struct BuildFailure {
    const char* name;
    // Has to throw; a record that does get built is discarded.
    std::function<void()> build;
    // The record type named by the outermost error. It is the name without the Builder suffix,
    // even though the builder is what fails.
    const char* type;
    // The field of that outermost type. For a nested failure this is the field that holds the
    // nested input, not the one missing inside it.
    const char* field;
    // Made from the error classes' own what(), so the table does not repeat their wording and
    // stays right if that wording changes.
    std::string innerText; // empty for a null-field error
};

// Two rules decide which error comes out. Among plain required fields, the first unset one in
// declaration order is reported. A nested builder that fails is reported ahead of any unset plain
// field, even one declared before it. A case that is meant to show a null field must therefore
// complete its required nested inputs first.
TEST(InputObjectBuild, FailsOnTheFirstUnsetRequiredFieldUnlessANestedBuilderFails)
{
    const BuildFailure cases[] = {
        { "nothing set", [] { GUploadSlotInBuilder().build(); }, "GUploadSlotIn", "checksum", {} },
        { "checksum only", [] { GUploadSlotInBuilder().checksum("x").build(); }, "GUploadSlotIn", "file_class", {} },
        { "file class only", [] { GUploadSlotInBuilder().file_class(GFileClass::asset_glb).build(); }, "GUploadSlotIn", "checksum", {} },
        { "sign-in token", [] { GAuthTokenGenerateInputBuilder().build(); }, "GAuthTokenGenerateInput", "uid", {} },
        { "username", [] { GCheckUsernameInputBuilder().build(); }, "GCheckUsernameInput", "username", {} },
        { "search flags in order", [] { GGlobalSearchFeedFilterInputBuilder().prefix_match("a").include_assets(true).build(); },
            "GGlobalSearchFeedFilterInput", "include_creators", {} },
        { "version of a type update", [] { GComposableTypeUpdateInputBuilder().composable_type_key(GComposableTypeKey::AssetComposableType).build(); },
            "GComposableTypeUpdateInput", "previous_content_version", {} },
        { "regenerate without rerender", [] { GRegenerateSplatInputBuilder().composable_uid("c").build(); },
            "GRegenerateSplatInput", "rerender", {} },
        { "still render", [] { GStillRenderInputBuilder().take_uid("t").composable_version_uid("v").frame_start(1).build(); },
            "GStillRenderInput", "composable_version_content_version", {} },
        { "video render", [] {
             // Four fields are set and passed over, which leaves frame_end as the first gap.
             GVideoRenderInputBuilder().take_uid("t").composable_version_uid("v").composable_version_content_version(1).frame_start(1).build();
         },
            "GVideoRenderInput", "frame_end", {} },
        { "token kind", [] { GRenderTokenMintInputBuilder().to_uid("u").amount(5).build(); }, "GRenderTokenMintInput", "token_type", {} },
        { "report text", [] {
             GReportInputBuilder().report_type_key(GReportTypeKey::AssetReport).report_reason_key(GReportReasonTypeKey::SpamReportReason).build();
         },
            "GReportInput", "description", {} },
        { "composable uid before name", [] {
             // The nested type input is completed here on purpose. Without its key, the error
             // would be about composable_type_in, as in the case that builds the same type with
             // nothing set. name is unset too, but composable_uid is declared earlier and is the
             // one reported.
             GComposableVersionInputBuilder b;
             b.composable_type_in().composable_type_key(GComposableTypeKey::SceneComposableType);
             b.build();
         },
            "GComposableVersionInput", "composable_uid", {} },
        { "missing type input", [] { GComposableInputBuilder().name("Chair").build(); }, "GComposableInput", "composable_type_in",
            NullFieldError("GComposableTypeInput", "composable_type_key").what() },
        { "nested failure wins over an earlier null field", [] { GComposableVersionInputBuilder().build(); },
            "GComposableVersionInput", "composable_type_in", NullFieldError("GComposableTypeInput", "composable_type_key").what() },
        { "half a delta", [] {
             // Setting one field of delta_update is enough to bring the optional input into being,
             // and from then on its other required fields count: the missing blend_final_checksum
             // fails the whole record.
             GComposableSceneTypeUpdateInputBuilder b;
             b.scene_type_key(GComposableSceneTypeKey::BlenderComposableSceneType);
             b.delta_update().blend_delta_upload_slot_uid("us");
             b.build();
         },
            "GComposableSceneTypeUpdateInput", "delta_update", NullFieldError("GBlendDeltaUpdate", "blend_final_checksum").what() },
        { "frame settings never set", [] {
             // frame_settings is never reached but is required, so the parent builds it anyway and
             // it fails while empty. The chain has three levels: frame_settings fails on
             // aspect_ratio, which fails on its unset x.
             GVideoARTakeInputBuilder().video_ar_backplate_upload_slot_uid("a").frame_data_upload_slot_uid("b").build();
         },
            // The inner build prefers its own failing nested vector over its unset orientation.
            "GVideoARTakeInput", "frame_settings",
            NestedFieldError("GFrameSettingsInput", "aspect_ratio", NullFieldError("GVector2IntInput", "x").what()).what() },
        { "exposure never set", [] { GARSkyCaptureConfigInputBuilder().chromaticity_x(1).build(); }, "GARSkyCaptureConfigInput",
            "device_exposure_config", NullFieldError("GDeviceExposureConfigInput", "iso").what() },
        { "layout without its type", [] { GPostCreateInputBuilder().build(); }, "GPostCreateInput", "layout",
            NullFieldError("GPostLayoutInput", "layout_type").what() },
        { "a child block that cannot be built, and the block's own type unset", [] {
             // Adding an incomplete child is accepted; it fails only when the parent is built. The
             // parent lacks its block_type as well, yet the error names children, since nested
             // failures come first.
             GFilterBlockInputBuilder b;
             b.children().add(GFilterBlockInputBuilder().uid("u"));
             b.build();
         },
            "GFilterBlockInput", "children", NullFieldError("GFilterBlockInput", "block_type").what() },
        { "nested failures nest their texts", [] {
             // The chain walks downwards: composable_type_in() moves to the nested builder and the
             // final scene_type() moves one level further. That last call sets nothing, but having
             // reached scene_type makes its key required. The expected text is assembled from the
             // inside out: the null scene_type_key, wrapped as scene_type, in turn wrapped as
             // composable_type_in.
             GComposableInputBuilder b;
             b.name("Scene").composable_type_in().composable_type_key(GComposableTypeKey::SceneComposableType).scene_type();
             b.build();
         },
            "GComposableInput", "composable_type_in",
            NestedFieldError("GComposableTypeInput", "scene_type", NullFieldError("GComposableSceneTypeInput", "scene_type_key").what())
                .what() },
        { "optional nested input that was reached must be complete", [] {
             // Only red is given. green is optional in this type, so blue is the field that is
             // reported.
             GDeviceExposureConfigInputBuilder b;
             b.iso(1).duration(1).white_balance().red(1);
             b.build();
         },
            "GDeviceExposureConfigInput", "white_balance", NullFieldError("GRGBValueInput", "blue").what() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table has no column for the error class: a case with no inner text expects
        // NullFieldError, and a case with one expects NestedFieldError.
        if (c.innerText.empty()) {
            const auto error = expectThrows<NullFieldError>(c.build);
            EXPECT_EQ(error.typeName(), c.type);
            EXPECT_EQ(error.fieldName(), c.field);
        } else {
            const auto error = expectThrows<NestedFieldError>(c.build);
            EXPECT_EQ(error.typeName(), c.type);
            EXPECT_EQ(error.fieldName(), c.field);
            // The whole text is compared, so a missing or swapped level in a deeper chain fails
            // here even when the outer type and field are right.
            EXPECT_EQ(error.innerText(), c.innerText);
        }
    }
}

// scene_type is never reached here, so it gives neither a key nor an error. Merely reaching it
// without its key would make build() fail, as the case with nested texts above shows.
TEST(InputObjectBuild, OptionalNestedInputsNeverReachedAreNeitherBuiltNorWritten)
{
    GComposableTypeInputBuilder b;
    // The chain goes on into asset_type, so the last setter belongs to the nested builder. build()
    // does not compare the two: a scene key together with a filled asset_type is accepted and
    // written as given.
    b.composable_type_key(GComposableTypeKey::SceneComposableType).asset_type().asset_type_key(GComposableAssetTypeInKey::UsdzComposableAssetTypeIn);
    EXPECT_JSON_EQ(b.build().toJson(),
        R"({"composable_type_key":"SceneComposableType","asset_type":{"asset_type_key":"UsdzComposableAssetTypeIn"}})");
}

// A builder stays usable after build(). Later changes must go into the next record only and never
// reach one already handed out, so the first record is checked again after the change.
TEST(InputObjectBuild, ABuilderHoldsItsRecordUntilChangedAndBuildsAgainAfterAChange)
{
    GUploadSlotInBuilder b;
    b.checksum("a").file_class(GFileClass::asset_glb);
    const GUploadSlotIn first = b.build();
    // Building twice with no change between gives equal records; equality is what is checked, not
    // that both are the same object.
    EXPECT_EQ(b.build(), first);

    b.file_class(GFileClass::asset_usdz);
    const GUploadSlotIn second = b.build();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.file_class(), GFileClass::asset_usdz);
    EXPECT_EQ(first.file_class(), GFileClass::asset_glb) << "a built record never changes";

    // toBuilder and replace give builders that hold the record's values.
    GUploadSlotInBuilder copy = first.toBuilder();
    EXPECT_EQ(copy.checksum(), "a");
    EXPECT_EQ(copy.build(), first);
    // replace() takes over the given record's values in place of those the builder held, so
    // nothing of first remains: file_class is now asset_usdz.
    copy.replace(second);
    EXPECT_EQ(copy.build(), second);
    EXPECT_EQ(copy.checksum("b").build().checksum(), "b");
}

// The inner list is the risky part of toBuilder(). If the new builder changed the record's own
// list instead of one of its own, the added type would show up in original too; hence both are
// written out at the end, with two items and with one.
TEST(InputObjectBuild, ToBuilderOfANestedRecordCanChangeAnInnerList)
{
    GTakeFeedFilterInputBuilder b;
    b.take_types().add(GTakeTypeKey::StillARTakeType);
    const GTakeFeedFilterInput original = b.build();

    GTakeFeedFilterInputBuilder changed = original.toBuilder();
    changed.take_types().add(GTakeTypeKey::VideoARTakeType);
    EXPECT_JSON_EQ(changed.build().toJson(), R"({"take_types":["StillARTakeType","VideoARTakeType"]})");
    EXPECT_JSON_EQ(original.toJson(), R"({"take_types":["StillARTakeType"]})");
}

TEST(InputObjectValue, EqualityHashAndTextFormCoverEveryField)
{
    // Takes an optional so that one helper makes records that differ in weight alone, including
    // the one where it is unset.
    const auto make = [](std::optional<std::int64_t> weight) {
        return GTagCreateInputBuilder().key("k").value("v").weight(weight).build();
    };
    EXPECT_EQ(make(3), make(3));
    // Equal records must hash alike, or an unordered_set would keep both. Nothing is asserted
    // about the hashes of different records, because collisions are allowed.
    EXPECT_EQ(make(3).hash(), make(3).hash());
    EXPECT_NE(make(3), make(4));
    EXPECT_NE(make(3), make(std::nullopt));
    // The std::hash specialisation gives the same number as hash(), which lets records serve as
    // keys without a custom hasher.
    EXPECT_EQ(std::hash<GTagCreateInput>{}(make(3)), make(3).hash());

    // Three records go in, and the two with weight 1 collapse into one.
    const std::unordered_set<GTagCreateInput> set { make(1), make(1), make(2) };
    EXPECT_EQ(set.size(), 2u);

    // Unlike the JSON form, the text form also shows unset fields, as null. Strings are quoted and
    // numbers are not.
    EXPECT_EQ(make(3).toString(), R"(GTagCreateInput {key="k", value="v", weight=3, create_featured_collection=null})");

    // Lists compare element by element, in order.
    GJobsQueryInputBuilder ab;
    ab.take_jobs_to_query().add("a").add("b");
    GJobsQueryInputBuilder ba;
    ba.take_jobs_to_query().add("b").add("a");
    EXPECT_NE(ab.build(), ba.build());
}

// ---------------------------------------------------------------------------
// Reading

TEST(InputObjectRead, KeyOrderDoesNotMatterAndUnknownKeysAreSkipped)
{
    // The pair differs in key order and in one additional key; both must read as the same record.
    const auto declared = GUploadSlotIn::fromJson(json(R"({"checksum":"q0==","file_class":"asset_glb"})"));
    const auto reversed = GUploadSlotIn::fromJson(json(R"({"extra":1,"file_class":"asset_glb","checksum":"q0=="})"));
    EXPECT_EQ(reversed, declared);
    // Writing the record back restores the declared order and does not bring back the unknown key,
    // so a round trip loses whatever the type does not know.
    EXPECT_JSON_EQ(reversed.toJson(), R"({"checksum":"q0==","file_class":"asset_glb"})");

    // A field that a type does not have is skipped, not taken from a neighbour.
    const auto still = GStillRenderInput::fromJson(
        json(R"({"frame_end":9,"take_uid":"t","composable_version_uid":"v","composable_version_content_version":1,"frame_start":2})"));
    EXPECT_FALSE(still.toJson().contains("frame_end"));

    // uids is absent from this text and reads as an empty list. A missing list is no error,
    // whereas a missing required string or number is one.
    EXPECT_TRUE(GTakeBatchExportInput::fromJson(json(R"({"uid_type":"RenderUidType","other":[]})")).uids().empty());

    // A key given twice: the last value wins.
    EXPECT_EQ(GUploadSlotIn::fromJson(json(R"({"checksum":"a","file_class":"asset_glb","checksum":"b"})")).checksum(), "b");
}

// The result depends on the field. For a required one, null gives the same NullFieldError as
// leaving the key out, not a type error. For an optional one, null leaves the field unset, so the
// key is gone when the record is written again.
TEST(InputObjectRead, ANullValueCountsAsAnAbsentKey)
{
    const auto error = expectThrows<DeserializationError>(
        [] { GUploadSlotIn::fromJson(json(R"({"checksum":null,"file_class":"asset_glb"})")); });
    EXPECT_EQ(error.typeName(), "GUploadSlotIn");
    const auto cause = rootCauseAs<NullFieldError>(error);
    EXPECT_EQ(cause.typeName(), "GUploadSlotIn");
    EXPECT_EQ(cause.fieldName(), "checksum");

    EXPECT_JSON_EQ(GCreatorInfoInput::fromJson(json(R"({"name":null,"bio":"b"})")).toJson(), R"({"bio":"b"})");
}

TEST(InputObjectRead, MissingRequiredFieldFailsAsBuildingDoes)
{
    // Both nested vectors are complete and frame_rate is the only gap. An incomplete vector would
    // give a NestedFieldError as the cause instead.
    const auto error = expectThrows<DeserializationError>([] {
        GFrameSettingsInput::fromJson(json(R"({"orientation":"landscape","orientation_capture_direction":"down",
            "aspect_ratio":{"x":16,"y":9},"backplate_resolution":{"x":1920,"y":1080},"animation_time_offset":0.5})"));
    });
    const auto cause = rootCauseAs<NullFieldError>(error);
    EXPECT_EQ(cause.typeName(), "GFrameSettingsInput");
    EXPECT_EQ(cause.fieldName(), "frame_rate");
}

TEST(InputObjectRead, NumbersAreReadByTheFieldsType)
{
    // An integer in the text is accepted for a floating field and converted.
    EXPECT_EQ(GVector2Input::fromJson(json(R"({"x":1,"y":-3})")).x(), 1.0);
    // 2.0 has no fractional part, so it is accepted for an integer field; the table of wrong types
    // below shows 2.5 being refused.
    EXPECT_EQ(GVector2IntInput::fromJson(json(R"({"x":2.0,"y":-3})")).x(), 2);
    // Checked with isnan because NaN is not equal to itself, so EXPECT_EQ would fail even on a
    // correct result.
    EXPECT_TRUE(std::isnan(GVector2Input::fromJson(json(R"({"x":"NaN","y":"INF"})")).x()));
    EXPECT_EQ(GVector2Input::fromJson(json(R"({"x":"-INF","y":"INF"})")).x(), -std::numeric_limits<double>::infinity());
    // This number is 2^53 + 1, the smallest positive integer a double cannot hold. Reading it by
    // way of a double would give 9007199254740992.
    EXPECT_EQ(GRenderTokenBurnInput::fromJson(json(R"({"from_uid":"u","amount":9007199254740993})")).amount(), 9007199254740993);

    const auto child = GDirectChildInput::fromJson(json(R"({"uid":"c","content_version":1,"rotation":[null,0.5]})"));
    // ASSERT, not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(child.rotation().has_value());
    EXPECT_EQ(*child.rotation(), (std::vector<std::optional<double>> { std::nullopt, 0.5 }));
}

// One bad value fails the whole read; it is neither skipped nor replaced by a default. Only values
// of a wrong JSON type belong here, as the loop demands a TypeError at the root. An unknown
// enumeration name is a string, hence of the right type, and is tested separately below.
TEST(InputObjectRead, AValueOfTheWrongJsonTypeFailsTheWholeRecord)
{
    struct Case {
        const char* name;
        std::function<void()> read;
        const char* type;
    };
    // A null record fails even for GCreatorInfoInput, which requires no field, so null does not
    // count as {}. The special texts of a Float are case sensitive: "NaN" is read, "nan" is not.
    // 18446744073709551615 is 2^64 - 1, which has no place in a signed 64-bit integer and would
    // turn into -1 if its bits were simply reinterpreted. Null inside a list depends on the item
    // type: the rotation list above takes it, the list of job names does not.
    const Case cases[] = {
        { "not an object", [] { GUploadSlotIn::fromJson(json(R"(["checksum","x"])")); }, "GUploadSlotIn" },
        { "null record", [] { GCreatorInfoInput::fromJson(json("null")); }, "GCreatorInfoInput" },
        { "number for a string", [] { GUploadSlotIn::fromJson(json(R"({"checksum":5,"file_class":"asset_glb"})")); }, "GUploadSlotIn" },
        { "non-integral Int", [] { GCreatorFeedFilterInput::fromJson(json(R"({"followers":2.5})")); }, "GCreatorFeedFilterInput" },
        { "text for an Int", [] { GVector2IntInput::fromJson(json(R"({"x":"1","y":1})")); }, "GVector2IntInput" },
        { "Int beyond 64 bits", [] { GVector2IntInput::fromJson(json(R"({"x":18446744073709551615,"y":1})")); }, "GVector2IntInput" },
        { "other text for a Float", [] { GVector2Input::fromJson(json(R"({"x":"nan","y":1})")); }, "GVector2Input" },
        { "boolean for a Float", [] { GVector2Input::fromJson(json(R"({"x":true,"y":1})")); }, "GVector2Input" },
        { "number for a Boolean", [] { GRenderUpdateInput::fromJson(json(R"({"published":1})")); }, "GRenderUpdateInput" },
        { "text for a list", [] { GJobsQueryInput::fromJson(json(R"({"take_jobs_to_query":"t-1"})")); }, "GJobsQueryInput" },
        { "null inside a list of non-null items", [] { GJobsQueryInput::fromJson(json(R"({"take_jobs_to_query":["t",null]})")); }, "GJobsQueryInput" },
        { "list for a nested input", [] { GComposableExtrasInput::fromJson(json(R"({"reality_bridge":[true]})")); }, "GComposableExtrasInput" },
        { "text for a nested input", [] { GDeviceExposureConfigInput::fromJson(json(R"({"iso":1,"duration":1,"white_balance":"red"})")); },
            "GDeviceExposureConfigInput" },
        { "number for an enumeration", [] { GUploadSlotIn::fromJson(json(R"({"checksum":"x","file_class":3})")); }, "GUploadSlotIn" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = expectThrows<DeserializationError>(c.read);
        // This is the type that was asked for, even if the bad value sits deeper: text for
        // white_balance is reported for GDeviceExposureConfigInput, the type whose fromJson() was
        // called.
        EXPECT_EQ(error.typeName(), c.type);
        rootCauseAs<core::TypeError>(error);
    }
}

// Each type that the read passes through adds its own DeserializationError around the one below,
// so the chain runs from the requested record to the value at fault.
TEST(InputObjectRead, AFailureInsideANestedValueKeepsTheChainOfTypes)
{
    // The first item is valid and the second is not, so one bad item is enough to fail the list
    // and the record around it.
    const auto error = expectThrows<DeserializationError>(
        [] { GTakeFeedFilterInput::fromJson(json(R"({"take_types":["StillARTakeType","Bogus"]})")); });
    EXPECT_EQ(error.typeName(), "GTakeFeedFilterInput");
    // inner() holds an exception pointer. Rethrowing it inside expectThrows is how the next link
    // is caught and inspected as a typed error.
    const auto inner = expectThrows<DeserializationError>([&] { std::rethrow_exception(error.inner()); });
    EXPECT_EQ(inner.typeName(), "GTakeTypeKey");
    // The bottom of the chain is an ArgumentError whose message is the rejected name itself.
    EXPECT_EQ(std::string(rootCauseAs<core::ArgumentError>(error).what()), "Bogus");

    const auto deep = expectThrows<DeserializationError>([] {
        GComposableInput::fromJson(json(R"({"name":"n","composable_type_in":{"composable_type_key":"AssetComposableType",
            "asset_type":{"asset_type_key":"ObjComposableAssetTypeIn"}}})"));
    });
    EXPECT_EQ(std::string(rootCauseAs<core::ArgumentError>(deep).what()), "ObjComposableAssetTypeIn");
    // The type in the middle of the chain must appear in the outermost text, so that a log of the
    // top error alone still shows where the read went wrong.
    EXPECT_NE(std::string(deep.what()).find("GComposableAssetTypeInput"), std::string::npos) << deep.what();
}

// ---------------------------------------------------------------------------
// Scalars

TEST(Scalar, WrapsOneTextWrittenAsABareString)
{
    // A scalar has no JSON object around it: its text is the whole value, which is why dump()
    // below gives only the quoted string.
    const GAWSDate date("2024-05-01");
    EXPECT_EQ(date.value(), "2024-05-01");
    EXPECT_EQ(date.toJson().dump(), "\"2024-05-01\"");
    EXPECT_EQ(GAWSDate::fromJson(core::Json("2024-05-01")), date);
    // fromJsonValue picks the type by template argument and reads a scalar as its own fromJson()
    // does.
    EXPECT_EQ(fromJsonValue<GAWSURL>(core::Json("https://x.test/a?b")).value(), "https://x.test/a?b");

    // The braces matter: with parentheses this would declare a function named date instead of
    // constructing a scalar. A null text fails at construction, with "value" as the field name.
    const auto missing = expectThrows<NullFieldError>([] { const GAWSDate date { std::optional<std::string>() }; });
    EXPECT_EQ(missing.typeName(), "GAWSDate");
    EXPECT_EQ(missing.fieldName(), "value");
    // The builder follows the same rule: with no text set there is nothing to build.
    expectThrows<NullFieldError>([] { GAWSJSONBuilder().build(); });

    // A number is refused even for a timestamp; it is not converted to text.
    const auto wrong = expectThrows<DeserializationError>([] { GAWSTimestamp::fromJson(core::Json(1714521600)); });
    EXPECT_EQ(wrong.typeName(), "GAWSTimestamp");
    rootCauseAs<core::TypeError>(wrong);
}

} // namespace
} // namespace qh::schema
