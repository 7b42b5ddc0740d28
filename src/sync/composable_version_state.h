#pragma once
// The local life-cycle state of one composable version: whether its record is
// held and where it came from, whether its files are downloaded and its scene
// folder extracted, which long operation runs on it, and the last failure.

#include "core/date_time.h"
#include "model/composable_version.h"
#include "sync/load_policy.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qh::sync {

// The last failed operation on a version.
struct CVFailure {
    enum class Kind { buildingFailure, retryFailure, cancelFailure, updateFailure, extractingFailure };

    Kind kind = Kind::buildingFailure;
    std::string message;
    Instant timestamp{};

    static CVFailure buildingFailure(std::string message, Instant at) { return {Kind::buildingFailure, std::move(message), at}; }
    static CVFailure retryFailure(std::string message, Instant at) { return {Kind::retryFailure, std::move(message), at}; }
    static CVFailure cancelFailure(std::string message, Instant at) { return {Kind::cancelFailure, std::move(message), at}; }
    static CVFailure updateFailure(std::string message, Instant at) { return {Kind::updateFailure, std::move(message), at}; }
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

// A failure pair of a notSynced state: the user text and when it happened.
struct SyncError {
    std::string message;
    Instant time{};
    bool operator==(const SyncError&) const = default;
};

namespace cv_state {

struct NotSynced {
    std::optional<SyncError> error;
    bool operator==(const NotSynced&) const = default;
};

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

class ComposableVersionState {
public:
    using NotSynced = cv_state::NotSynced;
    using Synced = cv_state::Synced;
    using Building = cv_state::Building;
    using BuildingDelta = cv_state::BuildingDelta;
    using Updating = cv_state::Updating;
    using Extracting = cv_state::Extracting;
    using Retrying = cv_state::Retrying;
    using Cancelling = cv_state::Cancelling;
    using Value = std::variant<NotSynced, Synced, Building, BuildingDelta, Updating, Extracting, Retrying, Cancelling>;

    ComposableVersionState() = default;
    template<class C>
        requires std::is_constructible_v<Value, C&&>
    ComposableVersionState(C&& c) // NOLINT(google-explicit-constructor): a variant is a value of its union
        : m_value(std::forward<C>(c))
    {
    }

    const Value& value() const { return m_value; }
    template<class C>
    bool is() const
    {
        return std::holds_alternative<C>(m_value);
    }
    template<class C>
    const C* getIf() const
    {
        return std::get_if<C>(&m_value);
    }

    // The version the state is about; none for notSynced.
    const model::ComposableVersion* data() const;

    // A long operation runs on the version (building, building a delta,
    // updating, extracting, cancelling): updates and fetches leave it alone.
    bool isOperationRunning() const;

    // "ComposableVersionState.<variant>(<field>: <value>, ...)"
    std::string toString() const;

    bool operator==(const ComposableVersionState&) const = default;

private:
    Value m_value;
};

} // namespace qh::sync
