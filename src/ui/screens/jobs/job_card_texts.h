#pragma once
// What the job cards say about a render or a take: the one place where every
// render status and failure, and every take status of a job, gets its text.

#include "model/render.h"
#include "model/take.h"

#include <optional>
#include <string>

namespace qh::ui {

// The status cell of a render ("Rendering", "Error", "-").
std::string renderStatusMessage(const model::Render& render);
// The user text of a render failure ("A rendering error occurred.").
std::string renderFailureText(model::RenderErrorType error);
// "Thumbnail", "Still", "Video", "Test" or "-".
std::string renderTypeText(const model::RenderType& type);
// "720p", "1080p", "2K", "4K" or "-".
std::string resolutionChipText(model::RendererResolutionKey key);
// The consumed tokens with no decimals.
std::string creditsText(double flowConsumed);

// The block above a render card's table.
struct RenderProgressBlock {
    enum class Kind { empty, bar, message };
    Kind kind = Kind::empty;
    std::optional<double> progress; // with a bar: none is an animated, indeterminate bar
    std::string left;
    std::string right;
    std::string message;
    bool operator==(const RenderProgressBlock&) const = default;
};
RenderProgressBlock renderProgressBlock(const model::Render& render);

// The detail line of a take job ("Processing...", "Failed to process take").
std::string takeDetailLine(const model::Take& take);

} // namespace qh::ui
