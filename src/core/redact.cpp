/*
 * Replaces secrets in text with markers by running a fixed table of regular expressions over it.
 * Both overloads first look for a few short hints, ignoring case, and return the text unchanged
 * when none occurs. Otherwise the byte overload converts to QString and hands over to the QString
 * overload, which applies the rules in table order, each to the result of the one before. The
 * table is built once and not changed afterwards, so nothing carries over from one call to the
 * next.
 */
#include "core/redact.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cctype>

namespace qh::core {

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// Field names whose values are credentials or personal data. The service
// and the sign-in provider spell them both ways.
#define QH_SECRET_KEYS                                                                             \
    "id_token|idToken|refresh_token|refreshToken|access_token|accessToken|custom_token|"         \
    "customToken|login_token|loginToken|push_token|pushToken|fcm_token|fcmToken|device_token|"   \
    "deviceToken|token|email"

// A later rule sees the markers of earlier ones: /a?token=x becomes /a?<redacted>, which leaves
// the token rule nothing to match. The JSON rules step over backslash escapes, so an escaped quote
// inside a value does not end the match early and leave its tail in the text. The URL rule stops
// at #, which keeps the fragment.
const std::array<Rule, 8>& rules()
{
    using RE = QRegularExpression;
    static const std::array<Rule, 8> all = {{
        // "Authorization": "...", "Cookie": "..." in JSON
        {RE(QStringLiteral(R"re("(authorization|proxy-authorization|cookie|set-cookie)"(\s*:\s*)"(?:[^"\\]++|\\.)*+")re"),
            RE::CaseInsensitiveOption),
         QStringLiteral(R"("\1"\2"<redacted>")")},
        // Authorization: ... / Cookie: ... as header lines
        {RE(QStringLiteral(R"re(\b(authorization|proxy-authorization|cookie|set-cookie)(\s*[:=]\s*)[^\r\n]+)re"),
            RE::CaseInsensitiveOption),
         QStringLiteral(R"(\1\2<redacted>)")},
        // "token": "..." and its kin in JSON
        {RE(QStringLiteral(R"re("()re" QH_SECRET_KEYS R"re()"(\s*:\s*)"(?:[^"\\]++|\\.)*+")re"),
            RE::CaseInsensitiveOption),
         QStringLiteral(R"("\1"\2"<redacted>")")},
        // The query of absolute URLs, then of paths such as "/connection/sse?..."
        {RE(QStringLiteral(R"re(((?:[A-Za-z][A-Za-z0-9+.-]*://|(?<![\w/])/)[^\s?#"'<>]*)\?[^\s#"'<>]+)re")),
         QStringLiteral(R"(\1?<redacted>)")},
        // token=... in queries, forms and log text
        {RE(QStringLiteral(R"re(\b()re" QH_SECRET_KEYS R"re()=[^&\s"',;]+)re"), RE::CaseInsensitiveOption),
         QStringLiteral(R"(\1=<redacted>)")},
        {RE(QStringLiteral(R"re(\bbearer\s+[A-Za-z0-9._~+/=-]+)re"), RE::CaseInsensitiveOption),
         QStringLiteral("Bearer <redacted>")},
        {RE(QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)re")),
         QStringLiteral("<redacted-jwt>")},
        {RE(QStringLiteral(R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re")),
         QStringLiteral("<redacted-email>")},
    }};
    return all;
}

#undef QH_SECRET_KEYS

bool containsNoCase(std::string_view text, std::string_view needle)
{
    // The casts are needed because std::tolower is undefined for negative values, and bytes of
    // non-ASCII text are negative where char is signed.
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Most log lines carry nothing secret; they skip the expressions.
bool mayHoldSecrets(std::string_view text)
{
    // A hint is a plain substring, so a hit only decides that the expressions run; it replaces
    // nothing by itself. A new rule needs a hint that occurs in the text it matches, or the text
    // is returned before the rule is tried.
    static constexpr std::array<std::string_view, 7> hints = {"?", "@", "eyj", "token", "bearer",
                                                               "authorization", "cookie"};
    return std::any_of(hints.begin(), hints.end(), [&](std::string_view h) { return containsNoCase(text, h); });
}

} // namespace

QString redactSecrets(const QString& text)
{
    const std::string utf8 = text.toStdString();
    if (!mayHoldSecrets(utf8)) {
        return text;
    }
    QString out = text;
    for (const Rule& rule : rules()) {
        // \1 and \2 in the replacement are filled from the match's groups: token=abc&n=1 keeps its
        // key and becomes token=<redacted>&n=1.
        out.replace(rule.pattern, rule.replacement);
    }
    return out;
}

std::string redactSecrets(std::string_view text)
{
    // Checking the bytes first spares plain text the round trip through UTF-16 and returns it byte
    // for byte.
    if (!mayHoldSecrets(text)) {
        return std::string(text);
    }
    return redactSecrets(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

} // namespace qh::core
