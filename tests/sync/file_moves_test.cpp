// Moving finished files into place: the bytes are on the disk before the new
// name appears, and the new name is on the disk once the move returns.

#include "sync/downloads/file_moves.h"

#include "core/files/file_system_error.h"
#include "support/flush_log.h"
#include "sync_test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;

struct MoveCase {
    const char* name;
    std::function<void(const fs::path& from, const fs::path& to)> move;
    bool sourceStays;

    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class FileMovesTest : public ::testing::TestWithParam<MoveCase> {
protected:
    test::TempHome home;
};

TEST_P(FileMovesTest, FlushesTheFileBeforeTheRenameAndItsFolderAfter)
{
    const fs::path from = home.sub("downloads") / "asset.bin";
    const fs::path to = home.sub("deps") / "asset.bin";
    test::writeFile(from, "finished bytes");
    {
        test::FlushLog log(to);
        GetParam().move(from, to);

        // Whatever name the bytes were flushed under, it was before `to` existed.
        EXPECT_TRUE(log.fileFlushedBeforeWatched()) << "the bytes were not flushed before the rename";
        EXPECT_TRUE(log.flushed(to.parent_path(), true)) << "the folder was not flushed after the rename";
    }
    EXPECT_EQ(test::readFile(to), "finished bytes");
    EXPECT_EQ(fs::exists(from), GetParam().sourceStays);
    EXPECT_EQ(test::fileCount(to.parent_path()), 1u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Moves, FileMovesTest,
                         ::testing::Values(MoveCase{"move", &moveFileInto, false},
                                           MoveCase{"copy", &copyFileInto, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FolderMovesTest, FlushesEveryFileAndFolderBeforeTheRenameAndTheParentAfter)
{
    test::TempHome home;
    const fs::path from = home.sub("unpacking");
    const fs::path to = home.sub("deps") / "depth";
    test::writeFile(from / "frame_000000.exr", "first");
    fs::create_directories(from / "sub");
    test::writeFile(from / "sub" / "frame_000001.exr", "second");
    {
        test::FlushLog log(to);
        moveFolderInto(from, to);
        EXPECT_TRUE(log.flushed(from / "frame_000000.exr", false));
        EXPECT_TRUE(log.flushed(from / "sub" / "frame_000001.exr", false));
        EXPECT_TRUE(log.flushed(from / "sub", false));
        EXPECT_TRUE(log.flushed(from, false));
        EXPECT_TRUE(log.flushed(to.parent_path(), true));
    }
    EXPECT_EQ(test::readFile(to / "sub" / "frame_000001.exr"), "second");
    EXPECT_FALSE(fs::exists(from));

    // The target must be missing: a folder there is never replaced.
    const fs::path again = home.sub("again");
    test::writeFile(again / "x", "x");
    EXPECT_THROW(moveFolderInto(again, to), core::FileSystemError);
    EXPECT_TRUE(fs::exists(again / "x"));
    EXPECT_EQ(test::readFile(to / "frame_000000.exr"), "first");
}

} // namespace
} // namespace qh::sync
