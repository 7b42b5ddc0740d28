/*
 * Checks how enumeration constants turn into their wire texts and back, first as plain strings and
 * then as JSON values. A table drives the plain lookup: a row carries a function pointer to one
 * instantiation of positionOf, a text, and either the expected position or nothing when the lookup
 * must throw. The JSON tests write constants and lists of them, and then look at failed reads.
 * Such a failure is a DeserializationError naming the enumeration, whose root cause tells a value
 * of the wrong JSON type from a text that names no constant.
 */
#include "schema_test_support.h"

#include <optional>
#include <string>
#include <vector>

namespace qh::schema {
namespace {

using test::expectThrows;
using test::rootCauseAs;

// One text looked up on one enumeration: the position of the constant it
// names, or nothing when it must fail.
struct LookupCase {
    // Used for the trace label alone. Nothing ties it to the lookup beside it, so a copied row
    // needs both changed.
    const char* enumeration;
    // A plain function pointer hides the enumeration type, which lets rows for different
    // enumerations share one array.
    int (*lookup)(std::string_view text);
    std::string text;
    // Optional because 0 is a real position: "public" is the first constant of GFeedScope. Empty
    // means that the lookup has to throw.
    std::optional<int> position;
};

// Gives the lookups of different enumerations one signature by returning an int instead of the
// constant. An exception from valueOf passes straight through, and the failing rows rely on that.
template <SchemaEnum E>
int positionOf(std::string_view text)
{
    // The number is the constant's underlying value, so inserting or reordering constants shifts
    // the positions expected in the table.
    return static_cast<int>(valueOf<E>(text));
}

// Rows with {} expect a failure. Near misses stand beside the real texts to rule out loose
// matching: asset_blend is 2 and asset_blend_zip is 3, while asset_blen and asset_blend_zipx must
// fail, so neither a shortened nor a lengthened text is accepted. The Usdz rows show that a
// position belongs to one enumeration: the similar texts are at 1 in GComposableAssetTypeInKey and
// at 2 in GComposableAssetTypeKey, and swapping the texts fails.
const LookupCase lookupCases[] = {
    // Case, whitespace, prefixes and longer texts never match.
    LookupCase { "GFeedScope", positionOf<GFeedScope>, "public", 0 },
    LookupCase { "GFeedScope", positionOf<GFeedScope>, "Public", {} },
    LookupCase { "GFeedScope", positionOf<GFeedScope>, "", {} },
    LookupCase { "GFeedScope", positionOf<GFeedScope>, " public", {} },
    LookupCase { "GFeedScope", positionOf<GFeedScope>, "public ", {} },
    LookupCase { "GOrdering", positionOf<GOrdering>, "descending", 1 },
    LookupCase { "GOrdering", positionOf<GOrdering>, "Descending", {} },
    LookupCase { "GFileClass", positionOf<GFileClass>, "asset_blend", 2 },
    LookupCase { "GFileClass", positionOf<GFileClass>, "asset_blend_zip", 3 },
    LookupCase { "GFileClass", positionOf<GFileClass>, "asset_blen", {} },
    LookupCase { "GFileClass", positionOf<GFileClass>, "asset_blend_zipx", {} },
    LookupCase { "GFileClass", positionOf<GFileClass>, "scene_blend_delta", 5 },
    LookupCase { "GFileClass", positionOf<GFileClass>, "subscription_cover", 22 },
    LookupCase { "GFilterBlockType", positionOf<GFilterBlockType>, "DateBlock", 3 },
    LookupCase { "GFilterBlockType", positionOf<GFilterBlockType>, "DateFilterBlock", {} },
    LookupCase { "GCreatorFeedType", positionOf<GCreatorFeedType>, "FollowersCreatorFeedType", 1 },
    LookupCase { "GCreatorFeedType", positionOf<GCreatorFeedType>, "FollowerCreatorFeedType", {} },
    // Neighbouring enumerations with similar texts and different orders.
    LookupCase { "GComposableAssetTypeInKey", positionOf<GComposableAssetTypeInKey>, "UsdzComposableAssetTypeIn", 1 },
    LookupCase { "GComposableAssetTypeKey", positionOf<GComposableAssetTypeKey>, "UsdzComposableAssetType", 2 },
    LookupCase { "GComposableAssetTypeInKey", positionOf<GComposableAssetTypeInKey>, "UsdzComposableAssetType", {} },
    LookupCase { "GComposableAssetTypeKey", positionOf<GComposableAssetTypeKey>, "UsdzComposableAssetTypeIn", {} },
    // Texts of the REST records that are no values here.
    LookupCase { "GComposableStatusType", positionOf<GComposableStatusType>, "PendingDeleteComposableStatus", {} },
    LookupCase { "GComposableStatusIn", positionOf<GComposableStatusIn>, "PendingDeleteComposableStatus", {} },
    LookupCase { "GComposableVersionStatusType", positionOf<GComposableVersionStatusType>, "CancelledComposableVersionStatus", {} },
    LookupCase { "GComposableVersionStatusType", positionOf<GComposableVersionStatusType>, "FailedComposableVersionStatus", {} },
    LookupCase { "GOverrideType", positionOf<GOverrideType>, "TranslationComposableOverride", {} },
    LookupCase { "GTakeStatusType", positionOf<GTakeStatusType>, "PendingDeleteTakeStatus", {} },
    LookupCase { "GTakeStatusType", positionOf<GTakeStatusType>, "QueuedForProcessingTakeStatus", 4 },
    LookupCase { "GRenderArtifactTypeKey", positionOf<GRenderArtifactTypeKey>, "BeautyPass512RenderArtifactType", {} },
    // Irregular spellings are kept exactly.
    LookupCase { "GBlendGenErrorType", positionOf<GBlendGenErrorType>, "StaleGenErrorType", 1 },
    LookupCase { "GBlendGenErrorType", positionOf<GBlendGenErrorType>, "StaleBlendGenErrorType", {} },
    LookupCase { "GProcessingStage", positionOf<GProcessingStage>, "UpscallingProcessingStage", 1 },
    LookupCase { "GProcessingStage", positionOf<GProcessingStage>, "UpscalingProcessingStage", {} },
    LookupCase { "GTakeRenderResolutionKey", positionOf<GTakeRenderResolutionKey>, "RenderResolution4k", 2 },
    LookupCase { "GTakeRenderResolutionKey", positionOf<GTakeRenderResolutionKey>, "RenderResolution2k", 3 },
    LookupCase { "GTakeRenderResolutionKey", positionOf<GTakeRenderResolutionKey>, "RenderResolution2K", {} },
    LookupCase { "GRenderStatusType", positionOf<GRenderStatusType>, "QueuedForVODPackagingRenderStatus", 11 },
    LookupCase { "GRenderStatusType", positionOf<GRenderStatusType>, "VODPackagingRenderStatus", 12 },
    LookupCase { "GRenderStatusType", positionOf<GRenderStatusType>, "QueuedForVodPackagingRenderStatus", {} },
    LookupCase { "GRenderStatusType", positionOf<GRenderStatusType>, "BuildingRenderStatus", 15 },
    LookupCase { "GCollectionTypeKey", positionOf<GCollectionTypeKey>, "FavouriteCollectionType", 1 },
    LookupCase { "GCollectionTypeKey", positionOf<GCollectionTypeKey>, "FavoriteCollectionType", {} },
    LookupCase { "GCollectionStatusType", positionOf<GCollectionStatusType>, "SharedCollectionStatus", 2 },
    // Lower-case, capitalised and look-alike values.
    LookupCase { "GComposableRelation", positionOf<GComposableRelation>, "viewer", 0 },
    LookupCase { "GComposableRelation", positionOf<GComposableRelation>, "Viewer", {} },
    LookupCase { "GComposableLicenseType", positionOf<GComposableLicenseType>, "CC0", 2 },
    LookupCase { "GComposableLicenseType", positionOf<GComposableLicenseType>, "cc0", {} },
    LookupCase { "GARSkyArtifactType", positionOf<GARSkyArtifactType>, "hdr_asset", 0 },
    LookupCase { "GARSkyArtifactType", positionOf<GARSkyArtifactType>, "HDR_ASSET", {} },
    LookupCase { "GARSkyErrorType", positionOf<GARSkyErrorType>, "UnknownARSkyError", 2 },
    LookupCase { "GSplatErrorType", positionOf<GSplatErrorType>, "SplatDependenciesFromSplatFailedSplatError", 11 },
    LookupCase { "GHumanOcclusionTypeKey", positionOf<GHumanOcclusionTypeKey>, "None", 0 },
    LookupCase { "GHumanOcclusionTypeKey", positionOf<GHumanOcclusionTypeKey>, "none", {} },
    LookupCase { "GTakeOrientation", positionOf<GTakeOrientation>, "landscape", 0 },
    LookupCase { "GTakeOrientation", positionOf<GTakeOrientation>, "Landscape", {} },
    LookupCase { "GReportReasonTypeKey", positionOf<GReportReasonTypeKey>, "DontWantToSeeReportReason", 0 },
    LookupCase { "GReportReasonTypeKey", positionOf<GReportReasonTypeKey>, "dontWantToSeeReportReason", {} },
    LookupCase { "GReportStatusTypeKey", positionOf<GReportStatusTypeKey>, "WaitingForCreatorResponseReportStatus", 2 },
    LookupCase { "GReportStatusTypeKey", positionOf<GReportStatusTypeKey>, "waitingForCreatorResponseReportStatus", {} },
    LookupCase { "GPostStatusType", positionOf<GPostStatusType>, "PublishedPostStatus", 1 },
    LookupCase { "GPostStatusType", positionOf<GPostStatusType>, "publishedPostStatus", {} },
    LookupCase { "GReactionType", positionOf<GReactionType>, "LikeReactionType", 0 },
    LookupCase { "GReactionType", positionOf<GReactionType>, "LoveReactionType", {} },
    LookupCase { "GTokenType", positionOf<GTokenType>, "FreeCreditsTokenType", {} },
};

// Runs the table in two ways: rows with a position compare it, rows without one require an
// ArgumentError.
TEST(Enumeration, ValueOfMatchesTheWholeTextCaseSensitivelyWithoutFallback)
{
    for (const LookupCase& c : lookupCases) {
        // The quotes around the text make leading and trailing spaces visible in a failure
        // message, as in " public".
        SCOPED_TRACE(std::string(c.enumeration) + " \"" + c.text + "\"");
        // Tests whether a position is present, not whether it is nonzero, so rows expecting 0 are
        // compared too.
        if (c.position) {
            EXPECT_EQ(c.lookup(c.text), *c.position);
            continue;
        }
        // The lookup's result is dropped, since the call is expected to throw. The caught error is
        // handed back so that its message can be checked.
        const auto error = expectThrows<core::ArgumentError>([&] { c.lookup(c.text); });
        // The message is the rejected text itself, with nothing added and no trimming. The JSON
        // test at the end relies on the same rule.
        EXPECT_EQ(std::string(error.what()), c.text);
    }
}

// public is a C++ keyword, so the constant is spelled public_. The underscore must not reach the
// wire text in either direction.
TEST(Enumeration, IdentifierOfAReservedWordKeepsTheWireValue)
{
    EXPECT_EQ(name(GFeedScope::public_), "public");
    EXPECT_EQ(valueOf<GFeedScope>("public"), GFeedScope::public_);
}

// One text can name constants of two enumerations, and the type given to valueOf decides which of
// them comes back.
TEST(Enumeration, SameTextInTwoEnumerationsGivesConstantsOfDifferentTypes)
{
    const auto status = valueOf<GComposableStatusType>("DraftComposableStatus");
    const auto statusIn = valueOf<GComposableStatusIn>("DraftComposableStatus");
    // Checked at compile time: merging the two enumerations, or making one an alias of the other,
    // would stop the build here.
    static_assert(!std::is_same_v<decltype(status), decltype(statusIn)>);
    // The constants have different types, so their names are compared instead of the constants
    // themselves.
    EXPECT_EQ(name(status), name(statusIn));
}

// A constant becomes a JSON string holding its name, not a number or an object.
TEST(EnumerationJson, WritesTheBareNameAndReadsItBack)
{
    const core::Json written = toJsonValue(GComposableLicenseType::QuorvelCommercial);
    // The dumped text includes the JSON quotes, which shows that the value is a string.
    EXPECT_EQ(written.dump(), "\"QuorvelCommercial\"");
    EXPECT_EQ(fromJsonValue<GComposableLicenseType>(written), GComposableLicenseType::QuorvelCommercial);

    EXPECT_EQ(toJsonValue(GTakeTypeKey::PlaceholderTakeType).dump(), "\"PlaceholderTakeType\"");
    // A list of constants becomes an array of such strings.
    EXPECT_EQ(toJsonValue(std::vector { GTakeStatusType::DefaultTakeStatus }).dump(), R"(["DefaultTakeStatus"])");
}

// Reading does not convert or unwrap other JSON types. The failure is a type error, not the
// lookup's ArgumentError.
TEST(EnumerationJson, ANonStringFailsBeforeTheLookup)
{
    // The values are close to valid on purpose. 2 is the position of CC0, so reading by position
    // is ruled out, and the array and the object contain the valid text CC0, which must not be
    // picked out of them. null is an error too and not an absent value.
    for (const char* text : { "2", "true", "null", "[\"CC0\"]", "{\"name\":\"CC0\"}" }) {
        SCOPED_TRACE(text);
        const auto error = expectThrows<DeserializationError>(
            [&] { fromJsonValue<GComposableLicenseType>(core::Json::parse(text)); });
        // The error names the enumeration being read, so a failure can be placed without knowing
        // the call.
        EXPECT_EQ(error.typeName(), "GComposableLicenseType");
        // Asks for the innermost error as a TypeError. The returned error is not needed, because
        // its message is not checked.
        rootCauseAs<core::TypeError>(error);
    }
}

// The counterpart for a string that names no constant: the outer error is the same type, but the
// cause is now the one from the lookup.
TEST(EnumerationJson, AnUnknownTextFailsWithTheArgumentErrorCarryingIt)
{
    // The Json value is built directly from the text, so no parsing is involved and the failure
    // comes from reading the value.
    const auto error = expectThrows<DeserializationError>(
        [] { fromJsonValue<GSplatErrorType>(core::Json("MeltedSplatError")); });
    EXPECT_EQ(error.typeName(), "GSplatErrorType");
    // The rejected text survives the wrapping unchanged in the root cause.
    EXPECT_EQ(std::string(rootCauseAs<core::ArgumentError>(error).what()), "MeltedSplatError");
}

} // namespace
} // namespace qh::schema
