// Unpacking scene archives: only regular files, never outside the folder,
// never over an existing file.

#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "support/flush_log.h"
#include "support/folder_files.h"
#include "support/log_capture.h"
#include "support/refusing_file_operations.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/tar_extractor.h"
#include "sync_test_env.h"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;

// `link` has two meanings. With AE_IFLNK it is the symlink's target; with another type a non-empty
// `link` makes the entry a hard link to that name.
struct Entry {
    Entry(std::string n, std::string c, unsigned t = AE_IFREG, std::string l = {})
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l))
    {
    }
    std::string name;
    std::string content;
    unsigned type;
    std::string link; // symlink target or hard-link source
};

// Entries are written in the order given, which matters to tests with two entries of one name. The
// names are passed to libarchive as they stand, so a test can ask for one such as ../escape.txt.
void writeArchive(const fs::path& file, const std::vector<Entry>& entries, bool zip)
{
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        // This format adds an extended header only to an entry that the plain tar header cannot
        // describe, so short and long names can be mixed in one archive.
        archive_write_set_format_pax_restricted(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, e.link.c_str());
        } else if (!e.link.empty()) {
            archive_entry_set_hardlink(entry, e.link.c_str());
        }
        // The size has to be known before the header is written, since a tar header stands ahead
        // of its data. Links, folders and the fifo get 0 and no data: the entry "hard" is of type
        // AE_IFREG, but its link makes it carry nothing.
        archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? la_int64_t(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.link.empty()) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, which for a zip is the directory of its entries. The
    // file is not complete before this.
    archive_write_close(a);
    archive_write_free(a);
}

void writeTar(const fs::path& file, const std::vector<Entry>& entries)
{
    writeArchive(file, entries, false);
}

// `folder` and `outside` are neighbours, so a link to ../outside made in `folder` would lead to
// `outside`, and an entry named ../escape.txt would land in `home`.
class TarExtractorTest : public ::testing::Test {
protected:
    test::TempHome home;
    fs::path folder = home.sub("scene");
    fs::path outside = home.sub("outside");
    fs::path tar = home.path() / "scene.tar";
};

TEST_F(TarExtractorTest, WritesOnlyRegularFilesInsideTheFolder)
{
    fs::create_directories(outside);
    // The name has 9 + 150 + 1 + 120 + 4 = 284 characters. Its last step alone has 124, more than
    // the 100 that the name field of a tar header holds, so no split at a slash makes it fit.
    const std::string longName = "textures/" + std::string(150, 'n') + "/" + std::string(120, 'x') + ".png";
    writeTar(tar, {
                      {"scene.blend", "BLEND"},
                      {"textures/wood.png", "PNG"},
                      {longName, "long"}, // a PAX path header
                      {"./textures/./dot.png", "dot"},
                      {"empty-folder/", "", AE_IFDIR},
                      {"../escape.txt", "up"},
                      {"a/../../escape2.txt", "up"},
                      {"a\\..\\..\\escape3.txt", "up"},
                      {"/tmp/absolute.txt", "abs"},
                      {"C:/drive.txt", "drive"},
                      {"link-out", "", AE_IFLNK, "../outside"},
                      {"hard", "", AE_IFREG, "scene.blend"},
                      {"fifo", "", AE_IFIFO},
                  });
    const TarExtraction report = TarExtractor::extract(tar, folder);
    // The 13 entries fall into three groups. Written are scene.blend, wood.png, the long name and
    // dot.png. Unsafe are the three that climb with "..", one of them by backslashes, the absolute
    // path and the drive path. Ignored are the folder, the symlink, the hard link and the fifo. 4
    // + 5 + 4 = 13.
    EXPECT_EQ(report.written, 4);
    EXPECT_EQ(report.unsafe, 5);
    EXPECT_EQ(report.ignored, 4);
    EXPECT_EQ(test::readFile(folder / "scene.blend"), "BLEND");
    // Steps of a single "." are dropped from the name and do not make it unsafe.
    EXPECT_EQ(test::readFile(folder / "textures/dot.png"), "dot");
    EXPECT_EQ(test::readFile(folder / longName), "long");
    // An entry for a folder creates nothing; folders appear only as parents of files that are
    // written.
    EXPECT_FALSE(fs::exists(folder / "empty-folder"));
    // symlink_status looks at the link itself. A plain exists() follows it, and would miss a link
    // whose target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link-out")));
    EXPECT_FALSE(fs::exists(folder / "hard"));
    EXPECT_FALSE(fs::exists(folder / "fifo"));
    EXPECT_EQ(test::fileCount(outside), 0u);
    EXPECT_FALSE(fs::exists(home.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(home.path() / "escape2.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.txt"));
    // Nothing half-written is left behind.
    EXPECT_EQ(test::fileCount(folder), 4u);
}

// The files under `folder`, by their names relative to it.
std::set<std::string> filesUnder(const fs::path& folder)
{
    // A set, so that the comparison does not depend on the order of the walk.
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) {
            names.insert(core::toUtf8(e.path().lexically_relative(folder)));
        }
    }
    return names;
}

