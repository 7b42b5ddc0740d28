/*
 * Checks how a token from a getter ends up in a request's headers, and which auth states count as
 * sending one. Both table tests name the current row in a trace. runTask drives each link
 * coroutine to its end, so results and exceptions arrive in the test body as if from a plain call.
 */
#include "backend/graphql/auth_link.h"
#include "backend/graphql/auth_token_source.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qh::backend::graphql {
namespace {

AuthLink::TokenGetter yields(std::optional<std::string> token)
{
    // The captured token lives in the closure and not in the coroutine's frame, so the getter has
    // to outlive the task it returns.
    return [token]() -> QCoro::Task<std::optional<std::string>> { co_return token; };
}

struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<HeaderMap> before;
    HeaderMap after;
};

TEST(AuthLink, PutsTheRawTokenIntoTheHeadersOnlyWhenThereIsOne)
{
    const Case cases[] = {
        {"no token, no headers entry: an empty entry", std::nullopt, std::nullopt, {}},
        {"no token keeps the headers", std::nullopt, HeaderMap{{"X-A", "1"}}, {{"X-A", "1"}}},
        {"token without an entry: only Authorization", "tok", std::nullopt, {{"Authorization", "tok"}}},
        {"the empty token counts", "", std::nullopt, {{"Authorization", ""}}},
        {"an existing Authorization is replaced, whatever its spelling", "new",
         HeaderMap{{"authorization", "old"}, {"X-A", "1"}}, {{"Authorization", "new"}, {"X-A", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthLink link(yields(c.token));
        LinkRequest in;
        in.operationName = "Op";
        in.headers = c.before;
        const LinkRequest out = test::runTask(link.transform(in));
        // Holds for the first row as well: no token and no headers going in still give an empty
        // map, not nullopt.
        ASSERT_TRUE(out.headers.has_value());
        EXPECT_EQ(*out.headers, c.after);
        EXPECT_EQ(out.operationName, "Op");
    }
}

TEST(AuthLink, AGetterThatFailsFailsTheRequest)
{
    AuthLink link([]() -> QCoro::Task<std::optional<std::string>> {
        throw std::runtime_error("token refresh failed");
        // Never reached, but a co_return makes this lambda a coroutine: the throw is stored in the
        // task and surfaces where that is awaited.
        co_return std::nullopt;
    });
    EXPECT_THROW(test::runTask(link.transform(LinkRequest{})), std::runtime_error);
}

TEST(AuthTokenSource, OnlyFourStatesSendTheIdToken)
{
    const std::pair<AuthStateKind, bool> cases[] = {
        {AuthStateKind::uninitialized, false},          {AuthStateKind::loggingInAnonymous, false},
        {AuthStateKind::loggedInAnonymous, true},       {AuthStateKind::fetchingLoginToken, true},
        {AuthStateKind::waitingForVerification, false}, {AuthStateKind::fetchingAuthToken, true},
        {AuthStateKind::loggingInWithCustomToken, false}, {AuthStateKind::loggedIn, true},
        {AuthStateKind::loggedOut, false},
    };
    for (const auto& [state, sends] : cases) {
        SCOPED_TRACE(toString(state));
        EXPECT_EQ(sendsIdToken(state), sends);
    }
}

} // namespace
} // namespace qh::backend::graphql
