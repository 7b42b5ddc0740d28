// Moving a scene folder aside: a rename on one file system, a copy that is
// compared before it takes the backup's name across two.

#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/scene_backup.h"

#include "support/flush_log.h"
#include "support/refusing_file_operations.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;

// Builds a scene folder in a temporary home, lists it, has SceneBackup move it and compares the
// listing at the target with the earlier one. An injected rename error stands in for a second
// drive, and replaced file operations stand in for a program that holds a file or the folder. The
// flush log shows whether the bytes and folder entries were flushed around the rename. Failed
// moves are checked from both sides: the source must list as before and the backup folder must
// hold nothing new.
void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Relative path -> bytes ("<dir>" for a folder, "-> target" for a link).
std::map<std::string, std::string> listing(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = core::toGenericUtf8(e.path().lexically_relative(root));
        // The link test comes first because the folder and file tests follow links. In another
        // order latest.blend would be listed with the bytes of scene.blend, and a copy that turned
        // the link into a file would go unnoticed.
        if (e.is_symlink()) {
            out[rel] = "-> " + core::toGenericUtf8(fs::read_symlink(e.path()));
        } else if (e.is_directory()) {
            out[rel] = "<dir>";
        } else if (e.is_regular_file()) {
            out[rel] = readFile(e.path());
        } else {
            // A pipe lands here and is never opened, since reading a pipe without a writer would
            // block the test.
            out[rel] = "<other>";
        }
    }
    return out;
}

// A scene folder as an extraction leaves it, with a large file and a link.
fs::path makeScene(const fs::path& location)
{
    const fs::path scene = location / "Scene A";
    // The size is 3,145,728 + 3 bytes, so the text at the end falls outside any whole number of
    // megabyte blocks and a copy that loses its last short block is seen.
    writeFile(scene / "scene.blend", std::string(3 << 20, 'b') + "end");
    writeFile(scene / "scene.yaml", "composable_uid: \"c-1\"\n");
    writeFile(scene / "light_captures" / "sky.hdr", "hdr");
    // The empty folder has to be made by itself, because writeFile creates only the parents of
    // files. It shows that a copy keeps folders with nothing in them.
    fs::create_directories(scene / "empty");
    fs::create_symlink("scene.blend", scene / "latest.blend");
    return scene;
}

// Fails the renames that leave a folder's parent as another drive would, or
// with a fixed error; renames inside one folder go through.
class InjectedRename final : public SceneBackup {
public:
    std::error_code crossing = std::make_error_code(std::errc::cross_device_link);
    // It counts refused renames too, and is mutable because renameFolder is const.
    mutable int renames = 0;

protected:
    std::error_code renameFolder(const fs::path& from, const fs::path& to) const override
    {
        ++renames;
        // Leaving the parent folder is what counts as crossing. Moving from scenes to backups is
        // refused, while giving a copy inside backups its final name goes on to the real rename.
        if (from.parent_path() != to.parent_path()) {
            return crossing;
        }
        return SceneBackup::renameFolder(from, to);
    }
};

TEST(SceneBackup, TheBackupNameIsTheFolderNameAndTheTime)
{
    EXPECT_EQ(SceneBackup::backupPath("/b", "/s/Scene A", 1'700'000'000'000),
              fs::path("/b/Scene A_backup_1700000000000"));
    // With a slash at the end, the last part of a standard path is empty, so the folder's name has
    // to be found in spite of it.
    EXPECT_EQ(SceneBackup::backupPath("/b", "/s/Scene A/", 5), fs::path("/b/Scene A_backup_5"));
}

TEST(SceneBackup, ARenameOnOneFileSystem)
{
    qh::test::TempHome home;
    const fs::path scene = makeScene(home.sub("scenes"));
    const auto before = listing(scene);
    const fs::path target = home.sub("backups") / "Scene A_backup_1";
    {
        qh::test::FlushLog log(target);
        SceneBackup().moveFolder(scene, target);
        // Both folders' entries reach the disk once the move is made.
        EXPECT_TRUE(log.flushed(target.parent_path(), true));
        EXPECT_TRUE(log.flushed(scene.parent_path(), true));
    }
    EXPECT_FALSE(fs::exists(scene));
    EXPECT_EQ(listing(target), before);
}

TEST(SceneBackup, AcrossFileSystemsTheComparedCopyTakesTheName)
{
    qh::test::TempHome home;
    const fs::path scene = makeScene(home.sub("scenes"));
    const auto before = listing(scene);
    const fs::path backups = home.sub("backups");
    const fs::path target = backups / "Scene A_backup_2";
    InjectedRename backup;
    {
        qh::test::FlushLog log(target);
        backup.moveFolder(scene, target);
        // The bytes must be on the disk before the name is. After a power cut in the other order,
        // the backup's name could stand on an incomplete copy.
        EXPECT_TRUE(log.fileFlushedBeforeWatched()) << "the copy's bytes were not flushed before the rename";
        EXPECT_TRUE(log.flushed(backups, true)) << "the folder was not flushed after the rename";
    }
    EXPECT_FALSE(fs::exists(scene));
    EXPECT_EQ(listing(target), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1) << "no temporary copy left";
    // One is the refused move across, the other gives the finished copy its name.
    EXPECT_EQ(backup.renames, 2);
}

