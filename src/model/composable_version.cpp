/*
 * Works out two things from a loaded composable version: where its light capture and environment
 * mesh belong on disk, and how many tokens a render of it should cost. The path getters share two
 * helpers that pick the source file or return null, and the relative forms are derived from the
 * absolute ones. The estimate starts from the render seconds per frame, scales them by configured
 * factors, converts the time to tokens and raises the result to at least the frame count. The
 * results are recomputed on each call.
 */
#include "model/composable_version.h"

#include "core/files/path_text_utf8.h"
#include "core/remote_config_getters.h"
#include "model/json_fields_p.h"
#include "model/record_log.h"

namespace qh::model {
namespace detail {

// Pairs each JSON key with its member. A new member needs an entry here, or it takes no part in
// the conversions; fromMerged also depends on these keys to decide which fields a diff touches.
template<>
struct RecordInfo<ComposableVersion> {
    static constexpr std::string_view name = "ComposableVersion";
    static constexpr auto fields = std::make_tuple(
        field("id", &ComposableVersion::id), field("uid", &ComposableVersion::uid),
        field("name", &ComposableVersion::name), field("content_version", &ComposableVersion::contentVersion),
        field("status", &ComposableVersion::status), field("created_at", &ComposableVersion::createdAt),
        field("updated_at", &ComposableVersion::updatedAt), field("ar_sky", &ComposableVersion::arSky),
        field("splat", &ComposableVersion::splat), field("test_render_id", &ComposableVersion::testRenderId),
        field("composable_type", &ComposableVersion::composableType),
        field("composable_id", &ComposableVersion::composableId),
        field("builder_version", &ComposableVersion::builderVersion), field("owner", &ComposableVersion::owner),
        field("updated_from", &ComposableVersion::updatedFrom));
};

} // namespace detail

QH_MODEL_RECORD_JSON(ComposableVersion)
QH_MODEL_RECORD_MERGED(ComposableVersion)

namespace {

// Null when there is no AR sky and also when the sky has no HDR image. The pointer refers into v
// and is valid only as long as v is.
const ARSkyArtifact* lightCapture(const ComposableVersion& v)
{
    return v.arSky ? v.arSky->hdrArtifact() : nullptr;
}

// A standard scene's scan is not used: only a Blender scene's mesh is downloaded.
const ComposableEnvironmentScan* environmentMesh(const ComposableVersion& v)
{
    // Both conditions are needed: the version must be a Blender scene, and that scene must have a
    // scan. The result points into v.
    const auto* blender = v.composableType.blenderScene();
    return blender != nullptr && blender->environmentScan ? &*blender->environmentScan : nullptr;
}

std::string blenderRelative(const std::filesystem::path& file, const std::filesystem::path& sceneFolder)
{
    // Compares the paths as text, so neither has to exist and links are not followed. With the
    // folder "scene" and the file "scene/maps/a.hdr" the result is "//maps/a.hdr", with the
    // platform's own separator inside the path. If no relative form exists the path is empty and
    // just "//" remains.
    auto relative = file.lexically_relative(sceneFolder);
    relative.make_preferred();
    return "//" + core::toUtf8(relative);
}

std::string num(double v)
{
    return detail::textValue(v, detail::kPlain);
}

// One step of the estimate, in the debug log.
void logStep(const char* step, double t)
{
    // The text is put together inside the callable handed to the log, not before the call.
    detail::log(detail::LogCategory::composableVersion, detail::LogLevel::debug, [&] {
        return std::string(step) + " " + num(t);
    });
}

} // namespace

std::optional<std::string> ComposableVersion::getHdriPath(std::string_view storeFolder) const
{
    const auto* artifact = lightCapture(*this);
    // The explicit std::optional gives both branches a common type; a plain string and
    // std::nullopt have none.
    return artifact != nullptr ? std::optional(artifact->depsPath(storeFolder)) : std::nullopt;
}

std::optional<std::string> ComposableVersion::getEnvironmentMeshPath(std::string_view storeFolder) const
{
    const auto* scan = environmentMesh(*this);
    return scan != nullptr ? std::optional(scan->depsPath(storeFolder)) : std::nullopt;
}

std::optional<std::filesystem::path>
ComposableVersion::getBlendSceneHdriPath(const std::filesystem::path& sceneFolder) const
{
    const auto* artifact = lightCapture(*this);
    return artifact != nullptr ? std::optional(artifact->blendScenePath(sceneFolder)) : std::nullopt;
}

std::optional<std::filesystem::path>
ComposableVersion::getBlendSceneEnvironmentMeshPath(const std::filesystem::path& sceneFolder) const
{
    const auto* scan = environmentMesh(*this);
    return scan != nullptr ? std::optional(scan->blendScenePath(sceneFolder)) : std::nullopt;
}

std::optional<std::string>
ComposableVersion::getRelativeBlendSceneHdriPath(const std::filesystem::path& sceneFolder) const
{
    // The same folder is used to build the path and to shorten it. Mixing an absolute and a
    // relative spelling of the folder would leave no relative form.
    const auto file = getBlendSceneHdriPath(sceneFolder);
    return file ? std::optional(blenderRelative(*file, sceneFolder)) : std::nullopt;
}

std::optional<std::string>
ComposableVersion::getRelativeBlendSceneEnvironmentMeshPath(const std::filesystem::path& sceneFolder) const
{
    const auto file = getBlendSceneEnvironmentMeshPath(sceneFolder);
    return file ? std::optional(blenderRelative(*file, sceneFolder)) : std::nullopt;
}

double ComposableVersion::renderSeconds() const
{
    // A standard scene has no build figures of its own, so its cost is the sum over its resolution
    // nodes: 1.5 and 2.0 seconds give 3.5, and no nodes give 0.
    if (const auto* standard = composableType.standardScene()) {
        double sum = 0.0;
        for (const auto& node : standard->resolution.nodes) {
            sum += node.renderSeconds();
        }
        return sum;
    }
    // A Blender scene or an asset: zero unless its build is ready.
    return composableType.performanceStats().totalRenderTimeS;
}

std::optional<std::int64_t> ComposableVersion::renderTokenEstimate(std::int64_t frameCount,
                                                                   RendererFrameFileFormat format, bool isStill,
                                                                   const core::RemoteConfigGetters& config,
                                                                   RendererResolutionKey resolution) const
{
    const double q = renderSeconds();
    const double slope = config.getDouble("render_time_estimate_slope");
    const double intercept = config.getDouble("render_time_estimate_intercept");
    const double secondsPerToken = config.getDouble("render_time_per_token");
    // Logs the raw inputs before any scaling, so a surprising estimate can be recalculated from
    // the log.
    detail::log(detail::LogCategory::composableVersion, detail::LogLevel::info, [&] {
        return "slope: " + num(slope) + " intercept: " + num(intercept) + " renderTimePerToken: " + num(secondsPerToken)
               + " frameCount: " + std::to_string(frameCount) + " " + num(q);
    });

    // The intercept is inside the brackets and so is charged for every frame. With slope 2, 3
    // render seconds, intercept 1 and 10 frames the time is (2 * 3 + 1) * 10 = 70. A version with
    // 0 render seconds still costs the intercept.
    double t = (slope * q + intercept) * static_cast<double>(frameCount);
    logStep("render_time_estimate:", t);
    if (isStill) {
        t *= config.getDouble("render_time_still_multiplier");
        logStep("render_time_estimate (after still multiplier):", t);
    }
    // Exactly one resolution factor applies. An unknown resolution leaves the time as it is, as if
    // the factor were 1.
    switch (resolution) {
    case RendererResolutionKey::renderResolution720:
        t *= config.getDouble("render_resolution_720_multiplier");
        break;
    case RendererResolutionKey::renderResolution1080:
        t *= config.getDouble("render_resolution_1080_multiplier");
        break;
    case RendererResolutionKey::renderResolution2k:
        t *= config.getDouble("render_resolution_2k_multiplier");
        break;
    case RendererResolutionKey::renderResolution4k:
        t *= config.getDouble("render_resolution_4k_multiplier");
        break;
    case RendererResolutionKey::unknown:
        break;
    }
    logStep("render_time_estimate (after resolution multiplier):", t);
    // The format factor multiplies on top of the still and resolution factors, and an unknown
    // format again changes nothing.
    switch (format) {
    case RendererFrameFileFormat::png:
        t *= config.getDouble("render_frame_file_format_png_multiplier");
        break;
    case RendererFrameFileFormat::openExr:
        t *= config.getDouble("render_frame_file_format_open_exr_multiplier");
        break;
    case RendererFrameFileFormat::openExrMultiplayer:
        t *= config.getDouble("render_frame_file_format_open_exr_multilayer_multiplier");
        break;
    case RendererFrameFileFormat::unknown:
        break;
    }
    logStep("render_time_estimate (after frame file format multiplier):", t);

    // A zero divisor or an overflowing product would turn into a meaningless
    // integer; the dialog shows "-" instead.
    if (secondsPerToken == 0.0) {
        return std::nullopt;
    }
    // Rounds up, so a started token counts in full: 70 seconds at 30 seconds per token is 2.33,
    // which becomes 3.
    const double tokens = std::ceil(t / secondsPerToken);
    // Casting a double outside the integer's range is undefined, so the range is tested first. The
    // upper bound is 2^63, one more than the largest std::int64_t, because that largest value has
    // no exact double; hence ">=" there. The lower bound -2^63 is itself valid, hence "<". NaN
    // would pass both comparisons and is caught by std::isfinite.
    if (!std::isfinite(tokens) || tokens >= 9223372036854775808.0 || tokens < -9223372036854775808.0) {
        return std::nullopt;
    }
    // At least one token per frame: 3 computed tokens for 10 frames give 10. A negative result is
    // raised to the frame count in the same way.
    return std::max(frameCount, static_cast<std::int64_t>(tokens));
}

std::string renderTokenEstimateText(const std::optional<std::int64_t>& estimate)
{
    // An estimate of 0 prints as "0"; the dash is kept for an empty one.
    return estimate ? std::to_string(*estimate) : std::string("-");
}

} // namespace qh::model