TEST_F(TarExtractorTest, NamesWindowsCannotKeepAreSkippedOnEveryOs)
{
    // Several of these come close to a forbidden name: CONSOLE merely begins with CON, and COM10
    // lies beyond the device names COM1 to COM9. Letters outside ASCII are kept as well.
    const std::vector<std::string> good = {
        "scene.blend",
        "textures/Wood.png",
        "textures/stone.png",
        "Textures/moss.png", // a folder that differs in case: its files meet on Windows, none is lost
        "notes/CONSOLE.txt",
        "COM10.bin",
        "J\u00fcrgen \u00d8rsted/wei\u00df.png",
    };
    const std::vector<std::string> bad = {
        // an alternate data stream
        "scene.blend:Zone.Identifier",
        "textures/a:b.png",
        // device names in any step, any case, with or without an extension
        "textures/aux.png",
        "CON",
        "nul.txt",
        "sub/COM1",
        "LPT9/readme.txt",
        "Prn.tar.gz",
        // endings Windows drops
        "trailing./a.txt",
        "name ",
        "dots...",
        // characters Windows refuses
        "a<b.txt",
        "a>b.txt",
        "quote\".txt",
        "pipe|.txt",
        "what?.txt",
        "star*.txt",
        "ctl\x01.txt",
        // names that meet an earlier entry's only without regard to case
        "textures/wood.png",
        "SCENE.BLEND",
        "NOTES",                 // a file where an earlier entry has a folder
        "Scene.blend/inner.txt", // a folder where an earlier entry has a file
    };
    // `placement` matters to the tar runs alone, as extractZip is called without it.
    struct Run {
        const char* label;
        bool zip;
        TarExtractor::Placement placement;
    };
    for (const Run run : {Run{"tar into a folder in use", false, TarExtractor::Placement::batched},
                          Run{"tar into a fresh folder", false, TarExtractor::Placement::direct},
                          Run{"zip", true, TarExtractor::Placement::batched}}) {
        SCOPED_TRACE(run.label);
        // Each run starts without the folder; otherwise the files of the run before would count as
        // existing.
        fs::remove_all(folder);
        std::vector<Entry> entries;
        // Good and bad names alternate until the 7 good ones are used up, then the rest of the 22
        // bad ones follow. The four names that clash by case are the last of the bad ones, at
        // indexes 18 to 21, so the entry each of them clashes with has already been seen.
        for (std::size_t i = 0; i < std::max(good.size(), bad.size()); ++i) {
            if (i < good.size()) {
                // The content carries the index, so a good file that a bad entry overwrote, or
                // that got another entry's bytes, is found out below.
                entries.push_back({good[i], "good " + std::to_string(i)});
            }
            if (i < bad.size()) {
                entries.push_back({bad[i], "bad"});
            }
        }
        const fs::path archive = home.path() / (run.zip ? "names.zip" : "names.tar");
        writeArchive(archive, entries, run.zip);
        test::LogCapture log("composable_version_state_controller");
        const TarExtraction report = run.zip ? TarExtractor::extractZip(archive, folder)
                                             : TarExtractor::extract(
                                                 archive, folder, TarExtractor::kDefaultReserveBytes, run.placement);
        EXPECT_EQ(report.written, int(good.size()));
        EXPECT_EQ(report.unsafe, int(bad.size()));
        // Compares the names as they are stored, so a file kept under another spelling in case
        // fails here too.
        EXPECT_EQ(filesUnder(folder), std::set<std::string>(good.begin(), good.end()));
        for (std::size_t i = 0; i < good.size(); ++i) {
            EXPECT_EQ(test::readFile(folder / core::pathFromUtf8(good[i])), "good " + std::to_string(i)) << good[i];
        }
        // One warning for each of the 22 refused names, so a skipped file can be traced in the
        // log.
        EXPECT_EQ(log.count(core::LogLevel::warning, "skipping archive entry that Windows cannot keep"), bad.size());
        EXPECT_EQ(log.count(core::LogLevel::warning, "differs only in case from the earlier entry textures/Wood.png"),
                  1u);
        // Nothing was written beside the folder.
        EXPECT_EQ(test::filesIn(home.path()),
                  (std::vector<std::string>{core::toUtf8(archive.filename()), "outside", "scene"}));
        EXPECT_EQ(test::fileCount(home.path() / "outside"), 0u);
        // Two runs use names.tar and the last names.zip. A tar left here would show up in the zip
        // run's listing of `home`.
        fs::remove(archive);
    }
}

