#pragma once
// What the bridge asks of the entity holders when an add-on's request needs
// data: the cached composable, its summary, the save, the take feed. The
// controller owns the protocol around these calls (state checks, guards,
// log lines, replies); an implementation owns the holders and the cache.
//
// A seam: the app's composition root installs the handlers (useBridge).
// UncachedRequestHandlers answers as an empty cache does: every composable
// is unknown.

#include "bridge/protocol/composable_messages.h"
#include "bridge/protocol/take_messages.h"
#include "core/provider.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::bridge {

// The cached composable record: only its id and name are used.
struct CachedComposable {
    std::int64_t id = 0;
    std::string name;
    bool operator==(const CachedComposable&) const = default;
};

// A take feed failed before its takes were looked at (the composable or its
// current version could not be had).
struct TakeFeedComposableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class PluginRequestHandlers {
public:
    virtual ~PluginRequestHandlers() = default;

    virtual QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) = 0;
    virtual QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) = 0;

    // The summary of the version the add-on should see; throws on failure.
    virtual QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable composable) = 0;
    // Checks the save and starts it without waiting for it; throws when the
    // save is refused.
    virtual QCoro::Task<void> saveComposable(CachedComposable composable, protocol::ComposableSaveRequest request) = 0;
    // The downloaded takes, in any order. Throws TakeFeedComposableError when
    // the composable or its current version cannot be had, anything else when
    // the takes cannot be listed.
    virtual QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable composable,
                                                                        protocol::TakeFeedRequest request) = 0;
};

class UncachedRequestHandlers final : public PluginRequestHandlers {
public:
    QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) override;
    QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) override;
    QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable composable) override;
    QCoro::Task<void> saveComposable(CachedComposable composable, protocol::ComposableSaveRequest request) override;
    QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable composable,
                                                                protocol::TakeFeedRequest request) override;
};

extern const core::Provider<PluginRequestHandlers> pluginRequestHandlersProvider;

} // namespace qh::bridge
