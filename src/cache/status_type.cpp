/*
 * Derives the status tag of a take or render from its JSON data. Text is parsed first and then
 * takes the same path as ready JSON: tagOf finds the status object, lets the model's status union
 * decode it, and uses the index of the resulting alternative to pick a name from a table. The
 * tables are constant and there is no other state.
 */
#include "cache/status_type.h"

#include "core/errors.h"
#include "core/json.h"
#include "model/render_status.h"
#include "model/take_status.h"

#include <array>
#include <variant>

namespace qh::cache {

namespace {

// One tag per case, in the order of the status unions' alternatives; the last
// one is the unknown case.
constexpr std::array<std::string_view, 7> kTakeTags = {
    "DefaultTakeStatus",
    "DeletedTakeStatus",
    "ProcessingTakeStatus",
    "QueuedForProcessingTakeStatus",
    "PendingDeleteTakeStatus",
    "FailedTakeStatus",
    kUnknownTakeStatus,
};

// The position is what counts: a new alternative in the model needs its tag at the same index
// here.
constexpr std::array<std::string_view, 17> kRenderTags = {
    "DefaultRenderStatus",
    "DeletedRenderStatus",
    "QueuedRenderStatus",
    "QueuedForRenderingRenderStatus",
    "QueuedForPackagingRenderStatus",
    "QueuedForPreparationRenderStatus",
    "PackagingRenderStatus",
    "CancelledRenderStatus",
    "RenderingRenderStatus",
    "PreparingRenderStatus",
    "QueuedForVODPackagingRenderStatus",
    "VODPackagingRenderStatus",
    "QueuedForStabilizingRenderStatus",
    "StabilizingRenderStatus",
    "BuildingRenderStatus",
    "FailedRenderStatus",
    kUnknownRenderStatus,
};

// These checks catch a missing or extra tag and an unknown case that is not last. They do not
// compare the order of the others, so two swapped tags would still compile.
static_assert(std::variant_size_v<model::TakeStatus::Value> == kTakeTags.size());
static_assert(std::variant_size_v<model::RenderStatus::Value> == kRenderTags.size());
static_assert(std::is_same_v<std::variant_alternative_t<kTakeTags.size() - 1, model::TakeStatus::Value>,
                             model::TakeStatusUnknown>);
static_assert(std::is_same_v<std::variant_alternative_t<kRenderTags.size() - 1, model::RenderStatus::Value>,
                             model::RenderStatusUnknown>);

// The record's status object, decoded by the entity's own status union so that
// the cache stores exactly what the state holders will read back.
template <class Status, std::size_t N>
std::string tagOf(const core::Json& json, const std::array<std::string_view, N>& tags, const char* entity)
{
    // Tested first, so that data such as an array is reported as a TypeError naming the entity
    // before any key is looked up.
    if (!json.is_object()) {
        throw core::TypeError(std::string(entity) + " data is not a JSON object");
    }
    const auto status = json.find("status");
    if (status == json.end() || !status->is_object()) {
        throw core::TypeError(std::string(entity) + " data holds no status object");
    }
    const Status decoded = Status::fromJson(*status);
    // A take status that decodes to the third alternative has index 2 and gives
    // "ProcessingTakeStatus".
    return std::string(tags.at(decoded.value.index()));
}

core::Json parsedData(std::string_view data, const char* entity)
{
    try {
        // Parses by iterator range, since the view need not end in a zero.
        return core::Json::parse(data.begin(), data.end());
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string(entity) + " data is not JSON: " + e.what());
    }
}

} // namespace

std::string takeStatusTag(std::string_view data)
{
    return takeStatusTagOf(parsedData(data, "take"));
}

std::string renderStatusTag(std::string_view data)
{
    return renderStatusTagOf(parsedData(data, "render"));
}

// Spares a caller that already holds parsed JSON a second parse, and so cannot throw the
// FormatError that parsedData raises for malformed text.
std::string takeStatusTagOf(const core::Json& data)
{
    return tagOf<model::TakeStatus>(data, kTakeTags, "take");
}

std::string renderStatusTagOf(const core::Json& data)
{
    return tagOf<model::RenderStatus>(data, kRenderTags, "render");
}

} // namespace qh::cache