TEST_F(TarExtractorTest, ExistingFilesStayAndAFolderLinkIsNotFollowed)
{
    fs::create_directories(outside);
    test::writeFile(folder / "scene.blend", "the user's edit");
    // The link stands where the archive expects a folder. Writing textures/wood.png through it
    // would put the file into `outside`.
    fs::create_directory_symlink(outside, folder / "textures");
    writeTar(tar, {{"scene.blend", "BLEND"}, {"textures/wood.png", "PNG"}, {"new.txt", "new"}});

    const TarExtraction report = TarExtractor::extract(tar, folder);
    // Each of the three entries is counted once: new.txt is written, scene.blend is kept as it
    // was, and textures/wood.png is refused because one step of its path is a link.
    EXPECT_EQ(report, (TarExtraction{1, 1, 1, 0}));
    EXPECT_EQ(test::readFile(folder / "scene.blend"), "the user's edit");
    EXPECT_EQ(test::readFile(folder / "new.txt"), "new");
    EXPECT_EQ(test::fileCount(outside), 0u);
}

TEST_F(TarExtractorTest, UnreadableArchivesFailWithAClearError)
{
    writeTar(tar, {{"scene.blend", std::string(4096, 'b')}, {"second.bin", std::string(4096, 's')}});
    const std::string whole = test::readFile(tar);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cut is at byte 5220: a header of 512, the whole first file of 4096, which fills 8 blocks
    // without padding, the second header of 512, and 100 of the 4096 bytes of second.bin. The
    // reader thus knows the second file's name and size before the data runs out.
    const std::vector<Case> cases = {
        {"not a tar", std::string(2048, 'z')},
        {"cut inside the second file", whole.substr(0, 512 + 4096 + 512 + 100)},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::remove(tar);
        // Empty bytes stand for a missing archive. The file written for the case before was
        // removed just above, so there is then nothing to open.
        if (!c.bytes.empty()) {
            test::writeFile(tar, c.bytes);
        }
        EXPECT_THROW(TarExtractor::extract(tar, folder), ArchiveError);
        // A cut file never appears under its own name.
        EXPECT_FALSE(fs::exists(folder / "second.bin"));
    }
}

TEST_F(TarExtractorTest, StopsBeforeTheDiskIsFull)
{
    writeTar(tar, {{"scene.blend", "BLEND"}});
    const auto space = fs::space(home.path());
    // Asks for 1 GiB more to stay free than is free now, so even 5 bytes are too many and the disk
    // need not be filled. The margin allows for space that other programs free in the meantime.
    // The error is of the file system's kind, as the archive itself is sound.
    EXPECT_THROW(TarExtractor::extract(tar, folder, space.available + (1ull << 30)), core::FileSystemError);
    EXPECT_FALSE(fs::exists(folder / "scene.blend"));
}

} // namespace
} // namespace qh::sync

