#pragma once
// The type tree of a composable version: scene or asset, and below that the
// kind of scene or asset, with every file reference the app downloads.

#include "model/asset_type.h"
#include "model/blend_scene_status.h"
#include "model/composable_override.h"
#include "model/json_fwd.h"
#include "model/resolution.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

// A scene described by a resolution tree of placed composables.
struct SceneTypeStandard {
    std::optional<ComposableValueOverrides> valueOverrides;
    std::optional<ComposableEnvironmentScan> environmentScan;
    Resolution resolution;
    std::vector<ComposableOverride> overrides;
    bool operator==(const SceneTypeStandard&) const = default;
};

// A scene stored as a Blender file, rebuilt from a base archive and deltas.
struct SceneTypeBlender {
    std::optional<ComposableValueOverrides> valueOverrides;
    std::optional<ComposableEnvironmentScan> environmentScan;
    BlendSceneStatus blendSceneStatus;
    ProxyStatus proxyStatus;
    std::optional<std::int64_t> fromComposableVersionId;
    std::optional<std::string> fromComposableVersionUid;
    std::optional<std::int64_t> fromComposableVersionContentVersion;
    bool operator==(const SceneTypeBlender&) const = default;
};

struct SceneTypeUnknown {
    bool operator==(const SceneTypeUnknown&) const = default;
};

// Keyed by "scene_type_key".
struct SceneType : TaggedUnion<SceneType, SceneTypeStandard, SceneTypeBlender, SceneTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static SceneType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct ComposableTypeScene {
    SceneType sceneType;
    bool operator==(const ComposableTypeScene&) const = default;
};
struct ComposableTypeAsset {
    AssetType assetType;
    bool operator==(const ComposableTypeAsset&) const = default;
};
struct ComposableTypeUnknown {
    bool operator==(const ComposableTypeUnknown&) const = default;
};

// Keyed by "composable_type_key".
struct ComposableType
    : TaggedUnion<ComposableType, ComposableTypeScene, ComposableTypeAsset, ComposableTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static ComposableType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;

    // Computed on each call; a scene has no thumbnail, colour, audio or animations.
    std::optional<std::string> thumbnailDownloadUrl() const;
    std::optional<std::uint32_t> backgroundColor() const; // throws core::FormatError for a bad colour text
    bool hasAudio() const;
    bool hasAnimations() const;

    // The figures of a ready Blender scene or a ready generated asset; all zero otherwise.
    ComposableAssetPerformanceStats performanceStats() const;

    // Convenience for the scene kinds: none unless this is such a scene.
    const SceneTypeStandard* standardScene() const;
    const SceneTypeBlender* blenderScene() const;
    const AssetType* assetType() const;
};

} // namespace qh::model
