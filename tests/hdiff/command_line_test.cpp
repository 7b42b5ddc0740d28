/*
 * Runs the diff and patch commands in-process, with argument vectors as a program's main would get
 * them, and checks exit codes, error text and output files. One test feeds both commands bad
 * arguments or files and expects a message and no output. The other makes a delta and a base,
 * rebuilds the new file from each, and compares the bytes, also against a reference patcher when
 * one gives a result. Outputs go to a temporary home, while the inputs come from the shared test
 * vectors.
 */
#include "core/files/path_text_utf8.h"
#include "hdiff/command_line.h"
#include "hdiff_test_util.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace qh::hdiff::test {
namespace {

TEST(CommandLine, ArgumentVectorsAreCheckedBeforeAnyWork)
{
    qh::test::TempHome home;
    const std::string dir = core::toUtf8(vectorsDir() / "08-hello-cover");
    const std::string old = dir + "/old.bin";
    const std::string diff = dir + "/ref.hdiff";
    const std::string nw = dir + "/new.bin";
    const std::string out = core::toUtf8(home.path() / "out");
    // The first element of argv stands where the program name would be, so the options begin at
    // the second.
    struct Case {
        const char* name;
        bool patch;
        std::vector<std::string> argv;
        int code;
    };
    // The damaged diff is simply new.bin passed in the diff's place. Level 23 is one above zstd's
    // highest, 22. An empty old path is legal by itself, as the next test shows, but not together
    // with an empty new path.
    const Case cases[] = {
        {"patch: too few paths", true, {"", "-f", old, diff}, kExitUsage},
        {"patch: too many paths", true, {"", "-f", old, diff, out, out}, kExitUsage},
        {"patch: unknown option", true, {"", "-x", old, diff, out}, kExitUsage},
        {"patch: empty diff path", true, {"", "-f", old, "", out}, kExitUsage},
        {"patch: missing diff", true, {"", "-f", old, dir + "/nope", out}, kExitIo},
        {"patch: damaged diff", true, {"", "-f", old, nw, out}, kExitBadDiff},
        {"diff: two empty paths", false, {"", "-f", "-c-zstd-0", "", "", out}, kExitUsage},
        {"diff: bad level", false, {"", "-f", "-c-zstd-x", old, nw, out}, kExitUsage},
        {"diff: level too high", false, {"", "-f", "-c-zstd-23", old, nw, out}, kExitUsage},
        {"diff: unknown option", false, {"", "-s", old, nw, out}, kExitUsage},
        {"diff: missing new", false, {"", "-f", "-c-zstd-0", old, dir + "/nope", out}, kExitIo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        const int code = c.patch ? runPatchCommand(c.argv, err) : runDiffCommand(c.argv, err);
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(err.str().empty());
        // The cases share this output path, so a file left behind by one case would also fail the
        // ones after it.
        EXPECT_FALSE(std::filesystem::exists(core::pathFromUtf8(out)));
    }
}

TEST(CommandLine, DeltaThenPatchWithTheServiceArguments)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "03-tar-few-files-changed";
    const std::filesystem::path delta = home.path() / "delta";
    const std::filesystem::path base = home.path() / "base";
    const std::filesystem::path rebuilt = home.path() / "rebuilt";
    const std::filesystem::path full = home.path() / "full";
    // Collects the messages of every command below. It must still be empty after the four that
    // succeed, and is checked before the last one, which is expected to be refused.
    std::ostringstream err;
    EXPECT_EQ(
        runDiffCommand(
            {"", "-f", "-c-zstd-0", core::toUtf8(dir / "old.bin"), core::toUtf8(dir / "new.bin"), core::toUtf8(delta)},
            err),
        0)
        << err.str();
    EXPECT_EQ(
        runPatchCommand({"", "-f", core::toUtf8(dir / "old.bin"), core::toUtf8(delta), core::toUtf8(rebuilt)}, err), 0)
        << err.str();
    EXPECT_EQ(readBytes(rebuilt), readBytes(dir / "new.bin"));
    // No value means there is no reference result to compare with, and the check is passed over.
    if (const std::optional<Bytes> ref = referencePatch(readBytes(dir / "old.bin"), readBytes(delta))) {
        EXPECT_EQ(*ref, readBytes(dir / "new.bin"));
    }

    // A base is a diff from nothing: "" as the old path on both sides.
    EXPECT_EQ(runDiffCommand({"", "-f", "-c-zstd-0", "", core::toUtf8(dir / "new.bin"), core::toUtf8(base)}, err), 0)
        << err.str();
    EXPECT_EQ(runPatchCommand({"", "-f", "", core::toUtf8(base), core::toUtf8(full)}, err), 0) << err.str();
    EXPECT_EQ(readBytes(full), readBytes(dir / "new.bin"));
    if (const std::optional<Bytes> ref = referencePatch({}, readBytes(base))) {
        EXPECT_EQ(*ref, readBytes(dir / "new.bin"));
    }
    EXPECT_TRUE(err.str().empty()) << err.str();

    // Without -f an existing output is kept.
    EXPECT_EQ(runPatchCommand({"", "", core::toUtf8(base), core::toUtf8(full)}, err), kExitUsage);
}

} // namespace
} // namespace qh::hdiff::test
