/*
 * Exercises the app's window from the outside, together with the watcher that keeps background
 * services alive and the width classes. The watcher tests use small providers that note their
 * creation, or the real default list on a temporary home. The window tests build a full RootView
 * on a container with fake ports, set sign-in states and wait for the page and size that follow.
 * Overrides have to be in place before the window is built, and a waiting transition has to end
 * before it is destroyed.
 */
#include "app/app_flow.h"
#include "app/flow_entry.h"
#include "app/keep_alive_watcher.h"
#include "app/live_wiring.h"
#include "app/root_view.h"
#include "app/settings_wiring.h"

#include "app/services/auto_updater_controller.h"
#include "app/services/file_cleanup_controller.h"
#include "bridge/plugin_controller.h"
#include "bridge/plugin_request_handlers.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "sync/scenes/asset_unpacker_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/fake_ports.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "ui/screens/dozizeri/dozizeri.h"
#include "ui/screens/qr_code_login_page.h"
#include "ui/screenshot.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"
#include "ui/widgets/toasts.h"
#include "upload/asset_upload_dialog_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qh;
using namespace std::chrono_literals;

// A service whose creation the test sees and whose state it changes.
class Service final : public core::StateHolder<int> {
public:
    Service() : StateHolder(0) {}
    void bump() { setState(state() + 1); }
};

// Shared by the three factories below, which write their name before doing anything else, so a
// creation that fails is noted too. It outlives a single test and has to be cleared first.
std::vector<std::string> created;
const core::Provider<Service> serviceA{"serviceA", core::Lifetime::autoDispose, [](core::Ref&) {
                                           created.emplace_back("A");
                                           return std::make_unique<Service>();
                                       }};
const core::Provider<Service> serviceB{"serviceB", core::Lifetime::autoDispose, [](core::Ref&) {
                                           created.emplace_back("B");
                                           return std::make_unique<Service>();
                                       }};
const core::Provider<Service> broken{"broken", core::Lifetime::autoDispose,
                                     [](core::Ref&) -> std::unique_ptr<Service> {
                                         created.emplace_back("broken");
                                         throw std::runtime_error("store does not open");
                                     }};

TEST(KeepAliveWatcher, CreatesEveryServiceInOrderInOnePassAndKeepsThemAlive)
{
    created.clear();
    // Declared outside the inner block so that it outlives the watcher and can be asked afterwards
    // what was released.
    core::ProviderContainer c;
    {
        // The order B, broken, A differs from the order of declaration, so the result can only
        // come from the list.
        app::KeepAliveWatcher watcher(c, {app::keepAlive(serviceB), app::keepAlive(broken), app::keepAlive(serviceA)});
        // One that cannot start does not keep the others from starting.
        EXPECT_EQ(created, (std::vector<std::string>{"B", "broken", "A"}));
        // Three entries were given; the one that threw is not counted as watched.
        EXPECT_EQ(watcher.watching(), 2u);
        EXPECT_TRUE(c.exists(serviceA));
        EXPECT_TRUE(c.exists(serviceB));
        // A state change in a watched service must not make the watcher run its list again, so the
        // count stays at the first pass.
        c.read(serviceA)->bump();
        EXPECT_EQ(watcher.rebuilds(), 1);
    }
    QApplication::processEvents(); // disposed holders are deleted later
    EXPECT_FALSE(c.exists(serviceA));
}

TEST(KeepAliveWatcher, TheDefaultListKeepsItsOrder)
{
    std::vector<std::string> names;
    for (const auto& e : app::defaultWatchList()) {
        names.push_back(e.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"localSettingsStateProvider",
                                        "blenderExecutableControllerProvider",
                                        "quorvelLinkPluginControllerProvider",
                                        "quorvelAssetPrepPluginControllerProvider",
                                        "sceneLocationControllerProvider",
                                        "sseStateProvider",
                                        "verificationSseStateProvider",
                                        "fileCleanupControllerProvider",
                                        "assetUnpackerProvider",
                                        "storageRepositoryProvider",
                                        "tmpDirectoryProvider",
                                        "pluginControllerProvider",
                                        "staleRunLogs"}));
}

TEST(KeepAliveWatcher, TheDefaultListSweepsStaleRunLogsAtStart)
{
    test::TempHome home;
    core::ProviderContainer c;
    test::useFolders(c, home);
    test::useMemoryPreferences(c);
    bridge::useBridge(c);
    const std::filesystem::path logs = c.read(core::foldersProvider)->persistedLogDirectory();
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const char* name : {"old.txt", "fresh.txt"}) {
        std::ofstream(logs / name) << "Blender said things\n";
    }
    // Sets one file back by 24 * 8 = 192 hours, eight days; the other keeps the time of its
    // writing.
    std::filesystem::last_write_time(logs / "old.txt", now - std::chrono::hours(24 * 8));
    app::KeepAliveWatcher watcher(c, app::defaultWatchList());
    // Polled, as the sweep may finish after the constructor has returned. The fresh file is
    // checked afterwards, when the sweep is known to have acted; checked earlier, its presence
    // would prove nothing.
    EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists(logs / "old.txt"); }, 5s));
    EXPECT_TRUE(std::filesystem::exists(logs / "fresh.txt"));
}

