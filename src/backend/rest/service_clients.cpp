/*
 * Maps each service call to a POST path, a call kind and a converter, and builds the clients. A
 * method forms its path with idPath or fixedPath and hands it to postAs, which converts the answer
 * to a model type, or to postForMap, which gives back the JSON object. The methods are plain
 * functions that return the base class's task; path and body are passed by value, so the task owns
 * them after the method has returned. The call kind must say truthfully whether a call changes
 * data, because shouldRetry relies on it. The providers at the end create the clients through
 * makeClient.
 */
#include "backend/rest/service_clients.h"

#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/errors.h"

namespace qh::backend {

using retry::CallKind;

namespace {

// Joins the parts without adding a slash, so the prefix must end with one and a suffix must begin
// with one: "/composable-api/v2/composables/", 42 and "/update" give
// "/composable-api/v2/composables/42/update". The id is not checked; 0 or a negative number is
// written as it stands.
QString idPath(const char* prefix, std::int64_t id, const char* suffix = "")
{
    return QString::fromUtf8(prefix) + QString::number(id) + QString::fromUtf8(suffix);
}

QString fixedPath(const char* path)
{
    return QString::fromUtf8(path);
}

// Wraps R::fromJson as the converter for postAs. The lambda captures nothing, which matters
// because postAs copies it into the work that may run on a worker thread. Whatever fromJson throws
// as a std::exception reaches the caller as an ApiException naming the type.
template<typename R>
auto reader()
{
    return [](const core::Json& j) { return R::fromJson(j); };
}

// Works for each client class here because they all inherit the same constructor. No options are
// passed, so the clients get the default time limit, retry::kTimeLimit.
template<typename C>
std::unique_ptr<C> makeClient(core::Ref& ref, const core::Provider<ServiceEndpoint>& endpoint)
{
    return std::make_unique<C>(ref.read(endpoint)->baseUrl, runCorrelationId(), ref.read(idTokenSourceProvider),
                               ref.read(core::clockProvider));
}

} // namespace

// The base is initialised before the members, so the lambda copies tokens and *clock is read
// before the moves below empty both pointers. The base keeps only a reference to the clock;
// m_clock holds the ownership behind it. The lambda has its own share of the token source and asks
// it again for every attempt, rather than reusing a token fetched at construction.
FirebaseAuthenticatedApiClient::FirebaseAuthenticatedApiClient(QString baseUrl, QString correlationId,
                                                               std::shared_ptr<IdTokenSource> tokens,
                                                               std::shared_ptr<core::Clock> clock, Options options)
    : ApiClient(std::move(baseUrl), {{QStringLiteral("correlation_id"), std::move(correlationId)}},
                [tokens]() { return tokens->idToken(); }, *clock, options)
    , m_tokens(std::move(tokens))
    , m_clock(std::move(clock))
{
}

// ---- composable service

QCoro::Task<model::Composable> ComposableApiClient::getComposable(Id id)
{
    // As a read, this may be repeated after a timeout or a 503, but not after a 404, which is not
    // in retry::kRetryableStatuses. The type name passed along is used only in the text of a
    // conversion failure.
    return postAs<model::Composable>(idPath("/composable-api/v2/composables/detail/", id), std::nullopt, CallKind::read,
                                     "Composable", reader<model::Composable>());
}

QCoro::Task<core::Json> ComposableApiClient::getComposableWsV2(Id id)
{
    return postForMap(idPath("/composable-api/v2/composables/detail-ws/", id), std::nullopt, CallKind::read);
}

QCoro::Task<model::Composable> ComposableApiClient::updateComposableV2(Id id, core::Json data)
{
    // A mutation is repeated only for Failure::notSent. After a timeout the update may already
    // have been applied, so the caller gets the failure and cannot tell from it whether the data
    // changed.
    return postAs<model::Composable>(idPath("/composable-api/v2/composables/", id, "/update"), std::move(data),
                                     CallKind::mutation, "Composable", reader<model::Composable>());
}

QCoro::Task<model::Composable> ComposableApiClient::deleteComposableV2(Id id)
{
    // The answer to a delete is converted like any other: an accepted answer with an empty body
    // reaches the converter as JSON null.
    return postAs<model::Composable>(idPath("/composable-api/v2/composables/", id, "/delete"), std::nullopt,
                                     CallKind::mutation, "Composable", reader<model::Composable>());
}

QCoro::Task<model::Composable> ComposableApiClient::resetVersion(Id composableId, Id versionId)
{
    // The composable goes into the path and the version into the body: ids 42 and 7 post
    // {"version_id":7} to ".../composables/42/reset-to-version".
    core::Json body = core::Json::object();
    body["version_id"] = versionId;
    return postAs<model::Composable>(idPath("/composable-api/v2/composables/", composableId, "/reset-to-version"),
                                     std::move(body), CallKind::mutation, "Composable", reader<model::Composable>());
}

QCoro::Task<model::ComposableVersion> ComposableApiClient::getComposableVersionV2(Id id)
{
    return postAs<model::ComposableVersion>(idPath("/composable-api/v2/composable-versions/detail/", id), std::nullopt,
                                            CallKind::read, "ComposableVersion", reader<model::ComposableVersion>());
}

QCoro::Task<core::Json> ComposableApiClient::getComposableVersionWsV2(Id id)
{
    return postForMap(idPath("/composable-api/v2/composable-versions/detail-ws/", id), std::nullopt, CallKind::read);
}

QCoro::Task<model::ComposableVersion> ComposableApiClient::createComposableVersionV2(core::Json data)
{
    // Marked as a mutation because repeating a create whose answer was lost could make a second
    // version.
    return postAs<model::ComposableVersion>(fixedPath("/composable-api/v2/composable-versions/create"), std::move(data),
                                            CallKind::mutation, "ComposableVersion", reader<model::ComposableVersion>());
}

QCoro::Task<model::ComposableVersion> ComposableApiClient::updateComposableVersionV2(Id id, core::Json data)
{
    return postAs<model::ComposableVersion>(idPath("/composable-api/v2/composable-versions/", id, "/update"),
                                            std::move(data), CallKind::mutation, "ComposableVersion",
                                            reader<model::ComposableVersion>());
}

QCoro::Task<model::ComposableVersion> ComposableApiClient::retryComposableVersionV2(Id id)
{
    // This asks the service to retry the version and is unrelated to the transport's own repeats,
    // which for this mutation happen only if the request never left.
    return postAs<model::ComposableVersion>(idPath("/composable-api/v2/composable-versions/", id, "/retry"), std::nullopt,
                                            CallKind::mutation, "ComposableVersion", reader<model::ComposableVersion>());
}

QCoro::Task<model::ComposableVersion> ComposableApiClient::cancelComposableVersionV2(Id id)
{
    return postAs<model::ComposableVersion>(idPath("/composable-api/v2/composable-versions/", id, "/cancel"), std::nullopt,
                                            CallKind::mutation, "ComposableVersion", reader<model::ComposableVersion>());
}

QCoro::Task<std::vector<model::ComposableVersionPeekV2>> ComposableApiClient::listVersions(Id composableId)
{
    return postAs<std::vector<model::ComposableVersionPeekV2>>(
        idPath("/composable-api/v2/composable-versions/list-versions/", composableId), std::nullopt, CallKind::read,
        "List<ComposableVersionPeekV2>", [](const core::Json& j) {
            // Checked first because iterating a JSON object would visit its values as if they were
            // list elements. An empty array gives an empty vector, while one element that fails to
            // decode fails the whole call.
            if (!j.is_array()) {
                throw core::TypeError("not a JSON list");
            }
            std::vector<model::ComposableVersionPeekV2> out;
            out.reserve(j.size());
            for (const core::Json& element : j) {
                out.push_back(model::ComposableVersionPeekV2::fromJson(element));
            }
            return out;
        });
}

// ---- render service

QCoro::Task<model::Take> RenderApiClient::getTakeV2(Id id)
{
    return postAs<model::Take>(idPath("/render-api/v2/takes/detail/", id), std::nullopt, CallKind::read, "Take", reader<model::Take>());
}

QCoro::Task<core::Json> RenderApiClient::getTakeWsV2(Id id)
{
    return postForMap(idPath("/render-api/v2/takes/detail-ws/", id), std::nullopt, CallKind::read);
}

QCoro::Task<model::Take> RenderApiClient::updateTakeV2(Id id, core::Json data)
{
    return postAs<model::Take>(idPath("/render-api/v2/takes/", id, "/update"), std::move(data), CallKind::mutation, "Take", reader<model::Take>());
}

QCoro::Task<model::Render> RenderApiClient::getRenderV2(Id id)
{
    return postAs<model::Render>(idPath("/render-api/v2/renders/detail/", id), std::nullopt, CallKind::read, "Render", reader<model::Render>());
}

QCoro::Task<core::Json> RenderApiClient::getRenderWsV2(Id id)
{
    return postForMap(idPath("/render-api/v2/renders/detail-ws/", id), std::nullopt, CallKind::read);
}

QCoro::Task<model::Render> RenderApiClient::createStillRenderV2(core::Json data)
{
    // Still and video renders differ only in the path; both send the caller's JSON unchecked and
    // read the answer as a Render.
    return postAs<model::Render>(fixedPath("/render-api/v2/renders/create-still"), std::move(data), CallKind::mutation,
                              "Render", reader<model::Render>());
}

QCoro::Task<model::Render> RenderApiClient::createVideoRenderV2(core::Json data)
{
    return postAs<model::Render>(fixedPath("/render-api/v2/renders/create-video"), std::move(data), CallKind::mutation,
                              "Render", reader<model::Render>());
}

QCoro::Task<model::Render> RenderApiClient::cancelRenderV2(Id id)
{
    return postAs<model::Render>(idPath("/render-api/v2/renders/", id, "/cancel"), std::nullopt, CallKind::mutation, "Render", reader<model::Render>());
}

QCoro::Task<model::Render> RenderApiClient::retryRenderV2(Id id)
{
    return postAs<model::Render>(idPath("/render-api/v2/renders/", id, "/retry"), std::nullopt, CallKind::mutation, "Render", reader<model::Render>());
}

// ---- account services

QCoro::Task<model::CreatorFull> CreatorApiClient::getMeDetailV2()
{
    return postAs<model::CreatorFull>(fixedPath("/creator-api/v2/creators/me-detail"), std::nullopt, CallKind::read,
                                      "CreatorFull", reader<model::CreatorFull>());
}

QCoro::Task<model::Workspace> WorkspaceApiClient::getWorkspace(std::int64_t id)
{
    return postAs<model::Workspace>(idPath("/workspace-api/v1/workspaces/detail/", id), std::nullopt, CallKind::read,
                                    "Workspace", reader<model::Workspace>());
}

// These definitions get external linkage from the extern declarations in the header; a const
// object at namespace scope would otherwise be private to this source. Each factory must name the
// endpoint provider of its own service, since the client type alone does not tie it to a base URL.
const core::Provider<ComposableApiClient> composableApiClientProvider{
    "composableApiClientProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return makeClient<ComposableApiClient>(ref, composableApiEndpointProvider); }};
const core::Provider<RenderApiClient> renderApiClientProvider{
    "renderApiClientProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return makeClient<RenderApiClient>(ref, renderApiEndpointProvider); }};
const core::Provider<CreatorApiClient> creatorApiClientProvider{
    "creatorApiClientProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return makeClient<CreatorApiClient>(ref, creatorApiEndpointProvider); }};
const core::Provider<WorkspaceApiClient> workspaceApiClientProvider{
    "workspaceApiClientProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return makeClient<WorkspaceApiClient>(ref, workspaceApiEndpointProvider); }};

} // namespace qh::backend
