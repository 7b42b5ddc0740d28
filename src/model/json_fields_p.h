#pragma once
// The one place where the records' JSON rules live. Each record declares its
// fields once, as a table of (JSON key, member) pairs in declaration order; the
// reader, the writer and the text form are derived from that table, so the
// three can never disagree on order or names.
//
// Reading is strict: a required key that is missing, null or of another JSON
// type fails the whole record with a TypeError naming the record and the key
// ("Composable.status: missing", "Composable.tags[2]: expected object"). A
// nested failure is prefixed with the enclosing field, so the message names the
// full path into the document.
//
// Private to the model library: it pulls in the full JSON header.

#include "core/date_time.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/url_redaction.h"
#include "model/iso_date_time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qh::model::detail {

using core::Json;

// ---------------------------------------------------------------- fields

enum FieldFlag : unsigned {
    kPlain = 0,
    // A signed URL: its query (the signature) never reaches a text form.
    kUrl = 1,
    // Missing or null reads as the type's empty value instead of failing.
    kLenient = 2,
    // A credential or personal datum (push token, e-mail): left out of text forms.
    kSecret = 4,
    // Not part of the text form at all (signed URLs of the take and render records).
    kNoText = 8,
    // A time printed as date, space and time ("2024-05-01 10:00:00.000Z").
    kSpacedTime = 16,
};

template<class Owner, class M>
struct Field {
    std::string_view key;
    M Owner::*member;
    unsigned flags = kPlain;
};

template<class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member, unsigned flags = kPlain)
{
    return {key, member, flags};
}

// Specialised per record in its .cpp: `name` and `fields`. Field-less union
// cases need none.
template<class R>
struct RecordInfo {
    static constexpr std::string_view name{};
    static constexpr auto fields = std::tuple<>{};
};

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template<class T>
struct IsVector : std::false_type {};
template<class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Where a value sits, formatted only when something fails.
struct Where {
    std::string_view record;
    std::string_view key;
    std::ptrdiff_t index = -1;

    std::string str() const
    {
        std::string s(record);
        s += '.';
        s += key;
        if (index >= 0) {
            s += '[' + std::to_string(index) + ']';
        }
        return s;
    }
};

// A text outside a closed set: the message begins with "unhandled " and the
// received text, so the reader sees what came; the field path follows.
struct UnhandledValueError : core::TypeError {
    UnhandledValueError(std::string received, std::string path = {})
        : core::TypeError("unhandled " + received + (path.empty() ? std::string() : " at " + path)),
          received(std::move(received)), path(std::move(path))
    {
    }
    std::string received;
    std::string path; // outermost field first
};

[[noreturn]] inline void failType(const Where& w, std::string_view what)
{
    throw core::TypeError(w.str() + ": " + std::string(what));
}

// Runs a nested reader and prefixes its failure with the enclosing field.
template<class F>
auto nested(const Where& w, F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const UnhandledValueError& e) {
        throw UnhandledValueError(e.received, e.path.empty() ? w.str() : w.str() + ": " + e.path);
    } catch (const core::TypeError& e) {
        throw core::TypeError(w.str() + ": " + e.what());
    } catch (const core::FormatError& e) {
        throw core::FormatError(w.str() + ": " + e.what());
    }
}

// ---------------------------------------------------------------- reading values

inline void readValue(const Json& v, std::int64_t& out, const Where& w)
{
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            failType(w, "number out of range");
        }
        out = v.get<std::int64_t>();
        return;
    }
    if (!v.is_number()) {
        failType(w, "expected number");
    }
    const double d = v.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        failType(w, "number out of range");
    }
    out = static_cast<std::int64_t>(std::trunc(d));
}

inline void readValue(const Json& v, double& out, const Where& w)
{
    if (!v.is_number()) {
        failType(w, "expected number");
    }
    out = v.get<double>();
    if (!std::isfinite(out)) {
        failType(w, "number out of range");
    }
}

inline void readValue(const Json& v, bool& out, const Where& w)
{
    if (!v.is_boolean()) {
        failType(w, "expected boolean");
    }
    out = v.get<bool>();
}

