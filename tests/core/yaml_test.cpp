#include "core/errors.h"
#include "core/yaml_map_converter.h"
#include "core/yaml_writer.h"

#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

using qh::core::FormatError;
using qh::core::Json;
using qh::core::TypeError;
using qh::core::YamlMapConverter;
using qh::core::YamlWriter;

TEST(YamlWriter, WritesTheExactBytes)
{
    struct Case {
        const char* name;
        const char* map;
        std::string expected;
    };
    const Case cases[] = {
        {"scene manifest", R"({"composable_uid":"c1","version_uid":"v1","version":"0.0.1"})",
         "composable_uid: \"c1\"\nversion_uid: \"v1\"\nversion: \"0.0.1\""},
        {"nested map and list", R"({"a":{"b":1},"c":["x",2]})", "a: \n  b: 1\n\nc: \n  - \"x\"\n  - 2"},
        {"list of maps", R"({"l":[{"k":"v","n":null},{"t":true}]})",
         "l: \n  - \n    k: \"v\"\n    n: null\n\n  - \n    t: true"},
        {"map in the middle", R"({"a":"1","m":{"x":{"y":"z"}},"b":false})",
         "a: \"1\"\nm: \n  x: \n    y: \"z\"\n\n\nb: false"},
        {"scalars", R"({"r":1.0,"i":-3,"n":null,"f":false,"e":1.5e-7})",
         "r: 1.0\ni: -3\nn: null\nf: false\ne: 1.5e-07"},
        {"empty map", "{}", ""},
        {"empty nested values end the line after the colon", R"({"a":"x","l":[],"m":{}})", "a: \"x\"\nl: \n\nm:"},
        {"double quote", R"({"t":"say \"hi\""})", "t: \"say \\\"hi\\\"\""},
        {"non-ASCII letters as they are", R"({"t":"Grüße ✓"})", "t: \"Grüße ✓\""},
        {"keys never quoted", R"({"1 key":"v"})", "1 key: \"v\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(YamlWriter().write(Json::parse(c.map)), c.expected);
    }
}

TEST(YamlWriter, EscapesBackslashesAndControlCharactersInTexts)
{
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"C:\\Scenes\\a", "\"C:\\\\Scenes\\\\a\""},
        {"a\nb: injected", "\"a\\nb: injected\""},
        {"a\"\nversion: \"9", "\"a\\\"\\nversion: \\\"9\""},
        {"t\tr\rz", "\"t\\tr\\rz\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"\x01\x1B\x7F", "\"\\x01\\e\\x7F\""},
        {"\xC2\x85|\xE2\x80\xA8|\xE2\x80\xA9", "\"\\x85|\\L|\\P\""},
        {"\xC2\x9F|\xEF\xBB\xBF", "\"\\x9F|\\uFEFF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(YamlWriter().write(Json{{"k", c.value}}), "k: " + c.written);
    }
}

TEST(YamlWriter, AValueNeverAddsKeysWhenReadBack)
{
    Json map = Json::object();
    map["composable_uid"] = "c\"\nversion_uid: \"stolen";
    map["version_uid"] = "v\\\"\r\n- x";
    map["version"] = std::string("0.0.1") + '\0' + "\x01\x7F\xC2\x85\xE2\x80\xA8 tail";
    map["nested"] = Json{{"x", "line1\nline2\t\\"}, {"list", Json::array({"a\nb", 1.5, nullptr})}};
    EXPECT_EQ(YamlMapConverter::parseMap(YamlWriter().write(map)).dump(), map.dump());
}

TEST(YamlMapConverter, TypesScalarsAndKeepsDocumentOrder)
{
    const char* document = R"(
z: text
1: one
i: 42
neg: -7
hex: 0x1F
r: 1.5
exp: 1e3
b: true
B: False
n: null
tilde: ~
empty:
q: "42"
sq: 'true'
strtag: !!str 12
floattag: !!float 3
list: [1, two, 3.0, [nested], {k: v}]
maps:
  - name: a
    size: 1
  - name: b
)";
    const Json expected = Json::parse(R"({"z":"text","1":"one","i":42,"neg":-7,"hex":31,"r":1.5,"exp":1000.0,
        "b":true,"B":false,"n":null,"tilde":null,"empty":null,"q":"42","sq":"true","strtag":"12","floattag":3.0,
        "list":[1,"two",3.0,["nested"],{"k":"v"}],"maps":[{"name":"a","size":1},{"name":"b"}]})");
    const Json result = YamlMapConverter::parseMap(document);
    EXPECT_EQ(result.dump(), expected.dump());
    EXPECT_TRUE(result["r"].is_number_float());
    EXPECT_TRUE(result["i"].is_number_integer());
}

TEST(YamlMapConverter, KeysBecomeTheTextFormOfTheirScalar)
{
    const Json result = YamlMapConverter::parseMap("1: a\ntrue: b\n~: c\n1.5: d\n\"q\": e\n");
    EXPECT_EQ(result.dump(), R"({"1":"a","true":"b","null":"c","1.5":"d","q":"e"})");
}

TEST(YamlMapConverter, RefusesWhatIsNoMapOfScalarKeys)
{
    struct Case {
        const char* name;
        const char* document;
        bool typeError;
    };
    const Case cases[] = {
        {"list key", "? [a, b]\n: v\n", true},
        {"map key", "? {a: 1}\n: v\n", true},
        {"nested list key", "outer:\n  ? [x]\n  : v\n", true},
        {"top-level list", "- a\n- b\n", true},
        {"top-level scalar", "just text", true},
        {"empty document", "", true},
        {"bad int tag", "a: !!int twelve\n", true},
        {"unclosed flow list", "a: [1, 2\n", false},
        {"bad indentation", "a:\n  b: 1\n c: 2\n", false},
                {"two values on one line", "a: b: c\n", false},
        {"stray bracket", "a: [1]]\n", false},
        {"tab indentation", "a:\n\tb: 1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.typeError) {
            EXPECT_THROW(YamlMapConverter::parseMap(c.document), TypeError);
        } else {
            EXPECT_THROW(YamlMapConverter::parseMap(c.document), FormatError);
        }
    }
}

TEST(YamlMapConverter, RefusesDocumentsNestedWithoutEnd)
{
    const std::string deep = "a: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
    EXPECT_THROW(YamlMapConverter::parseMap(deep), FormatError);
    EXPECT_THROW(YamlMapConverter::parseMap("a: &x [1, *x]\n"), FormatError);
}

TEST(YamlMapConverter, ConvertsANodeTheReaderBuilt)
{
    const YAML::Node node = YAML::Load("a: {b: [1, x]}\n");
    EXPECT_EQ(YamlMapConverter::toMap(node).dump(), R"({"a":{"b":[1,"x"]}})");
    EXPECT_THROW(YamlMapConverter::toMap(node["a"]["b"]), TypeError);
}
