#pragma once
// Remote configuration: defaults shipped with the app, replaced key by key by
// the latest version the service publishes, read through typed getters.
//
// The controller follows the account: when a creator is signed in it loads
// the defaults and fetches (cache and network, then the network alone when
// the first answer came from the cache); when the user signs out it
// invalidates its own provider, so the next reader starts from scratch.
// Getters never fail: a missing key or a value that does not convert gives
// 0.0, 0 or the empty text, with a log line.

#include "app/services/account_phase.h"
#include "app/services/remote_config_state.h"
#include "core/provider.h"
#include "core/remote_config_getters.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

namespace qh::app {

class RemoteConfigRepository;

// The resource path of the defaults asset.
extern const char* const kRemoteConfigDefaultsAsset;

// Reads the text of the defaults asset; throws when it cannot.
std::string readRemoteConfigDefaultsAsset();

class RemoteConfigController : public core::StateHolder<RemoteConfigState>, public core::RemoteConfigGetters {
public:
    using DefaultsLoader = std::function<std::string()>;

    // `invalidateSelf` replaces this controller in its container (called on sign-out).
    RemoteConfigController(std::shared_ptr<RemoteConfigRepository> repository, DefaultsLoader defaults,
                           std::function<void()> invalidateSelf);

    // The sign-in listener; the provider subscribes it with the current value.
    void onAccountPhase(AccountPhase phase);

    double getDouble(std::string_view key) const override;
    std::int64_t getInt(std::string_view key) const override;
    std::string getString(std::string_view key) const override;

private:
    QCoro::Task<void> initialize();
    QCoro::Task<backend::graphql::OperationResponse> fetch(backend::graphql::FetchPolicy policy);
    // Throws when the answer does not form a configuration.
    void apply(const backend::graphql::OperationResponse& response);
    QCoro::Task<void> refetchFromNetwork();
    template<typename T, typename Read>
    T lookup(std::string_view key, T fallback, Read read) const;

    std::shared_ptr<RemoteConfigRepository> m_repository;
    DefaultsLoader m_loadDefaults;
    std::function<void()> m_invalidateSelf;
    core::Json m_defaults = core::Json::object();
};

// Global, kept alive; creating it starts following the account at once.
extern const core::Provider<RemoteConfigController> remoteConfigStateProvider;

// The getters of the current controller, for readers below the app layer.
std::shared_ptr<core::RemoteConfigGetters> remoteConfigGetters(core::ProviderContainer& container);

} // namespace qh::app