inline void readValue(const Json& v, std::string& out, const Where& w)
{
    if (!v.is_string()) {
        failType(w, "expected string");
    }
    out = v.get<std::string>();
}

inline void readValue(const Json& v, core::Instant& out, const Where& w)
{
    if (!v.is_string()) {
        failType(w, "expected string");
    }
    out = nested(w, [&] { return core::DateTimeHelpers::parse(v.get_ref<const std::string&>()); });
}

inline void readValue(const Json& v, IsoDateTime& out, const Where& w)
{
    if (!v.is_string()) {
        failType(w, "expected string");
    }
    out = nested(w, [&] { return IsoDateTime::parse(v.get_ref<const std::string&>()); });
}

// Field-less unions that travel as one text; each enum provides fromWire/toWire/toString.
template<class E>
    requires std::is_enum_v<E>
void readValue(const Json& v, E& out, const Where& w)
{
    if (!v.is_string()) {
        failType(w, "expected string");
    }
    // Some sets refuse texts they do not know; their failure names the field.
    out = nested(w, [&] { return fromWire(v.get_ref<const std::string&>(), std::type_identity<E>{}); });
}

template<class T>
    requires requires(const Json& j) { T::fromJson(j); }
void readValue(const Json& v, T& out, const Where& w)
{
    if (!v.is_object()) {
        failType(w, "expected object");
    }
    out = nested(w, [&] { return T::fromJson(v); });
}

// A list element that may be null.
template<class T>
void readValue(const Json& v, std::optional<T>& out, const Where& w)
{
    if (v.is_null()) {
        out.reset();
        return;
    }
    T value{};
    readValue(v, value, w);
    out = std::move(value);
}

template<class T>
void readValue(const Json& v, std::vector<T>& out, const Where& w)
{
    if (!v.is_array()) {
        failType(w, "expected array");
    }
    out.clear();
    out.reserve(v.size());
    std::ptrdiff_t i = 0;
    for (const auto& element : v) {
        T item{};
        readValue(element, item, Where{w.record, w.key, i++});
        out.push_back(std::move(item));
    }
}

// `value` is the field's JSON value, or null when its key is missing.
template <class R, class Owner, class M>
void readField(const Json* value, R& r, const Field<Owner, M>& f, std::string_view recordName)
{
    const Where w{recordName, f.key};
    const bool absent = value == nullptr || value->is_null();
    M& target = r.*f.member;
    if constexpr (IsOptional<M>::value) {
        if (absent) {
            target.reset();
        } else {
            typename M::value_type read{};
            readValue(*value, read, w);
            target = std::move(read);
        }
    } else {
        if (absent) {
            if (f.flags & kLenient) {
                target = M{};
                return;
            }
            failType(w, "missing");
        }
        readValue(*value, target, w);
    }
}

// `j` is an object.
template<class R>
void readFields(const Json& j, R& r, std::string_view recordName)
{
    // The records' own texts list their keys in field order, and so mostly
    // do the service's: a key is looked for first just after the last one
    // found, then through the whole object (its keys are distinct).
    const auto& pairs = j.get_ref<const Json::object_t&>();
    auto next = pairs.begin();
    auto valueOf = [&](std::string_view key) -> const Json* {
        if (next != pairs.end() && next->first == key) {
            return &(next++)->second;
        }
        const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
        if (it == pairs.end()) {
            return nullptr;
        }
        next = std::next(it);
        return &it->second;
    };
    std::apply([&](const auto&... f) { (readField(valueOf(f.key), r, f, recordName), ...); }, RecordInfo<R>::fields);
}

template<class R>
R readRecord(const Json& j)
{
    if (!j.is_object()) {
        throw core::TypeError(std::string(RecordInfo<R>::name) + ": expected object");
    }
    R r{};
    readFields(j, r, RecordInfo<R>::name);
    return r;
}

// ---------------------------------------------------------------- live updates

// The value under `key` in an object's pairs, or null when it has none.
inline const Json* pairValue(const Json::object_t& pairs, std::string_view key)
{
    const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; });
    return it == pairs.end() ? nullptr : &it->second;
}