TEST(KeepAliveWatcher, TheDefaultListPutsTheCompositingSceneOnDiskAtStart)
{
    test::TempHome home;
    core::ProviderContainer c;
    test::useFolders(c, home);
    test::useMemoryPreferences(c);
    bridge::useBridge(c);
    app::KeepAliveWatcher watcher(c, app::defaultWatchList());
    // A service that fails to start is left out of the count, so equality means that the whole
    // default list started.
    EXPECT_EQ(watcher.watching(), app::defaultWatchList().size());
    EXPECT_TRUE(c.exists(app::fileCleanupControllerProvider));
    ASSERT_TRUE(c.exists(sync::assetUnpackerProvider));
    auto unpacker = c.read(sync::assetUnpackerProvider);
    // The result is null until the unpacking has finished. The check is fatal because the next
    // line dereferences it.
    ASSERT_TRUE(test::waitUntil([&] { return unpacker->state().unpacked() != nullptr; }, 5s));
    EXPECT_TRUE(std::filesystem::exists(core::pathFromUtf8(unpacker->state().unpacked()->compositorPath)));
}

TEST(WidthClass, ByTheWindowsWidth)
{
    const struct {
        int width;
        // The rows sit on both sides of each edge: 1151 has no class and 1152 is the first tablet
        // width, 1300 is the last tablet width and 1301 the first desktop one. The sign-in window,
        // 478 wide, has no class.
        std::optional<app::WidthClass> expected;
    } cases[] = {{478, std::nullopt},
                 {1151, std::nullopt},
                 {1152, app::WidthClass::tablet},
                 {1300, app::WidthClass::tablet},
                 {1301, app::WidthClass::desktop},
                 {4000, app::WidthClass::desktop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(app::widthClassFor(c.width), c.expected);
    }
    EXPECT_EQ(app::toString(app::WidthClass::tablet), "TABLET");
    EXPECT_EQ(app::toString(app::WidthClass::desktop), "DESKTOP");
}

// The whole window: root view, flow view and pages, on a clock that jumps
// over the 500 ms waits, with the sign-in holders played by the test.
class RootViewTest : public ::testing::Test {
protected:
    RootViewTest()
    {
        ui::theme::apply();
        // The factory runs when something first reads the clock, and the container owns the
        // result. The raw pointer kept here stays null until then and is valid only as long as the
        // container keeps that clock.
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::Instant{});
            clock = c.get();
            return c;
        });
        // What the main window's pages read: the live owners (the balance
        // asks whether the main window shows), the storage rows of the
        // Settings tab, folders and preferences (the add-on bridge).
        app::installLiveDispatch(container);
        app::installSettingsWiring(container);
        test::useFolders(container, home);
        test::useMemoryPreferences(container);
        container.overrideWith(bridge::pluginRequestHandlersProvider,
                               [](core::Ref&) -> std::unique_ptr<bridge::PluginRequestHandlers> {
                                   return std::make_unique<bridge::UncachedRequestHandlers>();
                               });
        // The update check is counted, not run: it would ask the real feed.
        container.overrideWith(app::autoUpdateControllerProvider, [this](core::Ref& ref) {
            // Counts how often the controller is created, which is what the tests mean by an
            // update check.
            ++updateChecks;
            return std::make_unique<app::AutoUpdaterController>(ref.container());
        });
        // Built after the overrides, so the window finds the replacements and not the real pieces.
        // The empty list keeps background services from starting with it.
        root = std::make_unique<app::RootView>(container, std::vector<app::KeepAliveEntry>{});
        root->show();
    }
    ~RootViewTest() override
    {
        // A transition still waiting would leave its coroutine frame behind.
        if (clock != nullptr) {
            test::waitUntil([&] { return clock->pendingDelays() == 0; }, 5s);
        }
        root.reset();
    }

    // Waits up to five seconds for the flow view to show a page of this type and looks it up
    // afresh each time, since pages are replaced. The result is null if it did not arrive, so
    // callers check it before use.
    template<typename Page>
    Page* waitForPage()
    {
        test::waitUntil([&] { return qobject_cast<Page*>(root->flowEntry()->page()) != nullptr; }, 5s);
        return qobject_cast<Page*>(root->flowEntry()->page());
    }
    // Needed for the sign-in window, whose page appears before its shape. The main window is
    // shaped before its page, so there the size can be compared as soon as the page is found.
    bool waitForSize(QSize size)
    {
        return test::waitUntil([&] { return root->size() == size; }, 5s);
    }

    // The order of these members matters. The ports are set up from the container before the
    // constructor body runs, and destruction goes backwards: the window first, then the ports, the
    // container and the folder it works in.
    test::TempHome home;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    test::FakePorts ports{container};
    int updateChecks = 0;
    std::unique_ptr<app::RootView> root;
};

