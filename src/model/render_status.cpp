/*
 * Maps render statuses and render errors between JSON and C++ values through tables that the
 * shared detail templates read. EnumInfo pairs each error with its texts, RecordInfo names the
 * fields of the two statuses that hold data, and UnionInfo lists the status names by position. Two
 * inputs lead to a RenderStatus: the model's own JSON, keyed by "status_type", and a GraphQL row,
 * which fromGql matches by "__typename" against the same UnionInfo table. On the GraphQL path,
 * input that cannot be placed becomes an unknown status, a zero count or an absent text.
 */
#include "model/render_status.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct EnumInfo<RenderErrorType> {
    static constexpr std::string_view name = "RenderErrorType";
    static constexpr RenderErrorType fallback = RenderErrorType::unknown;
    // Each row holds the value, the name used in printed text and the text used on the wire. The
    // array size must equal the number of rows: a larger one would compile and leave
    // value-initialized rows at the end, which carry the first enumerator, timeout, with no names.
    static constexpr std::array<EnumCase<RenderErrorType>, 10> cases{{
        {RenderErrorType::timeout, "timeout", "TimeoutRenderError"},
        {RenderErrorType::stale, "stale", "StaleRenderError"},
        {RenderErrorType::preparation, "preparation", "PreparationRenderError"},
        {RenderErrorType::packaging, "packaging", "PackagingRenderError"},
        {RenderErrorType::rendering, "rendering", "RenderingRenderError"},
        {RenderErrorType::artifactsMissing, "artifactsMissing", "ArtifactsMissingRenderError"},
        {RenderErrorType::stabilizing, "stabilizing", "StabilizingRenderError"},
        {RenderErrorType::batchPackagingTimeout, "batchPackagingTimeout", "BatchPackagingTimeoutRenderError"},
        {RenderErrorType::sceneBuild, "sceneBuild", "SceneBuildRenderError"},
        {RenderErrorType::unknown, "unknown", "UnknownRendererRenderError"},
    }};
};

template<>
struct RecordInfo<RenderStatusRendering> {
    static constexpr auto fields = std::make_tuple(field("rendered_frames", &RenderStatusRendering::renderedFrames),
                                                   field("total_frames", &RenderStatusRendering::totalFrames));
};

template<>
struct RecordInfo<RenderStatusFailed> {
    static constexpr auto fields = std::make_tuple(field("error", &RenderStatusFailed::error),
                                                   field("stack_trace", &RenderStatusFailed::stackTrace),
                                                   field("message", &RenderStatusFailed::message));
};

