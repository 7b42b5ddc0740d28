/*
 * Declares what the app can ask of each feed and how callers reach it. Composables, takes, renders
 * and upload slots have an abstract interface with a final class behind it, and their providers
 * hand out the interface; jobs have one concrete class. A repository keeps no client, only a
 * ClientSource that is called for each send. Paging code needs just getFeed from RepositoryBase,
 * while the other operations are reached through the specific type.
 */
#pragma once
// The feed, mutation and query repositories. Each method sends one operation
// through the current client and returns the client's stream of responses
// unchanged: failures arrive as responses with GraphQL errors or a link
// failure, and the callers decide.

#include "backend/repositories/repository_base.h"
#include "core/provider.h"

#include <string>
#include <vector>

namespace qh::backend::repositories {

// Adds the composable and splat operations to the paged feed. Each takes its operation's complete
// variables, filled in by the caller, unlike the batch calls of TakeRepository, which build theirs
// from a uid type and a list.
class ComposableRepository : public RepositoryBase<ComposableFeedRequest> {
public:
    virtual std::shared_ptr<graphql::ResponseStream> createComposable(const graphql::ops::GCreateComposableVars& vars) = 0;
    virtual std::shared_ptr<graphql::ResponseStream> updateComposableVersion(
        const graphql::ops::GUpdateComposableVersionVars& vars) = 0;
    virtual std::shared_ptr<graphql::ResponseStream> generateSplatFromComposableVersion(
        const graphql::ops::GGenerateSplatVars& vars) = 0;
    virtual std::shared_ptr<graphql::ResponseStream> regenerateSplatFromComposableVersion(
        const graphql::ops::GRegenerateSplatVars& vars) = 0;
};

class ComposableRepositoryImpl final : public ComposableRepository {
public:
    explicit ComposableRepositoryImpl(ClientSource client) : m_client(std::move(client)) { }
    std::shared_ptr<graphql::ResponseStream> getFeed(
        const ComposableFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy) override;
    std::shared_ptr<graphql::ResponseStream> createComposable(const graphql::ops::GCreateComposableVars& vars) override;
    std::shared_ptr<graphql::ResponseStream> updateComposableVersion(const graphql::ops::GUpdateComposableVersionVars& vars) override;
    std::shared_ptr<graphql::ResponseStream> generateSplatFromComposableVersion(const graphql::ops::GGenerateSplatVars& vars) override;
    std::shared_ptr<graphql::ResponseStream> regenerateSplatFromComposableVersion(
        const graphql::ops::GRegenerateSplatVars& vars) override;

private:
    // A function, not a client: a missing client shows up when something is sent, so the
    // repository can be constructed before there is one.
    ClientSource m_client;
};

class TakeRepository : public RepositoryBase<TakeFeedRequest> {
public:
    // Network only, 5 s limit; the answer's takes_deleted lists what was deleted.
    virtual std::shared_ptr<graphql::ResponseStream> batchDelete(schema::GUidType uidType, const std::vector<std::string>& uids) = 0;
    // A query, network only, 5 s limit; the answer lists the artifacts to download.
    virtual std::shared_ptr<graphql::ResponseStream> batchExport(schema::GUidType uidType, const std::vector<std::string>& uids) = 0;
};

class TakeRepositoryImpl final : public TakeRepository {
public:
    explicit TakeRepositoryImpl(ClientSource client) : m_client(std::move(client)) { }
    std::shared_ptr<graphql::ResponseStream> getFeed(
        const TakeFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy) override;
    std::shared_ptr<graphql::ResponseStream> batchDelete(schema::GUidType uidType, const std::vector<std::string>& uids) override;
    std::shared_ptr<graphql::ResponseStream> batchExport(schema::GUidType uidType, const std::vector<std::string>& uids) override;

    // Static because building a request needs no client; batchDelete and batchExport send exactly
    // what these return, fetch policy and time limit included.
    static graphql::ops::GBatchDeleteTakeReq batchDeleteRequest(schema::GUidType uidType, const std::vector<std::string>& uids);
    static graphql::ops::GBatchExportTakeReq batchExportRequest(schema::GUidType uidType, const std::vector<std::string>& uids);

private:
    ClientSource m_client;
};

// Adds nothing to the paged feed, but gives renderRepositoryProvider a named type to hand out in
// place of the implementation.
class RenderRepository : public RepositoryBase<RenderFeedRequest> { };

class RenderRepositoryIml final : public RenderRepository {
public:
    explicit RenderRepositoryIml(ClientSource client) : m_client(std::move(client)) { }
    std::shared_ptr<graphql::ResponseStream> getFeed(
        const RenderFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy) override;

private:
    ClientSource m_client;
};

// Has no separate interface, so getProcessingJobs is reached through this class and is not
// virtual.
class JobsRepository final : public RepositoryBase<JobsFeedRequest> {
public:
    explicit JobsRepository(ClientSource client) : m_client(std::move(client)) { }
    std::shared_ptr<graphql::ResponseStream> getFeed(
        const JobsFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy) override;
    // Network only, no time limit.
    std::shared_ptr<graphql::ResponseStream> getProcessingJobs(const JobsQueryRequest& request);

private:
    ClientSource m_client;
};

// Stands outside RepositoryBase since it has no feed to page. It therefore declares its own
// virtual destructor, needed because the provider's unique_ptr owns the implementation through
// this interface.
class UploadSlotRepository {
public:
    virtual ~UploadSlotRepository() = default;
    virtual std::shared_ptr<graphql::ResponseStream> createUploadSlot(const graphql::ops::GCreateUploadSlotVars& vars) = 0;
};

class UploadSlotRepositoryImpl final : public UploadSlotRepository {
public:
    explicit UploadSlotRepositoryImpl(ClientSource client) : m_client(std::move(client)) { }
    std::shared_ptr<graphql::ResponseStream> createUploadSlot(const graphql::ops::GCreateUploadSlotVars& vars) override;

private:
    ClientSource m_client;
};

// A const object at namespace scope is private to its source file unless declared extern first, so
// each defining file must include this header or the linker would not find its provider.
extern const core::Provider<ComposableRepository> composableRepositoryProvider;
extern const core::Provider<TakeRepository> takeRepositoryProvider;
extern const core::Provider<RenderRepository> renderRepositoryProvider;
extern const core::Provider<JobsRepository> jobsRepositoryProvider;
extern const core::Provider<UploadSlotRepository> uploadSlotRepositoryProvider;

} // namespace qh::backend::repositories
