// Files that another program holds: the retries of a refused rename or
// removal, tree removals that never leave a folder half removed, and the
// reader that lets other programs replace the file it reads. On Linux a
// seam refuses chosen calls as Windows would; as a Windows program (under
// Wine) the test's own handles hold the files.
#include "core/files/file_operations.h"
#include "core/files/path_text_utf8.h"
#include "core/files/shared_input_file.h"
#include "support/refusing_file_operations.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qh::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::RefusingOperations;

// Names with letters outside every ANSI code page, as the user's folders have.
const fs::path kFolderName = pathFromUtf8("sz\u00e9na \u0141\u00f3d\u017a \u65e5\u672c");

// Creates the parent folders too, so a test can name a file in a folder that does not exist yet.
// The stream closes when the function returns, so no handle is left to hold the file when a rename
// or removal follows. Binary mode keeps the byte count the same on Windows.
void writeText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `folder`, as relative UTF-8 names, sorted.
std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error code ends the loop instead of throwing, so a folder that is missing gives an empty
    // list.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            std::string name = toUtf8(it->path().lexically_relative(folder));
            // Gives Windows paths the separator that the expected lists use.
            std::replace(name.begin(), name.end(), '\\', '/');
            names.push_back(std::move(name));
        }
    }
    // Directory iteration has no fixed order; the tests compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts m_ops in place of the file operations for the length of each test, so a test refuses calls
// through it and then reads back the waits and calls it recorded. Tests that need other operations
// install their own in an inner scope.
class FileSharingTest : public ::testing::Test {
protected:
    fs::path root() const { return m_home.path(); }

    // "<root>/<name>" with a.txt, sub/b.txt and sub/deeper/c.txt.
    fs::path makeFolder(const fs::path& name)
    {
        const fs::path folder = root() / name;
        writeText(folder / "a.txt", "a");
        writeText(folder / "sub" / "b.txt", "b");
        writeText(folder / "sub" / "deeper" / "c.txt", "c");
        return folder;
    }

    // Order matters: m_installed is built from m_ops, so it must be declared after it, and is then
    // also destroyed before it.
    test::TempHome m_home;
    RefusingOperations m_ops;
    ScopedFileOperations m_installed{m_ops};
};

// What filesBelow() returns for an untouched makeFolder() tree, in sorted order. The two must be
// changed together.
const std::vector<std::string> kAllFiles{"a.txt", "sub/b.txt", "sub/deeper/c.txt"};

