/*
 * Describes the light capture records to the JSON layer through compile-time tables and works out
 * where a capture file lies. The RecordInfo, UnionInfo and EnumInfo specializations tie JSON names
 * to members and cases, and the macros after them supply the JSON functions that the header
 * declares. A specialization has to be declared before the first use that would instantiate it, so
 * the tables come first. The path methods depend on the checksum and not on the artifact type, so
 * artifacts with equal checksums share one file name.
 */
#include "model/ar_sky.h"

#include "core/files/content_names.h"
#include "core/files/file_download_request.h"
#include "core/files/path_text_utf8.h"
#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

// Has no name entry, unlike the records below: this type is a case of ARSkyStatus and declares no
// JSON functions of its own.
template<>
struct RecordInfo<ARSkyStatusProcessing> {
    static constexpr auto fields = std::make_tuple(field("processing_stage", &ARSkyStatusProcessing::processingStage));
};

template<>
struct UnionInfo<ARSkyStatus> {
    static constexpr std::string_view name = "ARSkyStatus";
    static constexpr std::string_view key = "__typename";
    // Counts from 0, so 4 is the unknown case. The cases stand in the order of the union's type
    // list in the header; a case added before unknown shifts this number.
    static constexpr std::size_t fallback = 4;
    static constexpr std::array<CaseName, 5> cases{{
        {"defaultStatus", "defaultStatus"},
        {"queuedStatus", "queuedStatus"},
        {"processingStatus", "processingStatus"},
        {"failedStatus", "failedStatus"},
        {"unknown", "unknown"},
    }};
};

template<>
struct EnumInfo<ARSkyArtifactType> {
    static constexpr std::string_view name = "ARSkyArtifactType";
    static constexpr ARSkyArtifactType fallback = ARSkyArtifactType::unknown;
    // A new enum value needs a row and a higher count. A count above the number of rows still
    // compiles and fills the rest with default rows.
    static constexpr std::array<EnumCase<ARSkyArtifactType>, 5> cases{{
        {ARSkyArtifactType::hdrAsset, "hdrAsset", "hdr_asset"},
        {ARSkyArtifactType::maskAsset, "maskAsset", "mask_asset"},
        {ARSkyArtifactType::diffuseIrradianceCubemap, "diffuseIrradianceCubemap", "diffuse_irradiance_cubemap"},
        {ARSkyArtifactType::specularIrradianceCubemap, "specularIrradianceCubemap", "specular_irradiance_cubemap"},
        {ARSkyArtifactType::unknown, "unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<ARSkyArtifact> {
    static constexpr std::string_view name = "ARSkyArtifact";
    static constexpr auto fields = std::make_tuple(
        field("artifact_type", &ARSkyArtifact::artifactType), field("created_at", &ARSkyArtifact::createdAt),
        field("download_url", &ARSkyArtifact::downloadUrl, kUrl),
        field("download_expire", &ARSkyArtifact::downloadExpire), field("checksum", &ARSkyArtifact::checksum));
};

template<>
struct RecordInfo<DeviceExposureConfig> {
    static constexpr std::string_view name = "DeviceExposureConfig";
    static constexpr auto fields =
        std::make_tuple(field("duration", &DeviceExposureConfig::duration), field("iso", &DeviceExposureConfig::iso));
};

template<>
struct RecordInfo<ARSkyCaptureConfig> {
    static constexpr std::string_view name = "ARSkyCaptureConfig";
    // The sun direction, both chromaticities, temperature and tint are optional members, so a
    // missing tint stays apart from a tint of 0. The exposure settings and the two initial vectors
    // are plain values.
    static constexpr auto fields =
        std::make_tuple(field("device_exposure_config", &ARSkyCaptureConfig::deviceExposureConfig),
                        field("initial_forward_vector", &ARSkyCaptureConfig::initialForwardVector),
                        field("initial_position_vector", &ARSkyCaptureConfig::initialPositionVector),
                        field("sun_direction_forward_vector", &ARSkyCaptureConfig::sunDirectionForwardVector),
                        field("chromaticity_x", &ARSkyCaptureConfig::chromaticityX),
                        field("chromaticity_y", &ARSkyCaptureConfig::chromaticityY),
                        field("temperature", &ARSkyCaptureConfig::temperature),
                        field("tint", &ARSkyCaptureConfig::tint));
};

template<>
struct RecordInfo<ARSky> {
    static constexpr std::string_view name = "ARSky";
    static constexpr auto fields =
        std::make_tuple(field("uid", &ARSky::uid), field("status", &ARSky::status),
                        field("artifacts", &ARSky::artifacts),
                        field("ar_sky_capture_config", &ARSky::arSkyCaptureConfig));
};

} // namespace detail

// Stands outside detail, because a class's member functions can only be defined in a namespace
// that encloses the class.
QH_MODEL_UNION_JSON(ARSkyStatus)
QH_MODEL_RECORD_JSON(ARSkyArtifact)
QH_MODEL_RECORD_JSON(DeviceExposureConfig)
QH_MODEL_RECORD_JSON(ARSkyCaptureConfig)
QH_MODEL_RECORD_JSON(ARSky)

std::string_view arSkyArtifactTypeToJsonString(ARSkyArtifactType type) { return detail::enumToWire(type); }
// The type_identity argument carries no data. It lets overload resolution pick this enum, which a
// return type alone cannot do.
ARSkyArtifactType fromWire(std::string_view text, std::type_identity<ARSkyArtifactType>)
{
    return detail::enumFromWire<ARSkyArtifactType>(text);
}
std::string_view toWire(ARSkyArtifactType type) { return detail::enumToWire(type); }
std::string toString(ARSkyArtifactType type) { return detail::enumText(type); }

namespace {
constexpr std::string_view kLightCapturesFolder = "light_captures";
} // namespace

// Every light capture file is stored as an HDR image, whatever its artifact type.
std::filesystem::path ARSkyArtifact::blendScenePath(const std::filesystem::path& sceneFolder) const
{
    // The folder name goes through pathFromUtf8 because a path made from plain char text uses the
    // platform's own encoding, which on Windows need not be UTF-8.
    return core::checksumToFilePath(checksum,
                                    sceneFolder / core::pathFromUtf8(kLightCapturesFolder),
                                    core::getExtension(core::FileDownloadType::hdr));
}

std::string ARSkyArtifact::depsPath(std::string_view storeFolder) const
{
    // Joins plain text and adds no separator: "deps/" gives "deps/" and the file name, while
    // "deps" would run into it.
    return std::string(storeFolder) + core::contentFileName(checksum, core::getExtension(core::FileDownloadType::hdr));
}

// Gives null when there is no hdrAsset. The pointer leads into artifacts and lasts until that
// vector changes. Dates play no part: with matches at index 1 and 3, index 1 wins even if it is
// older.
const ARSkyArtifact* ARSky::hdrArtifact() const
{
    for (const auto& artifact : artifacts) {
        if (artifact.artifactType == ARSkyArtifactType::hdrAsset) {
            return &artifact;
        }
    }
    return nullptr;
}

} // namespace qh::model
