/*
 * Starts a local service, composes the app against it, signs the demo creator in and shows a
 * window holding one plain page, so a test begins connected but without a Scenes tab. The test
 * then opens the tab, drives it with Qt events, polls the view, painter or holder state, and reads
 * the service's request log to count feed fetches. Setup depends on its order: environment and
 * overrides come before the first container read, and sign-in comes before the realtime channel is
 * awaited. Teardown removes the tab, lets queued loads finish, then drops the channel and the
 * service while the container still exists.
 */
#pragma once
// The Scenes tab in a real window against the local service over loopback:
// the app composed from its one root (the test's auth state in place of the
// sign-in seam, the GraphQL client on the demo creator's token), real
// holders, a real cache database, the realtime channel, and recording
// stand-ins of the clipboard and the system opener.

#include "app/composition_root.h"
#include "auth/me_controller.h"
#include "backend/events/sse_state.h"
#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/graphql_providers.h"
#include "core/clock.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "live/sse_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/platform/clipboard.h"
#include "ui/platform/system_opener.h"
#include "ui/screens/scenes/scene_card_painter.h"
#include "ui/screens/scenes/scenes_tab.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include "local_service.h"
#include "screenshot.h"
#include "support/auth_doubles.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace qh::ui::test {

using namespace std::chrono_literals;
using qh::test::waitUntil;

// Reports a logged-in state whatever the fixture's authState holds, so a change to that state in a
// test does not reach GraphQL requests through this source.
class CreatorTokenSource final : public backend::graphql::AuthTokenSource {
public:
    explicit CreatorTokenSource(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    // Returns a copy and never suspends; the member stays intact for the next request.
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(m_token); }

private:
    std::string m_token;
};

class Opener final : public SystemOpener {
public:
    std::vector<QString> opened;
    // When set, openLocalPath still records the path but reports failure, so a test can check both
    // the attempt and the reaction to it.
    bool refuse = false;
    bool openLocalPath(const QString& path) override
    {
        opened.push_back(path);
        return !refuse;
    }
};

class PlainClipboard final : public Clipboard {
public:
    std::vector<QString> writes;

protected:
    // Finishes without suspending, so the text is in writes by the time the call returns.
    QCoro::Task<void> writePlainText(QString text) override
    {
        writes.push_back(text);
        co_return;
    }
};

// The child of that name that the user sees: a page under the top of its
// stack, or a part hidden for the state shown, counts as not there.
template <class T = QWidget>
T* shownChild(QWidget* root, const QString& name)
{
    // Visibility is asked relative to root, so the answer does not depend on whether root or its
    // window is itself on screen.
    for (T* w : root->findChildren<T*>(name)) {
        if (w->isVisibleTo(root)) {
            return w;
        }
    }
    return nullptr;
}

class ScenesFixture : public ::testing::Test {
protected:
    // Called from SetUp rather than a constructor, so a derived fixture's override takes effect.
    // The default puts ten minutes between heartbeats, far beyond the longest wait used here (20
    // s).
    virtual localservice::ServiceOptions serviceOptions() const
    {
        localservice::ServiceOptions options;
        options.heartbeatMs = 600000;
        return options;
    }

