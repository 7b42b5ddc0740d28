#pragma once
// The state of remote configuration: nothing yet, the defaults shipped with
// the app, or a fetched version on top of those defaults.

#include "backend/graphql/operation.h"
#include "core/json.h"

#include <cstdint>
#include <string>
#include <variant>

namespace qh::app {

struct RemoteConfigUninitialized {
    friend bool operator==(const RemoteConfigUninitialized&, const RemoteConfigUninitialized&) = default;
};

struct RemoteConfigDefaultsLoaded {
    core::Json defaultEntries = core::Json::object();
    friend bool operator==(const RemoteConfigDefaultsLoaded&, const RemoteConfigDefaultsLoaded&) = default;
};

struct RemoteConfigLoaded {
    std::int64_t version = 0;
    core::Json defaultEntries = core::Json::object();
    backend::graphql::DataSource dataSource = backend::graphql::DataSource::network;
    core::Json entries = core::Json::object();
    friend bool operator==(const RemoteConfigLoaded&, const RemoteConfigLoaded&) = default;
};

// ordered_json compares objects entry by entry, in order.
using RemoteConfigState = std::variant<RemoteConfigUninitialized, RemoteConfigDefaultsLoaded, RemoteConfigLoaded>;

// "RemoteConfigState.loaded(version: 3, defaultEntries: {...}, dataSource: network, entries: {...})"
std::string toString(const RemoteConfigState& state);

// The builder version that assets are expected to carry, as the scenes tab's
// header reads it: the loaded entries, else the defaults, else "1.0.0".
std::string sceneHeaderTargetBuilderVersion(const RemoteConfigState& state);

} // namespace qh::app
