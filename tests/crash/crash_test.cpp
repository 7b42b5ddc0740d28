// Each flow of crash_driver killed with SIGKILL at many points of its run,
// against the local service in this process; after every kill, a fresh start
// of the same code (a new provider container on the killed run's home, in
// this process) checks what was left and runs the flow to its end.
//
// The kill points are spread over the length of one run without a kill: the
// i-th of N falls at a random moment of the i-th N-th of that length, after
// the driver said it started. QH_CRASH_SEED replays a run (every failure
// names its seed and kill point); QH_CRASH_KILLS changes the number of kill
// points (default 50).

#include "core/files/path_text.h"
#include "crash_flows.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace qh::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t seedOfTheRun()
{
    if (const char* given = std::getenv("QH_CRASH_SEED")) {
        return std::strtoull(given, nullptr, 10);
    }
    return std::random_device{}();
}

int killPoints()
{
    if (const char* given = std::getenv("QH_CRASH_KILLS")) {
        return std::max(1, std::atoi(given));
    }
    return 50;
}

struct DriverRun {
    int exitCode = -1;
    bool killed = false;
    std::string output;
    std::string errors;
};

class CrashTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        token = service.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
        driver.start(QStringLiteral(QH_CRASH_DRIVER), {QStringLiteral("serve")});
        ASSERT_TRUE(driver.waitForStarted());
    }

    void TearDown() override
    {
        driver.closeWriteChannel();
        if (!driver.waitForFinished(30000)) {
            driver.kill();
            driver.waitForFinished();
        }
    }

    // One request to the serving driver: its child runs `mode` of the flow on
    // `home`. Waits until the child started its flow (or ended), then kills it
    // `after` later unless it ended first; `after` absent lets it run to its
    // end. Answers the run and, through `length`, how long the flow ran.
    DriverRun runChild(const char* mode, const fs::path& home, std::optional<std::chrono::microseconds> after,
                       std::chrono::microseconds* length = nullptr)
    {
        const std::string request = std::string(GetParam()) + "\t" + mode + "\t" + core::toUtf8(home) + "\t"
                                    + service.baseUrl().toStdString() + "\t" + token + "\n";
        driver.write(request.data(), qint64(request.size()));
        QByteArray out;
        const auto read = [&] {
            out += driver.readAllStandardOutput();
            return out;
        };
        const auto ended = [&] { return read().contains("ended "); };
        const bool started = waitUntil(
            [&] { return (read().contains("child ") && out.contains("started\n")) || ended(); }, 120s);
        EXPECT_TRUE(started) << "the driver did not start its flow: " << out.toStdString();
        QElapsedTimer clock;
        clock.start();
        const auto elapsed = [&] { return std::chrono::microseconds(clock.nsecsElapsed() / 1000); };
        DriverRun run;
        if (after) {
            // The kill point itself: this wait is the random moment, not a wait for an outcome.
            waitUntil([&] { return ended() || elapsed() >= *after; }, 600s);
            const auto at = out.indexOf("child ");
            if (!ended() && at >= 0) {
                ::kill(pid_t(out.mid(at + 6).split('\n').front().toLongLong()), SIGKILL);
                run.killed = true;
            }
        }
        EXPECT_TRUE(waitUntil([&] { return ended() && out.endsWith('\n'); }, 600s)) << out.toStdString();
        if (length) {
            *length = elapsed();
        }
        const auto last = out.lastIndexOf("ended ");
        const QByteArray code = out.mid(last).split('\n').front().split(' ').value(2);
        run.exitCode = code == "killed" ? -1 : code.toInt();
        run.output = out.toStdString();
        run.errors = driver.readAllStandardError().toStdString();
        return run;
    }

    static void copyHome(const fs::path& from, const fs::path& to)
    {
        fs::create_directories(to);
        if (fs::exists(from)) {
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }

    LocalServiceRun service;
    std::string token;
    QProcess driver;
    TempHome base;
};

TEST_P(CrashTest, KilledAnywhereItLeavesOnlyWholeFilesAndTheNextRunCompletes)
{
    const std::uint64_t seed = seedOfTheRun();
    const int kills = killPoints();
    std::cout << "flow " << GetParam() << ": seed " << seed << ", " << kills << " kill points" << std::endl;
    RecordProperty("seed", std::to_string(seed));

    // The state the flow starts from, and a run of it without a kill.
    const fs::path start = base.path() / "start";
    fs::create_directories(start);
    const DriverRun prepared = runChild("prepare", start, std::nullopt);
    ASSERT_EQ(prepared.exitCode, 0) << prepared.errors;
    const fs::path reference = base.path() / "reference";
    copyHome(start, reference);
    std::chrono::microseconds length{};
    const DriverRun clean = runChild("run", reference, std::nullopt, &length);
    ASSERT_EQ(clean.exitCode, 0) << clean.output << clean.errors;
    ASSERT_NE(clean.output.find("finished"), std::string::npos);
    std::cout << "one run without a kill: " << length.count() / 1000 << " ms" << std::endl;

    std::mt19937_64 random(seed);
    int cutShort = 0;
    for (int i = 0; i < kills; ++i) {
        const double at = (i + std::uniform_real_distribution<double>(0.0, 1.0)(random)) / kills;
        const auto after = std::chrono::microseconds(std::int64_t(at * double(length.count())));
        const fs::path home = base.path() / ("kill-" + std::to_string(i));
        copyHome(start, home);
        const DriverRun killed = runChild("run", home, after);
        cutShort += killed.killed ? 1 : 0;
        if (!killed.killed) {
            EXPECT_EQ(killed.exitCode, 0) << killed.output << killed.errors;
        }
        const std::vector<std::string> faults = crash::checkAfterKill(
            {GetParam(), home, service.baseUrl(), token, reference}, crash::lastWritten(killed.output));
        std::string listed;
        for (const auto& f : faults) {
            listed += "  " + f + "\n";
        }
        EXPECT_TRUE(faults.empty()) << "flow " << GetParam() << ", seed " << seed << ", kill point " << i << " ("
                                    << after.count() << " us after the start, "
                                    << (killed.killed ? "killed" : "ended first") << "):\n"
                                    << listed << "the killed run printed:\n"
                                    << killed.output << killed.errors;
        if (faults.empty()) {
            fs::remove_all(home);
        }
    }
    std::cout << cutShort << " of " << kills << " runs were killed before they ended" << std::endl;
    // The kill points must fall inside the flow, not after it.
    EXPECT_GE(cutShort, kills / 4);
}

INSTANTIATE_TEST_SUITE_P(Flows, CrashTest,
                         ::testing::Values("version", "unpack", "take", "unzip", "save", "cache", "deltas", "settings"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace qh::test
