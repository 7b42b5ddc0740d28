#pragma once
// One numbered content version of a composable.

#include "core/date_time.h"
#include "model/ar_sky.h"
#include "model/composable_type.h"
#include "model/composable_version_status.h"
#include "model/creator_full.h"
#include "model/json_fwd.h"
#include "model/renderer_settings.h"
#include "model/scene_file.h"
#include "model/splat.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {
class RemoteConfigGetters;
}

namespace qh::model {

struct ComposableVersion {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::int64_t contentVersion = 0;
    ComposableVersionStatus status;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    std::optional<ARSky> arSky;
    std::optional<Splat> splat;
    std::optional<std::int64_t> testRenderId;
    ComposableType composableType;
    std::int64_t composableId = 0;
    std::string builderVersion;
    CreatorBase owner;
    PlatformType updatedFrom = PlatformType::unknown;

    static ComposableVersion fromJson(const Json& j);
    // Read again after a live update merged `diff` into the object that
    // `previous` was read from: fromJson(merged), reading only the fields
    // whose keys the diff names.
    static ComposableVersion fromMerged(const Json& merged, const Json& diff, ComposableVersion previous);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableVersion&) const = default;

    // The light capture (the AR sky's first HDR image) and the environment mesh
    // (only a Blender scene's) by their local names. None when the version has
    // no such file; nothing touches the disk. A malformed checksum throws
    // core::FormatError.
    //
    // In the dependency store; the folder text ends in a separator.
    std::optional<std::string> getHdriPath(std::string_view storeFolder) const;
    std::optional<std::string> getEnvironmentMeshPath(std::string_view storeFolder) const;
    // Inside an extracted scene folder.
    std::optional<std::filesystem::path> getBlendSceneHdriPath(const std::filesystem::path& sceneFolder) const;
    std::optional<std::filesystem::path>
    getBlendSceneEnvironmentMeshPath(const std::filesystem::path& sceneFolder) const;
    // "//" and the path relative to the scene folder, the form Blender reads
    // as relative to the open scene file.
    std::optional<std::string> getRelativeBlendSceneHdriPath(const std::filesystem::path& sceneFolder) const;
    std::optional<std::string>
    getRelativeBlendSceneEnvironmentMeshPath(const std::filesystem::path& sceneFolder) const;

    // The render seconds a render of this version costs per frame, before the
    // configured slope and intercept.
    double renderSeconds() const;

    // The expected cost of a render in tokens, never below the frame count.
    // None when it cannot be computed from the configuration (no seconds per
    // token, or a result that is not a finite number); shown as "-".
    std::optional<std::int64_t> renderTokenEstimate(std::int64_t frameCount, RendererFrameFileFormat format,
                                                    bool isStill, const core::RemoteConfigGetters& config,
                                                    RendererResolutionKey resolution) const;
};

// The text the render dialog shows for an estimate.
std::string renderTokenEstimateText(const std::optional<std::int64_t>& estimate);

} // namespace qh::model
