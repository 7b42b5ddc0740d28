/*
 * Feeds small JSON documents to the two tag readers, one for takes and one for renders, and pins
 * down the three ways a call can end. A recognised discriminator comes back unchanged, a missing
 * or unfamiliar one gives that reader's own unknown tag, and a document whose status can't be read
 * or decoded throws. The first three tests put the same text through both readers, which shows
 * that neither accepts the other's vocabulary.
 */
#include "cache/status_type.h"

#include "cache_test_support.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qh;
using qh::cache::renderStatusTag;
using qh::cache::takeStatusTag;

namespace {

// The type is handed to statusJson, which also supplies whatever else that case needs to decode:
// FailedTakeStatus passes through here, yet is refused in the last test when it stands alone.
std::string withStatusType(const std::string& type)
{
    return R"({"id": 1, "status": )" + qh::cache::test::statusJson(type) + "}";
}

} // namespace

TEST(StatusTag, EveryKnownTakeCaseKeepsItsOwnTag)
{
    for (const char* tag : {"DefaultTakeStatus", "DeletedTakeStatus", "ProcessingTakeStatus",
                            "QueuedForProcessingTakeStatus", "PendingDeleteTakeStatus",
                            "FailedTakeStatus"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(takeStatusTag(withStatusType(tag)), tag);
        // A take tag is no render tag.
        EXPECT_EQ(renderStatusTag(withStatusType(tag)), "UnknownRenderStatus");
    }
}

TEST(StatusTag, EveryKnownRenderCaseKeepsItsOwnTag)
{
    for (const char* tag :
         {"DefaultRenderStatus", "DeletedRenderStatus", "QueuedRenderStatus",
          "QueuedForRenderingRenderStatus", "QueuedForPackagingRenderStatus",
          "QueuedForPreparationRenderStatus", "PackagingRenderStatus", "CancelledRenderStatus",
          "RenderingRenderStatus", "PreparingRenderStatus", "QueuedForVODPackagingRenderStatus",
          "VODPackagingRenderStatus", "QueuedForStabilizingRenderStatus",
          "StabilizingRenderStatus", "BuildingRenderStatus", "FailedRenderStatus"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(renderStatusTag(withStatusType(tag)), tag);
        EXPECT_EQ(takeStatusTag(withStatusType(tag)), "UnknownTakeStatus");
    }
}

TEST(StatusTag, UnrecognisedOrMissingDiscriminatorGivesTheUnknownTag)
{
    // A null discriminator counts as missing, just like an empty status object, so both give the
    // unknown tag. A number in the same place is a type error in the next test.
    const std::vector<std::string> cases = {
        withStatusType("BrandNewTakeStatus"),
        withStatusType("defaulttakestatus"), // compared case-sensitively
        withStatusType(""),
        R"({"status": {}})",
        R"({"status": {"status_type": null}})",
        R"({"status": {"message": "x"}, "other": 1})",
    };
    for (const auto& data : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(takeStatusTag(data), "UnknownTakeStatus");
        EXPECT_EQ(renderStatusTag(data), "UnknownRenderStatus");
    }
}

TEST(StatusTag, DataWithoutAReadableStatusIsRefused)
{
    // The flag picks the expected exception: FormatError when the text doesn't parse as JSON,
    // TypeError when it parses but has the wrong shape.
    struct Case {
        std::string data;
        bool notJson;
    };
    // The fourth row looks complete but closes only the inner object, so it is a parse failure.
    // From "[]" on, every row is valid JSON.
    const std::vector<Case> cases = {
        {"", true},
        {"{", true},
        {"not json", true},
        {R"({"status": {"status_type": "DefaultTakeStatus"})", true},
        {"[]", false},
        {"42", false},
        {R"({"id": 3})", false},
        {R"({"status": null})", false},
        {R"({"status": "DefaultTakeStatus"})", false},
        {R"({"status": ["DefaultTakeStatus"]})", false},
        {R"({"status": {"status_type": 7}})", false},
        {R"({"status": {"status_type": {"name": "DefaultTakeStatus"}}})", false},
    };
    // Holding both readers in one list makes each row check that they refuse the same input with
    // the same exception type.
    const std::vector<std::function<std::string(std::string_view)>> taggers = {takeStatusTag,
                                                                               renderStatusTag};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        for (const auto& tag : taggers) {
            if (c.notJson) {
                EXPECT_THROW(tag(c.data), core::FormatError);
            } else {
                EXPECT_THROW(tag(c.data), core::TypeError);
            }
        }
    }
}

TEST(StatusTag, AStatusItsUnionCannotDecodeIsRefused)
{
    struct Case {
        std::string data;
        std::function<std::string(std::string_view)> tag;
    };
    // These discriminators are all known, so the unknown tag is no way out: the rest of the status
    // must decode too. The rows leave out a required field or give it the wrong type, such as
    // rendered_frames as the text "3".
    const std::vector<Case> cases = {
        {R"({"status": {"status_type": "FailedTakeStatus"}})", takeStatusTag},
        {R"({"status": {"status_type": "FailedTakeStatus", "error": 4}})", takeStatusTag},
        {R"({"status": {"status_type": "FailedRenderStatus", "message": "m"}})", renderStatusTag},
        {R"({"status": {"status_type": "RenderingRenderStatus", "rendered_frames": 3}})", renderStatusTag},
        {R"({"status": {"status_type": "RenderingRenderStatus", "rendered_frames": "3", "total_frames": 9}})",
         renderStatusTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_ANY_THROW(c.tag(c.data));
    }
}
