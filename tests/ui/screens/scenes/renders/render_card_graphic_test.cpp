// The texts and sizes of a render card and the entries of its menu, from the
// render's status and type.

#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/screens/scenes/renders/render_menu.h"

#include <gtest/gtest.h>

namespace qh::ui {
namespace {

using namespace model;

// Turns the chips into standard strings so that a whole list can be compared in one assertion and
// a mismatch prints as readable text.
std::vector<std::string> strs(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// Hours are dropped rather than carried into the minutes: 3725 seconds are 62 minutes and 5
// seconds, and the 62 wraps to 02, giving "02:05". 3599 is the last value before that wrap.
TEST(RenderCardTexts, FormatTimeShowsMinutesAndSecondsOnly)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {9, "00:09"}, {75, "01:15"}, {3599, "59:59"}, {3725, "02:05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatTime(c.seconds), QString::fromLatin1(c.text));
    }
}

// One render, then one peek, is changed step by step, so each assertion depends on the assignments
// above it and the blocks can't be reordered freely.
TEST(RenderCardTexts, ChipsTitleAndBadge)
{
    Render render;
    render.rendererSettings.renderFrameFileFormat = RendererFrameFileFormat::openExrMultiplayer;
    render.rendererSettings.renderResolution = RendererResolutionKey::renderResolution1080;
    render.composableVersionContentVersion = 2;
    render.takeSequenceNumber = 3;
    // The order counts as well as the texts: the format chip comes first, then the resolution,
    // then the version.
    EXPECT_EQ(strs(renderChipTexts(render)), (std::vector<std::string>{"Multi-pass", "1080p", "V2"}));
    EXPECT_EQ(renderTitle(render), QStringLiteral("Render of Take 3"));
    // A take name replaces the sequence number in the title; the 3 set above is still there but no
    // longer shown.
    render.takeName = "Hero shot";
    EXPECT_EQ(renderTitle(render), QStringLiteral("Render of Hero shot"));
    // PNG has no format chip, which moves the resolution to the front of the list. The loop below
    // reads only the front chip, so with the EXR format left in place it would see "Multi-pass"
    // each time.
    render.rendererSettings.renderFrameFileFormat = RendererFrameFileFormat::png;
    const struct {
        RendererResolutionKey key;
        const char* text;
    } resolutions[] = {{RendererResolutionKey::renderResolution720, "720p"},
                       {RendererResolutionKey::renderResolution2k, "2K"},
                       {RendererResolutionKey::renderResolution4k, "4K"},
                       {RendererResolutionKey::unknown, "-"}};
    for (const auto& r : resolutions) {
        SCOPED_TRACE(r.text);
        render.rendererSettings.renderResolution = r.key;
        EXPECT_EQ(renderChipTexts(render).front(), QString::fromLatin1(r.text)) << "no Multi-pass for PNG";
    }

    RenderPeek peek;
    peek.renderTypeKey = "VideoRenderType";
    peek.renderDurationSeconds = 75;
    EXPECT_EQ(renderDurationBadge(peek), QStringLiteral("01:15"));
    peek.renderDurationSeconds.reset();
    EXPECT_FALSE(renderDurationBadge(peek).has_value()) << "a video without a duration has no badge";
    peek.renderTypeKey = "StillRenderType";
    // The duration is put back so that the missing badge can only come from the still type, not
    // from an empty duration.
    peek.renderDurationSeconds = 75;
    EXPECT_FALSE(renderDurationBadge(peek).has_value());
}

// The shorter side is 256 times the device pixel ratio, and the longer side follows from the
// aspect ratio, rounded up. At ratio 2.0 the shorter side is 512: portrait 0.75 gives 512 / 0.75 =
// 682.67, so 683, and 16:9 gives 512 * 16 / 9 = 910.2, so 911. An aspect ratio of 0 can't be
// divided by and falls back to a square.
TEST(RenderCardTexts, PreviewDecodesOnItsShorterSide)
{
    EXPECT_EQ(renderPreviewDecodeSize(0.75, 2.0), QSize(512, 683)) << "portrait: 512 wide";
    EXPECT_EQ(renderPreviewDecodeSize(16.0 / 9.0, 2.0), QSize(911, 512)) << "landscape: 512 high";
    EXPECT_EQ(renderPreviewDecodeSize(1.0, 1.5), QSize(384, 384));
    EXPECT_EQ(renderPreviewDecodeSize(0.0, 1.0), QSize(256, 256)) << "no aspect ratio: a square";
}

// Sets only the status and the type and leaves the rest of the render at its defaults, so
// differences between the cases come from those two alone. The entries keep their menu order.
std::vector<std::string> entryTexts(const RenderStatus& status, const RenderType& type)
{
    Render render;
    render.status = status;
    render.renderType = type;
    std::vector<std::string> out;
    for (const auto& e : renderMenuEntries(render)) {
        out.push_back(e.text.toStdString());
    }
    return out;
}

TEST(RenderMenu, EntriesByStatusAndType)
{
    const RenderType still{RenderTypeStill{}};
    const RenderType video{RenderTypeVideo{}};
    const RenderType thumbnail{RenderTypeThumbnail{}};
    const RenderType test{RenderTypeTest{}};
    using V = std::vector<std::string>;
    // Shared by the failed still and the failed video; the failed thumbnail and test renders
    // expect the same list without "Retry".
    const V failedStill{"Retry", "Copy UID", "Copy Error Details", "Delete and Refund"};
    const V failedOther{"Copy UID", "Copy Error Details", "Delete and Refund"};
    // Expected for each stage in the table that can still be cancelled. Queued for stabilizing is
    // listed apart, since its menu has no "Cancel" although stabilizing itself does.
    const V running{"Cancel", "Copy UID", "Delete"};
    const struct {
        const char* name;
        RenderStatus status;
        RenderType type;
        V entries;
    } cases[] = {
        {"failed still", RenderStatusFailed{}, still, failedStill},
        {"failed video", RenderStatusFailed{}, video, failedStill},
        {"failed thumbnail", RenderStatusFailed{}, thumbnail, failedOther},
        {"failed test", RenderStatusFailed{}, test, failedOther},
        {"cancelled video", RenderStatusCancelled{}, video, {"Retry", "Copy UID", "Delete"}},
        {"cancelled test", RenderStatusCancelled{}, test, {"Copy UID", "Delete"}},
        {"completed", RenderStatusDefault{}, still, {"Export", "Copy UID", "Delete"}},
        {"queued", RenderStatusQueued{}, video, running},
        {"queued for preparation", RenderStatusQueuedForPreparation{}, video, running},
        {"preparing", RenderStatusPreparing{}, video, running},
        {"queued for rendering", RenderStatusQueuedForRendering{}, video, running},
        {"rendering", RenderStatusRendering{12, 48}, video, running},
        {"queued for packaging", RenderStatusQueuedForPackaging{}, video, running},
        {"packaging", RenderStatusPackaging{}, video, running},
        {"queued for VOD packaging", RenderStatusQueuedForVodPackaging{}, video, running},
        {"VOD packaging", RenderStatusVodPackaging{}, video, running},
        {"stabilizing", RenderStatusStabilizing{}, video, running},
        {"building", RenderStatusBuilding{}, video, running},
        {"queued for stabilizing", RenderStatusQueuedForStabilizing{}, video, {"Copy UID", "Delete"}},
        {"deleted", RenderStatusDeleted{}, still, {"Copy UID", "Delete"}},
        {"unknown", RenderStatusUnknown{}, still, {"Copy UID", "Delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares whole lists, so an extra, missing or moved entry fails the case.
        EXPECT_EQ(entryTexts(c.status, c.type), c.entries);
    }
}

TEST(RenderMenu, ErrorDetailsWriteMissingPartsAsNull)
{
    Render render;
    render.uid = "abc";
    // The second value is the absent one, yet "null" is expected on the last line: the details
    // write the third value, "No GPU", before the second.
    render.status = RenderStatus(RenderStatusFailed{RenderErrorType::preparation, std::nullopt, "No GPU"});
    EXPECT_EQ(renderErrorDetails(render),
              QStringLiteral("r-abc\n") + QString::fromStdString(toString(RenderErrorType::preparation))
                  + QStringLiteral("\nNo GPU\nnull"));
}

} // namespace
} // namespace qh::ui
