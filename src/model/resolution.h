/*
 * Holds a resolved scene as plain values: a list of nodes, each a tagged union over seven kinds,
 * beside a list of integers. The asset kinds build up their fields by inheritance, placement first
 * and then file and render data, while the virtual kinds and the unknown one stand outside that
 * chain. JSON enters and leaves through fromJson and toJson of the union and of the whole.
 * Equality works from the fields up, and at the union it leaves out the discriminator text unless
 * a DiscriminatorsCompared is alive on the thread.
 */
#pragma once
// The content a standard scene was resolved into: a flat list of nodes.

#include "core/date_time.h"
#include "model/asset_type.h"
#include "model/blend_scene_status.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

// Fields 1 to 7 of every placed item.
struct ResolutionNodePlacement {
    std::string uid;
    std::string treeIdentifier;
    std::int64_t contentVersion = 0;
    std::string name;
    // Optional, so a missing vector stays distinct from an empty one, also in equality.
    std::optional<std::vector<double>> translation;
    std::optional<std::vector<double>> rotation;
    std::optional<std::vector<double>> scale;
    bool operator==(const ResolutionNodePlacement&) const = default;
};

// A placed asset: its source and proxy files and its render figures.
struct ResolutionNodeAsset : ResolutionNodePlacement {
    std::string srcChecksum;
    std::string srcDownloadUrl;
    core::Instant srcDownloadExpire{};
    std::string proxyChecksum;
    std::string proxyDownloadUrl;
    core::Instant proxyDownloadExpire{};
    std::vector<AssetAnimation> animations;
    std::optional<std::vector<AssetAnimationLabel>> animationLabels;
    std::optional<std::string> selectedAnimationKey;
    ComposableAssetPerformanceStats assetPerformanceStats;
    bool operator==(const ResolutionNodeAsset&) const = default;
};

// Adds no field to the shared asset data, but has to be a type of its own: the variant tells cases
// apart by type, so a gltf and a usdz node with the same fields compare unequal.
struct ResolutionNodeGltf : ResolutionNodeAsset {
    bool operator==(const ResolutionNodeGltf&) const = default;
};
struct ResolutionNodeUsdz : ResolutionNodeAsset {
    bool operator==(const ResolutionNodeUsdz&) const = default;
};
struct ResolutionNodeBlender : ResolutionNodeAsset {
    bool operator==(const ResolutionNodeBlender&) const = default;
};
struct ResolutionNodeComposable : ResolutionNodePlacement {
    std::vector<std::int64_t> children;
    bool operator==(const ResolutionNodeComposable&) const = default;
};
struct ResolutionNodeVirtualRoot {
    bool operator==(const ResolutionNodeVirtualRoot&) const = default;
};
struct ResolutionNodeVirtualBlenderScene {
    std::string name;
    std::string proxyChecksum;
    std::string proxyDownloadUrl;
    core::Instant proxyDownloadExpire{};
    std::vector<AssetAnimation> animations;
    ComposableAssetPerformanceStats scenePerformanceStats;
    bool operator==(const ResolutionNodeVirtualBlenderScene&) const = default;
};
struct ResolutionNodeUnknown {
    bool operator==(const ResolutionNodeUnknown&) const = default;
};

// Keyed by "node_type".
struct ResolutionNode
    : TaggedUnion<ResolutionNode, ResolutionNodeGltf, ResolutionNodeUsdz, ResolutionNodeBlender,
                  ResolutionNodeComposable, ResolutionNodeVirtualRoot, ResolutionNodeVirtualBlenderScene,
                  ResolutionNodeUnknown> {
    using TaggedUnion::TaggedUnion;
    // The index follows the order of the case list above, from 0 for gltf to 6 for unknown. The
    // union's constructors call this, so a default-built node is a gltf node holding the text of
    // index 0.
    static std::string_view defaultWire(std::size_t caseIndex);
    static ResolutionNode fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;

    // The render seconds this node adds to a scene's estimate: an asset node's
    // total render time, 0 for every other kind.
    double renderSeconds() const;
};

struct Resolution {
    std::vector<std::int64_t> scene;
    std::vector<ResolutionNode> nodes;

    static Resolution fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Resolution&) const = default;
};

} // namespace qh::model
