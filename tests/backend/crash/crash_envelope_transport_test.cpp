/*
 * Sends crash reports through the real transport to a local HTTP service and reads back what
 * arrived. An exception goes from a spawned task or a direct capture to the process-wide
 * CrashReporter, which hands the event to the transport; the transport posts an envelope and emits
 * finished with the outcome. Tests wait for that signal before they ask the service for its
 * envelopes. The reporter and its breadcrumbs outlive a single test, so the fixture resets them
 * before and after.
 */
#include "backend/crash/crash_envelope_transport.h"

#include "core/crash_reporter.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/spawn.h"

#include "local_service.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <QCoroNetworkReply>
#include <QCoroTimer>

#include <memory>
#include <stdexcept>

namespace qh::backend::crash {
namespace {

using core::Json;
using namespace std::chrono_literals;

// This name reappears as logger_name in the breadcrumb data checked below.
constexpr core::Logger jobsLogger{"processing_jobs"};

const char* const kKey = "0123456789abcdef0123456789abcdef";

// The short sleep makes the exception surface after spawn() has returned, as in a real background
// task. Its text carries a signed URL and a mail address, which must not reach the report.
QCoro::Task<void> failsWithASecret()
{
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("GET https://cdn.example.com/take.mp4?Signature=sig-SECRET-1 failed for ann@example.com");
}

class CrashEnvelopeTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        // Port 0 lets the system pick a free port, so the DSN can be built only after the start,
        // from the authority that includes the chosen port.
        service->start(0);
        dsn = "http://" + std::string(kKey) + "@" + QUrl(service->baseUrl()).authority().toStdString() + "/42";
        core::initRootLogger();
        core::CrashReporter::instance().clearBreadcrumbs();
    }

    void TearDown() override
    {
        core::CrashReporter::instance().start("", nullptr);
        core::CrashReporter::instance().clearBreadcrumbs();
    }

    Json call(QByteArray method, const QString& path, const Json& body = nullptr)
    {
        // The lambda captures nothing and takes its arguments by value, because a coroutine copies
        // its parameters into its frame but would reach captures through the lambda object.
        auto run = [](QNetworkAccessManager* nam, QByteArray verb, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            std::unique_ptr<QNetworkReply> reply(nam->sendCustomRequest(req, verb, bytes));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer = test::runTask(run(&nam, method, QUrl(service->baseUrl() + path),
                                                    body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump())));
        // With exceptions turned off, an answer that is not JSON gives a discarded value and does
        // not throw.
        return Json::parse(answer.begin(), answer.end(), nullptr, false);
    }

    Json envelopes() { return call("GET", QStringLiteral("/_test/envelopes")); }

    QNetworkAccessManager nam;
    std::unique_ptr<localservice::LocalService> service;
    std::string dsn;
};

