#pragma once
// A delta update of the event channel: the result diff that is deep-merged
// into an entity's cached JSON, with the correlation id and the entity's id
// the channel sent it with (a holder of that id applies it).

#include "core/json.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qh::entity {

struct DeltaUpdate {
    // NOLINTNEXTLINE(google-explicit-constructor): a bare diff is an update
    DeltaUpdate(core::Json diff) : resultDiff(std::move(diff)) {}
    DeltaUpdate(std::string correlation, std::int64_t entityId, core::Json diff)
        : correlationId(std::move(correlation)), id(entityId), resultDiff(std::move(diff))
    {}

    std::string correlationId;
    std::int64_t id = 0;
    core::Json resultDiff = core::Json::object();
    bool operator==(const DeltaUpdate&) const = default;
};

} // namespace qh::entity
