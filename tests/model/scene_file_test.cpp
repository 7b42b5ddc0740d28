// The scene.yaml manifest: its exact bytes, and reading it back.

#include "model/scene_file.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/yaml_map_converter.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qh::model {
namespace {

// Binary mode keeps the line ends as they are on disk, which a byte comparison needs on Windows. A
// missing file yields an empty string, so the comparison fails with the manifest's text shown.
std::string fixtureBytes(const std::string& name)
{
    std::ifstream in(core::pathFromUtf8(test::fixturePath(name)), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The manifest has no YAML reader of its own: the text becomes a JSON map first, and the usual
// fromJson takes it from there. Errors of both steps reach the caller.
SceneFile readBack(const std::string& yaml)
{
    return SceneFile::fromJson(core::YamlMapConverter::parseMap(yaml));
}

TEST(SceneFile, ManifestIsWrittenByteForByte)
{
    const SceneFile manifest{"c-50", "cv-501"};
    EXPECT_EQ(manifest.version, "0.0.1");
    EXPECT_EQ(manifest.toYaml(), fixtureBytes("scene.yaml"));
    EXPECT_EQ(readBack(manifest.toYaml()), manifest);
    EXPECT_EQ(manifest.toString(), "SceneFile.v0_0_1(composableUid: c-50, versionUid: cv-501, version: 0.0.1)");
}

TEST(SceneFile, ValuesThatCouldBreakTheFileStayInsideTheirQuotes)
{
    struct Case {
        const char* label;
        std::string uid;
        std::string line; // the first line as written
    };
    // In the last case the value holds a quote and a line break. Written raw, it would close the
    // string and start a second "version" key; escaped, it stays on the first line.
    const Case cases[] = {
        {"double quote", "a\"b", R"(composable_uid: "a\"b")"},
        {"backslash", "a\\b", R"(composable_uid: "a\\b")"},
        {"line break that would add a key", "x\"\nversion: \"9", R"(composable_uid: "x\"\nversion: \"9")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SceneFile manifest{c.uid, "v"};
        const std::string yaml = manifest.toYaml();
        EXPECT_EQ(yaml.substr(0, yaml.find('\n')), c.line);
        const SceneFile back = readBack(yaml);
        EXPECT_EQ(back, manifest);
        // The injected 9 must not have replaced the real version.
        EXPECT_EQ(back.version, "0.0.1");
    }
}

TEST(SceneFile, AnyVersionTextReadsAsTheOneFormat)
{
    // The version is kept as read, not checked against "0.0.1".
    const auto manifest = readBack("composable_uid: \"c\"\nversion_uid: \"v\"\nversion: \"2.0.0\"");
    EXPECT_EQ(manifest.version, "2.0.0");
    // A version the YAML schema types as a number is not a text.
    EXPECT_THROW(readBack("composable_uid: \"c\"\nversion_uid: \"v\"\nversion: 1"), core::TypeError);
}

TEST(SmallRecords, PlatformTypeAndVector)
{
    EXPECT_EQ(platformTypeFromJson("BlenderPlatformType"), PlatformType::blender);
    EXPECT_EQ(platformTypeFromJson("UnknownPlatformType"), PlatformType::unknown);
    // Names are matched by exact case.
    EXPECT_EQ(platformTypeFromJson("blenderPlatformType"), PlatformType::unknown);
    EXPECT_EQ(platformTypeToJson(PlatformType::unknown), "UnknownPlatformType");
    EXPECT_EQ(toString(PlatformType::blender), "PlatformType.blender()");

    const auto v = Vector2Int::fromJson(core::Json::parse(R"({"x":1920.0,"y":1080})"));
    // A real such as 1920.0 is accepted and becomes an integer.
    EXPECT_EQ(v, (Vector2Int{1920, 1080}));
    EXPECT_EQ(v.toJson().dump(), R"({"x":1920,"y":1080})");
    EXPECT_EQ(v.toString(), "Vector2Int(x: 1920, y: 1080)");
}

} // namespace
} // namespace qh::model
