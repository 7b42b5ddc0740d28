#include "core/crash_reporter.h"
#include "core/log_format.h"
#include "core/logger.h"

#include "support/log_capture.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qh::core;
using namespace std::chrono_literals;

namespace {

constexpr Logger appFlowLogger{"app_flow"};

struct RecordingTransport : CrashTransport {
    std::vector<std::pair<Dsn, CrashEvent>> sent;
    void send(const Dsn& dsn, const CrashEvent& event) override { sent.emplace_back(dsn, event); }
};

const char* const kValidDsn = "https://0123456789abcdef0123456789abcdef@o42.ingest.example.com/4501";

// Breadcrumbs and the reporter are process-wide: each test starts from an
// empty buffer and leaves reporting off.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initRootLogger();
        CrashReporter::instance().clearBreadcrumbs();
    }
    void TearDown() override
    {
        CrashReporter::instance().start("", nullptr);
        CrashReporter::instance().setMaxBreadcrumbs(CrashReporter::kDefaultMaxBreadcrumbs);
        CrashReporter::instance().clearBreadcrumbs();
    }
};

} // namespace

TEST_F(LoggingTest, EachPublishedRecordBecomesABreadcrumbOfItsMappedLevel)
{
    struct Case {
        LogLevel level;
        std::optional<BreadcrumbLevel> expected; // nullopt: below the root level
    };
    const Case cases[] = {
        {LogLevel::finest, std::nullopt},          {LogLevel::finer, BreadcrumbLevel::debug},
        {LogLevel::fine, BreadcrumbLevel::debug},  {LogLevel::config, BreadcrumbLevel::debug},
        {LogLevel::info, BreadcrumbLevel::info},   {LogLevel::warning, BreadcrumbLevel::warning},
        {LogLevel::severe, BreadcrumbLevel::fatal}, {LogLevel::shout, BreadcrumbLevel::fatal},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(levelName(tc.level)));
        CrashReporter::instance().clearBreadcrumbs();
        appFlowLogger.log(tc.level, "enterDozizeri");
        const auto crumbs = CrashReporter::instance().breadcrumbs();
        if (!tc.expected) {
            EXPECT_TRUE(crumbs.empty());
            continue;
        }
        ASSERT_EQ(crumbs.size(), 1u);
        EXPECT_EQ(crumbs[0].level, *tc.expected);
        EXPECT_EQ(crumbs[0].message, "enterDozizeri");
        EXPECT_EQ(crumbs[0].data, (std::vector<std::pair<std::string, std::string>>{{"logger_name", "app_flow"}}));
    }
}

TEST_F(LoggingTest, LevelNamesAreComparedAsExactUpperCaseTexts)
{
    const std::pair<const char*, BreadcrumbLevel> cases[] = {
        {"INFO", BreadcrumbLevel::info},     {"WARNING", BreadcrumbLevel::warning},
        {"SEVERE", BreadcrumbLevel::fatal},  {"SHOUT", BreadcrumbLevel::fatal},
        {"info", BreadcrumbLevel::debug},    {"Warning", BreadcrumbLevel::debug},
        {" SEVERE", BreadcrumbLevel::debug}, {"CONFIG", BreadcrumbLevel::debug},
        {"", BreadcrumbLevel::debug},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(breadcrumbLevelFor(name), expected);
    }
}

TEST_F(LoggingTest, BreadcrumbSinkRedactsSecrets)
{
    appFlowLogger.warning("GET https://cdn.example.com/a.tar_zst?Signature=abc&Expires=1 failed, "
                          "Authorization: Bearer eyJhbGciOi.eyJzdWIi.c2ln");
    const auto crumbs = CrashReporter::instance().breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].message.find("Signature"), std::string::npos) << crumbs[0].message;
    EXPECT_EQ(crumbs[0].message.find("eyJ"), std::string::npos) << crumbs[0].message;
    EXPECT_NE(crumbs[0].message.find("https://cdn.example.com/a.tar_zst"), std::string::npos);
}

TEST_F(LoggingTest, LazyMessagesAreBuiltOnlyWhenPublished)
{
    int built = 0;
    appFlowLogger.finest([&] {
        ++built;
        return std::string("expensive");
    });
    EXPECT_EQ(built, 0);
    appFlowLogger.finer([&] {
        ++built;
        return std::string("expensive");
    });
    EXPECT_EQ(built, 1);
}

TEST_F(LoggingTest, AHandlerThatLogsDoesNotRecurse)
{
    qh::test::LogCapture capture;
    const auto id = logging::addRootHandler([](const LogRecord&) { appFlowLogger.info("from a handler"); });
    appFlowLogger.info("outer");
    logging::removeRootHandler(id);
    EXPECT_EQ(capture.count(LogLevel::info, "outer"), 1u);
    EXPECT_EQ(capture.count(LogLevel::info, "from a handler"), 0u);
}

