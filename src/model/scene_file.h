#pragma once
// Small records shared across the model: the manifest of an extracted scene
// folder, the platform a version was updated from, and a pair of integers.

#include "model/json_fwd.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// The "scene.yaml" manifest. There is one format; every manifest is read as it,
// whatever its version text, and the app writes "0.0.1".
struct SceneFile {
    static constexpr std::string_view kCurrentVersion = "0.0.1";

    std::string composableUid;
    std::string versionUid;
    std::string version{kCurrentVersion};

    static SceneFile fromJson(const Json& j);
    Json toJson() const;
    // The manifest file's exact text: three lines of key: "value", no final
    // line feed.
    std::string toYaml() const;
    std::string toString() const; // "SceneFile.v0_0_1(composableUid: ..., ...)"
    bool operator==(const SceneFile&) const = default;
};

// Keeps no text: an unlisted platform writes "UnknownPlatformType".
enum class PlatformType { mobileApp, desktopApp, backend, blender, unknown };

PlatformType platformTypeFromJson(std::string_view text);
std::string_view platformTypeToJson(PlatformType type);
PlatformType fromWire(std::string_view text, std::type_identity<PlatformType>);
std::string_view toWire(PlatformType type);
std::string toString(PlatformType type); // "PlatformType.blender()"

struct Vector2Int {
    std::int64_t x = 0;
    std::int64_t y = 0;

    static Vector2Int fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Vector2Int&) const = default;
};

} // namespace qh::model
