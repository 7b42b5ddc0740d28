// The texts of the job cards: every render status and failure, the frames
// block, and every take status of a job.

#include "ui/screens/jobs/job_card_texts.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace qh::ui {

// Checks, by table, the texts and progress blocks the job cards show for renders and takes. The
// cases hold a status in wire form; it is parsed by the model's own fromJson and then given to the
// text functions, so a renamed status string shows up as well as a changed text. PrintTo has the
// test framework print a block field by field when a comparison of whole blocks fails, with "none"
// for a progress that isn't set.
void PrintTo(const RenderProgressBlock& b, std::ostream* out)
{
    *out << "{kind " << int(b.kind) << ", progress " << (b.progress ? std::to_string(*b.progress) : "none") << ", \""
         << b.left << "\", \"" << b.right << "\", \"" << b.message << "\"}";
}

namespace {

using core::Json;
using Kind = RenderProgressBlock::Kind;

// Only the status and the type are filled in; the other fields keep their defaults. The expected
// texts therefore depend on these two alone.
model::Render render(const Json& status, const model::RenderType& type)
{
    model::Render r;
    r.status = model::RenderStatus::fromJson(status);
    r.renderType = type;
    return r;
}

// The two numbers are the first and last frame. Both ends count, so 1 to 120 makes the 120 frames
// in the expected texts.
const model::RenderType kVideo = model::RenderType(model::RenderTypeVideo{1, 120});
const model::RenderType kStill = model::RenderType(model::RenderTypeStill{});

// The smallest wire status, a type with no further fields. Statuses with frame counts or an error
// are written out in their tables.
Json status(const char* type)
{
    return {{"status_type", type}};
}

// Covers the headline and the block under it together. One status can give different blocks by
// render type: at 0 of 1 frames a still gets a bar, while a test render gets an empty block.
TEST(JobCardTexts, EveryRenderStatusHasItsMessageAndBlock)
{
    struct Case {
        Json status;
        model::RenderType type;
        std::string message;
        RenderProgressBlock block;
    };
    // Builds the expected bar with an empty message. An unset progress is not the same as 0.0:
    // packaging, for one, has no value while its right-hand text says 100%.
    const auto bar = [](std::optional<double> p, std::string l, std::string r) {
        return RenderProgressBlock{Kind::bar, p, std::move(l), std::move(r), {}};
    };
    // The last row is a status the app doesn't know, which must give a dash and an empty block. A
    // rendering status takes both of its counts from the wire, and 30 of 120 gives 0.25 and 25%.
    // The finished and packaging rows have no counts on the wire, so their 120/120 or 1/1 follows
    // from the render type.
    const std::vector<Case> cases = {
        {status("DefaultRenderStatus"), kVideo, "Completed", bar(1.0, "120/120 Frames", "100%")},
        {status("BuildingRenderStatus"), kVideo, "Building", bar(std::nullopt, "-", "0%")},
        {status("QueuedRenderStatus"), kVideo, "Creating", bar(std::nullopt, "-", "-")},
        {status("QueuedForPreparationRenderStatus"), kVideo, "Preparing", bar(std::nullopt, "-", "0%")},
        {status("PreparingRenderStatus"), kVideo, "Preparing", bar(std::nullopt, "-", "0%")},
        {status("QueuedForRenderingRenderStatus"), kVideo, "Queued", bar(std::nullopt, "-", "-")},
        // Frames 1 to 120 with 30 done: a quarter.
        {{{"rendered_frames", 30}, {"total_frames", 120}, {"status_type", "RenderingRenderStatus"}},
         kVideo,
         "Rendering",
         bar(0.25, "30/120 Frames", "25%")},
        {{{"rendered_frames", 0}, {"total_frames", 1}, {"status_type", "RenderingRenderStatus"}},
         kStill,
         "Rendering",
         bar(std::nullopt, "0/1 Frames", "0%")},
        {{{"rendered_frames", 0}, {"total_frames", 1}, {"status_type", "RenderingRenderStatus"}},
         model::RenderType(model::RenderTypeTest{}),
         "Rendering",
         RenderProgressBlock{}},
        {status("QueuedForPackagingRenderStatus"), kVideo, "Packaging", bar(std::nullopt, "120/120 Frames", "100%")},
        {status("PackagingRenderStatus"), kStill, "Packaging", bar(std::nullopt, "1/1 Frames", "100%")},
        {status("QueuedForVODPackagingRenderStatus"), kVideo, "Packaging", bar(std::nullopt, "120/120 Frames", "100%")},
        {status("VODPackagingRenderStatus"), kVideo, "Packaging", bar(std::nullopt, "120/120 Frames", "100%")},
        {status("QueuedForStabilizingRenderStatus"), kVideo, "Stabilizing", bar(std::nullopt, "120/120 Frames", "100%")},
        {status("StabilizingRenderStatus"), kVideo, "Stabilizing", bar(std::nullopt, "", "")},
        {status("DeletedRenderStatus"), kVideo, "Deleted", bar(0.0, "-", "-")},
        {status("CancelledRenderStatus"), kVideo, "Cancelled", bar(0.0, "-", "-")},
        {status("SomethingNewRenderStatus"), kVideo, "-", RenderProgressBlock{}},
    };
    for (const auto& c : cases) {
        // Adds the wire status to a failure, as all rows share the same two expectations.
        SCOPED_TRACE(c.status.dump());
        const auto r = render(c.status, c.type);
        EXPECT_EQ(renderStatusMessage(r), c.message);
        EXPECT_EQ(renderProgressBlock(r), c.block);
    }
}

// The headline is the same "Error" for all failures, and the reason goes into the block as a
// message instead of a bar. The last name in the table is one that ends up as "Unknown".
TEST(JobCardTexts, EveryRenderFailureHasItsText)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"TimeoutRenderError", "A timeout error occurred."},
        {"StaleRenderError", "A stale error occurred."},
        {"PreparationRenderError", "A preparation error occurred."},
        {"RenderingRenderError", "A rendering error occurred."},
        {"PackagingRenderError", "A packaging error occurred."},
        {"ArtifactsMissingRenderError", "An internal error occurred."},
        {"StabilizingRenderError", "A stabilizing error occurred."},
        {"SceneBuildRenderError", "A scene build error occurred."},
        {"BatchPackagingTimeoutRenderError", "A batch packaging timeout error occurred."},
        {"UnknownRendererRenderError", "Unknown"},
    };
    for (const auto& [wire, text] : cases) {
        SCOPED_TRACE(wire);
        // The failed status carries its error as a second wire string, so this also goes through
        // the parsing of the error type.
        const auto r = render({{"error", wire}, {"status_type", "FailedRenderStatus"}}, kVideo);
        EXPECT_EQ(renderStatusMessage(r), "Error");
        const auto block = renderProgressBlock(r);
        EXPECT_EQ(block.kind, Kind::message);
        EXPECT_EQ(block.message, text);
    }
}

