/*
 * Holds the non-template half of the schema layer: the error types, the serializer lookup, and the
 * primitive JSON readers and double writer that the templates in schema_json.h call. A reader
 * checks the JSON kind and throws core::TypeError on a mismatch. The enum Reader has such a
 * failure wrapped in a DeserializationError, which keeps the inner exception so that rootCause can
 * get back to the first failure.
 */
#include "schema/schema_support.h"

#include "core/errors.h"
#include "schema/schema_json.h"

#include <cmath>
#include <limits>

namespace qh::schema {

namespace {

std::string jsonTypeName(const core::Json& json)
{
    return json.type_name();
}

[[noreturn]] void wrongType(const char* expected, const core::Json& json)
{
    throw core::TypeError(std::string("expected ") + expected + ", got " + jsonTypeName(json));
}

std::string describeException(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

NullFieldError::NullFieldError(std::string typeName, std::string fieldName)
    : std::runtime_error(typeName + "." + fieldName + " is required but was not set")
    , m_typeName(std::move(typeName))
    , m_fieldName(std::move(fieldName))
{
}

NestedFieldError::NestedFieldError(std::string typeName, std::string fieldName, std::string innerText)
    : std::runtime_error(typeName + "." + fieldName + " could not be built: " + innerText)
    , m_typeName(std::move(typeName))
    , m_fieldName(std::move(fieldName))
    , m_innerText(std::move(innerText))
{
}

// The base is built first, so `inner` is still intact when its text is read and is moved only
// afterwards. A number read as an enum gives "could not read ", the type's name and ": expected a
// string, got number".
DeserializationError::DeserializationError(std::string typeName, std::exception_ptr inner)
    : std::runtime_error("could not read " + typeName + ": " + describeException(inner))
    , m_typeName(std::move(typeName))
    , m_inner(std::move(inner))
{
}

std::exception_ptr DeserializationError::rootCause() const
{
    std::exception_ptr cause = m_inner;
    for (;;) {
        // An exception_ptr cannot be inspected directly, so each link is rethrown to learn its
        // type. A link must not be null, which std::rethrow_exception does not allow.
        try {
            std::rethrow_exception(cause);
        } catch (const DeserializationError& nested) {
            cause = nested.inner();
        } catch (...) {
            return cause;
        }
    }
}

void throwNoSuchConstant(std::string_view text)
{
    throw core::ArgumentError(std::string(text));
}

const SchemaSerializer* findSerializer(std::string_view wireName)
{
    for (const SchemaSerializer* entry : allSerializers()) {
        if (entry->wireName == wireName)
            return entry;
    }
    return nullptr;
}

const SchemaSerializer* findSerializer(std::type_index type)
{
    for (const SchemaSerializer* entry : allSerializers()) {
        if (entry->type == type)
            return entry;
    }
    return nullptr;
}

namespace detail {

void rethrowAsDeserializationError(std::string_view typeName)
{
    throw DeserializationError(std::string(typeName), std::current_exception());
}

std::string readString(const core::Json& json)
{
    if (!json.is_string())
        wrongType("a string", json);
    return json.get<std::string>();
}

std::int64_t readInt(const core::Json& json)
{
    // nlohmann's is_number_integer is also true for unsigned values, so those are left to the
    // range check below.
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw core::TypeError("integer out of the 64-bit range: " + json.dump());
        return static_cast<std::int64_t>(value);
    }
    if (json.is_number_float()) {
        // A real with an integral value (2.0) still names an integer; 2.5 does not.
        const double value = json.get<double>();
        // The bounds are -2^63 and 2^63. The lower one fits in int64; the upper is one past its
        // maximum, so it is excluded, as casting it would be undefined behaviour.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9.2233720368547758e18
            && value < 9.2233720368547758e18)
            return static_cast<std::int64_t>(value);
        throw core::TypeError("expected an integer, got " + json.dump());
    }
    wrongType("an integer", json);
}

double readFloat(const core::Json& json)
{
    if (json.is_number())
        return json.get<double>();
    // JSON has no non-finite numbers, so these three texts, the ones writeValue produces, stand
    // for them. Other strings, "1.5" included, fall through to the error.
    if (json.is_string()) {
        const auto& text = json.get_ref<const std::string&>();
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "INF")
            return std::numeric_limits<double>::infinity();
        if (text == "-INF")
            return -std::numeric_limits<double>::infinity();
    }
    wrongType("a number", json);
}

bool readBool(const core::Json& json)
{
    if (!json.is_boolean())
        wrongType("a boolean", json);
    return json.get<bool>();
}

void expectObject(const core::Json& json)
{
    if (!json.is_object())
        wrongType("an object", json);
}

// Guards the vector Reader: nlohmann can also iterate null, as an empty range, and an object, as
// its values, so without this check both would pass for lists.
void expectArray(const core::Json& json)
{
    if (!json.is_array())
        wrongType("an array", json);
}

core::Json writeValue(double value)
{
    // nlohmann dumps a non-finite number as null, which an optional field would read back as
    // absent.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    return value;
}

} // namespace detail

} // namespace qh::schema