namespace qh::sync {
namespace {

// Zip archives that fuzzing found to crash the extractor.
TEST_F(TarExtractorTest, DamagedZipArchivesFailWithAClearError)
{
    const char* const damaged[] = {
        "entry-without-error-text.zip", // an entry's data fails with no error text set
    };
    for (const char* name : damaged) {
        SCOPED_TRACE(name);
        fs::remove_all(folder);
        // A try block instead of EXPECT_THROW, because the message is examined as well.
        try {
            TarExtractor::extractZip(fs::path(QH_TEST_DATA_DIR) / "archives" / name, folder);
            ADD_FAILURE() << "a damaged archive was extracted";
        } catch (const ArchiveError& e) {
            // The message must say something even when libarchive supplies no text for the
            // failure.
            EXPECT_NE(std::string(e.what()).find("error"), std::string::npos) << e.what();
        }
        // What is there is whole entries: no temporary file of the failed one stays.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // The extractor's temporary names begin with a dot, so a leading dot marks a file that
            // never got its final name.
            EXPECT_NE(core::toUtf8(entry.path().filename()).front(), '.') << entry.path();
        }
    }
}

TEST_F(TarExtractorTest, ZipArchivesKeepTheSameRules)
{
    fs::create_directories(outside);
    const fs::path zip = home.path() / "depth.zip";
    writeArchive(zip,
                 {
                     {"frame_000000.exr", "EXR0"},
                     {"frames/frame_000001.exr", "EXR1"},
                     {"empty-folder/", "", AE_IFDIR},
                     {"../escape.txt", "up"},
                     {"a/../../escape2.txt", "up"},
                     {"/tmp/absolute-zip.txt", "abs"},
                     {"C:/drive.txt", "drive"},
                     {"link-out", "", AE_IFLNK, "../outside"},
                 },
                 true);
    const TarExtraction report = TarExtractor::extractZip(zip, folder);
    // The 8 entries divide as in a tar: two frames written, four names that lead out of the
    // folder, and a folder and a symlink that are ignored.
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.unsafe, 4);
    EXPECT_EQ(report.ignored, 2);
    EXPECT_EQ(test::readFile(folder / "frame_000000.exr"), "EXR0");
    EXPECT_EQ(test::readFile(folder / "frames/frame_000001.exr"), "EXR1");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link-out")));
    EXPECT_FALSE(fs::exists(home.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists("/tmp/absolute-zip.txt"));
    EXPECT_EQ(test::fileCount(outside), 0u);
}

TEST_F(TarExtractorTest, AZipUnpackIntoAFolderIsWholeOrAbsent)
{
    const fs::path zip = home.path() / "depth.zip";
    writeArchive(zip, {{"frame_000000.exr", std::string(4096, 'e')}, {"frame_000001.exr", "second"}}, true);
    const fs::path target = home.path() / "deps" / "0123abcd";
    fs::create_directories(target);
    // A file that the archive does not have. It must be gone afterwards, which shows that the
    // folder is replaced and not merely added to.
    test::writeFile(target / "stale.exr", "old");

    TarExtractor::extractZipInto(zip, target);
    EXPECT_EQ(test::readFile(target / "frame_000001.exr"), "second");
    EXPECT_FALSE(fs::exists(target / "stale.exr"));
    // Counted from the parent folder, so the two new frames are the whole content of deps, copies
    // beside the target included.
    EXPECT_EQ(test::fileCount(target.parent_path()), 2u) << "no temporary folder is left";

    // An archive cut short: the unpack fails, and neither the folder nor a
    // half-written copy of it stays behind.
    const std::string bytes = test::readFile(zip);
    const fs::path cut = home.path() / "cut.zip";
    // Half of the bytes lack the end of the zip, where the directory of its entries stands.
    test::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    fs::remove_all(target);
    EXPECT_ANY_THROW(TarExtractor::extractZipInto(cut, target));
    EXPECT_FALSE(fs::exists(target));
    // is_empty also notices an empty folder left behind, which a count of files would miss.
    EXPECT_TRUE(fs::is_empty(target.parent_path()));
}

// A player holds a depth frame of the old folder open: Windows refuses to
// delete it, and the old folder used to be left half removed.
TEST_F(TarExtractorTest, AZipUnpackOverAFolderAnotherProgramHoldsLeavesNoFolderHalfRemoved)
{
    const fs::path zip = home.path() / "depth.zip";
    writeArchive(zip, {{"frame_000000.exr", "new 0"}, {"frame_000001.exr", "new 1"}}, true);
    const fs::path store = home.path() / "deps";
    const fs::path target = store / "0123abcd";
    // The old folder has three frames and the archive two, with different contents.
    // frame_000002.exr therefore tells an old folder, or a mixture, from the new one.
    auto makeOld = [&] {
        test::writeFile(target / "frame_000000.exr", "old 0");
        test::writeFile(target / "frame_000001.exr", "old 1");
        test::writeFile(target / "frame_000002.exr", "old 2");
    };
    test::RefusingOperations ops;
    // `ops` is declared first, so it outlives the guard that puts it in place of the usual file
    // operations.
    core::ScopedFileOperations installed(ops);

    // The folder cannot move (Windows, a file in it open): it stays whole,
    // the unpack fails naming it, and no copy is left beside it.
    makeOld();
    ops.refuse(target, -1);
    try {
        TarExtractor::extractZipInto(zip, target);
        ADD_FAILURE() << "the unpack did not fail";
    } catch (const core::FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find("another program holds " + core::toUtf8(target) + " open"),
                  std::string::npos)
            << e.what();
    }
    // The old content and all three frames are still there, so the failed attempt deleted nothing
    // before it found that the folder could not move.
    EXPECT_EQ(test::readFile(target / "frame_000001.exr"), "old 1");
    EXPECT_EQ(test::fileCount(target), 3u);
    EXPECT_EQ(test::filesIn(store), std::vector<std::string>{"0123abcd"}) << "no temporary folder is left";

