/*
 * Starts BlenderRun directly, without the bridge, and checks what the process receives, which exit
 * code comes back and what becomes of its log. SetUp() prepares a scene and the environment,
 * makeRun() gives each run an id and a log path of its own, and runToEnd() starts it and waits for
 * the ended signal. Settling a log is a separate step that the caller takes after the end, and the
 * sweep of old logs works on a folder without any run.
 */
#include "blender/blender_run.h"
#include "blender_fixture.h"
#include "core/files/path_text.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

namespace qh::blender::test {
namespace {

using qh::test::waitUntil;

class LaunchTest : public BlenderTest {
protected:
    void SetUp() override
    {
        BlenderTest::SetUp();
        // These switches reach the process through its inherited environment, so a test must
        // change them before it starts the run.
        env.set("FAKE_BLENDER_CONNECT", "0");
        env.set("FAKE_BLENDER_SECONDS", "1");
        env.set("FAKE_BLENDER_LOG", QByteArray::fromStdString(core::toUtf8(home.path() / "calls.log")));
        // The blank in the folder's name shows that the scene path arrives as one argument.
        const auto scene = home.path() / "My Scene";
        std::filesystem::create_directories(scene);
        sceneFile = core::toQString(scene / "scene.blend");
        writeFile(sceneFile, "BLENDER");
        writeFile(core::toQString(scene / "scene.yaml"),
                  "composable_uid: \"c-1\"\nversion_uid: \"v-1\"\nversion: \"0.0.1\"");
        std::filesystem::create_directories(home.path() / "logs");
    }
    // The assertion leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a check that some text is absent would pass
    // on a missing log; tests pair it with a check for text that must be there.
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<BlenderRun> makeRun(const QString& program)
    {
        // The id also names the log file, so two runs alive at once never write to the same log.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        BlenderRunOptions o{
            program, sceneFile, 4464, id, core::toQString(home.path() / "logs" / (id.toStdString() + ".txt"))};
        return std::make_unique<BlenderRun>(o);
    }
    // Starts the run and waits for its end; answers the exit code.
    static int runToEnd(BlenderRun& run)
    {
        // Attached before the start, so that an end signalled during start() is counted as well.
        QSignalSpy ended(&run, &BlenderRun::ended);
        run.start();
        if (!waitUntil([&] { return !ended.isEmpty(); }, std::chrono::seconds(20))) {
            // Not an exit code that a test here expects, so a run that never ends fails the
            // caller's comparison.
            return -1;
        }
        EXPECT_EQ(ended.size(), 1);
        EXPECT_EQ(ended.first().at(1).toString(), run.options().logPath);
        return ended.first().at(0).toInt();
    }

