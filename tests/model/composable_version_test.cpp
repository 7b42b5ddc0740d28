// The version's local file names and its render-token estimate.

#include "model/composable_version.h"

#include "core/errors.h"
#include "core/remote_config_getters.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace qh::model {
namespace {

using core::Json;

// Checksum whose digest starts 0x0A 0xFF, so its hex name starts "0aff".
constexpr const char* kHex0aff = "0aff0000000000000000000000000000";

// Stands in for the remote settings that renderTokenEstimate reads. Only getDouble has real
// answers, taken from the map given at construction, so a test steers the estimate through double
// settings alone.
class FakeConfig : public core::RemoteConfigGetters {
public:
    // The map is taken by value and moved into the member, so the fake owns its settings and the
    // caller's temporary may go away.
    explicit FakeConfig(std::map<std::string, double, std::less<>> values)
        : m_values(std::move(values))
    {
    }
    double getDouble(std::string_view key) const override
    {
        // The map's std::less<> comparator lets find take the string_view directly, without
        // building a std::string for the lookup.
        const auto it = m_values.find(key);
        return it != m_values.end() ? it->second : 0.0; // as the real getter does for a missing key
    }
    // Integer and string settings read as 0 and empty whatever the key, so no test here can depend
    // on one.
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return {}; }

private:
    std::map<std::string, double, std::less<>> m_values;
};

// A negative index, the default, reads the whole file as one record. An index of 0 or more picks
// that element from a file that holds an array, as asset_versions.json does.
ComposableVersion fixtureVersion(const char* file, int index = -1)
{
    // The index must lie inside the array, because operator[] on a const Json does no range check.
    const Json j = test::loadFixture(file);
    return ComposableVersion::fromJson(index < 0 ? j : j[index]);
}

TEST(ComposableVersionPaths, BlenderSceneNamesItsFilesInStoreAndSceneFolder)
{
    const auto v = fixtureVersion("blender_scene_version.json");
    // The folder name contains a space on purpose: the expected paths below keep it as it is,
    // without escaping.
    const std::filesystem::path scene = "/scenes/Living room";
    // The AR sky lists a mask first: the first HDR image is the one named.
    EXPECT_EQ(v.getHdriPath("/store/"), std::string("/store/") + kHex0aff + "[Quorvel].hdr");
    // The mesh shares the hex digest and the bracketed suffix with the HDR image, so only the
    // extension tells the two files apart. The expected store path is plain text joining, with the
    // slash supplied by the argument.
    EXPECT_EQ(v.getEnvironmentMeshPath("/store/"), std::string("/store/") + kHex0aff + "[Quorvel].glb");
    EXPECT_EQ(v.getBlendSceneHdriPath(scene), scene / "light_captures" / (std::string(kHex0aff) + "[Quorvel].hdr"));
    EXPECT_EQ(v.getBlendSceneEnvironmentMeshPath(scene),
              scene / "environment_captures" / (std::string(kHex0aff) + "[Quorvel].glb"));
    // After the folder name comes the platform's own separator, a backslash on Windows and a slash
    // elsewhere, while the leading "//" stays fixed. Blender reads that prefix as "relative to the
    // open .blend file". Building a one-character string also narrows the separator to char where
    // paths use wide characters.
    const std::string sep(1, std::filesystem::path::preferred_separator);
    EXPECT_EQ(v.getRelativeBlendSceneHdriPath(scene), "//light_captures" + sep + kHex0aff + "[Quorvel].hdr");
    EXPECT_EQ(v.getRelativeBlendSceneEnvironmentMeshPath(scene),
              "//environment_captures" + sep + kHex0aff + "[Quorvel].glb");
}

