/*
 * Turns a render's state into one line of text, in one form while not synced and in another, with
 * record, source and load time, once synced.
 */
#include "media/render_state.h"

namespace qh::media {

std::string RenderState::toString() const
{
    return when([](const NotSynced& n) { return notSyncedText("RenderState", n); },
                [](const Synced& s) {
                    return "RenderState.synced(data: " + s.data.toString()
                           + ", loadSource: " + entity::toString(s.loadSource)
                           + ", loadTime: " + core::DateTimeHelpers::toIso8601(s.loadTime) + ")";
                });
}

} // namespace qh::media
