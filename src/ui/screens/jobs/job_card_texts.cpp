/*
 * Maps the status, type and error of a render or take to the fixed English texts and the progress
 * block of its card. The functions depend on their arguments alone and keep no state. A status
 * holds one of several alternatives, and `get` yields null for those it does not hold, so the
 * checks run in turn until one matches. What matches none falls through to a closing default: a
 * dash, an unknown text or an empty block.
 */
#include "ui/screens/jobs/job_card_texts.h"

#include <cmath>

namespace qh::ui {

using namespace model;

namespace {

std::string frames(std::int64_t done, std::int64_t total)
{
    return std::to_string(done) + "/" + std::to_string(total) + " Frames";
}

RenderProgressBlock bar(std::optional<double> progress, std::string left, std::string right)
{
    // The values follow the field order of `RenderProgressBlock`, so a field added or moved there
    // must be matched here and in the failure case of `renderProgressBlock`.
    return {RenderProgressBlock::Kind::bar, progress, std::move(left), std::move(right), {}};
}

} // namespace

std::string renderFailureText(RenderErrorType error)
{
    // There is no `default`, which lets a compiler that checks enum switches point out a new error
    // without a text. The return after the switch covers values outside the enumerators.
    switch (error) {
    case RenderErrorType::timeout:
        return "A timeout error occurred.";
    case RenderErrorType::stale:
        return "A stale error occurred.";
    case RenderErrorType::preparation:
        return "A preparation error occurred.";
    case RenderErrorType::rendering:
        return "A rendering error occurred.";
    case RenderErrorType::packaging:
        return "A packaging error occurred.";
    case RenderErrorType::artifactsMissing:
        return "An internal error occurred.";
    case RenderErrorType::stabilizing:
        return "A stabilizing error occurred.";
    case RenderErrorType::sceneBuild:
        return "A scene build error occurred.";
    case RenderErrorType::batchPackagingTimeout:
        return "A batch packaging timeout error occurred.";
    case RenderErrorType::unknown:
        return "Unknown";
    }
    return "Unknown";
}

std::string renderStatusMessage(const Render& render)
{
    const auto& s = render.status;
    if (s.get<RenderStatusDefault>()) {
        return "Completed";
    }
    if (s.get<RenderStatusBuilding>()) {
        return "Building";
    }
    // A newly queued render reads "Creating"; "Queued" is kept for one that is prepared and waits
    // for rendering.
    if (s.get<RenderStatusQueued>()) {
        return "Creating";
    }
    if (s.get<RenderStatusQueuedForPreparation>() || s.get<RenderStatusPreparing>()) {
        return "Preparing";
    }
    if (s.get<RenderStatusQueuedForRendering>()) {
        return "Queued";
    }
    if (s.get<RenderStatusRendering>()) {
        return "Rendering";
    }
    if (s.get<RenderStatusQueuedForPackaging>() || s.get<RenderStatusPackaging>()
        || s.get<RenderStatusQueuedForVodPackaging>() || s.get<RenderStatusVodPackaging>()) {
        return "Packaging";
    }
    if (s.get<RenderStatusQueuedForStabilizing>() || s.get<RenderStatusStabilizing>()) {
        return "Stabilizing";
    }
    if (s.get<RenderStatusDeleted>()) {
        return "Deleted";
    }
    if (s.get<RenderStatusCancelled>()) {
        return "Cancelled";
    }
    // The cell says just "Error"; the reason appears in the progress block, through
    // `renderFailureText`.
    if (s.get<RenderStatusFailed>()) {
        return "Error";
    }
    return "-";
}

std::string renderTypeText(const RenderType& type)
{
    if (type.get<RenderTypeThumbnail>()) {
        return "Thumbnail";
    }
    if (type.get<RenderTypeStill>()) {
        return "Still";
    }
    if (type.get<RenderTypeVideo>()) {
        return "Video";
    }
    if (type.get<RenderTypeTest>()) {
        return "Test";
    }
    return "-";
}

std::string resolutionChipText(RendererResolutionKey key)
{
    switch (key) {
    case RendererResolutionKey::renderResolution720:
        return "720p";
    case RendererResolutionKey::renderResolution1080:
        return "1080p";
    case RendererResolutionKey::renderResolution2k:
        return "2K";
    case RendererResolutionKey::renderResolution4k:
        return "4K";
    case RendererResolutionKey::unknown:
        return "-";
    }
    return "-";
}

std::string creditsText(double flowConsumed)
{
    // `llround` rounds halves away from zero, so 2.5 credits show as 3 and 0.4 as 0.
    return std::to_string(static_cast<long long>(std::llround(flowConsumed)));
}

// A bar with a number stands at that fraction, a bar with `nullopt` is animated, and the empty
// block shows neither bar nor message. The status picks the shape; the render type matters for the
// frame total and while rendering.
RenderProgressBlock renderProgressBlock(const Render& render)
{
    const auto& s = render.status;
    const std::int64_t n = render.renderType.frameCount();
    if (s.get<RenderStatusDefault>()) {
        return bar(1.0, frames(n, n), "100%");
    }
    // Work has begun but no frame count exists yet, so the left side is a dash and the bar is
    // animated at "0%". A render waiting in a queue, below, gets a dash on both sides.
    if (s.get<RenderStatusBuilding>() || s.get<RenderStatusQueuedForPreparation>() || s.get<RenderStatusPreparing>()) {
        return bar(std::nullopt, "-", "0%");
    }
    if (s.get<RenderStatusQueued>() || s.get<RenderStatusQueuedForRendering>()) {
        return bar(std::nullopt, "-", "-");
    }
    if (const auto* r = s.get<RenderStatusRendering>()) {
        if (render.renderType.get<RenderTypeVideo>()) {
            // A render of no frames cannot be part-way: it shows as not started.
            const double fraction = n > 0 ? double(r->renderedFrames) / double(n) : 0.0;
            // With 50 of 200 frames the fraction is 0.25 and the texts are "50/200 Frames" and
            // "25%"; 1 of 3 rounds to "33%".
            return bar(fraction, frames(r->renderedFrames, n), std::to_string(std::llround(fraction * 100)) + "%");
        }
        if (render.renderType.get<RenderTypeStill>()) {
            // A still is a single frame, so there is no part-way count to show until it is done.
            return bar(std::nullopt, frames(0, 1), "0%");
        }
        // Thumbnail and test renders show no block while rendering.
        return {};
    }
    if (s.get<RenderStatusQueuedForPackaging>() || s.get<RenderStatusPackaging>()
        || s.get<RenderStatusQueuedForVodPackaging>() || s.get<RenderStatusVodPackaging>()
        || s.get<RenderStatusQueuedForStabilizing>()) {
        // The frames are all rendered by now, hence the full count and "100%", but the bar stays
        // animated because the job itself is not finished.
        return bar(std::nullopt, frames(n, n), "100%");
    }
    if (s.get<RenderStatusStabilizing>()) {
        return bar(std::nullopt, "", "");
    }
    if (s.get<RenderStatusDeleted>() || s.get<RenderStatusCancelled>()) {
        // An explicit 0.0 gives a bar at rest; `nullopt` would make a stopped render look active.
        return bar(0.0, "-", "-");
    }
    if (const auto* f = s.get<RenderStatusFailed>()) {
        return {RenderProgressBlock::Kind::message, std::nullopt, {}, {}, renderFailureText(f->error)};
    }
    return {};
}

std::string takeDetailLine(const Take& take)
{
    const auto& s = take.status;
    // The placeholder type is tested before the status, so such a take reads "Creating..." under
    // any status but deleted.
    if (take.takeType.get<PlaceholderTakeType>()) {
        return s.get<TakeStatusDeleted>() ? "Deleted" : "Creating...";
    }
    if (s.get<TakeStatusDefault>()) {
        return take.formatString();
    }
    if (s.get<TakeStatusQueuedForProcessing>()) {
        return "Queued for processing...";
    }
    if (s.get<TakeStatusProcessing>()) {
        return "Processing...";
    }
    // A take waiting to be deleted already reads as deleted, in line with `takeJobLeaves`, which
    // lets both go from the feed.
    if (s.get<TakeStatusPendingDelete>() || s.get<TakeStatusDeleted>()) {
        return "Deleted";
    }
    if (const auto* f = s.get<TakeStatusFailed>()) {
        switch (f->error) {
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
            return "Unknown take failure";
        }
    }
    // Reached by a status with no case above, and by a failure whose error value is outside the
    // enumerators.
    return "Unknown Take Status";
}

} // namespace qh::ui
