#include "core/errors.h"
#include "core/semver.h"

#include <gtest/gtest.h>

#include <unordered_set>

using qh::core::FormatError;
using qh::core::Json;
using qh::core::SemVer;
using qh::core::TypeError;

TEST(SemVer, ParsesThreeIntegersAndWritesThemBack)
{
    struct Case {
        const char* text;
        SemVer expected;
        const char* written;
    };
    const Case cases[] = {
        {"4.4.3", {4, 4, 3}, "4.4.3"},
        {"04.4.3", {4, 4, 3}, "4.4.3"},
        {"0.0.0", {0, 0, 0}, "0.0.0"},
        {"10.20.300", {10, 20, 300}, "10.20.300"},
        {"1.-2.+3", {1, -2, 3}, "1.-2.3"},
        {"9223372036854775807.0.-9223372036854775808", {INT64_MAX, 0, INT64_MIN},
         "9223372036854775807.0.-9223372036854775808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SemVer v = SemVer::parse(c.text);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(v.toString(), c.written);
    }
}

TEST(SemVer, RefusesAWrongNumberOfPartsWithTheVersionText)
{
    for (const char* text : {"4.4", "4.4.3.1", "", "4", "...", "4..4.3"}) {
        SCOPED_TRACE(text);
        try {
            SemVer::parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid version string: ") + text);
        }
    }
}

TEST(SemVer, RefusesAPartThatIsNoDecimalInteger)
{
    for (const char* text : {"4.5.0-beta", "4..3", "a.1.2", "1.2.", "1.2.3 ", "1.0x1.2", "1.2.+",
                             "1.2.9223372036854775808", "1.2.-9223372036854775809"}) {
        SCOPED_TRACE(text);
        try {
            SemVer::parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid version string", 0), std::string::npos)
                << "the part's own error is expected, got " << e.what();
        }
    }
}

TEST(SemVer, OrdersByMajorThenMinorThenPatchAsIntegers)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"4.10.0", "4.9.9", 1},  {"4.4.3", "4.4.3", 0}, {"4.4.2", "4.4.3", -1},
        {"5.0.0", "4.99.99", 1}, {"4.5.0", "4.4.9", 1}, {"-1.0.0", "0.0.0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const SemVer a = SemVer::parse(c.a);
        const SemVer b = SemVer::parse(c.b);
        EXPECT_EQ(a.compareTo(b), c.expected);
        EXPECT_EQ(b.compareTo(a), -c.expected);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
        EXPECT_EQ(a >= b, c.expected >= 0);
        EXPECT_EQ(a == b, c.expected == 0);
    }
}

TEST(SemVer, EqualVersionsHashAlike)
{
    std::unordered_set<SemVer> set{SemVer::parse("4.4.3"), SemVer{4, 4, 3}, SemVer{3, 4, 4}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SemVer, JsonConverterMapsNullToNoVersion)
{
    EXPECT_TRUE(qh::core::semVerToJson(std::nullopt).is_null());
    EXPECT_EQ(qh::core::semVerToJson(SemVer{4, 4, 3}), Json("4.4.3"));
    EXPECT_EQ(qh::core::semVerFromJson(Json(nullptr)), std::nullopt);
    EXPECT_EQ(qh::core::semVerFromJson(Json("4.5.0")), (SemVer{4, 5, 0}));
    EXPECT_THROW(qh::core::semVerFromJson(Json("4.5")), FormatError);
    EXPECT_THROW(qh::core::semVerFromJson(Json(4)), TypeError);
}
