#include "blender/addon_plugin_controllers.h"
#include "blender/addon_repository.h"
#include "blender/blender_executable_helpers.h"
#include "blender/blender_executable_state_controller.h"
#include "blender_fixture.h"
#include "core/files/path_text.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/preferences_store.h"
#include "local_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace qh::blender::test {
namespace {

using core::SemVer;
using qh::test::runTask;
using qh::test::waitUntil;

// Serves one fixed answer to every request on a loopback port.
class IndexServer : public QObject {
public:
    // Lambdas handle each connection on the event loop; status and body are read when the answer
    // is written, so a test may change them between two requests.
    IndexServer()
    {
        // Port 0 lets the system pick a free port, which url() reads back afterwards.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // drains them all.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // Counts accepted connections. This equals the number of requests because the
                // answer closes its connection, so a client must connect again for the next one.
                ++requests;
                // The socket is also the context object, so the lambda can't run once the socket
                // is gone.
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    // Content-Length is the byte count of the body, which QByteArray::size gives
                    // even for text outside ASCII.
                    s->write("HTTP/1.1 " + QByteArray::number(status)
                             + " X\r\nContent-Type: application/json\r\n"
                               "Content-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the answer isn't cut
                    // off.
                    s->disconnectFromHost();
                });
                // The server owns its sockets until it is destroyed; deleting each one on
                // disconnect keeps them from piling up. deleteLater is needed because the signal
                // comes from the socket itself.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(server.serverPort()); }

    QTcpServer server;
    int status = 200;
    QByteArray body;
    // A test compares this with the number of index reads it expects.
    int requests = 0;
};

// Builds an index with both add-ons and an unrelated entry between them. That entry's version "x"
// doesn't parse as three numbers, so a test that gets a version out of this index also shows that
// foreign entries are not parsed. The arguments go into the JSON unescaped.
QByteArray index(const char* link, const char* assetPrep)
{
    return QByteArray(R"({"version": "v1", "data": [{"id": "quorvel_link", "version": ")") + link
           + R"("}, {"id": "other", "version": "x"}, {"id": "quorvel_asset_prep", "version": ")" + assetPrep
           + R"("}]})";
}

// One unusable part spoils the whole index: parseIndex throws instead of returning the version it
// could read.
TEST(AddonIndex, BadIndexesLoseBothVersions)
{
    // In order: no JSON, no "data", "data" as an object, a valid link version next to a two-part
    // "1.0", and a version that is a number instead of text.
    const char* bad[] = {
        "not json",
        R"({"items": []})",
        R"({"data": {}})",
        R"({"data": [{"id": "quorvel_link", "version": "1.2.0"}, {"id": "quorvel_asset_prep", "version": "1.0"}]})",
        R"({"data": [{"id": "quorvel_link", "version": 3}]})",
    };
    for (const char* body : bad) {
        // Names the body in the failure message, as the loop's line number alone wouldn't tell
        // which one failed.
        SCOPED_TRACE(body);
        EXPECT_ANY_THROW(BlenderExecutableHelpers::parseIndex(body));
    }
    // A repeated id is no error and its last entry counts: 1.0.0 followed by 1.2.0 gives 1.2.0. An
    // id that is absent gives an empty version rather than an exception.
    const auto twice = BlenderExecutableHelpers::parseIndex(
        R"({"data": [{"id": "quorvel_link", "version": "1.0.0"}, {"id": "quorvel_link", "version": "1.2.0"}]})");
    EXPECT_EQ(twice.first, (SemVer{1, 2, 0}));
    EXPECT_EQ(twice.second, std::nullopt);
}

TEST(AddonProbe, FindsTheVersionAmongOtherLines)
{
    // The probe prints a version as a Python tuple, so "(1, 2, 3)" has to come back as "1.2.3".
    // Lines from Blender itself and from another add-on surround the two wanted ones.
    const std::string out = "Blender 4.4.3\nNode Wrangler (3, 54, 0)\nQuorvel Link (1, 2, 3)\n"
                            "Quorvel Asset Preparation (1, 0, 3)\nBlender quit\n";
    EXPECT_EQ(BlenderExecutableHelpers::findInstalledVersionText(out, "Quorvel Link"), "1.2.3");
    EXPECT_EQ(BlenderExecutableHelpers::findInstalledVersionText(out, "Quorvel Asset Preparation"), "1.0.3");
    // An add-on without a version in its bl_info prints None, which counts as no version found.
    EXPECT_EQ(BlenderExecutableHelpers::findInstalledVersionText("Quorvel Link None\n", "Quorvel Link"), std::nullopt);
    // The program is pinned word for word because the parser relies on its output: the name, a
    // blank, then the version tuple.
    EXPECT_EQ(BlenderExecutableHelpers::probeProgram().toStdString(),
              "import addon_utils\nfor mod in addon_utils.modules():\n"
              "    print(mod.bl_info.get(\"name\"), mod.bl_info.get(\"version\"))");
}

