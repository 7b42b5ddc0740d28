#pragma once
// One output file of a finished render, behind a signed URL that expires.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/tagged_union.h"

#include <string>
#include <string_view>

namespace qh::core {
enum class FileDownloadType; // core/files/file_download_request.h
struct FileDownloadRequest;
} // namespace qh::core

namespace qh::model {

#define QH_ARTIFACT_KIND(Name)                                                                                     \
    struct RenderArtifactType##Name {                                                                               \
        bool operator==(const RenderArtifactType##Name&) const = default;                                          \
    };
QH_ARTIFACT_KIND(BeautyPass)
QH_ARTIFACT_KIND(BeautyPassOptimized)
QH_ARTIFACT_KIND(BeautyPass1K)
QH_ARTIFACT_KIND(BeautyPass512)
QH_ARTIFACT_KIND(BlendZip)
QH_ARTIFACT_KIND(BlendZst)
QH_ARTIFACT_KIND(Video)
QH_ARTIFACT_KIND(ProresVideo)
QH_ARTIFACT_KIND(StabilizedVideo)
QH_ARTIFACT_KIND(StabilizedHlsHq)
QH_ARTIFACT_KIND(Thumbnail)
QH_ARTIFACT_KIND(HlsHq)
QH_ARTIFACT_KIND(Hls720pNoAudio)
QH_ARTIFACT_KIND(Master)
QH_ARTIFACT_KIND(AudioMixdownLinearPcm)
QH_ARTIFACT_KIND(MultilayerExrFramesZip)
QH_ARTIFACT_KIND(MultilayerExrFrame)
QH_ARTIFACT_KIND(Unknown)
#undef QH_ARTIFACT_KIND

// Keyed by "type_key"; an unlisted key is kept and written back.
struct RenderArtifactType
    : TaggedUnion<RenderArtifactType, RenderArtifactTypeBeautyPass, RenderArtifactTypeBeautyPassOptimized,
                  RenderArtifactTypeBeautyPass1K, RenderArtifactTypeBeautyPass512, RenderArtifactTypeBlendZip,
                  RenderArtifactTypeBlendZst, RenderArtifactTypeVideo, RenderArtifactTypeProresVideo,
                  RenderArtifactTypeStabilizedVideo, RenderArtifactTypeStabilizedHlsHq, RenderArtifactTypeThumbnail,
                  RenderArtifactTypeHlsHq, RenderArtifactTypeHls720pNoAudio, RenderArtifactTypeMaster,
                  RenderArtifactTypeAudioMixdownLinearPcm, RenderArtifactTypeMultilayerExrFramesZip,
                  RenderArtifactTypeMultilayerExrFrame, RenderArtifactTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static RenderArtifactType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const; // "RenderArtifactType.beautyPass1K()"

    // The file stem ("beauty_pass_1k", "master") and the kind it is stored as.
    std::string_view name() const;
    core::FileDownloadType fileType() const;
};

struct RenderArtifact {
    std::string downloadUrl; // signed; never printed
    core::Instant downloadExpire{};
    std::string checksum;
    RenderArtifactType artifactType;

    static RenderArtifact fromJson(const Json& j);
    // One item of the GraphQL batch-export answer; its kind by the
    // "__typename" of "artifact_type".
    static RenderArtifact fromGql(const Json& item);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const RenderArtifact&) const = default;

    std::string_view name() const { return artifactType.name(); }
    core::FileDownloadType fileType() const { return artifactType.fileType(); }
    // The stem and the kind's extension: "beauty_pass_1k.jpg", "blend_zst.zip".
    std::string filename() const;
    core::FileDownloadRequest downloadRequest() const;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(RenderArtifactType)
QH_MODEL_TEXT_HASH(RenderArtifact)
