/*
 * Turns a failed page response into text: a short message for the user, and two descriptions for
 * the log, one of the GraphQL errors and one of the link error. The user's text adds at most a
 * numeric code, while the log texts carry the raw messages and so pass through redactSecrets.
 */
#include "ui/feeds/feed_page_source.h"

#include "backend/rest/backend_error_message.h"
#include "core/redact.h"
#include "ui/feeds/infinite_scroll_state.h"

namespace qh::ui::feeds {

std::string feedErrorText(const backend::graphql::OperationResponse& response)
{
    if (!response.graphqlErrors) {
        return kFeedConnectText;
    }
    // Only the first error counts: a later one that happens to decode says
    // nothing about why this page failed.
    if (response.graphqlErrors->empty()) {
        return kFeedUnknownErrorText;
    }
    // With exceptions turned off, a message that is not JSON comes back as a discarded value
    // instead of throwing.
    const core::Json parsed = core::Json::parse(response.graphqlErrors->front().message, nullptr, false);
    if (parsed.is_discarded()) {
        return kFeedUnknownErrorText;
    }
    try {
        const auto record = backend::BackendErrorMessage::fromJson(parsed);
        return kFeedFetchErrorPrefix + std::to_string(record.code);
    } catch (const std::exception&) {
        return kFeedUnknownErrorText;
    }
}

std::string describeGraphqlErrors(const backend::graphql::OperationResponse& response)
{
    if (!response.graphqlErrors) {
        return "null";
    }
    // An empty list gives "[]", an absent one "null", and messages a and b give "[a, b]".
    std::string out = "[";
    for (std::size_t i = 0; i < response.graphqlErrors->size(); ++i) {
        out += (i ? ", " : "") + (*response.graphqlErrors)[i].message;
    }
    return core::redactSecrets(out + "]");
}

std::string describeLinkError(const backend::graphql::OperationResponse& response)
{
    if (!response.linkError) {
        return "null";
    }
    return core::redactSecrets(response.linkError->message);
}

} // namespace qh::ui::feeds
