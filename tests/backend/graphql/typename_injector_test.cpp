/*
 * Checks a rewrite of GraphQL text that puts __typename at the head of selection sets. Results are
 * compared as whole strings, so spacing, string contents and comments have to come through
 * unchanged. A second pass must add nothing, and text that cannot be read must raise
 * DocumentError.
 */
#include "backend/graphql/typename_injector.h"

#include <gtest/gtest.h>

#include <string>

namespace qh::backend::graphql {
namespace {

struct Case {
    const char* name;
    const char* in;
    const char* out;
};

TEST(TypenameInjector, AddsTypenameFirstToEverySelectionSetButInlineFragments)
{
    // Braces count by where they stand: the default {x: {y: 1}} lies inside the argument
    // parentheses and is left alone. A set that lists __typename itself gets no second one, but a
    // __typename inside an inline fragment does not count for the set around it.
    const Case cases[] = {
        {"root and nested field", "query Q { a { b } }", "query Q { __typename a { __typename b } }"},
        {"anonymous operation", "{ a }", "{ __typename a }"},
        {"mutation with variables and an object default",
         "mutation M($in: In = {x: {y: 1}}) { m(in: $in) { id } }",
         "mutation M($in: In = {x: {y: 1}}) { __typename m(in: $in) { __typename id } }"},
        {"present in its own fields is left alone", "query Q { a { id __typename } }", "query Q { __typename a { id __typename } }"},
        {"present only inside an inline fragment still gets its own",
         "query Q { u { ... on A { __typename x } } }", "query Q { __typename u { __typename ... on A { __typename x } } }"},
        {"inline fragments are left as written", "query Q { u { ... on A { x } ... @include(if: true) { y } } }",
         "query Q { __typename u { __typename ... on A { x } ... @include(if: true) { y } } }"},
        {"fragment definitions and spreads", "query Q { a { ...F } } fragment F on A { b { c } }",
         "query Q { __typename a { __typename ...F } } fragment F on A { __typename b { __typename c } }"},
        {"an aliased __typename is not the field", "query Q { a { t: __typename } }",
         "query Q { __typename a { __typename t: __typename } }"},
        {"braces in strings and comments are not selections",
         "query Q { a(s: \"{ x }\", b: \"\"\" { \"\"\") { b } # { c }\n}",
         "query Q { __typename a(s: \"{ x }\", b: \"\"\" { \"\"\") { __typename b } # { c }\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addTypenames(c.in), c.out);
    }
}

TEST(TypenameInjector, RewritingTwiceChangesNothingMore)
{
    // The first pass already gives all three sets their field, so the second finds it in each of
    // them.
    const std::string once = addTypenames("query Q { a { b { c } } }");
    EXPECT_EQ(addTypenames(once), once);
}

TEST(TypenameInjector, RefusesDocumentsItCannotRead)
{
    const char* bad[] = {
        "query Q { a { b }",        // an open selection
        "query Q { a } }",          // a stray close
        "query Q { a(x: \"open) }", // an open string
        "query Q { a(x: 1 { b } }", // an open argument list
        "query Q { a ? }",          // not a GraphQL character
        "query Q { a(s: \"\"\"x) }",
    };
    for (const char* doc : bad) {
        SCOPED_TRACE(doc);
        // Faults are reported by a throw, so a caller never gets back a half-rewritten document.
        EXPECT_THROW(addTypenames(doc), DocumentError);
    }
}

} // namespace
} // namespace qh::backend::graphql
