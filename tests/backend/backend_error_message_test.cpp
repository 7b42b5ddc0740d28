/*
 * Checks how error answers from the service turn into typed records and then into text for the
 * user. A body is first decoded as a record whose code selects either a fixed sentence or the form
 * "message (code)"; bodies that hold no record fall through to searches for known phrases and then
 * to a fallback. ApiException and userTextOf build on the same decoding, and URL queries are
 * removed from what they show. Texts are compared in full, so a change of wording has to be made
 * on both sides.
 */
#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string_view>

namespace qh::backend {
namespace {

using core::Json;

TEST(BackendErrorMessage, DecodesAndWritesBothKeys)
{
    struct Case {
        const char* json;
        BackendErrorMessage expected;
    };
    // A missing or null code becomes 1. Fractions are cut towards zero, so 43935.9 gives 43935 and
    // -7.5 gives -7, where rounding down would give -8. Unknown keys are ignored.
    const Case cases[] = {
        {R"({"message":"Boom"})", {"Boom", 1}},
        {R"({"message":"Boom","code":null})", {"Boom", 1}},
        {R"({"message":"Boom","code":43935.9})", {"Boom", 43935}},
        {R"({"message":"Boom","code":-7.5,"extra":true})", {"Boom", -7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const BackendErrorMessage e = BackendErrorMessage::fromJson(Json::parse(c.json));
        EXPECT_EQ(e, c.expected);
        EXPECT_EQ(BackendErrorMessage::fromJson(e.toJson()), e);
    }
    // The exact text also fixes the key order: message comes before code, so the object must keep
    // insertion order and not sort its keys.
    EXPECT_EQ(BackendErrorMessage({"Boom", 1}).toJson().dump(), R"({"message":"Boom","code":1})");
    EXPECT_EQ(BackendErrorMessage({"Not allowed", 403}).toString(), "BackendErrorMessage(message: Not allowed, code: 403)");
}

TEST(BackendErrorMessage, MalformedRecordsFail)
{
    // Each of these is valid JSON, so the error comes from the record decoder. The string "7" is
    // not converted to a number, and 1e300 is a number but far beyond a 64-bit integer, so it has
    // to be refused before conversion.
    for (const char* json : {R"({"code":130000})", R"({"message":null})", R"({"message":5})", R"({"message":"x","code":"7"})",
                             R"({"message":"x","code":1e300})", "[]", "\"text\""}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(BackendErrorMessage::fromJson(Json::parse(json)), core::TypeError);
    }
}

TEST(BackendErrorMessage, UserTextByCode)
{
    // The first three codes have sentences of their own, which replace the service's message
    // entirely. The others keep the message and append the code.
    const std::pair<std::int64_t, std::string> cases[] = {
        {30005, "Take already created. Refresh the page to get the latest status."},
        {43935, "A time out occured."},
        {130000, "You are already a member of this workspace."},
        {403, "Not allowed (403)"},
        {1, "Not allowed (1)"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(getBackendErrorMessage({"Not allowed", code}), text);
    }
}

TEST(ErrorMessage2, RestBodies)
{
    struct Case {
        const char* name;
        std::optional<Json> data;
        std::string expected;
    };
    // A string body is tried as JSON before it is searched for phrases, so the quoted record with
    // 43935.0 gives the time-out sentence. Phrases count only in string bodies: a list containing
    // "Internal Server Error" gets the fallback. A known code such as 130000 does not help an
    // object that has no message.
    const Case cases[] = {
        {"record object", Json::parse(R"({"message":"Boom"})"), "Boom (1)"},
        {"record as JSON text", Json(R"({"message":"x","code":43935.0})"), "A time out occured."},
        {"object without message", Json::parse(R"({"code":130000})"), "fallback"},
        {"internal server error text", Json("502 Internal Server Error"), "An internal server error occured."},
        {"not found text", Json("{detail: Not Found"), "A server error occured."},
        {"both texts: internal wins", Json("detail: Not Found, Internal Server Error"), "An internal server error occured."},
        {"JSON text that is a list", Json("[1,2]"), "fallback"},
        {"absent body", std::nullopt, "fallback"},
        {"number body", Json(502), "fallback"},
        {"list body", Json::array({"Internal Server Error"}), "fallback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getErrorMessage2(c.data, "fallback"), c.expected);
    }
    EXPECT_EQ(getErrorMessage2(std::nullopt), "An unknown error occured.");
}

TEST(ErrorMessage, GraphqlErrorLists)
{
    const std::string record = R"({"message":"x","code":30005})";
    struct Case {
        const char* name;
        GraphqlErrorMessages errors;
        std::string expected;
    };
    // The whole list is searched for a record before phrases are considered: "Internal Server
    // Error" stands first in the third case, yet the later record gives "y (1)". Without a list
    // the connection text is used and "mine" is ignored, whereas an empty list does give "mine".
    const Case cases[] = {
        {"no error list", std::nullopt, "Failed to connect to Quorvel."},
        {"first decodable record wins", std::vector<std::string>{"plain", record, R"({"message":"y"})"},
         "Take already created. Refresh the page to get the latest status."},
        {"record beats internal error", std::vector<std::string>{"Internal Server Error", R"({"message":"y"})"}, "y (1)"},
        {"internal server error", std::vector<std::string>{"a", "xx Internal Server Error"}, "An internal server error occured."},
        {"nothing recognised", std::vector<std::string>{"a", "{\"code\":1}"}, "mine"},
        {"empty list", std::vector<std::string>{}, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getErrorMessage(c.errors, "mine"), c.expected);
    }
    EXPECT_EQ(getBackendError(std::vector<std::string>{"plain", record}), (BackendErrorMessage{"x", 30005}));
    EXPECT_EQ(getBackendError(std::vector<std::string>{"plain"}), std::nullopt);
    EXPECT_EQ(getBackendError(std::nullopt), std::nullopt);
}

TEST(ApiException, TextPrefersTheServiceRecord)
{
    // The 7 comes from the record in the body and takes precedence over the HTTP status 503.
    // Without a body, as in the next check, the exception's own message appears with no code
    // added.
    EXPECT_EQ(ApiException("Service Unavailable (503)", 503, Json::parse(R"({"message":"Busy","code":7})")).toString(), "Busy (7)");
    EXPECT_EQ(ApiException("No internet connection. Please check your network.", 0, std::nullopt,
                           TransportFailure::connectionError)
                  .toString(),
              "No internet connection. Please check your network.");
}

TEST(UserText, DropsALeadingExceptionAndTakesTheServiceReason)
{
    struct Case {
        const char* name;
        // userTextOf takes exceptions as well as plain text, so each case wraps its own call and
        // runs it inside the loop, under that case's trace.
        std::function<std::string()> text;
        std::string expected;
    };
    // The prefix is removed once and only at the very start. For a service record this applies to
    // the finished text: "Exception: no scene" without a code becomes "Exception: no scene (1)"
    // and then "no scene (1)".
    const Case cases[] = {
        {"leading prefix", [] { return userTextOf(std::runtime_error("Exception: boom")); }, "boom"},
        {"prefix inside stays",
         [] { return userTextOf(std::runtime_error("failed: Exception: boom")); },
         "failed: Exception: boom"},
        {"only the first prefix",
         [] { return userTextOf(std::runtime_error("Exception: Exception: boom")); },
         "Exception: boom"},
        {"plain message",
         [] { return userTextOf(std::runtime_error("failed to delete 9: gone")); },
         "failed to delete 9: gone"},
        {"the service's reason",
         [] {
             return userTextOf(ApiException("Bad Request", 400, Json{{"message", "No scene"}, {"code", 12}}));
         },
         "No scene (12)"},
        {"the service's reason without its prefix",
         [] {
             return userTextOf(ApiException("Bad Request", 400, Json{{"message", "Exception: no scene"}}));
         },
         "no scene (1)"},
        {"no answer",
         [] { return userTextOf(ApiException("Failed to connect to Quorvel.", 0)); },
         "Failed to connect to Quorvel."},
        {"a kept message", [] { return userTextOf(std::string_view("Exception: No proxy")); }, "No proxy"},
        {"a kept message with a signed URL",
         [] { return userTextOf(std::string_view("Exception: Error fetching https://h/x?sig=abc")); },
         "Error fetching https://h/x?<redacted>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(), c.expected);
    }
}

TEST(ApiException, MessageCarriesNoUrlQuery)
{
    // Network error texts can quote the whole request URL, including a token in its query, so
    // message() itself must already be without it.
    const ApiException e("Error transferring https://h/x?token=secret - server replied", 0);
    EXPECT_EQ(e.message().find("secret"), std::string::npos) << e.message();
}

} // namespace
} // namespace qh::backend
