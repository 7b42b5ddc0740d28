#pragma once
// The tabs of a scene detail. Held in memory only; its JSON form exists for
// the text and log forms of the states that carry it.

#include "core/json.h"

#include <string>

namespace qh::ui {

struct SceneDetailTabMode {
    enum class Kind { takes, renders, sceneFiles };
    Kind kind = Kind::takes;

    static SceneDetailTabMode takes() { return {Kind::takes}; }
    static SceneDetailTabMode renders() { return {Kind::renders}; }
    static SceneDetailTabMode sceneFiles() { return {Kind::sceneFiles}; }

    // {"runtimeType": "takes" | "renders" | "sceneFiles"}; anything else fails.
    static SceneDetailTabMode fromJson(const core::Json& j);
    core::Json toJson() const;
    // "SceneDetailTabMode.takes()"
    std::string toString() const;
    bool operator==(const SceneDetailTabMode&) const = default;
};

} // namespace qh::ui
