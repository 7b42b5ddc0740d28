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
    // A read like the feeds, with their limit: a query nobody answers must
    // end in an error the tracker shows and asks again after, not in a
    // tracker that waits for ever.
    auto req = getQueryFeedRequest(request);
    req.responseTimeout = kFeedTimeLimit;
    return send(m_client, req);
}

const core::Provider<JobsRepository> jobsRepositoryProvider{
    "jobsRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<JobsRepository>(clientSourceOf(ref.container())); }};

} // namespace qh::backend::repositories
