#pragma once
// The add-on requests answered from the entity holders: the cached
// composable of the account's cache, the summary of the version the add-on
// should see, and the save that turns a scene saved in Blender into the next
// version. The take feed still answers as an empty take cache does: the take
// holders are not here yet.
//
// HolderPluginUpdates is the version holders' push target: it pushes only
// when an add-on of that composable is connected, so a live update of a
// composable nobody has open in Blender never fails on the push.

#include "bridge/plugin_request_handlers.h"
#include "core/provider.h"
#include "sync/holders/plugin_updates.h"

namespace qh::bridge {

class HolderRequestHandlers final : public PluginRequestHandlers {
public:
    explicit HolderRequestHandlers(core::ProviderContainer& container) : m_container(container) {}

    QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) override;
    QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) override;
    QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable composable) override;
    QCoro::Task<void> saveComposable(CachedComposable composable, protocol::ComposableSaveRequest request) override;
    QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable composable,
                                                                protocol::TakeFeedRequest request) override;

private:
    core::ProviderContainer& m_container;
};

class HolderPluginUpdates final : public sync::PluginUpdates {
public:
    explicit HolderPluginUpdates(core::ProviderContainer& container) : m_container(container) {}
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId,
                                                 sync::ComposableVersionState state) override;

private:
    core::ProviderContainer& m_container;
};

// Installs the holder-backed request handlers and the push.
void useHolderBridge(core::ProviderContainer& container);

} // namespace qh::bridge
