#pragma once
// Where new scene folders are created and existing ones are searched: found
// automatically (<documents>/Quorvel/Scenes) or picked by the user.

#include <string>
#include <variant>

namespace qh::core {

struct SceneLocationUninitialized {
    friend bool operator==(const SceneLocationUninitialized&, const SceneLocationUninitialized&) = default;
};

struct SceneLocationAuto {
    std::string defaultSceneLocationPath;
    friend bool operator==(const SceneLocationAuto&, const SceneLocationAuto&) = default;
};

struct SceneLocationUserSelected {
    std::string defaultSceneLocationPath;
    friend bool operator==(const SceneLocationUserSelected&, const SceneLocationUserSelected&) = default;
};

struct SceneLocationState {
    std::variant<SceneLocationUninitialized, SceneLocationAuto, SceneLocationUserSelected> value;

    bool isInitialized() const { return !std::holds_alternative<SceneLocationUninitialized>(value); }

    // The folder of either initialized variant; throws std::runtime_error
    // "Scene location not initialized" before the location is known.
    const std::string& defaultSceneLocationPath() const;

    // "SceneLocationState.uninitialized()", "SceneLocationState.auto(defaultSceneLocationPath: <path>)",
    // "SceneLocationState.userSelected(defaultSceneLocationPath: <path>)"
    std::string toString() const;

    friend bool operator==(const SceneLocationState&, const SceneLocationState&) = default;
};

} // namespace qh::core