// The record read from `merged`, the object `previous` was read from with a
// live update's `diff` merged into it (core::deepMerge): only the fields
// whose keys the diff names are read again, the others are kept. Each field
// is read from its own key alone, so this is readRecord(merged), and fails
// where that fails on the fields read.
template <class R>
R readMerged(const Json& merged, const Json& diff, R previous)
{
    if (!merged.is_object() || !diff.is_object()) {
        return readRecord<R>(merged);
    }
    const auto& pairs = merged.get_ref<const Json::object_t&>();
    const auto& changed = diff.get_ref<const Json::object_t&>();
    std::apply(
        [&](const auto&... f) {
            ((pairValue(changed, f.key) != nullptr
                  ? readField(pairValue(pairs, f.key), previous, f, RecordInfo<R>::name)
                  : void()),
             ...);
        },
        RecordInfo<R>::fields);
    return previous;
}

// ---------------------------------------------------------------- writing values

inline Json writeValue(std::int64_t v) { return v; }
inline Json writeValue(double v) { return v; }
inline Json writeValue(bool v) { return v; }
inline Json writeValue(const std::string& v) { return v; }
inline Json writeValue(const core::Instant& v) { return core::DateTimeHelpers::toIso8601(v); }
inline Json writeValue(const IsoDateTime& v) { return v.toIso8601(); }

template<class E>
    requires std::is_enum_v<E>
Json writeValue(E v)
{
    return std::string(toWire(v));
}

template<class T>
    requires requires(const T& t) { t.toJson(); }
Json writeValue(const T& v)
{
    return v.toJson();
}

template<class T>
Json writeValue(const std::optional<T>& v);

template<class T>
Json writeValue(const std::vector<T>& v)
{
    Json a = Json::array();
    for (const auto& item : v) {
        a.push_back(writeValue(item));
    }
    return a;
}


template<class T>
Json writeValue(const std::optional<T>& v)
{
    return v ? writeValue(*v) : Json(nullptr);
}

// No two fields of a record share a key.
template <class Fields>
constexpr bool keysDistinct(const Fields& fields)
{
    return std::apply(
        [](const auto&... f) {
            const std::array<std::string_view, sizeof...(f)> keys{f.key...};
            for (std::size_t a = 0; a < keys.size(); ++a) {
                for (std::size_t b = a + 1; b < keys.size(); ++b) {
                    if (keys[a] == keys[b]) {
                        return false;
                    }
                }
            }
            return true;
        },
        fields);
}

template<class R>
void writeFields(Json& j, const R& r)
{
    static_assert(keysDistinct(RecordInfo<R>::fields), "two fields of a record share a key");
    if (!j.is_object() || !j.empty()) {
        std::apply([&](const auto&... f) { ((j[std::string(f.key)] = writeValue(r.*f.member)), ...); },
                   RecordInfo<R>::fields);
        return;
    }
    // An empty object takes the fields in order, as assignment by key would
    // put them: appended with room made once, since the pairs' keys are const
    // and a growing object would copy every value written before.
    auto& pairs = static_cast<Json::object_t::Container&>(j.get_ref<Json::object_t&>());
    pairs.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<R>::fields)>>);
    std::apply([&](const auto&... f) { (pairs.emplace_back(std::string(f.key), writeValue(r.*f.member)), ...); },
               RecordInfo<R>::fields);
}

template<class R>
Json writeRecord(const R& r)
{
    Json j = Json::object();
    writeFields(j, r);
    return j;
}

// `form` is the record's own form (writeRecord) as it was before a live
// update, with the update's `diff` merged into it (core::deepMerge), and `r`
// the record after the update: the fields whose keys the diff names are
// written again and the diff's keys that name no field are dropped, which
// leaves `form` equal to writeRecord(r), in its order too (a merge keeps the
// place of a key it replaces and appends the keys it adds).
template <class R>
void writeMerged(Json& form, const Json& diff, const R& r)
{
    if (!form.is_object() || !diff.is_object()) {
        form = writeRecord(r);
        return;
    }
    const auto& changed = diff.get_ref<const Json::object_t&>();
    std::apply(
        [&](const auto&... f) {
            ((pairValue(changed, f.key) != nullptr ? void(form[std::string(f.key)] = writeValue(r.*f.member)) : void()),
             ...);
        },
        RecordInfo<R>::fields);
    for (const auto& [key, value] : changed) {
        const bool named = std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, RecordInfo<R>::fields);
        if (!named) {
            form.erase(key);
        }
    }
}

