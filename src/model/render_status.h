#pragma once
// Where a cloud render stands: its queues and stages, and how it ended.

#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// Travels as one text inside a failed status; an unlisted text reads as
// `unknown`, written "UnknownRendererRenderError".
enum class RenderErrorType {
    timeout,
    stale,
    preparation,
    packaging,
    rendering,
    artifactsMissing,
    stabilizing,
    batchPackagingTimeout,
    sceneBuild,
    unknown,
};

RenderErrorType renderErrorTypeFromString(std::string_view text);
std::string_view renderErrorTypeToString(RenderErrorType type);
// What the render card shows for a render that failed this way.
std::string_view renderErrorTypeDescription(RenderErrorType type);
RenderErrorType fromWire(std::string_view text, std::type_identity<RenderErrorType>);
std::string_view toWire(RenderErrorType type);
std::string toString(RenderErrorType type); // "RenderErrorType.preparation()"

#define QH_FIELDLESS_CASE(Name)                                                                                    \
    struct Name {                                                                                                   \
        bool operator==(const Name&) const = default;                                                              \
    };
QH_FIELDLESS_CASE(RenderStatusDefault)
QH_FIELDLESS_CASE(RenderStatusDeleted)
QH_FIELDLESS_CASE(RenderStatusQueued)
QH_FIELDLESS_CASE(RenderStatusQueuedForRendering)
QH_FIELDLESS_CASE(RenderStatusQueuedForPackaging)
QH_FIELDLESS_CASE(RenderStatusQueuedForPreparation)
QH_FIELDLESS_CASE(RenderStatusPackaging)
QH_FIELDLESS_CASE(RenderStatusCancelled)
QH_FIELDLESS_CASE(RenderStatusPreparing)
QH_FIELDLESS_CASE(RenderStatusQueuedForVodPackaging)
QH_FIELDLESS_CASE(RenderStatusVodPackaging)
QH_FIELDLESS_CASE(RenderStatusQueuedForStabilizing)
QH_FIELDLESS_CASE(RenderStatusStabilizing)
QH_FIELDLESS_CASE(RenderStatusBuilding)
QH_FIELDLESS_CASE(RenderStatusUnknown)
#undef QH_FIELDLESS_CASE

struct RenderStatusRendering {
    std::int64_t renderedFrames = 0;
    std::int64_t totalFrames = 0;
    bool operator==(const RenderStatusRendering&) const = default;
};

struct RenderStatusFailed {
    RenderErrorType error = RenderErrorType::unknown;
    std::optional<std::string> stackTrace;
    std::optional<std::string> message;
    bool operator==(const RenderStatusFailed&) const = default;
};

// Keyed by "status_type"; the alternatives are in the service's order.
struct RenderStatus
    : TaggedUnion<RenderStatus, RenderStatusDefault, RenderStatusDeleted, RenderStatusQueued,
                  RenderStatusQueuedForRendering, RenderStatusQueuedForPackaging, RenderStatusQueuedForPreparation,
                  RenderStatusPackaging, RenderStatusCancelled, RenderStatusRendering, RenderStatusPreparing,
                  RenderStatusQueuedForVodPackaging, RenderStatusVodPackaging, RenderStatusQueuedForStabilizing,
                  RenderStatusStabilizing, RenderStatusBuilding, RenderStatusFailed, RenderStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static RenderStatus fromJson(const Json& j);
    // The status object of a GraphQL render row, told by its "__typename";
    // never throws: an unlisted type gives `unknown`.
    static RenderStatus fromGql(const Json& status);
    Json toJson() const;
    std::string toString() const;

    // One of the queues or stages between ordering and the end.
    bool isInProgress() const;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(RenderStatus)
