// One take as Blender gets it, from records built here: what a bare take
// leaves out, what it always carries, and the takes that cannot be written.

#include "bridge/take_record.h"

#include "core/remote_config_getters.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "sync/scenes/asset_unpacker_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace qh::bridge {
namespace {

// Answers 2.0 for exposure_scale_value and 0.25 for every other real. A 2.0 in the written record
// therefore proves that this one key was asked for, and a 0.25 that the value came from the config
// and not from a built-in default of zero. Integers are 0 and strings are empty.
class FixedConfig final : public core::RemoteConfigGetters {
public:
    double getDouble(std::string_view key) const override { return key == "exposure_scale_value" ? 2.0 : 0.25; }
    std::int64_t getInt(std::string_view) const override { return 0; }
    std::string getString(std::string_view) const override { return {}; }
};

// 16 bytes in base64: a checksum the store can name files by.
constexpr const char* kChecksum = "AAECAwQFBgcICQoLDA0ODw==";

// The smallest still take these tests can convert: each of its two files has a checksum, a
// download address and an expiry. The failure cases start from it and break one thing, so it has
// to stay convertible itself.
model::Take stillTake()
{
    model::StillARTakeType still;
    still.frameDataChecksum = kChecksum;
    still.frameDataDownloadUrl = "https://files.invalid/frame";
    // Both expiries are default Instants, yet the tests expect the record to be written. A
    // conversion that refused a take because of this value would fail them.
    still.frameDataDownloadExpire = core::Instant{};
    still.stillArBackplateChecksum = kChecksum;
    still.stillArBackplateDownloadUrl = "https://files.invalid/backplate";
    still.stillArBackplateDownloadExpire = core::Instant{};
    model::Take take;
    take.uid = "t-bare";
    take.sequenceNumber = 4;
    take.takeType = still;
    return take;
}

// A Blender scene without a sky, whose overrides carry no HDR intensity.
model::ComposableVersion bareBlenderVersion()
{
    model::SceneTypeBlender blender;
    // Only the second override is set. Since the bare take test expects no value_overrides key,
    // overrides without an HDR intensity must drop the whole key, even though the other field is
    // true.
    blender.valueOverrides = model::ComposableValueOverrides{std::nullopt, true};
    model::ComposableVersion version;
    version.composableType = model::ComposableTypeScene{model::SceneType{blender}};
    return version;
}

// Owns the asset state and the config that a conversion reads. Each test, and each failure case,
// builds its own, so replacing the asset state in one does not reach the next.
struct Sources {
    sync::AssetUnpackerState asset{sync::AssetUnpacked{"/assets/compositing.blend"}};
    FixedConfig config;
    // The returned value points into this object, so it must not be used after the Sources it came
    // from is gone.
    TakeRecordSources of() { return TakeRecordSources{"/store/", "/scenes/Demo", &asset, &config}; }
};

TEST(TakeRecord, ABareTakeLeavesOutWhatItLacksAndAlwaysCarriesTheRest)
{
    Sources sources;
    const model::ComposableVersion version = bareBlenderVersion();
    // One version serves for both version arguments here; no test in this suite passes two
    // different ones.
    const core::Json t = jdiTakeOf(stillTake(), version, version, sources.of()).toJson();
    // The check is on the key itself, so an optional written as null would fail as well: absent
    // values have to be left out.
    for (const char* absent : {"ar_sky_capture_config",
                               "value_overrides",
                               "experimental_features",
                               "environment_hdri",
                               "environment_mesh_path",
                               "depth_path",
                               "human_depth_path",
                               "human_matte_path",
                               "composable_version_take_clip_frame_count"}) {
        EXPECT_FALSE(t.contains(absent)) << absent << " in " << t.dump();
    }
    EXPECT_EQ(t["compositor_filepath"], "/assets/compositing.blend");
    EXPECT_EQ(t["compositor_version"], "QuorvelCompositing_v1_1_4");
    EXPECT_EQ(t["exposure_offset"], 0.25);
    EXPECT_EQ(t["exposure_scale_value"], 2.0);
    EXPECT_EQ(t["direction_light_intensity"], 0.25);
    EXPECT_EQ(t["direct_sun_hdri_intensity_multiplier"], 0.25);
    EXPECT_EQ(t["frame_settings"]["input_version"], 1);
    EXPECT_EQ(t["human_occlusion_type"], core::Json({{"value", "disabled"}}));
    EXPECT_EQ(t["sequence_number"], 4);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // path starts with the store folder; any other path gives npos.
    EXPECT_EQ(t["frame_data_path"].get<std::string>().rfind("/store/", 0), 0u);
    // Real numbers keep their point on the wire.
    EXPECT_NE(t.dump().find("\"exposure_scale_value\":2.0"), std::string::npos) << t.dump();
}

TEST(TakeRecord, AnEmptyFeatureListIsWrittenAsAnEmptyArray)
{
    Sources sources;
    const model::ComposableVersion version = bareBlenderVersion();
    model::Take take = stillTake();
    // The optional now holds a list with nothing in it. That must be written as [], unlike the
    // untouched take of the bare test, whose key is left out.
    take.takeConfig.experimentalFeatures = std::vector<std::optional<std::string>>{};
    EXPECT_EQ(jdiTakeOf(take, version, version, sources.of()).toJson()["experimental_features"], core::Json::array());
    // A null entry is not skipped: it becomes "unknown" and keeps its place, so two entries in
    // give two entries out.
    take.takeConfig.experimentalFeatures = std::vector<std::optional<std::string>>{"HumanGeoNodes", std::nullopt};
    EXPECT_EQ(jdiTakeOf(take, version, version, sources.of()).toJson()["experimental_features"],
              core::Json::array({{{"value", "human_geo_nodes"}}, {{"value", "unknown"}}}));
}

TEST(TakeRecord, TakesThatCannotBeWrittenFailWithTheirReason)
{
    // Each case changes either the take or its sources, and names only the beginning of the
    // expected text, so details after it may vary.
    const struct {
        const char* name;
        std::function<void(model::Take&, Sources&)> change;
        const char* message; // how the failure's text begins
    } cases[] = {
        {"no frame data yet",
         [](model::Take& t, Sources&) {
             // Works on a copy: the still is taken out, loses its address and is stored back. The
             // dereference relies on stillTake() having set a still.
             auto still = *t.takeType.still();
             still.frameDataDownloadUrl.reset();
             t.takeType = still;
         },
         "failed to fetch frameDataPath or backplatePath"},
        {"a placeholder take",
         [](model::Take& t, Sources&) { t.takeType = model::PlaceholderTakeType{}; },
         "unhandled TakeType."},
        {"the compositing asset still unpacking",
         [](model::Take&, Sources& s) { s.asset = sync::AssetUnpackerState{sync::AssetUnpacking{}}; },
         "unhandled AssetUnpackerState.unpacking()"},
    };
    const model::ComposableVersion version = bareBlenderVersion();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh values for every case, because the change functions edit them in place.
        Sources sources;
        model::Take take = stillTake();
        c.change(take, sources);
        try {
            jdiTakeOf(take, version, version, sources.of());
            // Reached only when the conversion did not throw. It records the failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "written";
        } catch (const std::exception& e) {
            // Any std::exception is accepted here; what decides is how its text begins.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

} // namespace
} // namespace qh::bridge
