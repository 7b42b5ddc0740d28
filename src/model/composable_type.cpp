/*
 * Describes the JSON layout of the scene and asset type tree and answers questions about it
 * without making callers unpack the nested unions. The pointer accessors step down one or two
 * union levels and return null when a different case is held. The value accessors build on them
 * and turn null into an empty optional, false or zero figures. Returned pointers refer to data
 * inside the ComposableType, so they must not outlive it or be kept across a change to it.
 */
#include "model/composable_type.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<SceneTypeStandard> {
    static constexpr auto fields = std::make_tuple(field("value_overrides", &SceneTypeStandard::valueOverrides),
                                                   field("environment_scan", &SceneTypeStandard::environmentScan),
                                                   field("resolution", &SceneTypeStandard::resolution),
                                                   field("overrides", &SceneTypeStandard::overrides));
};
// The first two keys are shared with the standard scene, but each kind stores its own copy, so
// code for both kinds has to look in two places.
template<>
struct RecordInfo<SceneTypeBlender> {
    static constexpr auto fields = std::make_tuple(
        field("value_overrides", &SceneTypeBlender::valueOverrides),
        field("environment_scan", &SceneTypeBlender::environmentScan),
        field("blend_scene_status", &SceneTypeBlender::blendSceneStatus),
        field("proxy_status", &SceneTypeBlender::proxyStatus),
        field("from_composable_version_id", &SceneTypeBlender::fromComposableVersionId),
        field("from_composable_version_uid", &SceneTypeBlender::fromComposableVersionUid),
        field("from_composable_version_content_version", &SceneTypeBlender::fromComposableVersionContentVersion));
};

template<>
struct UnionInfo<SceneType> {
    static constexpr std::string_view name = "SceneType";
    static constexpr std::string_view key = "scene_type_key";
    // Index of the "unknown" row. The rows keep the order of SceneType's alternatives: standard 0,
    // blender 1, unknown 2.
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"standard", "StandardComposableSceneType"},
        {"blender", "BlenderComposableSceneType"},
        {"unknown", "unknown"},
    }};
};

// A scene adds a second tagged level: the value under "scene_type" is chosen by its own
// "scene_type_key", after "composable_type_key" has selected the scene.
template<>
struct RecordInfo<ComposableTypeScene> {
    static constexpr auto fields = std::make_tuple(field("scene_type", &ComposableTypeScene::sceneType));
};
template<>
struct RecordInfo<ComposableTypeAsset> {
    static constexpr auto fields = std::make_tuple(field("asset_type", &ComposableTypeAsset::assetType));
};

template<>
struct UnionInfo<ComposableType> {
    static constexpr std::string_view name = "ComposableType";
    static constexpr std::string_view key = "composable_type_key";
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"scene", "SceneComposableType"},
        {"asset", "AssetComposableType"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

// Provides the conversion members that both unions declare in the header. It stands after the
// tables because those members depend on them.
QH_MODEL_UNION_JSON(SceneType)
QH_MODEL_UNION_JSON(ComposableType)

const AssetType* ComposableType::assetType() const
{
    const auto* asset = get<ComposableTypeAsset>();
    return asset != nullptr ? &asset->assetType : nullptr;
}

const SceneTypeStandard* ComposableType::standardScene() const
{
    // Two cases are tested in turn, first scene, then standard. Null therefore means either that
    // this is no scene or that it is a scene of another kind.
    const auto* scene = get<ComposableTypeScene>();
    return scene != nullptr ? scene->sceneType.get<SceneTypeStandard>() : nullptr;
}

const SceneTypeBlender* ComposableType::blenderScene() const
{
    const auto* scene = get<ComposableTypeScene>();
    return scene != nullptr ? scene->sceneType.get<SceneTypeBlender>() : nullptr;
}

std::optional<std::string> ComposableType::thumbnailDownloadUrl() const
{
    // An empty result has two sources: this is not an asset, or the asset itself reports no
    // thumbnail.
    const auto* asset = assetType();
    return asset != nullptr ? asset->thumbnailDownloadUrl() : std::nullopt;
}

std::optional<std::uint32_t> ComposableType::backgroundColor() const
{
    // A bad colour text throws from the asset's own call, so a scene, which never reaches it,
    // cannot fail here.
    const auto* asset = assetType();
    return asset != nullptr ? asset->backgroundColor() : std::nullopt;
}

bool ComposableType::hasAudio() const
{
    const auto* asset = assetType();
    return asset != nullptr && asset->hasAudio();
}

bool ComposableType::hasAnimations() const
{
    const auto* asset = assetType();
    return asset != nullptr && asset->hasAnimations();
}

ComposableAssetPerformanceStats ComposableType::performanceStats() const
{
    // A composable is a scene or an asset, not both, so the order of the two searches does not
    // affect the result. A Blender scene that is not ready falls through, finds no asset and ends
    // at the zero figures.
    if (const auto* blender = blenderScene()) {
        if (const auto* ready = blender->blendSceneStatus.get<BlendSceneStatusReady>()) {
            return ready->scenePerformanceStats;
        }
    }
    if (const auto* asset = assetType()) {
        // Null for an asset without a common field set, so it is checked before the build status
        // is read.
        if (const auto* fields = asset->fields()) {
            if (const auto* ready = fields->blendGenStatus.get<BlendGenStatusReady>()) {
                return ready->assetPerformanceStats;
            }
        }
    }
    // Zeros stand for "no figures", which callers cannot tell from a measured zero.
    // ComposableVersion::renderSeconds relies on this to return 0 for a build that is not ready.
    return {};
}

} // namespace qh::model