// Runs the same table once through renameRetrying() and once through removeRetrying(). Each pass
// has its own RefusingOperations, so refusals and recorded waits do not carry over from one case
// to the next.
TEST_F(FileSharingTest, RenamesAndRemovalsTryAgainWhileTheFileIsHeldForAboutASecond)
{
    struct Case {
        const char* name;
        // How many tries in a row are refused; -1 refuses them without end.
        int refusals;
        bool succeeds;
    };
    // The number of waits sets the limit. A wait lies between two tries, so n waits allow n + 1
    // tries: n refusals still end in success, n + 1 do not.
    const Case cases[] = {
        {"free", 0, true},
        {"held for one try", 1, true},
        {"held for three tries", 3, true},
        {"held until the last try", int(kSharingRetryWaits.size()), true},
        {"held past the retries", int(kSharingRetryWaits.size()) + 1, false},
        {"held for good", -1, false},
    };
    const milliseconds allWaits = std::accumulate(
        kSharingRetryWaits.begin(), kSharingRetryWaits.end(), milliseconds(0));
    // Only the sum is bounded, so single waits can be retuned as long as a user waits about a
    // second in all.
    EXPECT_GE(allWaits, milliseconds(800));
    EXPECT_LE(allWaits, milliseconds(1200));
    for (const bool rename : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rename ? "rename, " : "removal, ") + c.name);
            RefusingOperations ops;
            ScopedFileOperations installed(ops);
            const fs::path file = root() / kFolderName / "scene.blend";
            const fs::path other = root() / kFolderName / "scene.blend@";
            writeText(file, "old");
            writeText(other, "new");
            // A rename is refused by its source path, which is `other` here; a removal by the file
            // itself.
            ops.refuse(rename ? other : file, c.refusals);

            // The target exists already, and the rename has to replace it: after a success `file`
            // reads "new".
            const std::error_code ec = rename ? renameRetrying(other, file, true) : removeRetrying(file);

            EXPECT_EQ(!ec, c.succeeds) << ec.message();
            if (!c.succeeds) {
                EXPECT_TRUE(isSharingViolation(ec));
            }
            // Each refused try is followed by one wait, except the last try, after which there is
            // nothing to wait for. Three refusals expect the first three waits; refusals without
            // end expect the whole list and no more.
            const std::size_t tries = c.refusals < 0 ? kSharingRetryWaits.size()
                                                     : std::min<std::size_t>(c.refusals, kSharingRetryWaits.size());
            const std::vector<milliseconds> expected(kSharingRetryWaits.begin(),
                                                     kSharingRetryWaits.begin() + std::ptrdiff_t(tries));
            // Compares the lengths and the order of the waits, not just how many there were.
            EXPECT_EQ(ops.waits(), expected);
            if (rename) {
                // A rename that fails must leave the old target readable, so the target may not be
                // removed ahead of the move.
                EXPECT_EQ(readText(file), c.succeeds ? "new" : "old");
            } else {
                EXPECT_EQ(fs::exists(file), !c.succeeds);
            }
            // The standard library call does not pass through the installed operations, so it also
            // clears files that are refused for good.
            fs::remove_all(root() / kFolderName);
        }
    }
}

// Waiting cannot bring back a missing source, so the error has to come back without a single wait
// and must not be taken for a held file.
TEST_F(FileSharingTest, OtherFailuresAreAnsweredAtOnce)
{
    const fs::path missing = root() / "missing.txt";

    const std::error_code ec = renameRetrying(missing, root() / "there.txt", false);

    EXPECT_TRUE(ec);
    EXPECT_FALSE(isSharingViolation(ec));
    EXPECT_TRUE(m_ops.waits().empty());
    EXPECT_FALSE(removeRetrying(missing)) << "a missing file is removed already";
}

TEST_F(FileSharingTest, AFolderWhoseMoveAsideIsRefusedStaysWholeAndIsReportedHeld)
{
    const fs::path folder = makeFolder(kFolderName);
    const fs::path aside = root() / ".aside.part";
    // The move aside is refused by the folder's own path, so the removal fails before any file
    // inside is touched.
    m_ops.refuse(folder, -1);

    const TreeRemoval removal = removeTreeAside(folder, aside);

    EXPECT_FALSE(removal.nameFree());
    EXPECT_TRUE(isSharingViolation(removal.error));
    // The folder itself is named, not a file below it, because the move is the step that failed.
    EXPECT_EQ(removal.held, std::vector<fs::path>{folder});
    EXPECT_TRUE(removal.leftAside.empty());
    EXPECT_EQ(filesBelow(folder), kAllFiles);
    EXPECT_FALSE(fs::exists(aside));
    // One full round of waits for the move and none beyond it: no removal in place is tried
    // afterwards.
    EXPECT_EQ(m_ops.waits().size(), kSharingRetryWaits.size());
}

TEST_F(FileSharingTest, HeldFilesBelowAMovedFolderWaitAsideAndTheNameIsFree)
{
    const fs::path folder = makeFolder(kFolderName);
    const fs::path aside = root() / ".aside.part";
    // The refusals are set on the paths below `aside`, because the files are deleted only after
    // the folder has moved there.
    m_ops.refuse(aside / "sub" / "b.txt", -1);
    m_ops.refuse(aside / "sub" / "deeper" / "c.txt", -1);

    const TreeRemoval removal = removeTreeAside(folder, aside);

    // The name counts as free although files are left over, since those now lie under `aside` and
    // a new folder can take the old place.
    EXPECT_TRUE(removal.nameFree());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(removal.leftAside, aside);
    EXPECT_EQ(filesBelow(aside), (std::vector<std::string>{"sub/b.txt", "sub/deeper/c.txt"}));
    EXPECT_EQ(removal.held.size(), 2u);
    // The first held file waits through the retries, the second is tried once.
    EXPECT_EQ(m_ops.waits().size(), kSharingRetryWaits.size());
}

