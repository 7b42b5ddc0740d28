#pragma once
// A capture made with the mobile app, its settings and extra files, and the
// short row of it that feeds and jobs carry.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/scene_file.h"
#include "model/tagged_union.h"
#include "model/take_status.h"
#include "model/take_type.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qh::model {

// Neither set has an unknown member: any other text fails with "unhandled <text>".
enum class TakeOrientation { portrait, landscape };
enum class TakeOrientationCaptureDirection { up, down };

TakeOrientation takeOrientationFromJsonString(std::string_view text);
std::string_view takeOrientationToJsonString(TakeOrientation orientation);
TakeOrientationCaptureDirection takeOrientationCaptureDirectionFromJsonString(std::string_view text);
std::string_view takeOrientationCaptureDirectionToJsonString(TakeOrientationCaptureDirection direction);

TakeOrientation fromWire(std::string_view text, std::type_identity<TakeOrientation>);
std::string_view toWire(TakeOrientation orientation);
std::string toString(TakeOrientation orientation); // "TakeOrientation.portrait()"
TakeOrientationCaptureDirection fromWire(std::string_view text, std::type_identity<TakeOrientationCaptureDirection>);
std::string_view toWire(TakeOrientationCaptureDirection direction);
std::string toString(TakeOrientationCaptureDirection direction);

struct TakeConfig {
    bool autoRender = false;
    // Names handed on to the add-ons ("HumanGeoNodes"); null elements are kept.
    std::optional<std::vector<std::optional<std::string>>> experimentalFeatures;

    static TakeConfig fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const TakeConfig&) const = default;
};

struct FrameSettings {
    TakeOrientation orientation = TakeOrientation::portrait;
    Vector2Int backplateResolution; // pixels
    double animationTimeOffset = 0.0;
    TakeOrientationCaptureDirection orientationCaptureDirection = TakeOrientationCaptureDirection::up;
    Vector2Int aspectRatio;
    std::int64_t frameRate = 0;

    static FrameSettings fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const FrameSettings&) const = default;

    std::string orientationString() const; // "Portrait" / "Landscape"
};

struct TakeArtifactTypeHumanMatteStill {
    bool operator==(const TakeArtifactTypeHumanMatteStill&) const = default;
};
struct TakeArtifactTypeHumanMatteVideo {
    bool operator==(const TakeArtifactTypeHumanMatteVideo&) const = default;
};
struct TakeArtifactTypeUnknown {
    bool operator==(const TakeArtifactTypeUnknown&) const = default;
};

// Keyed by "type_key"; an unlisted key is kept and written back.
struct TakeArtifactType : TaggedUnion<TakeArtifactType, TakeArtifactTypeHumanMatteStill,
                                      TakeArtifactTypeHumanMatteVideo, TakeArtifactTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static TakeArtifactType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct TakeArtifact {
    std::string downloadUrl; // signed; never printed
    core::Instant downloadExpire{};
    std::string checksum;
    TakeArtifactType artifactType;

    static TakeArtifact fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const TakeArtifact&) const = default;
};

struct Take {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t contentVersion = 0;
    std::int64_t sequenceNumber = 0;
    std::optional<std::string> name;
    TakeType takeType;
    TakeStatus status;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    FrameSettings frameSettings;
    std::int64_t composableId = 0;
    std::int64_t composableVersionId = 0;
    TakeConfig takeConfig;
    std::optional<std::int64_t> thumbnailRenderId;
    std::optional<std::int64_t> defaultRenderId;
    double defaultRenderFlowConsumed = 0.0;
    std::int64_t renderCount = 0;
    std::vector<TakeArtifact> artifacts;
    std::string sceneName;

    static Take fromJson(const Json& j);
    // Read again after a live update merged `diff` into the object that
    // `previous` was read from: fromJson(merged), reading only the fields
    // whose keys the diff names.
    static Take fromMerged(const Json& merged, const Json& diff, Take previous);
    // `form` is toJson() of the take before a live update with the update's
    // `diff` merged into it: rewrites the fields the diff names and drops
    // its keys that name none, which leaves toJson() of this take.
    void writeMerged(Json& form, const Json& diff) const;
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Take&) const = default;

    // The name, or "Take <sequence number>" when it has none.
    std::string takeName() const;
    // The take card's label: "Video • 4K ProRes", "Still • 1080p" ...
    std::string formatString() const;
    // The take name with "-" for spaces, made safe as one file-name component
    // ("t-<uid>" when nothing of it is left). Not in the build without Qt.
    std::string exportFileName() const;

    // Where each capture file lies in the dependency store. `storeFolder` ends
    // with its separator; nothing is read from the disk. Null when the file is
    // not available (no URL or expiry yet). Placeholder and unknown takes throw
    // core::UnhandledStateError ("unhandled TakeType.unknownTakeType()"); a
    // malformed checksum throws core::FormatError and a depth URL without its
    // checksum or expiry core::ArgumentError.
    std::optional<std::string> getBackplatePath(std::string_view storeFolder) const;
    std::optional<std::string> getBackplateAudioPath(std::string_view storeFolder) const;
    std::optional<std::string> getFrameData(std::string_view storeFolder) const;
    // A video take's depth is a ZIP; with `getUnzippedPath` the folder it is
    // unpacked into, followed by "/" and `appendToUnzippedPath` when given.
    // Still takes ignore both options.
    std::optional<std::string> getDepthPath(std::string_view storeFolder, bool getUnzippedPath = false,
                                            std::optional<std::string_view> appendToUnzippedPath = {}) const;
    std::optional<std::string> getHumanDepthPath(std::string_view storeFolder, bool getUnzippedPath = false,
                                                 std::optional<std::string_view> appendToUnzippedPath = {}) const;
    // The first human-matte artifact, whatever the take type (png for a still
    // matte, mp4 for a video matte).
    std::optional<std::string> getHumanMattePath(std::string_view storeFolder) const;
    const TakeArtifact* humanMatteArtifact() const;
};

struct TakePeek {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t sequenceNumber = 0;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    core::Instant nestedUpdatedAt{};
    std::optional<std::string> thumbnailDownloadUrl; // signed; never printed
    double aspectRatioAsFraction = 0.0;
    std::string takeTypeKey;
    std::optional<std::int64_t> takeDurationSeconds;
    TakeStatus status;

    static TakePeek fromJson(const Json& j);
    // A row of the GraphQL "TakePeek" fragment; its status by "__typename".
    static TakePeek fromGql(const Json& row);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const TakePeek&) const = default;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(TakeArtifactType)
QH_MODEL_TEXT_HASH(TakeArtifact)
QH_MODEL_TEXT_HASH(Take)
QH_MODEL_TEXT_HASH(TakePeek)
