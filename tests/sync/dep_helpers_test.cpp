// Dependency sets, store presence and the scene-folder look-up.

#include "core/files/content_names.h"
#include "core/json.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/scenes/scene_folder_index.h"
#include "sync_test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace qh::sync {
namespace {

using core::FileDownloadType;
namespace fs = std::filesystem;

core::Json sampleJson()
{
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/model/blender_scene_version.json");
    return core::Json::parse(in);
}

model::ComposableVersion sample(const std::function<void(core::Json&)>& edit = {})
{
    core::Json j = sampleJson();
    if (edit) {
        edit(j);
    }
    return model::ComposableVersion::fromJson(j);
}

TEST(DependencySet, ReadyBlenderSceneListsSkyMeshBaseAndDeltasInOrder)
{
    const auto deps = DepHelpers::getComposableDeps(sample());
    ASSERT_EQ(deps.size(), 5u);
    const std::vector<std::pair<std::string, FileDownloadType>> expected = {
        {"Cv8AAAAAAAAAAAAAAAAAAA==", FileDownloadType::hdr},   // the first HDR artifact, not the mask
        {"Cv8AAAAAAAAAAAAAAAAAAA==", FileDownloadType::glb},   // same bytes, other kind: kept here
        {"BgAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::tarZst},
        {"BwAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::tarDelta},
        {"CAAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::tarDelta},
    };
    for (std::size_t i = 0; i < deps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(deps[i].checksum, expected[i].first);
        EXPECT_EQ(deps[i].fileType, expected[i].second);
    }
    EXPECT_EQ(deps[3].url, "https://cdn.example.test/scene/d1.tar_delta?X-Signature=abc123&Expires=99");
}

TEST(DependencySet, VersionsWithoutAnArchiveChainNeedNothing)
{
    struct Case {
        const char* name;
        std::function<void(core::Json&)> edit;
        std::size_t size;
    };
    const std::vector<Case> cases = {
        {"generating", [](core::Json& j) {
             j["composable_type"]["scene_type"]["blend_scene_status"] = {{"status_type", "GeneratingBlendSceneStatus"}};
         }, 0},
        {"unknown status", [](core::Json& j) {
             j["composable_type"]["scene_type"]["blend_scene_status"] = {{"status_type", "SomethingNew"}};
         }, 0},
        {"unknown composable type", [](core::Json& j) { j["composable_type"] = {{"composable_type_key", "Nope"}}; }, 0},
        {"testing status keeps its chain", [](core::Json& j) {
             j["composable_type"]["scene_type"]["blend_scene_status"]["status_type"] = "TestingBlendSceneStatus";
         }, 5},
        {"sky without HDR adds nothing", [](core::Json& j) {
             auto& a = j["ar_sky"]["artifacts"];
             a.erase(a.begin() + 1, a.end());
         }, 4},
        {"no environment scan", [](core::Json& j) { j["composable_type"]["scene_type"].erase("environment_scan"); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::ComposableVersion v;
        try {
            v = sample(c.edit);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        EXPECT_EQ(DepHelpers::getComposableDeps(v).size(), c.size);
    }
    auto standard = sample();
    standard.composableType = model::ComposableType(model::ComposableTypeScene{model::SceneType(model::SceneTypeStandard{})});
    EXPECT_TRUE(DepHelpers::getComposableDeps(standard).empty());
}

TEST(DependencyStore, PresenceIsExistenceOnlyAndAnEmptySetIsNeverDownloaded)
{
    test::TempHome home;
    const fs::path store = home.sub("deps");
    const auto version = sample();
    EXPECT_FALSE(DepHelpers::isDownloadedIn(version, store));
    for (const auto& d : DepHelpers::getComposableDeps(version)) {
        test::writeFile(DepHelpers::depPath(d, store), "not the real bytes");
    }
    EXPECT_TRUE(DepHelpers::isDownloadedIn(version, store));
    EXPECT_EQ(DepHelpers::depPath(DepHelpers::getComposableDeps(version)[2], store).filename(),
              "06000000000000000000000000000000[Quorvel].tar_zst");

    const auto generating = sample([](core::Json& j) {
        j["composable_type"]["scene_type"]["blend_scene_status"] = {{"status_type", "GeneratingBlendSceneStatus"}};
    });
    EXPECT_FALSE(DepHelpers::isDownloadedIn(generating, store));
}

class SceneFolderSearch : public ::testing::Test {
protected:
    void manifest(const char* folder, const std::string& composableUid, const std::string& versionUid)
    {
        test::writeFile(root / folder / "scene.yaml",
                        "composable_uid: \"" + composableUid + "\"\nversion_uid: \"" + versionUid + "\"\nversion: \"0.0.1\"");
    }
    std::optional<fs::path> find(const std::string& uid)
    {
        return test::runTask(index.findByVersionUid(root, uid), std::chrono::seconds(10));
    }

    test::TempHome home;
    fs::path root = home.sub("scenes");
    SceneFolderIndex index;
};

TEST_F(SceneFolderSearch, MalformedManifestsAreSkippedAndDuplicatesCountedFirstListedWins)
{
    manifest("a", "c-1", "cv-1");
    manifest("nested/deeper/b", "c-1", "cv-1");
    test::writeFile(root / "broken/scene.yaml", "composable_uid: [unclosed");
    test::writeFile(root / "list/scene.yaml", "- just\n- a list\n");
    test::writeFile(root / "other/scene.yml", "not a manifest name");

    const auto scan = SceneFolderIndex::scan(root);
    EXPECT_EQ(scan.listed, 4u);
    ASSERT_EQ(scan.manifests.size(), 2u);
    EXPECT_EQ(find("cv-1"), scan.manifests.front().folder);
    EXPECT_EQ(test::runTask(index.countByVersionUid(root, "cv-1"), std::chrono::seconds(10)), 2);
    EXPECT_EQ(test::runTask(index.findByComposableUid(root, "c-1"), std::chrono::seconds(10)),
              scan.manifests.front().folder);
    EXPECT_EQ(find("cv-unknown"), std::nullopt);
}

TEST_F(SceneFolderSearch, AKnownFolderIsCheckedAgainInsteadOfRescanning)
{
    manifest("a", "c-1", "cv-1");
    manifest("b", "c-2", "cv-2");
    ASSERT_EQ(find("cv-1"), root / "a");
    const auto scans = index.scanCount();

    EXPECT_EQ(find("cv-1"), root / "a");
    EXPECT_EQ(find("cv-2"), root / "b"); // learnt by the first scan
    EXPECT_EQ(index.scanCount(), scans);

    // The folder now holds another version: a miss, so the location is scanned again.
    manifest("a", "c-1", "cv-9");
    manifest("moved", "c-1", "cv-1");
    EXPECT_EQ(find("cv-1"), root / "moved");
    EXPECT_EQ(index.scanCount(), scans + 1);

    fs::remove_all(root / "moved");
    EXPECT_EQ(find("cv-1"), std::nullopt);
}

TEST_F(SceneFolderSearch, AKnownComposableCostsOneManifestReadUntilItMoves)
{
    auto findComposable = [&](const fs::path& location, const std::string& uid) {
        return test::runTask(index.findByComposableUid(location, uid), std::chrono::seconds(10));
    };
    manifest("a", "c-1", "cv-1");
    manifest("b", "c-2", "cv-2");
    ASSERT_EQ(findComposable(root, "c-1"), root / "a");
    const auto scans = index.scanCount();

    // Every later look-up, by either uid, is answered from what the scan learnt.
    // As many look-ups as a shown version's state changes during a long upload.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(findComposable(root, "c-1"), root / "a");
    }
    EXPECT_EQ(findComposable(root, "c-2"), root / "b");
    EXPECT_EQ(find("cv-2"), root / "b");
    EXPECT_EQ(index.scanCount(), scans);

    // The remembered folder now belongs to another scene: scanned again.
    manifest("a", "c-9", "cv-9");
    manifest("z", "c-1", "cv-1");
    EXPECT_EQ(findComposable(root, "c-1"), root / "z");
    EXPECT_EQ(index.scanCount(), scans + 1);

    // A folder that is gone is a miss, and so is a scene with no folder at all.
    fs::remove_all(root / "z");
    EXPECT_EQ(findComposable(root, "c-1"), std::nullopt);
    EXPECT_EQ(index.scanCount(), scans + 2);

    // Another scene location forgets everything learnt under the old one.
    const fs::path other = home.sub("elsewhere");
    test::writeFile(other / "x" / "scene.yaml", "composable_uid: \"c-2\"\nversion_uid: \"cv-2\"\nversion: \"0.0.1\"");
    EXPECT_EQ(findComposable(other, "c-2"), other / "x");
    EXPECT_EQ(index.scanCount(), scans + 3);
}

TEST_F(SceneFolderSearch, AnUnlistableLocationFails)
{
    EXPECT_THROW(SceneFolderIndex::scan(root / "missing"), std::exception);
}

TEST(SceneLocation, FolderOperationsNeedAKnownLocation)
{
    test::SyncEnv env;
    // Nothing has loaded the settings yet, so the location is still unknown.
    model::Composable composable;
    composable.uid = "c-1";
    composable.name = "My:Scene?";
    try {
        DepHelpers::newBlenderSceneFolder(composable, env.container);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Scene location not initialized");
    }
    env.ready();
    EXPECT_EQ(DepHelpers::newBlenderSceneFolder(composable, env.container), env.scenes() / "My_Scene_");
}

} // namespace
} // namespace qh::sync
