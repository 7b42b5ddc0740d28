// Blender opened on a scene, with the link add-on, against a scripted double
// of the bridge: a faithful double passes, and each way of getting a reply
// wrong ends in a FAIL line and exit code 1.

#include "fake_blender_run.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>

namespace qh::fakeblender::test {
namespace {

// One complete run with the fixture's default settings: exit code 0, no FAIL line, and each
// expected step reported as a whole line.
TEST(FakeBlenderScene, PassesAgainstAFaithfulBridge)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    // Read before the run, because the save during the run replaces the file and the old bytes are
    // needed for the backup comparison.
    const QByteArray before = [&] {
        QFile f(fixture.scene());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const auto r = runFakeBlender({fixture.scene()}, fixture.environment(*bridge));
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
    for (const char* line : {"ok launch arguments",
                             "ok app port",
                             "ok connection id",
                             "ok scene manifest",
                             "ok push listener",
                             "ok health",
                             "ok heartbeat before connecting",
                             "ok connection",
                             "ok heartbeat 1",
                             "ok composable information",
                             "ok take feed",
                             "ok save 1",
                             "ok push 1",
                             "ok pushed \"Updating\""}) {
        EXPECT_TRUE(r.hasLine(QLatin1String(line))) << line << "\n" << r.describe();
    }
    // The process id differs from run to run, so only the start of this line can be checked.
    EXPECT_TRUE(r.hasLineStarting(QStringLiteral("pid ")));
    // The summary must be the last line, and its count of passed checks is left open so that new
    // checks do not break this test.
    EXPECT_TRUE(r.lines().last().endsWith(QStringLiteral("checks ok, 0 failed")));
    // The save behaves as Blender's: the numbered backup holds the old file.
    QFile backup(fixture.scene() + u'1');
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), before);
    QFile scene(fixture.scene());
    ASSERT_TRUE(scene.open(QIODevice::ReadOnly));
    EXPECT_NE(scene.readAll(), before);
}

// Compares the first request of each kind with a stored text, after the placeholders in that text
// are filled with this fixture's ids and scene path.
TEST(FakeBlenderScene, SendsTheRequestsInTheirWireForm)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    const auto r = runFakeBlender({fixture.scene()}, fixture.environment(*bridge));
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const QStringList keys{QStringLiteral("connection_request"),
                           QStringLiteral("heartbeat_request"),
                           QStringLiteral("composable_info_request"),
                           QStringLiteral("composable_save_request"),
                           QStringLiteral("take_feed_request")};
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        QFile file(QStringLiteral(QH_TEST_DATA_DIR "/bridge/requests/") + key + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray expected = file.readAll().trimmed();
        expected.replace("@composable_uid", kComposableUid.toUtf8())
            .replace("@version_uid", kVersionUid.toUtf8())
            .replace("@connection_id", fixture.connectionId.toUtf8())
            .replace("@blend_file_path", fixture.scene().toUtf8());
        QString sent = QString::fromUtf8(bridge->firstRequests().value(key));
        // The push port is the add-on's own choice.
        sent.replace(QRegularExpression(QStringLiteral("\"plugin_port\":\\d+")),
                     QStringLiteral("\"plugin_port\":49152"));
        // The comparison is on text, not on parsed JSON, so key order, spacing and number format
        // all count.
        EXPECT_EQ(sent.toStdString(), expected.toStdString());
    }
}

// One way to make a run fail. A row either bends a reply through fault or changes the child's
// expectations through environment; the unused part stays empty.
struct FaultRow {
    const char* name;
    ReplyFault fault;
    QMap<QString, QString> environment;
    const char* failure; // start of the FAIL line it must cause
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.name;
}

class FakeBlenderSceneFault : public ::testing::TestWithParam<FaultRow> {};

