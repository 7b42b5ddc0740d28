// Discriminators the client does not know: each union falls back as its
// record says, keeps (or drops) the text it was read with, and writes back.

#include "model/ar_sky.h"
#include "model/collection_base.h"
#include "model/composable_status.h"
#include "model/composable_type.h"
#include "model/composable_version_status.h"
#include "model/creator_full.h"
#include "model/render_token_transaction.h"
#include "model/splat.h"
#include "model/tag.h"
#include "model/workspace.h"

#include "core/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace qh::model {
namespace {

using core::Json;

// Sends small JSON inputs through the fromJson, toJson and toString of many model unions and
// compares the results with fixed texts. A table row holds a type-erased reader that returns a
// Written pair, the dumped JSON first and the printed text second, so unions of different types
// share one array and one loop. Two further tests look at values directly: one at how equality
// treats values that fell back to unknown, the other at the JSON of values constructed in code
// rather than read. The tests share no state, since they parse or construct their own values.
struct Written {
    std::string json;
    std::string text;
};

// One row of the table. The label serves the failure trace, and the rest says what to read and
// what must come out.
struct UnionCase {
    const char* label;
    // The std::function hides which union the row reads. Without it, rows for ComposableStatus and
    // Tag could not stand in the same array.
    std::function<Written(const Json&)> readWrite;
    // Must be valid JSON, because the loop parses it before calling readWrite.
    const char* input;
    // Is parsed and dumped again before the comparison, so spacing in the literal does not matter,
    // but number forms such as 0 and 0.0 do.
    const char* expectedJson;
    const char* expectedText; // nullptr: not checked
};

// Builds the reader for one union. U appears in no parameter, so callers must name it, as in
// via<Tag>(). A type fits when it has a static fromJson taking Json, a toJson whose result can be
// dumped, and a toString that yields a string.
template<class U>
std::function<Written(const Json&)> via()
{
    // The lambda captures nothing, so the function it is stored in can outlive this call without
    // holding a dangling reference.
    return [](const Json& j) {
        // Both texts are taken from this one value, so a row shows the written JSON and the
        // printed form of the same reading.
        const U u = U::fromJson(j);
        // Aggregate order matters here: json comes before text, and since both are strings a swap
        // would still compile.
        return Written{u.toJson().dump(), u.toString()};
    };
}

// Checks the round trip from input to written JSON. A union that keeps its text returns an
// unlisted discriminator as it came, while the other fields of such an object are dropped:
// privateComposableStatus comes back with its own status_type but without its license. Matching is
// exact, so a different letter case already counts as unknown.
TEST(UnknownDiscriminators, FallBackKeepTheirTextAndWriteBack)
{
    // The fallback text depends on the type. An empty object gives "unknown" for most unions here,
    // but UnknownSplatArtifactType and UnknownWorkspaceStatus for those two, and a Tag without
    // runtimeType reads as synced. Nested values such as the building stage, the failure error,
    // the role permission and the token reasons write a fixed text instead of what was read:
    // MintReasonPromo becomes MintReasonUnknown. Missing optional fields of a known case come back
    // as null, as message and stack_trace do in the failed rows. A new row should state which of
    // these behaviours it pins down.
    const UnionCase cases[] = {
        {"composable status without key", via<ComposableStatus>(), R"({})", R"({"status_type":"unknown"})",
         "ComposableStatus.unknown()"},
        {"composable status in other letter case", via<ComposableStatus>(),
         R"({"status_type":"privateComposableStatus","license":{}})", R"({"status_type":"privateComposableStatus"})",
         "ComposableStatus.unknown()"},
        {"published with a known licence", via<ComposableStatus>(),
         R"({"status_type":"PublishedComposableStatus","license":{"license_type":"CC0"}})",
         R"({"license":{"license_type":"CC0"},"status_type":"PublishedComposableStatus"})",
         "ComposableStatus.published(license: ComposableLicense.cc0())"},
        {"licence with unknown type", via<ComposableLicense>(), R"({"license_type":"CC-BY-SA"})",
         R"({"license_type":"CC-BY-SA"})", "ComposableLicense.unknown()"},
        {"version status without key", via<ComposableVersionStatus>(), R"({})", R"({"status_type":"unknown"})",
         "ComposableVersionStatus.unknown()"},
        {"building stage unlisted: stage text not kept", via<ComposableVersionStatus>(),
         R"({"status_type":"BuildingComposableVersionStatus","stage":"PolishingComposableBuildingStage"})",
         R"({"stage":"Unknown","status_type":"BuildingComposableVersionStatus"})",
         "ComposableVersionStatus.buildingStatus(stage: BuildingStage.unknown())"},
        {"building stage in lower case", via<ComposableVersionStatus>(),
         R"({"status_type":"BuildingComposableVersionStatus","stage":"testingcomposablebuildingstage"})",
         R"({"stage":"Unknown","status_type":"BuildingComposableVersionStatus"})", nullptr},
        {"failed without message", via<ComposableVersionStatus>(),
         R"({"status_type":"FailedComposableVersionStatus","error":"QueueTimeoutComposableVersionFailed"})",
         R"({"error":"QueueTimeoutComposableVersionFailed","message":null,"stack_trace":null,"status_type":"FailedComposableVersionStatus"})",
         "ComposableVersionStatus.failed(error: ComposableVersionFailed.queueTimeout(), message: null, stackTrace: null)"},
        {"failed with unlisted error", via<ComposableVersionStatus>(),
         R"({"status_type":"FailedComposableVersionStatus","error":"DiskFullComposableVersionFailed","message":"m"})",
         R"({"error":"Unknown","message":"m","stack_trace":null,"status_type":"FailedComposableVersionStatus"})",
         nullptr},
        {"composable type unknown", via<ComposableType>(), R"({"composable_type_key":"sceneComposableType"})",
         R"({"composable_type_key":"sceneComposableType"})", "ComposableType.unknown()"},
        {"composable type without key", via<ComposableType>(), R"({})", R"({"composable_type_key":"unknown"})",
         nullptr},
        {"scene type unknown drops its fields", via<SceneType>(),
         R"({"scene_type_key":"VoxelComposableSceneType","resolution":{"scene":[],"nodes":[]}})",
         R"({"scene_type_key":"VoxelComposableSceneType"})", "SceneType.unknown()"},
        {"blender scene with minimal statuses", via<SceneType>(),
         R"({"scene_type_key":"BlenderComposableSceneType","blend_scene_status":{"status_type":"GeneratingBlendSceneStatus"},"proxy_status":{"status_type":"GeneratingVariantsProxyStatus"}})",
         R"({"value_overrides":null,"environment_scan":null,"blend_scene_status":{"status_type":"GeneratingBlendSceneStatus"},"proxy_status":{"status_type":"GeneratingVariantsProxyStatus"},"from_composable_version_id":null,"from_composable_version_uid":null,"from_composable_version_content_version":null,"scene_type_key":"BlenderComposableSceneType"})",
         nullptr},
        {"asset type unknown", via<AssetType>(), R"({"asset_type_key":"FbxComposableAssetType","description":"x"})",
         R"({"asset_type_key":"FbxComposableAssetType"})", "AssetType.unknown()"},
        {"blend scene status without key", via<BlendSceneStatus>(), R"({})", R"({"status_type":"unknown"})",
         "BlendSceneStatus.unknown()"},
        {"blend gen status the union does not list", via<BlendGenStatus>(), R"({"status_type":"FailedBlendGenStatus"})",
         R"({"status_type":"FailedBlendGenStatus"})", "BlendGenStatus.unknown()"},
        {"proxy status without key", via<ProxyStatus>(), R"({})", R"({"status_type":"unknown"})", nullptr},
        {"collection type with a schema-style name", via<CollectionType>(), R"({"__typename":"PackCollectionType"})",
         R"({"__typename":"PackCollectionType"})", "CollectionType.unknown()"},
        {"collection status unlisted", via<CollectionStatus>(), R"({"__typename":"SharedCollectionStatus"})",
         R"({"__typename":"SharedCollectionStatus"})", "CollectionStatus.unknown()"},
        {"store carousel with empty order", via<CollectionType>(),
         R"({"__typename":"storeCarousel","order":[],"name":"n"})",
         R"({"order":[],"name":"n","__typename":"storeCarousel"})", "CollectionType.storeCarousel(order: [], name: n)"},
        {"tag without runtime type reads as synced", via<Tag>(), R"({"uid":"u","key":"k","value":"v","weight":3})",
         R"({"uid":"u","key":"k","value":"v","weight":3,"runtimeType":"synced"})",
         "Tag.synced(uid: u, key: k, value: v, weight: 3)"},
        {"fresh tag with only its id", via<Tag>(), R"({"id":"a","runtimeType":"freshTag"})",
         R"({"id":"a","uid":"","key":"","value":"","weight":0,"runtimeType":"freshTag"})", nullptr},
        {"resolution node without key", via<ResolutionNode>(), R"({})", R"({"node_type":"unknown"})",
         "ResolutionNode.unknown()"},
        {"resolution node of an unknown kind loses its keys", via<ResolutionNode>(),
         R"({"node_type":"LightResolutionNode","uid":"x","name":"lamp"})", R"({"node_type":"LightResolutionNode"})",
         nullptr},
        {"override without key", via<ComposableOverride>(), R"({"path":"p"})", R"({"override_type":"unknown"})",
         "ComposableOverride.unknown()"},
        {"remove override drops a stray value", via<ComposableOverride>(),
         R"({"override_type":"RemoveComposableOverride","path":"p","value":[1]})",
         R"({"path":"p","override_type":"RemoveComposableOverride"})", "ComposableOverride.remove(path: p)"},
        {"rotation override reads integers as doubles", via<ComposableOverride>(),
         R"({"override_type":"RotationComposableOverride","path":"p","value":[0,90,0]})",
         R"({"path":"p","value":[0.0,90.0,0.0],"override_type":"RotationComposableOverride"})",
         "ComposableOverride.rotation(path: p, value: [0.0, 90.0, 0.0])"},
        {"AR sky status without key", via<ARSkyStatus>(), R"({})", R"({"__typename":"unknown"})",
         "ARSkyStatus.unknown()"},
        {"AR sky processing status", via<ARSkyStatus>(),
         R"({"__typename":"processingStatus","processing_stage":"GeneratingHdriARSkyProcessingStage"})",
         R"({"processing_stage":"GeneratingHdriARSkyProcessingStage","__typename":"processingStatus"})", nullptr},
        {"AR sky artifact type is not kept", via<ARSkyArtifact>(),
         R"({"artifact_type":"ldr_asset","created_at":"2024-05-01T12:30:00Z","download_url":"u","download_expire":"2024-05-01T12:30:00+00:00","checksum":"c"})",
         R"({"artifact_type":"unknown","created_at":"2024-05-01T12:30:00.000Z","download_url":"u","download_expire":"2024-05-01T12:30:00.000Z","checksum":"c"})",
         nullptr},
        {"splat status the union does not list", via<SplatStatus>(), R"({"status_type":"CancelledSplatStatus"})",
         R"({"status_type":"CancelledSplatStatus"})", "SplatStatus.unknown()"},
        {"splat status without key", via<SplatStatus>(), R"({})", R"({"status_type":"unknown"})", nullptr},
        {"failed splat without message", via<SplatStatus>(),
         R"({"status_type":"FailedSplatStatus","error":"TimeoutSplatError"})",
         R"({"error":"TimeoutSplatError","message":null,"stack_trace":null,"status_type":"FailedSplatStatus"})",
         nullptr},
        {"splat artifact type without key", via<SplatArtifactType>(), R"({})",
         R"({"type_key":"UnknownSplatArtifactType"})", "SplatArtifactType.unknown()"},
        {"workspace status without key", via<WorkspaceStatus>(), R"({})",
         R"({"status_type":"UnknownWorkspaceStatus"})", "WorkspaceStatus.unknown()"},
        {"workspace status unlisted", via<WorkspaceStatus>(), R"({"status_type":"ArchivedWorkspaceStatus"})",
         R"({"status_type":"ArchivedWorkspaceStatus"})", nullptr},
        {"roles: an unknown one writes the fixed text", via<WorkspaceRoleData>(),
         R"({"role_permissions":["OwnerWorkspaceRolePermission","ViewerWorkspaceRolePermission"]})",
         R"({"role_permissions":["OwnerWorkspaceRolePermission","UnknownWorkspaceRolePermission"]})",
         "WorkspaceRoleData(rolePermissions: [WorkspaceRolePermission.ownerRole(), WorkspaceRolePermission.unknown()])"},
        {"token kind without key", via<RenderTokenTransactionType>(), R"({})", R"({"__typename":"unknown"})",
         "RenderTokenTransactionType.unknown()"},
        {"token kind unlisted keeps its text", via<RenderTokenTransactionType>(),
         R"({"__typename":"GiftTokenTransactionType"})", R"({"__typename":"GiftTokenTransactionType"})", nullptr},
        {"burn for rendering", via<RenderTokenTransactionType>(),
         R"({"__typename":"BurnTokenTransactionType","burn_reason":"BurnReasonRendering"})",
         R"({"burn_reason":"BurnReasonRendering","__typename":"BurnTokenTransactionType"})",
         "RenderTokenTransactionType.burn(burnReason: BurnReason.rendering())"},
        {"mint with unlisted reason", via<RenderTokenTransactionType>(),
         R"({"__typename":"MintTokenTransactionType","mint_reason":"MintReasonPromo"})",
         R"({"mint_reason":"MintReasonUnknown","__typename":"MintTokenTransactionType"})", nullptr},
        {"transfer with unlisted reason", via<RenderTokenTransactionType>(),
         R"({"__typename":"TransferTokenTransactionType","transfer_reason":"x"})",
         R"({"transfer_reason":"TransferReasonUnknown","__typename":"TransferTokenTransactionType"})", nullptr},
        {"token type in lower case", via<TokenTypeBalance>(), R"({"balance":5,"token_type":"extracreditstokentype"})",
         R"({"balance":5,"token_type":"UnknownTokenType"})",
         "TokenTypeBalance(balance: 5, tokenType: TokenType.unknown())"},
    };
    // The checks inside are EXPECT ones, so a mismatch in one row still lets the following rows
    // run.
    for (const auto& c : cases) {
        // Adds the row's label to failure messages; without it they would point at the same source
        // line whatever row was being checked.
        SCOPED_TRACE(c.label);
        // An exception thrown while parsing or reading leaves the loop and ends the test, so the
        // rows after it are not reached.
        const Written w = c.readWrite(Json::parse(c.input));
        // Compares dumped text rather than Json values, which makes the check stricter. The
        // rotation row shows why that helps: the input [0,90,0] has to be written as
        // [0.0,90.0,0.0], a difference that a numeric comparison could let through.
        EXPECT_EQ(w.json, Json::parse(c.expectedJson).dump());
        // The guard is needed because comparing a std::string with a null character pointer is
        // undefined behaviour.
        if (c.expectedText != nullptr) {
            // Here the left side is a std::string, so the contents are compared and not the
            // pointers.
            EXPECT_EQ(w.text, c.expectedText);
        }
    }
}

// Two unknown values are equal whatever text they were read from, although they may write
// different JSON. Equality therefore cannot show that a kept text was lost; the table above checks
// that through the written form.
TEST(UnknownDiscriminators, KeptTextTakesNoPartInEquality)
{
    // Both sides fall back to unknown, one keeping "A" and the other "B", and must still compare
    // equal.
    EXPECT_EQ(ComposableStatus::fromJson(Json::parse(R"({"status_type":"A"})")),
              ComposableStatus::fromJson(Json::parse(R"({"status_type":"B"})")));
    // One side keeps the text "A" while the other was read without a key, so a missing
    // discriminator equals an unlisted one.
    EXPECT_EQ(ResolutionNode::fromJson(Json::parse(R"({"node_type":"A"})")),
              ResolutionNode::fromJson(Json::parse(R"({})")));
    // The same rule for a union whose own fallback text is not plain "unknown".
    EXPECT_EQ(SplatArtifactType::fromJson(Json::parse(R"({"type_key":"A"})")),
              SplatArtifactType::fromJson(Json::parse(R"({})")));

    // A known case differs from unknown, and its fields still count.
    EXPECT_NE(ComposableStatus::fromJson(Json::parse(R"({"status_type":"DraftComposableStatus"})")),
              ComposableStatus::fromJson(Json::parse(R"({})")));
    // Both sides are the same failed case with the same error, so the inequality can come from
    // nothing but the message, "a" against "b".
    EXPECT_NE(ComposableVersionStatus::fromJson(Json::parse(
                  R"({"status_type":"FailedComposableVersionStatus","error":"Unknown","message":"a"})")),
              ComposableVersionStatus::fromJson(Json::parse(
                  R"({"status_type":"FailedComposableVersionStatus","error":"Unknown","message":"b"})")));
}

// Values made in code have no text that was read, so toJson must supply the discriminator itself.
// These checks compare dump() with the literal directly, without parsing it first, so spacing and
// key order in the literals must match exactly.
TEST(UnknownDiscriminators, CasesBuiltInCodeCarryTheirOwnWireText)
{
    // The case struct is passed to the union's constructor, and the discriminator follows from the
    // case alone.
    EXPECT_EQ(ComposableStatus(ComposableStatusDraft{}).toJson().dump(), R"({"status_type":"DraftComposableStatus"})");
    // A default-constructed version status holds the default case, not unknown.
    EXPECT_EQ(ComposableVersionStatus().toJson().dump(), R"({"status_type":"DefaultComposableVersionStatus"})");
    // An unknown node with no kept text writes "unknown", the same as a node read from an empty
    // object.
    EXPECT_EQ(ResolutionNode(ResolutionNodeUnknown{}).toJson().dump(), R"({"node_type":"unknown"})");
    // Here the fallback is the type's own fixed text, again the same as reading an empty object
    // gives.
    EXPECT_EQ(SplatArtifactType(SplatArtifactTypeUnknown{}).toJson().dump(),
              R"({"type_key":"UnknownSplatArtifactType"})");
    // As with the splat artifact type, the fallback is a full case name and not "unknown".
    EXPECT_EQ(WorkspaceStatus(WorkspaceStatusUnknown{}).toJson().dump(),
              R"({"status_type":"UnknownWorkspaceStatus"})");
    // The initialisers are positional: uid, value, key, weight. Value stands before key, while Tag
    // writes key before value. Both are strings, so swapping them would compile, and this check
    // would catch it by "v" and "k" changing places.
    EXPECT_EQ(TagPeek(TagPeekSynced{"u", "v", "k", 2}).toJson().dump(),
              R"({"uid":"u","value":"v","key":"k","weight":2,"runtimeType":"synced"})");
}

} // namespace
} // namespace qh::model
