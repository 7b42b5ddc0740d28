/*
 * Runs the version check and the wall that blocks the window, with each input under the test's
 * control. A test puts a remote configuration state, and the version controller weighs its minimum
 * against the build number and the number kept in the preferences. The outcome is read back from
 * the controller's state, the stored number, the cache box and, in the wall tests, the widget
 * itself. The build number sits behind a provider, so a test changes it, invalidates that provider
 * and only then puts the configuration that starts the check.
 */
#include "app/services/min_version_wall.h"
#include "app/services/package_info_provider.h"
#include "app/services/remote_config_controller.h"
#include "app/services/remote_config_repository.h"
#include "app/services/version_controller.h"
#include "backend/graphql/box_store.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/storage_repository.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"

#include "app_test_support.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace qh::app {
namespace {

using backend::graphql::DataSource;
using core::Json;

// A remote configuration whose state the test sets; it never fetches.
class SetConfig : public RemoteConfigController {
public:
    SetConfig() : RemoteConfigController(nullptr, [] { return std::string("{}"); }, {}) {}
    void put(RemoteConfigState s) { setState(std::move(s)); }
};

// The source defaults to network because only a network answer starts the check; the cache case
// passes its source explicitly.
RemoteConfigLoaded loaded(Json entries, DataSource source = DataSource::network)
{
    return RemoteConfigLoaded{5, Json::object(), source, std::move(entries)};
}

// Swaps the configuration, preferences, package info and storage providers for ones the test can
// set and inspect. The overrides capture this fixture, so they see later changes to its members.
class VersionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The overrides come before the first read below, so nothing is built from the real
        // providers.
        container.overrideWith(remoteConfigStateProvider,
                               [](core::Ref&) -> std::unique_ptr<RemoteConfigController> {
                                   return std::make_unique<SetConfig>();
                               });
        container.overrideWith(core::preferencesSourceProvider, [this](core::Ref&) {
            // The source shares the fixture's preferences object, which lets a test seed a number
            // and read back what the controller wrote.
            return std::make_unique<core::PreferencesSource>(preferences);
        });
        container.overrideWith(packageInfoProvider, [this](core::Ref&) {
            // build is read when the package info is created, not on later reads, so a new value
            // counts only after packageInfoProvider is invalidated.
            return std::make_unique<core::PackageInfo>(core::PackageInfo{"Quorvel Hub", "2.0.1", build});
        });
        container.overrideWith(backend::graphql::storageRepositoryProvider, [this](core::Ref&) {
            auto repository = std::make_unique<backend::graphql::StorageRepository>();
            repository->initialize(home.sub("graphql_cache"));
            return repository;
        });
        // One seeded entry makes a cache clear visible: the box holds 1 entry before it and 0
        // after.
        box().put("Query:GetSomething{}", Json{{"kept", true}});
        // The unchecked downcast holds only because the override above creates a SetConfig.
        config = std::static_pointer_cast<SetConfig>(container.read(remoteConfigStateProvider));
    }

    backend::graphql::BoxStore& box()
    {
        return container.read(backend::graphql::storageRepositoryProvider)->graphqlCacheBox();
    }

    // Waits for a decision for up to 300 ms and returns whatever state is there. The result of the
    // wait is ignored on purpose: tests that expect no decision use the timeout and get
    // uninitialized back.
    VersionControllerState settle()
    {
        test::waitUntil([&] {
            return container.read(versionControllerStateProvider)->state() != VersionControllerState::uninitialized;
        }, std::chrono::milliseconds(300));
        return container.read(versionControllerStateProvider)->state();
    }

    test::TempHome home;
    std::shared_ptr<core::InMemoryPreferences> preferences = std::make_shared<core::InMemoryPreferences>();
    std::string build = "121";
    // Declared after home, preferences and build, so it is destroyed before the members its
    // overrides use.
    core::ProviderContainer container;
    std::shared_ptr<SetConfig> config;
};

