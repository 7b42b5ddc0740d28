/*
 * Lays a held composable over a feed row and renders the state as text. Both methods depend on
 * whether a composable is held: without one, the row comes back unchanged and the text is the
 * not-synced form.
 */
#include "sync/holders/composable_state.h"

#include "core/date_time.h"

namespace qh::sync {

model::ComposablePeek ComposableState::livePeek(const model::ComposablePeek& peek) const
{
    const auto* s = synced();
    if (s == nullptr) {
        return peek;
    }
    const auto& c = s->data;
    auto row = peek;
    row.name = c.name;
    row.takeCount = c.takeCount;
    row.completedTakeCount = c.completedTakeCount;
    row.updatingComposableVersionId = c.updatingComposableVersionId;
    row.reprocessingComposableVersionId = c.reprocessingComposableVersionId;
    row.editingEnabled = c.editingEnabled;
    // This id is optional in the composable. When it is absent the row keeps its own, so a row at
    // version 7 stays at 7.
    if (c.currentComposableVersionId) {
        row.currentComposableVersionId = *c.currentComposableVersionId;
    }
    return row;
}

std::string ComposableState::toString() const
{
    return when([](const NotSynced& n) { return notSyncedText("ComposableState", n); },
                [](const Synced& s) {
                    return "ComposableState.synced(data: " + s.data.toString()
                           + ", loadSource: " + entity::toString(s.loadSource)
                           + ", loadTime: " + core::DateTimeHelpers::toIso8601(s.loadTime) + ")";
                });
}

} // namespace qh::sync
