/*
 * Covers the typed requests and results for login tokens, auth tokens and the remote config.
 * Request builders are turned into an OperationRequest and checked for variables, kind and
 * document text. Response JSON is read with fromJson, which fills in missing type names but raises
 * RecordReadError for a required field that is absent, null or of the wrong type.
 */
#include "backend/graphql/operations/login_token_ops.h"
#include "backend/graphql/operations/record_reader.h"
#include "backend/graphql/operations/remote_config_ops.h"

#include <gtest/gtest.h>

namespace qh::backend::graphql::ops {
namespace {

using core::Json;

TEST(LoginTokenOps, RequestsWithoutVariablesSendAnEmptyObject)
{
    // One mutation and one query go through the same checks, so the defaults do not depend on the
    // kind of operation. The variables must be an empty object, not null.
    for (const OperationRequest& r : {createLoginTokenRequest().toOperationRequest(), getRemoteConfigLatestRequest().toOperationRequest()}) {
        SCOPED_TRACE(r.operationName);
        EXPECT_EQ(r.variables, Json::object());
        EXPECT_TRUE(r.executeOnListen);
        EXPECT_FALSE(r.requestId);
        EXPECT_FALSE(r.fetchPolicy);
    }
    const auto login = createLoginTokenRequest().toOperationRequest();
    EXPECT_EQ(login.kind, OperationKind::mutation);
    EXPECT_EQ(getRemoteConfigLatestRequest().toOperationRequest().kind, OperationKind::query);
    // One fragment definition, after the operation.
    EXPECT_EQ(login.document.find("mutation CreateLoginToken"), 0U);
    // The fragment has to travel with the document, since the operation spreads it.
    EXPECT_NE(login.document.find("fragment LoginToken on LoginToken"), std::string::npos);
}

TEST(LoginTokenOps, GenerateAuthTokenSendsTheLoginTokenUid)
{
    const auto r = generateAuthTokenRequest("lt-1").toOperationRequest();
    // The uid is wrapped in an input object named generate_in and is not sent as a variable of its
    // own.
    EXPECT_EQ(r.variables, Json::parse(R"({"generate_in":{"uid":"lt-1"}})"));
    EXPECT_EQ(r.document.find("fragment"), std::string::npos);
    EXPECT_EQ(generateAuthTokenRequest("a"), generateAuthTokenRequest("a"));
    auto withId = generateAuthTokenRequest("a");
    // The request id takes part in equality, so two requests with equal variables can still
    // differ.
    withId.requestId = "x";
    EXPECT_FALSE(withId == generateAuthTokenRequest("a"));
}

TEST(LoginTokenOps, ReadsTheTokenStrictly)
{
    // The sample has a null updated_at, an unknown member and no type name at the top level, which
    // the checks below use one after another.
    const Json good = Json::parse(R"({"createLoginToken":{"__typename":"LoginToken","uid":"u","verified":false,
        "token":"secret","created_at":"2026-01-01T00:00:00Z","updated_at":null,"extra":1}})");
    const auto d = GCreateLoginTokenData::fromJson(good);
    // The type name was not in the JSON; the record supplies it from its own kind.
    EXPECT_EQ(d.typeName, "Mutation");
    EXPECT_EQ(d.createLoginToken.token, "secret");
    EXPECT_FALSE(d.createLoginToken.updatedAt);
    // The text form leaves out the token's value, so printing or logging the record does not
    // reveal it.
    EXPECT_EQ(d.createLoginToken.toString().find("secret"), std::string::npos);
    // Written back without nulls and without the unknown member.
    EXPECT_FALSE(d.toJson()["createLoginToken"].contains("updated_at"));
    EXPECT_FALSE(d.toJson()["createLoginToken"].contains("extra"));
    // Leaving out nulls and unknown members loses nothing that the record holds, so writing and
    // reading again gives an equal value.
    EXPECT_EQ(GCreateLoginTokenData::fromJson(d.toJson()), d);

    struct Case {
        const char* name;
        const char* field;
        Json value;
    };
    // Values are not converted: the text "true" is no boolean and the number 3 is no token. Null
    // in a required field fails just as a wrong type does.
    for (const Case& c : {Case{"missing verified", "verified", nullptr}, Case{"token a number", "token", 3},
             Case{"verified a string", "verified", "true"}, Case{"uid null", "uid", nullptr}}) {
        SCOPED_TRACE(c.name);
        Json bad = good;
        if (c.value.is_null()) {
            bad["createLoginToken"][c.field] = nullptr;
        } else {
            bad["createLoginToken"][c.field] = c.value;
        }
        try {
            (void)GCreateLoginTokenData::fromJson(bad);
            // Reached if the read did not throw; without this line a reader that accepts bad input
            // would pass.
            ADD_FAILURE() << "read";
        } catch (const RecordReadError& e) {
            // The error names the nested record that holds the field, not the outer
            // GCreateLoginTokenData, so the fault can be found in a deep response.
            EXPECT_EQ(e.recordType(), "GCreateLoginTokenData_createLoginToken");
            EXPECT_EQ(e.fieldName(), c.field);
        }
    }
    EXPECT_THROW((void)GCreateLoginTokenData::fromJson(Json::array()), RecordReadError);
}

TEST(RemoteConfigOps, ReadsTheLatestVersion)
{
    const auto d = GGetRemoteConfigLatestData::fromJson(
        Json::parse(R"({"getRemoteConfigLatest":{"version":3.9,"created_at":"t","data":"{}"}})"));
    EXPECT_EQ(d.getRemoteConfigLatest.version, 3); // truncated toward zero
    EXPECT_EQ(d.getRemoteConfigLatest.typeName, "RemoteConfig");
    // The first response lacks data, the second has null in place of the whole object. Neither is
    // filled with a default.
    EXPECT_THROW((void)GGetRemoteConfigLatestData::fromJson(Json::parse(R"({"getRemoteConfigLatest":{"version":1,"created_at":"t"}})")),
        RecordReadError);
    EXPECT_THROW((void)GGetRemoteConfigLatestData::fromJson(Json::parse(R"({"getRemoteConfigLatest":null})")), RecordReadError);
}

TEST(GenerateAuthTokenOps, ReadsTheCustomToken)
{
    const auto d = GGenerateAuthTokenData::fromJson(Json::parse(R"({"generateAuthToken":{"custom_firebase_token":"ct"}})"));
    EXPECT_EQ(d.generateAuthToken.customFirebaseToken, "ct");
    // The response carries no type name, so this one is the record's default. The token has no
    // such default, and an empty object therefore fails below.
    EXPECT_EQ(d.generateAuthToken.typeName, "AuthTokenResponse");
    EXPECT_THROW((void)GGenerateAuthTokenData::fromJson(Json::parse(R"({"generateAuthToken":{}})")), RecordReadError);
}

} // namespace
} // namespace qh::backend::graphql::ops
