#include "auth/login_token_repository.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/operations/login_token_ops.h"

#include <QUuid>

#include <exception>
#include <memory>
#include <utility>

namespace qh::auth {

namespace graphql = backend::graphql;

namespace {

graphql::OperationResponse streamFailure(const std::string& message)
{
    graphql::OperationResponse r;
    r.linkError = graphql::LinkError{graphql::LinkError::Kind::network, message, std::nullopt, nullptr};
    return r;
}

// The first answer worth handling. Our client turns every failure below it
// into a response of its own (data source `none`, a link error), so waiting
// for a data source other than `none` alone would wait for ever on a dead
// network; a link failure is an answer too.
QCoro::Task<graphql::OperationResponse> firstUsable(std::shared_ptr<graphql::ResponseStream> stream)
{
    stream->listen();
    while (true) {
        graphql::OperationResponse response;
        try {
            response = co_await stream->next();
        } catch (const std::exception& e) {
            co_return streamFailure(std::string("the response stream ended without an answer: ") + e.what());
        }
        if (response.dataSource != graphql::DataSource::none || response.linkError) {
            co_return response;
        }
    }
}

// Equal requests share one stream in the client, and a second one re-runs
// the first; every step (a retry too) asks on a stream of its own, so an
// overtaken step still gets its own answer and can drop it.
std::string freshRequestId(const char* operation)
{
    return std::string(operation) + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

LoginTokenRepository::LoginTokenRepository(core::Ref ref) : m_ref(std::move(ref)) {}

QCoro::Task<graphql::OperationResponse> LoginTokenRepository::createLoginToken()
{
    graphql::OperationRequest request = graphql::ops::createLoginTokenRequest().toOperationRequest();
    request.requestId = freshRequestId("CreateLoginToken");
    auto client = m_ref->read(graphql::gqlClientStateProvider)->client();
    auto stream = client->request(request);
    co_return co_await firstUsable(std::move(stream));
}

QCoro::Task<graphql::OperationResponse> LoginTokenRepository::generateAuthToken(std::string loginTokenUid)
{
    graphql::OperationRequest request = graphql::ops::generateAuthTokenRequest(loginTokenUid).toOperationRequest();
    request.requestId = freshRequestId("GenerateAuthToken");
    auto client = m_ref->read(graphql::gqlClientStateProvider)->client();
    auto stream = client->request(request);
    co_return co_await firstUsable(std::move(stream));
}

std::optional<LoginTokenData> LoginTokenRepository::loginTokenOf(const graphql::OperationResponse& response)
{
    if (!response.data) {
        return std::nullopt;
    }
    try {
        auto data = graphql::ops::GCreateLoginTokenData::fromJson(*response.data);
        return LoginTokenData{std::move(data.createLoginToken.token), std::move(data.createLoginToken.uid)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> LoginTokenRepository::customTokenOf(const graphql::OperationResponse& response)
{
    if (!response.data) {
        return std::nullopt;
    }
    try {
        return graphql::ops::GGenerateAuthTokenData::fromJson(*response.data).generateAuthToken.customFirebaseToken;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const core::Provider<LoginTokenRepository> loginTokenRepositoryProvider{
    "loginTokenRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<LoginTokenRepository>(ref); }};

} // namespace qh::auth
