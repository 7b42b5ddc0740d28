// The native crash report as the Windows handlers write it (the
// unhandled-exception filter, a stack overflow's included, the CRT's abort
// and std::terminate): a program of its own crashes, and its report holds the
// lines the POSIX handler writes (the event, version, build, time, frames, the
// breadcrumbs in order, escaped), with an exception in place of the signal
// where Windows has no signal.
#include "core/files/path_text_utf8.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs the child to its end; its exit code.
DWORD runChild(const std::filesystem::path& folder, const std::wstring& kind)
{
    std::wstring command = L"\"" + qh::core::utf16FromUtf8<wchar_t>(QH_CRASH_CHILD) + L"\" \"" + folder.native()
                           + L"\" " + kind;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No error dialog for the crash: the default handling ends the child.
    const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const BOOL started = ::CreateProcessW(
        nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::SetErrorMode(previousMode);
    if (!started) {
        ADD_FAILURE() << "cannot start the child: " << ::GetLastError();
        return 0;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

std::vector<std::string> linesOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The breadcrumbs the child records before it crashes as `kind` says.
std::vector<std::string> childCrumbs(const std::string& kind)
{
    return {
        "crumb\t1700000000000000\tinfo\tmain\tstarted in J\u00fcrgen's folder",
        "crumb\t1700000000000001\twarning\tscene_sync\ttab\\there, line one\\nline two",
        "crumb\t1700000000000002\tdebug\tmain\tcrashing on purpose: " + kind,
    };
}

TEST(NativeCrashWindows, TheFilterWritesTheReportWithItsBreadcrumbs)
{
    // A folder with letters outside every ANSI code page.
    qh::test::TempHome home;
    const std::filesystem::path folder = home.path()
                                         / qh::core::pathFromUtf8("crashes \u0141\u00f3d\u017a \u65e5\u672c");
    std::filesystem::create_directories(folder);

    EXPECT_EQ(runChild(folder, L"segv"), DWORD{EXCEPTION_ACCESS_VIOLATION});

    ASSERT_FALSE(std::filesystem::exists(folder / ".child.part")) << "the report took its name";
    const std::vector<std::string> lines = linesOf(folder / "child.crash");
    ASSERT_GE(lines.size(), 10U);
    EXPECT_EQ(lines[0], "quorvel-native-crash\t1");
    EXPECT_EQ(lines[1], "kind\texception");
    EXPECT_EQ(lines[2], "exception\t0xc0000005\tEXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(lines[3], "address\t0x10") << "the address written to";
    EXPECT_EQ(lines[4], "version\t1.2.3");
    EXPECT_EQ(lines[5], "build\t7");
    EXPECT_TRUE(lines[6].starts_with("time\t1")) << lines[6];

    std::vector<std::string> frames;
    std::vector<std::string> crumbs;
    for (std::size_t i = 7; i + 1 < lines.size(); ++i) {
        (lines[i].starts_with("frame\t") ? frames : crumbs).push_back(lines[i]);
    }
    EXPECT_FALSE(frames.empty());
    EXPECT_NE(frames.front().find(".exe+0x"), std::string::npos) << frames.front();
    EXPECT_EQ(crumbs, childCrumbs("segv"));
    EXPECT_EQ(lines.back(), "end");
}

TEST(NativeCrashWindows, AbortAndAStackOverflowWriteTheReportWithItsBreadcrumbs)
{
    const struct {
        const char* kind;
        DWORD exitCode;
        std::vector<std::string> event; // the lines after the first, up to the address's
        const char* addressStart;
        bool recursion; // the frames show the calls without end
    } cases[] = {
        // The CRT's abort() raises SIGABRT and ends the process with code 3.
        {"abort", 3, {"kind\tsignal", "signal\t" + std::to_string(SIGABRT) + "\tSIGABRT"}, "address\t0x0", false},
        // The filter cannot write on the overflowed stack; the report is whole all the same.
        {"stack",
         DWORD{EXCEPTION_STACK_OVERFLOW},
         {"kind\texception", "exception\t0xc00000fd\tEXCEPTION_STACK_OVERFLOW"},
         "address\t0x",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        qh::test::TempHome home;
        const std::filesystem::path folder = home.path() / qh::core::pathFromUtf8("crashes \u00d8rsted");
        std::filesystem::create_directories(folder);

        EXPECT_EQ(runChild(folder, qh::core::utf16FromUtf8<wchar_t>(c.kind)), c.exitCode);

        ASSERT_FALSE(std::filesystem::exists(folder / ".child.part")) << "the report took its name";
        const std::vector<std::string> lines = linesOf(folder / "child.crash");
        ASSERT_GE(lines.size(), 10U);
        EXPECT_EQ(lines[0], "quorvel-native-crash\t1");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3), c.event);
        EXPECT_TRUE(lines[3].starts_with(c.addressStart)) << lines[3];
        EXPECT_EQ(lines[4], "version\t1.2.3");
        EXPECT_EQ(lines[5], "build\t7");
        EXPECT_TRUE(lines[6].starts_with("time\t1")) << lines[6];

        std::vector<std::string> frames;
        std::vector<std::string> crumbs;
        for (std::size_t i = 7; i + 1 < lines.size(); ++i) {
            (lines[i].starts_with("frame\t") ? frames : crumbs).push_back(lines[i]);
        }
        ASSERT_FALSE(frames.empty());
        // The first frame is in the program itself: where it aborted, or the
        // call that overflowed (the frames are the crashed thread's).
        EXPECT_NE(frames.front().find(".exe+0x"), std::string::npos) << frames.front();
        if (c.recursion) {
            std::map<std::string, int> seen;
            for (const auto& frame : frames) {
                // The module and offset, without the address.
                ++seen[frame.substr(0, frame.find(" ["))];
            }
            int most = 0;
            for (const auto& [frame, count] : seen) {
                most = std::max(most, count);
            }
            EXPECT_GE(most, 16) << frames.front();
        }
        EXPECT_EQ(crumbs, childCrumbs(c.kind));
        EXPECT_EQ(lines.back(), "end");
    }
}

TEST(NativeCrashWindows, TerminateWritesTheExceptionsTypeAndMessage)
{
    qh::test::TempHome home;
    const std::filesystem::path folder = home.path() / qh::core::pathFromUtf8("crashes");
    std::filesystem::create_directories(folder);

    EXPECT_NE(runChild(folder, L"terminate"), 0U);

    const std::vector<std::string> lines = linesOf(folder / "child.crash");
    ASSERT_GE(lines.size(), 6U);
    EXPECT_EQ(lines[1], "kind\tterminate");
    EXPECT_EQ(lines[2], "type\tSt13runtime_error");
    EXPECT_EQ(lines[3], "message\tcrash on purpose");
    EXPECT_EQ(lines.back(), "end");
}

} // namespace
