#pragma once
// The add-on requests answered from the entity holders: the cached
// composable of the account's cache, the summary of the version the add-on
// should see, the save that turns a scene saved in Blender into the next
// version, and the take feed from the take holders: the cached takes of the
// composable in the default status whose capture files are all in the store.
//
// HolderPluginUpdates is the version holders' push target: it pushes only
// when an add-on of that composable is connected, so a live update of a
// composable nobody has open in Blender never fails on the push.

#include "bridge/plugin_request_handlers.h"
#include "core/provider.h"
#include "sync/holders/plugin_updates.h"

#include <functional>
#include <memory>

namespace qh::core {
class RemoteConfigGetters;
}

namespace qh::bridge {

// The remote configuration's getters as the app layer has them at that
// moment (the take records read four reals from it).
using RemoteConfigSource = std::function<std::shared_ptr<core::RemoteConfigGetters>(core::ProviderContainer&)>;

class HolderRequestHandlers final : public PluginRequestHandlers {
public:
    HolderRequestHandlers(core::ProviderContainer& container, RemoteConfigSource remoteConfig)
        : m_container(container), m_remoteConfig(std::move(remoteConfig))
    {}

    QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) override;
    QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) override;
    QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable composable) override;
    QCoro::Task<void> saveComposable(CachedComposable composable, protocol::ComposableSaveRequest request) override;
    QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable composable,
                                                                protocol::TakeFeedRequest request) override;

private:
    core::ProviderContainer& m_container;
    RemoteConfigSource m_remoteConfig;
};

class HolderPluginUpdates final : public sync::PluginUpdates {
public:
    explicit HolderPluginUpdates(core::ProviderContainer& container) : m_container(container) {}
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId,
                                                 sync::ComposableVersionState state) override;
    bool anyConnectedTo(std::int64_t composableId) const override;

private:
    core::ProviderContainer& m_container;
};

// Installs the holder-backed request handlers and the push.
void useHolderBridge(core::ProviderContainer& container, RemoteConfigSource remoteConfig);

} // namespace qh::bridge