TEST(AddonRepository, OnlyHttpsOrLoopback)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://addons.example.com/blender/index.json", true},
        {"http://127.0.0.1:8123/addons/index.json", true},
        {"http://localhost:1/index.json", true},
        {"http://[::1]:80/index.json", true},
        {"http://addons.example.com/index.json", false},
        {"ftp://127.0.0.1/index.json", false},
        {"file:///tmp/index.json", false},
        {"http://127.0.0.1.evil.example/index.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isAllowedAddonUrl(QUrl(QString::fromUtf8(c.url))), c.allowed);
    }
    ScopedEnv env;
    // An empty variable counts as unset, so the address is derived from the service URL with
    // "/addons" appended.
    env.set("QUORVEL_ADDON_REPOSITORY_URL", "");
    env.set("QUORVEL_SERVICE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(addonRepositoryBaseUrl(), QStringLiteral("http://127.0.0.1:9/addons"));
    // The repository's own variable wins over the service URL, which is still set here, and its
    // trailing slash is dropped.
    env.set("QUORVEL_ADDON_REPOSITORY_URL", "https://a.example/repo/");
    EXPECT_EQ(addonRepositoryBaseUrl(), QStringLiteral("https://a.example/repo"));
    // With both variables gone, the built-in default is left.
    env.unset("QUORVEL_ADDON_REPOSITORY_URL");
    env.unset("QUORVEL_SERVICE_URL");
    EXPECT_EQ(addonRepositoryBaseUrl(), QString::fromUtf8(kDefaultAddonRepositoryUrl));
}

TEST(AddonState, TextForms)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((QuorvelLinkState{AddonInstalled{{1, 2, 0}}}.toString()), "QuorvelLinkState.installed(version: 1.2.0)");
    EXPECT_EQ((QuorvelAssetPrepState{AddonOutdated{{1, 0, 3}}}.toString()),
              "QuorvelAssetPrepState.outdated(version: 1.0.3)");
    EXPECT_EQ(QuorvelLinkState{AddonNotInstalled{}}.toString(), "QuorvelLinkState.notInstalled()");
}

// Base of the controller tests. The controller pointers stay null until start or startWith has
// run. Members are destroyed in reverse order, so the controllers and the watch go before the
// container, and the container goes before the preferences its override reads through this.
class AddonTest : public BlenderTest {
protected:
    // The Blender state: a stored choice of the stand-in, or none at all.
    void start(bool withBlender = true)
    {
        if (withBlender) {
            startWith(fakeBlender(), SemVer{4, 4, 3});
        } else {
            startWith(std::nullopt, std::nullopt);
        }
    }
    // The Blender state: a stored choice of `path` at `version`.
    void startWith(std::optional<std::string> path, std::optional<SemVer> version,
                   std::chrono::milliseconds settling = std::chrono::seconds(10))
    {
        // The choice must be in the preferences before any controller is read, because discovery
        // starts from what is stored.
        core::LocalSettingsInitialized stored;
        stored.blenderExecutablePath = std::move(path);
        stored.blenderExecutableVersion = version;
        prefs->setString(core::prefkeys::kLocalSettings, core::LocalSettingsState{stored}.toJsonText());
        container.overrideWith(core::preferencesSourceProvider,
                               [this](core::Ref&) { return std::make_unique<core::PreferencesSource>(prefs); });
        // The table is empty, so each key is reported as not found and a Blender installed on the
        // machine can't slip into the test.
        container.overrideWith(blenderRegistryProvider, [](core::Ref&) { return std::make_unique<TableRegistry>(); });
        errorText = container.watch(linkPluginErrorMessageProvider, [] {});
        link = container.read(quorvelLinkPluginControllerProvider);
        assetPrep = container.read(quorvelAssetPrepPluginControllerProvider);
        // Discovery and the refreshes it starts have finished.
        auto blender = container.read(blenderExecutableControllerProvider);
        // Waiting for all three keeps a refresh begun at start-up from overwriting the state a
        // test sets up next. ASSERT_TRUE works only in a function that returns void, as this one
        // does.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !std::holds_alternative<BlenderUninitialized>(blender->state().value) && idle(link->state())
                       && idle(assetPrep->state());
            },
            settling));
    }
    // Tells whether a refresh has ended: uninitialized and loading are passing states, the others
    // are results. It is a template because the two add-ons have separate state types that share
    // the same alternatives.
    template <typename S>
    static bool idle(const S& s)
    {
        return !std::holds_alternative<AddonUninitialized>(s.value) && !std::holds_alternative<AddonLoading>(s.value);
    }

    std::shared_ptr<core::InMemoryPreferences> prefs = std::make_shared<core::InMemoryPreferences>();
    core::ProviderContainer container;
    core::Watch<PluginErrorMessageHolder> errorText;
    std::shared_ptr<QuorvelLinkPluginController> link;
    std::shared_ptr<QuorvelAssetPrepPluginController> assetPrep;
};

