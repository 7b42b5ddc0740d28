#pragma once
// The state of one take as its holder keeps it.

#include "core/date_time.h"
#include "entity/entity_state.h"
#include "entity/failure.h"
#include "entity/load_policy.h"
#include "model/take.h"

#include <optional>
#include <string>

namespace qh::media {

namespace t_state {
struct Synced {
    model::Take data;
    // Nothing sets it: a failed fetch moves the take to notSynced.
    std::optional<entity::Failure> error;
    entity::LoadSource loadSource;
    core::Instant loadTime{};
    bool operator==(const Synced&) const = default;
};
} // namespace t_state

class TakeState : public entity::EntityState<t_state::Synced> {
public:
    using EntityState::EntityState;

    // "TakeState.notSynced(error: ...)",
    // "TakeState.synced(data: ..., error: ..., loadSource: ..., loadTime: ...)"
    std::string toString() const;
    bool operator==(const TakeState&) const = default;
};

} // namespace qh::media
