#pragma once
// Feed rows of the scenes and assets screens, and the entries of a
// composable's version list.

#include "core/date_time.h"
#include "model/composable_status.h"
#include "model/composable_version_status.h"
#include "model/json_fwd.h"
#include "model/tag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qh::model {

struct ComposableVersionPeek {
    std::int64_t id = 0;
    core::Instant updatedAt{};

    // A value of the ComposableVersionPeek fragment ("id", "updated_at").
    static ComposableVersionPeek fromGql(const Json& row);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableVersionPeek&) const = default;
};

// Built from the composable feed's GraphQL rows; it has no JSON form.
struct ComposablePeek {
    std::int64_t id = 0;
    std::string uid;
    core::Instant updatedAt{};
    core::Instant createdAt{};
    std::string name;
    std::vector<TagPeek> assetTags;
    std::int64_t currentComposableVersionId = 0;
    std::optional<std::int64_t> updatingComposableVersionId;
    std::optional<std::int64_t> reprocessingComposableVersionId;
    std::optional<ComposableVersionPeek> currentComposableVersion;
    std::optional<ComposableVersionPeek> updatingComposableVersion;
    std::optional<ComposableVersionPeek> reprocessingComposableVersion;
    std::int64_t takeCount = 0;
    std::int64_t completedTakeCount = 0;
    bool inDefaultCollection = false;
    bool inFavouritesCollection = false;
    bool realityBridge = false;
    std::optional<std::string> thumbnailDownloadUrl;
    std::optional<std::string> backgroundHex;
    bool hasAudio = false;
    bool hasAnimations = false;
    std::optional<ComposableLicenseType> licenseType; // none when the row has no licence text
    bool editingEnabled = false;
    std::string ownerUid;

    // A value of the ComposablePeek fragment, whatever item carries it. A time
    // that does not parse fails with a format error.
    static ComposablePeek fromGql(const Json& row);

    // The version peeks present, in the order current, updating, reprocessing.
    std::vector<ComposableVersionPeek> versionPeeks() const;

    std::string toString() const;
    bool operator==(const ComposablePeek&) const = default;
};

struct ComposableVersionPeekV2 {
    std::int64_t id = 0;
    std::string uid;
    core::Instant updatedAt{};
    core::Instant createdAt{};
    std::int64_t contentVersion = 0;
    ComposableVersionStatus status;

    static ComposableVersionPeekV2 fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposableVersionPeekV2&) const = default;
};

} // namespace qh::model