// Every Python program the app hands Blender, as Blender gets it.
TEST(BlenderPrograms, EveryProgramCompilesUnderPython3)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        // On CI a missing interpreter fails the test, since a skip there would quietly drop the
        // check; elsewhere it only skips.
        if (qEnvironmentVariableIsSet("CI")) {
            FAIL() << "python3 is missing on this CI machine";
        }
        GTEST_SKIP() << "python3 is not installed, so the programs handed to Blender cannot be compiled here";
    }
    // The probe takes no input, while the install program is built per package id, so both ids are
    // compiled.
    const struct {
        const char* name;
        QString program;
    } programs[] = {
        {"the add-on probe", BlenderExecutableHelpers::probeProgram()},
        {"the link add-on's install and update",
         BlenderExecutableHelpers::installProgram(QString::fromUtf8(LinkAddon::kPackageId))},
        {"the asset preparation add-on's install and update",
         BlenderExecutableHelpers::installProgram(QString::fromUtf8(AssetPrepAddon::kPackageId))},
    };
    qh::test::TempHome home;
    int n = 0;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        // The counter gives each program its own file, program1.py to program3.py.
        const QString file = core::toQString(home.path() / ("program" + std::to_string(++n) + ".py"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(p.program.toUtf8());
        // Closing flushes the text to disk before another process reads it.
        f.close();
        QProcess compile;
        // py_compile checks the syntax without running the program, so Blender's own modules
        // needn't be importable here.
        compile.start(python, {QStringLiteral("-m"), QStringLiteral("py_compile"), file});
        ASSERT_TRUE(compile.waitForFinished(60000));
        // The exit code means something only after a normal exit, so a crash is reported
        // separately.
        EXPECT_EQ(compile.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    }
}

// The processes this test process started that still exist, from /proc.
std::vector<qint64> childProcesses()
{
    std::vector<qint64> children;
    // The parent id is compared as text, so it needs no parsing below.
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // /proc also holds entries such as "self" and "net", which are not processes.
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // A process can end between the listing and this open; it then no longer counts.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (comm) state ppid ...: comm may hold blanks, so read after its ')'.
        const QByteArray text = stat.readAll();
        // For "123 (my app) S 99 ..." the text after ") " is "S 99 ...", so item 0 is the state
        // and item 1 the parent id 99. The last ')' is taken because the name may contain one too.
        // value() yields an empty item when the text is too short.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.value(1) == self.toLatin1()) {
            children.push_back(pid);
        }
    }
    return children;
}