TEST(ComposableVersionPaths, MissingSourcesGiveNone)
{
    // A standard scene's environment scan is not downloaded, and it has no AR sky.
    const auto standard = fixtureVersion("standard_scene_version.json");
    // Proves that the scan is there, so the empty mesh paths below come from the kind of scene and
    // not from a fixture without a scan.
    ASSERT_TRUE(standard.composableType.standardScene()->environmentScan.has_value());
    EXPECT_FALSE(standard.getEnvironmentMeshPath("/store/").has_value());
    EXPECT_FALSE(standard.getBlendSceneEnvironmentMeshPath("/s").has_value());
    EXPECT_FALSE(standard.getHdriPath("/store/").has_value());
    EXPECT_FALSE(standard.getRelativeBlendSceneHdriPath("/s").has_value());

    // An AR sky without an HDR image names nothing either.
    auto v = fixtureVersion("blender_scene_version.json");
    // Keeps only element 0, the mask, and drops everything from the HDR image on. The sky itself
    // stays set, which makes this a different route to none than the missing sky above.
    v.arSky->artifacts.erase(v.arSky->artifacts.begin() + 1, v.arSky->artifacts.end());
    EXPECT_FALSE(v.getHdriPath("/store/").has_value());
    EXPECT_FALSE(v.getBlendSceneHdriPath("/s").has_value());
}

TEST(ComposableVersionPaths, MalformedChecksumIsRefused)
{
    auto v = fixtureVersion("blender_scene_version.json");
    // Element 1 is the HDR image, the artifact that the path is named after, so its checksum is
    // the one that has to decode.
    v.arSky->artifacts[1].checksum = "not base64!";
    // A bad checksum throws, while an absent source gives an empty optional. Callers have to
    // handle the two outcomes separately.
    EXPECT_THROW((void)v.getHdriPath("/store/"), core::FormatError);
    v.arSky->artifacts[1].checksum = "";
    EXPECT_THROW((void)v.getBlendSceneHdriPath("/s"), core::FormatError);
}

// Slope 2, intercept 10, 60 seconds per token; multipliers per case.
FakeConfig baseConfig(std::map<std::string, double, std::less<>> extra = {})
{
    // Each multiplier needs an entry, because the fake answers 0 for a missing key and a single
    // zero factor wipes out the whole product.
    std::map<std::string, double, std::less<>> values{{"render_time_estimate_slope", 2.0},
                                                      {"render_time_estimate_intercept", 10.0},
                                                      {"render_time_per_token", 60.0},
                                                      {"render_time_still_multiplier", 0.5},
                                                      {"render_resolution_720_multiplier", 1.0},
                                                      {"render_resolution_1080_multiplier", 1.5},
                                                      {"render_resolution_2k_multiplier", 2.0},
                                                      {"render_resolution_4k_multiplier", 4.0},
                                                      {"render_frame_file_format_png_multiplier", 1.0},
                                                      {"render_frame_file_format_open_exr_multiplier", 1.25},
                                                      {"render_frame_file_format_open_exr_multilayer_multiplier", 3.0}};
    // An extra entry replaces the base value of the same key or adds a new one. For example
    // {"render_time_per_token", 10} turns the 60 above into 10 and leaves the rest alone.
    for (auto& [k, v] : extra) {
        values[k] = v;
    }
    return FakeConfig(std::move(values));
}

// A Blender scene version whose ready status reports `seconds` of render time.
ComposableVersion blenderVersionWithSeconds(double seconds)
{
    // Starts from a full valid record and swaps only the status. std::get throws if the fixture is
    // no longer a scene with a Blender scene type, so a changed fixture shows up at once.
    auto v = fixtureVersion("blender_scene_version.json");
    auto& scene = std::get<ComposableTypeScene>(v.composableType.value).sceneType;
    std::get<SceneTypeBlender>(scene.value).blendSceneStatus =
        BlendSceneStatus(BlendSceneStatusReady{{}, ComposableAssetPerformanceStats{0, 0, seconds}});
    return v;
}

