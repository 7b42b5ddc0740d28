/*
 * Describes a resolved scene and its nodes to the shared JSON templates and reports the render
 * time of a single node. Field lists are built in layers: the placement fields are shared by
 * composable and asset nodes, and the asset fields by the gltf, usdz and blender nodes.
 * ResolutionNode picks its alternative by "node_type", and Resolution joins the scene with its
 * nodes.
 */
#include "model/resolution.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

// Has to be defined above its users, since a function with a deduced return type cannot be called
// before its body is seen. The pointers name members of the base struct and work on the derived
// node types, so one list serves them all.
constexpr auto placementFields()
{
    return std::make_tuple(field("uid", &ResolutionNodePlacement::uid),
                           field("tree_identifier", &ResolutionNodePlacement::treeIdentifier),
                           field("content_version", &ResolutionNodePlacement::contentVersion),
                           field("name", &ResolutionNodePlacement::name),
                           field("translation", &ResolutionNodePlacement::translation),
                           field("rotation", &ResolutionNodePlacement::rotation),
                           field("scale", &ResolutionNodePlacement::scale));
}

// A field added here reaches the gltf, usdz and blender nodes at once. Both download URLs are
// marked with kUrl, and a new URL field should be marked the same way.
constexpr auto assetNodeFields()
{
    return std::tuple_cat(
        placementFields(),
        std::make_tuple(field("src_checksum", &ResolutionNodeAsset::srcChecksum),
                        field("src_download_url", &ResolutionNodeAsset::srcDownloadUrl, kUrl),
                        field("src_download_expire", &ResolutionNodeAsset::srcDownloadExpire),
                        field("proxy_checksum", &ResolutionNodeAsset::proxyChecksum),
                        field("proxy_download_url", &ResolutionNodeAsset::proxyDownloadUrl, kUrl),
                        field("proxy_download_expire", &ResolutionNodeAsset::proxyDownloadExpire),
                        field("animations", &ResolutionNodeAsset::animations),
                        field("animation_labels", &ResolutionNodeAsset::animationLabels),
                        field("selected_animation_key", &ResolutionNodeAsset::selectedAnimationKey),
                        field("asset_performance_stats", &ResolutionNodeAsset::assetPerformanceStats)));
}

// Each node type needs its own specialization even with identical fields, because a template
// specialization for a base struct does not apply to the types derived from it.
template<>
struct RecordInfo<ResolutionNodeGltf> {
    static constexpr auto fields = assetNodeFields();
};
template<>
struct RecordInfo<ResolutionNodeUsdz> {
    static constexpr auto fields = assetNodeFields();
};
template<>
struct RecordInfo<ResolutionNodeBlender> {
    static constexpr auto fields = assetNodeFields();
};
template<>
struct RecordInfo<ResolutionNodeComposable> {
    static constexpr auto fields =
        std::tuple_cat(placementFields(), std::make_tuple(field("children", &ResolutionNodeComposable::children)));
};
// Does not start from placementFields: this node's JSON has a name but no uid, translation,
// rotation or scale.
template<>
struct RecordInfo<ResolutionNodeVirtualBlenderScene> {
    static constexpr auto fields = std::make_tuple(
        field("name", &ResolutionNodeVirtualBlenderScene::name),
        field("proxy_checksum", &ResolutionNodeVirtualBlenderScene::proxyChecksum),
        field("proxy_download_url", &ResolutionNodeVirtualBlenderScene::proxyDownloadUrl, kUrl),
        field("proxy_download_expire", &ResolutionNodeVirtualBlenderScene::proxyDownloadExpire),
        field("animations", &ResolutionNodeVirtualBlenderScene::animations),
        field("scene_performance_stats", &ResolutionNodeVirtualBlenderScene::scenePerformanceStats));
};

template<>
struct UnionInfo<ResolutionNode> {
    static constexpr std::string_view name = "ResolutionNode";
    static constexpr std::string_view key = "node_type";
    // Index of the unknown row, the last of the seven.
    static constexpr std::size_t fallback = 6;
    // The asset and composable nodes have service type names, while the two virtual nodes use the
    // same text for printing and for the wire. Rows have to keep the order of the union's
    // alternatives.
    static constexpr std::array<CaseName, 7> cases{{
        {"gltf", "GltfResolutionNode"},
        {"usdz", "UsdzResolutionNode"},
        {"blender", "BlenderResolutionNode"},
        {"composable", "ComposableResolutionNode"},
        {"virtualRoot", "virtualRoot"},
        {"virtualBlenderScene", "virtualBlenderScene"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<Resolution> {
    static constexpr std::string_view name = "Resolution";
    static constexpr auto fields =
        std::make_tuple(field("scene", &Resolution::scene), field("nodes", &Resolution::nodes));
};

} // namespace detail

QH_MODEL_UNION_JSON(ResolutionNode)
QH_MODEL_RECORD_JSON(Resolution)

double ResolutionNode::renderSeconds() const
{
    if (const auto* asset = std::visit(
            [](const auto& c) -> const ResolutionNodeAsset* {
                // The test must be made at compile time: for a node type without that base,
                // returning &c would not compile.
                if constexpr (std::is_base_of_v<ResolutionNodeAsset, std::decay_t<decltype(c)>>) {
                    return &c;
                } else {
                    return nullptr;
                }
            },
            value)) {
        return asset->assetPerformanceStats.totalRenderTimeS;
    }
    return 0.0;
}

} // namespace qh::model
