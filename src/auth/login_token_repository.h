#pragma once
// The two GraphQL operations of the QR-code sign-in: create a login token
// (shown as the QR code) and exchange a verified one for a custom sign-in
// token. Both run on the client of the current auth state, with the
// mutation default policy (network only, nothing cached) and no time limit.

#include "backend/graphql/operation.h"
#include "core/provider.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace qh::auth {

// What the controller reads of a CreateLoginToken answer.
struct LoginTokenData {
    std::string token;
    std::string uid;
};

class LoginTokenRepository {
public:
    explicit LoginTokenRepository(core::Ref ref);
    virtual ~LoginTokenRepository() = default;

    // The first response whose data source is not `none`. A stream that
    // closes without one gives a response with a link error instead, so the
    // caller always gets an answer to show.
    virtual QCoro::Task<backend::graphql::OperationResponse> createLoginToken();
    // The same for GenerateAuthToken with generate_in.uid = `loginTokenUid`.
    virtual QCoro::Task<backend::graphql::OperationResponse> generateAuthToken(std::string loginTokenUid);

    // The fields the controller uses, or none when the data lacks them.
    static std::optional<LoginTokenData> loginTokenOf(const backend::graphql::OperationResponse& response);
    static std::optional<std::string> customTokenOf(const backend::graphql::OperationResponse& response);

protected:
    LoginTokenRepository() = default; // fakes

private:
    std::optional<core::Ref> m_ref;
};

extern const core::Provider<LoginTokenRepository> loginTokenRepositoryProvider;

} // namespace qh::auth
