/*
 * Maps a scene's overrides, lighting values and environment scan to JSON, and works out where the
 * scan's mesh lies on disk. The five override payloads with data have their own tables, and the
 * union picks among them by "override_type". The two path functions use nothing of the scan but
 * its mesh checksum, so scans with the same checksum share a file name, whether in a scene folder
 * or in the dependency store.
 */
#include "model/composable_override.h"

#include "core/files/content_names.h"
#include "core/files/file_download_request.h"
#include "core/files/path_text_utf8.h"
#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<ComposableOverrideTranslation> {
    // Translation, rotation and scale have identical keys, "path" and an array "value". Only the
    // case of the union tells what the numbers mean, so a payload must not be moved between the
    // three by its shape.
    static constexpr auto fields = std::make_tuple(field("path", &ComposableOverrideTranslation::path),
                                                   field("value", &ComposableOverrideTranslation::value));
};
template<>
struct RecordInfo<ComposableOverrideRotation> {
    static constexpr auto fields = std::make_tuple(field("path", &ComposableOverrideRotation::path),
                                                   field("value", &ComposableOverrideRotation::value));
};
template<>
struct RecordInfo<ComposableOverrideScale> {
    static constexpr auto fields = std::make_tuple(field("path", &ComposableOverrideScale::path),
                                                   field("value", &ComposableOverrideScale::value));
};
template<>
struct RecordInfo<ComposableOverrideRemove> {
    // Removal needs no value: the path says it all.
    static constexpr auto fields = std::make_tuple(field("path", &ComposableOverrideRemove::path));
};
template<>
struct RecordInfo<ComposableOverrideAnimationSelection> {
    static constexpr auto fields =
        std::make_tuple(field("path", &ComposableOverrideAnimationSelection::path),
                        field("animation_key", &ComposableOverrideAnimationSelection::animationKey));
};

template<>
struct UnionInfo<ComposableOverride> {
    static constexpr std::string_view name = "ComposableOverride";
    static constexpr std::string_view key = "override_type";
    // Row 5, the last of six, is "unknown". The rows keep the order of the union's alternatives,
    // so a new override goes before it in both places and moves this index to 6.
    static constexpr std::size_t fallback = 5;
    static constexpr std::array<CaseName, 6> cases{{
        {"translation", "TranslationComposableOverride"},
        {"rotation", "RotationComposableOverride"},
        {"scale", "ScaleComposableOverride"},
        {"remove", "RemoveComposableOverride"},
        {"animationSelection", "AnimationSelectionComposableOverride"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<ComposableValueOverrides> {
    static constexpr std::string_view name = "ComposableValueOverrides";
    // The two differ in how absence shows: hdriIntensity is an optional and can stay empty, while
    // sunEnabled is a plain bool that needs kLenient to accept a missing or null value.
    static constexpr auto fields =
        std::make_tuple(field("hdri_intensity", &ComposableValueOverrides::hdriIntensity),
                        field("sun_enabled", &ComposableValueOverrides::sunEnabled, kLenient));
};

template<>
struct RecordInfo<ComposableEnvironmentScan> {
    static constexpr std::string_view name = "ComposableEnvironmentScan";
    // The mesh members are plain values, whereas the four world map members are optionals, so a
    // scan can exist without a world map.
    static constexpr auto fields = std::make_tuple(
        field("uid", &ComposableEnvironmentScan::uid), field("created_at", &ComposableEnvironmentScan::createdAt),
        field("mesh_checksum", &ComposableEnvironmentScan::meshChecksum),
        field("mesh_download_url", &ComposableEnvironmentScan::meshDownloadUrl, kUrl),
        field("mesh_download_expire", &ComposableEnvironmentScan::meshDownloadExpire),
        field("ar_world_map_checksum", &ComposableEnvironmentScan::arWorldMapChecksum),
        field("ar_world_map_download_url", &ComposableEnvironmentScan::arWorldMapDownloadUrl, kUrl),
        field("ar_world_map_download_expire", &ComposableEnvironmentScan::arWorldMapDownloadExpire),
        field("ar_world_map_y_offset", &ComposableEnvironmentScan::arWorldMapYOffset));
};

} // namespace detail

QH_MODEL_UNION_JSON(ComposableOverride)
QH_MODEL_RECORD_JSON(ComposableValueOverrides)
QH_MODEL_RECORD_JSON(ComposableEnvironmentScan)

namespace {
// This is a folder name on disk, so changing it makes blendScenePath look elsewhere in scene
// folders that already exist.
constexpr std::string_view kEnvironmentCapturesFolder = "environment_captures";
} // namespace

std::filesystem::path ComposableEnvironmentScan::blendScenePath(const std::filesystem::path& sceneFolder) const
{
    // Joins the folders as paths, so sceneFolder may come with or without a trailing separator.
    // The folder name goes through pathFromUtf8 because a path built straight from narrow text
    // depends on the platform's encoding.
    return core::checksumToFilePath(meshChecksum,
                                    sceneFolder / core::pathFromUtf8(kEnvironmentCapturesFolder),
                                    core::getExtension(core::FileDownloadType::glb));
}

std::string ComposableEnvironmentScan::depsPath(std::string_view storeFolder) const
{
    // Plain text concatenation that adds no separator: "deps/" gives "deps/" plus the file name,
    // but "deps" would fuse the folder with the name.
    return std::string(storeFolder) +
           core::contentFileName(meshChecksum, core::getExtension(core::FileDownloadType::glb));
}

} // namespace qh::model