// Unlike removeTreeAside(), removeTree() deletes under the original name, so a held file leaves
// the tree partly removed. What can go still goes.
TEST_F(FileSharingTest, RemovalInPlaceGoesOnPastHeldFiles)
{
    const fs::path folder = makeFolder(kFolderName);
    // In name order: a.txt is let go of after two tries, sub/b.txt never;
    // sub/deeper/c.txt then gets one try, which is enough.
    m_ops.refuse(folder / "a.txt", 2);
    m_ops.refuse(folder / "sub" / "b.txt", -1);

    const TreeRemoval removal = removeTree(folder);

    EXPECT_EQ(removal.held, std::vector<fs::path>{folder / "sub" / "b.txt"});
    EXPECT_TRUE(isSharingViolation(removal.error));
    EXPECT_EQ(filesBelow(folder), std::vector<std::string>{"sub/b.txt"});
    // Two waits for a.txt, then a full round for sub/b.txt: the waits spent on a file that was let
    // go of do not shorten the next file's round. Once a file has outlasted its round, later files
    // get one try and add no waits.
    EXPECT_EQ(m_ops.waits().size(), 2 + kSharingRetryWaits.size());
    EXPECT_EQ(m_ops.calls(folder / "sub" / "deeper" / "c.txt"), 1);
    EXPECT_EQ(m_ops.calls(folder / "sub"), 0) << "a folder that still holds a file is not removed";
    EXPECT_EQ(m_ops.calls(folder), 0);

    // Zero refusals lift the earlier -1. The second call then finishes the partly removed tree, so
    // a removal can be repeated after an error.
    m_ops.refuse(folder / "sub" / "b.txt", 0);
    const TreeRemoval again = removeTree(folder);
    EXPECT_FALSE(again.error);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FileSharingTest, FilesAndMissingPathsNeedNoMoveAside)
{
    const fs::path file = root() / "file.txt";
    writeText(file, "x");
    EXPECT_FALSE(removeTreeAside(file, root() / ".file.part").error);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(root() / ".file.part"));
    // One operation on the file is enough.
    EXPECT_EQ(m_ops.calls(file), 1);

    EXPECT_FALSE(removeTreeAside(root() / "missing", root() / ".missing.part").error);
    EXPECT_FALSE(removeTree(root() / "missing").error);
    // A missing path is a success that never reaches the file operations.
    EXPECT_EQ(m_ops.calls(root() / "missing"), 0);
}

TEST_F(FileSharingTest, ALinkToAFolderIsRemovedAndWhatItNamesStays)
{
    // Lies beside the tree and not in it, so its files can vanish only if the removal goes through
    // the link.
    const fs::path outside = makeFolder("outside");
    const fs::path folder = makeFolder(kFolderName);
    std::error_code ec;
    fs::create_directory_symlink(outside, folder / "link", ec);
    // Creating a link can be refused, for example on Windows without the needed privilege; the
    // test is then skipped, not failed.
    if (ec) {
        GTEST_SKIP() << "no folder links here: " << ec.message();
    }
    EXPECT_FALSE(removeTreeAside(folder, root() / ".aside.part").error);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(filesBelow(outside), kAllFiles);
}

