/*
 * Converts a tab mode to and from its tagged JSON and text forms, with nameOf as the one source of
 * names for both directions, so fromJson accepts whatever toJson writes.
 */
#include "ui/screens/scenes/scene_detail_tab_mode.h"

#include <stdexcept>

namespace qh::ui {

namespace {

const char* nameOf(SceneDetailTabMode::Kind kind)
{
    switch (kind) {
    case SceneDetailTabMode::Kind::takes:
        return "takes";
    case SceneDetailTabMode::Kind::renders:
        return "renders";
    case SceneDetailTabMode::Kind::sceneFiles:
        return "sceneFiles";
    }
    // Reached only by a value outside the enum.
    return "takes";
}

} // namespace

SceneDetailTabMode SceneDetailTabMode::fromJson(const core::Json& j)
{
    // The tests run in this order so that the key is read only from an object that has it.
    if (!j.is_object() || !j.contains("runtimeType") || !j["runtimeType"].is_string()) {
        throw std::invalid_argument("SceneDetailTabMode: runtimeType missing");
    }
    const auto name = j["runtimeType"].get<std::string>();
    // A kind left out of this list could be written but not read back.
    for (Kind k : {Kind::takes, Kind::renders, Kind::sceneFiles}) {
        if (name == nameOf(k)) {
            return {k};
        }
    }
    throw std::invalid_argument("SceneDetailTabMode: unknown runtimeType " + name);
}

core::Json SceneDetailTabMode::toJson() const
{
    return core::Json{{"runtimeType", nameOf(kind)}};
}

std::string SceneDetailTabMode::toString() const
{
    return std::string("SceneDetailTabMode.") + nameOf(kind) + "()";
}

} // namespace qh::ui
