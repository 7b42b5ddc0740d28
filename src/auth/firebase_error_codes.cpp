/*
 * Turns the error answers of the provider's REST API into client error codes in two steps.
 * restMessageOf() digs the message out of the JSON body, and clientCode() cuts off its detail and
 * looks the rest up in the table. Neither step reports a failure of its own: an unreadable body
 * becomes an empty message, and an empty or unknown message becomes kInternalError, so the caller
 * always has a code to show.
 */
#include "auth/firebase_error_codes.h"

#include "core/json.h"

#include <exception>
#include <utility>

namespace qh::auth::firebase_errors {

namespace {

// REST message code -> client code. It is the map
// of the provider's web client, with that client's fallback (the code in
// lower case with dashes) written out for every code it names, plus the
// secure-token endpoint's own codes, which reach the client the same way.
constexpr std::pair<std::string_view, std::string_view> kTable[] = {
    {"ADMIN_ONLY_OPERATION", "admin-restricted-operation"},
    {"BLOCKING_FUNCTION_ERROR_RESPONSE", "internal-error"},
    {"CAPTCHA_CHECK_FAILED", "captcha-check-failed"},
    {"CORS_UNSUPPORTED", "cors-unsupported"},
    {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
    {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", "requires-recent-login"},
    {"DYNAMIC_LINK_NOT_ACTIVATED", "dynamic-link-not-activated"},
    {"EMAIL_CHANGE_NEEDS_VERIFICATION", "email-change-needs-verification"},
    {"EMAIL_EXISTS", "email-already-in-use"},
    {"EMAIL_NOT_FOUND", "user-not-found"},
    {"EXPIRED_OOB_CODE", "expired-action-code"},
    {"FEDERATED_USER_ID_ALREADY_LINKED", "credential-already-in-use"},
    {"INVALID_APP_CREDENTIAL", "invalid-app-credential"},
    {"INVALID_APP_ID", "invalid-app-id"},
    {"INVALID_CERT_HASH", "invalid-cert-hash"},
    {"INVALID_CODE", "invalid-verification-code"},
    {"INVALID_CONTINUE_URI", "invalid-continue-uri"},
    {"INVALID_CUSTOM_TOKEN", "invalid-custom-token"},
    {"INVALID_DYNAMIC_LINK_DOMAIN", "invalid-dynamic-link-domain"},
    {"INVALID_EMAIL", "invalid-email"},
    {"INVALID_GRANT_TYPE", "invalid-grant-type"},
    {"INVALID_IDENTIFIER", "invalid-email"},
    {"INVALID_IDP_RESPONSE", "invalid-idp-response"},
    {"INVALID_ID_TOKEN", "invalid-user-token"},
    {"INVALID_MESSAGE_PAYLOAD", "invalid-message-payload"},
    {"INVALID_MFA_PENDING_CREDENTIAL", "invalid-multi-factor-session"},
    {"INVALID_OAUTH_CLIENT_ID", "invalid-oauth-client-id"},
    {"INVALID_OOB_CODE", "invalid-action-code"},
    {"INVALID_PASSWORD", "wrong-password"},
    {"INVALID_PENDING_TOKEN", "invalid-idp-response"},
    {"INVALID_PHONE_NUMBER", "invalid-phone-number"},
    {"INVALID_PROVIDER_ID", "invalid-provider-id"},
    {"INVALID_RECIPIENT_EMAIL", "invalid-recipient-email"},
    {"INVALID_REFRESH_TOKEN", "invalid-refresh-token"},
    {"INVALID_SENDER", "invalid-sender"},
    {"INVALID_SESSION_INFO", "invalid-verification-id"},
    {"INVALID_TEMPORARY_PROOF", "invalid-idp-response"},
    {"INVALID_TENANT_ID", "invalid-tenant-id"},
    {"MFA_ENROLLMENT_NOT_FOUND", "multi-factor-info-not-found"},
    {"MISSING_ANDROID_PACKAGE_NAME", "missing-android-pkg-name"},
    {"MISSING_APP_CREDENTIAL", "missing-app-credential"},
    {"MISSING_CODE", "missing-code"},
    {"MISSING_CONTINUE_URI", "internal-error"},
    {"MISSING_CUSTOM_TOKEN", "internal-error"},
    {"MISSING_GRANT_TYPE", "missing-grant-type"},
    {"MISSING_IOS_BUNDLE_ID", "missing-ios-bundle-id"},
    {"MISSING_MFA_ENROLLMENT_ID", "missing-multi-factor-info"},
    {"MISSING_MFA_PENDING_CREDENTIAL", "missing-multi-factor-session"},
    {"MISSING_OOB_CODE", "internal-error"},
    {"MISSING_OR_INVALID_NONCE", "missing-or-invalid-nonce"},
    {"MISSING_PASSWORD", "internal-error"},
    {"MISSING_PHONE_NUMBER", "missing-phone-number"},
    {"MISSING_REFRESH_TOKEN", "missing-refresh-token"},
    {"MISSING_REQ_TYPE", "internal-error"},
    {"MISSING_SESSION_INFO", "missing-verification-id"},
    {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
    {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed"},
    {"QUOTA_EXCEEDED", "quota-exceeded"},
    {"REJECTED_CREDENTIAL", "rejected-credential"},
    {"RESET_PASSWORD_EXCEED_LIMIT", "too-many-requests"},
    {"SECOND_FACTOR_EXISTS", "second-factor-already-in-use"},
    {"SECOND_FACTOR_LIMIT_EXCEEDED", "maximum-second-factor-count-exceeded"},
    {"SESSION_EXPIRED", "code-expired"},
    {"TENANT_ID_MISMATCH", "tenant-id-mismatch"},
    {"TOKEN_EXPIRED", "user-token-expired"},
    {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests"},
    {"UNAUTHORIZED_DOMAIN", "unauthorized-continue-uri"},
    {"UNSUPPORTED_FIRST_FACTOR", "unsupported-first-factor"},
    {"UNSUPPORTED_TENANT_OPERATION", "unsupported-tenant-operation"},
    {"UNVERIFIED_EMAIL", "unverified-email"},
    {"USER_CANCELLED", "user-cancelled"},
    {"USER_DISABLED", "user-disabled"},
    {"USER_NOT_FOUND", "user-token-expired"},
    {"WEAK_PASSWORD", "weak-password"},
};

} // namespace

// Looks the code up by a linear search with exact, case-sensitive comparison, so the table's order
// does not matter for the result. For "INVALID_CUSTOM_TOKEN : detail" the separator is found at
// position 20, the first 20 characters are kept, and the result is "invalid-custom-token".
std::string clientCode(std::string_view restMessage)
{
    // "CODE : detail" or "CODE"; the detail never leaves this function.
    const auto end = restMessage.find(" :");
    // Without a separator `end` is npos, and substr() then keeps the whole message.
    std::string_view code = restMessage.substr(0, end);
    // The search stops at the last space before the colon, so extra spaces stay behind.
    // "WEAK_PASSWORD  : detail" with two spaces is cut at position 14 and still ends in one space,
    // which would miss the table.
    while (!code.empty() && code.back() == ' ') {
        code.remove_suffix(1);
    }
    for (const auto& [rest, client] : kTable) {
        if (rest == code) {
            return std::string(client);
        }
    }
    // Reached for codes the table lacks and for an empty message, as no entry has an empty key.
    // Several known codes map to the same text, so the result alone does not tell whether the code
    // was found.
    return std::string(kInternalError);
}

// An empty result means that the body was not the provider's own error. The REST client relies on
// this to tell a refusal from a foreign answer, so the failure must not be replaced by a
// placeholder text.
std::string restMessageOf(const QByteArray& body)
{
    try {
        // Parsing throws on malformed text, and at() throws when a key is missing or the value is
        // no object; the handler below turns each of these into the empty string.
        const core::Json j = core::Json::parse(body.toStdString());
        const auto& message = j.at("error").at("message");
        // A message that is present but not a string, such as a number or null, is treated like a
        // missing one.
        return message.is_string() ? message.get<std::string>() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace qh::auth::firebase_errors
