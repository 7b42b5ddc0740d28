/*
 * Parses JSON text into a tree that keeps the order of object members and the exact spelling of
 * each number. OrderedJson::parse() runs an OrderedJsonParser, whose methods descend by recursion
 * and share one read position, which each leaves just past what it has read. On an error fail()
 * records the message and false travels up to document(), which hands the message to the caller.
 * The other methods of OrderedJson answer questions about the finished tree.
 */
#include "ordered_json.h"

#include <QStringDecoder>
#include <QStringList>

namespace qh::fakeblender {

class OrderedJsonParser {
public:
    explicit OrderedJsonParser(const QByteArray& text) : m_text(text) {}

    // Reads one value and refuses anything but white space after it: the text 1 2 fails with
    // trailing bytes at offset 2. *error is set on failure and left alone on success.
    std::optional<OrderedJson> document(QString* error)
    {
        OrderedJson value;
        if (!parseValue(value, 0)) {
            *error = m_error;
            return std::nullopt;
        }
        skipSpace();
        if (m_pos != m_text.size()) {
            *error = QStringLiteral("trailing bytes at offset %1").arg(m_pos);
            return std::nullopt;
        }
        return value;
    }

private:
    // Bounds the recursion, so deeply nested input gives an error and does not exhaust the stack.
    // The outermost value has depth 0 and depth 64 is still allowed, so a value inside 65
    // containers is refused.
    static constexpr int kMaxDepth = 64;

    // Returns false so that callers can return its result directly. The offset is a byte position
    // in the text, not a character count.
    bool fail(const QString& what)
    {
        m_error = QStringLiteral("%1 at offset %2").arg(what).arg(m_pos);
        return false;
    }
    void skipSpace()
    {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_pos;
        }
    }
    bool literal(const char* word)
    {
        const QByteArray w(word);
        // Near the end mid() gives fewer bytes, so a cut-off word does not match. What follows a
        // matching word is left for the caller to judge.
        if (m_text.mid(m_pos, w.size()) != w) {
            return fail(QStringLiteral("invalid literal"));
        }
        m_pos += w.size();
        return true;
    }

