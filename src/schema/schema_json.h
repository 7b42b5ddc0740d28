#pragma once
// JSON forms of the schema types, for code that writes or reads them with the
// type known (operation variables and results). Includes the JSON library, so
// keep it out of widely included headers.

#include "core/json.h"
#include "schema/schema_support.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::schema {

namespace detail {

template <class T>
inline constexpr bool isRecord = isInputObject<T> || isScalar<T>;

// Re-throws the exception being handled as the DeserializationError of
// `typeName`; must be called inside a catch block.
[[noreturn]] void rethrowAsDeserializationError(std::string_view typeName);

std::string readString(const core::Json& json);
std::int64_t readInt(const core::Json& json);
double readFloat(const core::Json& json);
bool readBool(const core::Json& json);
void expectObject(const core::Json& json);
void expectArray(const core::Json& json);

// Declared first so that each overload can reach the others whatever the nesting
// (an optional list, a list of optionals).
template <SchemaEnum E>
core::Json writeValue(E value);
template <class R>
    requires isRecord<R>
core::Json writeValue(const R& value);
template <class T>
core::Json writeValue(const std::optional<T>& value);
template <class T>
core::Json writeValue(const std::vector<T>& values);
template <class T>
std::size_t hashValue(const T& value);
template <class T>
std::size_t hashValue(const std::optional<T>& value);
template <class T>
std::size_t hashValue(const std::vector<T>& values);

inline core::Json writeValue(const std::string& value) { return value; }
inline core::Json writeValue(std::int64_t value) { return value; }
inline core::Json writeValue(bool value) { return value; }
core::Json writeValue(double value);

template <SchemaEnum E>
core::Json writeValue(E value)
{
    return std::string(name(value));
}

template <class R>
    requires isRecord<R>
core::Json writeValue(const R& value)
{
    return value.toJson();
}

template <class T>
core::Json writeValue(const std::optional<T>& value)
{
    return value ? writeValue(*value) : core::Json(nullptr);
}

template <class T>
core::Json writeValue(const std::vector<T>& values)
{
    core::Json array = core::Json::array();
    for (const auto& value : values)
        array.push_back(writeValue(value));
    return array;
}

template <class T>
struct Reader;

template <>
struct Reader<std::string> {
    static std::string read(const core::Json& json) { return readString(json); }
};
template <>
struct Reader<std::int64_t> {
    static std::int64_t read(const core::Json& json) { return readInt(json); }
};
template <>
struct Reader<double> {
    static double read(const core::Json& json) { return readFloat(json); }
};
template <>
struct Reader<bool> {
    static bool read(const core::Json& json) { return readBool(json); }
};

template <SchemaEnum E>
struct Reader<E> {
    static E read(const core::Json& json)
    {
        try {
            return valueOf<E>(readString(json));
        } catch (...) {
            rethrowAsDeserializationError(EnumInfo<E>::typeName);
        }
    }
};

template <class R>
    requires isRecord<R>
struct Reader<R> {
    static R read(const core::Json& json) { return R::fromJson(json); }
};

template <class T>
struct Reader<std::optional<T>> {
    static std::optional<T> read(const core::Json& json)
    {
        if (json.is_null())
            return std::nullopt;
        return Reader<T>::read(json);
    }
};

template <class T>
struct Reader<std::vector<T>> {
    static std::vector<T> read(const core::Json& json)
    {
        expectArray(json);
        std::vector<T> values;
        values.reserve(json.size());
        for (const auto& item : json)
            values.push_back(Reader<T>::read(item));
        return values;
    }
};

template <class T>
T readValue(const core::Json& json)
{
    return Reader<T>::read(json);
}

// Hashing: every field in declaration order.
inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hashValue(const T& value)
{
    if constexpr (isRecord<T>)
        return value.hash();
    else
        return std::hash<T>{}(value);
}

template <class T>
std::size_t hashValue(const std::optional<T>& value)
{
    return value ? hashValue(*value) + 1 : 0;
}

template <class T>
std::size_t hashValue(const std::vector<T>& values)
{
    std::size_t seed = values.size();
    for (const auto& value : values)
        hashCombine(seed, hashValue(value));
    return seed;
}

// The text form of a field's value in a record's log text.
template <class T>
std::string textValue(const T& value)
{
    return writeValue(value).dump();
}

} // namespace detail

// The JSON form of any schema type: an enumeration's or scalar's bare string,
// an input object's JSON object.
template <class T>
core::Json toJsonValue(const T& value)
{
    return detail::writeValue(value);
}

// Reads any schema type; a failure is a DeserializationError naming the type.
template <class T>
T fromJsonValue(const core::Json& json)
{
    return detail::readValue<T>(json);
}

namespace detail {

template <class T>
constexpr std::string_view schemaTypeName()
{
    if constexpr (SchemaEnum<T>)
        return EnumInfo<T>::typeName;
    else
        return T::typeName;
}

template <class T>
SchemaSerializer makeSerializer()
{
    constexpr SchemaKind kind = SchemaEnum<T> ? SchemaKind::Enumeration
        : isScalar<T>                         ? SchemaKind::Scalar
                                              : SchemaKind::InputObject;
    return SchemaSerializer {
        schemaTypeName<T>(),
        kind,
        kind == SchemaKind::InputObject ? WireShape::Structured : WireShape::Primitive,
        std::type_index(typeid(T)),
        [](const std::any& value) -> core::Json { return toJsonValue(std::any_cast<const T&>(value)); },
        [](const core::Json& json) -> std::any { return fromJsonValue<T>(json); },
    };
}

} // namespace detail

} // namespace qh::schema
