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
    const std::string dir = (vectorsDir() / "08-hello-cover").string();
    const std::string old = dir + "/old.bin";
    const std::string diff = dir + "/ref.hdiff";
    const std::string nw = dir + "/new.bin";
    const std::string out = (home.path() / "out").string();
    struct Case {
        const char* name;
        bool patch;
        std::vector<std::string> argv;
        int code;
    };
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
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(CommandLine, DeltaThenPatchWithTheServiceArguments)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "03-tar-few-files-changed";
    const std::string delta = (home.path() / "delta").string();
    const std::string base = (home.path() / "base").string();
    const std::string rebuilt = (home.path() / "rebuilt").string();
    const std::string full = (home.path() / "full").string();
    std::ostringstream err;
    EXPECT_EQ(runDiffCommand({"", "-f", "-c-zstd-0", (dir / "old.bin").string(), (dir / "new.bin").string(), delta}, err), 0)
        << err.str();
    EXPECT_EQ(runPatchCommand({"", "-f", (dir / "old.bin").string(), delta, rebuilt}, err), 0) << err.str();
    EXPECT_EQ(readBytes(rebuilt), readBytes(dir / "new.bin"));
    if (const std::optional<Bytes> ref = referencePatch(readBytes(dir / "old.bin"), readBytes(delta))) {
        EXPECT_EQ(*ref, readBytes(dir / "new.bin"));
    }

    // A base is a diff from nothing: "" as the old path on both sides.
    EXPECT_EQ(runDiffCommand({"", "-f", "-c-zstd-0", "", (dir / "new.bin").string(), base}, err), 0) << err.str();
    EXPECT_EQ(runPatchCommand({"", "-f", "", base, full}, err), 0) << err.str();
    EXPECT_EQ(readBytes(full), readBytes(dir / "new.bin"));
    if (const std::optional<Bytes> ref = referencePatch({}, readBytes(base))) {
        EXPECT_EQ(*ref, readBytes(dir / "new.bin"));
    }
    EXPECT_TRUE(err.str().empty()) << err.str();

    // Without -f an existing output is kept.
    EXPECT_EQ(runPatchCommand({"", "", base, full}, err), kExitUsage);
}

} // namespace
} // namespace qh::hdiff::test
