#include "model/splat.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<SplatCamera> {
    static constexpr std::string_view name = "SplatCamera";
    static constexpr auto fields =
        std::make_tuple(field("position", &SplatCamera::position), field("rotation", &SplatCamera::rotation));
};
template<>
struct RecordInfo<SplatSceneExtras> {
    static constexpr std::string_view name = "SplatSceneExtras";
    static constexpr auto fields = std::make_tuple(field("camera_start", &SplatSceneExtras::cameraStart));
};
template<>
struct RecordInfo<SplatStatusDefault> {
    static constexpr auto fields = std::make_tuple(field("scene_extras", &SplatStatusDefault::sceneExtras));
};
template<>
struct RecordInfo<SplatStatusFailed> {
    static constexpr auto fields = std::make_tuple(field("error", &SplatStatusFailed::error),
                                                   field("message", &SplatStatusFailed::message),
                                                   field("stack_trace", &SplatStatusFailed::stackTrace));
};

template<>
struct UnionInfo<SplatStatus> {
    static constexpr std::string_view name = "SplatStatus";
    static constexpr std::string_view key = "status_type";
    static constexpr std::size_t fallback = 8;
    static constexpr std::array<CaseName, 9> cases{{
        {"defaultStatus", "DefaultSplatStatus"},
        {"queuedStatus", "QueuedSplatStatus"},
        {"renderingStatus", "RenderingSplatStatus"},
        {"queuedForTrainingData", "QueuedForTrainingDataPreparationSplatStatus"},
        {"preparingTrainingData", "PreparingTrainingDataSplatStatus"},
        {"queuedForSplatGeneration", "QueuedForSplatGenerationSplatStatus"},
        {"generatingSplat", "GeneratingSplatStatus"},
        {"failedStatus", "FailedSplatStatus"},
        {"unknown", "unknown"},
    }};
};

template<>
struct UnionInfo<SplatArtifactType> {
    static constexpr std::string_view name = "SplatArtifactType";
    static constexpr std::string_view key = "type_key";
    static constexpr std::size_t fallback = 4;
    static constexpr std::array<CaseName, 5> cases{{
        {"gaussianSplatArtifact", "GaussianSplatSplatArtifactType"},
        {"shadowPlaneAsset", "ShadowPlaneSplatArtifactType"},
        {"trainingDataZst", "TrainingDataZstSplatArtifactType"},
        {"checkpointDataZst", "CheckpointResultZstSplatArtifactType"},
        {"unknown", "UnknownSplatArtifactType"},
    }};
};

template<>
struct RecordInfo<SplatArtifact> {
    static constexpr std::string_view name = "SplatArtifact";
    static constexpr auto fields = std::make_tuple(
        field("artifact_type", &SplatArtifact::artifactType), field("download_url", &SplatArtifact::downloadUrl, kUrl),
        field("checksum", &SplatArtifact::checksum), field("created_at", &SplatArtifact::createdAt),
        field("download_expire", &SplatArtifact::downloadExpire));
};

template<>
struct RecordInfo<Splat> {
    static constexpr std::string_view name = "Splat";
    static constexpr auto fields = std::make_tuple(field("uid", &Splat::uid), field("status", &Splat::status),
                                                   field("artifacts", &Splat::artifacts));
};

} // namespace detail

QH_MODEL_RECORD_JSON(SplatCamera)
QH_MODEL_RECORD_JSON(SplatSceneExtras)
QH_MODEL_UNION_JSON(SplatStatus)
QH_MODEL_UNION_JSON(SplatArtifactType)
QH_MODEL_RECORD_JSON(SplatArtifact)
QH_MODEL_RECORD_JSON(Splat)

} // namespace qh::model
