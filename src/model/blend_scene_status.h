/*
 * Models three independent tagged unions whose payloads are plain value structs. A status is read
 * from Json by fromJson, queried for the case it holds, and written back by toJson or shown by
 * toString. The payloads own their strings and vectors, so nothing in them refers to the Json they
 * came from. States without data are still separate empty types, because the type of the payload
 * is what tells one case from another.
 */
#pragma once
// The build statuses the service reports inside a composable type tree: the
// Blender scene's archive chain, the glTF proxy and the generated Blender asset,
// with the figures they carry.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

// All-zero figures stand for missing ones.
struct ComposableAssetPerformanceStats {
    double ramUsageMiB = 0.0;
    double vramUsageMiB = 0.0;
    double totalRenderTimeS = 0.0;

    static ComposableAssetPerformanceStats fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    // Compares the doubles exactly: 512.0 and 512.1 are different figures, and a NaN makes a
    // record unequal even to itself.
    bool operator==(const ComposableAssetPerformanceStats&) const = default;
};

struct BlendDelta {
    std::string deltaChecksum;
    std::string deltaDownloadUrl;
    core::Instant deltaDownloadExpire{};

    static BlendDelta fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const BlendDelta&) const = default;
};

struct AssetAnimation {
    std::string key;
    std::int64_t frameCount = 0;

    static AssetAnimation fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const AssetAnimation&) const = default;
};

struct GltfVariant {
    std::string variantChecksum;
    std::string variantDownloadUrl;
    core::Instant variantDownloadExpire{};

    static GltfVariant fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const GltfVariant&) const = default;
};

struct BlendGenStats {
    std::int64_t vertices = 0;
    std::int64_t faces = 0;
    std::int64_t triangles = 0;
    std::int64_t objects = 0;
    double memoryInMiB = 0.0;

    static BlendGenStats fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const BlendGenStats&) const = default;
};

// The archive chain of a Blender scene: a base, the deltas in the order they
// are applied, and the checksum of the archive they rebuild.
struct BlendSceneArchiveChain {
    std::string blendSrcChecksum;
    std::string blendSrcDownloadUrl;
    core::Instant blendSrcDownloadExpire{};
    // Order is part of the value: the same two deltas swapped make an unequal chain. With an empty
    // list there is nothing to apply on top of the base.
    std::vector<BlendDelta> blendDeltas;
    std::string blendFinalChecksum;
    bool operator==(const BlendSceneArchiveChain&) const = default;
};

// Has no members, so any two values are equal.
struct BlendSceneStatusGenerating {
    bool operator==(const BlendSceneStatusGenerating&) const = default;
};
// Adds nothing to the chain, yet must remain a type of its own so that the union can tell testing
// from ready.
struct BlendSceneStatusTesting : BlendSceneArchiveChain {
    bool operator==(const BlendSceneStatusTesting&) const = default;
};
struct BlendSceneStatusReady : BlendSceneArchiveChain {
    ComposableAssetPerformanceStats scenePerformanceStats;
    // The defaulted comparison covers the inherited chain first and then the performance figures,
    // so a change in either makes two ready statuses differ.
    bool operator==(const BlendSceneStatusReady&) const = default;
};
struct BlendSceneStatusUnknown {
    bool operator==(const BlendSceneStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct BlendSceneStatus : TaggedUnion<BlendSceneStatus, BlendSceneStatusGenerating, BlendSceneStatusTesting,
                                      BlendSceneStatusReady, BlendSceneStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    // The case table behind this lists the cases in the order of the base's template arguments: 0
    // generating, 1 testing, 2 ready, 3 unknown. Reordering the arguments calls for the same
    // change in that table.
    static std::string_view defaultWire(std::size_t caseIndex);
    static BlendSceneStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;

    // The archive chain of a `testing` or `ready` status, which the downloads
    // treat alike; none otherwise.
    const BlendSceneArchiveChain* archiveChain() const;
};

struct ProxyStatusGeneratingVariants {
    bool operator==(const ProxyStatusGeneratingVariants&) const = default;
};
struct ProxyStatusReady {
    std::string gltfProxyChecksum;
    std::string gltfProxyDownloadUrl;
    core::Instant gltfProxyDownloadExpire{};
    // Compared in sequence, so the same animations in another order count as a different status.
    std::vector<AssetAnimation> animations;
    // An empty optional is not the same value as a variant whose strings are empty; the two
    // compare unequal, so test for presence before reading the members.
    std::optional<GltfVariant> viewerVariant;
    bool operator==(const ProxyStatusReady&) const = default;
};
struct ProxyStatusUnknown {
    bool operator==(const ProxyStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct ProxyStatus
    : TaggedUnion<ProxyStatus, ProxyStatusGeneratingVariants, ProxyStatusReady, ProxyStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static ProxyStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct BlendGenStatusGenerating {
    bool operator==(const BlendGenStatusGenerating&) const = default;
};
struct BlendGenStatusReady {
    BlendGenStats blendGenStats;
    // The same record type as the scene's scenePerformanceStats, but stored under the key
    // "asset_performance_stats" instead of "scene_performance_stats".
    ComposableAssetPerformanceStats assetPerformanceStats;
    bool audioExists = false;
    bool operator==(const BlendGenStatusReady&) const = default;
};
struct BlendGenStatusUnknown {
    bool operator==(const BlendGenStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct BlendGenStatus
    : TaggedUnion<BlendGenStatus, BlendGenStatusGenerating, BlendGenStatusReady, BlendGenStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    // Three cases here, counted from 0: generating, ready, unknown.
    static std::string_view defaultWire(std::size_t caseIndex);
    static BlendGenStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

} // namespace qh::model
