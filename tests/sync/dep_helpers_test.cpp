// Dependency sets, store presence and the scene-folder look-up.

#include "core/errors.h"
#include "core/files/content_names.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "support/held_workers.h"
#include "support/log_capture.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/scene_folder_index.h"
#include "sync_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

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

model::Take sampleTake(std::size_t index, const std::function<void(core::Json&)>& edit = {})
{
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/model/takes.json");
    core::Json j = core::Json::parse(in).at(index);
    if (edit) {
        edit(j);
    }
    return model::Take::fromJson(j);
}

TEST(TakeDependencySet, CaptureFilesInTheirOrderAndKinds)
{
    const fs::path store = "/store";
    struct Case {
        const char* name;
        std::size_t index;
        std::function<void(core::Json&)> edit;
        std::vector<std::pair<std::string, FileDownloadType>> expected;
    };
    const Case cases[] = {
        {"still: matte, frame data, backplate, depth",
         0,
         {},
         {{"CQAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::png},
          {"AQAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::json},
          {"AgAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::png},
          {"AwAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::exr}}},
        {"still without a frame-data expiry leaves it out",
         0,
         [](core::Json& j) { j["take_type"]["frame_data_download_expire"] = nullptr; },
         {{"CQAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::png},
          {"AgAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::png},
          {"AwAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::exr}}},
        {"video: the video matte, not the first artifact",
         1,
         {},
         {{"CgAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::mp4},
          {"BAAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::json},
          {"BQAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::mp4},
          {"BgAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::wav},
          {"BwAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::zip},
          {"CAAAAAAAAAAAAAAAAAAAAA==", FileDownloadType::zip}}},
        {"placeholder", 2, {}, {}},
        {"unknown take type", 3, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto take = sampleTake(c.index, [&](core::Json& j) {
            // Checksums of their own, so each entry is told apart.
            if (c.index == 0) {
                j["artifacts"][0]["checksum"] = "CQAAAAAAAAAAAAAAAAAAAA==";
            } else if (c.index == 1) {
                j["artifacts"][1]["checksum"] = "CgAAAAAAAAAAAAAAAAAAAA==";
            }
            if (c.edit) {
                c.edit(j);
            }
        });
        const auto deps = DepHelpers::getTakeDeps(take, store);
        ASSERT_EQ(deps.size(), c.expected.size());
        for (std::size_t i = 0; i < deps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(deps[i].checksum, c.expected[i].first);
            EXPECT_EQ(deps[i].fileType, c.expected[i].second);
            // Only a video's depth archives are unpacked, into the folder of their checksum.
            if (deps[i].fileType == FileDownloadType::zip) {
                EXPECT_EQ(
                    deps[i].extractZipPath,
                    std::optional<std::string>(core::toUtf8(DepHelpers::getExtractedDepPath(deps[i].checksum, store))));
            } else {
                EXPECT_FALSE(deps[i].extractZipPath.has_value());
            }
        }
    }
}

TEST(TakeDependencySet, AURLWithoutWhatNamesItsFileFailsTheSet)
{
    struct Case {
        const char* name;
        std::size_t index;
        std::function<void(core::Json&)> edit;
        bool formatError;
    };
    const Case cases[] = {
        {"still depth without expiry",
         0,
         [](core::Json& j) { j["take_type"]["still_ar_depth_download_expire"] = nullptr; },
         false},
        {"still depth without checksum",
         0,
         [](core::Json& j) { j["take_type"]["still_ar_depth_checksum"] = nullptr; },
         false},
        {"video depth without expiry",
         1,
         [](core::Json& j) { j["take_type"]["video_ar_depth_download_expire"] = nullptr; },
         false},
        {"video human depth without checksum",
         1,
         [](core::Json& j) { j["take_type"]["video_ar_human_depth_checksum"] = nullptr; },
         false},
        {"audio without checksum", 1, [](core::Json& j) { j["take_type"]["video_ar_audio_checksum"] = nullptr; }, false},
        {"a backplate checksum of 15 bytes",
         0,
         [](core::Json& j) { j["take_type"]["still_ar_backplate_checksum"] = "AgAAAAAAAAAAAAAAAAAA"; },
         true},
        {"an empty matte checksum", 0, [](core::Json& j) { j["artifacts"][0]["checksum"] = ""; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto take = sampleTake(c.index, c.edit);
        if (c.formatError) {
            EXPECT_THROW(DepHelpers::getTakeDeps(take, "/store"), core::FormatError);
        } else {
            EXPECT_THROW(DepHelpers::getTakeDeps(take, "/store"), core::ArgumentError);
        }
    }
    // Without its URL, a missing checksum or expiry is no failure.
    const auto withoutAudio = sampleTake(1, [](core::Json& j) {
        j["take_type"]["video_ar_audio_checksum"] = nullptr;
        j["take_type"]["video_ar_audio_download_url"] = nullptr;
    });
    EXPECT_EQ(DepHelpers::getTakeDeps(withoutAudio, "/store").size(), 5u);
}

TEST(TakeDependencyStore, ATakeIsDownloadedWhenEveryFileIsThereAndItsArchivesAreUnpacked)
{
    test::TempHome home;
    const fs::path store = home.sub("deps");
    const auto video = sampleTake(1);
    const auto still = sampleTake(0);
    EXPECT_FALSE(DepHelpers::isTakeDownloadedIn(video, nullptr, store));
    for (const auto* take : {&video, &still}) {
        for (const auto& d : DepHelpers::getTakeDeps(*take, store)) {
            test::writeFile(DepHelpers::depPath(d, store), "bytes");
        }
    }
    EXPECT_TRUE(DepHelpers::isTakeDownloadedIn(still, nullptr, store));
    // A depth archive in the store but never unpacked.
    EXPECT_FALSE(DepHelpers::isTakeDownloadedIn(video, nullptr, store));
    for (const auto& d : DepHelpers::getTakeDeps(video, store)) {
        if (d.extractZipPath) {
            fs::create_directories(core::pathFromUtf8(*d.extractZipPath));
        }
    }
    EXPECT_TRUE(DepHelpers::isTakeDownloadedIn(video, nullptr, store));

    // The version's sky image counts too; placeholders are never downloaded.
    const auto version = sample();
    EXPECT_FALSE(DepHelpers::isTakeDownloadedIn(video, &version, store));
    for (const auto& d : DepHelpers::getTakeCvDeps(version)) {
        test::writeFile(DepHelpers::depPath(d, store), "sky");
    }
    EXPECT_TRUE(DepHelpers::isTakeDownloadedIn(video, &version, store));
    EXPECT_FALSE(DepHelpers::isTakeDownloadedIn(sampleTake(2), nullptr, store));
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

// The check runs on the folder that names the version, known or found by a
// new scan, and never on a folder that no longer names it.
TEST_F(SceneFolderSearch, AFolderCheckRunsOnTheFolderThatNamesTheVersion)
{
    std::vector<fs::path> checked;
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto check = [&](const std::string& uid, bool answer) {
        SceneFolderIndex::FolderCheck prepare = [&checked, ran, answer](const fs::path& folder) {
            checked.push_back(folder);
            return std::function<bool()>([ran, answer] {
                ++*ran;
                return answer;
            });
        };
        return test::runTask(index.checkByVersionUid(root, uid, prepare), std::chrono::seconds(10));
    };
    manifest("a", "c-1", "cv-1");
    EXPECT_EQ(check("cv-1", true), std::optional(true)); // found by a scan
    const auto scans = index.scanCount();
    EXPECT_EQ(check("cv-1", false), std::optional(false)); // known: no scan
    EXPECT_EQ(index.scanCount(), scans);
    EXPECT_EQ(checked, (std::vector<fs::path>{root / "a", root / "a"}));
    EXPECT_EQ(ran->load(), 2);

    // The known folder now holds another version: its check does not run,
    // the location is scanned and the check runs on the folder found.
    manifest("a", "c-1", "cv-9");
    manifest("moved", "c-1", "cv-1");
    checked.clear();
    EXPECT_EQ(check("cv-1", true), std::optional(true));
    EXPECT_EQ(index.scanCount(), scans + 1);
    EXPECT_EQ(ran->load(), 3);
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(checked.back(), root / "moved");

    // No folder at all: no answer and no check.
    fs::remove_all(root / "moved");
    EXPECT_EQ(check("cv-1", true), std::nullopt);
    EXPECT_EQ(ran->load(), 3);
}

// A sub-folder that cannot be listed (here removed just before the scan
// enters it, as a user may do meanwhile) hides nothing listed after it; a
// scene folder still being unpacked under its temporary name is not listed.
TEST_F(SceneFolderSearch, AFolderThatCannotBeListedIsLeftOutAlone)
{
    constexpr int kScenes = 8;
    for (int i = 0; i < kScenes; ++i) {
        const std::string name = "scene-" + std::to_string(i);
        manifest(name.c_str(), "c-" + std::to_string(i), "cv-" + std::to_string(i));
        fs::create_directories(root / name / "gone" / "deeper");
    }
    manifest(".scene-9.3f2b8c1e-6a4d-4f7e-9b2a-0c1d2e3f4a5b.part", "c-9", "cv-9");
    int removed = 0;
    const auto scan = SceneFolderIndex::scan(root, [&removed](const fs::path& folder) {
        if (folder.filename() == "gone") {
            fs::remove_all(folder);
            ++removed;
        }
    });
    EXPECT_EQ(removed, kScenes);
    std::set<std::string> found;
    for (const auto& m : scan.manifests) {
        found.insert(m.file.versionUid);
    }
    EXPECT_EQ(found.size(), std::size_t(kScenes));
    EXPECT_FALSE(found.contains("cv-9"));
}

// A look-up still on the worker when the index is disposed answers what it
// found and leaves the disposed index as it was.
TEST_F(SceneFolderSearch, ALookUpThatOutlivesItsIndexLearnsNothing)
{
    manifest("a", "c-1", "cv-1");
    manifest("b", "c-2", "cv-2");
    std::optional<QCoro::Task<std::optional<fs::path>>> running;
    {
        test::HeldWorkers held;
        held.hold();
        running.emplace(index.findByVersionUid(root, "cv-1"));
        index.dispose();
    }
    EXPECT_EQ(test::runTask(std::move(*running), std::chrono::seconds(10)), root / "a");
    // Nothing was learnt from that scan: the next look-up is no known folder's.
    test::LogCapture log("DepHelpers");
    EXPECT_EQ(find("cv-2"), root / "b");
    EXPECT_FALSE(log.contains(core::LogLevel::finest, "(known)"));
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

namespace qh::sync {
namespace {

// Under a deep scene location a new folder's temporary name and the capture
// copies the app writes in it stay within MAX_PATH (259 UTF-16 units and the
// terminating zero), so a first extraction works where Windows' long-path
// support is off; the name is shortened, alike and apart.
TEST(SceneLocation, NewFolderNamesLeaveRoomForTheTemporaryNameUnderALongRoot)
{
    auto units = [](const fs::path& p) { return int(core::toQString(p).size()); };
    // "/environment_captures/.<32 hex>[Quorvel].glb.<uuid>.part"
    const int deepestCapture = 1 + 20 + 1 + 32 + 9 + 4 + 1 + 1 + 36 + 5;
    const fs::path shortRoot = core::pathFromUtf8("/home/J\u00fcrgen \u00d8rsted/Documents/Quorvel/Scenes");
    const fs::path longRoot = shortRoot / std::string(30, 'r');
    const fs::path tooLongRoot = shortRoot / std::string(150, 'r');
    const std::string longName = std::string(150, 'n');
    std::string umlauts; // 150 UTF-16 units in 300 bytes
    for (int i = 0; i < 150; ++i) {
        umlauts += "\xC3\xBC";
    }
    struct Case {
        const char* label;
        fs::path root;
        std::string name;
        bool shortened;
    };
    const Case cases[] = {
        {"a short name under a short root", shortRoot, "Backlot", false},
        {"a short name under a long root", longRoot, "Backlot", false},
        {"a long name under a short root", shortRoot, longName, true},
        {"a long name under a long root", longRoot, longName + "x", true},
        {"a long name of letters outside ASCII", longRoot, umlauts, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = DepHelpers::newSceneFolderName(c.root, c.name, "c-1");
        const std::string whole = core::intialBlendSceneFolder(c.name, "c-1");
        EXPECT_EQ(name != whole, c.shortened) << name;
        EXPECT_EQ(name, DepHelpers::newSceneFolderName(c.root, c.name, "c-1")) << "one name, one folder";
        const fs::path temporary = temporarySibling(c.root / core::pathFromUtf8(name));
        EXPECT_LE(units(temporary) + deepestCapture, 259) << core::toUtf8(temporary);
        if (c.shortened) {
            EXPECT_EQ(units(temporary) + deepestCapture, 259) << "no more is cut than needed";
            // Two long names that begin alike keep apart.
            EXPECT_NE(name, DepHelpers::newSceneFolderName(c.root, c.name + "2", "c-1"));
        }
    }
    // A root too deep for any name: the shortest name, and Windows' long-path
    // support must carry the rest.
    const std::string shortest = DepHelpers::newSceneFolderName(tooLongRoot, longName, "c-1");
    EXPECT_EQ(shortest.size(), 10u) << shortest;
    EXPECT_EQ(shortest.substr(0, 2), "n~");
}

} // namespace
} // namespace qh::sync
