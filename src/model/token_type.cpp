/*
 * Converts token types to and from wire text through one table, with reading routed through a
 * function that also logs a warning when the result is `unknown`.
 */
#include "model/token_type.h"

#include "model/json_fields_p.h"
#include "model/record_log.h"

namespace qh::model {
namespace detail {
template<>
struct EnumInfo<TokenType> {
    static constexpr std::string_view name = "TokenType";
    static constexpr TokenType fallback = TokenType::unknown;
    // Each row pairs a constant with its name in toString and its wire text: extraCredit prints as
    // "TokenType.extraCredit()" and travels as "ExtraCreditsTokenType".
    static constexpr std::array<EnumCase<TokenType>, 8> cases{{
        {TokenType::subscriptionCredit, "subscriptionCredit", "SubscriptionCreditsTokenType"},
        {TokenType::extraCredit, "extraCredit", "ExtraCreditsTokenType"},
        {TokenType::systemCredit, "systemCredit", "SystemCreditsTokenType"},
        {TokenType::complimentaryCredit, "complimentaryCredit", "ComplimentaryCreditsTokenType"},
        {TokenType::purchasedCredit, "purchasedCredit", "PurchasedCreditsTokenType"},
        {TokenType::freeCredit, "freeCredit", "FreeCreditsTokenType"},
        {TokenType::refundedCredit, "refundedCredit", "RefundedCreditsTokenType"},
        {TokenType::unknown, "unknown", "UnknownTokenType"},
    }};
};
} // namespace detail

TokenType tokenTypeFromJsonString(std::string_view text)
{
    const TokenType type = detail::enumFromWire<TokenType>(text);
    // Tests the result, not the text, so "UnknownTokenType", which is what `unknown` is written
    // as, warns again when read back.
    if (type == TokenType::unknown) {
        detail::log(detail::LogCategory::tokenType, detail::LogLevel::warning, [&] {
            return "Unknown token type: " + std::string(text);
        });
    }
    return type;
}

std::string_view tokenTypeToJsonString(TokenType type) { return detail::enumToWire(type); }
// Delegates to the logging function rather than to enumFromWire, so reads through the overload set
// warn as well.
TokenType fromWire(std::string_view text, std::type_identity<TokenType>) { return tokenTypeFromJsonString(text); }
std::string_view toWire(TokenType type) { return detail::enumToWire(type); }
std::string toString(TokenType type) { return detail::enumText(type); }

} // namespace qh::model
