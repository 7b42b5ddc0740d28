#pragma once
// The kind of render token a wallet balance is held in.

#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

enum class TokenType {
    subscriptionCredit,
    extraCredit,
    systemCredit,
    complimentaryCredit,
    purchasedCredit,
    freeCredit,
    refundedCredit,
    unknown,
};

// Never fails: a text that names no token type logs a warning on the
// "TokenType" logger and gives `unknown`, written back as "UnknownTokenType".
TokenType tokenTypeFromJsonString(std::string_view text);
std::string_view tokenTypeToJsonString(TokenType type);

TokenType fromWire(std::string_view text, std::type_identity<TokenType>);
std::string_view toWire(TokenType type);
std::string toString(TokenType type); // "TokenType.extraCredit()"

} // namespace qh::model
