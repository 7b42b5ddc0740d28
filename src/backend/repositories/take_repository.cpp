/*
 * Sends take feed pages and the two batch operations through the current client. Feed pages use
 * the caller's fetch policy and the 10 s feed limit; batches have both fixed, network only and 5
 * s. Batch requests are built by static methods, apart from the sending.
 */
#include "backend/repositories/repositories.h"

namespace qh::backend::repositories {

std::shared_ptr<graphql::ResponseStream> TakeRepositoryImpl::getFeed(
    const TakeFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    // The TakeFeedRequest overload is chosen by the argument type, so req is a
    // GGetTakeFeedPeekReq.
    auto req = getBuilderFromFeedRequest(request, skip, limit, fetchPolicy);
    req.responseTimeout = kFeedTimeLimit;
    return send(m_client, req);
}

graphql::ops::GBatchDeleteTakeReq TakeRepositoryImpl::batchDeleteRequest(schema::GUidType uidType, const std::vector<std::string>& uids)
{
    schema::GTakeBatchDeleteInputBuilder input;
    input.uid_type(uidType);
    // The uids go in as given: an empty list or duplicates are not filtered out, and the one
    // uidType applies to the whole list.
    input.uids(uids);
    graphql::ops::GBatchDeleteTakeReq req{.vars = {input.build()}};
    req.fetchPolicy = graphql::FetchPolicy::networkOnly;
    req.responseTimeout = kBatchTimeLimit;
    return req;
}

graphql::ops::GBatchExportTakeReq TakeRepositoryImpl::batchExportRequest(schema::GUidType uidType, const std::vector<std::string>& uids)
{
    schema::GTakeBatchExportInputBuilder input;
    input.uid_type(uidType);
    input.uids(uids);
    graphql::ops::GBatchExportTakeReq req{.vars = {input.build()}};
    req.fetchPolicy = graphql::FetchPolicy::networkOnly;
    req.responseTimeout = kBatchTimeLimit;
    return req;
}

std::shared_ptr<graphql::ResponseStream> TakeRepositoryImpl::batchDelete(schema::GUidType uidType, const std::vector<std::string>& uids)
{
    return send(m_client, batchDeleteRequest(uidType, uids));
}

std::shared_ptr<graphql::ResponseStream> TakeRepositoryImpl::batchExport(schema::GUidType uidType, const std::vector<std::string>& uids)
{
    return send(m_client, batchExportRequest(uidType, uids));
}

const core::Provider<TakeRepository> takeRepositoryProvider{
    "takeRepositoryProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<TakeRepository> {
        return std::make_unique<TakeRepositoryImpl>(clientSourceOf(ref.container()));
    }};

} // namespace qh::backend::repositories