// Debian's own Blender (3.4.1) as a real peer: discovery finds and reads it,
// its version is refused, and the add-on probe run in it ends as a probe
// that finds no add-on.
TEST_F(AddonTest, DebiansBlenderIsFoundReadRefusedAndProbed)
{
    const std::string real = "/usr/bin/blender";
    if (!QFileInfo(QString::fromStdString(real)).isExecutable()) {
        // As with python3, CI must have the package, while a developer's machine may skip.
        if (qEnvironmentVariableIsSet("CI")) {
            FAIL() << "Debian's blender package is missing on this CI machine (scripts/install-deps.sh installs it)";
        }
        GTEST_SKIP() << "Debian's blender package is not installed (apt-get install blender)";
    }
    const PathBlenderRegistry registry("/usr/bin", {});
    const auto [path, version] = runTask(BlenderExecutableStateController::getBlenderExecutablePath(registry),
                                         std::chrono::seconds(120));
    // Both checks must stop the test, because the version is dereferenced below and the path is
    // used as the stored choice.
    ASSERT_EQ(path, real);
    ASSERT_TRUE(version.has_value()) << "no version in its --version answer";
    // 3.4.1 lies below the minimum, which is why versionValid is false for the found state.
    EXPECT_LT(*version, minVersion);
    const BlenderExecutableState found = BlenderExecutableState::autoFound(real, *version, std::nullopt);
    EXPECT_FALSE(found.versionValid());

    // The refresh that follows the Blender state runs the probe in it.
    env.set("QUORVEL_ADDON_REPOSITORY_URL", "http://127.0.0.1:1");
    startWith(real, *version, std::chrono::seconds(120));
    // The repository address points at a port where no server is expected; a missing add-on is
    // reported as not installed whether or not the index can be read.
    EXPECT_EQ(link->state(), QuorvelLinkState{AddonNotInstalled{}});
    EXPECT_EQ(assetPrep->state(), QuorvelAssetPrepState{AddonNotInstalled{}});
    // Polls because a child may still be on its way out when the states have settled. An ended
    // child that hasn't been waited for is still listed in /proc and counts too.
    EXPECT_TRUE(waitUntil([] { return childProcesses().empty(); })) << "a Blender is still running";
}

// Sends one pair of controllers through all the cases, so each refresh also has to replace the
// state left by the case before it.
TEST_F(AddonTest, StatesAgainstTheIndex)
{
    struct Case {
        const char* name;
        const char* installed; // link add-on in Blender; "" none
        int status;
        QByteArray body;
        bool offline;
        QuorvelLinkState link;
    };
    // Installed needs equal versions: 1.2.0 against 1.3.0 is outdated, and so is 1.3.0 against
    // 1.2.0. Without a usable index an installed add-on is outdated as well. In "one bad entry"
    // the other add-on's "1.0" makes the whole index unusable, so the matching 1.2.0 doesn't help.
    // In "a repeated id" the later 1.2.0 replaces 9.0.0.
    const Case cases[] = {
        {"1.2.0 and 1.2.0", "1.2.0", 200, index("1.2.0", "1.0.3"), false, {AddonInstalled{{1, 2, 0}}}},
        {"1.2.0 and 1.3.0", "1.2.0", 200, index("1.3.0", "1.0.3"), false, {AddonOutdated{{1, 2, 0}}}},
        {"1.3.0 and 1.2.0", "1.3.0", 200, index("1.2.0", "1.0.3"), false, {AddonOutdated{{1, 3, 0}}}},
        {"index offline", "1.2.0", 200, {}, true, {AddonOutdated{{1, 2, 0}}}},
        {"not installed, offline", "", 200, {}, true, {AddonNotInstalled{}}},
        {"index status 500", "1.2.0", 500, index("1.2.0", "1.0.3"), false, {AddonOutdated{{1, 2, 0}}}},
        {"one bad entry", "1.2.0", 200, index("1.2.0", "1.0"), false, {AddonOutdated{{1, 2, 0}}}},
        {"a repeated id",
         "1.2.0",
         200,
         R"({"data": [{"id": "quorvel_link", "version": "9.0.0"}, {"id": "quorvel_link", "version": "1.2.0"}]})",
         false,
         {AddonInstalled{{1, 2, 0}}}},
    };
    IndexServer server;
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A child process inherits the environment at its launch, so the next probe sees this
        // value without a new container.
        env.set("FAKE_BLENDER_LINK_VERSION", c.installed);
        server.status = c.status;
        server.body = c.body;
        env.set("QUORVEL_ADDON_REPOSITORY_URL", c.offline ? "http://127.0.0.1:1" : server.url());
        const auto version = runTask(link->refreshLinkPluginInstalled());
        EXPECT_EQ(link->state(), c.link) << link->state().toString();
        // The refresh returns the version found in Blender, whatever the index says; it is empty
        // only for the case whose installed text is "".
        EXPECT_EQ(version.has_value(), *c.installed != '\0');
    }
}

