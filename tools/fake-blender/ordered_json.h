#pragma once
// A strict JSON reader that keeps what the wire said: the order of object
// keys and the exact text of every number. The add-on side must tell 1 from
// 1.0 and {"a","b"} from {"b","a"}, which no sorting or converting reader can.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qh::fakeblender {

class OrderedJson {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Parses a whole document; on failure returns nothing and sets error.
    static std::optional<OrderedJson> parse(const QByteArray& text, QString* error);

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isString() const { return m_kind == Kind::String; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isNull() const { return m_kind == Kind::Null; }

    bool boolean() const { return m_bool; }
    // Decoded text of a string, or the number exactly as written.
    const QString& text() const { return m_text; }
    // A number written without fraction or exponent.
    bool isIntegerLexeme() const;
    // A number written with a decimal point.
    bool isRealLexeme() const;
    double number() const { return m_text.toDouble(); }
    qint64 integer() const { return m_text.toLongLong(); }

    const std::vector<std::pair<QString, OrderedJson>>& members() const { return m_members; }
    const std::vector<OrderedJson>& items() const { return m_items; }
    const OrderedJson* find(const QString& key) const;
    QStringList keys() const;

    static QString kindName(Kind kind);

private:
    friend class OrderedJsonParser;
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    QString m_text;
    std::vector<std::pair<QString, OrderedJson>> m_members;
    std::vector<OrderedJson> m_items;
};

} // namespace qh::fakeblender
