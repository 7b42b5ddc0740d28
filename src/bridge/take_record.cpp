/*
 * Builds the take feed's record for one take from the take, two composable versions and the shared
 * sources. jdiTakeOf gathers the fields through the small helpers above it, which return nothing
 * when a value does not exist, and throws when a required part is missing, so a half-filled record
 * never leaves it. The version matters for each field: clip length and value overrides come from
 * the take's own version, the sky capture configuration from the current one, and the sky image
 * and mesh try the first before the second.
 */
#include "bridge/take_record.h"

#include "bridge/plugin_controller.h"
#include "core/errors.h"
#include "core/files/path_text.h"
#include "core/remote_config_getters.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "sync/scenes/asset_unpacker_controller.h"

#include <system_error>

namespace qh::bridge {

namespace {

namespace fs = std::filesystem;
using namespace protocol;

// Both the depth and the human depth lookup are given this name.
constexpr const char* kFirstDepthFrame = "frame_000000.exr";

// "//" and the path below the scene folder, as Blender writes relative paths.
std::optional<std::string> inSceneFolder(const fs::path& file, const fs::path& sceneFolder)
{
    // With the error code overload, a file that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    // With the scene folder /work/scene, the file /work/scene/sky/a.exr becomes "//sky/a.exr". The
    // path is computed from the text alone, so symbolic links are not resolved.
    return "//" + core::toGenericUtf8(file.lexically_relative(sceneFolder));
}

// Null when the version is not a Blender scene; callers test for that before they use it.
const model::SceneTypeBlender* blenderSceneOf(const model::ComposableVersion& version)
{
    return version.composableType.blenderScene();
}

// The take's own sky image wins only if its file is really in the scene folder. Otherwise the
// current version's image is named, even when the take's version has a sky of its own.
std::optional<std::string> environmentHdri(const model::ComposableVersion& takeVersion,
                                           const model::ComposableVersion& current, const TakeRecordSources& sources)
{
    if (takeVersion.arSky) {
        if (const model::ARSkyArtifact* hdr = takeVersion.arSky->hdrArtifact()) {
            if (auto relative = inSceneFolder(hdr->blendScenePath(sources.sceneFolder), sources.sceneFolder)) {
                return relative;
            }
        }
    }
    if (current.arSky) {
        if (const model::ARSkyArtifact* hdr = current.arSky->hdrArtifact()) {
            // Unlike the scene folder's file, this path is returned without checking here that the
            // file exists.
            return hdr->depsPath(sources.storeFolder);
        }
    }
    return std::nullopt;
}

// Follows the same order as environmentHdri, but a version counts only if it is a Blender scene
// with an environment scan.
std::optional<std::string> environmentMesh(const model::ComposableVersion& takeVersion,
                                           const model::ComposableVersion& current, const TakeRecordSources& sources)
{
    const model::SceneTypeBlender* own = blenderSceneOf(takeVersion);
    if (own != nullptr && own->environmentScan) {
        const fs::path file = own->environmentScan->blendScenePath(sources.sceneFolder);
        if (auto relative = inSceneFolder(file, sources.sceneFolder)) {
            return relative;
        }
    }
    const model::SceneTypeBlender* scene = blenderSceneOf(current);
    if (scene != nullptr && scene->environmentScan) {
        return scene->environmentScan->depsPath(sources.storeFolder);
    }
    return std::nullopt;
}

std::optional<std::int64_t> clipFrameCount(const model::ComposableVersion& takeVersion)
{
    const model::SceneTypeBlender* scene = blenderSceneOf(takeVersion);
    if (scene == nullptr) {
        return std::nullopt;
    }
    const auto* ready = scene->proxyStatus.get<model::ProxyStatusReady>();
    // The empty test protects front() below. With animations of 120 and 48 frames the result is
    // 120.
    if (ready == nullptr || ready->animations.empty()) {
        return std::nullopt;
    }
    return ready->animations.front().frameCount;
}

std::optional<JdiComposableValueOverrides> valueOverrides(const model::ComposableVersion& takeVersion)
{
    // A pointer to the optional avoids a copy and stays null for a scene type that has no
    // overrides.
    const std::optional<model::ComposableValueOverrides>* overrides = nullptr;
    if (const auto* standard = takeVersion.composableType.standardScene()) {
        overrides = &standard->valueOverrides;
    } else if (const auto* blender = takeVersion.composableType.blenderScene()) {
        overrides = &blender->valueOverrides;
    }
    // The order of these tests matters, as each one makes the next dereference valid. Overrides
    // that only set sunEnabled give nothing.
    if (overrides == nullptr || !*overrides || !(*overrides)->hdriIntensity) {
        return std::nullopt;
    }
    return JdiComposableValueOverrides{(*overrides)->hdriIntensity, (*overrides)->sunEnabled};
}

// Reads only the current version, with no fallback to the take's own.
std::optional<JdiArSkyCaptureConfig> skyCaptureConfig(const model::ComposableVersion& current)
{
    if (!current.arSky) {
        return std::nullopt;
    }
    const model::ARSkyCaptureConfig& c = current.arSky->arSkyCaptureConfig;
    // Copied by name: the version's exposure lists its duration first.
    return JdiArSkyCaptureConfig{{c.deviceExposureConfig.iso, c.deviceExposureConfig.duration},
                                 c.initialForwardVector,
                                 c.sunDirectionForwardVector,
                                 c.chromaticityX,
                                 c.chromaticityY,
                                 c.temperature,
                                 c.tint};
}

// Values other than landscape become portrait, and values other than down become up, so an
// enumerator added to the model would be mapped silently. The initialiser is positional and must
// follow the member order of JdiFrameSettings.
JdiFrameSettings frameSettingsOf(const model::FrameSettings& s)
{
    return JdiFrameSettings{{s.backplateResolution.x, s.backplateResolution.y},
                            s.orientation == model::TakeOrientation::landscape ? JdiTakeOrientation::landscape
                                                                               : JdiTakeOrientation::portrait,
                            s.orientationCaptureDirection == model::TakeOrientationCaptureDirection::down
                                ? JdiTakeOrientationCaptureDirection::down
                                : JdiTakeOrientationCaptureDirection::up,
                            {s.aspectRatio.x, s.aspectRatio.y},
                            s.animationTimeOffset,
                            s.frameRate,
                            1};
}

} // namespace

// Needs sources.remoteConfig to be set, since it is dereferenced without a test; compositingAsset
// may be null and then ends in an exception.
JdiTake jdiTakeOf(const model::Take& take, const model::ComposableVersion& takeVersion,
                  const model::ComposableVersion& currentVersion, const TakeRecordSources& sources)
{
    JdiTake t;
    t.composableVersionTakeClipFrameCount = clipFrameCount(takeVersion);

    const auto frameData = take.getFrameData(sources.storeFolder);
    const auto backplate = take.getBackplatePath(sources.storeFolder);
    // Both paths are required, so one missing path refuses the whole take. The depth and matte
    // paths below may stay empty.
    if (!frameData || !backplate) {
        throw std::runtime_error("failed to fetch frameDataPath or backplatePath");
    }
    t.frameDataPath = *frameData;
    t.backplatePath = *backplate;

    t.environmentHdri = environmentHdri(takeVersion, currentVersion, sources);
    t.environmentMeshPath = environmentMesh(takeVersion, currentVersion, sources);
    // A null state and a state that is not unpacked both give a null asset. The error names the
    // actual state, or the unpacking state when there is none.
    const sync::AssetUnpacked* asset = sources.compositingAsset ? sources.compositingAsset->unpacked() : nullptr;
    if (asset == nullptr) {
        throw core::UnhandledStateError(sources.compositingAsset ? sources.compositingAsset->toString()
                                                                 : "AssetUnpackerState.unpacking()");
    }
    t.compositorFilepath = asset->compositorPath;

    const core::RemoteConfigGetters& config = *sources.remoteConfig;
    t.exposureOffset = config.getDouble("exposure_offset");
    t.exposureScaleValue = config.getDouble("exposure_scale_value");
    t.directionLightIntensity = config.getDouble("direction_light_intensity");
    t.directSunHdriIntensityMultiplier = config.getDouble("direct_sun_hdri_intensity_multiplier");

    t.valueOverrides = valueOverrides(takeVersion);
    t.arSkyCaptureConfig = skyCaptureConfig(currentVersion);
    t.sequenceNumber = take.sequenceNumber;

    t.depthPath = take.getDepthPath(sources.storeFolder, true, kFirstDepthFrame);
    t.humanDepthPath = take.getHumanDepthPath(sources.storeFolder, true, kFirstDepthFrame);
    t.humanMattePath = take.getHumanMattePath(sources.storeFolder);
    t.humanOcclusionType = PluginController::humanOcclusionTypeOf(take.takeType);
    t.frameSettings = frameSettingsOf(take.frameSettings);

    // The record's default type is arStill, so the final branch must throw, or another kind of
    // take would go out as a still.
    if (take.takeType.still() != nullptr) {
        t.takeType = JdiTakeType::arStill;
    } else if (take.takeType.video() != nullptr) {
        t.takeType = JdiTakeType::arVideo;
    } else {
        throw core::UnhandledStateError(take.takeType.toString());
    }

    // Tests whether the list exists, not whether it has entries: an empty list is sent as an empty
    // list, and a missing one leaves the field unset.
    if (const auto& features = take.takeConfig.experimentalFeatures) {
        std::vector<JdiTakeExperimentalFeature> out;
        out.reserve(features->size());
        for (const std::optional<std::string>& feature : *features) {
            // An entry without text becomes unknown instead of being skipped, so three entries in
            // give three out.
            out.push_back(feature ? experimentalFeatureFromTake(*feature) : JdiTakeExperimentalFeature::unknown);
        }
        t.experimentalFeatures = std::move(out);
    }

    t.uid = take.uid;
    t.compositorVersion = kCompositorVersion;
    return t;
}

} // namespace qh::bridge
