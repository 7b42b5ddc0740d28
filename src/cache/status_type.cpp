#include "cache/status_type.h"

#include "core/errors.h"
#include "core/json.h"

#include <algorithm>
#include <array>

namespace qh::cache {

namespace {

constexpr std::array<std::string_view, 6> kTakeTags = {
    "DefaultTakeStatus",       "DeletedTakeStatus",       "ProcessingTakeStatus",
    "QueuedForProcessingTakeStatus", "PendingDeleteTakeStatus", "FailedTakeStatus",
};

constexpr std::array<std::string_view, 16> kRenderTags = {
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
};

template<std::size_t N>
std::string tagOf(std::string_view data, const std::array<std::string_view, N>& known,
                  std::string_view unknown, const char* entity)
{
    core::Json json;
    try {
        json = core::Json::parse(data.begin(), data.end());
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string(entity) + " data is not JSON: " + e.what());
    }
    if (!json.is_object()) {
        throw core::TypeError(std::string(entity) + " data is not a JSON object");
    }
    const auto status = json.find("status");
    if (status == json.end() || !status->is_object()) {
        throw core::TypeError(std::string(entity) + " data holds no status object");
    }
    const auto type = status->find("status_type");
    if (type == status->end() || type->is_null()) {
        return std::string(unknown);
    }
    if (!type->is_string()) {
        throw core::TypeError(std::string(entity) + " status_type is not a text");
    }
    const auto& text = type->get_ref<const std::string&>();
    const bool isKnown = std::find(known.begin(), known.end(), text) != known.end();
    return isKnown ? text : std::string(unknown);
}

} // namespace

std::string takeStatusTag(std::string_view data)
{
    return tagOf(data, kTakeTags, kUnknownTakeStatus, "take");
}

std::string renderStatusTag(std::string_view data)
{
    return tagOf(data, kRenderTags, kUnknownRenderStatus, "render");
}

} // namespace qh::cache