    // The folder moves, and a frame in it stays held: the new folder takes
    // the name, the held frame waits aside for the store's clean-up.
    ops.refuse(target, 0);
    // Refused by file name and not by path, because the frame's path changes when its folder is
    // moved aside.
    ops.refuseNamed("frame_000002.exr", -1);
    test::LogCapture log("composable_version_state_controller");
    TarExtractor::extractZipInto(zip, target);
    EXPECT_EQ(test::readFile(target / "frame_000001.exr"), "new 1");
    EXPECT_EQ(test::fileCount(target), 2u);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(store)) {
        if (entry.path() != target) {
            aside.push_back(entry.path());
        }
    }
    // Fatal on a mismatch, because front() on an empty vector is undefined.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(isTemporarySibling(aside.front().filename()));
    EXPECT_EQ(test::readFile(aside.front() / "frame_000002.exr"), "old 2");
    // Of the three old frames the two that could be deleted are gone, and the held one remains.
    EXPECT_EQ(test::fileCount(aside.front()), 1u);
    EXPECT_TRUE(log.contains(core::LogLevel::warning, "for a later clean-up"));
}

TEST_F(TarExtractorTest, EntriesAreOnTheDiskBeforeTheyHaveNamesAndEachFolderIsFlushedOnce)
{
    writeTar(tar,
             {{"textures/wood.png", "PNG"},
              {"textures/stone.png", "PNG2"},
              {"scene.blend", "BLEND"},
              {"textures/wood.png", "a second entry of one name"}});
    {
        // Watches the first name of the archive, and each recorded flush tells whether that name
        // existed at the time. File data has to be flushed before the name appears and folders
        // after it; otherwise a power cut could leave a name whose bytes were never stored. The
        // block ends this log before the zip part starts its own.
        test::FlushLog log(folder / "textures" / "wood.png");
        const TarExtraction report = TarExtractor::extract(tar, folder);
        EXPECT_EQ(report.written, 3);
        EXPECT_EQ(report.existing, 1);
        int files = 0;
        int folderFlushes = 0;
        for (const auto& f : log.flushes()) {
            if (f.folder) {
                EXPECT_TRUE(f.watchedExisted) << "a folder flushed before the names were in it";
                ++folderFlushes;
            } else {
                EXPECT_FALSE(f.watchedExisted) << f.path << " was flushed after the first name appeared";
                ++files;
            }
        }
        // Three for four entries: the second wood.png is not flushed, since the first one holds
        // the name.
        EXPECT_EQ(files, 3);
        EXPECT_EQ(folderFlushes, 2) << "the scene folder and textures, once each";
    }
    EXPECT_EQ(test::readFile(folder / "textures" / "wood.png"), "PNG") << "the first entry of a name wins";
    EXPECT_EQ(test::fileCount(folder / "textures"), 2u) << "no temporary file is left";

    const fs::path zip = home.path() / "depth.zip";
    writeArchive(zip, {{"frame_000000.exr", "first"}}, true);
    const fs::path target = home.path() / "deps" / "0123abcd";
    // Here the watched path is the target folder itself, because the whole folder gets its name at
    // once instead of file by file.
    test::FlushLog log(target);
    TarExtractor::extractZipInto(zip, target);
    EXPECT_TRUE(log.fileFlushedBeforeWatched());
    EXPECT_TRUE(log.flushed(target.parent_path(), true)) << "the unpacked folder's name is not on the disk";
}

