/*
 * Declares the build status as a tagged union of six plain structs, with two enums carried inside
 * the building and failed cases. fromJson picks the case from the tag and fills its members,
 * toJson writes the members followed by the tag, and toString gives a text form. The free
 * fromWire, toWire and toString overloads are what the generic JSON code calls for an enum member,
 * so each enum needs all three.
 */
#pragma once
// The service's build status of a composable version.

#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// Travels as one text and keeps none: an unlisted text reads as `unknown`,
// written as "Unknown". The spelling of queudForProxyGeneration is the one the
// rest of the app matches on.
enum class BuildingStage {
    building,
    generatingProxy,
    queudForProxyGeneration,
    queuedForBuilding,
    testing,
    queuedForSplatGeneration,
    generatingSplat,
    unknown,
};

// As with BuildingStage, an unlisted text reads as unknown and is written as "Unknown".
enum class ComposableVersionFailed {
    sceneBuild,
    assetBuild,
    proxyBuild,
    queueTimeout,
    assetTest,
    splatGeneration,
    unknown,
};

BuildingStage buildStageFromString(std::string_view text);
std::string_view buildStageToString(BuildingStage stage);
ComposableVersionFailed failureFromString(std::string_view text);
std::string_view failureToString(ComposableVersionFailed failure);

BuildingStage fromWire(std::string_view text, std::type_identity<BuildingStage>);
std::string_view toWire(BuildingStage stage);
std::string toString(BuildingStage stage); // "BuildingStage.testing()"
ComposableVersionFailed fromWire(std::string_view text, std::type_identity<ComposableVersionFailed>);
std::string_view toWire(ComposableVersionFailed failure);
std::string toString(ComposableVersionFailed failure);

struct ComposableVersionStatusDefault {
    bool operator==(const ComposableVersionStatusDefault&) const = default;
};
struct ComposableVersionStatusDeleted {
    bool operator==(const ComposableVersionStatusDeleted&) const = default;
};
struct ComposableVersionStatusBuilding {
    // This initial value does not stand in for a missing key: reading a building status without
    // "stage" throws.
    BuildingStage stage = BuildingStage::unknown;
    bool operator==(const ComposableVersionStatusBuilding&) const = default;
};
struct ComposableVersionStatusCancelled {
    bool operator==(const ComposableVersionStatusCancelled&) const = default;
};
struct ComposableVersionStatusFailed {
    ComposableVersionFailed error = ComposableVersionFailed::unknown;
    // Empty when the key is missing or null; an empty string counts as present.
    std::optional<std::string> message;
    std::optional<std::string> stackTrace;
    bool operator==(const ComposableVersionStatusFailed&) const = default;
};
// Holds no members, so the other keys of an unrecognised status are not carried into toJson.
struct ComposableVersionStatusUnknown {
    bool operator==(const ComposableVersionStatusUnknown&) const = default;
};

// Keyed by "status_type".
struct ComposableVersionStatus
    : TaggedUnion<ComposableVersionStatus, ComposableVersionStatusDefault, ComposableVersionStatusDeleted,
                  ComposableVersionStatusBuilding, ComposableVersionStatusCancelled, ComposableVersionStatusFailed,
                  ComposableVersionStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    // The index follows the order of the union's template arguments: 0 is the default status, 5
    // the unknown one.
    static std::string_view defaultWire(std::size_t caseIndex);
    static ComposableVersionStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

} // namespace qh::model
