// Native crashes of the real program: a crash writes a report into the app's
// folder, and the next start delivers it to the crash-report ingest of the
// local service, with the breadcrumbs of the run that crashed, and removes it.

#include "core/files/path_text.h"
#include "core/files/single_instance_lock.h"
#include "core/native_crash_handler.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>

#include <chrono>
#include <string>
#include <vector>

namespace qh::core::native_crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

class NativeCrashTest : public ::testing::Test {
protected:
    // The program with the home of this test, pointed at the local service;
    // crash reports go to `dsnPort`.
    QProcess* start(const QStringList& arguments, quint16 dsnPort)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), core::toQString(home.path()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), core::toQString(home.sub("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), core::toQString(home.sub("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), core::toQString(home.sub("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The sanitizer's own handlers of fatal signals stay out, so that the
        // app ends as a build without them does: killed by its signal.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty()) {
            asan += QLatin1Char(':');
        }
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"));
        env.insert(QStringLiteral("QH_NO_DIALOGS"), QStringLiteral("1"));
        const QString url = service.baseUrl();
        env.insert(QStringLiteral("QUORVEL_SERVICE_URL"), url);
        env.insert(QStringLiteral("QUORVEL_REALTIME_URL"), url);
        env.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), url.mid(int(std::string_view("http://").size())));
        env.insert(QStringLiteral("QUORVEL_CRASH_REPORT_DSN"),
                   QStringLiteral("http://%1@127.0.0.1:%2/42").arg(QLatin1String(kKey)).arg(dsnPort));
        auto* process = new QProcess;
        runs.emplace_back(process);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(QH_APP_BINARY), arguments);
        EXPECT_TRUE(process->waitForStarted(30000));
        return process;
    }

    quint16 servicePort() const { return quint16(QUrl(service.baseUrl()).port()); }

    // The app's folder of crash reports, once some run made it.
    std::vector<fs::path> reports() const
    {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home.sub("data"), ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == "crash_reports") {
                return pendingReports(it->path());
            }
        }
        return {};
    }

    core::Json envelopes() { return service.client().get(QStringLiteral("/_test/envelopes")); }

    void TearDown() override
    {
        for (auto& p : runs) {
            p->kill();
            p->waitForFinished(30000);
        }
    }

    test::TempHome home;
    test::LocalServiceRun service;
    std::vector<std::unique_ptr<QProcess>> runs;
};

// The event of an envelope, and whether a breadcrumb holds `text`.
const core::Json& eventOf(const core::Json& envelope)
{
    return envelope["items"][0]["payload"];
}

bool hasBreadcrumb(const core::Json& event, const std::string& text)
{
    for (const auto& crumb : event["breadcrumbs"]["values"]) {
        if (crumb.value("message", "").find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(NativeCrashTest, TheNextStartDeliversTheReportWithItsBreadcrumbs)
{
    // While the app crashes, its reports cannot be delivered: a port that
    // refuses connections stands for a service out of reach.
    quint16 refusing = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        refusing = closed.serverPort();
    }
    struct Crash {
        const char* kind;
        const char* type;
        const char* mechanism;
    };
    const std::vector<Crash> crashes{
        {"segv", "SIGSEGV", "signalhandler"},
        {"abort", "SIGABRT", "signalhandler"},
        {"terminate", "std::runtime_error", "terminate"},
    };
    for (std::size_t i = 0; i < crashes.size(); ++i) {
        SCOPED_TRACE(crashes[i].kind);
        QProcess* run = start({QStringLiteral("--crash-for-test"), QString::fromLatin1(crashes[i].kind)}, refusing);
        ASSERT_TRUE(run->waitForFinished(int(test::scaledTimeout(60s).count())));
        EXPECT_EQ(run->exitStatus(), QProcess::CrashExit);
        ASSERT_EQ(reports().size(), i + 1) << "each crash leaves one report";
        EXPECT_TRUE(envelopes().empty());
    }

    start({}, servicePort());
    ASSERT_TRUE(test::waitUntil([&] { return envelopes().size() == crashes.size(); }, 60s));
    const core::Json received = envelopes();
    // The reports go out side by side, so they may arrive in any order: each
    // is found by the breadcrumb its run left last.
    const auto reportOf = [&](const std::string& kind) -> const core::Json* {
        for (const auto& envelope : received) {
            if (hasBreadcrumb(eventOf(envelope), "crashing on purpose: " + kind)) {
                return &envelope;
            }
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < crashes.size(); ++i) {
        SCOPED_TRACE(crashes[i].kind);
        const core::Json* envelope = reportOf(crashes[i].kind);
        ASSERT_NE(envelope, nullptr) << "a report with the run's last breadcrumb";
        EXPECT_EQ((*envelope)["project_id"], "42");
        EXPECT_EQ((*envelope)["sentry_key"], kKey);
        const core::Json& event = eventOf(*envelope);
        const core::Json& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], crashes[i].type);
        EXPECT_EQ(exception["mechanism"]["type"], crashes[i].mechanism);
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
        EXPECT_TRUE(event.contains("release"));
        // Breadcrumbs of the run that crashed, up to the last one before it.
        EXPECT_GT(event["breadcrumbs"]["values"].size(), 1u);
    }
    const core::Json* segv = reportOf(crashes[0].kind);
    ASSERT_NE(segv, nullptr);
    EXPECT_NE(eventOf(*segv)["exception"]["values"][0]["value"].get<std::string>().find("at 0x10"), std::string::npos)
        << "the faulting address";
    EXPECT_TRUE(test::waitUntil([&] { return reports().empty(); }, 30s)) << "a delivered report is removed";
}

// The same program started while it runs: the second start finds the lock,
// says so (no dialog here) and ends by itself, with the first left running.
using SecondStartTest = NativeCrashTest;

TEST_F(SecondStartTest, EndsByItselfWhileTheFirstRuns)
{
    QProcess* first = start({}, servicePort());
    const auto locked = [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home.path(), ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == SingleInstanceLock::kFileName) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test::waitUntil(locked, 60s)) << "the first start takes the lock";
    QProcess* second = start({}, servicePort());
    ASSERT_TRUE(second->waitForFinished(int(test::scaledTimeout(60s).count()))) << "the second start is still running";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
}

