// The records in a user's folder whose names hold letters outside ASCII (as
// Windows programs under Wine, the profile itself is "C:\users\Jürgen Ørsted"
// and the temporary folder lies inside it): record files read there as they
// do from the source tree, and the paths the records make for scene and store
// files name the files written there.

#include "model/ar_sky.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/render.h"
#include "model/take.h"
#include "model/workspace.h"

#include "core/files/checksum_text.h"
#include "core/files/path_text_utf8.h"
#include "model_fixtures.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace qh::model {
namespace {

using core::Json;
namespace fs = std::filesystem;

// A folder of `home` named in letters of several scripts.
fs::path profileFolder(const qh::test::TempHome& home, const char* utf8Name)
{
    const fs::path folder = home.path() / core::pathFromUtf8(utf8Name);
    fs::create_directories(folder);
    return folder;
}

void writeText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << core::toUtf8(file);
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads every record of the document at `there` and of the same fixture in
// the source tree; they must be equal.
template <class R>
std::function<void(const Json&, const Json&)> sameRecords()
{
    return [](const Json& there, const Json& source) {
        ASSERT_EQ(there.is_array(), source.is_array());
        if (!there.is_array()) {
            EXPECT_TRUE(R::fromJson(there) == R::fromJson(source));
            return;
        }
        ASSERT_EQ(there.size(), source.size());
        for (std::size_t i = 0; i < there.size(); ++i) {
            SCOPED_TRACE("element " + std::to_string(i));
            EXPECT_TRUE(R::fromJson(there[i]) == R::fromJson(source[i]));
        }
    };
}

TEST(RecordsInAProfile, RecordFilesReadThereAsFromTheSourceTree)
{
    qh::test::TempHome home;
    const fs::path folder = profileFolder(home, "Aufnahmen J\u00fcrgen \u00d8rsted \u5834\u666f");
    const struct {
        const char* file;
        std::function<void(const Json&, const Json&)> compare;
    } cases[] = {
        {"blender_scene_version.json", sameRecords<ComposableVersion>()},
        {"ar_skies.json", sameRecords<ARSky>()},
        {"composable.json", sameRecords<Composable>()},
        {"workspace.json", sameRecords<Workspace>()},
        {"takes.json", sameRecords<Take>()},
        {"renders.json", sameRecords<Render>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path copy = folder / core::pathFromUtf8(std::string("\u00e9t\u00e9 ") + c.file);
        fs::copy_file(core::pathFromUtf8(test::fixturePath(c.file)), copy);
        const Json there = test::loadJson(copy);
        const Json source = test::loadFixture(c.file);
        EXPECT_EQ(there, source);
        c.compare(there, source);
    }
}

TEST(RecordsInAProfile, SceneFilePathsNameTheFilesWrittenThere)
{
    qh::test::TempHome home;
    const fs::path scene = profileFolder(home, "Szenen J\u00fcrgen \u00d8rsted/Wohnzimmer \u5834\u666f");
    const auto version = ComposableVersion::fromJson(test::loadFixture("blender_scene_version.json"));
    const struct {
        const char* name;
        std::optional<fs::path> file;
        std::optional<std::string> relative; // as Blender reads it: "//" and the path from the scene folder
    } cases[] = {
        {"light capture", version.getBlendSceneHdriPath(scene), version.getRelativeBlendSceneHdriPath(scene)},
        {"environment mesh",
         version.getBlendSceneEnvironmentMeshPath(scene),
         version.getRelativeBlendSceneEnvironmentMeshPath(scene)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.file && c.relative);
        writeText(*c.file, c.name);
        ASSERT_TRUE(c.relative->starts_with("//")) << *c.relative;
        EXPECT_EQ(readText(scene / core::pathFromUtf8(c.relative->substr(2))), c.name);
        EXPECT_EQ(c.file->parent_path().parent_path(), scene);
    }
}

TEST(RecordsInAProfile, StorePathsNameTheFilesWrittenThere)
{
    qh::test::TempHome home;
    const fs::path store = profileFolder(home, "Abh\u00e4ngigkeiten \u00d8rsted \u4f9d\u5b58");
    // The store folder's text ends with a separator, as the app passes it.
    const std::string storeText = core::toUtf8(store) + static_cast<char>(fs::path::preferred_separator);
    const Json takes = test::loadFixture("takes.json");
    const Take video = Take::fromJson(takes.at(1));
    const VideoARTakeType& type = *video.takeType.video();
    // The store's name of a file: the checksum's hex digits and the tail.
    const auto named = [](const std::string& checksum, const char* tail) {
        return core::pathFromUtf8(core::base64ToHex(checksum) + tail);
    };
    const struct {
        const char* name;
        std::optional<std::string> file;
        fs::path expected; // from the store folder
    } cases[] = {
        {"backplate", video.getBackplatePath(storeText), named(type.videoArBackplateChecksum, "[Quorvel].mp4")},
        {"audio", video.getBackplateAudioPath(storeText), named(*type.videoArAudioChecksum, "[Quorvel].wav")},
        {"frame of the unzipped depth",
         video.getDepthPath(storeText, true, "frame_000000.exr"),
         named(*type.videoArDepthChecksum, "") / "frame_000000.exr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.file);
        ASSERT_TRUE(c.file->starts_with(storeText)) << *c.file;
        writeText(core::pathFromUtf8(*c.file), c.name);
        EXPECT_EQ(readText(store / c.expected), c.name);
    }
    // Nothing went elsewhere in the store (a name made from the wrong code page).
    std::size_t listed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(store)) {
        listed += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(listed, std::size(cases));
}

} // namespace
} // namespace qh::model
