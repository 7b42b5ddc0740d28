// The engine's files named with letters outside ASCII: under Wine the whole
// temporary folder is in a user folder named so, and these names add letters
// outside every ANSI code page.
#include "core/files/path_text_utf8.h"
#include "hdiff/byte_io.h"
#include "hdiff/command_line.h"
#include "hdiff_test_util.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qh::hdiff::test {
namespace {

const char* const kNames[] = {
    "plain.bin", "J\u00fcrgen \u00d8rsted.bin", "\u0141\u00f3d\u017a \u65e5\u672c \U0001F600.bin"};

TEST(FileNames, TheOutputIsWrittenBesideItsTargetUnderTheTargetsName)
{
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        qh::test::TempHome home;
        const std::filesystem::path target = home.path() / core::pathFromUtf8(name);
        {
            // The inner block ends the life of out before the folder is listed, so the listing
            // shows what stays after both the commit and the destructor.
            TempOutputFile out(target);
            EXPECT_EQ(out.tempPath().parent_path(), home.path());
            const auto temp = out.tempPath().filename().native();
            // Built in the path's native character type (wchar_t on Windows, char elsewhere), so
            // no conversion can hide a damaged letter. For plain.bin the temporary name has to
            // begin with .plain.bin, and whatever follows is left open.
            const auto expected = std::filesystem::path::string_type(1, '.') + target.filename().native();
            EXPECT_EQ(temp.substr(0, expected.size()), expected) << core::toUtf8(out.tempPath());
            const Bytes b = text("content");
            out.write(b.data(), b.size());
            out.commit();
        }
        EXPECT_EQ(readBytes(target), text("content"));
        // One entry equal to the UTF-8 name shows two things: the temporary file is gone, and the
        // name survived the way to the disk and back.
        EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{name});
    }
}

TEST(FileNames, TheCommandLinesTakeAndNameFilesInUtf8)
{
    qh::test::TempHome home;
    const auto vectors = vectorsDir() / "03-tar-few-files-changed";
    const std::filesystem::path folder = home.path() / core::pathFromUtf8("\u0141\u00f3d\u017a \u65e5\u672c");
    std::filesystem::create_directory(folder);
    const std::filesystem::path old = folder / core::pathFromUtf8("stary \u0142.bin");
    const std::filesystem::path nw = folder / core::pathFromUtf8("nowy \u00f8.bin");
    const std::filesystem::path diff = folder / core::pathFromUtf8("r\u00f3\u017cnica.hdiff");
    const std::filesystem::path rebuilt = folder / core::pathFromUtf8("odbudowany \U0001F600.bin");
    std::filesystem::copy_file(vectors / "old.bin", old);
    std::filesystem::copy_file(vectors / "new.bin", nw);

    std::ostringstream err;
    EXPECT_EQ(runDiffCommand({"", "-f", "-c-zstd-0", core::toUtf8(old), core::toUtf8(nw), core::toUtf8(diff)}, err), 0)
        << err.str();
    EXPECT_EQ(runPatchCommand({"", "-f", core::toUtf8(old), core::toUtf8(diff), core::toUtf8(rebuilt)}, err), 0)
        << err.str();
    EXPECT_EQ(readBytes(rebuilt), readBytes(nw));

    // A message names the file as it was given.
    const std::string missing = core::toUtf8(folder / core::pathFromUtf8("brak \u0142.hdiff"));
    // err still holds what the earlier commands wrote, but the missing path was in neither of
    // them, so finding it below proves that this run named it.
    EXPECT_EQ(runPatchCommand({"", "-f", core::toUtf8(old), missing, core::toUtf8(rebuilt)}, err), kExitIo);
    EXPECT_NE(err.str().find(missing), std::string::npos) << err.str();
}

} // namespace
} // namespace qh::hdiff::test
