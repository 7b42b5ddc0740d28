#pragma once
// What hangs off a scene's type: per-node overrides, scene-wide lighting
// values and the scanned environment.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

struct ComposableOverrideTranslation {
    std::string path;
    std::vector<double> value;
    bool operator==(const ComposableOverrideTranslation&) const = default;
};
struct ComposableOverrideRotation {
    std::string path;
    std::vector<double> value;
    bool operator==(const ComposableOverrideRotation&) const = default;
};
struct ComposableOverrideScale {
    std::string path;
    std::vector<double> value;
    bool operator==(const ComposableOverrideScale&) const = default;
};
struct ComposableOverrideRemove {
    std::string path;
    bool operator==(const ComposableOverrideRemove&) const = default;
};
struct ComposableOverrideAnimationSelection {
    std::string path;
    std::string animationKey;
    bool operator==(const ComposableOverrideAnimationSelection&) const = default;
};
struct ComposableOverrideUnknown {
    bool operator==(const ComposableOverrideUnknown&) const = default;
};

// Keyed by "override_type". Carried and forwarded; the app applies none.
struct ComposableOverride
    : TaggedUnion<ComposableOverride, ComposableOverrideTranslation, ComposableOverrideRotation,
                  ComposableOverrideScale, ComposableOverrideRemove, ComposableOverrideAnimationSelection,
                  ComposableOverrideUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static ComposableOverride fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct ComposableValueOverrides {
    std::optional<double> hdriIntensity;
    bool sunEnabled = false; // absent or null on the wire reads as false

    static ComposableValueOverrides fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableValueOverrides&) const = default;
};

struct ComposableEnvironmentScan {
    std::string uid;
    core::Instant createdAt{};
    std::string meshChecksum;
    std::string meshDownloadUrl;
    core::Instant meshDownloadExpire{};
    std::optional<std::string> arWorldMapChecksum;
    std::optional<std::string> arWorldMapDownloadUrl;
    std::optional<core::Instant> arWorldMapDownloadExpire;
    std::optional<double> arWorldMapYOffset;

    static ComposableEnvironmentScan fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableEnvironmentScan&) const = default;

    // The mesh in an extracted scene folder: environment_captures/<hex>[Quorvel].glb.
    // Touches no file; throws core::FormatError for a malformed checksum.
    std::filesystem::path blendScenePath(const std::filesystem::path& sceneFolder) const;
    // The mesh in the dependency store: the folder text (ending in a separator)
    // followed by <hex>[Quorvel].glb.
    std::string depsPath(std::string_view storeFolder) const;
};

} // namespace qh::model
