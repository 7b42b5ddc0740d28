#pragma once
// The local life-cycle state of one composable version: whether its record is
// held and where it came from, whether its files are downloaded and its scene
// folder extracted, which long operation runs on it, and the last failure.

#include "core/date_time.h"
#include "model/composable_version.h"
#include "sync/holders/entity_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qh::sync {

// The last failed operation on a version.
struct CVFailure {
    enum class Kind { buildingFailure, retryFailure, cancelFailure, updateFailure, extractingFailure };

    Kind kind = Kind::buildingFailure;
    std::string message;
    Instant timestamp{};

    static CVFailure buildingFailure(std::string message, Instant at)
    {
        return {Kind::buildingFailure, std::move(message), at};
    }
    static CVFailure retryFailure(std::string message, Instant at)
    {
        return {Kind::retryFailure, std::move(message), at};
    }
    static CVFailure cancelFailure(std::string message, Instant at)
    {
        return {Kind::cancelFailure, std::move(message), at};
    }
    static CVFailure updateFailure(std::string message, Instant at)
    {
        return {Kind::updateFailure, std::move(message), at};
    }
    static CVFailure extractingFailure(std::string message, Instant at)
    {
        return {Kind::extractingFailure, std::move(message), at};
    }

    // "Building Error", "Retry Error", ... as the scene detail shows it.
    std::string_view title() const;
    // "CVFailure.<variant>(message: <message>, timestamp: <timestamp>)"
    std::string toString() const;
    bool operator==(const CVFailure&) const = default;
};

namespace cv_state {

struct Synced {
    model::ComposableVersion data;
    LoadSource loadSource;
    Instant loadTime{};
    bool downloaded = false;
    bool extracted = false;
    bool wasLocalBuilding = false;
    std::optional<CVFailure> failure;
    bool operator==(const Synced&) const = default;
};

struct Building {
    model::ComposableVersion data;
    bool operator==(const Building&) const = default;
};

struct BuildingDelta {
    double progress = 0;
    std::string progressMessage;
    std::string progressDescription;
    model::ComposableVersion data;
    bool operator==(const BuildingDelta&) const = default;
};

struct Updating {
    double progress = 0;
    model::ComposableVersion data;
    bool operator==(const Updating&) const = default;
};

struct Extracting {
    model::ComposableVersion data;
    bool operator==(const Extracting&) const = default;
};

struct Retrying {
    model::ComposableVersion data;
    bool operator==(const Retrying&) const = default;
};

struct Cancelling {
    model::ComposableVersion data;
    bool operator==(const Cancelling&) const = default;
};

} // namespace cv_state

class ComposableVersionState
    : public entity::EntityState<cv_state::Synced, cv_state::Building, cv_state::BuildingDelta, cv_state::Updating,
                                 cv_state::Extracting, cv_state::Retrying, cv_state::Cancelling> {
public:
    using Building = cv_state::Building;
    using BuildingDelta = cv_state::BuildingDelta;
    using Updating = cv_state::Updating;
    using Extracting = cv_state::Extracting;
    using Retrying = cv_state::Retrying;
    using Cancelling = cv_state::Cancelling;

    using EntityState::EntityState;

    // A long operation runs on the version (building, building a delta,
    // updating, extracting, cancelling): updates and fetches leave it alone.
    bool isOperationRunning() const;

    // "ComposableVersionState.<variant>(<field>: <value>, ...)"
    std::string toString() const;

    bool operator==(const ComposableVersionState&) const = default;
};

} // namespace qh::sync
