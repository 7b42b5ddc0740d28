#pragma once
// The state of one render as its holder keeps it.

#include "core/date_time.h"
#include "entity/entity_state.h"
#include "entity/load_policy.h"
#include "model/render.h"

#include <string>

namespace qh::media {

namespace r_state {
struct Synced {
    model::Render data;
    entity::LoadSource loadSource;
    core::Instant loadTime{};
    bool operator==(const Synced&) const = default;
};
} // namespace r_state

class RenderState : public entity::EntityState<r_state::Synced> {
public:
    using EntityState::EntityState;

    // "RenderState.notSynced(error: ...)", "RenderState.synced(data: ..., loadSource: ..., loadTime: ...)"
    std::string toString() const;
    bool operator==(const RenderState&) const = default;
};

} // namespace qh::media
