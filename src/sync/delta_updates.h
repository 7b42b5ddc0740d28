#pragma once
// Delta updates of the event channel: the result diff that is deep-merged
// into an entity's cached JSON.

#include "core/json.h"

#include <cstdint>
#include <string>

namespace qh::sync {

struct ComposableVersionDeltaUpdate {
    std::string correlationId;
    std::int64_t composableVersionId = 0;
    core::Json resultDiff = core::Json::object();
    bool operator==(const ComposableVersionDeltaUpdate&) const = default;
};

struct ComposableDeltaUpdate {
    std::string correlationId;
    std::int64_t composableId = 0;
    core::Json resultDiff = core::Json::object();
    bool operator==(const ComposableDeltaUpdate&) const = default;
};

} // namespace qh::sync
