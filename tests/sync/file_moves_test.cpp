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
#include <vector>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;

// One way of getting a finished file to its target. Both ways must pass the same flush checks, and
// they differ only in whether the source file is still there afterwards.
struct MoveCase {
    const char* name;
    std::function<void(const fs::path& from, const fs::path& to)> move;
    bool sourceStays;

    // GoogleTest finds this through argument-dependent lookup when it prints the parameter.
    // Without it a failure would show the raw bytes of the struct.
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class FileMovesTest : public ::testing::TestWithParam<MoveCase> {
protected:
    // GoogleTest builds a new fixture for each case, so the move and the copy never see each
    // other's files.
    test::TempHome home;
};

TEST_P(FileMovesTest, FlushesTheFileBeforeTheRenameAndItsFolderAfter)
{
    // Source and target sit in different folders, so the target's folder should hold exactly one
    // file at the end, even for the copy that keeps its source.
    const fs::path from = home.sub("downloads") / "asset.bin";
    const fs::path to = home.sub("deps") / "asset.bin";
    test::writeFile(from, "finished bytes");
    {
        // The log watches `to`: each flush is recorded with whether that path existed at the time,
        // which is how the test tells before the rename from after it.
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

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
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
    // The nested folder makes the move flush a whole tree, not just the files directly under
    // `from`.
    fs::create_directories(from / "sub");
    test::writeFile(from / "sub" / "frame_000001.exr", "second");
    {
        test::FlushLog log(to);
        moveFolderInto(from, to);
        // False asks for a flush made while `to` did not exist yet. Files and folders alike must
        // be flushed by then, because a single rename makes the whole tree visible.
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
    // `to` still holds the tree from the first move, so this second move must fail and leave both
    // sides as they were.
    test::writeFile(again / "x", "x");
    EXPECT_THROW(moveFolderInto(again, to), core::FileSystemError);
    EXPECT_TRUE(fs::exists(again / "x"));
    EXPECT_EQ(test::readFile(to / "frame_000000.exr"), "first");
}

TEST(BatchMovesTest, ManyFilesAreFlushedBeforeTheFirstRenameAndEachFolderOnceAfter)
{
    test::TempHome home;
    const fs::path downloads = home.sub("downloads");
    const fs::path deps = home.sub("deps");
    const fs::path exports = home.sub("exports");
    std::vector<FileMove> moves;
    for (int i = 0; i < 6; ++i) {
        const fs::path from = downloads / std::to_string(i);
        test::writeFile(from, "bytes " + std::to_string(i));
        // Odd numbers go to `deps` and even ones to `exports`, three files each, so the two
        // folders take turns in the list.
        moves.push_back({from, (i % 2 ? deps : exports) / ("file" + std::to_string(i))});
    }
    // This is the target of file 2. The read-back below expects "bytes 2" there, so moveFilesInto
    // replaces an existing file, unlike NewFileBatch.
    test::writeFile(moves[2].to, "an older copy");
    {
        // The target of the first move stands for the first rename: no file may be flushed once it
        // exists, and no folder before.
        test::FlushLog log(moves.front().to);
        moveFilesInto(moves);
        int files = 0;
        for (const auto& f : log.flushes()) {
            if (!f.folder) {
                EXPECT_FALSE(f.watchedExisted) << f.path << " was flushed after the first rename";
                ++files;
            } else {
                EXPECT_TRUE(f.watchedExisted);
            }
        }
        EXPECT_EQ(files, 6);
        // Six files and two folders make eight flushes. Flushing the folder after every rename
        // would give twelve.
        EXPECT_EQ(log.flushes().size(), 6u + 2u) << "each folder is flushed once";
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(test::readFile(moves[std::size_t(i)].to), "bytes " + std::to_string(i));
    }
    EXPECT_TRUE(fs::is_empty(downloads));

    // A file that cannot be flushed (gone) stops the run before any rename.
    test::writeFile(downloads / "first", "first");
    // The good file comes first on purpose: had the moves been flushed and renamed one by one,
    // `deps / "first"` would exist by the time the missing one failed.
    EXPECT_THROW(moveFilesInto({{downloads / "first", deps / "first"}, {downloads / "missing", deps / "never"}}),
                 core::FileSystemError);
    EXPECT_FALSE(fs::exists(deps / "first"));
    EXPECT_EQ(test::readFile(downloads / "first"), "first");
}

TEST(BatchMovesTest, ABatchNeverReplacesAFileAndRemovesWhatItDidNotPlace)
{
    test::TempHome home;
    const fs::path scene = home.sub("scene");
    const fs::path taken = scene / "scene.blend";
    {
        NewFileBatch batch;
        for (const char* name : {"scene.blend", "notes.txt"}) {
            const fs::path target = scene / name;
            const fs::path part = temporarySibling(target);
            test::writeFile(part, std::string("new ") + name);
            batch.add(part, target, 4);
        }
        // The batch is asked by final target, and answers before anything exists under that name.
        EXPECT_TRUE(batch.holds(taken));
        EXPECT_FALSE(batch.holds(scene / "other"));
        // The user saved the scene in the meantime.
        test::writeFile(taken, "the user's save");
        // Two files were added and one target is now taken, so one is placed. The refusal shows in
        // the count, not as an exception.
        EXPECT_EQ(batch.place(), 1u);
    }
    EXPECT_EQ(test::readFile(taken), "the user's save");
    EXPECT_EQ(test::readFile(scene / "notes.txt"), "new notes.txt");
    // Counted after the batch has gone out of scope, since its destructor removes the refused
    // temporary file. A leftover would make this three.
    EXPECT_EQ(test::fileCount(scene), 2u);

    {
        // place() is never called here, so the destructor alone has to clean up.
        NewFileBatch cutShort;
        const fs::path part = temporarySibling(scene / "later.txt");
        test::writeFile(part, "never placed");
        cutShort.add(part, scene / "later.txt", 12);
    }
    EXPECT_EQ(test::fileCount(scene), 2u) << "a batch let go of removes its temporary files";
}

TEST(BatchMovesTest, OpenNewFilesAreFlushedThroughTheirHandlesBeforeTheirNamesAppear)
{
    test::TempHome home;
    const fs::path scene = home.sub("scene");
    const fs::path first = scene / "a.bin";
    {
        // A new file is made once: a name taken meanwhile is refused, not truncated.
        test::writeFile(scene / "taken", "the user's own");
        EXPECT_THROW(NewFile::create(scene / "taken"), core::FileSystemError);
        EXPECT_EQ(test::readFile(scene / "taken"), "the user's own");

        test::FlushLog log(first);
        NewFileBatch batch;
        for (const char* name : {"a.bin", "b.bin"}) {
            NewFile part = NewFile::create(temporarySibling(scene / name));
            part.write("head", 4);
            part.seek(8); // a sparse gap reads as zeros
            // Five characters without the terminating zero, written at offset 8: "head" fills
            // bytes 0 to 3, the gap 4 to 7 and the name 8 to 12, 13 bytes in all.
            part.write(name, 5);
            // The open file moves into the batch, so `part` must not be used after this line.
            batch.add(std::move(part), scene / name, 13);
        }
        EXPECT_EQ(batch.place(), 2u);
        int files = 0;
        for (const auto& f : log.flushes()) {
            if (!f.folder) {
                EXPECT_FALSE(f.watchedExisted) << f.path << " was flushed after the first rename";
                // The flush is recorded under the temporary name, which shows that the file had
                // not been renamed yet.
                EXPECT_TRUE(isTemporarySibling(f.path.filename())) << f.path;
                ++files;
            }
        }
        EXPECT_EQ(files, 2);
        EXPECT_TRUE(log.flushed(scene, true)) << "the folder is flushed once the names are in it";
    }
    // The length is given because a string built from the literal alone would stop at the first
    // zero byte and hold just "head".
    EXPECT_EQ(test::readFile(first), std::string("head\0\0\0\0a.bin", 13));
    // The three are "taken", "a.bin" and "b.bin".
    EXPECT_EQ(test::fileCount(scene), 3u) << "no temporary file is left";
}

} // namespace
} // namespace qh::sync
