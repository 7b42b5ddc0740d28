/*
 * Builds and checks tokens made of three base64url parts joined by dots: header, claims and
 * signature. sign() computes the MAC over the first two parts as encoded text, and verify()
 * recomputes it over the received text before it decodes the claims. decodeUnsigned() is the path
 * without a key. Both readers end in liveClaims(), so expiry is judged in one place, against a
 * clock value the caller passes in.
 */
#include "jwt.h"

#include <QList>
#include <QMessageAuthenticationCode>

namespace qh::localservice::jwt {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray& data, const QByteArray& secret)
{
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

std::optional<qh::core::Json> decode(const QByteArray& part)
{
    // Without the abort flag Qt skips characters outside the alphabet, so damaged text would still
    // decode to something.
    const auto decoded = QByteArray::fromBase64Encoding(part, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    qh::core::Json value = qh::core::Json::parse(decoded.decoded.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// The claims of a token's payload part when they hold an "exp" after nowSeconds.
std::optional<qh::core::Json> liveClaims(const QByteArray& payload, qint64 nowSeconds)
{
    auto claims = decode(payload);
    if (!claims || !claims->is_object() || !claims->contains("exp") || !(*claims)["exp"].is_number()) {
        return std::nullopt;
    }
    // A token is dead in the very second it names: exp 1000 passes at 999 and fails at 1000.
    if ((*claims)["exp"].get<qint64>() <= nowSeconds) {
        return std::nullopt;
    }
    return claims;
}

} // namespace

QByteArray sign(const qh::core::Json& claims, const QByteArray& secret)
{
    const qh::core::Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const QByteArray signingInput = QByteArray::fromStdString(header.dump()).toBase64(kBase64Url) + '.'
                                    + QByteArray::fromStdString(claims.dump()).toBase64(kBase64Url);
    return signingInput + '.' + mac(signingInput, secret);
}

std::optional<qh::core::Json> verify(const QByteArray& token, const QByteArray& secret, qint64 nowSeconds)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    // The MAC covers the encoded text, so nothing is serialized again and key order or spacing
    // cannot alter the result.
    const QByteArray signingInput = parts[0] + '.' + parts[1];
    const QByteArray expected = mac(signingInput, secret);
    // Constant-time comparison, so the stand-in does not model a timing leak.
    if (expected.size() != parts[2].size()) {
        return std::nullopt;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ parts[2][i]);
    }
    if (diff != 0) {
        return std::nullopt;
    }
    return liveClaims(parts[1], nowSeconds);
}

std::optional<qh::core::Json> decodeUnsigned(const QByteArray& token, qint64 nowSeconds)
{
    const QList<QByteArray> parts = token.split('.');
    // split() keeps empty parts: "a.b." gives three with an empty last one, while "a.b" gives two
    // and is refused.
    if (parts.size() != 3 || !parts[2].isEmpty()) {
        return std::nullopt;
    }
    const auto header = decode(parts[0]);
    if (!header || !header->is_object() || header->value("alg", std::string()) != "none") {
        return std::nullopt;
    }
    return liveClaims(parts[1], nowSeconds);
}

} // namespace qh::localservice::jwt
