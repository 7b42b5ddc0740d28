/*
 * Gives the splat types their JSON form through constant tables, and reads a splat's status from a
 * GraphQL answer by hand. The tables pair keys with members and union cases with wire texts, and
 * the macros after them supply the declared conversions. The GraphQL reader has its own small
 * helpers that turn a missing or misshapen value into null or empty, so it can walk a nested
 * answer without checking at each level. It shares the status table with the JSON path, which
 * keeps the type names of the field-less stages in one place.
 */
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
    // No name here, unlike the records above: this is a case of a union, and its names stand in
    // the union's table.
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
    // A position in the table below, where 8 is the last of nine rows. Adding a row before it
    // means raising this number too.
    static constexpr std::size_t fallback = 8;
    // The rows must keep the order of the case list in SplatStatus, because a case is found by its
    // index. The second text of a row is the wire value, which fromGql compares with the type
    // name.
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

// These come after the tables because C++ wants a template specialization declared before its
// first use.
QH_MODEL_RECORD_JSON(SplatCamera)
QH_MODEL_RECORD_JSON(SplatSceneExtras)
QH_MODEL_UNION_JSON(SplatStatus)
QH_MODEL_UNION_JSON(SplatArtifactType)
QH_MODEL_RECORD_JSON(SplatArtifact)
QH_MODEL_RECORD_JSON(Splat)

namespace {

// Null in gives null out, as does a value that is no object or lacks the key, so calls can be
// nested without tests between them. The result points into the object and lives no longer than it
// does.
const Json* member(const Json* object, const char* key)
{
    if (object == nullptr || !object->is_object()) {
        return nullptr;
    }
    const auto it = object->find(key);
    return it != object->end() ? &*it : nullptr;
}

// Entries that are not numbers are dropped and the rest move up: [1, "a", 3] gives {1, 3}. The
// length of the result is therefore not that of the JSON list.
std::vector<double> doubles(const Json* list)
{
    std::vector<double> out;
    if (list != nullptr && list->is_array()) {
        for (const auto& v : *list) {
            if (v.is_number()) {
                out.push_back(v.get<double>());
            }
        }
    }
    return out;
}

// A JSON null or a number counts as no text, the same as a missing value.
std::optional<std::string> text(const Json* value)
{
    return value != nullptr && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

} // namespace

SplatStatus SplatStatus::fromGql(const Json* status)
{
    // Without a readable type name none of the comparisons below match, and the status ends as
    // unknown.
    const auto typeName = text(member(status, "__typename")).value_or(std::string());
    if (typeName == "DefaultSplatStatus") {
        const Json* camera = member(member(status, "scene_extras"), "camera_start");
        SplatStatusDefault value;
        // If scene_extras or camera_start is missing, camera is null and both lists come out
        // empty; the status is still the default one.
        value.sceneExtras.cameraStart = SplatCamera{doubles(member(camera, "position")), doubles(member(camera, "rotation"))};
        return SplatStatus(Value(std::move(value)), typeName);
    }
    if (typeName == "FailedSplatStatus") {
        // The error falls back to an empty string, while message and stack trace stay unset when
        // missing, as their fields are optional.
        SplatStatusFailed value{text(member(status, "error")).value_or(std::string()), text(member(status, "message")),
                                text(member(status, "stack_trace"))};
        return SplatStatus(Value(std::move(value)), typeName);
    }
    // The stages carry no fields: their case is the one whose wire value is the type name.
    const auto& cases = detail::UnionInfo<SplatStatus>::cases;
    // With nine rows this visits 1 to 6. Row 0 and row 7 carry fields and were handled above, and
    // row 8 is the unknown case.
    for (std::size_t i = 1; i + 2 < cases.size(); ++i) {
        if (cases[i].wire == typeName) {
            // The stages have no fields, so an empty object is all the reader needs to build one.
            const Json empty = Json::object();
            // The 9 is the number of cases and has to grow with the union.
            return SplatStatus(detail::readCaseAt<SplatStatus>(i, empty, std::make_index_sequence<9>{}), typeName);
        }
    }
    // The type name received is not kept here: the constructor from a bare case sets the
    // discriminator to that case's default text.
    return SplatStatus(SplatStatusUnknown{});
}

} // namespace qh::model
