/*
 * Answers path and text queries by testing which alternative the variant holds, the two that carry
 * a path first. The path comes back as a reference into the state itself, so it must not be used
 * after that state is replaced or destroyed.
 */
#include "core/settings/scene_location_state.h"

namespace qh::core {

const std::string& SceneLocationState::defaultSceneLocationPath() const
{
    if (const auto* a = std::get_if<SceneLocationAuto>(&value)) {
        return a->defaultSceneLocationPath;
    }
    if (const auto* u = std::get_if<SceneLocationUserSelected>(&value)) {
        return u->defaultSceneLocationPath;
    }
    // Kept apart from the last case so that the message tells a failed look-up from a location not
    // yet known.
    if (isNotFound()) {
        throw SceneLocationUnavailable("Scene location not found");
    }
    throw SceneLocationUnavailable("Scene location not initialized");
}

std::string SceneLocationState::toString() const
{
    if (const auto* a = std::get_if<SceneLocationAuto>(&value)) {
        return "SceneLocationState.auto(defaultSceneLocationPath: " + a->defaultSceneLocationPath + ")";
    }
    if (const auto* u = std::get_if<SceneLocationUserSelected>(&value)) {
        return "SceneLocationState.userSelected(defaultSceneLocationPath: " + u->defaultSceneLocationPath + ")";
    }
    if (isNotFound()) {
        return "SceneLocationState.notFound()";
    }
    return "SceneLocationState.uninitialized()";
}

} // namespace qh::core
