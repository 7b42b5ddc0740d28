// Test entry point: one QApplication per test binary, headless and in UTC, so
// that widget, timer and coroutine tests run the same on every machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

// Sanitizer defaults for every test binary; a variable set by hand still wins.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1";
}
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
// Leaks inside system libraries that a test cannot free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\n";
}

int main(int argc, char** argv)
{
    // Test discovery runs the binary at build time without the test
    // environment, so the defaults are set here too.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    if (std::getenv("TZ") == nullptr) {
        setenv("TZ", "UTC", 1);
    }
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        static char dir[] = "/tmp/qh-test-runtime-XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            setenv("XDG_RUNTIME_DIR", dir, 1);
        }
    }
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuorvelTests"));
    QCoreApplication::setApplicationName(QStringLiteral("QuorvelHubTests"));
    const int result = RUN_ALL_TESTS();
    // ctest runs each test as its own process with a filter naming it: a
    // filter that names no test (a test renamed or removed, a typo in an
    // extra run's filter) must not pass as a run of nothing.
    if (result == 0 && !GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test matches the filter \"%s\"\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return result;
}
