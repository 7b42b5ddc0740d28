// Every operation and fragment document of the app. Each root-field argument
// takes the variable of the same name; no literals, aliases or directives.

#include "backend/graphql/operations/document_texts_p.h"

namespace qh::backend::graphql::ops::detail {

namespace {
using K = OperationKind;
} // namespace

std::vector<FragmentInfo> fragmentTable()
{
    return {
        { "LoginToken", R"gql(fragment LoginToken on LoginToken {
  uid
  verified
  token
  created_at
  updated_at
})gql" },
        { "RemoteConfig", R"gql(fragment RemoteConfig on RemoteConfig {
  version
  created_at
  data
})gql" },
    };
}

std::vector<OperationInfo> operationTable()
{
    return {
        { "GetRemoteConfigLatest", K::query, R"gql(query GetRemoteConfigLatest {
  getRemoteConfigLatest {
    ...RemoteConfig
  }
})gql" },
        { "CreateLoginToken", K::mutation, R"gql(mutation CreateLoginToken {
  createLoginToken {
    ...LoginToken
  }
})gql" },
        { "GenerateAuthToken", K::mutation, R"gql(mutation GenerateAuthToken($generate_in: AuthTokenGenerateInput!) {
  generateAuthToken(generate_in: $generate_in) {
    custom_firebase_token
  }
})gql" },
    };
}

} // namespace qh::backend::graphql::ops::detail