    bool parseValue(OrderedJson& out, int depth)
    {
        if (depth > kMaxDepth) {
            return fail(QStringLiteral("nesting too deep"));
        }
        skipSpace();
        if (m_pos >= m_text.size()) {
            return fail(QStringLiteral("unexpected end"));
        }
        const char c = m_text[m_pos];
        switch (c) {
        case '{':
            return parseObject(out, depth);
        case '[':
            return parseArray(out, depth);
        case '"':
            // The kind is set before the content is read. On failure document() drops the whole
            // tree, so a half-filled value does not reach the caller.
            out.m_kind = OrderedJson::Kind::String;
            return parseString(out.m_text);
        case 't':
            out.m_kind = OrderedJson::Kind::Bool;
            out.m_bool = true;
            return literal("true");
        case 'f':
            out.m_kind = OrderedJson::Kind::Bool;
            out.m_bool = false;
            return literal("false");
        case 'n':
            out.m_kind = OrderedJson::Kind::Null;
            return literal("null");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                return parseNumber(out);
            }
            return fail(QStringLiteral("unexpected character"));
        }
    }

    bool parseObject(OrderedJson& out, int depth)
    {
        out.m_kind = OrderedJson::Kind::Object;
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            // After a comma this also refuses a closing brace, so {"a":1,} fails with expected a
            // key.
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') {
                return fail(QStringLiteral("expected a key"));
            }
            QString key;
            if (!parseString(key)) {
                return false;
            }
            if (out.find(key) != nullptr) {
                return fail(QStringLiteral("duplicate key \"%1\"").arg(key));
            }
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') {
                return fail(QStringLiteral("expected ':'"));
            }
            ++m_pos;
            OrderedJson value;
            if (!parseValue(value, depth + 1)) {
                return false;
            }
            out.m_members.emplace_back(key, std::move(value));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    bool parseArray(OrderedJson& out, int depth)
    {
        out.m_kind = OrderedJson::Kind::Array;
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            OrderedJson value;
            // After a comma a closing bracket is no value, so [1,] fails here.
            if (!parseValue(value, depth + 1)) {
                return false;
            }
            out.m_items.push_back(std::move(value));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    // Checks the JSON number grammar and stores the text unconverted, so 1 and 1.0 stay different
    // and no digits are lost to rounding.
    bool parseNumber(OrderedJson& out)
    {
        const qsizetype start = m_pos;
        auto digits = [this] {
            const qsizetype from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                ++m_pos;
            }
            return m_pos - from;
        };
        if (m_text[m_pos] == '-') {
            ++m_pos;
        }
        // A leading zero stands alone: in 01 the number ends after the 0, and document() then
        // reports trailing bytes at offset 1.
        if (m_pos < m_text.size() && m_text[m_pos] == '0') {
            ++m_pos;
        } else if (digits() == 0) {
            return fail(QStringLiteral("invalid number"));
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (digits() == 0) {
                return fail(QStringLiteral("invalid number"));
            }
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
                ++m_pos;
            }
            if (digits() == 0) {
                return fail(QStringLiteral("invalid number"));
            }
        }
        out.m_kind = OrderedJson::Kind::Number;
        out.m_text = QString::fromLatin1(m_text.mid(start, m_pos - start));
        return true;
    }

    bool hex4(uint& value)
    {
        if (m_pos + 4 > m_text.size()) {
            return fail(QStringLiteral("short \\u escape"));
        }
        bool ok = false;
        value = QByteArray(m_text.constData() + m_pos, 4).toUInt(&ok, 16);
        if (!ok) {
            return fail(QStringLiteral("invalid \\u escape"));
        }
        m_pos += 4;
        return true;
    }

    // Collects the content as UTF-8 bytes, with the escapes already replaced, and decodes it in
    // one go at the end, so a character of several bytes is not split.
    bool parseString(QString& out)
    {
        ++m_pos; // opening quote
        QByteArray utf8;
        while (true) {
            if (m_pos >= m_text.size()) {
                return fail(QStringLiteral("unterminated string"));
            }
            const char c = m_text[m_pos++];
            if (c == '"') {
                break;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and look like control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail(QStringLiteral("control character in a string"));
            }
            if (c != '\\') {
                utf8.append(c);
                continue;
            }
            if (m_pos >= m_text.size()) {
                return fail(QStringLiteral("unterminated escape"));
            }
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
                utf8.append('"');
                break;
            case '\\':
                utf8.append('\\');
                break;
            case '/':
                utf8.append('/');
                break;
            case 'b':
                utf8.append('\b');
                break;
            case 'f':
                utf8.append('\f');
                break;
            case 'n':
                utf8.append('\n');
                break;
            case 'r':
                utf8.append('\r');
                break;
            case 't':
                utf8.append('\t');
                break;
            case 'u': {
                uint code = 0;
                if (!hex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint low = 0;
                    if (m_text.mid(m_pos, 2) != "\\u") {
                        return fail(QStringLiteral("lone surrogate"));
                    }
                    m_pos += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return fail(QStringLiteral("lone surrogate"));
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return fail(QStringLiteral("lone surrogate"));
                }
                const char32_t ch = code;
                utf8.append(QString::fromUcs4(&ch, 1).toUtf8());
                break;
            }
            default:
                return fail(QStringLiteral("invalid escape"));
            }
        }
        // Stateless makes a sequence cut off at the end an error too. The decoding happens as the
        // result is assigned to out, so hasError() has to be asked after that.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.decode(utf8);
        if (decoder.hasError()) {
            return fail(QStringLiteral("invalid UTF-8 in a string"));
        }
        return true;
    }

    // A reference, so the text has to outlive the parser.
    const QByteArray& m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

std::optional<OrderedJson> OrderedJson::parse(const QByteArray& text, QString* error)
{
    OrderedJsonParser parser(text);
    return parser.document(error);
}

// Looks at the spelling and not the value: 10 is an integer here, while 1.0 and 1e3 are not.
bool OrderedJson::isIntegerLexeme() const
{
    return m_kind == Kind::Number && !m_text.contains(u'.') && !m_text.contains(u'e') && !m_text.contains(u'E');
}

// Needs a decimal point, so 1.5e3 counts, and 1e3 is neither an integer nor a real.
bool OrderedJson::isRealLexeme() const
{
    return m_kind == Kind::Number && m_text.contains(u'.');
}

// Scans the members in order; a value without members gives null. The pointer leads into this
// value, so it is good just while that lives unchanged.
const OrderedJson* OrderedJson::find(const QString& key) const
{
    for (const auto& [k, v] : m_members) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

QStringList OrderedJson::keys() const
{
    QStringList out;
    for (const auto& member : m_members) {
        out.append(member.first);
    }
    return out;
}

// Most names carry their article, so a message can put them into a sentence as they are.
QString OrderedJson::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return QStringLiteral("null");
    case Kind::Bool:
        return QStringLiteral("a boolean");
    case Kind::Number:
        return QStringLiteral("a number");
    case Kind::String:
        return QStringLiteral("a text");
    case Kind::Array:
        return QStringLiteral("an array");
    case Kind::Object:
        return QStringLiteral("an object");
    }
    return {};
}

} // namespace qh::fakeblender
