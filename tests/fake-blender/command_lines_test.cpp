// The command lines the app drives Blender with, matched with the patterns
// the app reads their output by.

#include "fake_blender_run.h"
#include "local_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace qh::fakeblender::test {
namespace {

// The exact wording matters: a probe that differs from it is still answered, but with a warning.
const QString kProbe = QStringLiteral(
    "import addon_utils\nfor mod in addon_utils.modules():\n    print(mod.bl_info.get(\"name\"), mod.bl_info.get(\"version\"))");

// The install as the app sends it: the repository URL arrives in sys.argv.
QString installExpression(const QString& packageId)
{
    // One arg call fills both places of %1. Tests below cut or replace pieces of this text by
    // exact match, and a piece that is not found changes nothing, so a change of wording here must
    // be made there too.
    return QStringLiteral(
               "import bpy\nimport sys\nREMOTE_URL = sys.argv[sys.argv.index(\"--\") + 1]\n"
               "def find_repo():\n    for repo in bpy.context.preferences.extensions.repos:\n"
               "        if repo.remote_url == REMOTE_URL:\n            return repo\n    return None\n"
               "repo = find_repo()\nif repo is None:\n    bpy.ops.preferences.extension_repo_add(remote_url=REMOTE_URL)\n"
               "    repo = find_repo()\n"
               "bpy.ops.extensions.package_uninstall(pkg_id=\"%1\", repo_directory=repo.directory)\n"
               "bpy.ops.extensions.package_install(pkg_id=\"%1\", repo_directory=repo.directory)\n"
               "bpy.ops.wm.save_userpref()\n")
        .arg(packageId);
}

// Needs all three numbers: "Blender 4.4" gives nothing, while "Blender 4.4.10" gives 4.4.10 and
// not 4.4.1, as the last group takes every digit.
std::optional<QString> blenderVersion(const QString& output)
{
    static const QRegularExpression re(QStringLiteral("Blender (\\d+\\.\\d+\\.\\d+)"));
    const auto m = re.match(output);
    return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
}

// Reads the name and the version tuple as Python prints them: "Quorvel Link (1, 2, 3)" gives
// 1.2.3. The name becomes part of the pattern as it is, so it must hold no characters with a
// meaning there.
std::optional<QString> addonVersion(const QString& output, const QString& name)
{
    const QRegularExpression re(name + QStringLiteral(" \\((\\d+), (\\d+), (\\d+)\\)"));
    const auto m = re.match(output);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    return m.captured(1) + u'.' + m.captured(2) + u'.' + m.captured(3);
}

TEST(FakeBlenderVersion, ReportsTheConfiguredNumber)
{
    struct Row {
        QString variable;
        std::optional<QString> version;
    };
    // The first row names no version and expects 4.4.3. The last lacks the third number: the run
    // still exits with 0, but the app's pattern finds no version in its output.
    const Row rows[] = {{QString(), QStringLiteral("4.4.3")},
                        {QStringLiteral("4.4.2"), QStringLiteral("4.4.2")},
                        {QStringLiteral("4.5.0"), QStringLiteral("4.5.0")},
                        {QStringLiteral("4.4.10"), QStringLiteral("4.4.10")},
                        {QStringLiteral("4.4"), std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable.toStdString());
        const auto r = runFakeBlender({QStringLiteral("--version")},
                                      {{QStringLiteral("FAKE_BLENDER_VERSION"), row.variable}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(blenderVersion(r.out), row.version);
        const QStringList lines = r.lines();
        // Ends the test on short output, since the checks below read lines by position.
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines[1].startsWith(u'\t')) << lines[1].toStdString();
        // As Blender's: the build lines end it, with no count of checks.
        EXPECT_TRUE(lines.last().startsWith(u'\t')) << lines.last().toStdString();
    }
}

TEST(FakeBlenderProbe, ListsTheInstalledAddOnsByNameAndVersionTriple)
{
    struct Row {
        QString link;
        QString assetPrep;
        std::optional<QString> expectedLink;
        std::optional<QString> expectedAssetPrep;
    };
    // An empty and a null value both count as not installed. The 2.10.0 shows that a part with two
    // digits comes through whole.
    const Row rows[] = {
        {QStringLiteral("1.2.3"), QStringLiteral("1.0.3"), QStringLiteral("1.2.3"), QStringLiteral("1.0.3")},
        {QStringLiteral(""), QStringLiteral("2.10.0"), std::nullopt, QStringLiteral("2.10.0")},
        {QString(), QString(), std::nullopt, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.link.toStdString() + " / " + row.assetPrep.toStdString());
        const auto r = runFakeBlender({QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe},
                                      {{QStringLiteral("FAKE_BLENDER_LINK_VERSION"), row.link},
                                       {QStringLiteral("FAKE_BLENDER_ASSET_PREP_VERSION"), row.assetPrep}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(addonVersion(r.out, QStringLiteral("Quorvel Link")), row.expectedLink);
        EXPECT_EQ(addonVersion(r.out, QStringLiteral("Quorvel Asset Preparation")), row.expectedAssetPrep);
        // Expected in every row, so that a missing add-on of the app is told apart from a probe
        // that listed nothing.
        EXPECT_EQ(addonVersion(r.out, QStringLiteral("Node Wrangler")), QStringLiteral("3.54.0"));
        // Blender's own last line, with no count of checks after it.
        EXPECT_EQ(r.lines().last(), QStringLiteral("Blender quit")) << r.describe();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(FakeBlenderProbe, AnotherProbeExpressionStillListsButWarns)
{
    const auto r = runFakeBlender(
        {QStringLiteral("-b"), QStringLiteral("--python-expr"), QStringLiteral("import addon_utils; print(1)")},
        {{QStringLiteral("FAKE_BLENDER_LINK_VERSION"), QStringLiteral("1.2.0")}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(addonVersion(r.out, QStringLiteral("Quorvel Link")), QStringLiteral("1.2.0"));
    // The warning goes to the error stream, so the output the app reads holds the listing alone.
    EXPECT_TRUE(r.err.contains(QStringLiteral("warning"))) << r.err.toStdString();
}

TEST(FakeBlenderProbe, TheStateFileWinsAndAnUnreadableOneIsAFailLine)
{
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state.json"));
    QFile file(state);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Names only one of the two add-ons. Its 1.3.0 wins over the variable's 1.2.0, while the other
    // add-on, absent from the file, still takes its version from its variable.
    file.write(R"({"quorvel_link": "1.3.0"})");
    // Closed before the run, because bytes still in Qt's buffer would not be there for the other
    // process to read.
    file.close();
    const QMap<QString, QString> env{{QStringLiteral("FAKE_BLENDER_STATE"), state},
                                     {QStringLiteral("FAKE_BLENDER_LINK_VERSION"), QStringLiteral("1.2.0")},
                                     {QStringLiteral("FAKE_BLENDER_ASSET_PREP_VERSION"), QStringLiteral("1.0.3")}};
    auto r = runFakeBlender({QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe}, env);
    EXPECT_EQ(addonVersion(r.out, QStringLiteral("Quorvel Link")), QStringLiteral("1.3.0"));
    EXPECT_EQ(addonVersion(r.out, QStringLiteral("Quorvel Asset Preparation")), QStringLiteral("1.0.3"));

    // Three kinds of unreadable: not JSON, JSON but not an object, and a version with two parts
    // instead of three. Each gives one failure and exit code 1, and the output still ends with
    // Blender's last line.
    for (const QByteArray& bad :
         {QByteArray("{not json"), QByteArray("[1, 2]"), QByteArray(R"({"quorvel_link": "1.3"})")}) {
        SCOPED_TRACE(bad.toStdString());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        file.close();
        r = runFakeBlender({QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe}, env);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.failures().size(), 1) << r.describe();
        EXPECT_EQ(r.lines().last(), QStringLiteral("Blender quit")) << r.describe();
    }
}

// Gives each test a running local service and a state path in a fresh folder. No state file is
// there at the start, so its presence later means that an install was recorded.
class FakeBlenderInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        service->start(0);
        state = dir.filePath(QStringLiteral("state.json"));
        env = {{QStringLiteral("FAKE_BLENDER_STATE"), state}};
    }
    // The URL travels as an argument of its own after "--", where the expression looks it up. A
    // given expression replaces the built one, and packageId is then not used.
    FakeBlenderResult install(const QString& packageId, const QString& url, const QString& expression = {})
    {
        return runFakeBlender({QStringLiteral("-b"),
                               QStringLiteral("--python-expr"),
                               expression.isEmpty() ? installExpression(packageId) : expression,
                               QStringLiteral("--"),
                               url},
                              env);
    }
    QString repository() const { return service->baseUrl() + QStringLiteral("/addons"); }

    QTemporaryDir dir;
    QString state;
    QMap<QString, QString> env;
    std::unique_ptr<localservice::LocalService> service;
};

TEST_F(FakeBlenderInstall, RecordsTheIndexVersionForTheNextProbe)
{
    struct Row {
        QString id;
        QString name;
        QString version;
    };
    // Both rows use the same state file, so the second install runs on a file that already holds
    // the first.
    const Row rows[] = {
        {QStringLiteral("quorvel_link"), QStringLiteral("Quorvel Link"), QStringLiteral("1.2.0")},
        {QStringLiteral("quorvel_asset_prep"), QStringLiteral("Quorvel Asset Preparation"), QStringLiteral("1.0.3")}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        // Probing first shows that the version found afterwards comes from this install and, in
        // the second row, that the first install did not bring it along.
        auto probe = runFakeBlender({QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe}, env);
        EXPECT_EQ(addonVersion(probe.out, row.name), std::nullopt);

        const auto r = install(row.id, repository());
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_TRUE(r.out.contains(QStringLiteral("STATUS Installed \"%1\"").arg(row.id))) << r.describe();
        EXPECT_TRUE(r.failures().isEmpty()) << r.describe();

        probe = runFakeBlender({QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe}, env);
        EXPECT_EQ(addonVersion(probe.out, row.name), row.version) << probe.describe();
    }
}

TEST_F(FakeBlenderInstall, AUrlSplicedIntoTheExpressionIsRefused)
{
    QString spliced = installExpression(QStringLiteral("quorvel_link"));
    // Only the expression changes. The URL is still passed after "--", so the refusal can come
    // only from the URL written into the code.
    spliced.replace(QStringLiteral("sys.argv[sys.argv.index(\"--\") + 1]"), u'"' + repository() + u'"');
    const auto r = install(QStringLiteral("quorvel_link"), repository(), spliced);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.out.contains(QStringLiteral("STATUS Installed")));
    EXPECT_TRUE(r.hasLineStarting(QStringLiteral("FAIL install expression")));
    EXPECT_TRUE(r.err.contains(QStringLiteral("sys.argv"))) << r.err.toStdString();
    // Refused before anything was recorded.
    EXPECT_FALSE(QFile::exists(state));
}

TEST_F(FakeBlenderInstall, FailuresPrintNoSuccessLine)
{
    struct Row {
        const char* name;
        QString url;
        QMap<QString, QString> extra;
        int exitCode;
        QString expected;
    };
    // An error inside the script leaves the exit code at 0, as in the first two rows, so only the
    // output tells that the install failed. A URL of the wrong form is refused with 1.
    const Row rows[] = {
        {"a traceback on request",
         repository(),
         {{QStringLiteral("FAKE_BLENDER_INSTALL_FAIL"), QStringLiteral("1")}},
         0,
         QStringLiteral("Traceback (most recent call last):")},
        {"an unreachable index",
         QStringLiteral("http://127.0.0.1:1/addons"),
         {},
         0,
         QStringLiteral("Error: cannot read")},
        {"plain http off loopback",
         QStringLiteral("http://addons.example/repo"),
         {},
         1,
         QStringLiteral("FAIL repository URL")},
        {"a trailing slash", repository() + u'/', {}, 1, QStringLiteral("FAIL repository URL")},
        {"no URL after --", QString(), {}, 1, QStringLiteral("FAIL repository URL")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row's variables join the shared environment for a single run and are taken out again,
        // so that a forced failure does not reach the next row.
        for (auto it = row.extra.begin(); it != row.extra.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        // A null URL leaves out the "--" as well. Going through install would send the "--" with
        // an empty argument, which is a different case.
        const auto r = row.url.isNull() ? runFakeBlender({QStringLiteral("-b"),
                                                          QStringLiteral("--python-expr"),
                                                          installExpression(QStringLiteral("quorvel_link"))},
                                                         env)
                                        : install(QStringLiteral("quorvel_link"), row.url);
        for (auto it = row.extra.begin(); it != row.extra.end(); ++it) {
            env.remove(it.key());
        }
        EXPECT_EQ(r.exitCode, row.exitCode) << r.describe();
        EXPECT_FALSE(r.out.contains(QStringLiteral("STATUS Installed"))) << r.describe();
        EXPECT_TRUE(r.out.contains(row.expected)) << r.describe();
        // The rows share one path, so this also fails if an earlier row had left a file.
        EXPECT_FALSE(QFile::exists(state));
    }
}

TEST_F(FakeBlenderInstall, AnExpressionMissingAStepFails)
{
    // The other steps stay in place, so the message has to name the one that is gone.
    QString noSave = installExpression(QStringLiteral("quorvel_link"));
    noSave.remove(QStringLiteral("bpy.ops.wm.save_userpref()\n"));
    const auto r = install(QStringLiteral("quorvel_link"), repository(), noSave);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLineStarting(QStringLiteral("FAIL install expression: it lacks save_userpref"))) << r.describe();
}

TEST(FakeBlenderCommandLine, BadInputExitsWithTheUsage)
{
    // Each row has a reason of its own: 70000 is past the highest port, 65535, while 9000 is
    // within range, so that row fails by the value of --what. The probe row is complete but for an
    // argument that no "--" introduces. The last row has no arguments at all.
    const QStringList rows[] = {
        {QStringLiteral("--bogus")},
        {QStringLiteral("-b")},
        {QStringLiteral("-b"), QStringLiteral("--python-expr"), kProbe, QStringLiteral("extra")},
        {QStringLiteral("security-probe")},
        {QStringLiteral("security-probe"), QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("security-probe"),
         QStringLiteral("--port"),
         QStringLiteral("9000"),
         QStringLiteral("--what"),
         QStringLiteral("x")},
        {}};
    for (const QStringList& args : rows) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const auto r = runFakeBlender(args, {});
        // Code 2 with the usage sets a wrong command line apart from a failed check, which exits
        // with 1.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("usage: blender"))) << r.err.toStdString();
    }
}

// An expression that is neither a probe nor an install fails, whereas an altered probe still gets
// its listing and exits with 0.
TEST(FakeBlenderCommandLine, AnyOtherExpressionExitsWithOne)
{
    const auto r = runFakeBlender(
        {QStringLiteral("-b"), QStringLiteral("--python-expr"), QStringLiteral("print('hello')")}, {});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLineStarting(QStringLiteral("FAIL python expression")));
}

TEST(FakeBlenderCommandLine, TheLogFileGetsTheInvocationAndEveryLineAndTheExitCodeCanBeForced)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.log"));
    // This expression alone would exit with 1, so the 7 below shows that the forced code wins over
    // the run's own result.
    const QMap<QString, QString> env{{QStringLiteral("FAKE_BLENDER_LOG"), log},
                                     {QStringLiteral("QUORVEL_APP_PORT"), QStringLiteral("9123")},
                                     {QStringLiteral("FAKE_BLENDER_EXIT_CODE"), QStringLiteral("7")}};
    const auto r = runFakeBlender(
        {QStringLiteral("-b"), QStringLiteral("--python-expr"), QStringLiteral("print('hello')")}, env);
    EXPECT_EQ(r.exitCode, 7);
    // A second run with the same log: the two invocation lines counted at the end show that it
    // adds to the file and does not start it anew.
    runFakeBlender({QStringLiteral("--version")}, env);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Guards the reads of lines[0] that follow.
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("invocation argv=[")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("QUORVEL_APP_PORT=9123"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("cwd=")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Blender quit")));
    EXPECT_EQ(lines.filter(QStringLiteral("invocation ")).size(), 2);
}

} // namespace
} // namespace qh::fakeblender::test
