/*
 * Plain value types for one request and its reply. A TakeFeedRequest can be read from JSON with
 * fromJson, while TakeFeedResponse and the records nested in it offer only toJson, so that tree is
 * filled in C++ and then written out. Enums keep two text forms apart, toWire for the wire and
 * toString for reading. An empty optional means that the take has no such value, which differs
 * from a zero or an empty text.
 */
#pragma once
// The take family of the bridge: the add-on asks for the takes it can
// composite, the app answers with one self-contained record per take.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::bridge::protocol {

// Each travels as a one-key object {"value": wire text}.
enum class JdiTakeType { arStill, arVideo };
enum class JdiTakeOrientation { portrait, landscape };
enum class JdiTakeOrientationCaptureDirection { up, down };
enum class JdiHumanOcclusionType { disabled, depth, stencil };
// unknown also stands for a list entry that carries no text, so a converted list keeps its length
// and order.
enum class JdiTakeExperimentalFeature { humanGeoNodes, unknown };

std::string_view toWire(JdiTakeType v);
std::string_view toWire(JdiTakeOrientation v);
std::string_view toWire(JdiTakeOrientationCaptureDirection v);
std::string_view toWire(JdiHumanOcclusionType v);
std::string_view toWire(JdiTakeExperimentalFeature v);
// "JdiTakeType.arStill()"
std::string toString(JdiTakeType v);
std::string toString(JdiTakeOrientation v);
std::string toString(JdiTakeOrientationCaptureDirection v);
std::string toString(JdiHumanOcclusionType v);
std::string toString(JdiTakeExperimentalFeature v);
// The take's own feature text: "HumanGeoNodes" is the one the add-on knows.
JdiTakeExperimentalFeature experimentalFeatureFromTake(std::string_view text);

struct TakeFeedRequest {
    std::string composableUid;
    std::string composableVersionUid;
    std::string blendFilePath;

    static TakeFeedRequest fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const TakeFeedRequest&) const = default;
};

// Used for both a resolution and an aspect ratio, so the compiler cannot tell the two apart when
// they are passed by position.
struct JdiVector2Int {
    std::int64_t x = 0;
    std::int64_t y = 0;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const JdiVector2Int&) const = default;
};

// frameSettingsOf fills this by position. Reordering members of the same type, such as frameRate
// and inputVersion, would still compile and swap their values.
struct JdiFrameSettings {
    JdiVector2Int backplateResolution;
    JdiTakeOrientation orientation = JdiTakeOrientation::portrait;
    JdiTakeOrientationCaptureDirection orientationCaptureDirection = JdiTakeOrientationCaptureDirection::up;
    JdiVector2Int aspectRatio;
    double animationTimeOffset = 0.0;
    std::int64_t frameRate = 0;
    // frameSettingsOf passes its own 1 for this member, so a new version number has to be changed
    // in both places.
    std::int64_t inputVersion = 1;

    core::Json toJson() const;
    std::string toString() const;
    // Doubles compare exactly: a NaN in animationTimeOffset makes a record unequal even to its own
    // copy.
    bool operator==(const JdiFrameSettings&) const = default;
};

struct JdiDeviceExposureConfig {
    // Both members are doubles, so a positional initialiser must give iso first; the compiler
    // would accept the reverse.
    double iso = 0.0;
    double duration = 0.0;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const JdiDeviceExposureConfig&) const = default;
};

struct JdiArSkyCaptureConfig {
    JdiDeviceExposureConfig deviceExposureConfig;
    // The type does not fix the number of components; the vector is copied from the version as it
    // is.
    std::vector<double> initialForwardVector;
    std::optional<std::vector<double>> sunDirectionForwardVector;
    std::optional<double> chromaticityX;
    std::optional<double> chromaticityY;
    std::optional<double> temperature;
    std::optional<double> tint;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const JdiArSkyCaptureConfig&) const = default;
};

// The take feed makes this record only when an intensity is set, so sunEnabled never travels there
// on its own.
struct JdiComposableValueOverrides {
    std::optional<double> hdriIntensity;
    bool sunEnabled = false;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const JdiComposableValueOverrides&) const = default;
};

struct JdiTake {
    std::string uid;
    std::string frameDataPath;
    std::string backplatePath;
    std::optional<std::string> depthPath;
    std::optional<std::string> humanDepthPath;
    std::optional<std::string> humanMattePath;
    std::optional<JdiHumanOcclusionType> humanOcclusionType;
    std::string compositorFilepath;
    std::string compositorVersion;
    // Either a "//" path relative to the scene folder or a path in the dependency store; the same
    // holds for environmentMeshPath.
    std::optional<std::string> environmentHdri;
    std::optional<std::string> environmentMeshPath;
    JdiTakeType takeType = JdiTakeType::arStill;
    JdiFrameSettings frameSettings;
    std::int64_t sequenceNumber = 0;
    std::optional<JdiArSkyCaptureConfig> arSkyCaptureConfig;
    std::optional<JdiComposableValueOverrides> valueOverrides;
    // The frame count of the first animation of the take's own version, not a sum over its
    // animations.
    std::optional<std::int64_t> composableVersionTakeClipFrameCount;
    double exposureOffset = 0.0;
    double exposureScaleValue = 0.0;
    double directionLightIntensity = 0.0;
    double directSunHdriIntensityMultiplier = 0.0;
    // No list and an empty list are different values, and equality tells them apart.
    std::optional<std::vector<JdiTakeExperimentalFeature>> experimentalFeatures;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const JdiTake&) const = default;
};

struct TakeFeedResponse {
    std::vector<JdiTake> takes;
    bool downloading = false;
    std::optional<std::string> errorMessage;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const TakeFeedResponse&) const = default;
};

} // namespace qh::bridge::protocol
