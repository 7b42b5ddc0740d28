/*
 * Turns a take's state into one line of text, in a not-synced or a synced form; the synced one
 * writes "null" where it holds no error.
 */
#include "media/take_state.h"

namespace qh::media {

std::string TakeState::toString() const
{
    return when([](const NotSynced& n) { return notSyncedText("TakeState", n); },
                [](const Synced& s) {
                    return "TakeState.synced(data: " + s.data.toString()
                           + ", error: " + (s.error ? s.error->toString() : std::string("null"))
                           + ", loadSource: " + entity::toString(s.loadSource)
                           + ", loadTime: " + core::DateTimeHelpers::toIso8601(s.loadTime) + ")";
                });
}

} // namespace qh::media
