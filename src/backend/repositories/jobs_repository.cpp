#include "backend/repositories/repositories.h"

namespace qh::backend::repositories {

std::shared_ptr<graphql::ResponseStream> JobsRepository::getFeed(
    const JobsFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    auto req = getBuilderFromJobsFeedRequest(request, skip, limit, fetchPolicy);
    req.responseTimeout = kFeedTimeLimit;
    return send(m_client, req);
}

std::shared_ptr<graphql::ResponseStream> JobsRepository::getProcessingJobs(const JobsQueryRequest& request)
{
    return send(m_client, getQueryFeedRequest(request));
}

const core::Provider<JobsRepository> jobsRepositoryProvider{
    "jobsRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<JobsRepository>(clientSourceOf(ref.container())); }};

} // namespace qh::backend::repositories
