// The security probe against doubles of the bridge: one that follows the
// loopback rules passes, and each rule broken ends in a FAIL line.

#include "fake_blender_run.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

namespace qh::fakeblender::test {
namespace {

// Builds the argument list for one probe run. The port is read from the bridge double, so the
// double has to exist before this is called. Both uids are passed in either mode; the scene path
// is added only for a run with a save.
QStringList probeArguments(const BridgeDouble& bridge, const SceneFixture& fixture, bool save)
{
    QStringList args{QStringLiteral("security-probe"),
                     QStringLiteral("--port"),
                     QString::number(bridge.port()),
                     QStringLiteral("--composable-uid"),
                     kComposableUid,
                     QStringLiteral("--version-uid"),
                     kVersionUid};
    if (save) {
        args << QStringLiteral("--save") << fixture.scene();
    }
    return args;
}

// One way to break the bridge and what the probe must then print. An empty failures list marks a
// control row, which is held to more: exit code 0, no FAIL line at all and certain ok lines
// present.
struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in the tables must stay without captures.
    void (*breakIt)(BridgeBehaviour&);
    QStringList failures; // FAIL lines it must cause; none: the probe passes
};

// Runs the probe once per row, in order, each time with a new fixture, behaviour and bridge, so
// that a rule broken for one row does not carry over to the next.
void runRows(const std::vector<Row>& rows, bool save)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SceneFixture fixture;
        BridgeBehaviour behaviour;
        // The rule must be broken before the next line makes the bridge from this behaviour.
        row.breakIt(behaviour);
        auto bridge = fixture.bridge(behaviour);
        const auto r = runFakeBlender(probeArguments(*bridge, fixture, save), {}, 60000);
        // A control row is not skipped even if the probe prints this note. GTEST_SKIP returns from
        // runRows, so the rows after the skipped one do not run either; the control row stands
        // first in both tables and has been checked by then.
        if (!row.failures.isEmpty() && r.out.contains(QStringLiteral("note: cannot listen"))) {
            // Ports below 1024 need privileges this machine may not give.
            GTEST_SKIP() << "a push port cannot be watched here:\n" << r.describe();
        }
        EXPECT_EQ(r.exitCode, row.failures.isEmpty() ? 0 : 1) << r.describe();
        // The list is a minimum: a line need only start with the text given, and further FAIL
        // lines in a broken row are accepted.
        for (const QString& failure : row.failures) {
            EXPECT_TRUE(r.hasLineStarting(failure)) << failure.toStdString() << "\n" << r.describe();
        }
        // The named ok lines show that those checks really ran, which exit code 0 without FAIL
        // lines would not prove.
        if (row.failures.isEmpty()) {
            EXPECT_TRUE(r.failures().isEmpty()) << r.describe();
            EXPECT_TRUE(r.hasLine(QStringLiteral("ok refused address 127.0.0.2")));
            EXPECT_TRUE(r.hasLine(QStringLiteral("ok served body of 1 MiB chunked")));
            EXPECT_EQ(r.hasLine(QStringLiteral("ok push reaches the control connection")), save) << r.describe();
        }
    }
}

TEST(FakeBlenderSecurityProbe, FailsOnEachRuleBrokenAndPassesOtherwise)
{
    runRows(
        {
            {"no rule broken", [](BridgeBehaviour&) {}, {}},
            {"a bind to every address",
             [](BridgeBehaviour& b) { b.loopbackOnly = false; },
             {QStringLiteral("FAIL refused address 127.0.0.2")}},
            {"no Host check",
             [](BridgeBehaviour& b) { b.checkHost = false; },
             {QStringLiteral("FAIL refused health Host evil.example:P"),
              QStringLiteral("FAIL refused heartbeat Host none"),
              QStringLiteral("FAIL refused heartbeat Host 127.0.0.1:P.evil.example")}},
            {"an Origin let through",
             [](BridgeBehaviour& b) { b.refuseOrigin = false; },
             {QStringLiteral("FAIL refused heartbeat Origin http://evil.example"),
              QStringLiteral("FAIL refused health Origin")}},
            {"no size limit",
             [](BridgeBehaviour& b) { b.limitBody = false; },
             {QStringLiteral("FAIL refused body over 1 MiB by length"),
              QStringLiteral("FAIL refused body over 1 MiB chunked")}},
            {"a content type refused",
             [](BridgeBehaviour& b) { b.refuseContentTypes = true; },
             {QStringLiteral("FAIL heartbeat with content type text/plain"),
              QStringLiteral("FAIL heartbeat with content type none")}},
            {"an own id refused",
             [](BridgeBehaviour& b) { b.refuseOwnIds = true; },
             {QStringLiteral("FAIL connection with an own id")}},
            {"an unconnected composable refused",
             [](BridgeBehaviour& b) { b.refuseUnconnected = true; },
             {QStringLiteral("FAIL information without a connection"),
              QStringLiteral("FAIL take feed without a connection")}},
            {"a plugin port refused",
             [](BridgeBehaviour& b) { b.refusePluginPorts = true; },
             {QStringLiteral("FAIL connection with plugin port 80"),
              QStringLiteral("FAIL connection with plugin port 70000")}},
        },
        false);
}

// One test, so the rows run one after another: a probe with a save listens
// on fixed ports (80, 1023, 4464) that two probes cannot share.
TEST(FakeBlenderSecurityProbe, WatchesWherePushesGo)
{
    // A port cut to 16 bits loses multiples of 65536: 70000 becomes 70000 - 65536 = 4464, which is
    // why that row expects a FAIL for 4464.
    runRows(
        {
            {"no rule broken", [](BridgeBehaviour&) {}, {}},
            {"a push below 1024",
             [](BridgeBehaviour& b) { b.pushBelow1024 = true; },
             {QStringLiteral("FAIL no push to port 80"), QStringLiteral("FAIL no push to port 1023")}},
            {"ports cut to 16 bits",
             [](BridgeBehaviour& b) { b.cutPortsTo16Bits = true; },
             {QStringLiteral("FAIL no push to L (a port cut to 16 bits)"), QStringLiteral("FAIL no push to port 4464")}},
        },
        true);
}

} // namespace
} // namespace qh::fakeblender::test
