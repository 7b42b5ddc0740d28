#pragma once
// A scene or an asset on the service, with the ids of its notable versions.

#include "core/date_time.h"
#include "model/collection_base.h"
#include "model/composable_status.h"
#include "model/creator_full.h"
#include "model/json_fwd.h"
#include "model/tag.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qh::model {

// The name is the service's own spelling.
struct ComposablExtras {
    bool realityBridge = false;

    static ComposablExtras fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const ComposablExtras&) const = default;
};

struct Composable {
    std::int64_t id = 0;
    std::string uid;
    std::string name;
    std::optional<std::string> description;
    ComposableStatus status;
    core::Instant createdAt{};
    core::Instant updatedAt{};
    CreatorBase owner;
    // Consumers that need the version to work on take the updating version when
    // there is one, else the current one; the record applies no such rule.
    std::optional<std::int64_t> currentComposableVersionId;
    std::optional<std::int64_t> updatingComposableVersionId;
    std::optional<std::int64_t> reprocessingComposableVersionId;
    std::optional<std::int64_t> previousComposableVersionId;
    std::optional<std::int64_t> workspaceId;
    ComposablExtras extras;
    std::vector<Tag> tags;
    bool inDefaultCollection = false;
    bool inFavouritesCollection = false;
    std::vector<CollectionBase> collections;
    std::int64_t takeCount = 0;
    std::int64_t completedTakeCount = 0;
    std::int64_t assetRenderCount = 0;
    bool editingEnabled = false;

    static Composable fromJson(const Json& j);
    // Read again after a live update merged `diff` into the object that
    // `previous` was read from: fromJson(merged), reading only the fields
    // whose keys the diff names.
    static Composable fromMerged(const Json& merged, const Json& diff, Composable previous);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const Composable&) const = default;
};

} // namespace qh::model
