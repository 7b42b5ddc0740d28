#pragma once
// Small helpers shared by the schema tests.

#include "core/errors.h"
#include "core/json.h"
#include "schema/schema.h"
#include "schema/schema_json.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace qh::schema::test {

// Parses expected JSON text; key order is kept, so dump() comparisons check it.
inline core::Json json(const char* text)
{
    return core::Json::parse(text);
}

// Compares the exact text, so that a different key order fails too.
#define EXPECT_JSON_EQ(actual, expectedText) \
    EXPECT_EQ((actual).dump(), ::qh::schema::test::json(expectedText).dump())

// Runs `body`, which must throw E; returns the caught exception for checks.
template <class E>
E expectThrows(const std::function<void()>& body)
{
    try {
        body();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "threw another exception: " << other.what();
        throw;
    }
    ADD_FAILURE() << "did not throw";
    throw std::logic_error("expected an exception");
}

// The root cause of a DeserializationError, rethrown as E.
template <class E>
E rootCauseAs(const DeserializationError& error)
{
    return expectThrows<E>([&] { std::rethrow_exception(error.rootCause()); });
}

} // namespace qh::schema::test