TEST_F(CrashEnvelopeTransportTest, AFailedBackgroundTaskArrivesWithItsBreadcrumbsAndNoSecrets)
{
    auto transport = std::make_shared<CrashEnvelopeTransport>();
    // The spy is attached before the transport is in use, so the signal cannot be missed.
    QSignalSpy finished(transport.get(), &CrashEnvelopeTransport::finished);
    core::CrashReporter::instance().start(dsn, transport);

    jobsLogger.info("polling https://api.example.com/jobs?token=tok-SECRET-2");
    // A crumb added by hand skips the log path's redaction: sending redacts again.
    core::CrashReporter::instance().addBreadcrumb(
        {"Authorization: Bearer abc.SECRET3.def", core::BreadcrumbLevel::warning, {{"logger_name", "auth"}}, {}});
    core::spawn(failsWithASecret(), "refresh jobs", jobsLogger);

    ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    const Json all = envelopes();
    ASSERT_EQ(all.size(), 1u) << all.dump();
    const Json& report = all[0];
    EXPECT_EQ(report["project_id"], "42");
    EXPECT_EQ(report["sentry_key"], kKey);
    EXPECT_EQ(report["content_type"], "application/x-sentry-envelope");
    ASSERT_EQ(report["items"].size(), 1u);
    const Json& item = report["items"][0];
    EXPECT_EQ(item["header"]["type"], "event");
    const Json& event = item["payload"];
    ASSERT_TRUE(event.is_object()) << item.dump();
    // The envelope header and the event inside it must carry the same id, written as 32 characters
    // without dashes.
    EXPECT_EQ(event["event_id"], report["header"]["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(report["header"]["dsn"], dsn);
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["extra"]["context"], "spawn: refresh jobs");
    const Json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "std::runtime_error");
    // Only the part before the query is looked for, since the signature after it has to be gone.
    EXPECT_NE(exception["value"].get<std::string>().find("GET https://cdn.example.com/take.mp4"), std::string::npos);
    EXPECT_EQ(exception["mechanism"]["handled"], false);

    const Json& crumbs = event["breadcrumbs"]["values"];
    // Searches by part of the message, as redaction may change the rest, and returns a null Json
    // when nothing matches, which callers test for.
    auto crumbOf = [&](const std::string& part) -> Json {
        for (const Json& c : crumbs) {
            if (c["message"].get<std::string>().find(part) != std::string::npos) {
                return c;
            }
        }
        return nullptr;
    };
    const Json polling = crumbOf("polling https://api.example.com/jobs");
    ASSERT_FALSE(polling.is_null()) << crumbs.dump();
    EXPECT_EQ(polling["level"], "info");
    EXPECT_EQ(polling["data"], (Json{{"logger_name", "processing_jobs"}}));
    EXPECT_EQ(crumbOf("Authorization")["level"], "warning");
    // The failure of the task is itself logged, and that line is already among the breadcrumbs of
    // the report it leads to.
    const Json failed = crumbOf("refresh jobs failed");
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["level"], "fatal");

    // The complete report is searched, so a leak in any field counts. "SECRET" covers all three
    // planted values: the signature, the token in the polled URL and the bearer value.
    const std::string text = report.dump();
    for (const char* secret : {"SECRET", "ann@example.com"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

TEST_F(CrashEnvelopeTransportTest, AReportTheServiceDoesNotTakeIsDropped)
{
    struct Case {
        const char* name;
        Json rule;
        const char* hook;
    };
    const Case cases[] = {
        {"no answer within the time-out", {{"path", "/api/42/envelope/"}, {"ms", 20000}}, "/_test/hold-next"},
        {"the ingest refuses it", {{"path", "/api/42/envelope/"}, {"status", 429}}, "/_test/fail-next"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        call("POST", QStringLiteral("/_test/reset"));
        call("POST", QString::fromUtf8(tc.hook), tc.rule);
        // The time-out is 300 ms, the service holds its answer for 20 s and the test waits at most
        // 10 s, so in the first case finished can only come from the transport giving up.
        auto transport = std::make_shared<CrashEnvelopeTransport>(300ms);
        QSignalSpy finished(transport.get(), &CrashEnvelopeTransport::finished);
        core::CrashReporter::instance().start(dsn, transport);
        // True here means only that the reporter accepted the exception. Whether it was delivered
        // is known later, through finished, which carries false in both cases.
        EXPECT_TRUE(core::CrashReporter::instance().captureException(
            std::make_exception_ptr(std::runtime_error("boom")), "spawn: x"));
        // Well before the held answer would come.
        ASSERT_TRUE(test::waitUntil([&] { return !finished.isEmpty(); }, 10s));
        EXPECT_FALSE(finished.takeFirst().at(0).toBool());
        EXPECT_TRUE(envelopes().empty());
        core::CrashReporter::instance().start("", nullptr);
    }
}

TEST(CrashEnvelopeTest, TheEndpointAndTheAuthorisationComeFromTheDsn)
{
    const auto dsn = core::Dsn::parse("https://" + std::string(kKey) + "@o7.ingest.example.com/4501");
    ASSERT_TRUE(dsn);
    // The project number moves from the end of the DSN into the path, 4501 giving
    // /api/4501/envelope/. The key leaves the URL and travels in the authorisation header instead.
    EXPECT_EQ(envelopeUrl(*dsn).toString(), QStringLiteral("https://o7.ingest.example.com/api/4501/envelope/"));
    const QByteArray auth = authHeader(*dsn);
    EXPECT_TRUE(auth.startsWith("Sentry sentry_version=7, ")) << auth.constData();
    EXPECT_TRUE(auth.endsWith(QByteArray(", sentry_key=") + kKey)) << auth.constData();
}

} // namespace
} // namespace qh::backend::crash