// Runs the child once per row of kFaults, with the row's fault or variables laid over the
// fixture's defaults, and expects both the exit code and the matching FAIL line.
TEST_P(FakeBlenderSceneFault, EndsInAFailLineAndExitCodeOne)
{
    const FaultRow& row = GetParam();
    SceneFixture fixture;
    BridgeBehaviour behaviour;
    // An empty reply name marks a row that works through the environment alone, so the double
    // stays faithful.
    if (!row.fault.reply.isEmpty()) {
        behaviour.faults.push_back(row.fault);
    }
    auto bridge = fixture.bridge(behaviour);
    QMap<QString, QString> env = fixture.environment(*bridge);
    // Inserting replaces the fixture's value for the same name: OtherTakeCount turns the expected
    // 2 takes into 3, while the double still serves 2.
    for (auto it = row.environment.begin(); it != row.environment.end(); ++it) {
        env.insert(it.key(), it.value());
    }
    const auto r = runFakeBlender({fixture.scene()}, env);
    // Without this check, a run that failed for some other reason could pass for a detected fault
    // that was never sent.
    EXPECT_TRUE(bridge->unusedFaults().isEmpty()) << "the fault was never served";
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_TRUE(r.hasLineStarting(QString::fromUtf8(row.failure))) << r.describe();
}

// Builds a fault that swaps one piece of text in the named reply, and leaves the content type and
// the Content-Length header as they are.
ReplyFault replaced(const char* reply, const char* find, const char* replace)
{
    return {QString::fromLatin1(reply), find, replace, {}, false};
}

