#pragma once
// Where the REST services live, the run's correlation id and the source of
// the signed-in user's ID token.

#include "core/provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace qh::backend {

// The production REST ingress (scheme and host); QUORVEL_SERVICE_URL in the
// environment overrides it (the local stand-in service is reached that way).
inline constexpr const char* kDefaultServiceUrl = "https://api.quorvel.app";
QString serviceBaseUrl();

struct ServiceEndpoint {
    QString baseUrl;
};

// One random UUID v4 for the whole run, without braces; REST calls send it as
// "correlation_id" so that events caused by this instance come back to it.
const QString& runCorrelationId();

// The current user's ID token. The sign-in layer puts its implementation in
// place of the default, which knows no user.
class IdTokenSource {
public:
    virtual ~IdTokenSource() = default;
    // No value when nobody is signed in.
    virtual QCoro::Task<std::optional<std::string>> idToken() = 0;
};

class NoUserTokenSource final : public IdTokenSource {
public:
    QCoro::Task<std::optional<std::string>> idToken() override;
};

inline const core::Provider<IdTokenSource> idTokenSourceProvider{
    "idTokenSourceProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<NoUserTokenSource>(); }};

inline const core::Provider<ServiceEndpoint> composableApiEndpointProvider{
    "composableApiEndpointProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<ServiceEndpoint>(ServiceEndpoint{serviceBaseUrl()}); }};
inline const core::Provider<ServiceEndpoint> renderApiEndpointProvider{
    "renderApiEndpointProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<ServiceEndpoint>(ServiceEndpoint{serviceBaseUrl()}); }};
inline const core::Provider<ServiceEndpoint> creatorApiEndpointProvider{
    "creatorApiEndpointProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<ServiceEndpoint>(ServiceEndpoint{serviceBaseUrl()}); }};
inline const core::Provider<ServiceEndpoint> workspaceApiEndpointProvider{
    "workspaceApiEndpointProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<ServiceEndpoint>(ServiceEndpoint{serviceBaseUrl()}); }};

} // namespace qh::backend
