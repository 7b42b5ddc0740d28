/*
 * Turns take statuses and take error types into text and back by constexpr tables that pair each
 * case with its wire text. A GraphQL status object goes through fromGql, which tests its
 * "__typename" against the wire texts of the union table and, for a failed take, passes the error
 * text on to the error table. The union table, its fallback index and the numbers used in fromGql
 * are tied together by position and have to change together.
 */
#include "model/take_status.h"

#include "model/json_fields_p.h"
#include "model/record_log.h"

namespace qh::model {
namespace detail {

// A row holds the value, the name toString prints and the wire text: stale prints as
// "TakeErrorType.stale()" but travels as "StaleTakeError".
template<>
struct EnumInfo<TakeErrorType> {
    static constexpr std::string_view name = "TakeErrorType";
    static constexpr TakeErrorType fallback = TakeErrorType::unknown;
    static constexpr std::array<EnumCase<TakeErrorType>, 6> cases{{
        {TakeErrorType::timeout, "timeout", "TimeoutTakeError"},
        {TakeErrorType::stale, "stale", "StaleTakeError"},
        {TakeErrorType::processingFailed, "processingFailed", "ProcessingFailedTakeError"},
        {TakeErrorType::processingUploadFailed, "processingUploadFailed", "ProcessingUploadFailedTakeError"},
        {TakeErrorType::renderCreation, "renderCreation", "RenderCreationTakeError"},
        {TakeErrorType::unknown, "unknown", "UnknownTakeError"},
    }};
};

template<>
struct RecordInfo<TakeStatusFailed> {
    static constexpr auto fields =
        std::make_tuple(field("error", &TakeStatusFailed::error), field("stack_trace", &TakeStatusFailed::stackTrace),
                        field("message", &TakeStatusFailed::message));
};

// Rows keep the order of the alternatives in TakeStatus; fallback 6 is the index of the last one,
// unknown. Moving a row would still compile, yet fromGql would then return the wrong status for
// it.
template<>
struct UnionInfo<TakeStatus> {
    static constexpr std::string_view name = "TakeStatus";
    static constexpr std::string_view key = "status_type";
    static constexpr std::size_t fallback = 6;
    static constexpr std::array<CaseName, 7> cases{{
        {"defaultStatus", "DefaultTakeStatus"},
        {"deleted", "DeletedTakeStatus"},
        {"processingStatus", "ProcessingTakeStatus"},
        {"queuedForProcessing", "QueuedForProcessingTakeStatus"},
        {"pendingDelete", "PendingDeleteTakeStatus"},
        {"failedStatus", "FailedTakeStatus"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

QH_MODEL_UNION_JSON(TakeStatus)

TakeErrorType takeErrorTypeFromString(std::string_view text) { return detail::enumFromWire<TakeErrorType>(text); }
std::string_view takeErrorTypeToString(TakeErrorType type) { return detail::enumToWire(type); }
TakeErrorType fromWire(std::string_view text, std::type_identity<TakeErrorType>)
{
    return takeErrorTypeFromString(text);
}
std::string_view toWire(TakeErrorType type) { return detail::enumToWire(type); }
std::string toString(TakeErrorType type) { return detail::enumText(type); }

std::string_view takeErrorTypeDescription(TakeErrorType type)
{
    // Without a default label a compiler can warn when a new enumerator has no text here. Unknown
    // leaves the switch for the shared return below.
    switch (type) {
    case TakeErrorType::timeout:
        return "Take timeout occured";
    case TakeErrorType::stale:
        return "Take staleness occured";
    case TakeErrorType::processingFailed:
        return "Failed to process take";
    case TakeErrorType::processingUploadFailed:
        return "Failed to upload take artifacts";
    case TakeErrorType::renderCreation:
        return "Render failed to create";
    case TakeErrorType::unknown:
        break;
    }
    return "Unknown take failure";
}

bool TakeStatus::isInProgress() const
{
    // Default, deleted, failed and unknown statuses all give false, so a status that could not be
    // read does not count as a running job.
    return is<TakeStatusProcessing>() || is<TakeStatusQueuedForProcessing>() || is<TakeStatusPendingDelete>();
}

namespace {

std::optional<std::string> optionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

} // namespace

TakeStatus TakeStatus::fromGql(const Json& status)
{
    // Stays empty for a non-object or a missing or non-string "__typename"; an empty optional
    // equals no wire text, so such input falls through to the log call.
    const auto typeName = status.is_object() ? optionalText(status, "__typename") : std::nullopt;
    const auto& cases = detail::UnionInfo<TakeStatus>::cases;
    if (typeName == cases[0].wire) {
        return TakeStatusDefault{};
    }
    if (typeName == cases[1].wire) {
        return TakeStatusDeleted{};
    }
    if (typeName == cases[2].wire) {
        return TakeStatusProcessing{};
    }
    if (typeName == cases[3].wire) {
        return TakeStatusQueuedForProcessing{};
    }
    if (typeName == cases[4].wire) {
        return TakeStatusPendingDelete{};
    }
    if (typeName == cases[5].wire) {
        // A missing or non-string error becomes an empty text, which is not listed and so reads as
        // unknown; the other two fields just stay empty.
        return TakeStatusFailed{takeErrorTypeFromString(optionalText(status, "error").value_or(std::string())),
                                optionalText(status, "stack_trace"), optionalText(status, "message")};
    }
    detail::log(detail::LogCategory::takeStatus, detail::LogLevel::critical, [&] {
        return "Unknown take status: " + status.dump();
    });
    return TakeStatusUnknown{};
}

} // namespace qh::model
