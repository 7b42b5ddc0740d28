// The scene folder's tar: which files it takes, how their entries look to
// GNU tar, and that a failed packing leaves nothing behind.

#include "sync/scenes/scene_tar.h"

#include "core/files/path_text.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first, because an ofstream does not create them. The stream is a
// temporary, so it is closed when the statement ends and the file can be packed straight after.
void writeFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted by name, so that a comparison with `expected` does not depend on the order in which the
// folder was walked.
std::vector<std::string> names(const std::vector<SceneTarEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each file holds "content of " followed by its own relative name, so a test can work out a size
// from a listed name alone: scene.blend has 11 + 11 = 22 bytes.
class SceneTarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = home.sub("scene");
        // The rows stand on both sides of each rule. A backup has lower-case .blend and digits at
        // the very end of its name, so scene.blend1.txt and scene.BLEND1 are packed. A leading dot
        // excludes a top-level name, yet textures/.cache is packed.
        struct File {
            const char* name;
            bool packed;
        };
        // What a saved scene folder holds, and whether each file travels.
        const std::vector<File> files = {
            {"scene.blend", true},
            {"scene.blend1", false},
            {"scene.blend12", false},
            {"backup.blend", true},
            {"scene.BLEND1", true},
            {"scene.yaml", true},
            {"scene.blend1.txt", true},
            {".DS_Store", false},
            {".git/config", false},
            {".git/objects/ab/cdef", false},
            {"textures/.cache", true},
            {"textures/wood.png", true},
            {"textures/old.blend3", false},
            {"environment_captures/mesh.glb", true},
            // The app's own temporary files, left by an extraction a crash cut short.
            {"textures/.wood.png.6f1c2b7e-0d1a-4c3e-9b5a-2f4e8d7c1a90.part", false},
            {"environment_captures/deep/.mesh.glb.0b9e5c1d-3a7f-4e2b-8c6d-5f1a2b3c4d5e.part", false},
            // Look-alikes that are the user's own.
            {"textures/.notes.part", true},
            {"textures/.wood.png.not-a-uuid-at-all-not-a-uuid-at-all.part", true},
        };
        for (const File& f : files) {
            writeFile(folder / f.name, std::string("content of ") + f.name);
            if (f.packed) {
                expected.push_back(f.name);
            }
        }
        // None of these three goes into `expected`. A walk that followed linked_textures would
        // list the files of textures a second time under the link's name.
        fs::create_directories(folder / "empty_folder");
        fs::create_symlink(folder / "scene.blend", folder / "link.blend");
        fs::create_directory_symlink(folder / "textures", folder / "linked_textures");
        std::sort(expected.begin(), expected.end());
    }

    qh::test::TempHome home;
    fs::path folder;
    std::vector<std::string> expected;
};

TEST_F(SceneTarTest, TakesRegularFilesButDotPathsBackupsAndLinks)
{
    EXPECT_EQ(names(SceneTar::findEntries(folder)), expected);
}

TEST_F(SceneTarTest, ArchiveReadsBackWithGnuTarAsOwnerZeroAndHashesWhatWasWritten)
{
    // Gives one file a mode of its own, so that the listing below can show that the mode is taken
    // from the file.
    fs::permissions(folder / "scene.blend", fs::perms(0640));
    const fs::path out = home.path() / "out.tar";
    const std::string md5 = qh::test::runTask(SceneTar::createTar(folder, out));

    QFile written(core::toQString(out));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The returned hash is the Base64 text of the raw digest, not hex, and it is compared with a
    // hash of the bytes read back from the disk.
    EXPECT_EQ(md5, QCryptographicHash::hash(written.readAll(), QCryptographicHash::Md5).toBase64().toStdString());

    QProcess tar;
    // With numeric ids the owner column reads 0/0 on every machine, whatever name the system gives
    // to id 0.
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-tv"), QStringLiteral("--numeric-owner"), QStringLiteral("-f"), core::toQString(out)});
    ASSERT_TRUE(tar.waitForFinished(10000));
    ASSERT_EQ(tar.exitCode(), 0) << tar.readAllStandardError().toStdString();
    std::vector<std::string> listed;
    for (const QByteArray& line : tar.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // simplified() folds the padding between columns into single spaces. The six columns are
        // mode, owner, size, date, time and name; taking the last one as the name works because no
        // packed name has a space in it.
        const QList<QByteArray> cols = line.simplified().split(' ');
        ASSERT_GE(cols.size(), 6) << line.toStdString();
        const std::string name = cols.last().toStdString();
        SCOPED_TRACE(name);
        EXPECT_EQ(cols[0].at(0), '-'); // a regular file
        EXPECT_EQ(cols[1], "0/0");
        EXPECT_EQ(cols[2].toLongLong(), qint64(std::string("content of ").size() + name.size()));
        if (name == "scene.blend") {
            EXPECT_EQ(cols[0], "-rw-r-----");
        }
        listed.push_back(name);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);

    // The content travels as it is.
    QProcess extract;
    extract.start(QStringLiteral("tar"),
                  {QStringLiteral("-xOf"), core::toQString(out), QStringLiteral("textures/.cache")});
    ASSERT_TRUE(extract.waitForFinished(10000));
    EXPECT_EQ(extract.readAllStandardOutput(), "content of textures/.cache");
    // The folder is left as it was.
    EXPECT_TRUE(fs::exists(folder / "scene.blend1"));
    EXPECT_EQ(names(SceneTar::findEntries(folder)), expected);
}

TEST_F(SceneTarTest, TheHashOfAnArchiveOfManyBlocksIsThatOfTheWrittenFile)
{
    // More blocks than wait for the hash at once, the last one short.
    std::string large(std::size_t(9) << 20, '\0');
    // Each byte is bits 13 to 20 of the product, so byte 0 is 0 and byte 1 is 0xBB. With varied
    // content a swapped block changes the hash, which a run of equal bytes would hide.
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = char((i * 2654435761u) >> 13);
    }
    writeFile(folder / "scene.blend", large);
    const fs::path out = home.path() / "out.tar";
    const std::string md5 = SceneTar::write(folder, out);

    QFile written(core::toQString(out));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // The content alone is 9 MiB, or 9437184 bytes, and the tar adds its headers to that.
    EXPECT_GT(bytes.size(), qsizetype(large.size()));
    EXPECT_EQ(md5, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString());
}

TEST_F(SceneTarTest, FailureLeavesNoArchive)
{
    struct Case {
        const char* name;
        fs::path folder;
        fs::path out;
    };
    const std::vector<Case> cases = {
        {"missing folder", home.path() / "nothing here", home.path() / "a.tar"},
        {"output folder missing", folder, home.path() / "no" / "such" / "b.tar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(qh::test::runTask(SceneTar::createTar(c.folder, c.out)), SceneTarError);
        EXPECT_FALSE(fs::exists(c.out));
    }
    // Root can read a file whatever its mode, so the unreadable file can only be staged for
    // another user.
    if (::geteuid() != 0) {
        fs::permissions(folder / "backup.blend", fs::perms::none);
        const fs::path out = home.path() / "c.tar";
        EXPECT_THROW(qh::test::runTask(SceneTar::createTar(folder, out)), SceneTarError);
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
} // namespace qh::sync