TEST_F(AddonTest, WithoutBlenderNothingRuns)
{
    start(false);
    // The empty table finds no Blender: both add-ons are not installed, without a Blender run.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonNotInstalled>(link->state().value); }));
    EXPECT_TRUE(std::holds_alternative<AddonNotInstalled>(assetPrep->state().value));
    // Without a path the refresh ends quietly with no version, unlike a stored path that can't be
    // started, where it throws.
    EXPECT_EQ(runTask(link->refreshLinkPluginInstalled()), std::nullopt);
    // The install doesn't throw either: it returns the error state and leaves the reason in the
    // message holder.
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::error);
    EXPECT_EQ(errorText->state(), "No Blender executable path found");
}

TEST_F(AddonTest, RefusesARepositoryThatIsNeitherHttpsNorLoopback)
{
    // The host is neither https nor loopback, so it has to be set before the first refresh reads
    // the address.
    env.set("QUORVEL_ADDON_REPOSITORY_URL", "http://addons.example.com");
    env.set("FAKE_BLENDER_LINK_VERSION", "1.2.0");
    start();
    // The refused repository yields no index version, so the installed 1.2.0 shows as outdated.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonOutdated>(link->state().value); }));
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::error);
    // value_or turns a missing message into empty text, so the check fails normally instead of
    // throwing.
    EXPECT_NE(errorText->state().value_or("").find("Refused the add-on repository"), std::string::npos);
}

TEST_F(AddonTest, BlenderThatCannotStartEndsTheRefreshAndTheInstall)
{
    core::LocalSettingsInitialized stored;
    // The path doesn't exist, so starting the process itself fails, as opposed to a Blender that
    // runs and reports an error.
    stored.blenderExecutablePath = "/gone/blender";
    stored.blenderExecutableVersion = SemVer{4, 4, 3};
    prefs->setString(core::prefkeys::kLocalSettings, core::LocalSettingsState{stored}.toJsonText());
    container.overrideWith(core::preferencesSourceProvider,
                           [this](core::Ref&) { return std::make_unique<core::PreferencesSource>(prefs); });
    container.overrideWith(blenderRegistryProvider, [](core::Ref&) { return std::make_unique<TableRegistry>(); });
    errorText = container.watch(linkPluginErrorMessageProvider, [] {});
    // Only the link controller is read here, unlike in startWith, so the wait below looks at its
    // state alone.
    link = container.read(quorvelLinkPluginControllerProvider);
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonNotInstalled>(link->state().value); }));
    // The refresh passes the start failure on to its caller, yet it must leave the state at not
    // installed and not stuck in loading.
    EXPECT_ANY_THROW(runTask(link->refreshLinkPluginInstalled()));
    EXPECT_TRUE(std::holds_alternative<AddonNotInstalled>(link->state().value));
    // The install meets the same failure but catches it, returning the error state with a readable
    // text.
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::error);
    EXPECT_NE(errorText->state().value_or("").find("could not be started"), std::string::npos);
}

class AddonInstallTest : public AddonTest {
protected:
    void SetUp() override
    {
        AddonTest::SetUp();
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        // The service has to be started before its base URL is read, as port 0 leaves the choice
        // of port to the start.
        service->start(0);
        env.set("QUORVEL_ADDON_REPOSITORY_URL", (service->baseUrl() + QStringLiteral("/addons")).toUtf8());
        env.set("FAKE_BLENDER_LOG", QByteArray::fromStdString(core::toUtf8(home.path() / "blender.log")));
    }
    std::unique_ptr<localservice::LocalService> service;
};

TEST_F(AddonInstallTest, InstallsFromTheIndexThenShowsInstalled)
{
    start();
    // Both add-ons must be seen as missing first; otherwise the installed states below would prove
    // nothing about the install.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonNotInstalled>(link->state().value); }));
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonNotInstalled>(assetPrep->state().value); }));
    // Idle is the successful end of an install. The message is printed on failure because the
    // state alone doesn't give the reason.
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::idle) << errorText->state().value_or("");
    // No refresh is called in between, so the install itself has to have updated the state by the
    // time its task ends.
    EXPECT_EQ(link->state(), (QuorvelLinkState{AddonInstalled{{1, 2, 0}}}));
    EXPECT_EQ(errorText->state(), std::nullopt);
    EXPECT_EQ(runTask(assetPrep->autoInstallAssetPrepPlugin()), PluginInstallState::idle);
    EXPECT_EQ(assetPrep->state(), (QuorvelAssetPrepState{AddonInstalled{{1, 0, 3}}}));

    QFile log(core::toQString(home.path() / "blender.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray calls = log.readAll();
    // The repository's URL came as the argument after "--" (the stand-in refuses it inside the program).
    EXPECT_TRUE(calls.contains("STATUS Installed \"quorvel_link\"")) << calls.toStdString();
    EXPECT_FALSE(calls.contains("FAIL")) << calls.toStdString();
}

TEST_F(AddonInstallTest, AFailingInstallCopiesBlendersOutput)
{
    env.set("FAKE_BLENDER_INSTALL_FAIL", "1");
    start();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<AddonNotInstalled>(link->state().value); }));
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::error);
    const std::string error = errorText->state().value_or("");
    EXPECT_NE(error.find("Traceback"), std::string::npos) << error;
    // A failed install must not leave the add-on looking installed.
    EXPECT_TRUE(std::holds_alternative<AddonNotInstalled>(link->state().value));

    // The next run clears the text first.
    env.unset("FAKE_BLENDER_INSTALL_FAIL");
    // Runs on the same controller, so this also shows that a failure doesn't block a later
    // install.
    EXPECT_EQ(runTask(link->autoInstallLinkPlugin()), PluginInstallState::idle);
    EXPECT_EQ(errorText->state(), std::nullopt);
}

