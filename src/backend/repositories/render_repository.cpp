/*
 * Sends render feed pages through the current client with the shared feed time limit, and
 * registers the provider that builds the repository under its RenderRepository interface.
 */
#include "backend/repositories/repositories.h"

#include "core/logger.h"

namespace qh::backend::repositories {

QH_LOGGER("render_repository");

std::shared_ptr<graphql::ResponseStream> RenderRepositoryIml::getFeed(
    const RenderFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    auto req = getBuilderFromRenderFeedRequest(request, skip, limit, fetchPolicy);
    // The builder sets no limit, so without this line the request would keep its default.
    req.responseTimeout = kFeedTimeLimit;
    return send(m_client, req);
}

const core::Provider<RenderRepository> renderRepositoryProvider{
    "renderRepositoryProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<RenderRepository> {
        logger.fine("building renderRepository instance");
        return std::make_unique<RenderRepositoryIml>(clientSourceOf(ref.container()));
    }};

} // namespace qh::backend::repositories