TEST_F(LoggingTest, QtMessagesGoIntoTheSameStream)
{
    routeQtMessages();
    qh::test::LogCapture capture;
    qWarning("plain qt warning");
    const QLoggingCategory category("qh.test.category");
    qCCritical(category, "categorised");
    qDebug("qt debug");
    qInstallMessageHandler(nullptr);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].loggerName, "qt");
    EXPECT_EQ(records[0].level, LogLevel::warning);
    EXPECT_EQ(records[1].loggerName, "qh.test.category");
    EXPECT_EQ(records[1].level, LogLevel::severe);
    EXPECT_EQ(records[2].level, LogLevel::fine);
}

TEST_F(LoggingTest, TheBreadcrumbBufferKeepsTheNewest)
{
    CrashReporter::instance().setMaxBreadcrumbs(3);
    for (int i = 1; i <= 5; ++i) {
        appFlowLogger.info("n" + std::to_string(i));
    }
    std::vector<std::string> kept;
    for (const auto& c : CrashReporter::instance().breadcrumbs()) {
        kept.push_back(c.message);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"n3", "n4", "n5"}));
}

TEST_F(LoggingTest, CapturedErrorsCarryTheBreadcrumbsAndAreSentOnlyWithADsn)
{
    auto transport = std::make_shared<RecordingTransport>();
    appFlowLogger.info("before the failure");
    const auto error = std::make_exception_ptr(std::runtime_error("refresh_token=abc123 rejected"));

    CrashReporter::instance().start("", transport);
    EXPECT_FALSE(CrashReporter::instance().captureException(error, "spawn: x"));
    CrashReporter::instance().start("not a dsn", transport);
    EXPECT_FALSE(CrashReporter::instance().captureException(error, "spawn: x"));
    EXPECT_TRUE(transport->sent.empty());

    CrashReporter::instance().start(kValidDsn, transport);
    EXPECT_TRUE(CrashReporter::instance().captureException(error, "spawn: load"));
    ASSERT_EQ(transport->sent.size(), 1u);
    const CrashEvent& event = transport->sent[0].second;
    EXPECT_EQ(transport->sent[0].first.projectId, "4501");
    EXPECT_EQ(event.exceptionType, "std::runtime_error");
    EXPECT_EQ(event.message, "refresh_token=<redacted> rejected");
    EXPECT_EQ(event.context, "spawn: load");
    ASSERT_FALSE(event.breadcrumbs.empty());
    EXPECT_EQ(event.breadcrumbs.back().message, "before the failure");
    EXPECT_EQ(CrashReporter::instance().breadcrumbs().size(), event.breadcrumbs.size())
        << "the breadcrumbs stay for the next report";
}

TEST(DsnTest, OnlyTheDocumentedShapeParses)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {kValidDsn, true},
        {"https://0123456789ABCDEF0123456789abcdef@ingest.example.com:8443/7", true},
        {"http://0123456789abcdef0123456789abcdef@o42.ingest.example.com/4501", false},
        {"http://0123456789abcdef0123456789abcdef@127.0.0.1:8123/3", true},
        {"http://0123456789abcdef0123456789abcdef@localhost:8123/3", true},
        {"http://0123456789abcdef0123456789abcdef@127.0.0.1.example.com/3", false},
        {"ftp://0123456789abcdef0123456789abcdef@127.0.0.1/3", false},
        {"https://0123456789abcdef0123456789abcde@o42.ingest.example.com/4501", false},
        {"https://0123456789abcdef0123456789abcdeg@o42.ingest.example.com/4501", false},
        {"https://0123456789abcdef0123456789abcdef@o42.ingest.example.com/45x1", false},
        {"https://0123456789abcdef0123456789abcdef@o42.ingest.example.com/", false},
        {"https://o42.ingest.example.com/4501", false},
        {"https://0123456789abcdef0123456789abcdef@o42.ingest.example.com/4501/extra", false},
        {"", false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.text);
        const auto dsn = Dsn::parse(tc.text);
        EXPECT_EQ(dsn.has_value(), tc.valid);
        if (dsn) {
            EXPECT_EQ(Dsn::parse(dsn->toString()), dsn);
        }
    }
    EXPECT_TRUE(Dsn::parse(kBuiltInCrashReportDsn)) << "the built-in value has the documented shape";
}

TEST(LogFormatTest, TimedLinesCarryWholeMilliseconds)
{
    EXPECT_EQ(timedLine("cache-load", "cv-42", 3900us), "cache-load cv-42 t=3ms");
    EXPECT_EQ(timedLine("fetch ws", "c-7", 1250ms), "fetch ws c-7 t=1250ms");
    EXPECT_EQ(timingSuffix(0ns), " t=0ms");
}
