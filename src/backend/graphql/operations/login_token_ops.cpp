/*
 * Converts the results and variables of the login token operations to and from JSON and builds
 * their requests. Reading goes through RecordReader, which throws at the first field that is
 * missing or has the wrong type, so a caller gets a complete record or an exception. The top-level
 * records read their own type name, then hand the nested object to a reader with its own record
 * name.
 */
#include "backend/graphql/operations/login_token_ops.h"

#include "backend/graphql/operations/record_reader.h"
#include "schema/schema_json.h"

namespace qh::backend::graphql::ops {

// recordType only labels errors. When called for a nested object, a missing uid is reported as
// "GCreateLoginTokenData_createLoginToken.uid: required field is missing or null".
GLoginTokenData GLoginTokenData::fromJson(const core::Json& json, std::string_view recordType)
{
    RecordReader r(json, recordType);
    GLoginTokenData d;
    d.typeName = r.typeName("LoginToken");
    d.uid = r.requireString("uid");
    d.verified = r.requireBool("verified");
    d.token = r.requireString("token");
    d.createdAt = r.requireString("created_at");
    // The one field here that may be missing or null; toString then prints "null" for it.
    d.updatedAt = r.optionalString("updated_at");
    return d;
}

core::Json GLoginTokenData::toJson() const
{
    core::Json j = {{"__typename", typeName}, {"uid", uid}, {"verified", verified}, {"token", token}, {"created_at", createdAt}};
    putOptional(j, "updated_at", updatedAt);
    return j;
}

std::string GLoginTokenData::toString() const
{
    return "LoginToken(uid: " + uid + ", verified: " + (verified ? "true" : "false") + ", created_at: " + createdAt
        + ", updated_at: " + updatedAt.value_or("null") + ")";
}

GCreateLoginTokenData GCreateLoginTokenData::fromJson(const core::Json& json)
{
    RecordReader r(json, "GCreateLoginTokenData");
    GCreateLoginTokenData d;
    d.typeName = r.typeName("Mutation");
    d.createLoginToken = GLoginTokenData::fromJson(r.requireObject("createLoginToken"), "GCreateLoginTokenData_createLoginToken");
    return d;
}

core::Json GCreateLoginTokenData::toJson() const
{
    return {{"__typename", typeName}, {"createLoginToken", createLoginToken.toJson()}};
}

// The key must match the variable $generate_in declared in the operation's document.
core::Json GGenerateAuthTokenVars::toJson() const
{
    return {{"generate_in", generate_in.toJson()}};
}

GGenerateAuthTokenData GGenerateAuthTokenData::fromJson(const core::Json& json)
{
    RecordReader r(json, "GGenerateAuthTokenData");
    GGenerateAuthTokenData d;
    d.typeName = r.typeName("Mutation");
    // A second reader is needed because a reader looks up fields of one object only.
    RecordReader inner(r.requireObject("generateAuthToken"), "GGenerateAuthTokenData_generateAuthToken");
    d.generateAuthToken.typeName = inner.typeName("AuthTokenResponse");
    d.generateAuthToken.customFirebaseToken = inner.requireString("custom_firebase_token");
    return d;
}

core::Json GGenerateAuthTokenData::toJson() const
{
    // Writes the same keys that fromJson reads, with the type names included.
    return {{"__typename", typeName},
        {"generateAuthToken",
            {{"__typename", generateAuthToken.typeName}, {"custom_firebase_token", generateAuthToken.customFirebaseToken}}}};
}

GCreateLoginTokenReq createLoginTokenRequest()
{
    return {};
}

// Only wraps the uid in the input object; whether the token has been verified is not checked here.
GGenerateAuthTokenReq generateAuthTokenRequest(const std::string& loginTokenUid)
{
    schema::GAuthTokenGenerateInputBuilder input;
    input.uid(loginTokenUid);
    return GGenerateAuthTokenReq{.vars = {input.build()}};
}

} // namespace qh::backend::graphql::ops