// What start-up does with Blender first on PATH and nothing stored: the
// platform's look-up finds it, asks its version (and again for the add-ons
// folder), probes each add-on once, reads the index once per add-on and
// installs nothing.
TEST_F(BlenderTest, StartUpWithBlenderOnPath)
{
    const std::string blender = linkBlender("bin/blender");
    // The test's folder goes first so that its link wins over an installed Blender; the rest of
    // PATH is kept so that other programs are still found.
    env.set("PATH", QByteArray::fromStdString(core::toUtf8(home.path() / "bin") + ":") + qgetenv("PATH"));
    // Only the link add-on is given a version, so the two controllers must end in different
    // states.
    env.set("FAKE_BLENDER_LINK_VERSION", "1.2.0");
    env.set("FAKE_BLENDER_LOG", QByteArray::fromStdString(core::toUtf8(home.path() / "calls.log")));
    IndexServer server;
    server.body = index("1.2.0", "1.0.3");
    env.set("QUORVEL_ADDON_REPOSITORY_URL", server.url());

    // The override captures the shared pointer, and the test keeps its own to look into the same
    // preferences at the end.
    auto prefs = std::make_shared<core::InMemoryPreferences>();
    core::ProviderContainer container;
    container.overrideWith(core::preferencesSourceProvider,
                           [prefs](core::Ref&) { return std::make_unique<core::PreferencesSource>(prefs); });
    // In the start-up order: settings, Blender, the two add-ons.
    auto settings = container.watch(core::localSettingsStateProvider);
    auto discovery = container.watch(blenderExecutableControllerProvider);
    auto link = container.watch(quorvelLinkPluginControllerProvider);
    auto assetPrep = container.watch(quorvelAssetPrepPluginControllerProvider);
    // The two refreshes may end in either order, so the wait asks for both final states at once.
    ASSERT_TRUE(waitUntil([&] {
        return link->state() == QuorvelLinkState{AddonInstalled{{1, 2, 0}}}
               && std::holds_alternative<AddonNotInstalled>(assetPrep->state().value);
    })) << link->state().toString()
        << " " << assetPrep->state().toString();
    EXPECT_EQ(discovery->state(),
              BlenderExecutableState::autoFound(
                  QDir(core::toQString(home.path() / "bin")).absoluteFilePath(QStringLiteral("blender")).toStdString(),
                  {4, 4, 3},
                  addonsFolder("4.4")));
    // One read for each of the two controllers; a higher count would mean a repeated refresh.
    EXPECT_EQ(server.requests, 2);

    QFile log(core::toQString(home.path() / "calls.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int version = 0;
    int probes = 0;
    int installs = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (!line.startsWith("invocation")) {
            continue;
        }
        // The three kinds of call are told apart by a text in their arguments: the version flag,
        // the probe's module and the install function.
        version += line.contains("--version") ? 1 : 0;
        probes += line.contains("addon_utils") ? 1 : 0;
        installs += line.contains("package_install") ? 1 : 0;
    }
    EXPECT_EQ(version, 2);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(installs, 0);
    // A Blender found automatically must not be saved as if the user had chosen it.
    EXPECT_FALSE(prefs->getString(core::prefkeys::kLocalSettings).has_value()) << "nothing was stored";
}

} // namespace
} // namespace qh::blender::test
