/*
 * Reads the two-way composable state without changing it: hands out the held data, lays it over a
 * feed row, and renders the state as text for logs.
 */
#include "sync/composable_state.h"

#include "core/date_time.h"

namespace qh::sync {

// The pointer aims into this object's own variant, so it must not be kept past a change of state;
// it is null when not synced.
const model::Composable* ComposableState::data() const
{
    const auto* synced = getIf<Synced>();
    return synced != nullptr ? &synced->data : nullptr;
}

model::ComposablePeek ComposableState::livePeek(const model::ComposablePeek& peek) const
{
    const auto* synced = getIf<Synced>();
    if (synced == nullptr) {
        return peek;
    }
    const auto& c = synced->data;
    auto row = peek;
    row.name = c.name;
    row.takeCount = c.takeCount;
    row.completedTakeCount = c.completedTakeCount;
    row.updatingComposableVersionId = c.updatingComposableVersionId;
    row.reprocessingComposableVersionId = c.reprocessingComposableVersionId;
    row.editingEnabled = c.editingEnabled;
    // A held composable with no current version leaves the row's own version id in place instead
    // of clearing it.
    if (c.currentComposableVersionId) {
        row.currentComposableVersionId = *c.currentComposableVersionId;
    }
    return row;
}

std::string ComposableState::toString() const
{
    if (const auto* synced = getIf<Synced>()) {
        return "ComposableState.synced(data: " + synced->data.toString() + ", loadSource: " +
               sync::toString(synced->loadSource) + ", loadTime: " +
               core::DateTimeHelpers::toIso8601(synced->loadTime) + ")";
    }
    // With Synced ruled out above, NotSynced is the alternative left, so std::get finds it.
    const auto& error = std::get<NotSynced>(m_value).error;
    return "ComposableState.notSynced(error: " +
           (error ? "(" + error->message + ", " + core::DateTimeHelpers::toIso8601(error->time) + ")"
                  : std::string("null")) +
           ")";
}

} // namespace qh::sync
