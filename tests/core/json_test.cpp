#include "core/json.h"

#include <gtest/gtest.h>

using qh::core::deepMerge;
using qh::core::Json;

TEST(DeepMerge, MergesObjectsAndReplacesEverythingElse)
{
    struct Case {
        const char* name;
        const char* base;
        const char* diff;
        const char* expected;
    };
    const Case cases[] = {
        {"nested merge, new key last", R"({"a":1,"b":{"c":2,"d":3}})", R"({"b":{"c":5},"e":6})",
         R"({"a":1,"b":{"c":5,"d":3},"e":6})"},
        {"null replaces an object", R"({"b":{"c":2}})", R"({"b":null})", R"({"b":null})"},
        {"lists replace as a whole", R"({"l":[1,2]})", R"({"l":[3]})", R"({"l":[3]})"},
        {"list items are never merged", R"({"l":[{"a":1,"b":2}]})", R"({"l":[{"a":5}]})", R"({"l":[{"a":5}]})"},
        {"object replaces a scalar", R"({"x":1})", R"({"x":{"y":2}})", R"({"x":{"y":2}})"},
        {"scalar replaces an object", R"({"x":{"y":2}})", R"({"x":"s"})", R"({"x":"s"})"},
        {"empty diff", R"({"a":1,"b":[1]})", R"({})", R"({"a":1,"b":[1]})"},
        {"empty base takes diff order", R"({})", R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
        {"existing keys keep place", R"({"a":1,"b":2,"c":3})", R"({"c":30,"d":4,"a":10})",
         R"({"a":10,"b":2,"c":30,"d":4})"},
        {"deep nesting", R"({"a":{"b":{"c":{"d":1,"e":2}},"f":3}})", R"({"a":{"b":{"c":{"e":20,"g":4}}}})",
         R"({"a":{"b":{"c":{"d":1,"e":20,"g":4}},"f":3}})"},
        {"empty object merges, keeps base", R"({"a":{"b":1}})", R"({"a":{}})", R"({"a":{"b":1}})"},
        {"real stays real", R"({"a":1})", R"({"a":1.0})", R"({"a":1.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json base = Json::parse(c.base);
        const Json diff = Json::parse(c.diff);
        const Json baseBefore = base;
        const Json diffBefore = diff;
        const Json result = deepMerge(base, diff);
        // dump() compares key order too, which == on ordered_json does as well,
        // but the text shows the difference.
        EXPECT_EQ(result.dump(), Json::parse(c.expected).dump());
        EXPECT_EQ(base.dump(), baseBefore.dump());
        EXPECT_EQ(diff.dump(), diffBefore.dump());
    }
}

TEST(DeepMerge, LaterChangesToTheResultLeaveTheInputsAlone)
{
    const Json base = Json::parse(R"({"keep":{"x":[1,2]},"merge":{"y":1}})");
    const Json diff = Json::parse(R"({"merge":{"z":{"w":1}}})");
    Json result = deepMerge(base, diff);
    result["keep"]["x"].push_back(3);
    result["merge"]["z"]["w"] = 2;
    EXPECT_EQ(base.dump(), R"({"keep":{"x":[1,2]},"merge":{"y":1}})");
    EXPECT_EQ(diff.dump(), R"({"merge":{"z":{"w":1}}})");
}
