#pragma once
// Where new scene folders are created and existing ones are searched: found
// automatically (<documents>/Quorvel/Scenes) or picked by the user, or not
// found (the picked folder is missing, the automatic one cannot be made).

#include "core/files/file_system_error.h"

#include <string>
#include <variant>

namespace qh::core {

struct SceneLocationUninitialized {
    friend bool operator==(const SceneLocationUninitialized&, const SceneLocationUninitialized&) = default;
};

// The picked folder does not exist (a drive unplugged, a share gone), or the
// automatic folder cannot be found or created.
struct SceneLocationNotFound {
    friend bool operator==(const SceneLocationNotFound&, const SceneLocationNotFound&) = default;
};

struct SceneLocationAuto {
    std::string defaultSceneLocationPath;
    friend bool operator==(const SceneLocationAuto&, const SceneLocationAuto&) = default;
};

struct SceneLocationUserSelected {
    std::string defaultSceneLocationPath;
    friend bool operator==(const SceneLocationUserSelected&, const SceneLocationUserSelected&) = default;
};

// The scene location cannot be used: not known yet, or not found. Its text is
// what the actions that need the location fail with.
struct SceneLocationUnavailable : FileSystemError {
    using FileSystemError::FileSystemError;
};

struct SceneLocationState {
    std::variant<SceneLocationUninitialized, SceneLocationNotFound, SceneLocationAuto, SceneLocationUserSelected> value;

    // A folder is known (auto or userSelected).
    bool isInitialized() const
    {
        return std::holds_alternative<SceneLocationAuto>(value)
               || std::holds_alternative<SceneLocationUserSelected>(value);
    }
    bool isNotFound() const { return std::holds_alternative<SceneLocationNotFound>(value); }

    // The folder of auto and userSelected; throws SceneLocationUnavailable
    // "Scene location not initialized" before the location is known and
    // "Scene location not found" when it is not found.
    const std::string& defaultSceneLocationPath() const;

    // "SceneLocationState.uninitialized()", "SceneLocationState.notFound()",
    // "SceneLocationState.auto(defaultSceneLocationPath: <path>)",
    // "SceneLocationState.userSelected(defaultSceneLocationPath: <path>)"
    std::string toString() const;

    friend bool operator==(const SceneLocationState&, const SceneLocationState&) = default;
};

} // namespace qh::core