    // A failed ASSERT in here skips the test body, but TearDown still runs, then with tab still
    // null.
    void SetUp() override
    {
        theme::apply();
        service = std::make_unique<qh::test::LocalServiceRun>(serviceOptions());
        // Both variables are set before the app is composed and unset in TearDown, so the address
        // does not outlive its service in the process environment.
        qputenv("QUORVEL_REALTIME_URL", service->baseUrl().toUtf8());
        qputenv("QUORVEL_SERVICE_URL", service->baseUrl().toUtf8());
        const std::string token = service->client().creatorIdToken();
        tokens->token = token;
        qh::test::useFolders(container, home);
        qh::test::useMemoryPreferences(container);
        qh::test::useClock(container, std::make_shared<core::SystemClock>());
        qh::test::useRestService(container, service->baseUrl(), tokens);
        auto seams = app::Seams::desktop();
        seams.signIn = [this, token](core::ProviderContainer& c) {
            qh::test::useAuthState(c, authState);
            // The container keeps this factory beyond SetUp, so the token is captured by value; a
            // reference to the local would dangle.
            c.overrideWith(backend::graphql::authTokenSourceProvider,
                           [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                               return std::make_unique<CreatorTokenSource>(token);
                           });
        };
        app::compose(container, seams);
        // The container owns the opener; the fixture keeps only a raw pointer, valid while the
        // container holds the object. The clipboard below follows the same rule.
        container.overrideWith(systemOpenerProvider, [this](core::Ref&) {
            auto o = std::make_unique<Opener>();
            opener = o.get();
            return o;
        });
        container.overrideWith(clipboardProvider, [this](core::Ref&) {
            auto c = std::make_unique<PlainClipboard>();
            clipboard = c.get();
            return c;
        });
        // An override's factory runs on the first read. Reading both now fills opener and
        // clipboard, which would otherwise stay null until the app first used them.
        container.read(systemOpenerProvider);
        container.read(clipboardProvider);
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        // Both holders start uninitialized. Waiting here keeps sign-in and the tab from meeting
        // settings that are still loading.
        ASSERT_TRUE(waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }));

        authState->state = auth::AuthStateLoggedIn{std::make_shared<qh::test::StubUser>("firebase-demo", false)};
        me = container.watch(auth::meProvider);
        me->login();
        // A cached creator may be published first. Only the service's own answer ends the wait,
        // since tests take the creator's id and scene count from this state.
        ASSERT_TRUE(waitUntil([&] {
            const auto* signedIn = me->state().as<auth::MeAuthenticated>();
            return signedIn != nullptr && !signedIn->isCache;
        })) << me->state().toString();
        channel = container.watch(live::sseStateProvider);
        // Tests patch records on the service and expect the change to arrive live, so the channel
        // must be connected before the first patch.
        ASSERT_TRUE(waitUntil([&] { return channel->state().is<backend::events::SSEStateConnected>(); }));

        window.setObjectName(QStringLiteral("TestWindow"));
        window.setAutoFillBackground(true);
        window.resize(1152, 720);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        pages = new QStackedWidget(&window);
        layout->addWidget(pages);
        // The first page added to a stack becomes the current one, so this label is what shows
        // until openTab switches pages. It also gives tests somewhere to go when they leave the
        // Scenes tab.
        otherTab = new QLabel(QStringLiteral("Settings"), pages);
        pages->addWidget(otherTab);
        installOverlays(&window, container, ToastPlacement{});
        window.show();
        // Input and screenshots need a window that is really exposed, not merely asked to show.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override
    {
        // The tab goes while the container it was built on is intact. Deleting it also takes it
        // out of the stack, and the short settle lets events it left behind run.
        delete tab;
        tab = nullptr;
        settle(50ms);
        // An information toast times itself on the real clock: let it close,
        // so its timer is not left waiting when the test ends.
        if (ToastStack* stack = ToastStack::of(&window)) {
            const auto infoToastOpen = [stack] {
                for (QLabel* l : stack->findChildren<QLabel*>()) {
                    if (l->text() == QStringLiteral("UID Copied to Clipboard")) {
                        return true;
                    }
                }
                return false;
            };
            // The result is ignored: after 5 s teardown goes on even if the toast is still open.
            waitUntil([&] { return !infoToastOpen(); }, 5s);
        }
        // Loads the rows queued run out before their holders' container goes
        // (the detail's takes and renders tabs load take and render holders).
        waitUntil(
            [&] {
                // The four queues must be idle in the same check, because one may still be busy
                // when another has finished. After 20 s teardown continues regardless.
                return container.read(sync::composableQueuesProvider)->idle()
                       && container.read(sync::composableVersionQueuesProvider)->idle()
                       && container.read(media::takeQueuesProvider)->idle()
                       && container.read(media::renderQueuesProvider)->idle();
            },
            20s);
        // The service goes first: a request it still holds then fails at once,
        // and the work waiting on it ends while the container is still there.
        channel.reset();
        service.reset();
        settle(300ms);
        qunsetenv("QUORVEL_REALTIME_URL");
        qunsetenv("QUORVEL_SERVICE_URL");
    }

    // The tab as the main window's Scenes page.
    ScenesTab& openTab()
    {
        // Adding the tab makes the stack its parent, yet the fixture deletes it explicitly to
        // control the moment. The pointer is overwritten here, so a test that opens a second tab
        // calls closeTab first.
        tab = new ScenesTab(container);
        pages->addWidget(tab);
        pages->setCurrentWidget(tab);
        return *tab;
    }
    // Clears the pointer after deleting, so TearDown's own delete becomes a no-op.
    void closeTab()
    {
        delete tab;
        tab = nullptr;
        settle(50ms);
    }
    // This and the accessors below dereference tab, so they are valid only between openTab and
    // closeTab.
    ScenesTabRoot& root() { return tab->root(); }
    feeds::InfiniteScrollPagedBuilder& view() { return root().view(); }
    QAbstractItemView& rows() { return *view().rowsView(); }

    // Runs the event loop for the full time, while waitUntil ends as soon as its condition holds.
    // Tests use it before asserting that something did not happen.
    static void settle(std::chrono::milliseconds ms = 20ms) { QTest::qWait(static_cast<int>(ms.count())); }

    // Needs both the rows state and enough model rows, since the model's count alone does not tell
    // what the view is displaying.
    bool rowsShown(std::size_t atLeast = 1)
    {
        return waitUntil([&] {
            return view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
                   && static_cast<std::size_t>(rows().model()->rowCount()) >= atLeast;
        });
    }
    // Looks the row up afresh on each call because refreshes and removals move rows. Returns -1
    // for an absent scene, which the deletion tests wait for.
    int rowOf(const std::string& uid)
    {
        auto* model = rows().model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 0).data(feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
                return r;
            }
        }
        return -1;
    }
    // An absent uid yields an invalid index, so callers make sure the row exists before clicking
    // it or reading its peek.
    QModelIndex indexOf(const std::string& uid) { return rows().model()->index(rowOf(uid), 0); }
    QPoint centreOf(const std::string& uid) { return rows().visualRect(indexOf(uid)).center(); }
    // Checks the row before asking the painter, so it can be polled while the list is still
    // loading and simply answers false.
    bool rowSynced(const std::string& uid)
    {
        const int r = rowOf(uid);
        return r >= 0 && root().painter().rowSynced(rows().model()->index(r, 0));
    }
    model::ComposablePeek rowPeek(const std::string& uid) { return root().painter().rowPeek(indexOf(uid)); }

    // Item views take mouse input on their viewport, and centreOf gives viewport coordinates. The
    // row has to be scrolled into view for the click to land.
    void clickRow(const std::string& uid) { QTest::mouseClick(rows().viewport(), Qt::LeftButton, {}, centreOf(uid)); }
    // Sends the context menu event itself, as a simulated right click on a widget does not produce
    // one. The send is synchronous, so the handler must return with the menu open instead of
    // blocking in it. After 3 s the result may be null, or a menu that is not visible.
    QMenu* openMenu(const std::string& uid)
    {
        const QPoint at = centreOf(uid);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, rows().viewport()->mapToGlobal(at));
        QApplication::sendEvent(rows().viewport(), &event);
        QMenu* menu = nullptr;
        waitUntil(
            [&] {
                menu = root().openMenu();
                return menu != nullptr && menu->isVisible();
            },
            3s);
        return menu;
    }
    static QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }

    // Every text shown in a toast of the window, titles and messages.
    QStringList toastTexts()
    {
        QStringList out;
        if (ToastStack* stack = ToastStack::of(&window)) {
            for (QLabel* l : stack->findChildren<QLabel*>()) {
                out << l->text();
            }
        }
        return out;
    }
    template <class Page>
    Page* dialogPage()
    {
        DialogHost* host = DialogHost::of(&window);
        if (host == nullptr) {
            return nullptr;
        }
        for (DialogRoute* route : host->findChildren<DialogRoute*>()) {
            // Only mounted routes count, so a route that is still a child of the host but no
            // longer mounted is passed over. The result is null until a page of the wanted type is
            // up, which suits polling.
            if (route->isMounted()) {
                if (auto* page = qobject_cast<Page*>(route->page())) {
                    return page;
                }
            }
        }
        return nullptr;
    }
    // Stricter than dialogPage: it waits until the host has no route objects left, mounted or not.
    // Once it succeeds, the next page found is a new one.
    bool noDialogs()
    {
        return waitUntil(
            [&] {
                DialogHost* host = DialogHost::of(&window);
                return host == nullptr || host->findChildren<DialogRoute*>().isEmpty();
            },
            3s);
    }
    // Counts over the whole service run, so tests compare with an earlier reading. Other GraphQL
    // operations share the path and are told apart by operation name; a request being held counts
    // as well.
    int feedRequests()
    {
        int n = 0;
        for (const auto& r : service->client().requests()) {
            if (r.value("operation", std::string()) == "GetComposableFeedPeek") {
                ++n;
            }
        }
        return n;
    }
    // The variables of the last scene feed page asked for.
    core::Json lastFeedVariables()
    {
        // Later entries overwrite earlier ones. The result stays a null value if no feed page was
        // asked for, so call this once a page has been requested.
        core::Json last;
        for (const auto& r : service->client().requests()) {
            if (r.value("operation", std::string()) == "GetComposableFeedPeek" && r.contains("body")) {
                last = r["body"].value("variables", core::Json::object());
            }
        }
        return last;
    }
    // Has to be called before the action that fetches. Naming the operation keeps other GraphQL
    // traffic from being held in its place.
    void holdFeed(int ms)
    {
        service->client().hook("hold-next", {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"ms", ms}});
    }
    void shot(const char* name)
    {
        qh::test::saveScreenshot(window, QStringLiteral("scenes-") + QString::fromLatin1(name));
    }

    // Declared first and so destroyed last, after the container that keeps its files in these
    // folders.
    qh::test::TempHome home;
    std::unique_ptr<qh::test::LocalServiceRun> service;
    // Whether a view's model shows a feed's records, in their order (none
    // before the feed has any).
    template <class Records, class KeyOf>
    static bool rowsAre(const QAbstractItemModel& model, const std::optional<Records>& records, KeyOf keyOf)
    {
        // The size check rejects a half-updated model and keeps the loop in range for both sides.
        // Order counts too: records a, b against rows b, a fail at r = 0.
        if (!records || records->size() != static_cast<std::size_t>(model.rowCount())) {
            return false;
        }
        for (std::size_t r = 0; r < records->size(); ++r) {
            const QModelIndex index = model.index(static_cast<int>(r), 0);
            if (keyOf(*(*records)[r].item) != index.data(feeds::FeedModelBase::KeyRole).toString().toStdString()) {
                return false;
            }
        }
        return true;
    }
    static std::string uidOf(const core::Json& row) { return row.value("uid", std::string()); }

    std::shared_ptr<qh::test::FixedIdTokenSource> tokens = std::make_shared<qh::test::FixedIdTokenSource>();
    std::shared_ptr<qh::test::SettableAuthState> authState = std::make_shared<qh::test::SettableAuthState>();
    // The watches and the window are declared after the container, so they are destroyed before it
    // and release their holders while it is alive.
    core::ProviderContainer container;
    core::Watch<auth::MeController> me;
    core::Watch<live::SSEStateController> channel;
    Opener* opener = nullptr;
    PlainClipboard* clipboard = nullptr;
    QWidget window;
    QStackedWidget* pages = nullptr;
    QWidget* otherTab = nullptr;
    ScenesTab* tab = nullptr;
};

} // namespace qh::ui::test