// A report is read only when whole: a crash inside the handler, or a file of
// another kind, is no report.
TEST(NativeCrashReportTest, OnlyAWholeReportIsRead)
{
    const std::string whole = "quorvel-native-crash\t1\nkind\tsignal\nsignal\t11\tSIGSEGV\naddress\t0x10\n"
                              "version\t1.2.3\nbuild\t7\ntime\t1700000000000000\nframe\tapp(main+0x1) [0x1]\n"
                              "crumb\t1700000000000000\tinfo\tmain\tline one\\nline two\nend\n";
    const auto event = parseReport(whole);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->exceptionType, "SIGSEGV");
    EXPECT_EQ(event->message, "SIGSEGV (signal 11) at 0x10");
    EXPECT_EQ(event->release, "1.2.3+7");
    ASSERT_EQ(event->breadcrumbs.size(), 1u);
    EXPECT_EQ(event->breadcrumbs[0].message, "line one\nline two");
    EXPECT_EQ(event->breadcrumbs[0].level, BreadcrumbLevel::info);

    // The Windows form: an exception of the unhandled-exception filter in
    // place of the signal.
    const auto windows = parseReport("quorvel-native-crash\t1\nkind\texception\n"
                                     "exception\t0xc0000005\tEXCEPTION_ACCESS_VIOLATION\naddress\t0x10\n"
                                     "version\t1.2.3\nbuild\t7\ntime\t1700000000000000\n"
                                     "frame\tC:\\app\\quorvel-hub.exe+0x1a2b [0x14001a2b]\nend\n");
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->exceptionType, "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(windows->mechanism, "exceptionfilter");
    EXPECT_EQ(windows->message, "EXCEPTION_ACCESS_VIOLATION (exception 0xc0000005) at 0x10");
    ASSERT_EQ(windows->frames.size(), 1u);
    EXPECT_EQ(windows->frames[0], "C:\\app\\quorvel-hub.exe+0x1a2b [0x14001a2b]");

    const std::vector<std::string> broken{
        "",
        whole.substr(0, whole.size() - 4),                                // cut before its end
        whole.substr(0, whole.size() - 1),                                // no last newline
        "quorvel-native-crash\t2\n" + whole.substr(whole.find('\n') + 1), // another version
        "quorvel-native-crash\t1\nkind\tsignal\nend\n",                   // no signal
        "quorvel-native-crash\t1\nkind\tsignal\nsignal\tx\tSIGSEGV\nend\n",
        "quorvel-native-crash\t1\nkind\tterminate\nsurprise\t1\nend\n",
        "quorvel-native-crash\t1\nkind\texception\nend\n", // no exception
        "quorvel-native-crash\t1\nkind\texception\nexception\t5\tEXCEPTION\nend\n",
    };
    for (const auto& text : broken) {
        EXPECT_FALSE(parseReport(text)) << text;
    }
}

} // namespace
} // namespace qh::core::native_crash