TEST_F(RootViewTest, SignInThenMainWindowThenSignOutBackToANewCode)
{
    // The landing page, in the window as the platform opened it.
    EXPECT_EQ(root->flowEntry()->pageKind(), app::AppFlow::Kind::landing);
    test::saveScreenshot(*root, QStringLiteral("window_landing"));

    const auto anon = test::anonymousUser();
    ports.signIn->set(auth::AuthState::loggedOut());
    ports.signIn->set(auth::AuthStateLoggedInAnonymous{anon});
    ASSERT_NE(waitForPage<ui::QrCodeLoginPage>(), nullptr);
    ASSERT_TRUE(waitForSize(QSize(478, 296)));
    EXPECT_EQ(root->minimumSize(), QSize(478, 296));
    // The sign-in width of 478 lies below the smallest class, which begins at 1152.
    EXPECT_FALSE(root->widthClass().has_value());
    EXPECT_TRUE(root->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(root->isVisible());

    ports.signIn->set(auth::AuthStateWaitingForVerification{anon, "qlogin:first", "lt-1", std::nullopt});
    // The page found is the one already asserted above; what changes with the new state is its
    // content, which now has to be the code block.
    auto* block = qobject_cast<ui::QrBlock*>(waitForPage<ui::QrCodeLoginPage>()->content());
    ASSERT_NE(block, nullptr);
    // Waits for the code to be revealed, so the screenshot does not catch it half shown.
    ASSERT_TRUE(test::waitUntil([&] { return block->revealed(); }, 3s));
    test::saveScreenshot(*root, QStringLiteral("window_sign_in"));

    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    auto* main = waitForPage<ui::Dozizeri>();
    ASSERT_NE(main, nullptr);
    // Compared without waiting, because the window takes its main shape before the main page is
    // put in.
    EXPECT_EQ(root->size(), QSize(1152, 720));
    EXPECT_EQ(root->minimumSize(), QSize(1152, 720));
    EXPECT_EQ(root->widthClass(), app::WidthClass::tablet);
    EXPECT_FALSE(root->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QApplication::processEvents();
    test::saveScreenshot(*root, QStringLiteral("window_main"));

    // Sign-out: the auth state reports it.
    ports.signIn->set(auth::AuthState::loggedOut());
    ASSERT_NE(waitForPage<ui::QrCodeLoginPage>(), nullptr);
    ASSERT_TRUE(waitForSize(QSize(478, 296)));
    // A second, different code after the sign-out shows that the new sign-in page follows the auth
    // state again.
    ports.signIn->set(auth::AuthStateWaitingForVerification{anon, "qlogin:second", "lt-2", std::nullopt});
    EXPECT_NE(qobject_cast<ui::QrBlock*>(waitForPage<ui::QrCodeLoginPage>()->content()), nullptr);
}

TEST_F(RootViewTest, AKeptSessionGoesStraightToTheMainWindow)
{

    // No signed-out state is set first, so the flow goes from the landing page to the main window
    // directly.
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    ASSERT_NE(waitForPage<ui::Dozizeri>(), nullptr);
    EXPECT_EQ(root->size(), QSize(1152, 720));
}

TEST_F(RootViewTest, TheFirstMainWindowStartsTheUpdateCheckOnceWithoutAProfile)
{
    ports.signIn->set(auth::AuthState::loggedOut());
    ASSERT_NE(waitForPage<ui::QrCodeLoginPage>(), nullptr);
    // The sign-in page alone must not start the check.
    EXPECT_EQ(updateChecks, 0);
    // The creator profile never arrives: the main window is built anyway.
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    ASSERT_NE(waitForPage<ui::Dozizeri>(), nullptr);
    EXPECT_EQ(updateChecks, 1);
    EXPECT_TRUE(container.exists(app::autoUpdateControllerProvider));
    // Signing out and in again builds a new main window but no new check.
    ports.signIn->set(auth::AuthState::loggedOut());
    ASSERT_NE(waitForPage<ui::QrCodeLoginPage>(), nullptr);
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    ASSERT_NE(waitForPage<ui::Dozizeri>(), nullptr);
    // The main window was built twice, but the count moves only when the provider's factory runs,
    // so the controller from the first time is still in use.
    EXPECT_EQ(updateChecks, 1);
}

TEST_F(RootViewTest, TheWallCoversThePagesOnlyWhileItIsVisible)
{
    // Not deleted here: childAt finds the wall below the flow entry later on, so it has become a
    // child there and Qt deletes it with its parent.
    auto* wall = new QWidget;
    // Hidden before it is handed over, so the next check can tell that setWall does not show it by
    // itself.
    wall->hide();
    root->flowEntry()->setWall(wall);
    EXPECT_FALSE(wall->isVisible());
    wall->show();
    QApplication::processEvents();
    EXPECT_TRUE(wall->isVisible());
    EXPECT_EQ(wall->geometry(), root->flowEntry()->rect());
    // The wall stays on top of a page built later.
    ports.signIn->set(auth::AuthState::loggedOut());
    ASSERT_NE(waitForPage<ui::QrCodeLoginPage>(), nullptr);
    QApplication::processEvents();
    // childAt returns the topmost visible child at that point, so this checks the stacking order
    // and not merely that the wall is visible.
    EXPECT_EQ(root->flowEntry()->childAt(root->flowEntry()->rect().center()), wall);
}

TEST_F(RootViewTest, ToastsAndDialogsAreOverlaysOfTheWindow)
{
    root->resize(1152, 720);
    ports.signIn->set(auth::AuthState::loggedOut());
    QWidget* page = waitForPage<ui::QrCodeLoginPage>();
    ASSERT_NE(page, nullptr);
    // Looked up from the page, yet the stack found belongs to the window. That keeps toasts
    // independent of the page that spawned them.
    ui::ToastStack* toasts = ui::ToastStack::of(page);
    ASSERT_NE(toasts, nullptr);
    EXPECT_EQ(toasts->parentWidget(), root.get());
    EXPECT_EQ(toasts->placement().width, app::kToastConfig.width);
    EXPECT_EQ(toasts->placement().corner, Qt::BottomRightCorner);
    EXPECT_EQ(toasts->placement().showDuration, app::kToastConfig.showDuration);
    ui::spawnErrorToast(page, QStringLiteral("The stream dropped."), QStringLiteral("Network Error"));
    // Compared with the window's current rectangle rather than fixed numbers, since the sign-in
    // shape may follow its page at a later moment.
    EXPECT_EQ(toasts->geometry().right(), root->rect().right());
    EXPECT_EQ(toasts->geometry().bottom(), root->rect().bottom());

    ui::DialogRoute* route = ui::ConfirmationDialog::show(page, QStringLiteral("Sure?"), QStringLiteral("Really?"), [] {});
    // window() gives the top-level ancestor, so this proves that the dialog lies inside the app's
    // window and is not a window of its own.
    EXPECT_EQ(route->window(), root.get());
    EXPECT_EQ(route->geometry(), root->rect());
    route->close();
}

TEST_F(RootViewTest, TheWallGoingUpClosesWhatTheAccountShowedAboveThePages)
{
    root->resize(1152, 720);
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    auto* main = waitForPage<ui::Dozizeri>();
    ASSERT_NE(main, nullptr);
    auto* wall = new QWidget;
    wall->hide();
    root->flowEntry()->setWall(wall);

    ui::ConfirmationDialog::show(main, QStringLiteral("Sure?"), QStringLiteral("Really?"), [] {});
    // A QPointer turns null when its widget is destroyed, which lets the test tell a deleted page
    // from one that is merely hidden.
    QPointer<ui::assets::AssetUploadNewAssetPage> page = ui::assets::AssetUploadNewAssetPage::push(main, container);
    ui::spawnErrorToast(main, QStringLiteral("Blender ended with code 1."), QStringLiteral("Plugin Error"));
    ui::ToastStack* toasts = ui::ToastStack::of(main);
    // One dialog, one page and one toast are confirmed before the wall rises; otherwise the empty
    // results below could come from things that had not opened at all.
    ASSERT_EQ(ui::DialogHost::of(main)->openRoutes().size(), 1u);
    ASSERT_TRUE(page && page->isVisible());
    ASSERT_EQ(toasts->toasts().size(), 1u);

    wall->show();
    // Checked straight after show, with no events processed in between, so the routes and toasts
    // have to be cleared while the wall is being shown.
    EXPECT_TRUE(ui::DialogHost::of(main)->openRoutes().empty());
    EXPECT_TRUE(toasts->toasts().empty());
    EXPECT_FALSE(toasts->isVisible());
    // Carries out pending deferred deletions now, so that the page is really gone when the pointer
    // is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    // The upload dialog's state must go along with its page. The release may take a few turns of
    // the event loop, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return !container.exists(upload::assetUploadDialogProvider); }, 2s));
    // Once the dialog has faded out, the wall is what the window shows.
    EXPECT_TRUE(test::waitUntil([&] { return root->childAt(root->rect().center()) == wall; }, 2s));
    test::saveScreenshot(*root, QStringLiteral("window_wall_over_main"));
}

} // namespace
