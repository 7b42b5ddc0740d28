/*
 * Reads typed fields from one JSON object and throws RecordReadError, naming the record and field,
 * when a value does not fit. Lookups start in present, which treats a missing field and a null one
 * alike. The optional getters pass that result on, while the require getters go through required,
 * which rejects it. The as... helpers then check the JSON type and convert, so both getter
 * variants share the same rules.
 */
#include "backend/graphql/operations/record_reader.h"

#include <cmath>
#include <limits>

namespace qh::backend::graphql::ops {

// The base class is initialised first, so the message is built before the strings are moved into
// the members.
RecordReadError::RecordReadError(std::string recordType, std::string fieldName, std::string problem)
    : std::runtime_error(recordType + "." + fieldName + ": " + problem)
    , m_recordType(std::move(recordType))
    , m_fieldName(std::move(fieldName))
{
}

RecordReader::RecordReader(const core::Json& json, std::string_view recordType)
    : m_json(json)
    , m_recordType(recordType)
{
    // Checked once here so the later lookups can rely on an object. The field name is empty, so
    // the message reads like "GLoginTokenData.: expected a JSON object".
    if (!json.is_object()) {
        throw RecordReadError(m_recordType, "", "expected a JSON object");
    }
}

void RecordReader::fail(std::string_view field, std::string_view problem) const
{
    throw RecordReadError(m_recordType, std::string(field), std::string(problem));
}

// The result points into m_json and is not a copy. A null pointer means that there is no usable
// value.
const core::Json* RecordReader::present(std::string_view field) const
{
    auto it = m_json.find(field);
    if (it == m_json.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const core::Json& RecordReader::required(std::string_view field) const
{
    const core::Json* value = present(field);
    if (value == nullptr) {
        fail(field, "required field is missing or null");
    }
    return *value;
}

// A missing type name is tolerated because the shown queries do not ask for it. A present one is
// returned as it is and not compared with the fallback.
std::string RecordReader::typeName(std::string_view fallback) const
{
    const core::Json* value = present("__typename");
    if (value == nullptr) {
        return std::string(fallback);
    }
    if (!value->is_string()) {
        fail("__typename", "expected a string");
    }
    return value->get<std::string>();
}

namespace {

// A null pointer passes through as nullopt, while a value of the wrong type is an error even for
// an optional field. No conversion is attempted, so the number 5 is not accepted as "5".
std::optional<std::string> asString(const RecordReader& r, std::string_view field, const core::Json* v)
{
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        r.fail(field, "expected a string");
    }
    return v->get<std::string>();
}

std::optional<bool> asBool(const RecordReader& r, std::string_view field, const core::Json* v)
{
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        r.fail(field, "expected a boolean");
    }
    return v->get<bool>();
}

std::optional<std::int64_t> asInt(const RecordReader& r, std::string_view field, const core::Json* v)
{
    if (v == nullptr) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
        // The finite check is needed besides the bounds, because comparisons with NaN are false
        // and would let it through. The bounds lie just inside the 64-bit range of about 9.22e18.
        const double d = std::trunc(v->get<double>());
        // Outside this range the conversion would be undefined.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) {
            r.fail(field, "integer out of range");
        }
        return static_cast<std::int64_t>(d);
    }
    // fail throws, so the function does not run off its end without a value.
    r.fail(field, "expected a number");
}

// Integers are accepted too, so a whole number sent as 3 reads as 3.0.
std::optional<double> asDouble(const RecordReader& r, std::string_view field, const core::Json* v)
{
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        r.fail(field, "expected a number");
    }
    return v->get<double>();
}

} // namespace

// Dereferencing in the require getters relies on required throwing first: the helper gets a
// non-null pointer and so returns a filled optional. An optional getter passes the pointer from
// present instead, which may be null.
std::string RecordReader::requireString(std::string_view field) const { return *asString(*this, field, &required(field)); }
std::optional<std::string> RecordReader::optionalString(std::string_view field) const { return asString(*this, field, present(field)); }
bool RecordReader::requireBool(std::string_view field) const { return *asBool(*this, field, &required(field)); }
std::optional<bool> RecordReader::optionalBool(std::string_view field) const { return asBool(*this, field, present(field)); }
std::int64_t RecordReader::requireInt(std::string_view field) const { return *asInt(*this, field, &required(field)); }
std::optional<std::int64_t> RecordReader::optionalInt(std::string_view field) const { return asInt(*this, field, present(field)); }
double RecordReader::requireDouble(std::string_view field) const { return *asDouble(*this, field, &required(field)); }
std::optional<double> RecordReader::optionalDouble(std::string_view field) const { return asDouble(*this, field, present(field)); }

// Returns a reference to the nested value, ready to be given to another RecordReader.
const core::Json& RecordReader::requireObject(std::string_view field) const
{
    const core::Json& v = required(field);
    if (!v.is_object()) {
        fail(field, "expected an object");
    }
    return v;
}

// A null result means missing or null; a value of another type still throws.
const core::Json* RecordReader::optionalObject(std::string_view field) const
{
    const core::Json* v = present(field);
    if (v != nullptr && !v->is_object()) {
        fail(field, "expected an object");
    }
    return v;
}

// Only the list itself is checked. An empty list is accepted, and the elements are left to the
// caller.
const core::Json& RecordReader::requireArray(std::string_view field) const
{
    const core::Json& v = required(field);
    if (!v.is_array()) {
        fail(field, "expected a list");
    }
    return v;
}

const core::Json* RecordReader::optionalArray(std::string_view field) const
{
    const core::Json* v = present(field);
    if (v != nullptr && !v->is_array()) {
        fail(field, "expected a list");
    }
    return v;
}

} // namespace qh::backend::graphql::ops
