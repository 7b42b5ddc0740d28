#pragma once
// The light capture of a scene: its status, its files and the camera and
// exposure settings of the capture.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qh::model {

struct ARSkyStatusDefault {
    bool operator==(const ARSkyStatusDefault&) const = default;
};
struct ARSkyStatusQueued {
    bool operator==(const ARSkyStatusQueued&) const = default;
};
struct ARSkyStatusProcessing {
    std::string processingStage;
    bool operator==(const ARSkyStatusProcessing&) const = default;
};
struct ARSkyStatusFailed {
    bool operator==(const ARSkyStatusFailed&) const = default;
};
struct ARSkyStatusUnknown {
    bool operator==(const ARSkyStatusUnknown&) const = default;
};

// Keyed by "__typename", whose values are the case names.
struct ARSkyStatus : TaggedUnion<ARSkyStatus, ARSkyStatusDefault, ARSkyStatusQueued, ARSkyStatusProcessing,
                                 ARSkyStatusFailed, ARSkyStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static ARSkyStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// Flat text inside an artifact; keeps none, so every unlisted kind writes "unknown".
enum class ARSkyArtifactType { hdrAsset, maskAsset, diffuseIrradianceCubemap, specularIrradianceCubemap, unknown };

std::string_view arSkyArtifactTypeToJsonString(ARSkyArtifactType type);
ARSkyArtifactType fromWire(std::string_view text, std::type_identity<ARSkyArtifactType>);
std::string_view toWire(ARSkyArtifactType type);
std::string toString(ARSkyArtifactType type);

struct ARSkyArtifact {
    ARSkyArtifactType artifactType = ARSkyArtifactType::unknown;
    core::Instant createdAt{};
    std::string downloadUrl;
    core::Instant downloadExpire{};
    std::string checksum;

    static ARSkyArtifact fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ARSkyArtifact&) const = default;

    // light_captures/<hex>[Quorvel].hdr in an extracted scene folder, whatever
    // the artifact's type. Touches no file; throws core::FormatError for a
    // malformed checksum.
    std::filesystem::path blendScenePath(const std::filesystem::path& sceneFolder) const;
    // The store folder text (ending in a separator) and <hex>[Quorvel].hdr.
    std::string depsPath(std::string_view storeFolder) const;
};

struct DeviceExposureConfig {
    double duration = 0.0;
    double iso = 0.0;

    static DeviceExposureConfig fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const DeviceExposureConfig&) const = default;
};

struct ARSkyCaptureConfig {
    DeviceExposureConfig deviceExposureConfig;
    std::vector<double> initialForwardVector;
    std::vector<double> initialPositionVector;
    std::optional<std::vector<double>> sunDirectionForwardVector;
    std::optional<double> chromaticityX;
    std::optional<double> chromaticityY;
    std::optional<double> temperature;
    std::optional<double> tint;

    static ARSkyCaptureConfig fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ARSkyCaptureConfig&) const = default;
};

struct ARSky {
    std::string uid;
    ARSkyStatus status;
    std::vector<ARSkyArtifact> artifacts;
    ARSkyCaptureConfig arSkyCaptureConfig;

    static ARSky fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ARSky&) const = default;

    // The HDR image the scene is lit by: the first `hdrAsset` artifact in list order.
    const ARSkyArtifact* hdrArtifact() const;
};

} // namespace qh::model