TEST(SceneBackup, OnARealSecondFileSystem)
{
    // /dev/shm is a memory file system on Linux, another device than the
    // temporary folder on most machines.
    if (!fs::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no memory file system here";
    }
    // Qt replaces the X characters with random ones, so runs at the same time get folders of their
    // own. The folder is removed when the object goes.
    QTemporaryDir other(QStringLiteral("/dev/shm/qh-backup-XXXXXX"));
    qh::test::TempHome home;
    if (!other.isValid()) {
        GTEST_SKIP() << "no memory file system here";
    }
    const fs::path scene = makeScene(home.sub("scenes"));
    const auto before = listing(scene);
    const fs::path target = core::toPath(other.path()) / "Scene A_backup_3";
    {
        qh::test::FlushLog log(target);
        SceneBackup().moveFolder(scene, target);
        // Both folders' entries reach the disk once the move is made.
        EXPECT_TRUE(log.flushed(target.parent_path(), true));
        EXPECT_TRUE(log.flushed(scene.parent_path(), true));
    }
    EXPECT_FALSE(fs::exists(scene));
    EXPECT_EQ(listing(target), before);
}

// Across drives the original goes after its copy is whole. Blender may hold a
// file of it open (a video texture), which Windows refuses to delete: the
// original is then whole beside its backup, never half removed.
TEST(SceneBackup, AnOriginalAnotherProgramHoldsStaysWholeBesideItsBackup)
{
    for (const bool folderMoves : {false, true}) {
        SCOPED_TRACE(folderMoves ? "the folder moves, a file in it is held" : "the folder cannot move");
        qh::test::TempHome home;
        const fs::path scene = makeScene(home.sub("scenes"));
        const auto before = listing(scene);
        const fs::path target = home.sub("backups") / "Scene A_backup_5";
        // Declared before the scoped installer, so it is still alive when the installer is
        // destroyed, which happens in reverse order.
        qh::test::RefusingOperations ops;
        core::ScopedFileOperations installed(ops);
        if (folderMoves) {
            ops.refuseNamed("sky.hdr", -1);
        } else {
            ops.refuse(scene, -1);
        }
        InjectedRename backup;

        if (folderMoves) {
            backup.moveFolder(scene, target);
            EXPECT_FALSE(fs::exists(scene));
            std::vector<fs::path> aside;
            for (const auto& entry : fs::directory_iterator(scene.parent_path())) {
                aside.push_back(entry.path());
            }
            // The original has left its name but could not be deleted. It is the only entry beside
            // the old place, under a temporary sibling's name, and still has the held file.
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(isTemporarySibling(aside.front().filename()));
            EXPECT_TRUE(fs::exists(aside.front() / "light_captures" / "sky.hdr"));
        } else {
            try {
                backup.moveFolder(scene, target);
                ADD_FAILURE() << "the move did not fail";
            } catch (const core::FileSystemError& e) {
                // The failure has to tell the user why the folder could not be moved, so the text
                // is checked as well as the type.
                EXPECT_NE(std::string(e.what()).find("another program holds"), std::string::npos) << e.what();
            }
            EXPECT_EQ(listing(scene), before);
        }
        EXPECT_EQ(listing(target), before);
    }
}

TEST(SceneBackup, FailuresLeaveTheFolderWhereItWas)
{
    struct Case {
        const char* name;
        std::function<void(InjectedRename&, const fs::path& scene, const fs::path& target)> arrange;
    };
    const std::vector<Case> cases = {
        {"a refused rename",
         [](InjectedRename& b, const fs::path&, const fs::path&) {
             // Only a crossing between drives may lead to a copy. Any other rename error has to
             // end the move, even if a copy might have worked.
             b.crossing = std::make_error_code(std::errc::permission_denied);
         }},
        {"a target that exists",
         [](InjectedRename&, const fs::path&, const fs::path& target) { fs::create_directories(target); }},
        {"an entry that cannot be copied",
         [](InjectedRename&, const fs::path& scene, const fs::path&) {
             // A pipe has no bytes of its own to copy. It lies inside a subfolder, so the copy
             // meets it while walking the scene.
             ASSERT_EQ(::mkfifo((scene / "light_captures" / "pipe").c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qh::test::TempHome home;
        const fs::path scene = makeScene(home.sub("scenes"));
        const fs::path backups = home.sub("backups");
        const fs::path target = backups / "Scene A_backup_4";
        InjectedRename backup;
        c.arrange(backup, scene, target);
        // Listed after the arrangement, so that the pipe added to the scene is part of what has to
        // be unchanged.
        const auto before = listing(scene);
        const bool targetExisted = fs::exists(target);
        EXPECT_THROW(backup.moveFolder(scene, target), core::FileSystemError);
        EXPECT_EQ(listing(scene), before);
        EXPECT_EQ(fs::exists(target), targetExisted);
        // A target that was already there is the one entry allowed. In the other cases the backup
        // folder must be empty, temporary names included.
        EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), targetExisted ? 1 : 0)
            << "nothing of a copy is left";
    }
}

} // namespace
} // namespace qh::sync
