#pragma once
// The bottom layer of the flow view: an invisible element that creates the
// app's long-lived services at start, in a fixed order, and keeps them alive
// for the whole run by watching their providers.

#include "core/provider.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qh::app {

struct KeepAliveEntry {
    std::string name;
    // Watches the provider and returns the handle that keeps it alive;
    // onChange runs on each change of the watched state.
    std::function<std::shared_ptr<void>(core::ProviderContainer&, std::function<void()> onChange)> watch;
};

template<typename T>
KeepAliveEntry keepAlive(const core::Provider<T>& provider)
{
    return {provider.name, [&provider](core::ProviderContainer& c, std::function<void()> onChange) {
                return std::static_pointer_cast<void>(
                    std::make_shared<core::Watch<T>>(c.watch(provider, std::move(onChange))));
            }};
}

// The services the flow view keeps alive, in the order they are created:
// local settings, the Blender executable and the two add-ons, the default
// scene location, the verification channel of the QR-code sign-in, the
// dependency-store clean-up, the asset unpacker, the GraphQL cache's storage
// repository, the temporary folder and the plugin bridge (it listens from
// start-up, signed in or not). The event channel takes its place after the
// scene location once it is built.
std::vector<KeepAliveEntry> defaultWatchList();

class KeepAliveWatcher : public QWidget {
    Q_OBJECT
public:
    KeepAliveWatcher(core::ProviderContainer& container, std::vector<KeepAliveEntry> entries,
                     QWidget* parent = nullptr);
    ~KeepAliveWatcher() override;

    // How often a watched state changed: the only thing such a change rebuilds.
    int rebuilds() const { return m_rebuilds; }
    std::size_t watching() const { return m_handles.size(); }

private:
    std::vector<std::shared_ptr<void>> m_handles;
    int m_rebuilds = 0;
};

} // namespace qh::app