TEST_F(FileSharingTest, TheReaderReadsSmallAndLargePiecesAndReportsWhatItCannotOpen)
{
    // The odd 17 bytes make the last piece a short one, which a reader that counts only full
    // blocks would lose.
    std::string bytes(300 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 251 bytes, a prime, so a block that is skipped or read twice
        // at a power-of-two offset does not match by chance.
        bytes[i] = char(i * 131 % 251);
    }
    const fs::path file = root() / kFolderName / "scene.blend";
    writeText(file, bytes);

    {
        SharedInputFile in(file);
        ASSERT_TRUE(in.isOpen()) << in.error().message();
        std::string got;
        // One byte, a piece inside the buffer, one larger than the buffer,
        // then the rest as a stream.
        char one = 0;
        // This single byte shifts the later reads off any block boundary. After 1 + 1000 + 204800
        // bytes, 101416 of the 307217 are left for the iterator.
        in.get(one);
        got += one;
        std::string piece(1000, '\0');
        in.read(piece.data(), std::streamsize(piece.size()));
        got += piece;
        std::string large(200 * 1024, '\0');
        in.read(large.data(), std::streamsize(large.size()));
        ASSERT_EQ(in.gcount(), std::streamsize(large.size()));
        got += large;
        got.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing both 300 KB strings.
        EXPECT_TRUE(got == bytes) << "read " << got.size() << " bytes of " << bytes.size();
        EXPECT_FALSE(in.error());
    }
    {
        // Asks for ten bytes more than there are. The stream then reports the end and the true
        // count, while error() stays clear; that is how a caller tells a file that ended from a
        // read that failed.
        SharedInputFile in(file);
        std::string all(bytes.size() + 10, '\0');
        in.read(all.data(), std::streamsize(all.size()));
        EXPECT_EQ(in.gcount(), std::streamsize(bytes.size()));
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.error()) << "the end is no error";
    }
    // The folder is the harder case: on Linux a folder can be opened for reading and only the read
    // fails, yet the reader must report it as not open.
    for (const fs::path& bad : {root() / "missing.blend", root() / kFolderName}) {
        SCOPED_TRACE(toUtf8(bad));
        SharedInputFile in(bad);
        EXPECT_FALSE(in.isOpen());
        EXPECT_TRUE(in.fail());
        EXPECT_TRUE(in.error());
    }
}

#ifdef _WIN32

// A handle of the test that holds the file as other programs do.
struct Held {
    // `sharing` lists what others may do while the handle is open. Without FILE_SHARE_DELETE in
    // it, Windows refuses to rename or delete the file. A failed open leaves INVALID_HANDLE_VALUE,
    // which the tests check before going on.
    explicit Held(const fs::path& file, DWORD sharing)
        : handle(
            ::CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~Held() { close(); }
    void close()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
            // close() can run early from ReleasingOperations and again from the destructor; the
            // reset makes the second call do nothing.
            handle = INVALID_HANDLE_VALUE;
        }
    }
    HANDLE handle;
};

// The system's operations, which let go of a handle at the n-th wait.
class ReleasingOperations : public FileOperations {
public:
    ReleasingOperations(Held& held, int releaseAt) : m_held(held), m_releaseAt(releaseAt) {}
    // Counts the wait without sleeping. With a releaseAt of 3 the handle closes during the third
    // wait, so the fourth try is the first that can succeed.
    void pause(milliseconds) override
    {
        if (++m_waits == m_releaseAt) {
            m_held.close();
        }
    }
    int waits() const { return m_waits; }

private:
    // A reference, so the Held object must outlive these operations.
    Held& m_held;
    int m_releaseAt;
    int m_waits = 0;
};

TEST_F(FileSharingTest, WindowsRefusalsOfAHeldFileAreTriedAgainUntilItIsLetGo)
{
    const fs::path file = root() / kFolderName / "take.mp4";
    const fs::path renamed = root() / kFolderName / "take.mp4.old";
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "rename" : "removal");
        writeText(file, "bytes");
        // No delete sharing: what a player or an editor opens with.
        Held held(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
        ReleasingOperations ops(held, 3);
        ScopedFileOperations installed(ops);

        const std::error_code ec = rename ? renameRetrying(file, renamed, false) : removeRetrying(file);

        EXPECT_FALSE(ec) << ec.message();
        // Tries one to three are refused and the fourth succeeds, which makes exactly three waits.
        EXPECT_EQ(ops.waits(), 3);
        EXPECT_FALSE(fs::exists(file));
        // Clears the rename pass's result; after the removal pass there is nothing to remove,
        // which is no error.
        fs::remove(renamed);
    }
}

