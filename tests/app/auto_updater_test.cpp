/*
 * Exercises the update check against a local service, from the JSON feed to the calls made on the
 * platform updater. The fixture replaces the feed address, the app's own build, the clock and the
 * updater, and the controller under test finds all of them through the container. A test sets the
 * feed's answer first, then runs the check and compares the recorded calls. The last tests cover
 * the feed's value type and the updater that reports an offer through a callback.
 */
#include "app/services/app_cast.h"
#include "app/services/auto_updater_controller.h"
#include "app/services/native_updater.h"
#include "app/services/package_info_provider.h"
#include "core/clock.h"
#include "core/errors.h"

#include "app_test_support.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTest>

namespace qh::app {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Turns the calls into short texts in one list, so a single comparison checks both the arguments
// and their order. The methods finish without suspending.
class RecordingUpdater : public NativeUpdater {
public:
    std::vector<std::string> calls;
    QCoro::Task<void> setFeedUrl(QUrl feed) override
    {
        // Only the path is kept, so the expected text does not depend on the base address of the
        // service.
        calls.push_back("feed " + feed.path().toStdString());
        co_return;
    }
    QCoro::Task<void> setScheduledCheckInterval(std::chrono::seconds interval) override
    {
        calls.push_back("interval " + std::to_string(interval.count()));
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override
    {
        calls.push_back(inBackground ? "check background" : "check foreground");
        co_return;
    }
};

class AutoUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container.overrideWith(updateFeedProvider, [this](core::Ref&) {
            return std::make_unique<UpdateFeed>(UpdateFeed{QUrl(service.baseUrl() + QStringLiteral("/"))});
        });
        container.overrideWith(packageInfoProvider, [this](core::Ref&) {
            // The factory reads ownBuild when the provider is built, not here, so a test can
            // change the field and invalidate the provider to get another build number.
            return std::make_unique<core::PackageInfo>(core::PackageInfo{"Quorvel Hub", "1.0.41", ownBuild});
        });
        container.overrideWith(core::clockProvider, [](core::Ref&) -> std::unique_ptr<core::Clock> {
            // Without the manual mode this clock jumps over waits. The test of the two-second
            // delay replaces it with one it advances by hand.
            return std::make_unique<core::FakeClock>(core::Instant{});
        });
        container.overrideWith(nativeUpdaterProvider,
                               [](core::Ref&) -> std::unique_ptr<NativeUpdater> { return std::make_unique<RecordingUpdater>(); });
        // The cast holds because the override above builds nothing but a RecordingUpdater. Reading
        // it here gives the tests the same object that the controller gets from the container.
        updater = std::static_pointer_cast<RecordingUpdater>(container.read(nativeUpdaterProvider));
    }

    // Declared before the container, so the service is destroyed after it and outlives whatever
    // the container still holds.
    test::LocalServiceRun service;
    std::string ownBuild = "41";
    core::ProviderContainer container;
    std::shared_ptr<RecordingUpdater> updater;
};

