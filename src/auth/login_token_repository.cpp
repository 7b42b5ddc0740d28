#include "auth/login_token_repository.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/graphql_providers.h"

#include <exception>
#include <memory>
#include <utility>

namespace qh::auth {

namespace graphql = backend::graphql;

namespace {

constexpr const char* kCreateLoginTokenDocument = R"(mutation CreateLoginToken {
  createLoginToken {
    ...LoginToken
  }
}

fragment LoginToken on LoginToken {
  uid
  verified
  token
  created_at
  updated_at
})";

constexpr const char* kGenerateAuthTokenDocument =
    R"(mutation GenerateAuthToken($generate_in: AuthTokenGenerateInput!) {
  generateAuthToken(generate_in: $generate_in) {
    custom_firebase_token
  }
})";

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

const core::Json* field(const graphql::OperationResponse& response, const char* root)
{
    if (!response.data || !response.data->is_object()) {
        return nullptr;
    }
    auto it = response.data->find(root);
    if (it == response.data->end() || !it->is_object()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> text(const core::Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

LoginTokenRepository::LoginTokenRepository(core::Ref ref) : m_ref(std::move(ref)) {}

QCoro::Task<graphql::OperationResponse> LoginTokenRepository::createLoginToken()
{
    graphql::OperationRequest request;
    request.kind = graphql::OperationKind::mutation;
    request.document = kCreateLoginTokenDocument;
    request.operationName = "CreateLoginToken";
    auto client = m_ref->read(graphql::gqlClientStateProvider)->client();
    auto stream = client->request(request);
    co_return co_await firstUsable(std::move(stream));
}

QCoro::Task<graphql::OperationResponse> LoginTokenRepository::generateAuthToken(std::string loginTokenUid)
{
    graphql::OperationRequest request;
    request.kind = graphql::OperationKind::mutation;
    request.document = kGenerateAuthTokenDocument;
    request.operationName = "GenerateAuthToken";
    request.variables = core::Json{{"generate_in", core::Json{{"uid", std::move(loginTokenUid)}}}};
    auto client = m_ref->read(graphql::gqlClientStateProvider)->client();
    auto stream = client->request(request);
    co_return co_await firstUsable(std::move(stream));
}

std::optional<LoginTokenData> LoginTokenRepository::loginTokenOf(const graphql::OperationResponse& response)
{
    const core::Json* created = field(response, "createLoginToken");
    if (created == nullptr) {
        return std::nullopt;
    }
    auto token = text(*created, "token");
    auto uid = text(*created, "uid");
    if (!token || !uid) {
        return std::nullopt;
    }
    return LoginTokenData{std::move(*token), std::move(*uid)};
}

std::optional<std::string> LoginTokenRepository::customTokenOf(const graphql::OperationResponse& response)
{
    const core::Json* generated = field(response, "generateAuthToken");
    return generated ? text(*generated, "custom_firebase_token") : std::nullopt;
}

const core::Provider<LoginTokenRepository> loginTokenRepositoryProvider{
    "loginTokenRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<LoginTokenRepository>(ref); }};

} // namespace qh::auth
