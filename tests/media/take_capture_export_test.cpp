// Take exports on the service's takes, copied from a real dependency store:
// the exported names (scene and take, unsafe names kept inside the folder),
// which files are copied, replaced, skipped or named as not written, and a
// take whose checksums name no store file.

#include "media/take_capture_export.h"

#include "core/files/path_text.h"

#include "holder_fixture.h"
#include "support/folder_files.h"

#include <fstream>

namespace qh::media::test {
namespace {

namespace fs = std::filesystem;
using Option = ExportCaptureDataOptions;
using qh::test::contentOf;
using qh::test::filesIn;

std::set<Option> allOf(const model::Take& take)
{
    const auto offered = offeredCaptureOptions(take);
    return {offered.begin(), offered.end()};
}

class TakeCaptureExportTest : public HolderFixture {
protected:
    void SetUp() override
    {
        HolderFixture::SetUp();
        store = container.read(core::foldersProvider)->depsPath();
        folder = home.sub("export");
        fs::create_directories(folder);
    }

    // What the take download leaves in the store: each file named as the
    // take's getters say, holding its own name.
    void download(const model::Take& take)
    {
        for (const auto& copy : captureCopies(take, store, allOf(take), "x")) {
            fs::create_directories(copy.source.parent_path());
            std::ofstream(copy.source, std::ios::binary) << core::toUtf8(copy.source.filename());
        }
    }
    CaptureExportResult exportTo(const fs::path& into, const model::Take& take, std::set<Option> chosen,
                                 std::string prefix = "p")
    {
        return qh::test::runTask(exportCaptureFiles(container, take, std::move(chosen), std::move(prefix), into));
    }

    fs::path store;
    fs::path folder;
};

TEST_F(TakeCaptureExportTest, FilesAreNamedAfterSceneAndTakeAndStayInTheFolder)
{
    const struct {
        std::optional<std::string> scene;
        std::optional<std::string> takeName;
        const char* backplate;
        std::optional<std::string> prefix; // given as it stands, in place of the scene's and the take's
    } cases[] = {
        {"Forest", std::nullopt, "Forest_Take-3-backplate.mp4", std::nullopt},
        {"Forest", "My Take 2", "Forest_My-Take-2-backplate.mp4", std::nullopt},
        {std::nullopt, std::nullopt, "_Take-3-backplate.mp4", std::nullopt},
        {"../..", "x", "_.._x-backplate.mp4", std::nullopt},
        {"a/b", "c\\d", "a_b_c_d-backplate.mp4", std::nullopt},
        {"CON", "", "CON_-backplate.mp4", std::nullopt},
        // A device name alone is never a file name.
        {std::nullopt, std::nullopt, "CON-backplate.mp4", "CON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backplate);
        model::Take take = take301;
        take.sequenceNumber = 3;
        take.name = c.takeName;
        const auto copies = captureCopies(
            take, store, {Option::backplate}, c.prefix.value_or(exportTakePrefix(c.scene, take)));
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].name, c.backplate);
        const fs::path target = (folder / core::pathFromUtf8(copies[0].name)).lexically_normal();
        EXPECT_EQ(target.parent_path(), folder.lexically_normal());
    }
}

TEST_F(TakeCaptureExportTest, ALongPrefixKeepsEveryFileApart)
{
    // The length limit cuts the prefix, never the option's suffix or the
    // extension, so no copy replaces another.
    const std::string prefix(230, 'P');
    const auto copies = captureCopies(take301, store, allOf(take301), prefix);
    ASSERT_GE(copies.size(), 4u);
    std::set<std::string> lowered;
    for (const CaptureCopy& copy : copies) {
        SCOPED_TRACE(copy.name);
        const std::string tail = captureOptionSuffix(copy.option) + core::toUtf8(copy.source.extension());
        EXPECT_EQ(copy.name, std::string(200 - tail.size(), 'P') + tail);
        lowered.insert(QString::fromStdString(copy.name).toLower().toStdString());
    }
    EXPECT_EQ(lowered.size(), copies.size());
    download(take301);
    EXPECT_EQ(exportTo(folder, take301, allOf(take301), prefix).written, int(copies.size()));
    EXPECT_EQ(filesIn(folder).size(), copies.size());
}

TEST_F(TakeCaptureExportTest, CopiesWhatTheStoreHoldsAndNamesWhatItCannot)
{
    download(take301);
    model::Take placeholder = take300;
    placeholder.takeType = model::PlaceholderTakeType{};
    const fs::path gone = home.path() / "gone";

    const struct {
        const char* name;
        const model::Take* take;
        std::set<Option> chosen;
        fs::path into;
        int written;
        std::vector<std::string> failed;
        std::vector<std::string> files;
    } cases[] = {
        {"downloaded, three chosen",
         &take301,
         {Option::backplate, Option::depth, Option::frameData},
         folder,
         3,
         {},
         {"p-backplate.mp4", "p-depth.zip", "p-frame_data.json"}},
        {"never downloaded",
         &take300,
         {Option::backplate, Option::humanMatte, Option::frameData},
         folder,
         0,
         {"p-backplate.png", "p-human_matte.png", "p-frame_data.json"},
         {}},
        // The video take has no human matte, so it offers none: that choice
        // is neither copied nor named as not written.
        {"an option not offered",
         &take301,
         {Option::humanMatte, Option::backplateAudio},
         folder,
         1,
         {},
         {"p-backplate_audio.wav"}},
        {"a folder that went away",
         &take301,
         {Option::backplate, Option::frameData},
         gone,
         0,
         {"p-backplate.mp4", "p-frame_data.json"},
         {}},
        {"a placeholder take", &placeholder, allOf(take301), folder, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const CaptureExportResult result = exportTo(c.into, *c.take, c.chosen);
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(filesIn(folder), c.files);
        EXPECT_FALSE(fs::exists(gone));
    }

    // A file of an export's name already there is replaced by the store's.
    std::ofstream(folder / "p-backplate.mp4") << "old";
    EXPECT_EQ(exportTo(folder, take301, {Option::backplate}).written, 1);
    const auto copies = captureCopies(take301, store, {Option::backplate}, "p");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contentOf(folder / "p-backplate.mp4"), core::toUtf8(copies[0].source.filename()));
}

TEST_F(TakeCaptureExportTest, AChecksumThatNamesNoStoreFileCopiesNothingAndThrows)
{
    download(take300);
    model::Take take = take300;
    auto type = *take.takeType.still();
    type.stillArBackplateChecksum = "not base64 of sixteen bytes";
    take.takeType = type;
    EXPECT_ANY_THROW(exportTo(folder, take, allOf(take)));
    EXPECT_TRUE(filesIn(folder).empty());
}

} // namespace
} // namespace qh::media::test
