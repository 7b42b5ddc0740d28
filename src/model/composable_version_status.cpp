/*
 * Holds the tables that map a build status to JSON and text, then the thin public functions that
 * hand those tables to the shared templates. A status is a union: the text under "status_type"
 * picks the alternative, and that alternative's field table reads the rest from the same object.
 * The building stage and the failure kind are enums looked up row by row. The specialisations
 * stand above the functions because a template must be specialised before its first use.
 */
#include "model/composable_version_status.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct EnumInfo<BuildingStage> {
    static constexpr std::string_view name = "BuildingStage";
    // A text that matches no row ends here, so a stage this table does not list reads as unknown
    // instead of failing the whole record.
    static constexpr BuildingStage fallback = BuildingStage::unknown;
    // Searched from the top, by wire text when reading and by value when writing. The middle
    // string goes into text forms: queudForProxyGeneration prints with that spelling but travels
    // as "QueuedForProxyGenerationComposableBuildingStage".
    static constexpr std::array<EnumCase<BuildingStage>, 8> cases{{
        {BuildingStage::building, "building", "BuildingComposableBuildingStage"},
        {BuildingStage::generatingProxy, "generatingProxy", "GeneratingProxyComposableBuildingStage"},
        {BuildingStage::queudForProxyGeneration, "queudForProxyGeneration",
         "QueuedForProxyGenerationComposableBuildingStage"},
        {BuildingStage::queuedForBuilding, "queuedForBuilding", "QueuedForBuildingComposableBuildingStage"},
        {BuildingStage::testing, "testing", "TestingComposableBuildingStage"},
        {BuildingStage::queuedForSplatGeneration, "queuedForSplatGeneration",
         "QueuedForSplatGenerationComposableBuildingStage"},
        {BuildingStage::generatingSplat, "generatingSplat", "GeneratingSplatComposableBuildingStage"},
        {BuildingStage::unknown, "unknown", "Unknown"},
    }};
};

template<>
struct EnumInfo<ComposableVersionFailed> {
    static constexpr std::string_view name = "ComposableVersionFailed";
    static constexpr ComposableVersionFailed fallback = ComposableVersionFailed::unknown;
    // Matching skips the fallback row, so its "Unknown" serves for writing; a received "Unknown"
    // still ends at the same value by falling through.
    static constexpr std::array<EnumCase<ComposableVersionFailed>, 7> cases{{
        {ComposableVersionFailed::sceneBuild, "sceneBuild", "SceneBuildComposableVersionFailed"},
        {ComposableVersionFailed::assetBuild, "assetBuild", "AssetBuildComposableVersionFailed"},
        {ComposableVersionFailed::proxyBuild, "proxyBuild", "ProxyBuildComposableVersionFailed"},
        {ComposableVersionFailed::queueTimeout, "queueTimeout", "QueueTimeoutComposableVersionFailed"},
        {ComposableVersionFailed::assetTest, "assetTest", "AssetTestComposableVersionFailed"},
        {ComposableVersionFailed::splatGeneration, "splatGeneration", "SplatGenerationComposableVersionFailed"},
        {ComposableVersionFailed::unknown, "unknown", "Unknown"},
    }};
};

template<>
struct RecordInfo<ComposableVersionStatusBuilding> {
    // No name is given because errors use the union's: a building status without a stage fails
    // with "ComposableVersionStatus.stage: missing".
    static constexpr auto fields = std::make_tuple(field("stage", &ComposableVersionStatusBuilding::stage));
};
template<>
struct RecordInfo<ComposableVersionStatusFailed> {
    // The error is required. A missing or null message or stack_trace leaves the member empty, and
    // an empty one is written as null.
    static constexpr auto fields = std::make_tuple(field("error", &ComposableVersionStatusFailed::error),
                                                   field("message", &ComposableVersionStatusFailed::message),
                                                   field("stack_trace", &ComposableVersionStatusFailed::stackTrace));
};

template<>
struct UnionInfo<ComposableVersionStatus> {
    static constexpr std::string_view name = "ComposableVersionStatus";
    static constexpr std::string_view key = "status_type";
    // An index into both the cases and the variant's alternatives, so it must change if an
    // alternative is inserted before the last one.
    static constexpr std::size_t fallback = 5;
    // Row i describes alternative i of the union. Only the number of rows is checked at compile
    // time, so two swapped rows would read one status as another.
    static constexpr std::array<CaseName, 6> cases{{
        {"defaultStatus", "DefaultComposableVersionStatus"},
        {"deletedStatus", "DeletedComposableVersionStatus"},
        {"buildingStatus", "BuildingComposableVersionStatus"},
        {"cancelled", "CancelledComposableVersionStatus"},
        {"failed", "FailedComposableVersionStatus"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

BuildingStage buildStageFromString(std::string_view text) { return detail::enumFromWire<BuildingStage>(text); }
std::string_view buildStageToString(BuildingStage stage) { return detail::enumToWire(stage); }
ComposableVersionFailed failureFromString(std::string_view text)
{
    return detail::enumFromWire<ComposableVersionFailed>(text);
}
std::string_view failureToString(ComposableVersionFailed failure) { return detail::enumToWire(failure); }

// The generic enum reader finds this by argument-dependent lookup; the type_identity tag selects
// the enum, since overloads cannot differ by return type alone.
BuildingStage fromWire(std::string_view text, std::type_identity<BuildingStage>) { return buildStageFromString(text); }
std::string_view toWire(BuildingStage stage) { return detail::enumToWire(stage); }
std::string toString(BuildingStage stage) { return detail::enumText(stage); }
ComposableVersionFailed fromWire(std::string_view text, std::type_identity<ComposableVersionFailed>)
{
    return failureFromString(text);
}
std::string_view toWire(ComposableVersionFailed failure) { return detail::enumToWire(failure); }
std::string toString(ComposableVersionFailed failure) { return detail::enumText(failure); }

std::string_view ComposableVersionStatus::defaultWire(std::size_t i)
{
    return detail::unionDefaultWire<ComposableVersionStatus>(i);
}
ComposableVersionStatus ComposableVersionStatus::fromJson(const Json& j)
{
    // An unlisted tag such as "X" selects alternative 5 with "X" passed on as its discriminator; a
    // missing or null tag passes "unknown", and a tag that is not a string throws.
    return detail::readUnion<ComposableVersionStatus>(j);
}
Json ComposableVersionStatus::toJson() const { return detail::writeUnion(*this); }
std::string ComposableVersionStatus::toString() const { return detail::unionText(*this); }

} // namespace qh::model