template<>
struct UnionInfo<RenderStatus> {
    static constexpr std::string_view name = "RenderStatus";
    static constexpr std::string_view key = "status_type";
    // An index into the cases below, so it has to move when a status is inserted before the last
    // row.
    static constexpr std::size_t fallback = 16;
    // Row order is part of the contract: fromGql uses a row's index to pick the alternative of
    // RenderStatus, so row 8 has to be RenderStatusRendering and row 15 RenderStatusFailed, as in
    // the template argument list. Swapping two rows would still compile but would read one status
    // as another.
    static constexpr std::array<CaseName, 17> cases{{
        {"defaultStatus", "DefaultRenderStatus"},
        {"deleted", "DeletedRenderStatus"},
        {"queued", "QueuedRenderStatus"},
        {"queuedForRendering", "QueuedForRenderingRenderStatus"},
        {"queuedForPackaging", "QueuedForPackagingRenderStatus"},
        {"queuedForPreparation", "QueuedForPreparationRenderStatus"},
        {"packaging", "PackagingRenderStatus"},
        {"cancelled", "CancelledRenderStatus"},
        {"rendering", "RenderingRenderStatus"},
        {"preparing", "PreparingRenderStatus"},
        {"queuedForVodPackaging", "QueuedForVODPackagingRenderStatus"},
        {"vodPackaging", "VODPackagingRenderStatus"},
        {"queuedForStabilizing", "QueuedForStabilizingRenderStatus"},
        {"stabilizing", "StabilizingRenderStatus"},
        {"building", "BuildingRenderStatus"},
        {"failedStatus", "FailedRenderStatus"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

// Has to stay below the specializations above, because a template specialization must be declared
// before the first use that would instantiate it.
QH_MODEL_UNION_JSON(RenderStatus)

RenderErrorType renderErrorTypeFromString(std::string_view text) { return detail::enumFromWire<RenderErrorType>(text); }
std::string_view renderErrorTypeToString(RenderErrorType type) { return detail::enumToWire(type); }
// C++ cannot overload on the return type alone, so the empty type_identity argument selects which
// enum the text is read as.
RenderErrorType fromWire(std::string_view text, std::type_identity<RenderErrorType>)
{
    return renderErrorTypeFromString(text);
}
std::string_view toWire(RenderErrorType type) { return detail::enumToWire(type); }
std::string toString(RenderErrorType type) { return detail::enumText(type); }

// The returned view points at a string literal, so it stays valid for the whole run of the
// program. The switch has no default label, which lets a compiler warn when a new enumerator is
// not handled.
std::string_view renderErrorTypeDescription(RenderErrorType type)
{
    switch (type) {
    case RenderErrorType::timeout:
        return "A timeout error occurred.";
    case RenderErrorType::stale:
        return "A stale error occurred.";
    case RenderErrorType::preparation:
        return "A preparation error occurred.";
    case RenderErrorType::packaging:
        return "A packaging error occurred.";
    case RenderErrorType::rendering:
        return "A rendering error occurred.";
    // Missing artifacts are shown under a general wording, so the text alone does not tell this
    // case apart; use the enum value for that.
    case RenderErrorType::artifactsMissing:
        return "An internal error occurred.";
    case RenderErrorType::stabilizing:
        return "A stabilizing error occurred.";
    case RenderErrorType::batchPackagingTimeout:
        return "A batch packaging timeout error occurred.";
    case RenderErrorType::sceneBuild:
        return "A scene build error occurred.";
    case RenderErrorType::unknown:
        break;
    }
    return "Unknown";
}

// Works by exclusion: a status type added to the union counts as in progress until it is listed
// here. The default and unknown statuses count as not in progress, so a GraphQL row of an unlisted
// type does too.
bool RenderStatus::isInProgress() const
{
    return !(is<RenderStatusDefault>() || is<RenderStatusDeleted>() || is<RenderStatusCancelled>() ||
             is<RenderStatusFailed>() || is<RenderStatusUnknown>());
}

namespace {

// The pointer refers into the given object and is valid only while that object lives and keeps the
// member. A member holding JSON null is still found, so callers check its type as well.
const Json* member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

// A missing member, a null and a value of another type all give nullopt, while an empty string is
// kept as a present value.
std::optional<std::string> optionalText(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

// Gives 0 for a missing, null or non-numeric member and for a number that readValue rejects with a
// TypeError. A result of 0 can therefore mean "not known", and a progress ratio built on
// total_frames needs a check for zero first.
std::int64_t count(const Json& object, const char* key)
{
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_number()) {
        return 0;
    }
    std::int64_t out = 0;
    try {
        detail::readValue(*v, out, detail::Where{"RenderStatus", key});
    } catch (const core::TypeError&) {
        return 0;
    }
    return out;
}

} // namespace

RenderStatus RenderStatus::fromGql(const Json& status)
{
    if (!status.is_object()) {
        return RenderStatusUnknown{};
    }
    const auto typeName = optionalText(status, "__typename");
    if (!typeName) {
        return RenderStatusUnknown{};
    }
    using Info = detail::UnionInfo<RenderStatus>;
    for (std::size_t i = 0; i < Info::cases.size(); ++i) {
        // The fallback row is skipped because its text is a placeholder and not a service type
        // name; a "__typename" of "unknown" ends at the last return like any unlisted name.
        if (i == Info::fallback || Info::cases[i].wire != *typeName) {
            continue;
        }
        // Statuses with data are built by hand, since their numbers and texts are read leniently
        // here. With rendered_frames 12 and total_frames null the result is 12 of 0 frames, not an
        // error.
        if (*typeName == "RenderingRenderStatus") {
            return RenderStatusRendering{count(status, "rendered_frames"), count(status, "total_frames")};
        }
        if (*typeName == "FailedRenderStatus") {
            // A missing or non-text error becomes an empty text, which matches no listed error and
            // so reads as unknown.
            return RenderStatusFailed{renderErrorTypeFromString(optionalText(status, "error").value_or(std::string())),
                                      optionalText(status, "stack_trace"), optionalText(status, "message")};
        }
        // A field-less stage: its "message" is not kept.
        const Json empty = Json::object();
        // The index is known only at run time while a variant alternative is chosen at compile
        // time, so the index sequence supplies all candidate positions for i to be matched with.
        return RenderStatus(
            detail::readCaseAt<RenderStatus>(i, empty, std::make_index_sequence<std::variant_size_v<Value>>{}),
            std::string(Info::cases[i].wire));
    }
    return RenderStatusUnknown{};
}

} // namespace qh::model
