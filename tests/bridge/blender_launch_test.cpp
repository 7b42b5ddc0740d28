// Opening a scene in the stand-in Blender through the bridge: the launch's
// entry and environment, the add-on's handshake on the new id, what the end
// of a run does with its entry, its log and the bridge's error, and that the
// end of one run leaves every other Blender running, and that the app's end
// leaves them running too.

#include "bridge_test_support.h"
#include "fake_blender_run.h"
#include "scene_fixture.h"

#include "core/files/path_text.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <optional>

#include <signal.h>

namespace qh::bridge::test {
namespace {

using fakeblender::test::fakeBlenderPath;
using fakeblender::test::kComposableUid;
using fakeblender::test::SceneFixture;

// SetUp() ties this id to the scene's uid in the handlers, and each launch passes the same id, so
// both sides speak of one composable.
constexpr std::int64_t kComposableId = 41;
// An upper limit for waits that normally end much sooner; reaching it fails the test.
constexpr int kRunTimeoutMs = 30000;

// Blender inherits the app's environment: the stand-in's switches are set
// here for the runs started while this lives, and restored afterwards.
class ScopedEnvironment {
public:
    // A variable that was absent before is removed again, not left behind as empty, since code
    // that asks whether it is set would see a difference.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const QByteArray& value)
    {
        remember(name);
        qputenv(name.c_str(), value);
    }
    void unset(const std::string& name)
    {
        remember(name);
        qunsetenv(name.c_str());
    }

private:
    // Only the first change of a name is recorded. When SetUp() sets a switch to 1 and a test then
    // to 60, the value saved is still the one from before SetUp(), not the 1.
    void remember(const std::string& name)
    {
        if (!m_saved.contains(name)) {
            m_saved[name] = qEnvironmentVariableIsSet(name.c_str()) ? std::optional(qgetenv(name.c_str()))
                                                                    : std::nullopt;
        }
    }
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a bound bridge, a scene and folders of its own below one temporary directory. A
// test adjusts the switches, calls open() for a run's id, and uses that id to follow its entry,
// its process and its logs.
class BlenderLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const std::filesystem::path root = home.path().toStdString();
        // Every root lies below the temporary directory, so neither logs nor settings touch those
        // of the user who runs the tests.
        folders = std::make_shared<core::Folders>(core::FolderRoots{
            root / "support", root / "cache", root / "documents", root / "system-temp", root / "config"});
        PluginControllerOptions options;
        options.folders = folders;
        bridge = std::make_unique<BridgeUnderTest>(std::make_shared<core::SystemClock>(), std::move(options));
        // Port 0 means that the bridge is not bound, in which case each launch would be refused.
        ASSERT_NE(bridge->port(), 0);
        auto& h = *bridge->handlers;
        h.cached[kComposableUid.toStdString()] = CachedComposable{kComposableId, "Demo Scene"};
        h.info = {"", 3, "2026-03-04T05:06:07.678Z", false, "Default", std::nullopt};

        callsLog = home.filePath(QStringLiteral("calls.log"));
        env.set("FAKE_BLENDER_LOG", callsLog.toUtf8());
        env.set("FAKE_BLENDER_CONNECT", "0");
        env.set("FAKE_BLENDER_SECONDS", "1");
        env.set("FAKE_BLENDER_HEARTBEAT", "0.3");
        env.set("FAKE_BLENDER_NO_FILE_CHECKS", "1");
        // Cleared in case the shell that runs the tests has them set. The port and the connection
        // id matter most: the launch itself has to supply them, and inherited values could hide
        // that it did not.
        for (const char* name : {"FAKE_BLENDER_EXIT_CODE",
                                 "FAKE_BLENDER_SAVE",
                                 "FAKE_BLENDER_SAVE_TOUCH",
                                 "FAKE_BLENDER_EXPECT_PUSHES",
                                 "FAKE_BLENDER_EXPECT_TAKES",
                                 "FAKE_BLENDER_SILENT_AFTER",
                                 "QUORVEL_APP_PORT",
                                 "QUORVEL_APP_CONNECTION_ID"}) {
            env.unset(name);
        }
    }

    // Fetched from the bridge on each call, because one test replaces the controller halfway.
    PluginController& controller() { return *bridge->controller; }
    // Valid only while the bridge is initialised; a test that takes it down has to check the
    // pointer itself.
    const PluginStateInitialised& state() { return *controller().state().initialised(); }