// ---------------------------------------------------------------- text forms

// Signed URLs carry their signature in the query.
inline std::string redactUrl(std::string_view url)
{
    return core::redactUrlQuery(url);
}

inline std::string camelName(std::string_view key)
{
    std::string out;
    bool upper = false;
    for (char c : key) {
        if (c == '_') {
            upper = !out.empty();
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

inline std::string textValue(std::int64_t v, unsigned) { return std::to_string(v); }
inline std::string textValue(bool v, unsigned) { return v ? "true" : "false"; }
inline std::string textValue(const std::string& v, unsigned flags)
{
    return (flags & kUrl) ? redactUrl(v) : v;
}
inline std::string textValue(const core::Instant& v, unsigned flags)
{
    std::string s = core::DateTimeHelpers::toIso8601(v);
    if ((flags & kSpacedTime) && s.size() > 10 && s[10] == 'T') {
        s[10] = ' ';
    }
    return s;
}
inline std::string textValue(const IsoDateTime& v, unsigned) { return v.toIso8601(); }

// Shortest text that reads back to the same double, always with a point or an
// exponent so that 1.0 does not print as an integer.
inline std::string textValue(double v, unsigned)
{
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    std::string s(buf.data(), res.ptr);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

template<class E>
    requires std::is_enum_v<E>
std::string textValue(E v, unsigned)
{
    return toString(v);
}

template<class T>
    requires requires(const T& t) { t.toString(); }
std::string textValue(const T& v, unsigned)
{
    return v.toString();
}

template<class T>
std::string textValue(const std::vector<T>& v, unsigned flags);

template<class T>
std::string textValue(const std::optional<T>& v, unsigned flags)
{
    return v ? textValue(*v, flags) : std::string("null");
}

template<class T>
std::string textValue(const std::vector<T>& v, unsigned flags)
{
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) {
            s += ", ";
        }
        s += textValue(v[i], flags);
    }
    return s + "]";
}


template<class R>
std::string fieldsText(const R& r)
{
    std::string s;
    std::apply(
        [&](const auto&... f) {
            ((s += (f.flags & kNoText)
                       ? std::string()
                       : (s.empty() ? "" : ", ") + camelName(f.key) + ": " +
                             ((f.flags & kSecret) ? std::string("<redacted>") : textValue(r.*f.member, f.flags))),
             ...);
        },
        RecordInfo<R>::fields);
    return s;
}

template<class R>
std::string recordText(const R& r)
{
    return std::string(RecordInfo<R>::name) + "(" + fieldsText(r) + ")";
}

// ---------------------------------------------------------------- unions with a discriminator

struct CaseName {
    std::string_view name; // as in the text form
    std::string_view wire; // the discriminator value; for the fallback case its default text
};

// Specialised per union: `name`, `key`, `cases` (one per variant alternative,
// in order) and `fallback` (the alternative chosen when no wire value matches).
template<class U>
struct UnionInfo;

template<class U>
std::string_view unionDefaultWire(std::size_t index)
{
    return UnionInfo<U>::cases[index].wire;
}

template<class U, std::size_t I>
typename U::Value readCase(const Json& j)
{
    using Case = std::variant_alternative_t<I, typename U::Value>;
    Case c{};
    readFields(j, c, UnionInfo<U>::name);
    return typename U::Value(std::in_place_index<I>, std::move(c));
}

template<class U, std::size_t... I>
typename U::Value readCaseAt(std::size_t index, const Json& j, std::index_sequence<I...>)
{
    using Reader = typename U::Value (*)(const Json&);
    static constexpr std::array<Reader, sizeof...(I)> readers{&readCase<U, I>...};
    return readers[index](j);
}

template<class U>
U readUnion(const Json& j)
{
    using Info = UnionInfo<U>;
    if (!j.is_object()) {
        throw core::TypeError(std::string(Info::name) + ": expected object");
    }
    std::optional<std::string> text;
    const auto it = j.find(Info::key);
    if (it != j.end() && !it->is_null()) {
        if (!it->is_string()) {
            failType(Where{Info::name, Info::key}, "expected string");
        }
        text = it->template get<std::string>();
    }
    std::size_t index = Info::fallback;
    if (text) {
        for (std::size_t i = 0; i < Info::cases.size(); ++i) {
            if (i != Info::fallback && Info::cases[i].wire == *text) {
                index = i;
                break;
            }
        }
    }
    constexpr auto n = std::variant_size_v<typename U::Value>;
    static_assert(n == Info::cases.size());
    auto value = readCaseAt<U>(index, j, std::make_index_sequence<n>{});
    return U(std::move(value), text ? *text : std::string(Info::cases[Info::fallback].wire));
}

template<class U>
Json writeUnion(const U& u)
{
    Json j = Json::object();
    std::visit(
        [&](const auto& c) {
            // Room for the tag as well, written after the case's fields.
            using Case = std::remove_cvref_t<decltype(c)>;
            j.get_ref<Json::object_t&>().reserve(
                std::tuple_size_v<std::remove_cvref_t<decltype(RecordInfo<Case>::fields)>> + 1);
            writeFields(j, c);
        },
        u.value);
    j[std::string(UnionInfo<U>::key)] = u.discriminator;
    return j;
}

template<class U>
std::string unionText(const U& u)
{
    using Info = UnionInfo<U>;
    const std::string fields = std::visit([](const auto& c) { return fieldsText(c); }, u.value);
    return std::string(Info::name) + "." + std::string(Info::cases[u.value.index()].name) + "(" + fields + ")";
}

// ---------------------------------------------------------------- field-less unions as one text

template<class E>
struct EnumCase {
    E value;
    std::string_view name;
    std::string_view wire;
};

// Specialised per enum: `name`, `cases` (every case, in the order texts are
// compared), `fallback` and the text the fallback is written as (its `wire`).
template<class E>
struct EnumInfo;

template<class E>
E enumFromWire(std::string_view text)
{
    for (const auto& c : EnumInfo<E>::cases) {
        if (c.value != EnumInfo<E>::fallback && c.wire == text) {
            return c.value;
        }
    }
    return EnumInfo<E>::fallback;
}

template<class E>
const EnumCase<E>& enumCase(E value)
{
    for (const auto& c : EnumInfo<E>::cases) {
        if (c.value == value) {
            return c;
        }
    }
    // Only a value cast from outside the enumeration gets here.
    for (const auto& c : EnumInfo<E>::cases) {
        if (c.value == EnumInfo<E>::fallback) {
            return c;
        }
    }
    return EnumInfo<E>::cases.front();
}

template<class E>
std::string_view enumToWire(E value)
{
    return enumCase(value).wire;
}

template<class E>
std::string enumText(E value)
{
    return std::string(EnumInfo<E>::name) + "." + std::string(enumCase(value).name) + "()";
}

} // namespace qh::model::detail

// The three members every record and union declares, defined from its table.
#define QH_MODEL_RECORD_JSON(Type)                                                                                 \
    Type Type::fromJson(const Json& j) { return detail::readRecord<Type>(j); }                                  \
    Json Type::toJson() const { return detail::writeRecord(*this); }                                            \
    std::string Type::toString() const { return detail::recordText(*this); }

// The reading of a record that live updates merge into (readMerged).
#define QH_MODEL_RECORD_MERGED(Type)                                                                                   \
    Type Type::fromMerged(const Json& merged, const Json& diff, Type previous)                                         \
    {                                                                                                                  \
        return detail::readMerged(merged, diff, std::move(previous));                                                  \
    }

#define QH_MODEL_UNION_JSON(Type)                                                                                  \
    std::string_view Type::defaultWire(std::size_t i) { return detail::unionDefaultWire<Type>(i); }             \
    Type Type::fromJson(const Json& j) { return detail::readUnion<Type>(j); }                                   \
    Json Type::toJson() const { return detail::writeUnion(*this); }                                             \
    std::string Type::toString() const { return detail::unionText(*this); }