// The search texts follow the replies' exact spelling, so a change in key order or spacing there
// means changing these rows too. For example, IntegerReal turns 1.0 into 1, and
// RealWhereAnIntegerBelongs turns 30 into 30.0: equal in value but different in type. A failure
// text that stops after the check's name accepts any reason; a longer one also pins the reason.
// The hub version row needs the R"x( delimiter because its text contains )" itself, which would
// end a plain raw string early.
const FaultRow kFaults[] = {
    {"KeyOutOfOrder",
     replaced("info", R"("composable_name":"Demo Scene","backend_content_version":3)",
              R"("backend_content_version":3,"composable_name":"Demo Scene")"),
     {},
     "FAIL composable information: data.info_result.composable_name: key out of order"},
    {"IntegerReal",
     replaced("feed", R"("exposure_scale_value":1.0)", R"("exposure_scale_value":1)"),
     {},
     "FAIL take feed"},
    {"NullOptional",
     replaced("feed", R"("composable_version_take_clip_frame_count":120)",
              R"("composable_version_take_clip_frame_count":null)"),
     {},
     "FAIL take feed"},
    {"SixFractionDigitsWithoutMicroseconds", replaced("info", ".678Z", ".678000Z"), {}, "FAIL composable information"},
    {"WrongContentType",
     {QStringLiteral("info"), {}, {}, "application/json", false},
     {},
     "FAIL composable information: content type"},
    {"NoContentLength",
     {QStringLiteral("feed"), {}, {}, {}, true},
     {},
     "FAIL take feed: the reply has no Content-Length"},
    {"UnsortedTakes", replaced("feed", R"("sequence_number":3,)", R"("sequence_number":9,)"), {}, "FAIL take feed"},
    {"WrongHeartbeatText", replaced("heartbeat", ":heartbeat:", ":heartbeat"), {}, "FAIL heartbeat 1"},
    {"MissingTakeFile", replaced("feed", "frame_000000.exr", "frame_000001.exr"), {}, "FAIL take feed"},
    {"WrongPushEnvelope",
     replaced("push", R"("key":"composable_version_updated_notifier")", R"("key":"composable_version_updated")"),
     {},
     "FAIL push 1"},
    {"PushContentType", {QStringLiteral("push"), {}, {}, "text/plain", false}, {}, "FAIL push 1"},
    {"HubVersionWithoutBuild",
     replaced("connection", R"x("hub_version":"1.4.2 (57)")x", R"x("hub_version":"1.4.2")x"),
     {},
     "FAIL connection: hub_version"},
    {"MissingKey", replaced("connection", R"(,"connection_id":"@connection_id")", ""), {}, "FAIL connection"},
    {"RelativePathLeavingTheScene",
     replaced("feed", R"("//light_captures/)", R"("//../light_captures/)"),
     {},
     "FAIL take feed"},
    {"UpdatingForASettledVersion",
     replaced("info", R"("updating":false)", R"("updating":true)"),
     {},
     "FAIL composable information"},
    {"ErrorOnAnAcceptedSave",
     replaced("save", R"({"success":true})", R"({"success":true,"error_message":"x"})"),
     {},
     "FAIL save 1"},
    {"MalformedJson",
     replaced("info", R"("jdi_key":"ComposableJdi"})", R"("jdi_key":"ComposableJdi")"),
     {},
     "FAIL composable information: the body is not JSON"},
    {"DuplicateKey",
     replaced("info", R"("updating":false)", R"("updating":false,"updating":false)"),
     {},
     "FAIL composable information: the body is not JSON"},
    {"RealWhereAnIntegerBelongs", replaced("feed", R"("frame_rate":30)", R"("frame_rate":30.0)"), {}, "FAIL take feed"},
    {"EnumAsABareText",
     replaced("feed", R"("take_type":{"value":"ar_still"})", R"("take_type":"ar_still")"),
     {},
     "FAIL take feed"},
    {"AcceptedWhereARefusalIsExpected",
     {},
     {{QStringLiteral("FAKE_BLENDER_EXPECT_SAVE"), QStringLiteral("failure")}},
     "FAIL save 1"},
    {"ResultWhereAnErrorIsExpected",
     {},
     {{QStringLiteral("FAKE_BLENDER_EXPECT_INFO"), QStringLiteral("error")}},
     "FAIL composable information"},
    {"OtherTakeCount",
     {},
     {{QStringLiteral("FAKE_BLENDER_EXPECT_TAKES"), QStringLiteral("3")}},
     "FAIL take feed: 2 takes, not 3"},
    {"PushNeverSent",
     {},
     {{QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"), QStringLiteral("Creating Delta,Testing Scene")}},
     "FAIL pushed \"Testing Scene\": never arrived"},
};

// The row's name becomes the last part of the test's name, so it must be unique and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Faults, FakeBlenderSceneFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// Uses the same fault as the MissingTakeFile row, where it causes a failure. With file checks off,
// the run must pass although the feed names the other frame.
TEST(FakeBlenderScene, FileChecksCanBeTurnedOff)
{
    SceneFixture fixture;
    BridgeBehaviour behaviour;
    behaviour.faults.push_back(replaced("feed", "frame_000000.exr", "frame_000001.exr"));
    auto bridge = fixture.bridge(behaviour);
    QMap<QString, QString> env = fixture.environment(*bridge);
    env.insert(QStringLiteral("FAKE_BLENDER_NO_FILE_CHECKS"), QStringLiteral("1"));
    const auto r = runFakeBlender({fixture.scene()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
}

// Covers what the child checks before it connects: arguments, port, connection id and manifest.
// Each row spoils one of them and must produce that check's FAIL line.
TEST(FakeBlenderScene, ChecksTheLaunch)
{
    // The name is only used for the trace, so it may contain spaces, unlike those in kFaults. A
    // null manifest means that the file is removed.
    struct Row {
        const char* name;
        QMap<QString, QString> environment;
        QByteArray manifest;
        bool extraArgument;
        const char* failure;
    };
    // The same bytes the fixture writes by itself, kept here so that the bad manifests can be
    // derived from them.
    const QByteArray good = "composable_uid: \"" + kComposableUid.toUtf8() + "\"\nversion_uid: \""
                            + kVersionUid.toUtf8() + "\"\nversion: \"0.0.1\"";
    // Each value is wrong in one respect only. 0x2328 is 9000, a usable port number, so just the
    // notation is wrong. The version-1 id has a third group starting with 1, where the ids from
    // createUuid have a 4. In the "no port" row, the null QString replaces the fixture's port and
    // makes runFakeBlender remove the variable. Rows that alter good work on a copy, since
    // QByteArray::replace changes the array in place.
    const Row rows[] = {
        {"a port not in decimal",
         {{QStringLiteral("QUORVEL_APP_PORT"), QStringLiteral("0x2328")}},
         good,
         false,
         "FAIL app port"},
        {"no port", {{QStringLiteral("QUORVEL_APP_PORT"), QString()}}, good, false, "FAIL app port"},
        {"a version-1 id",
         {{QStringLiteral("QUORVEL_APP_CONNECTION_ID"), QStringLiteral("6fa459ea-ee8a-1ca4-894e-db77e160355e")}},
         good,
         false,
         "FAIL connection id"},
        {"an id in braces",
         {{QStringLiteral("QUORVEL_APP_CONNECTION_ID"), QStringLiteral("{3b0f8a52-6a7e-4c1d-9b8e-2f4d6c8a0b1e}")}},
         good,
         false,
         "FAIL connection id"},
        {"a manifest with a final line feed", {}, good + '\n', false, "FAIL scene manifest"},
        {"a manifest in another order",
         {},
         "version_uid: \"v\"\ncomposable_uid: \"c\"\nversion: \"0.0.1\"",
         false,
         "FAIL scene manifest"},
        {"a manifest with another version",
         {},
         QByteArray(good).replace("0.0.1", "0.0.2"),
         false,
         "FAIL scene manifest"},
        {"unquoted values",
         {},
         QByteArray(good).replace("\"" + kComposableUid.toUtf8() + "\"", kComposableUid.toUtf8()),
         false,
         "FAIL scene manifest"},
        {"a second argument", {}, good, true, "FAIL launch arguments"},
        {"no manifest", {}, QByteArray(), false, "FAIL scene manifest: cannot read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture for each row keeps one row's manifest and saved scene from reaching the
        // next.
        SceneFixture fixture;
        // Tests for null, not for empty: an empty but non-null array would be written as an empty
        // manifest, which is a different case from a missing one.
        if (row.manifest.isNull()) {
            QFile::remove(fixture.root() + QStringLiteral("/scene/scene.yaml"));
        } else {
            fixture.writeManifest(row.manifest);
        }
        auto bridge = fixture.bridge();
        QMap<QString, QString> env = fixture.environment(*bridge);
        for (auto it = row.environment.begin(); it != row.environment.end(); ++it) {
            env.insert(it.key(), it.value());
        }
        QStringList args{fixture.scene()};
        if (row.extraArgument) {
            args.append(QStringLiteral("--factory-startup"));
        }
        const auto r = runFakeBlender(args, env);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_TRUE(r.hasLineStarting(QString::fromLatin1(row.failure))) << r.describe();
        // The double is running and faithful here, so a missing connection line shows that the
        // child stopped because of the launch check.
        EXPECT_FALSE(r.hasLine(QStringLiteral("ok connection"))) << "a bad launch connects nothing";
    }
}

// With connecting switched off, the manifest is still checked but not even the health request is
// reported.
TEST(FakeBlenderScene, ConnectsNothingWhenAskedNotTo)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    QMap<QString, QString> env = fixture.environment(*bridge);
    env.insert(QStringLiteral("FAKE_BLENDER_CONNECT"), QStringLiteral("0"));
    env.insert(QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("0.5"));
    // Without a connection no push can arrive, and an expected push that never arrives counts as a
    // failure, as the PushNeverSent row shows.
    env.remove(QStringLiteral("FAKE_BLENDER_EXPECT_PUSHES"));
    const auto r = runFakeBlender({fixture.scene()}, env);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok scene manifest")));
    EXPECT_FALSE(r.hasLineStarting(QStringLiteral("ok health")));
}

// SIGTERM must lead to an orderly end with the summary line and exit code 0, not to a crash exit.
TEST(FakeBlenderScene, EndsSoonAfterSigterm)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    QMap<QString, QString> env = fixture.environment(*bridge);
    // Removes the time limit, so that the end of the run can be put down to the signal.
    env.remove(QStringLiteral("FAKE_BLENDER_SECONDS"));
    // The callback only arms a timer; it fires later, inside runFakeBlender's event loop. With the
    // signal sent after about 1.5 s, the 5 s limit below leaves some 3.5 s for the shutdown, far
    // from the 20 s timeout.
    const auto r = runFakeBlender(
        {fixture.scene()}, env, 20000, [](QProcess& p) { QTimer::singleShot(1500, &p, [&p] { p.terminate(); }); });
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsedMs, 5000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.lines().last().endsWith(QStringLiteral("checks ok, 0 failed"))) << r.describe();
}

// The child has no time limit of its own here, so giving up on the bridge is what must end it.
TEST(FakeBlenderScene, EndsAfterTenSecondsOfAnUnreachableBridge)
{
    SceneFixture fixture;
    // The double is needed only to build the environment; its port is replaced below.
    auto bridge = fixture.bridge();
    QMap<QString, QString> env = fixture.environment(*bridge);
    env.remove(QStringLiteral("FAKE_BLENDER_SECONDS"));
    // A port held but not listening: nothing answers there, and no other
    // test can take it meanwhile.
    QTcpSocket held;
    // Port 0 lets the system pick a free one, which localPort then reports. The socket must stay
    // in scope until the run is over to keep the port taken.
    ASSERT_TRUE(held.bind(QHostAddress::LocalHost, 0));
    env.insert(QStringLiteral("QUORVEL_APP_PORT"), QString::number(held.localPort()));
    const auto r = runFakeBlender({fixture.scene()}, env, 30000);
    EXPECT_FALSE(r.timedOut);
    // The child gives up after 10 s. The lower bound allows half a second of timing slack, and the
    // upper one leaves 6 s for startup and shutdown on a slow machine.
    EXPECT_GE(r.elapsedMs, 9500);
    EXPECT_LT(r.elapsedMs, 16000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLineStarting(QStringLiteral("FAIL health: no answer within 5 s"))) << r.describe();
    EXPECT_TRUE(r.hasLine(QStringLiteral("FAIL bridge: unreachable for 10 s"))) << r.describe();
}

// Checks that a signal alone triggers a save.
TEST(FakeBlenderScene, SavesOnSigusr1)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    QMap<QString, QString> env = fixture.environment(*bridge);
    // With the scheduled save removed, "ok save 1" can only come from the signal.
    env.remove(QStringLiteral("FAKE_BLENDER_SAVE"));
    env.remove(QStringLiteral("FAKE_BLENDER_SAVE_TOUCH"));
    env.insert(QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("3"));
    const auto r = runFakeBlender({fixture.scene()}, env, 20000, [](QProcess& p) {
        // 1.2 s gives the child time to start and connect, and leaves about 1.8 s of its 3 s run
        // for the save. QProcess has no call for this signal, hence the plain kill.
        QTimer::singleShot(1200, &p, [&p] { ::kill(pid_t(p.processId()), SIGUSR1); });
    });
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok save 1"))) << r.describe();
    // The backup's name is the scene's path with a 1 added, scene.blend1, and its presence shows
    // that the file on disk was really saved.
    EXPECT_TRUE(QFile::exists(fixture.scene() + u'1'));
}

// The child falls silent after 0.5 s, then has to report both a heartbeat after the silence and a
// new connection.
TEST(FakeBlenderScene, ReconnectsAfterItsConnectionExpired)
{
    SceneFixture fixture;
    auto bridge = fixture.bridge();
    QMap<QString, QString> env = fixture.environment(*bridge);
    env.insert(QStringLiteral("FAKE_BLENDER_SILENT_AFTER"), QStringLiteral("0.5"));
    // Longer than the fixture's 3 s, because the silence, the expiry and the reconnection must all
    // fit into one run.
    env.insert(QStringLiteral("FAKE_BLENDER_SECONDS"), QStringLiteral("7.5"));
    const auto r = runFakeBlender({fixture.scene()}, env, 30000);
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok heartbeat after silence"))) << r.describe();
    EXPECT_TRUE(r.hasLine(QStringLiteral("ok reconnection"))) << r.describe();
}

} // namespace
} // namespace qh::fakeblender::test
