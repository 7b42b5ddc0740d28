// Strict reading: a missing, null or mistyped required field fails the whole
// record, and the message names the record and the field (with the path of
// enclosing fields when it sits deeper).

#include "model/ar_sky.h"
#include "model/composable.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/render_token_transaction.h"
#include "model/scene_file.h"
#include "model/splat.h"
#include "model/workspace.h"

#include "core/errors.h"
#include "core/json.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace qh::model {
namespace {

using core::Json;
using test::with;

// Which exception a case expects: type stands for core::TypeError, a missing or mistyped value,
// and format for core::FormatError, a text of the right type that doesn't parse.
enum class Kind { type, format };

// One broken input with the failure it must cause. Each row carries its own reader, so records of
// different types and even small nested parts fit in one table.
struct MalformedCase {
    const char* label;
    // Takes only the JSON and returns nothing, because a case is judged by the exception alone.
    std::function<void(const Json&)> read;
    Json input;
    Kind kind;
    std::string message; // exact for type errors, a prefix for format errors
};

// Wraps R::fromJson so that the table can name the record type in each row. Choosing a nested
// type, such as Tag, starts the message at that type and keeps the input short.
template<class R>
std::function<void(const Json&)> reader()
{
    // The record is thrown away. Reaching the end of this call means that the bad input was
    // accepted, which the loop below reports.
    return [](const Json& j) { (void)R::fromJson(j); };
}

// Returns the JSON with one key removed. The base is taken by value, so the fixture shared by the
// other cases stays whole.
Json without(Json base, const char* pointer)
{
    // A JSON pointer is a path with slashes, where a number picks an array element:
    // "/ar_sky/artifacts/0/artifact_type" is the type of the first artifact.
    const Json::json_pointer p(pointer);
    // Splits the path into the parent and the last key. "/status/license" erases "license" from
    // the object at "/status", and "/extras" has the document itself as its parent. The last part
    // must be a key that exists: erasing an absent key changes nothing, and the case would then
    // end with "no error".
    base[p.parent_pointer()].erase(p.back());
    return base;
}

// Messages follow one pattern. A record name and a field are joined by a dot, a list position
// follows in brackets, and each enclosing record adds its own part with a colon. Changing how a
// reader builds its messages breaks many rows at once.
TEST(MalformedInput, FailsWithAMessageNamingTheField)
{
    // The fixtures are complete, valid records, and a case changes one spot in them. That way the
    // failure can only come from that spot.
    const Json composable = test::loadFixture("composable.json");
    // Used for the deepest paths: a version holds a type, which holds a scene type, a status and a
    // list of deltas.
    const Json blender = test::loadFixture("blender_scene_version.json");
    // Its first resolution node is the glTF one, which some cases take out and read alone. Those
    // messages start at ResolutionNode and not at ComposableVersion.
    const Json standard = test::loadFixture("standard_scene_version.json");
    // Element 0 is the glTF asset. One case changes only its asset_type_key to the Blender kind:
    // the key decides which fields are required, so the read then fails on blend_src_checksum.
    const Json asset = test::loadFixture("asset_versions.json")[0];
    // Holds the wallet with its balances, so a bad token type is reported through three records:
    // creator, wallet balance and token balance.
    const Json creator = test::loadFixture("creator_full.json");
    const Json workspace = test::loadFixture("workspace.json");
    // These files hold arrays. One element is copied out, so the paths in the cases start at the
    // record and not at a list position.
    const Json splat = test::loadFixture("splats.json")[0];
    const Json tx = test::loadFixture("render_token_transactions.json")[0];

    // Removing delta_download_expire from the second delta gives
    // "BlendSceneStatus.blend_deltas[1]: BlendDelta.delta_download_expire: missing", with the
    // outer records in front. An absent key and a null both read as "missing". The id 1e300 is a
    // number, but it lies far above the 64-bit limit of about 9.2e18, so it is "out of range". No
    // conversion is made between kinds: 1 is not a boolean and "3" is not a count. Format rows are
    // times that don't parse, such as month 13, and their text ends after the colon because the
    // parser's detail follows.
    const MalformedCase cases[] = {
        {"top level not an object", reader<Composable>(), Json::array(), Kind::type, "Composable: expected object"},
        {"missing extras", reader<Composable>(), without(composable, "/extras"), Kind::type,
         "Composable.extras: missing"},
        {"null tags", reader<Composable>(), with(composable, "/tags", nullptr), Kind::type, "Composable.tags: missing"},
        {"tag that is no object", reader<Composable>(), with(composable, "/tags/1", 1), Kind::type,
         "Composable.tags[1]: expected object"},
        {"count as text", reader<Composable>(), with(composable, "/take_count", "3"), Kind::type,
         "Composable.take_count: expected number"},
        {"boolean as number", reader<Composable>(), with(composable, "/editing_enabled", 1), Kind::type,
         "Composable.editing_enabled: expected boolean"},
        {"id beyond 64 bits", reader<Composable>(), with(composable, "/id", 1e300), Kind::type,
         "Composable.id: number out of range"},
        {"timestamp that does not parse", reader<Composable>(), with(composable, "/created_at", "yesterday"),
         Kind::format, "Composable.created_at: "},
        {"published without licence", reader<Composable>(), without(composable, "/status/license"), Kind::type,
         "Composable.status: ComposableStatus.license: missing"},
        {"CCBY4 without asset URL", reader<ComposableLicense>(),
         Json::parse(R"({"license_type":"CCBY4","original_creator_name":"E"})"), Kind::type,
         "ComposableLicense.original_asset_url: missing"},
        {"discriminator not a string", reader<ComposableStatus>(), Json::parse(R"({"status_type":5})"), Kind::type,
         "ComposableStatus.status_type: expected string"},
        {"fresh tag without id", reader<Tag>(), Json::parse(R"({"runtimeType":"freshTag","uid":"u"})"), Kind::type,
         "Tag.id: missing"},
        {"synced tag without weight", reader<Tag>(), Json::parse(R"({"uid":"u","key":"k","value":"v"})"), Kind::type,
         "Tag.weight: missing"},
        {"carousel order with a number", reader<CollectionType>(),
         Json::parse(R"({"__typename":"storeCarousel","order":[1],"name":"n"})"), Kind::type,
         "CollectionType.order[0]: expected string"},
        {"pack banner expiry that does not parse", reader<CollectionType>(),
         Json::parse(R"({"__typename":"pack","name":"n","description":"d","banner_image_download_url":"u","banner_image_download_expire":"2024-13-01T00:00:00Z"})"),
         Kind::format, "CollectionType.banner_image_download_expire: "},

        {"AR sky not an object", reader<ComposableVersion>(), with(blender, "/ar_sky", "sky"), Kind::type,
         "ComposableVersion.ar_sky: expected object"},
        {"updated_from missing", reader<ComposableVersion>(), without(blender, "/updated_from"), Kind::type,
         "ComposableVersion.updated_from: missing"},
        {"updated_from not a string", reader<ComposableVersion>(), with(blender, "/updated_from", 2), Kind::type,
         "ComposableVersion.updated_from: expected string"},
        {"ready Blender scene without figures", reader<ComposableVersion>(),
         without(blender, "/composable_type/scene_type/blend_scene_status/scene_performance_stats"), Kind::type,
         "ComposableVersion.composable_type: ComposableType.scene_type: SceneType.blend_scene_status: "
         "BlendSceneStatus.scene_performance_stats: missing"},
        {"delta without expiry", reader<ComposableVersion>(),
         without(blender, "/composable_type/scene_type/blend_scene_status/blend_deltas/1/delta_download_expire"),
         Kind::type,
         "ComposableVersion.composable_type: ComposableType.scene_type: SceneType.blend_scene_status: "
         "BlendSceneStatus.blend_deltas[1]: BlendDelta.delta_download_expire: missing"},
        {"scene without its scene type", reader<ComposableVersion>(), without(blender, "/composable_type/scene_type"),
         Kind::type, "ComposableVersion.composable_type: ComposableType.scene_type: missing"},
        {"standard scene without resolution", reader<ComposableVersion>(),
         without(standard, "/composable_type/scene_type/resolution"), Kind::type,
         "ComposableVersion.composable_type: ComposableType.scene_type: SceneType.resolution: missing"},
        {"standard scene without overrides", reader<ComposableVersion>(),
         without(standard, "/composable_type/scene_type/overrides"), Kind::type,
         "ComposableVersion.composable_type: ComposableType.scene_type: SceneType.overrides: missing"},
        {"resolution scene with text", reader<Resolution>(), Json::parse(R"({"scene":["a"],"nodes":[]})"), Kind::type,
         "Resolution.scene[0]: expected number"},
        {"node kind as a number", reader<ResolutionNode>(), Json::parse(R"({"node_type":3})"), Kind::type,
         "ResolutionNode.node_type: expected string"},
        {"gltf node without proxy checksum", reader<ResolutionNode>(),
         without(standard["composable_type"]["scene_type"]["resolution"]["nodes"][0], "/proxy_checksum"), Kind::type,
         "ResolutionNode.proxy_checksum: missing"},
        {"gltf node without figures", reader<ResolutionNode>(),
         without(standard["composable_type"]["scene_type"]["resolution"]["nodes"][0], "/asset_performance_stats"),
         Kind::type, "ResolutionNode.asset_performance_stats: missing"},
        {"override value with text", reader<ComposableOverride>(),
         Json::parse(R"({"override_type":"ScaleComposableOverride","path":"p","value":[0,"x"]})"), Kind::type,
         "ComposableOverride.value[1]: expected number"},
        {"sun flag as number", reader<ComposableValueOverrides>(), Json::parse(R"({"sun_enabled":1})"), Kind::type,
         "ComposableValueOverrides.sun_enabled: expected boolean"},
        {"intensity as text", reader<ComposableValueOverrides>(), Json::parse(R"({"hdri_intensity":"bright"})"),
         Kind::type, "ComposableValueOverrides.hdri_intensity: expected number"},
        {"blender asset given glTF keys", reader<AssetType>(),
         with(asset["composable_type"]["asset_type"], "/asset_type_key", "BlenderComposableAssetType"), Kind::type,
         "AssetType.blend_src_checksum: missing"},
        {"audio flag as text", reader<BlendGenStatus>(),
         with(asset["composable_type"]["asset_type"]["blend_gen_status"], "/audio_exists", "yes"), Kind::type,
         "BlendGenStatus.audio_exists: expected boolean"},
        {"source expiry that does not parse", reader<AssetType>(),
         with(asset["composable_type"]["asset_type"], "/gltf_src_download_expire", "soon"), Kind::format,
         "AssetType.gltf_src_download_expire: "},
        {"optional key of the wrong type", reader<AssetType>(),
         with(asset["composable_type"]["asset_type"], "/animation_labels", "spin"), Kind::type,
         "AssetType.animation_labels: expected array"},

        {"AR sky artifact without type", reader<ComposableVersion>(),
         without(blender, "/ar_sky/artifacts/0/artifact_type"), Kind::type,
         "ComposableVersion.ar_sky: ARSky.artifacts[0]: ARSkyArtifact.artifact_type: missing"},
        {"AR sky status type as number", reader<ARSkyStatus>(), Json::parse(R"({"__typename":1})"), Kind::type,
         "ARSkyStatus.__typename: expected string"},
        {"exposure as text", reader<DeviceExposureConfig>(), Json::parse(R"({"duration":"1","iso":100})"), Kind::type,
         "DeviceExposureConfig.duration: expected number"},
        {"failed splat without error", reader<SplatStatus>(), Json::parse(R"({"status_type":"FailedSplatStatus"})"),
         Kind::type, "SplatStatus.error: missing"},
        {"default splat without extras", reader<SplatStatus>(),
         Json::parse(R"({"status_type":"DefaultSplatStatus"})"), Kind::type, "SplatStatus.scene_extras: missing"},
        {"splat camera with text", reader<Splat>(), with(splat, "/status/scene_extras/camera_start/position/0", "x"),
         Kind::type,
         "Splat.status: SplatStatus.scene_extras: SplatSceneExtras.camera_start: SplatCamera.position[0]: expected "
         "number"},
        {"splat artifact type as flat text", reader<Splat>(), with(splat, "/artifacts/0/artifact_type", "x"),
         Kind::type, "Splat.artifacts[0]: SplatArtifact.artifact_type: expected object"},

        {"username null", reader<CreatorFull>(), with(creator, "/username", nullptr), Kind::type,
         "CreatorFull.username: missing"},
        {"no push tokens", reader<CreatorFull>(), without(creator, "/fcm_tokens"), Kind::type,
         "CreatorFull.fcm_tokens: missing"},
        {"no wallet", reader<CreatorFull>(), without(creator, "/render_token_balance"), Kind::type,
         "CreatorFull.render_token_balance: missing"},
        {"token type as number", reader<CreatorFull>(),
         with(creator, "/render_token_balance/token_balances/0/token_type", 3), Kind::type,
         "CreatorFull.render_token_balance: RenderTokenWalletBalance.token_balances[0]: TokenTypeBalance.token_type: "
         "expected string"},
        {"workspace status null", reader<Workspace>(), with(workspace, "/status", nullptr), Kind::type,
         "Workspace.status: missing"},
        {"workspace without members", reader<Workspace>(), without(workspace, "/members"), Kind::type,
         "Workspace.members: missing"},
        {"role that is no string", reader<Workspace>(),
         with(workspace, "/members/0/workspace_role_data/role_permissions/1", 7), Kind::type,
         "Workspace.members[0]: CreatorPeek.workspace_role_data: WorkspaceRoleData.role_permissions[1]: expected "
         "string"},
        {"mint without reason", reader<RenderTokenTransactionType>(),
         Json::parse(R"({"__typename":"MintTokenTransactionType"})"), Kind::type,
         "RenderTokenTransactionType.mint_reason: missing"},
        {"transaction without receiver", reader<RenderTokenTransaction>(), without(tx, "/to_creator"), Kind::type,
         "RenderTokenTransaction.to_creator: missing"},
        {"manifest version not text", reader<SceneFile>(),
         Json::parse(R"({"composable_uid":"c","version_uid":"v","version":1})"), Kind::type,
         "SceneFile.v0_0_1.version: expected string"},
        {"manifest without version uid", reader<SceneFile>(), Json::parse(R"({"composable_uid":"c","version":"1"})"),
         Kind::type, "SceneFile.v0_0_1.version_uid: missing"},
        {"vector with text", reader<Vector2Int>(), Json::parse(R"({"x":"1","y":2})"), Kind::type,
         "Vector2Int.x: expected number"},
        {"version list entry without number", reader<ComposableVersionPeekV2>(),
         without(test::loadFixture("composable_version_peeks.json")[0], "/content_version"), Kind::type,
         "ComposableVersionPeekV2.content_version: missing"},
    };
    // All cases run even after one has failed, since the checks below record a failure and go on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            c.read(c.input);
            // Reached only if the read did not throw. ADD_FAILURE marks the test as failed without
            // leaving the loop.
            ADD_FAILURE() << "no error";
        } catch (const core::TypeError& e) {
            // The case must also expect this kind of error. Otherwise a format case that threw a
            // type error would be judged by its message alone.
            EXPECT_EQ(c.kind, Kind::type) << e.what();
            // Type errors are compared in full, so the whole path of enclosing fields is fixed by
            // the test.
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const core::FormatError& e) {
            EXPECT_EQ(c.kind, Kind::format) << e.what();
            // rfind with start position 0 can match only at the very beginning, so a result of 0
            // means that the message starts with the expected text. The rest, the detail about the
            // bad value, is left open but shown on failure.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

} // namespace
} // namespace qh::model
