#pragma once
// The state of one composable as its holder keeps it.

#include "core/date_time.h"
#include "model/composable.h"
#include "model/composable_peek.h"
#include "sync/holders/entity_names.h"

#include <string>

namespace qh::sync {

namespace c_state {
struct Synced {
    model::Composable data;
    LoadSource loadSource;
    Instant loadTime{};
    bool operator==(const Synced&) const = default;
};
} // namespace c_state

class ComposableState : public entity::EntityState<c_state::Synced> {
public:
    using EntityState::EntityState;

    // The feed row with the held composable's live fields laid over it; the
    // row itself when nothing is held.
    model::ComposablePeek livePeek(const model::ComposablePeek& peek) const;

    // "ComposableState.notSynced(error: ...)", "ComposableState.synced(data: ..., ...)"
    std::string toString() const;
    bool operator==(const ComposableState&) const = default;
};

} // namespace qh::sync