TEST_F(AutoUpdaterTest, OnlyANewerFeedBuildHandsTheXmlFeedToTheUpdater)
{
    struct Case {
        const char* name;
        Json appcast;
        std::string own;
        bool offered;
        const char* error; // a part of the failure's message, or nullptr
    };
    // Feed 42 against own 41 is an offer; 41 against 41 and 41 against 45 are not. The last three
    // rows must fail with a message naming the culprit: the JSON number 42 is refused where the
    // text "42" is accepted, a missing key is named, and an unreadable build is quoted.
    const Case cases[] = {
        {"newer", {{"build_version", "1.0.42"}, {"build_number", "42"}}, "41", true, nullptr},
        {"equal", {{"build_version", "1.0.41"}, {"build_number", "41"}}, "41", false, nullptr},
        {"older", {{"build_version", "1.0.41"}, {"build_number", "41"}}, "45", false, nullptr},
        {"a number, not a text", {{"build_version", "1.0.42"}, {"build_number", 42}}, "41", false, "build_number"},
        {"no version", {{"build_number", "42"}}, "41", false, "build_version"},
        {"a build that is no integer", {{"build_version", "x"}, {"build_number", "4x2"}}, "41", false, "4x2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater->calls.clear();
        service.client().send(QStringLiteral("/_test/appcast"), c.appcast);
        ownBuild = c.own;
        // Makes the provider rebuild with this row's own build. Without it the "older" row would
        // still compare 41 with 41 and merely repeat the "equal" one.
        container.invalidate(packageInfoProvider);
        AutoUpdaterController controller(container);
        if (c.error) {
            try {
                test::runTask(controller.initialize());
                // A non-fatal failure, so the remaining rows still run.
                ADD_FAILURE() << "the check did not fail";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            test::runTask(controller.initialize());
        }
        const std::vector<std::string> offered = {"feed /windows/appcast.xml", "interval 0", "check foreground"};
        // Rows that fail are compared too: an unusable feed must leave the updater without a
        // single call.
        EXPECT_EQ(updater->calls, c.offered ? offered : std::vector<std::string>{});
    }
}

TEST_F(AutoUpdaterTest, AFeedThatAnswers404EndsTheCheckWithItsStatus)
{
    // Failing the JSON path is enough to end the check, because the build comparison reads that
    // feed before the XML one is handed over.
    service.client().failNext("/windows/appcast.json", 404, 1, "no feed here");
    AutoUpdaterController controller(container);
    try {
        test::runTask(controller.initialize());
        FAIL() << "the check did not fail";
    } catch (const std::exception& e) {
        const std::string message = e.what();
        // rfind with position 0 matches only at the very start, so this is a starts-with test.
        // Together the three checks fix the order of reason, body and status.
        EXPECT_EQ(message.rfind("reasonPhrase=", 0), 0u) << message;
        EXPECT_NE(message.find("body=no feed here"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("statusCode=404")) << message;
    }
    EXPECT_TRUE(updater->calls.empty());
}

TEST_F(AutoUpdaterTest, TheProviderChecksOnceTwoSecondsAfterItsCreation)
{
    // Has to replace the fixture's clock before the controller's provider is created, since the
    // delay is counted on whichever clock it finds then.
    container.overrideWith(core::clockProvider, [](core::Ref&) -> std::unique_ptr<core::Clock> {
        return std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
    });
    service.client().send(QStringLiteral("/_test/appcast"), {{"build_version", "1.0.42"}, {"build_number", "42"}});
    auto watch = container.watch(autoUpdateControllerProvider);
    auto fake = std::static_pointer_cast<core::FakeClock>(container.read(core::clockProvider));
    fake->advance(1999ms);
    // The check talks to a real local server, so a request started too early would show up only
    // after some real time. Looking at once would pass even then.
    QTest::qWait(100);
    EXPECT_TRUE(updater->calls.empty());
    fake->advance(1ms);
    // One offer makes three calls: feed, interval and check. A second check would bring the list
    // to six.
    ASSERT_TRUE(test::waitUntil([&] { return updater->calls.size() == 3; }));
    // Gives up the watch and takes a new one, to show that the controller survives without a
    // watcher and is not created again.
    watch.reset();
    container.watch(autoUpdateControllerProvider); // kept alive: no second check
    QTest::qWait(100);
    EXPECT_EQ(updater->calls.size(), 3u);
}

TEST(AppCast, ReadsTextsIgnoresExtraKeysAndWritesThemBackInOrder)
{
    // The input puts the number before the version and adds an unknown key. The output drops that
    // key and writes the version first, whatever the input order was.
    const AppCast a = AppCast::fromJson(Json::parse(R"({"extra": 1, "build_number": "7", "build_version": "1.2.0"})"));
    EXPECT_EQ(a, (AppCast{"1.2.0", "7"}));
    EXPECT_EQ(a.toString(), "AppCast(buildVersion: 1.2.0, buildNumber: 7)");
    EXPECT_EQ(a.toJson().dump(), R"({"build_version":"1.2.0","build_number":"7"})");
}

// The updater the app uses: it offers the version of the XML feed and the
// download page, and fetches nothing else.
TEST(UpdateNotice, OffersTheFeedsNewestVersionAndRunsNothing)
{
    test::LocalServiceRun service;
    const QString installer = service.baseUrl() + QStringLiteral("/_files/installer.exe");
    // The feed carries a download address so that the test can prove it is ignored: the offer must
    // name the page given to the notice instead.
    service.client().send(
        QStringLiteral("/_test/appcast"),
        {{"build_version", "1.3.0"}, {"build_number", "42"}, {"download_url", installer.toStdString()}});
    std::vector<UpdateOffer> offers;
    const QUrl page(QStringLiteral("https://example.invalid/download"));
    UpdateNotice notice(page, [&](const UpdateOffer& o) { offers.push_back(o); });
    test::runTask(notice.setFeedUrl(QUrl(service.baseUrl() + QStringLiteral("/windows/appcast.xml"))));
    test::runTask(notice.setScheduledCheckInterval(0s));
    test::runTask(notice.checkForUpdates(false));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0], (UpdateOffer{QStringLiteral("1.3.0"), page}));
    // The service lists the requests it received; a path containing "installer" would mean that
    // the file had been fetched.
    for (const auto& r : service.client().get(QStringLiteral("/_test/requests"))) {
        EXPECT_EQ(r.value("path", std::string()).find("installer"), std::string::npos);
    }
}

TEST(UpdateNotice, ReadsTheNewestItemAndRefusesTextThatIsNoXml)
{
    // The newest item stands in the middle, so taking simply the first or the last one would give
    // 1.1.0 or 1.2.0.
    const QByteArray two = R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
        <item><title>1.1.0</title><enclosure sparkle:version="11" url="a"/></item>
        <item><title>1.4.0</title><enclosure sparkle:version="14" sparkle:shortVersionString="1.4.0" url="b"/></item>
        <item><title>1.2.0</title><enclosure sparkle:version="12" url="c"/></item></channel></rss>)";
    EXPECT_EQ(newestFeedVersion(two), QStringLiteral("1.4.0"));
    // A well-formed feed without items is an ordinary answer, no version, whereas an unclosed
    // document or JSON is an error.
    EXPECT_EQ(newestFeedVersion("<rss><channel></channel></rss>"), std::nullopt);
    EXPECT_THROW(newestFeedVersion("<rss><channel>"), core::FormatError);
    EXPECT_THROW(newestFeedVersion("{\"json\": true}"), core::FormatError);
}

} // namespace
} // namespace qh::app
