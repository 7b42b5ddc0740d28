#pragma once
// Where a take stands in the service's processing after upload.

#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/tagged_union.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// Travels as one text; every unlisted text reads as `unknown`, written "UnknownTakeError".
enum class TakeErrorType { timeout, stale, processingFailed, processingUploadFailed, renderCreation, unknown };

TakeErrorType takeErrorTypeFromString(std::string_view text);
std::string_view takeErrorTypeToString(TakeErrorType type);
// What the jobs column shows for a take that failed this way.
std::string_view takeErrorTypeDescription(TakeErrorType type);
TakeErrorType fromWire(std::string_view text, std::type_identity<TakeErrorType>);
std::string_view toWire(TakeErrorType type);
std::string toString(TakeErrorType type); // "TakeErrorType.stale()"

struct TakeStatusDefault {
    bool operator==(const TakeStatusDefault&) const = default;
};
struct TakeStatusDeleted {
    bool operator==(const TakeStatusDeleted&) const = default;
};
struct TakeStatusProcessing {
    bool operator==(const TakeStatusProcessing&) const = default;
};
struct TakeStatusQueuedForProcessing {
    bool operator==(const TakeStatusQueuedForProcessing&) const = default;
};
struct TakeStatusPendingDelete {
    bool operator==(const TakeStatusPendingDelete&) const = default;
};
struct TakeStatusFailed {
    TakeErrorType error = TakeErrorType::unknown;
    std::optional<std::string> stackTrace;
    std::optional<std::string> message;
    bool operator==(const TakeStatusFailed&) const = default;
};
struct TakeStatusUnknown {
    bool operator==(const TakeStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct TakeStatus : TaggedUnion<TakeStatus, TakeStatusDefault, TakeStatusDeleted, TakeStatusProcessing,
                                TakeStatusQueuedForProcessing, TakeStatusPendingDelete, TakeStatusFailed,
                                TakeStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static TakeStatus fromJson(const Json& j);
    // The status object of a GraphQL take row, told by its "__typename"; never
    // throws: an unexpected object is logged and gives `unknown`.
    static TakeStatus fromGql(const Json& status);
    Json toJson() const;
    std::string toString() const;

    bool isFailed() const { return is<TakeStatusFailed>(); }
    // Processing, queued for processing or pending delete: a running take job.
    bool isInProgress() const;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(TakeStatus)
