/*
 * Declares typed clients for four services on top of ApiClient. FirebaseAuthenticatedApiClient
 * adds the token source and the correlation_id query parameter, and the service classes inherit
 * its constructor and add only calls. Methods returning a model type throw ApiException for
 * transport and conversion failures alike. Those returning core::Json hand over the undecoded
 * object. Callers reach the clients through the providers declared at the end.
 */
#pragma once
// The clients of the composable, render, creator and workspace services: one
// method per call, each a POST to a fixed path built from decimal ids.

#include "backend/rest/api_client.h"
#include "core/provider.h"
#include "model/composable.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/render.h"
#include "model/take.h"
#include "model/workspace.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qh::core {
class Clock;
}

namespace qh::backend {

// A forward declaration is enough, because a shared_ptr member does not need the complete type.
class IdTokenSource;

// An ApiClient whose bearer token is the signed-in user's ID token; a token
// that cannot be fetched sends the request without one.
class FirebaseAuthenticatedApiClient : public ApiClient {
public:
    // The clock must not be null: the constructor dereferences it for the base class.
    FirebaseAuthenticatedApiClient(QString baseUrl, QString correlationId, std::shared_ptr<IdTokenSource> tokens,
                                   std::shared_ptr<core::Clock> clock, Options options = {});

private:
    std::shared_ptr<IdTokenSource> m_tokens;
    // Owns the clock that ApiClient holds only by reference; without this member the reference
    // could dangle while a retry waits.
    std::shared_ptr<core::Clock> m_clock;
};

class ComposableApiClient : public FirebaseAuthenticatedApiClient {
public:
    using FirebaseAuthenticatedApiClient::FirebaseAuthenticatedApiClient;
    using Id = std::int64_t;

    QCoro::Task<model::Composable> getComposable(Id id);
    // A body that is not an object throws core::TypeError here, not ApiException, so a handler for
    // ApiException alone misses it. The other methods returning core::Json behave the same way.
    QCoro::Task<core::Json> getComposableWsV2(Id id);
    QCoro::Task<model::Composable> updateComposableV2(Id id, core::Json data);
    QCoro::Task<model::Composable> deleteComposableV2(Id id);
    // Both ids have the same type, so swapped arguments compile and address the wrong composable.
    QCoro::Task<model::Composable> resetVersion(Id composableId, Id versionId);
    QCoro::Task<model::ComposableVersion> getComposableVersionV2(Id id);
    QCoro::Task<core::Json> getComposableVersionWsV2(Id id);
    QCoro::Task<model::ComposableVersion> createComposableVersionV2(core::Json data);
    QCoro::Task<model::ComposableVersion> updateComposableVersionV2(Id id, core::Json data);
    QCoro::Task<model::ComposableVersion> retryComposableVersionV2(Id id);
    QCoro::Task<model::ComposableVersion> cancelComposableVersionV2(Id id);
    QCoro::Task<std::vector<model::ComposableVersionPeekV2>> listVersions(Id composableId);
};

class RenderApiClient : public FirebaseAuthenticatedApiClient {
public:
    using FirebaseAuthenticatedApiClient::FirebaseAuthenticatedApiClient;
    using Id = std::int64_t;

    QCoro::Task<model::Take> getTakeV2(Id id);
    QCoro::Task<core::Json> getTakeWsV2(Id id);
    QCoro::Task<model::Take> updateTakeV2(Id id, core::Json data);
    QCoro::Task<model::Render> getRenderV2(Id id);
    QCoro::Task<core::Json> getRenderWsV2(Id id);
    QCoro::Task<model::Render> createStillRenderV2(core::Json data);
    QCoro::Task<model::Render> createVideoRenderV2(core::Json data);
    QCoro::Task<model::Render> cancelRenderV2(Id id);
    QCoro::Task<model::Render> retryRenderV2(Id id);
};

class CreatorApiClient : public FirebaseAuthenticatedApiClient {
public:
    using FirebaseAuthenticatedApiClient::FirebaseAuthenticatedApiClient;
    // Takes no id and sends no body, so the bearer token is what tells the service whose details
    // are wanted.
    QCoro::Task<model::CreatorFull> getMeDetailV2();
};

class WorkspaceApiClient : public FirebaseAuthenticatedApiClient {
public:
    using FirebaseAuthenticatedApiClient::FirebaseAuthenticatedApiClient;
    QCoro::Task<model::Workspace> getWorkspace(std::int64_t id);
};

extern const core::Provider<ComposableApiClient> composableApiClientProvider;
extern const core::Provider<RenderApiClient> renderApiClientProvider;
extern const core::Provider<CreatorApiClient> creatorApiClientProvider;
extern const core::Provider<WorkspaceApiClient> workspaceApiClientProvider;

} // namespace qh::backend
