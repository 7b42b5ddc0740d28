#include "core/settings/scene_location_state.h"

#include <stdexcept>

namespace qh::core {

const std::string& SceneLocationState::defaultSceneLocationPath() const
{
    if (const auto* a = std::get_if<SceneLocationAuto>(&value)) {
        return a->defaultSceneLocationPath;
    }
    if (const auto* u = std::get_if<SceneLocationUserSelected>(&value)) {
        return u->defaultSceneLocationPath;
    }
    throw std::runtime_error("Scene location not initialized");
}

std::string SceneLocationState::toString() const
{
    if (const auto* a = std::get_if<SceneLocationAuto>(&value)) {
        return "SceneLocationState.auto(defaultSceneLocationPath: " + a->defaultSceneLocationPath + ")";
    }
    if (const auto* u = std::get_if<SceneLocationUserSelected>(&value)) {
        return "SceneLocationState.userSelected(defaultSceneLocationPath: " + u->defaultSceneLocationPath + ")";
    }
    return "SceneLocationState.uninitialized()";
}

} // namespace qh::core
