/*
 * Sends the composable operations through the shared client: the feed query, and the mutations
 * that create a composable, update a version and generate or regenerate a splat. Each method fills
 * in a typed request, passes it to send() and returns the resulting stream, through which the
 * caller gets the outcome. The provider at the end builds the repository for the rest of the app.
 */
#include "backend/repositories/repositories.h"

#include "core/logger.h"

namespace qh::backend::repositories {

QH_LOGGER("composables_repo");

std::shared_ptr<graphql::ResponseStream> ComposableRepositoryImpl::getFeed(
    const ComposableFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    auto req = getBuilderFromFeedRequest(request, skip, limit, fetchPolicy);
    // Only the feed sets a time limit here; the mutations below leave responseTimeout empty.
    req.responseTimeout = kFeedTimeLimit;
    return send(m_client, req);
}

std::shared_ptr<graphql::ResponseStream> ComposableRepositoryImpl::createComposable(const graphql::ops::GCreateComposableVars& vars)
{
    // Only `vars` is named, so the other members keep their defaults: no request id, fetch policy
    // or time limit, and executeOnListen true. The mutations below work the same way.
    return send(m_client, graphql::ops::GCreateComposableReq{.vars = vars});
}

std::shared_ptr<graphql::ResponseStream> ComposableRepositoryImpl::updateComposableVersion(
    const graphql::ops::GUpdateComposableVersionVars& vars)
{
    return send(m_client, graphql::ops::GUpdateComposableVersionReq{.vars = vars});
}

std::shared_ptr<graphql::ResponseStream> ComposableRepositoryImpl::generateSplatFromComposableVersion(
    const graphql::ops::GGenerateSplatVars& vars)
{
    return send(m_client, graphql::ops::GGenerateSplatReq{.vars = vars});
}

std::shared_ptr<graphql::ResponseStream> ComposableRepositoryImpl::regenerateSplatFromComposableVersion(
    const graphql::ops::GRegenerateSplatVars& vars)
{
    return send(m_client, graphql::ops::GRegenerateSplatReq{.vars = vars});
}

// The declared return type turns the implementation pointer into one to the interface, so readers
// of the provider depend on ComposableRepository alone. The client source is taken from the
// container that the provider is read in.
const core::Provider<ComposableRepository> composableRepositoryProvider{
    "composableRepositoryProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<ComposableRepository> {
        logger.fine("building composableRepository instance");
        return std::make_unique<ComposableRepositoryImpl>(clientSourceOf(ref.container()));
    }};

} // namespace qh::backend::repositories