TEST(JobCardTexts, ChipsTypesAndCredits)
{
    using model::RendererResolutionKey;
    EXPECT_EQ(resolutionChipText(RendererResolutionKey::renderResolution720), "720p");
    EXPECT_EQ(resolutionChipText(RendererResolutionKey::renderResolution1080), "1080p");
    EXPECT_EQ(resolutionChipText(RendererResolutionKey::renderResolution2k), "2K");
    EXPECT_EQ(resolutionChipText(RendererResolutionKey::renderResolution4k), "4K");
    EXPECT_EQ(resolutionChipText(RendererResolutionKey::unknown), "-");
    EXPECT_EQ(renderTypeText(kVideo), "Video");
    EXPECT_EQ(renderTypeText(kStill), "Still");
    EXPECT_EQ(renderTypeText(model::RenderType(model::RenderTypeThumbnail{})), "Thumbnail");
    EXPECT_EQ(renderTypeText(model::RenderType(model::RenderTypeTest{})), "Test");
    EXPECT_EQ(renderTypeText(model::RenderType(model::RenderTypeUnknown{})), "-");
    EXPECT_EQ(creditsText(4.0), "4");
    // Credits are shown as whole numbers, rounded and not cut off: 12.6 gives 13, where cutting
    // would give 12.
    EXPECT_EQ(creditsText(12.6), "13");
}

// The line depends on the take's type as well as its status: a processing placeholder is
// "Creating...", while a processing still is "Processing...". A take that is pending deletion
// already reads as deleted.
TEST(JobCardTexts, EveryTakeStatusOfAJobHasItsDetailLine)
{
    struct Case {
        const char* takeType;
        Json status;
        std::string line;
    };
    // The expected strings are compared letter by letter with what the app shows, so their
    // spelling has to match the app's texts. An unknown error and an unknown status have different
    // fallbacks.
    const std::vector<Case> cases = {
        {"PlaceholderTakeType", status("DeletedTakeStatus"), "Deleted"},
        {"PlaceholderTakeType", status("ProcessingTakeStatus"), "Creating..."},
        {"StillARTakeType", status("QueuedForProcessingTakeStatus"), "Queued for processing..."},
        {"StillARTakeType", status("ProcessingTakeStatus"), "Processing..."},
        {"VideoARTakeType", status("PendingDeleteTakeStatus"), "Deleted"},
        {"VideoARTakeType", status("DeletedTakeStatus"), "Deleted"},
        {"StillARTakeType",
         {{"error", "TimeoutTakeError"}, {"status_type", "FailedTakeStatus"}},
         "Take timeout occured"},
        {"StillARTakeType",
         {{"error", "StaleTakeError"}, {"status_type", "FailedTakeStatus"}},
         "Take staleness occured"},
        {"StillARTakeType",
         {{"error", "ProcessingFailedTakeError"}, {"status_type", "FailedTakeStatus"}},
         "Failed to process take"},
        {"StillARTakeType",
         {{"error", "ProcessingUploadFailedTakeError"}, {"status_type", "FailedTakeStatus"}},
         "Failed to upload take artifacts"},
        {"StillARTakeType",
         {{"error", "RenderCreationTakeError"}, {"status_type", "FailedTakeStatus"}},
         "Render failed to create"},
        {"StillARTakeType", {{"error", "Whatever"}, {"status_type", "FailedTakeStatus"}}, "Unknown take failure"},
        {"StillARTakeType", status("NewTakeStatus"), "Unknown Take Status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.takeType) + " " + c.status.dump());
        model::Take take;
        // Copied into a string so that == compares the text; on the plain pointers it would
        // compare addresses. Names other than the two tested fall to the still type.
        const std::string kind = c.takeType;
        take.takeType = kind == "PlaceholderTakeType" ? model::TakeType(model::PlaceholderTakeType{})
                        : kind == "VideoARTakeType"   ? model::TakeType(model::VideoARTakeType{})
                                                      : model::TakeType(model::StillARTakeType{});
        take.status = model::TakeStatus::fromJson(c.status);
        EXPECT_EQ(takeDetailLine(take), c.line);
    }
}

} // namespace
} // namespace qh::ui