    // Opens the fixture's scene; answers the new run's connection id.
    std::string open(const QString& program)
    {
        // The list must grow by exactly one, and the new entry is taken from its end, so this also
        // relies on launches being appended.
        const auto before = state().connections.size();
        qh::test::runTask(controller().openBlenderScene(fixture.scene().toStdString(), program, kComposableId));
        EXPECT_EQ(state().connections.size(), before + 1);
        return state().connections.back().connectionId();
    }
    bool hasEntry(const std::string& id)
    {
        const auto& c = state().connections;
        return std::any_of(c.begin(), c.end(), [&](const PluginConnection& e) { return e.connectionId() == id; });
    }
    // Waits until the controller no longer lists the run, not merely until the process is gone.
    // The tests read the entry, the logs and the error directly afterwards, so these must be
    // settled by then.
    bool waitForEnd(const std::string& id)
    {
        return spinUntil(
            [&] {
                const auto& runs = controller().blenderProcesses();
                return std::none_of(runs.begin(), runs.end(), [&](const blender::BlenderRun* r) {
                    return r->options().connectionId.toStdString() == id;
                });
            },
            kRunTimeoutMs);
    }
    QString tempLog(const std::string& id) const { return core::toQString(folders->tempPluginConnectionLogPath(id)); }
    QString keptLog(const std::string& id) const { return core::toQString(folders->pluginConnectionLogPath(id)); }
    // A program that prints nothing and exits with `code`.
    QString silentProgram(int code) const
    {
        const QString path = home.filePath(QStringLiteral("silent blender"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit " + QByteArray::number(code) + "\n");
        // Closing writes out the buffered text, and Linux refuses to execute a file that is still
        // open for writing.
        f.close();
        // A newly created file has no execute permission, so without this the start itself would
        // fail instead of giving the wanted exit code.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Members are destroyed in reverse order: the bridge ends before the environment is restored,
    // and the temporary directory is deleted last.
    QTemporaryDir home;
    SceneFixture fixture;
    ScopedEnvironment env;
    std::shared_ptr<core::Folders> folders;
    std::unique_ptr<BridgeUnderTest> bridge;
    QString callsLog;
};

TEST_F(BlenderLaunchTest, WhileTheEndpointIsNotBoundNothingStarts)
{
    // Another program takes every port between its test bind and the real
    // one, so binding fails and the bridge stays uninitialised.
    std::vector<std::unique_ptr<QTcpServer>> taken;
    PluginControllerOptions options;
    options.folders = folders;
    // The callback refers to the list above, which is declared before the controller and so
    // outlives it. The list keeps the servers alive, and with them the ports occupied, until the
    // test ends.
    options.afterTestBind = [&taken](quint16 port) {
        taken.push_back(std::make_unique<QTcpServer>());
        taken.back()->listen(QHostAddress(QHostAddress::LocalHost), port);
    };
    PluginController fresh(std::make_shared<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>()),
                           std::make_shared<core::SystemClock>(),
                           bridge->handlers,
                           std::move(options));
    ASSERT_EQ(fresh.state().initialised(), nullptr);
    try {
        // The refusal comes out of the awaited task as an exception; a launch that returns
        // normally reaches the failure on the next line.
        qh::test::runTask(fresh.openBlenderScene(fixture.scene().toStdString(), fakeBlenderPath(), kComposableId));
        FAIL() << "opened while uninitialised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "uninitialised");
    }
    EXPECT_TRUE(fresh.blenderProcesses().empty());
}

TEST_F(BlenderLaunchTest, TheAddOnConnectsOnTheNewIdAndTheRunEndsCleanly)
{
    // Overrides what SetUp() chose and must come before open(), as the process takes its
    // environment when it starts. Three seconds leave room for the handshake before the end.
    env.set("FAKE_BLENDER_CONNECT", "1");
    env.set("FAKE_BLENDER_SECONDS", "3");
    const std::string id = open(fakeBlenderPath());

    ASSERT_EQ(controller().blenderProcesses().size(), 1U);
    // Read directly after the launch, before events are handled again, so the entry has not yet
    // been replaced by the add-on's own request.
    const auto* entry = std::get_if<PluginConnection::Connecting>(&state().connections.back().value());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->composableId, kComposableId);
    // A UUID in text form without braces has 36 characters: 32 digits and four hyphens.
    EXPECT_EQ(id.size(), 36U);
    EXPECT_EQ(QUuid::fromString(QString::fromStdString(id)).version(), QUuid::Random);

    // The add-on's connection request replaces the connecting entry.
    EXPECT_TRUE(spinUntil(
        [&] {
            const auto& c = state().connections;
            return c.size() == 1 && c.front().connected() != nullptr && c.front().connectionId() == id;
        },
        kRunTimeoutMs));
    ASSERT_TRUE(waitForEnd(id));

    // Read after the end, when the add-on's closing summary with its count of failures has been
    // written.
    const QByteArray calls = readFile(callsLog);
    EXPECT_FALSE(calls.contains("FAIL")) << calls.toStdString();
    EXPECT_TRUE(calls.contains("ok heartbeat before connecting")) << calls.toStdString();
    EXPECT_TRUE(calls.contains(" 0 failed")) << calls.toStdString();
    EXPECT_TRUE(calls.contains(QByteArray::fromStdString(id))) << calls.toStdString();
    EXPECT_TRUE(calls.contains(QByteArray::number(bridge->port()))) << calls.toStdString();

    EXPECT_TRUE(state().connections.empty());
    EXPECT_FALSE(state().error.has_value());
    // A clean end leaves no log in either place.
    EXPECT_FALSE(QFile::exists(tempLog(id)));
    EXPECT_FALSE(QFile::exists(keptLog(id)));
}

// The steps share one controller and their order matters: "exit 1" and "missing executable" each
// leave an error that the following launch has to clear.
TEST_F(BlenderLaunchTest, EachEndSettlesItsLogAndTheNextLaunchClearsTheError)
{
    struct Step {
        const char* name;
        QString program;
        const char* exitCode; // forced on the stand-in; null: its own
        int expectedCode;
        bool logKept;
        const char* logStart;
    };
    const QString missing = home.filePath(QStringLiteral("no such folder/blender"));
    // The last step separates error from log: exit code 3 is reported, but as nothing was printed
    // there is no file to keep and the error carries no log path.
    const std::vector<Step> steps{
        {"exit 1", fakeBlenderPath(), "1", 1, true, "pid "},
        {"exit 0", fakeBlenderPath(), "0", 0, false, nullptr},
        {"missing executable", missing, nullptr, 257, true, "Error in blender-open:\n"},
        {"exit 0 again", fakeBlenderPath(), nullptr, 0, false, nullptr},
        {"a failure that printed nothing", silentProgram(3), nullptr, 3, false, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.exitCode != nullptr) {
            env.set("FAKE_BLENDER_EXIT_CODE", step.exitCode);
        } else {
            // Otherwise the code forced by an earlier step would still apply to this one.
            env.unset("FAKE_BLENDER_EXIT_CODE");
        }
        const std::string id = open(step.program);
        // The standing error of the previous run is gone at once.
        EXPECT_FALSE(state().error.has_value());
        ASSERT_TRUE(waitForEnd(id));

        EXPECT_FALSE(hasEntry(id));
        EXPECT_FALSE(QFile::exists(tempLog(id)));
        EXPECT_EQ(QFile::exists(keptLog(id)), step.logKept);
        if (step.logStart != nullptr) {
            EXPECT_TRUE(readFile(keptLog(id)).startsWith(step.logStart)) << readFile(keptLog(id)).toStdString();
        }
        if (step.expectedCode == 0) {
            EXPECT_FALSE(state().error.has_value());
            continue;
        }
        // Stops here when there is no error, because the lines below dereference it. For the
        // missing executable the message has to end in 257.
        ASSERT_TRUE(state().error.has_value());
        EXPECT_EQ(state().error->message, "blender-open failed with exit code " + std::to_string(step.expectedCode));
        EXPECT_EQ(state().error->pluginLogPath, step.logKept ? std::optional(keptLog(id).toStdString()) : std::nullopt);
    }
}

TEST_F(BlenderLaunchTest, TheEndOfOneRunLeavesTheOtherRunning)
{
    // A process keeps the environment it was started with. The first Blender therefore runs for 60
    // seconds, although the variable is set to 1 before the second one starts.
    env.set("FAKE_BLENDER_SECONDS", "60");
    const std::string longId = open(fakeBlenderPath());
    env.set("FAKE_BLENDER_SECONDS", "1");
    env.set("FAKE_BLENDER_EXIT_CODE", "1");
    const std::string shortId = open(fakeBlenderPath());
    ASSERT_EQ(controller().blenderProcesses().size(), 2U);

    ASSERT_TRUE(waitForEnd(shortId));
    ASSERT_TRUE(state().error.has_value());
    // Give a wrongly sent stop the time to land.
    spinUntil([] { return false; }, 500);
    ASSERT_EQ(controller().blenderProcesses().size(), 1U);
    // The controller's list is the only holder known here, so the pointer is used only while the
    // run goes on and not after waitForEnd().
    blender::BlenderRun* other = controller().blenderProcesses().front();
    EXPECT_EQ(other->options().connectionId.toStdString(), longId);
    EXPECT_TRUE(other->running());
    EXPECT_TRUE(hasEntry(longId));
    EXPECT_FALSE(hasEntry(shortId));

    // Ends the long run early; its entry then has to disappear just as after an end of its own.
    other->terminate();
    ASSERT_TRUE(waitForEnd(longId));
    EXPECT_TRUE(controller().blenderProcesses().empty());
    EXPECT_TRUE(state().connections.empty());
}

TEST_F(BlenderLaunchTest, BlenderOutlivesTheAppAndItsAddOnConnectsToTheNextStart)
{
    env.set("FAKE_BLENDER_CONNECT", "1");
    // Long enough for the process to live through the quit and the second start below.
    env.set("FAKE_BLENDER_SECONDS", "120");
    const std::string id = open(fakeBlenderPath());
    const auto connected = [&] {
        // The pointer is checked because this condition serves both before and after the restart,
        // and it asks for the current controller each time it is evaluated.
        const auto* current = controller().state().initialised();
        return current != nullptr
               && std::any_of(current->connections.begin(), current->connections.end(), [&](const auto& c) {
                      return c.connected() != nullptr && c.connectionId() == id;
                  });
    };
    ASSERT_TRUE(spinUntil(connected, kRunTimeoutMs));
    // The output is found at the lasting path while Blender is still running, so emptying the
    // temporary folder later does not take it away.
    const QString log = keptLog(id);
    // The add-on's start-up requests are answered before the app quits.
    ASSERT_TRUE(spinUntil([&] { return readFile(log).contains("take feed"); }, kRunTimeoutMs));
    // The log opens with a line such as "pid 1234"; splitting at the line break and then at the
    // blank gives the number. value() answers with an empty text where a part is missing, and that
    // turns into 0.
    const QList<QByteArray> firstLine = readFile(log).split('\n').value(0).split(' ');
    ASSERT_EQ(firstLine.value(0), "pid") << readFile(log).toStdString();
    const qint64 pid = firstLine.value(1).toLongLong();
    // This also guards the clean-up: a signal sent to pid 0 would go to the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // Linux keeps a folder under /proc for each living process. The run object cannot be asked,
    // since it goes away with the controller.
    const auto blenderRuns = [pid] { return QFile::exists(QStringLiteral("/proc/%1").arg(pid)); };

    // The app quits: its bridge and its bookkeeping of the run end.
    const quint16 port = bridge->port();
    bridge->controller.reset();
    EXPECT_TRUE(blenderRuns());
    // Marks where the first session's output ends, so that later text can be told from earlier
    // text.
    const qint64 sizeAtQuit = QFileInfo(log).size();

    // The next start empties its temporary folder and binds the stored port;
    // the Blender left running finds it and connects again.
    const std::filesystem::path root = home.path().toStdString();
    // A new object on the same roots acts as the next process of the app: nothing held in memory
    // carries over, only what is on disk.
    folders = std::make_shared<core::Folders>(
        core::FolderRoots{root / "support", root / "cache", root / "documents", root / "system-temp", root / "config"});
    (void)folders->tmpDirectory();
    PluginControllerOptions options;
    options.folders = folders;
    bridge->start(std::move(options));
    // The port must be the same, because the Blender still running was told this one when it was
    // launched.
    ASSERT_EQ(bridge->port(), port);
    EXPECT_TRUE(spinUntil(connected, kRunTimeoutMs)) << readFile(log).toStdString();
    EXPECT_TRUE(spinUntil([&] { return QFileInfo(log).size() > sizeAtQuit; }, kRunTimeoutMs));
    EXPECT_TRUE(QFile::exists(fixture.scene()));
    EXPECT_TRUE(blenderRuns());
    EXPECT_FALSE(readFile(log).contains("FAIL")) << readFile(log).toStdString();
    // Only the part of the log written after the quit is searched, so the reconnection cannot be
    // confused with the first handshake.
    EXPECT_TRUE(readFile(log).mid(sizeAtQuit).contains("connecting again")) << readFile(log).toStdString();

    // The test's own clean-up: this Blender is no longer any run's.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Waits for the process to be gone, so that it does not write into the temporary directory
    // while that is being deleted.
    EXPECT_TRUE(spinUntil([&] { return !blenderRuns(); }, kRunTimeoutMs));
}

} // namespace
} // namespace qh::bridge::test