TEST_F(FileSharingTest, WindowsRemovalOfAFolderWithAHeldFileLeavesItWholeOrAside)
{
    const fs::path folder = makeFolder(kFolderName);
    const fs::path aside = root() / ".aside.part";
    Held held(folder / "sub" / "b.txt", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
    // Replaces the fixture's recording operations with the plain ones, so the refusal comes from
    // the system and not from the seam.
    FileOperations system;
    ScopedFileOperations installed(system); // waits for real, as the app does

    const TreeRemoval removal = removeTreeAside(folder, aside);

    ASSERT_TRUE(removal.error);
    EXPECT_TRUE(isSharingViolation(removal.error)) << removal.error.message();
    // Must stop the test on failure, since front() is read below.
    ASSERT_EQ(removal.held.size(), 1u);
    if (removal.nameFree()) {
        // The folder moved (Wine lets a folder with open files move): only
        // the held file is left, aside.
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(removal.held.front(), aside / "sub" / "b.txt");
        EXPECT_EQ(filesBelow(aside), std::vector<std::string>{"sub/b.txt"});
    } else {
        // The move was refused (Windows): the folder is whole.
        EXPECT_EQ(removal.held.front(), folder);
        EXPECT_EQ(filesBelow(folder), kAllFiles);
        EXPECT_FALSE(fs::exists(aside));
    }
}

// Blender saves by writing "scene.blend@", renaming the old file to
// "scene.blend1" and the new one to "scene.blend".
bool blenderSave(const fs::path& file, const fs::path& saved, const fs::path& backup)
{
    // A refused first move skips the second, so `file` and `saved` both stay as they were. The
    // test needs this, because it tries the same save again later.
    return ::MoveFileExW(file.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING)
           && ::MoveFileExW(saved.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

TEST_F(FileSharingTest, WindowsAnotherProgramSavesOverAndDeletesTheFileTheReaderHolds)
{
    const fs::path file = root() / kFolderName / "scene.blend";
    const fs::path saved = root() / kFolderName / "scene.blend@";
    const fs::path backup = root() / kFolderName / "scene.blend1";
    // Larger than the reader's buffer, so it reads on after the save.
    const std::string oldScene(200 * 1024, 'o');
    const std::string newScene(100 * 1024, 'n');
    writeText(file, oldScene);
    writeText(saved, newScene);

    // What the C library's streams share: the save is refused, and so is a
    // deletion.
    {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.is_open());
        EXPECT_FALSE(blenderSave(file, saved, backup));
        EXPECT_FALSE(::DeleteFileW(file.c_str()));
        // Shows that the open stream caused the refusal, not a missing file or a lack of rights.
        EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    ASSERT_TRUE(fs::exists(file));
    ASSERT_TRUE(fs::exists(saved));

    SharedInputFile in(file);
    ASSERT_TRUE(in.isOpen()) << in.error().message();
    char first[4] = {};
    // Takes only four bytes, so most of the file is still unread when its name changes hands.
    in.read(first, 4);
    EXPECT_TRUE(blenderSave(file, saved, backup)) << ::GetLastError();
    const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(std::string(first, 4) + rest == oldScene) << "the reader reads on the copy it opened";
    // The name now leads to the new scene, while `in` has gone on reading the old one, which is
    // scene.blend1 by now.
    EXPECT_TRUE(readText(file) == newScene);
    // The old copy, still open here, can go too.
    EXPECT_TRUE(::DeleteFileW(backup.c_str())) << ::GetLastError();
}

#endif

} // namespace
} // namespace qh::core
