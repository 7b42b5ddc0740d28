#include "core/redact.h"

#include <gtest/gtest.h>

#include <string>

using qh::core::redactSecrets;

TEST(RedactTest, SecretsAreReplacedAndTheRestKept)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJ1c2VyX2lkIjoiYWJjIn0.c2lnbmF0dXJl-_x";
    const Case cases[] = {
        {"signed download URL",
         "download https://cdn.example.com/deps/ab12.tar_zst?Expires=1700&Signature=Zm9v~&Key-Pair-Id=K1 done",
         "download https://cdn.example.com/deps/ab12.tar_zst?<redacted> done"},
        {"event-stream path with its query", "connect /_rig/v1/connection/sse?subscriptions=%5B%7B%7D%5D&token=x",
         "connect /_rig/v1/connection/sse?<redacted>"},
        {"URL without a query", "GET https://api.example.com/graphql", "GET https://api.example.com/graphql"},
        {"Authorization header line", "headers: Authorization: Bearer abc.def\nnext line",
         "headers: Authorization: <redacted>\nnext line"},
        {"Cookie header line", "Cookie: CloudFront-Policy=x; CloudFront-Signature=y",
         "Cookie: <redacted>"},
        {"Authorization in JSON", R"({"Authorization": "raw-id-token", "x-correlation-id": "c1"})",
         R"({"Authorization": "<redacted>", "x-correlation-id": "c1"})"},
        {"bearer token in prose", "sent bearer abc123._-~+/= to the service", "sent Bearer <redacted> to the service"},
        {"JWT on its own", "id token " + jwt + " expired", "id token <redacted-jwt> expired"},
        {"JSON token fields",
         R"({"id_token":"a","refresh_token": "b","token":"c\"d","custom_token":"e","login_token":"f","idToken":"g","refreshToken":"h","uid":"u1"})",
         R"({"id_token":"<redacted>","refresh_token": "<redacted>","token":"<redacted>","custom_token":"<redacted>","login_token":"<redacted>","idToken":"<redacted>","refreshToken":"<redacted>","uid":"u1"})"},
        {"push token field", R"({"push_token":"fcm:123","platform":"windows"})",
         R"({"push_token":"<redacted>","platform":"windows"})"},
        {"key=value token", "verify login_token=Zx81 now", "verify login_token=<redacted> now"},
        {"e-mail address", "signed in as jane.doe+ar@example.co.uk.", "signed in as <redacted-email>."},
        {"e-mail field", R"({"email":"jane@example.com"})", R"({"email":"<redacted>"})"},
        {"nothing secret", "cache-load cv-42 t=3ms", "cache-load cv-42 t=3ms"},
        {"question in prose", "is it done? yes", "is it done? yes"},
        {"token as a plain word", "the token balance is 12", "the token balance is 12"},
        {"non-ASCII text kept", "Szene \u00fcbernommen https://x.example/a?b=c",
         "Szene \u00fcbernommen https://x.example/a?<redacted>"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(redactSecrets(tc.input), tc.expected);
    }
}

TEST(RedactTest, LongTextsAreHandledWithoutBlowingUp)
{
    // A large JSON body in one log line must neither crash the sink nor leak.
    std::string body = R"({"refresh_token":")" + std::string(200000, 'a') + R"(","n":1})";
    const std::string out = redactSecrets(body);
    EXPECT_TRUE(out == R"({"refresh_token":"<redacted>","n":1})") << out.substr(0, 120);
}

TEST(RedactTest, QStringFormMatches)
{
    EXPECT_EQ(redactSecrets(QStringLiteral("https://a.example/b?sig=1")), QStringLiteral("https://a.example/b?<redacted>"));
}
