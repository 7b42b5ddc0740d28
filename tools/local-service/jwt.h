#pragma once
// Compact JSON web tokens signed with HMAC-SHA256: the ID tokens, refresh
// tokens and custom sign-in tokens the stand-in issues.

#include "core/json.h"

#include <QByteArray>

#include <optional>

namespace qh::localservice::jwt {

QByteArray sign(const qh::core::Json& claims, const QByteArray& secret);

// The claims of a token whose signature matches and whose "exp" (seconds
// since the epoch) lies after nowSeconds; nothing for any other text.
std::optional<qh::core::Json> verify(const QByteArray& token, const QByteArray& secret, qint64 nowSeconds);

// The claims of an unsigned token (header "alg" "none", empty signature, as
// an auth emulator issues them) whose "exp" lies after nowSeconds; nothing
// for any other text, a signed token included.
std::optional<qh::core::Json> decodeUnsigned(const QByteArray& token, qint64 nowSeconds);

} // namespace qh::localservice::jwt