// A build below the minimum is refused and leaves record and cache alone. Any other build passes,
// and only one newer than the record, or without a record, writes its number and clears the cache:
// 121 over 119 stores 121 and clears, while 121 over 125 keeps 125 and the cache.
TEST_F(VersionTest, BuildMinimumAndStoredNumberDecideTheWallTheRecordAndTheCacheClear)
{
    struct Case {
        const char* name;
        std::string build;
        const char* minimum; // nullptr: no usable value
        std::optional<std::int64_t> stored;
        VersionControllerState expected;
        std::optional<std::int64_t> storedAfter;
        bool cleared;
    };
    using S = VersionControllerState;
    const Case cases[] = {
        {"below the minimum", "120", "121", std::nullopt, S::unSupportedVersion, std::nullopt, false},
        {"below, with a record", "120", "121", 119, S::unSupportedVersion, 119, false},
        {"equal passes, first run", "121", "121", std::nullopt, S::supportedVersion, 121, true},
        {"updated", "121", "121", 119, S::supportedVersion, 121, true},
        {"older build over a newer one", "121", "100", 125, S::supportedVersion, 125, false},
        {"same build again", "121", "121", 121, S::supportedVersion, 121, false},
        {"no minimum in the configuration", "121", nullptr, 121, S::supportedVersion, 121, false},
        {"a minimum that is no number", "121", "soon", 121, S::supportedVersion, 121, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build = c.build;
        // Drops the package info built for the previous case, which would still carry the old
        // build number.
        container.invalidate(packageInfoProvider);
        // The preferences live through the whole loop, so the previous case's record has to go
        // first.
        preferences->remove(core::prefkeys::kAppVersion);
        if (c.stored) {
            preferences->setInt(core::prefkeys::kAppVersion, *c.stored);
        }
        // An earlier case may have cleared the box, and without an entry a clear could not be told
        // from no clear.
        box().put("Query:GetSomething{}", Json{{"kept", true}});
        Json entries = Json::object();
        if (c.minimum) {
            entries["windows_minimum_app_version"] = c.minimum;
        }
        config->put(loaded(entries));
        EXPECT_EQ(toString(settle()), toString(c.expected));
        EXPECT_EQ(preferences->getInt(core::prefkeys::kAppVersion), c.storedAfter);
        EXPECT_EQ(box().size() == 0, c.cleared);
        // Takes the configuration back so that the next settle() does not return at once with this
        // case's decision.
        config->put(RemoteConfigUninitialized{});
    }
}

// The minimum of 999 lies far above build 121, so a check that wrongly ran would report an
// unsupported version instead of staying uninitialized.
TEST_F(VersionTest, OnlyANetworkAnswerStartsTheCheck)
{
    const RemoteConfigState states[] = {
        RemoteConfigUninitialized{},
        RemoteConfigDefaultsLoaded{Json{{"windows_minimum_app_version", "999"}}},
        loaded(Json{{"windows_minimum_app_version", "999"}}, DataSource::cache),
    };
    for (const auto& s : states) {
        SCOPED_TRACE(toString(s));
        config->put(s);
        EXPECT_EQ(settle(), VersionControllerState::uninitialized);
        EXPECT_EQ(preferences->getInt(core::prefkeys::kAppVersion), std::nullopt);
        EXPECT_EQ(box().size(), 1u);
    }
}

// The whole text has to be an integer. A lenient parser would read "12a" as 12 and "1.0" as 1,
// both would reach the minimum of 1, and the controller would report a supported version and store
// a number.
TEST_F(VersionTest, ABuildNumberThatIsNoIntegerDecidesNothing)
{
    for (const char* bad : {"12a", "", "1.0", " 12"}) {
        SCOPED_TRACE(bad);
        build = bad;
        container.invalidate(packageInfoProvider);
        config->put(loaded(Json{{"windows_minimum_app_version", "1"}}));
        EXPECT_EQ(settle(), VersionControllerState::uninitialized);
        EXPECT_EQ(preferences->getInt(core::prefkeys::kAppVersion), std::nullopt);
        config->put(RemoteConfigUninitialized{});
    }
}

// The wall over a root view with a button and a text field.
class WallTest : public VersionTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the wall is built from the container and needs its
        // overrides in place.
        VersionTest::SetUp();
        root.resize(1152, 720);
        button = new QPushButton(QStringLiteral("Press"), &root);
        button->setGeometry(20, 20, 200, 40);
        field = new QLineEdit(&root);
        field->setGeometry(20, 80, 200, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        // Created after the button and the field, so it stacks above both of them.
        wall = new MinVersionWall(container, &root);
        root.show();
        // Clicks are sent to the window handle, which needs a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        // Gives the field the focus, so a key press that got past the wall would show up as text.
        field->setFocus();
    }

    // Raises the wall with build 120 under a minimum of 121 and returns once it blocks.
    void block(const char* message)
    {
        build = "120";
        container.invalidate(packageInfoProvider);
        config->put(loaded(Json{{"windows_minimum_app_version", "121"}, {"update_message", message}}));
        ASSERT_TRUE(test::waitUntil([&] { return wall->isBlocking(); }));
    }

    // Clicks where the button lies but leaves the choice of the receiving widget to Qt, so a wall
    // on top gets the event. The button's geometry is relative to root, which is the window
    // itself, so no mapping is needed.
    void clickButtonThroughTheWindow()
    {
        QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    }

    // As a member of the derived fixture, root and its child widgets are destroyed before the
    // container in the base.
    QWidget root;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    MinVersionWall* wall = nullptr;
    int clicks = 0;
};

