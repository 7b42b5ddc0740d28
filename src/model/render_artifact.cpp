/*
 * Reads render artifacts and derives their file names and download requests from their kind. The
 * kind is a union whose case index selects a row of kArtifactFiles, which gives both the name's
 * stem and the file type. Artifacts from GraphQL take a path of their own, which checks the plain
 * fields by hand and then rewraps the type name in the shape that the union reader takes.
 */
#include "model/render_artifact.h"

#include "core/files/file_download_request.h"
#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct UnionInfo<RenderArtifactType> {
    static constexpr std::string_view name = "RenderArtifactType";
    static constexpr std::string_view key = "type_key";
    // Index of the "unknown" case, the last of 18 counted from 0. A case inserted before it shifts
    // this number, and both 18-entry tables must grow in the same place.
    static constexpr std::size_t fallback = 17;
    // The second text cannot be built from the first by rule: "master" pairs with
    // "HlsMasterRenderArtifactType". The second is the form that fromGql hands over as type_key.
    static constexpr std::array<CaseName, 18> cases{{
        {"beautyPass", "BeautyPassRenderArtifactType"},
        {"beautyPassOptimized", "BeautyPassOptimizedRenderArtifactType"},
        {"beautyPass1K", "BeautyPass1KRenderArtifactType"},
        {"beautyPass512", "BeautyPass512RenderArtifactType"},
        {"blendZip", "BlendZipRenderArtifactType"},
        {"blendZst", "BlendZstRenderArtifactType"},
        {"video", "VideoRenderArtifactType"},
        {"proresVideo", "ProresVideoRenderArtifactType"},
        {"stabilizedVideo", "StabilizedVideoRenderArtifactType"},
        {"stabilizedHlsHq", "StabilizedHlsHqRenderArtifactType"},
        {"thumbnail", "ThumbnailRenderArtifactType"},
        {"hlsHq", "HlsHqRenderArtifactType"},
        {"hls720pNoAudio", "Hls720pNoAudioRenderArtifactType"},
        {"master", "HlsMasterRenderArtifactType"},
        {"audioMixdownLinearPcm", "AudioMixdownLinearPCMRenderArtifactType"},
        {"multilayerExrFramesZip", "MultilayerExrFramesZipRenderArtifactType"},
        {"multilayerExrFrame", "MultilayerExrFrameRenderArtifactType"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<RenderArtifact> {
    static constexpr std::string_view name = "RenderArtifact";
    static constexpr auto fields = std::make_tuple(
        field("download_url", &RenderArtifact::downloadUrl, kUrl | kNoText),
        field("download_expire", &RenderArtifact::downloadExpire), field("checksum", &RenderArtifact::checksum),
        field("artifact_type", &RenderArtifact::artifactType));
};

// The stem carries no extension; filename() adds the one that belongs to the kind.
struct ArtifactFile {
    std::string_view stem;
    core::FileDownloadType kind;
};

using K = core::FileDownloadType;
// By case index, as the union lists them.
constexpr std::array<ArtifactFile, 18> kArtifactFiles{{
    {"beauty_pass", K::jpg},
    {"beauty_pass_optimized", K::jpg},
    {"beauty_pass_1k", K::jpg},
    {"beauty_pass_512", K::jpg},
    {"blend_zip", K::zip},
    {"blend_zst", K::zip},
    {"video", K::mp4},
    {"prores_video", K::mov},
    {"stabilized_video", K::mp4},
    {"stabilized_hls_hq", K::m3u8},
    {"thumbnail", K::jpg},
    {"hls_hq", K::m3u8},
    {"hls_720p_no_audio", K::m3u8},
    {"master", K::m3u8},
    {"audio_mixdown_linear_pcm", K::wav},
    {"multilayer_exr_frames_zip", K::zip},
    {"multilayer_exr_frame", K::exr},
    {"unknown", K::jpg},
}};

} // namespace detail

QH_MODEL_UNION_JSON(RenderArtifactType)
QH_MODEL_RECORD_JSON(RenderArtifact)

std::string_view RenderArtifactType::name() const { return detail::kArtifactFiles[value.index()].stem; }
// The array index is unchecked, so the table needs a row for each alternative of the union.
core::FileDownloadType RenderArtifactType::fileType() const { return detail::kArtifactFiles[value.index()].kind; }

// For a beautyPass1K artifact the case index is 2, which gives the stem "beauty_pass_1k" and the
// extension of the jpg type.
std::string RenderArtifact::filename() const
{
    return std::string(name()) + std::string(core::getExtension(fileType()));
}

core::FileDownloadRequest RenderArtifact::downloadRequest() const
{
    // Uses the same fileType() as filename(), so the request and the name's extension agree.
    return core::FileDownloadRequest{checksum, fileType(), downloadUrl, downloadExpire, std::nullopt};
}

RenderArtifact RenderArtifact::fromGql(const Json& item)
{
    if (!item.is_object()) {
        throw core::TypeError("RenderArtifact: expected object");
    }
    RenderArtifact artifact;
    // Treats an absent key and a null value alike, as a failure that names the field. The code
    // relies on failType not returning, because the next statement dereferences the iterator.
    const auto read = [&](const char* key, auto& target) {
        const auto it = item.find(key);
        if (it == item.end() || it->is_null()) {
            detail::failType(detail::Where{"RenderArtifact", key}, "missing");
        }
        detail::readValue(*it, target, detail::Where{"RenderArtifact", key});
    };
    read("download_url", artifact.downloadUrl);
    read("download_expire", artifact.downloadExpire);
    read("checksum", artifact.checksum);

    // Unlike the three fields above, a missing or malformed artifact_type is not rejected at this
    // point: the name stays empty and goes on to the union reader.
    std::string typeName;
    const auto type = item.find("artifact_type");
    if (type != item.end() && type->is_object()) {
        const auto name = type->find("__typename");
        if (name != type->end() && name->is_string()) {
            typeName = name->get<std::string>();
        }
    }
    // The batch export never offers the zstd scene archive; it reads as unknown.
    Json wire = Json::object();
    // A null key keeps the reader from matching the archive's name to its blendZst case, which the
    // table does list.
    wire["type_key"] = typeName == "BlendZstRenderArtifactType" ? Json() : Json(typeName);
    const auto kind = RenderArtifactType::fromJson(wire);
    // Rebuilding the unknown case drops whatever the reader stored in it, so unknown kinds from
    // this path all hold the same default value.
    artifact.artifactType = kind.is<RenderArtifactTypeUnknown>() ? RenderArtifactType(RenderArtifactTypeUnknown{}) : kind;
    return artifact;
}

} // namespace qh::model
