/*
 * Reads the configuration state in two ways: as a text form that names the active alternative, and
 * as one looked-up key with a chain of fallbacks. Both functions work only on the state passed in.
 */
#include "app/services/remote_config_state.h"

#include "app/services/map_text.h"

namespace qh::app {

namespace {
// Joins lambdas into one callable, from which std::visit picks by alternative. An alternative
// added to the state without a lambda here stops the build.
template<class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template<class... F>
Overloaded(F...) -> Overloaded<F...>;
} // namespace

std::string toString(const RemoteConfigState& state)
{
    return std::visit(
        Overloaded{
            [](const RemoteConfigUninitialized&) { return std::string("RemoteConfigState.uninitialized()"); },
            [](const RemoteConfigDefaultsLoaded& s) {
                return "RemoteConfigState.defaultsLoaded(defaultEntries: " + mapText(s.defaultEntries) + ")";
            },
            [](const RemoteConfigLoaded& s) {
                return "RemoteConfigState.loaded(version: " + std::to_string(s.version) +
                       ", defaultEntries: " + mapText(s.defaultEntries) +
                       ", dataSource: " + backend::graphql::toString(s.dataSource) + ", entries: " +
                       mapText(s.entries) + ")";
            },
        },
        state);
}

std::string sceneHeaderTargetBuilderVersion(const RemoteConfigState& state)
{
    static const std::string kKey = "target_builder_version";
    auto text = [](const core::Json& map) -> const core::Json* {
        auto it = map.find(kKey);
        // A value that is not text counts as missing, so the get<std::string>() calls below cannot
        // hit a type mismatch. With the number 2 in the entries and "1.4.0" in the defaults, the
        // result is "1.4.0".
        return it != map.end() && it->is_string() ? &*it : nullptr;
    };
    if (const auto* loaded = std::get_if<RemoteConfigLoaded>(&state)) {
        if (const auto* v = text(loaded->entries)) {
            return v->get<std::string>();
        }
        if (const auto* v = text(loaded->defaultEntries)) {
            return v->get<std::string>();
        }
    } else if (const auto* defaults = std::get_if<RemoteConfigDefaultsLoaded>(&state)) {
        if (const auto* v = text(defaults->defaultEntries)) {
            return v->get<std::string>();
        }
    }
    return "1.0.0";
}

} // namespace qh::app
