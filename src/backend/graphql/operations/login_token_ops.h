#pragma once
// The operations of the QR-code sign-in: create a login token (shown as the
// QR code), exchange a verified one for a custom sign-in token, and verify
// one (the phone app's part, never sent by this app).

#include "backend/graphql/operations/request.h"
#include "schema/schema.h"

#include <optional>
#include <string>

namespace qh::backend::graphql::ops {

// Fragment LoginToken. Its text form leaves the token out: it is a credential.
struct GLoginTokenData {
    std::string typeName = "LoginToken";
    std::string uid;
    bool verified = false;
    std::string token;
    std::string createdAt;
    std::optional<std::string> updatedAt;

    static GLoginTokenData fromJson(const core::Json& json, std::string_view recordType = "GLoginTokenData");
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const GLoginTokenData&) const = default;
};

struct GCreateLoginTokenData {
    std::string typeName = "Mutation";
    GLoginTokenData createLoginToken;

    static GCreateLoginTokenData fromJson(const core::Json& json);
    core::Json toJson() const;
    bool operator==(const GCreateLoginTokenData&) const = default;
};

struct CreateLoginTokenOp {
    static constexpr std::string_view name = "CreateLoginToken";
    using Vars = NoVars;
    using Data = GCreateLoginTokenData;
};
using GCreateLoginTokenVars = NoVars;
using GCreateLoginTokenReq = Request<CreateLoginTokenOp>;

struct GGenerateAuthTokenVars {
    schema::GAuthTokenGenerateInput generate_in;

    core::Json toJson() const;
    bool operator==(const GGenerateAuthTokenVars&) const = default;
};

struct GGenerateAuthTokenData_generateAuthToken {
    std::string typeName = "AuthTokenResponse";
    std::string customFirebaseToken;
    bool operator==(const GGenerateAuthTokenData_generateAuthToken&) const = default;
};

struct GGenerateAuthTokenData {
    std::string typeName = "Mutation";
    GGenerateAuthTokenData_generateAuthToken generateAuthToken;

    static GGenerateAuthTokenData fromJson(const core::Json& json);
    core::Json toJson() const;
    bool operator==(const GGenerateAuthTokenData&) const = default;
};

struct GenerateAuthTokenOp {
    static constexpr std::string_view name = "GenerateAuthToken";
    using Vars = GGenerateAuthTokenVars;
    using Data = GGenerateAuthTokenData;
};
using GGenerateAuthTokenReq = Request<GenerateAuthTokenOp>;

// A request for a new login token.
GCreateLoginTokenReq createLoginTokenRequest();
// A request that trades the verified login token `loginTokenUid` for a custom token.
GGenerateAuthTokenReq generateAuthTokenRequest(const std::string& loginTokenUid);

} // namespace qh::backend::graphql::ops