TEST_F(TarExtractorTest, AnArchiveLargerThanOneBatchIsWrittenWhole)
{
    std::vector<Entry> entries;
    // Two full batches and a remainder. One entry is not written because its name is taken, which
    // still leaves 2 * kMaxFiles + 2 files, so the last batch is only partly filled.
    const int count = int(NewFileBatch::kMaxFiles) * 2 + 3;
    for (int i = 0; i < count; ++i) {
        entries.push_back({"frames/f" + std::to_string(i) + ".exr", std::to_string(i)});
    }
    writeTar(tar, entries);
    // Put there before the extraction, so one entry inside a batch meets an existing file while
    // its neighbours must still be written.
    test::writeFile(folder / "frames" / "f7.exr", "the user's own");
    const TarExtraction report = TarExtractor::extract(tar, folder);
    EXPECT_EQ(report.written, count - 1);
    EXPECT_EQ(report.existing, 1);
    EXPECT_EQ(test::fileCount(folder / "frames"), std::size_t(count)) << "no temporary file is left";
    EXPECT_EQ(test::readFile(folder / "frames" / "f7.exr"), "the user's own");
    // The last entry belongs to the partly filled batch, which would be lost if only full batches
    // were stored.
    EXPECT_EQ(test::readFile(folder / "frames" / ("f" + std::to_string(count - 1) + ".exr")),
              std::to_string(count - 1));
}

// An archive read while it is made, pushed in pieces from another thread.
TEST_F(TarExtractorTest, AStreamedArchiveIsUnpackedAsItArrivesOrFailsWhenItBreaksOff)
{
    const std::string big(3 << 20, 'b');
    writeTar(tar, {{"scene.blend", big}, {"textures/wood.png", "PNG"}, {"../escape.txt", "up"}});
    const std::string whole = test::readFile(tar);
    struct Case {
        const char* name;
        std::size_t pushed; // bytes of the archive pushed before the end
        bool complete;
    };
    // The second case pushes 100512 bytes: the whole first header of 512 and then 100000 of the
    // 3145728 bytes of scene.blend. They arrive as one piece of 70000 and one of 30512.
    for (const Case& c : {Case{"whole", whole.size(), true}, Case{"broken off", 512 + 100000, false}}) {
        SCOPED_TRACE(c.name);
        core::removeTree(folder);
        // A new stream for each case, since it carries one archive from its first push to its end.
        ArchiveStream stream;
        std::thread maker([&] {
            // 70000 is not a multiple of the tar block of 512, so pieces end in the middle of
            // blocks and the reader has to join them.
            for (std::size_t at = 0; at < c.pushed; at += 70000) {
                const std::size_t n = std::min<std::size_t>(70000, c.pushed - at);
                stream.push(reinterpret_cast<const std::uint8_t*>(whole.data()) + at, n);
            }
            // Tells the reader whether the archive is complete. Without the false, a maker that
            // gave up would look like one that had finished.
            stream.end(c.complete);
        });
        if (c.complete) {
            // The extraction runs on this thread while the maker is still pushing.
            const TarExtraction report = TarExtractor::extractStream(
                stream, folder, TarExtractor::kDefaultReserveBytes, TarExtractor::Placement::direct);
            EXPECT_EQ(report.written, 2);
            EXPECT_EQ(report.unsafe, 1);
            EXPECT_EQ(test::readFile(folder / "scene.blend"), big);
            EXPECT_EQ(test::readFile(folder / "textures" / "wood.png"), "PNG");
        } else {
            EXPECT_THROW(TarExtractor::extractStream(stream, folder), ArchiveError);
            EXPECT_FALSE(fs::exists(folder / "scene.blend")) << "a cut file has its name";
        }
        // Joined in both cases, since EXPECT_THROW has caught the exception by then. The thread
        // refers to `stream` and `c`, and destroying a thread that was not joined would end the
        // program.
        maker.join();
    }
}

TEST_F(TarExtractorTest, AStreamWhoseReaderStoppedTakesNoMoreAndNeverHoldsItsMaker)
{
    // Not a tar: the reader stops at once, and the maker pushes far more than
    // the stream holds without waiting for it.
    ArchiveStream stream;
    const std::vector<std::uint8_t> junk(1 << 20, 'z');
    std::thread maker([&] {
        // Pushes 1 MiB at a time, up to at least four times what the queue may hold, so the maker
        // would have to wait if nobody took the data away.
        for (std::size_t pushed = 0; pushed < 4 * ArchiveStream::kMaxQueuedBytes; pushed += junk.size()) {
            stream.push(junk.data(), junk.size());
        }
        stream.end(true);
    });
    EXPECT_THROW(TarExtractor::extractStream(stream, folder), ArchiveError);
    // This returns only if push() stops waiting for room once the reader has failed. A push that
    // still waited would hang the test here.
    maker.join();
}

} // namespace
} // namespace qh::sync