TEST(RenderTokenEstimate, FollowsTheConfiguredFormula)
{
    using R = RendererResolutionKey;
    using F = RendererFrameFileFormat;
    // One row of the table: q is the render time the version reports, config holds only the
    // settings that differ from baseConfig, and an expected nullopt means that no estimate can be
    // given.
    struct Case {
        const char* label;
        double q;
        std::int64_t frames;
        bool still;
        R resolution;
        F format;
        std::map<std::string, double, std::less<>> config;
        std::optional<std::int64_t> expected;
    };
    // Rows without their own sum work out like this. Ten seconds per token: the same 720 seconds
    // give 720/10 = 72, above the 24 frames, so the minimum plays no part. 2k and OpenEXR:
    // (2*5+10)*1 = 20, *2 = 40, *1.25 = 50, and 50/1 = 50. Missing multiplier: the product is 0,
    // which the minimum lifts to the 3 frames. Infinite quotient: about 1.8e302 seconds divided by
    // 1e-320 exceeds the largest double, and infinity has no 64-bit integer value.
    const Case cases[] = {
        // (2*5+10)*24 = 480, *1.5 = 720, *1 = 720; 720/60 = 12 < 24 frames.
        {"never fewer tokens than frames", 5, 24, false, R::renderResolution1080, F::png, {}, 24},
        {"ten seconds per token", 5, 24, false, R::renderResolution1080, F::png, {{"render_time_per_token", 10}}, 72},
        // (2*5+10)*1 = 20, still 0.5 -> 10, 4k -> 40, multilayer -> 120; 120/60 = 2.
        {"still, 4k, multilayer", 5, 1, true, R::renderResolution4k, F::openExrMultiplayer, {}, 2},
        // 720.6/60 = 12.01 -> 13.
        {"a fraction rounds up", 5, 1, false, R::renderResolution720, F::png,
         {{"render_time_estimate_intercept", 710.6}}, 13},
        // unknown settings multiply by 1: (2*5+10)*10 = 200 / 10 = 20.
        {"unknown settings leave the time unchanged", 5, 10, false, R::unknown, F::unknown,
         {{"render_time_per_token", 10}}, 20},
        {"2k and OpenEXR", 5, 1, false, R::renderResolution2k, F::openExr, {{"render_time_per_token", 1}}, 50},
        {"a missing multiplier makes the frame count the cost", 5, 3, false, R::renderResolution1080, F::png,
         {{"render_resolution_1080_multiplier", 0}}, 3},
        {"no seconds per token: no estimate", 5, 24, false, R::renderResolution1080, F::png,
         {{"render_time_per_token", 0}}, std::nullopt},
        {"an infinite quotient: no estimate", 5, 24, false, R::renderResolution1080, F::png,
         {{"render_time_per_token", 1e-320}, {"render_time_estimate_slope", 1e300}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(c.label);
        const auto v = blenderVersionWithSeconds(c.q);
        // Built afresh for each row, so one row's overrides can't leak into the next.
        const auto config = baseConfig(c.config);
        EXPECT_EQ(v.renderTokenEstimate(c.frames, c.format, c.still, config, c.resolution), c.expected);
    }
    // With no estimate the text is a dash, which keeps it apart from a real number of tokens.
    EXPECT_EQ(renderTokenEstimateText(std::nullopt), "-");
    EXPECT_EQ(renderTokenEstimateText(72), "72");
}

TEST(RenderTokenEstimate, RenderSecondsComeFromTheTypeTree)
{
    // Standard scene: glTF 5 + USDZ 2.5 + Blender 1.25; composable, root,
    // Blender-scene and unknown nodes add nothing.
    EXPECT_EQ(fixtureVersion("standard_scene_version.json").renderSeconds(), 8.75);
    // For a Blender scene the seconds come from the figures in its ready status, the same place
    // that blenderVersionWithSeconds writes to.
    EXPECT_EQ(fixtureVersion("blender_scene_version.json").renderSeconds(), 12.5);
    // A ready asset uses its generated figures; one still generating has none.
    EXPECT_EQ(fixtureVersion("asset_versions.json", 0).renderSeconds(), 4.0);
    // Having no figures yet counts as 0 seconds and is not an error.
    EXPECT_EQ(fixtureVersion("asset_versions.json", 3).renderSeconds(), 0.0);

    // The version is changed in place through a reference into its type tree. A testing status
    // carries no figures, so the 12.5 seconds seen above drop to 0.
    auto testing = fixtureVersion("blender_scene_version.json");
    auto& scene = std::get<ComposableTypeScene>(testing.composableType.value).sceneType;
    std::get<SceneTypeBlender>(scene.value).blendSceneStatus = BlendSceneStatus(BlendSceneStatusTesting{});
    EXPECT_EQ(testing.renderSeconds(), 0.0);

    // A copy, so only the type differs from the version just checked. An unknown type has no tree
    // to search and gives 0 as well.
    auto unknownType = testing;
    unknownType.composableType = ComposableType(ComposableTypeUnknown{});
    EXPECT_EQ(unknownType.renderSeconds(), 0.0);
}

} // namespace
} // namespace qh::model
