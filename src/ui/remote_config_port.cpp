/*
 * Looks up fetched text entries in the status and provides the default port as a kept-alive
 * object.
 */
#include "ui/remote_config_port.h"

namespace qh::ui {

std::optional<std::string> RemoteConfigStatus::loadedText(std::string_view key) const
{
    if (!loaded() || !entries.is_object()) {
        return std::nullopt;
    }
    const auto it = entries.find(std::string(key));
    // A number under the key counts as missing, so the conversion below meets only strings.
    if (it == entries.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

const core::Provider<RemoteConfigPort> remoteConfigPortProvider{
    "remoteConfigPortProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<RemoteConfigPort>();
    }};

} // namespace qh::ui