    QString sceneFile;
};

TEST_F(LaunchTest, BlenderGetsTheSceneAndBothVariables)
{
    // A program path with a blank in it is still one program.
    const QString program = QString::fromStdString(linkBlender("Blender 4.4/blender"));
    auto run = makeRun(program);
    EXPECT_EQ(runToEnd(*run), 0);
    const QByteArray log = readFile(run->options().logPath);
    // The process checks its own arguments and environment and prints the outcome, which lands in
    // the run's log; the id and the port are looked for in its separate calls log.
    EXPECT_FALSE(log.contains("FAIL")) << log.toStdString();
    EXPECT_TRUE(log.contains("checks ok")) << log.toStdString();
    const QByteArray calls = readFile(core::toQString(home.path() / "calls.log"));
    EXPECT_TRUE(calls.contains(run->options().connectionId.toUtf8())) << calls.toStdString();
    EXPECT_TRUE(calls.contains("4464")) << calls.toStdString();
}

TEST_F(LaunchTest, ExitCodesAndTheLog)
{
    const QString program = QString::fromStdString(linkBlender("b/blender"));
    struct Case {
        const char* exitCode;
        int expected;
        bool kept;
    };
    // Exit code 1 moves the log to its lasting place and returns that path; exit code 0 deletes it
    // and returns nothing. The temporary file is gone either way.
    for (const Case c : {Case{"1", 1, true}, Case{"0", 0, false}}) {
        SCOPED_TRACE(c.exitCode);
        env.set("FAKE_BLENDER_EXIT_CODE", c.exitCode);
        auto run = makeRun(program);
        EXPECT_EQ(runToEnd(*run), c.expected);
        const QString tempLog = run->options().logPath;
        EXPECT_TRUE(QFile::exists(tempLog)); // the run itself never removes it
        const QString keptLog = core::toQString(home.path() / "kept.txt");
        const auto kept = settleBlenderRunLog(c.expected, tempLog, keptLog);
        EXPECT_FALSE(QFile::exists(tempLog));
        EXPECT_EQ(kept.has_value(), c.kept);
        EXPECT_EQ(QFile::exists(keptLog), c.kept);
        // Removed so that the next case does not find the log kept by this one.
        QFile::remove(keptLog);
    }
    // A run that printed nothing has no log to move.
    EXPECT_EQ(settleBlenderRunLog(1, QStringLiteral("/nowhere/x.txt"), core::toQString(home.path() / "k.txt")),
              std::nullopt);
}

// Logs of Blenders that outlived an earlier run of the app are swept at start
// once they are a week old; those of the runs followed now stay.
TEST_F(LaunchTest, StaleRunLogsAreSweptAndFollowedOnesStay)
{
    namespace fs = std::filesystem;
    const fs::path logs = home.path() / "swept logs";
    fs::create_directories(logs);
    // One moment serves all files, so their ages differ by exactly the hours in the table.
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        std::chrono::hours age;
        bool stays;
    };
    const Case cases[] = {
        {"old.txt", std::chrono::hours(24 * 8), false},
        {"fresh.txt", std::chrono::hours(24 * 6), true},
        {"followed.txt", std::chrono::hours(24 * 30), true},
        {"not a log.dat", std::chrono::hours(24 * 30), true},
    };
    for (const Case& c : cases) {
        writeFile(core::toQString(logs / c.name), "Blender said things\n");
        fs::last_write_time(logs / c.name, now - c.age);
    }
    // A folder whose name ends like a log and which is old enough must stay: the sweep takes files
    // only.
    fs::create_directories(logs / "a folder.txt");
    fs::last_write_time(logs / "a folder.txt", now - std::chrono::hours(24 * 30));

    // Only old.txt goes, hence 1: fresh.txt is six days old, followed.txt is named in the set to
    // spare, and the .dat file has another extension.
    EXPECT_EQ(removeStaleRunLogs(logs, kStaleRunLogAge, {logs / "followed.txt"}), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(logs / c.name), c.stays) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(logs / "a folder.txt"));
    // A folder that does not exist yet counts as nothing to remove and raises no error.
    EXPECT_EQ(removeStaleRunLogs(home.path() / "no logs yet", kStaleRunLogAge, {}), 0);
}

TEST_F(LaunchTest, AMissingExecutableEndsWith257AndALog)
{
    auto run = makeRun(core::toQString(home.path() / "no such" / "blender"));
    // A process on Linux can only exit with 0 to 255, so 257 cannot be mistaken for Blender's own
    // code.
    EXPECT_EQ(runToEnd(*run), kStartFailureExitCode);
    const QByteArray log = readFile(run->options().logPath);
    EXPECT_TRUE(log.startsWith("Error in blender-open:\n")) << log.toStdString();
    EXPECT_GT(log.count('\n'), 2) << "the description and a trace follow";
}

TEST_F(LaunchTest, TheEndOfOneRunLeavesTheOtherRunning)
{
    const QString waiting = QString::fromStdString(script("long one/blender", "sleep 30"));
    auto second = makeRun(waiting);
    QSignalSpy secondEnded(second.get(), &BlenderRun::ended);
    second->start();
    auto first = makeRun(QString::fromStdString(linkBlender("b/blender")));
    EXPECT_EQ(runToEnd(*first), 0);
    // Events keep running for 300 ms, so a stop wrongly sent to the second run would show before
    // the checks. Its sleep of 30 seconds rules out a natural end.
    QTest::qWait(300);
    EXPECT_TRUE(secondEnded.isEmpty());
    EXPECT_TRUE(second->running());
    second->terminate();
    ASSERT_TRUE(waitUntil([&] { return !secondEnded.isEmpty(); }));
    EXPECT_NE(secondEnded.first().at(0).toInt(), 0);
}

} // namespace
} // namespace qh::blender::test