TEST_F(WallTest, TheWallCoversTheWindowAndNoInputReachesTheViewBelow)
{
    EXPECT_FALSE(wall->isVisible());
    // Proves that the click reaches the button without the wall; otherwise an unchanged counter
    // later would mean nothing.
    clickButtonThroughTheWindow();
    EXPECT_EQ(clicks, 1);

    block("Please update Quorvel Hub to keep working.");
    EXPECT_TRUE(wall->isVisible());
    EXPECT_EQ(wall->geometry(), root.rect());
    EXPECT_EQ(wall->message(), QStringLiteral("Please update Quorvel Hub to keep working."));

    const QImage shot = wall->grab().toImage();
    const QString folder = QStringLiteral(QH_TEST_OUTPUT_DIR "/screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(shot.save(folder + QStringLiteral("/min_version_wall.png")));
    // The grabbed image is in device pixels: at a ratio of 1.5 it measures 1728 by 1080.
    EXPECT_EQ(shot.size(), QSize(1152, 720) * wall->devicePixelRatioF());
    EXPECT_EQ(shot.pixelColor(5, 5), QColor::fromRgba(0xFF171717));
    // The logo is drawn in white somewhere on the centre line.
    bool white = false;
    for (int y = 0; y < shot.height() && !white; ++y) {
        white = shot.pixelColor(shot.width() / 2, y) == QColor(Qt::white);
    }
    EXPECT_TRUE(white);

    clickButtonThroughTheWindow();
    // This event skips Qt's search for the topmost widget, so covering the button is not enough to
    // stop it.
    QTest::mouseClick(button, Qt::LeftButton); // even straight at the widget
    QTest::keyClicks(field, QStringLiteral("typed"));
    QTest::keyClick(root.windowHandle(), Qt::Key_A);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(field->text(), QString());

    // A later answer that lets the build pass takes the wall away.
    build = "121";
    // Build 121 equals the minimum, and equal passes.
    container.invalidate(packageInfoProvider);
    config->put(loaded(Json{{"windows_minimum_app_version", "121"}}));
    ASSERT_TRUE(test::waitUntil([&] { return !wall->isBlocking(); }));
    EXPECT_FALSE(wall->isVisible());
    clickButtonThroughTheWindow();
    EXPECT_EQ(clicks, 2);
}

TEST_F(WallTest, AnEmptyMessageShowsTheLogoAlone)
{
    block("");
    EXPECT_EQ(wall->message(), QString());
    // The label is found by its object name, which the wall has to keep; without a message it
    // still exists but is hidden.
    EXPECT_FALSE(wall->findChild<QLabel*>(QStringLiteral("minVersionWallMessage"))->isVisible());
}

TEST_F(WallTest, TheWallFollowsTheWindowSizeAndStaysOnTopOfNewViews)
{
    block("old");
    root.resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(wall->geometry(), QRect(0, 0, 1400, 900));
    // Qt puts a new child above its older siblings, so the wall has to bring itself back to the
    // top to catch the click below.
    auto* later = new QPushButton(QStringLiteral("Later"), &root);
    later->setGeometry(300, 300, 100, 40);
    later->show();
    int laterClicks = 0;
    QObject::connect(later, &QPushButton::clicked, [&] { ++laterClicks; });
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, later->geometry().center());
    EXPECT_EQ(laterClicks, 0);
}

} // namespace
} // namespace qh::app
