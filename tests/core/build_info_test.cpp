/*
 * Checks the build constants and the package information made from them, the coroutine runner that
 * other tests rely on, and the environment the test process runs in.
 */
#include "core/build_info.h"
#include "core/settings/package_info.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>

TEST(BuildInfo, HasAVersionAndAPositiveBuildNumber)
{
    EXPECT_STRNE(qh::core::build::kVersion, "");
    EXPECT_GT(qh::core::build::kBuildNumber, 0);
}

namespace {
QCoro::Task<int> answerLater()
{
    QTimer t;
    // The 5 ms wait makes the coroutine really suspend, so runTask has to keep the event loop
    // turning until it resumes.
    t.start(std::chrono::milliseconds(5));
    co_await t;
    co_return 42;
}
QCoro::Task<int> failLater()
{
    QTimer t;
    t.start(std::chrono::milliseconds(5));
    co_await t;
    throw std::runtime_error("boom");
}
} // namespace

TEST(RunTask, ReturnsTheValueAndRethrows)
{
    EXPECT_EQ(qh::test::runTask(answerLater()), 42);
    EXPECT_THROW(qh::test::runTask(failLater()), std::runtime_error);
}

TEST(TestEnvironment, RunsInUtcAndOffscreen)
{
    // EXPECT_STREQ accepts a null pointer, so an unset variable fails the check instead of
    // crashing.
    EXPECT_STREQ(std::getenv("TZ"), "UTC");
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");
    EXPECT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
}

TEST(PackageInfo, ComesFromTheBuildAndStaysTheSame)
{
    const qh::core::PackageInfo& info = qh::core::packageInfo();
    EXPECT_EQ(info.version, qh::core::build::kVersion);
    EXPECT_EQ(info.buildNumber, std::to_string(qh::core::build::kBuildNumber));
    // Comparing addresses shows that both calls return the same object, not equal copies.
    EXPECT_EQ(&qh::core::packageInfo(), &info);
}
