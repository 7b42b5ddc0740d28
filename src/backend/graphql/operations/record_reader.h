#pragma once
// Strict reading of GraphQL result records: a required field that is missing,
// null or of the wrong JSON type fails the whole record with an error naming
// the record type and the field; members a record does not name are ignored;
// an optional field may be missing or null.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qh::backend::graphql::ops {

class RecordReadError : public std::runtime_error {
public:
    RecordReadError(std::string recordType, std::string fieldName, std::string problem);
    const std::string& recordType() const { return m_recordType; }
    const std::string& fieldName() const { return m_fieldName; }

private:
    std::string m_recordType;
    std::string m_fieldName;
};

// Reads the fields of one JSON object on behalf of the record `recordType`.
class RecordReader {
public:
    RecordReader(const core::Json& json, std::string_view recordType);

    // The object's __typename, or `fallback` when it has none.
    std::string typeName(std::string_view fallback) const;

    std::string requireString(std::string_view field) const;
    std::optional<std::string> optionalString(std::string_view field) const;
    bool requireBool(std::string_view field) const;
    std::optional<bool> optionalBool(std::string_view field) const;
    // A floating-point number is truncated toward zero.
    std::int64_t requireInt(std::string_view field) const;
    std::optional<std::int64_t> optionalInt(std::string_view field) const;
    double requireDouble(std::string_view field) const;
    std::optional<double> optionalDouble(std::string_view field) const;
    // The member itself, which must be a JSON object / array.
    const core::Json& requireObject(std::string_view field) const;
    const core::Json* optionalObject(std::string_view field) const;
    const core::Json& requireArray(std::string_view field) const;
    const core::Json* optionalArray(std::string_view field) const;

    [[noreturn]] void fail(std::string_view field, std::string_view problem) const;
    const std::string& recordType() const { return m_recordType; }

private:
    const core::Json* present(std::string_view field) const;
    const core::Json& required(std::string_view field) const;

    const core::Json& m_json;
    std::string m_recordType;
};

// Sets `key` of `out` when the value is there; absent optionals are never written as null.
template <class T>
void putOptional(core::Json& out, const char* key, const std::optional<T>& value)
{
    if (value) {
        out[key] = *value;
    }
}

} // namespace qh::backend::graphql::ops
