// The scene list in a real window: its states, its live rows, the refresh
// rules, the context menu and the removal of deleted scenes.

#include "scenes_fixture.h"

#include "feeds/row_keys.h"
#include "menu_ink.h"

#include "auth/workspace_selection.h"
#include "auth/workspace_state_controller.h"
#include "backend/graphql/normalized_cache.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/consent_page.h"
#include "ui/dialogs/rename_dialog.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/shared/scenes_tab_pop_count.h"
#include "ui/widgets/dialog_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

namespace qh::ui::test {
namespace {

// The tests address these scenes by numeric id on the service side: 100 is the blender scene, 101
// the building scene and 102 the failed one. Uid and id must be kept in step when the seed
// changes.
constexpr const char* kBlenderScene = "c-demo-blender-scene";
constexpr const char* kBuildingScene = "c-building-scene";
constexpr const char* kFailedScene = "c-failed-scene";

class ScenesList : public ScenesFixture {
protected:
    int requestsTo(const std::string& path) { return service->client().requestsTo(path); }
    // Matches the exact label and returns null if there is none. Callers click the result
    // directly, so the page must already be up.
    QAbstractButton* buttonIn(QWidget* page, const QString& text)
    {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Chooses the seed's workspace (id 10) and waits for its holder and its list.
    core::Watch<auth::WorkspaceStateController> chooseStudio()
    {
        // Only the id is filled in; the selection needs no more here. The checks are EXPECTs
        // because ASSERT cannot be used in a function that returns a value, so callers assert the
        // synced state again. Keeping the returned watch alive keeps the workspace holder watched
        // while the test reads its counts.
        model::WorkspaceBase studio;
        studio.id = 10;
        container.read(auth::workspaceSelectorProvider)->select(studio);
        auto workspace = container.watch(auth::workspaceStateControllerProvider, std::int64_t{10});
        EXPECT_TRUE(waitUntil([&] { return workspace->state().isSynced(); }));
        EXPECT_TRUE(rowsShown(1));
        return workspace;
    }
    // The page request of the list's first row, kept to read its cached page later.
    backend::graphql::OperationRequest firstPageRequest() { return *root().feed().state().records->front().request; }
    // The cached page of that request holds the scene.
    bool cachedPageHolds(const backend::graphql::OperationRequest& request, const std::string& uid)
    {
        // Reads through the cache by the request alone, without touching the list or the network.
        auto cache = container.read(backend::graphql::graphqlCacheProvider);
        const std::optional<core::Json> data = cache->readQuery(request);
        EXPECT_TRUE(data.has_value()) << "page 0 is cached";
        // Searches the serialized page, which is written without spaces, so the pattern looks like
        // "uid":"c-failed-scene". The closing quote stops a longer uid with the same beginning
        // from matching. A missing page also returns false, which would pass for a removed scene,
        // hence the expectation before it.
        return data && data->dump().find("\"uid\":\"" + uid + "\"") != std::string::npos;
    }
};

TEST_F(ScenesList, LoadingThenRowsWithDashesUntilTheHoldersSync)
{
    // Both holds are placed before the tab opens, because opening it sends the first feed request.
    // Four seconds leave room to see the loading state without a spinner and then with one.
    holdFeed(4000);
    // The rows' first loads, held: the rows stay unsynced a while.
    service->client().holdNext("/composable-api/v2/composables/*", 2500, 10);
    QElapsedTimer sinceOpen;
    // The clock starts before the tab is created, so it can only overstate how long the view has
    // been loading. A reading under 250 ms therefore proves the spinner is not due yet.
    sinceOpen.start();
    openTab();
    settle(100ms);
    EXPECT_EQ(view().shown(), feeds::InfiniteScrollPagedBuilder::Shown::loading);
    // A crowded machine may have spent the 250 ms already; only then may the spinner show.
    if (sinceOpen.elapsed() < 250) {
        EXPECT_FALSE(view().spinnerVisible()) << "no spinner before 250 ms";
    }
    // The 3 s limit is shorter than the 4 s hold, so the spinner has to appear while page 0 is
    // still on its way.
    ASSERT_TRUE(waitUntil([&] { return view().spinnerVisible(); }, 3s));
    shot("list-loading");

    ASSERT_TRUE(rowsShown(3));
    const core::Json variables = lastFeedVariables();
    // The fallback of -1 differs from both expected values, so a missing variable fails the check
    // instead of passing as 0.
    EXPECT_EQ(variables.value("skip", -1), 0);
    EXPECT_EQ(variables.value("limit", -1), 64);
    EXPECT_EQ(root().request().requestId, "scene-feed-global-null");
    // The 200 ms fall well inside the 2500 ms hold on the scene loads. The row already has its
    // name from the feed page although its holder has not synced.
    settle(200ms);
    EXPECT_FALSE(rowSynced(kBlenderScene));
    EXPECT_EQ(rowPeek(kBlenderScene).name, "Demo Blender Scene");
    shot("list-before-sync");

    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBlenderScene) && rowSynced(kBuildingScene); }, 15s));
    // Live values from the holder: a rename elsewhere reaches the row without a feed fetch.
    const int pages = feedRequests();
    service->client().patch("composable", 100, {{"name", "Renamed Elsewhere"}, {"take_count", 7}});
    ASSERT_TRUE(waitUntil([&] { return rowPeek(kBlenderScene).name == "Renamed Elsewhere"; }));
    // Needs no wait of its own, as name and take count were sent in the same patch.
    EXPECT_EQ(rowPeek(kBlenderScene).takeCount, 7);
    EXPECT_EQ(feedRequests(), pages);
    shot("list-live");
}

TEST_F(ScenesList, AFirstPageErrorOffersRetry)
{
    // Set before the tab opens so that it hits page 0. It applies to one request, which lets the
    // retry below succeed without further setup.
    service->client().hook("fail-next",
                           {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"status", 500}});
    openTab();
    ASSERT_TRUE(waitUntil([&] { return view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::firstPageError; }));
    shot("list-error");
    QTest::mouseClick(view().firstPageRetryButton(), Qt::LeftButton);
    EXPECT_TRUE(rowsShown(3));
}

TEST_F(ScenesList, AnEmptyWorkspaceShowsNoScenesAndTheChoiceStartsAtPageZero)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    // A workspace shared after the seed, with no scenes.
    service->client().patch("workspace", 77, {{"name", "Empty Studio"}});
    model::WorkspaceBase empty;
    empty.id = 77;
    empty.uid = "ws-77";
    empty.name = "Empty Studio";
    container.read(auth::workspaceSelectorProvider)->select(empty);
    // Rows of the creator's own list were showing before, so this state can only come from the
    // newly chosen workspace's feed.
    ASSERT_TRUE(waitUntil([&] { return view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::empty; }));
    EXPECT_EQ(root().request().workspaceId, 77);
    // Read after the empty state has appeared, so the last feed request is the workspace's and not
    // the one from opening the tab.
    const core::Json variables = lastFeedVariables();
    EXPECT_EQ(variables.value("skip", -1), 0);
    EXPECT_EQ(variables.value("limit", -1), 64);
    // Searching the serialized variables avoids depending on how deeply the workspace id is nested
    // in them.
    EXPECT_NE(variables.dump().find("\"workspace_id\":77"), std::string::npos) << variables.dump();
    auto* label = qobject_cast<QLabel*>(view().emptyView());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("No Scenes Found"));
    EXPECT_TRUE(label->isVisible());
    shot("list-empty");
}

TEST_F(ScenesList, ReturnsRefreshTheFirstShowingDoesNot)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    // Gives an unwanted second request time to arrive; without the pause a count of 1 would prove
    // little.
    settle(300ms);
    EXPECT_EQ(feedRequests(), 1) << "the first showing only arms the refresh";

    // Leaving fetches nothing by itself; coming back brings the count from 1 to 2. Opening a
    // detail keeps it at 2, and popping back to the list raises it to 3.
    pages->setCurrentWidget(otherTab);
    settle();
    pages->setCurrentWidget(tab);
    ASSERT_TRUE(waitUntil([&] { return feedRequests() == 2; }));

    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBlenderScene); }, 15s));
    clickRow(kBlenderScene);
    // Depth counts the list itself, so 2 means one detail on top of it.
    ASSERT_EQ(tab->depth(), 2);
    settle(100ms);
    EXPECT_EQ(feedRequests(), 2);
    tab->popToRoot();
    ASSERT_TRUE(waitUntil([&] { return feedRequests() == 3; }));
    // The wait above ends at the third request, so this pause is what would reveal a fourth.
    settle(300ms);
    EXPECT_EQ(feedRequests(), 3);
}

TEST_F(ScenesList, AGrowingSceneCountRefreshesOnceInEitherSpace)
{
    // Capture starts before the tab exists, so the line count at the end covers the tab's whole
    // life.
    qh::test::LogCapture logs{core::LogLevel::info};
    openTab();
    ASSERT_TRUE(rowsShown(3));
    settle(300ms);
    const int start = feedRequests();
    // Counts refresh lines whatever their numbers are, while hasLine below needs the full text.
    // Together they show that the expected lines came and no others did.
    auto countLines = [&] {
        int n = 0;
        for (const auto& r : logs.records()) {
            n += r.loggerName == "scenes_tab" && r.message.find("refreshing scene feed...") != std::string::npos ? 1
                                                                                                                 : 0;
        }
        return n;
    };
    auto hasLine = [&](const std::string& text) {
        for (const auto& r : logs.records()) {
            if (r.loggerName == "scenes_tab" && r.message == text) {
                return true;
            }
        }
        return false;
    };
    const std::int64_t id = me->state().as<auth::MeAuthenticated>()->backendData.id;
    auto sceneCountIs = [&](std::int64_t n) {
        return waitUntil([&] {
            const auto* s = me->state().as<auth::MeAuthenticated>();
            return s != nullptr && s->backendData.sceneCount == n;
        });
    };
    // Sets a known starting point below the seeded count. The drop must not refresh, yet it has to
    // be remembered, because the next step is reported as 3 -> 4.
    service->client().patch("creator", id, {{"scene_count", 3}});
    ASSERT_TRUE(sceneCountIs(3));
    // The creator's state is already updated here; the pause leaves time for a refresh that should
    // not follow.
    settle(300ms);
    EXPECT_EQ(feedRequests(), start) << "a lower count does not refresh";
    service->client().patch("creator", id, {{"scene_count", 4}});
    ASSERT_TRUE(sceneCountIs(4));
    ASSERT_TRUE(waitUntil([&] { return feedRequests() == start + 1; }));
    EXPECT_TRUE(hasLine("Scene count: 3 -> 4, refreshing scene feed..."));
    // Waiting for start + 1 shows that a refresh came; this pause and the repeated check show that
    // it came only once.
    settle(300ms);
    EXPECT_EQ(feedRequests(), start + 1);

    // A workspace: its own count.
    auto workspace = chooseStudio();
    ASSERT_TRUE(workspace->state().isSynced());
    // Choosing the workspace fetches its list, so the baseline is read after that has calmed down.
    settle(300ms);
    const int inWorkspace = feedRequests();
    const std::int64_t count = workspace->state().synced()->data.sceneCount;
    // Lowers the count by one and then restores it, so the growth is exactly one step whatever
    // number the seed holds.
    service->client().patch("workspace", 10, {{"scene_count", count - 1}});
    ASSERT_TRUE(waitUntil([&] { return workspace->state().synced()->data.sceneCount == count - 1; }));
    settle(300ms);
    EXPECT_EQ(feedRequests(), inWorkspace);
    service->client().patch("workspace", 10, {{"scene_count", count}});
    ASSERT_TRUE(waitUntil([&] { return feedRequests() == inWorkspace + 1; }));
    EXPECT_TRUE(hasLine("Scene count: " + std::to_string(count - 1) + " -> " + std::to_string(count)
                        + ", refreshing scene feed..."));
    // One line for the creator's growth and one for the workspace's. The switch between the two
    // counts must not itself be taken for growth, which would add a third line.
    EXPECT_EQ(countLines(), 2);
}

TEST_F(ScenesList, TheMenuRenamesCopiesAndDeletes)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    // The menu actions are tried on loaded scenes, so both rows are awaited first.
    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBlenderScene) && rowSynced(kFailedScene); }, 15s));
    // Kept before anything changes, so the later cache checks all look at the same page, whatever
    // the list holds by then.
    const auto page0 = firstPageRequest();
    QMenu* menu = openMenu(kBlenderScene);
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions()) {
        entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
    }
    EXPECT_EQ(
        entries,
        (QStringList{
            QStringLiteral("Rename"), QStringLiteral("Copy UID"), QStringLiteral("|"), QStringLiteral("Delete")}));
    settle(200ms);
    // The menu is a window of its own.
    qh::test::saveScreenshot(*menu, QStringLiteral("scenes-menu"));
    menu->close();

    // Renaming to the same or to an empty name sends nothing.
    const std::string renamePath = "/composable-api/v2/composables/100/update";
    // The first name equals the current one and the second is empty. Both are submitted with
    // Return, while the real rename further down uses the button, so both ways of confirming are
    // covered.
    for (const QString& name : {QStringLiteral("Demo Blender Scene"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        menu = openMenu(kBlenderScene);
        ASSERT_NE(menu, nullptr);
        action(menu, QStringLiteral("Rename"))->trigger();
        RenameDialogPage* page = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (page = dialogPage<RenameDialogPage>()) != nullptr; }));
        page->field()->setText(name);
        QTest::keyClick(page->field(), Qt::Key_Return);
        // Each round ends with the dialog gone; otherwise the next round could pick up the old
        // page and type into it.
        EXPECT_TRUE(noDialogs());
    }
    // A request sent by mistake needs time to reach the service's log before a count of 0 means
    // anything.
    settle(200ms);
    EXPECT_EQ(requestsTo(renamePath), 0);

    menu = openMenu(kBlenderScene);
    action(menu, QStringLiteral("Rename"))->trigger();
    RenameDialogPage* rename = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (rename = dialogPage<RenameDialogPage>()) != nullptr; }));
    rename->field()->setText(QStringLiteral("Kitchen Set"));
    rename->renameButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rowPeek(kBlenderScene).name == "Kitchen Set"; }));
    // The log covers the whole test, so 1 also confirms that the two earlier attempts sent
    // nothing.
    EXPECT_EQ(requestsTo(renamePath), 1);

    menu = openMenu(kBlenderScene);
    action(menu, QStringLiteral("Copy UID"))->trigger();
    ConsentPage* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (consent = dialogPage<ConsentPage>()) != nullptr; }));
    settle(300ms);
    shot("copy-uid");
    buttonIn(consent, QStringLiteral("Confirm"))->click();
    // The write follows the consent, so the clipboard is polled instead of read straight after the
    // click.
    ASSERT_TRUE(waitUntil([&] { return !clipboard->writes.empty(); }));
    EXPECT_EQ(clipboard->writes.back(), QStringLiteral("c-c-demo-blender-scene")) << "c- and the scene's uid";
    ASSERT_TRUE(noDialogs());

    // A refused delete leaves the row and its cached page.
    service->client().failNext("/composable-api/v2/composables/102/delete", 500, 1);
    menu = openMenu(kFailedScene);
    action(menu, QStringLiteral("Delete"))->trigger();
    ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    settle(300ms);
    shot("delete-confirm");
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("Delete Error")); }));
    EXPECT_TRUE(noDialogs());
    // Leaves time for a late removal of the row, so the two checks below do not pass merely by
    // being early.
    settle(300ms);
    EXPECT_GE(rowOf(kFailedScene), 0);
    EXPECT_TRUE(cachedPageHolds(page0, kFailedScene));
    shot("delete-refused");

    menu = openMenu(kFailedScene);
    action(menu, QStringLiteral("Delete"))->trigger();
    // The variable still holds the first dialog's page. That dialog was seen to go before this
    // point, so what the poll stores is the new one.
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return rowOf(kFailedScene) < 0; }));
    EXPECT_TRUE(noDialogs());
    // The neighbour must survive in the list and in the cached page: only the deleted scene is
    // taken out, not the whole page.
    EXPECT_GE(rowOf(kBlenderScene), 0);
    EXPECT_FALSE(cachedPageHolds(page0, kFailedScene)) << "a list started again from the cache lacks it";
    EXPECT_TRUE(cachedPageHolds(page0, kBlenderScene));
}

TEST_F(ScenesList, APendingDeleteLeavesTheListAndItsCachedPage)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBuildingScene) && rowSynced(kFailedScene); }, 15s));
    // Taken while the list still has its rows, since the request is read from the first record.
    const auto page0 = firstPageRequest();
    // The status is changed on the service, as if the delete had been started elsewhere, so the
    // removal cannot depend on this window's own menu.
    service->client().patch("composable", 101, {{"status", {{"status_type", "PendingDeleteComposableStatus"}}}});
    ASSERT_TRUE(waitUntil([&] { return rowOf(kBuildingScene) < 0; }));
    // Checked with no further wait, so the cached page has to be updated by the time the row is
    // gone.
    EXPECT_FALSE(cachedPageHolds(page0, kBuildingScene));
}

TEST_F(ScenesList, TwoQuickPressesOpenOneDetailAndThePopCountCloses)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    // Computed once so both presses hit the same spot. There is no wait between them, so the
    // second arrives right after the first has opened the detail.
    const QPoint at = centreOf(kBlenderScene);
    QTest::mouseClick(rows().viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(rows().viewport(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(tab->depth(), 2);
    ASSERT_NE(qobject_cast<SceneDetail*>(tab->top()), nullptr);
    // Raising the count from outside the tab must bring the stack back to the list, just as
    // popToRoot would.
    container.read(scenesTabPopCountProvider)->raise();
    settle();
    EXPECT_EQ(tab->depth(), 1);
    EXPECT_TRUE(root().isVisible());
}

} // namespace
} // namespace qh::ui::test

namespace qh::ui::test {
namespace {

// With 150 rows and pages of 64 the feed comes as 64, 64 and 22 rows, enough to scroll and to need
// more than one page.
class LongScenesList : public ScenesFixture {
protected:
    localservice::ServiceOptions serviceOptions() const override
    {
        auto options = ScenesFixture::serviceOptions();
        options.feedRows = 150;
        return options;
    }
    std::string topRow()
    {
        // Probes a point just inside the viewport's corner. With no row there the result is empty,
        // which callers must not mistake for a match.
        const QModelIndex top = rows().indexAt(QPoint(1, 1));
        return top.isValid() ? top.data(feeds::FeedModelBase::KeyRole).toString().toStdString() : std::string();
    }
};

TEST_F(LongScenesList, ARefreshKeepsTheRowsInViewWhereTheyWere)
{
    openTab();
    ASSERT_TRUE(rowsShown(64));
    // Scroll down until the third page has come in.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Repeated on each poll because the maximum grows as pages arrive. More than 128 rows
            // means that the third page is in.
            rows().verticalScrollBar()->setValue(rows().verticalScrollBar()->maximum());
            return rows().model()->rowCount() > 128;
        },
        20s));
    // Row 100 lies in the second page, rows 64 to 127, so restoring this position takes two pages.
    rows().scrollTo(rows().model()->index(100, 0), QAbstractItemView::PositionAtTop);
    settle(100ms);
    const std::string before = topRow();
    // Without this, an empty key before and after would compare equal and the test would prove
    // nothing.
    ASSERT_FALSE(before.empty());
    const int asked = feedRequests();

    root().refresh();
    // Page 0 again, then the pages up to the row in view.
    ASSERT_TRUE(waitUntil([&] { return feedRequests() >= asked + 2 && topRow() == before; }, 20s))
        << topRow() << " instead of " << before;
    // The position must also hold after the rest of the reload has been laid out, not just at one
    // lucky moment.
    settle(200ms);
    EXPECT_EQ(topRow(), before);
}

TEST_F(ScenesList, TheMenuDrawsDeleteInTheErrorColour)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBlenderScene); }, 15s));
    QMenu* menu = openMenu(kBlenderScene);
    ASSERT_NE(menu, nullptr);
    // The colours are read from the drawn menu, so it has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QColor error = theme::color(theme::kDark.error);
    const QColor body = theme::color(theme::kDark.onSurface);
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            continue;
        }
        const bool deletes = a->text() == QStringLiteral("Delete");
        const QColor ink = qh::test::menuEntryInk(*menu, a);
        // Asks which of the two colours the ink is closer to, not whether it is equal, because
        // smoothed text blends with its background. Delete must lean to the error colour and the
        // other entries to the normal one, so the arguments swap.
        EXPECT_TRUE(qh::test::nearer(ink, deletes ? error : body, deletes ? body : error))
            << a->text().toStdString() << ": " << ink.name().toStdString();
    }
    menu->close();
}

// A workspace chosen while a refresh's page 0 is held: that refresh ends with
// the feed it belonged to, and the next grown count refreshes the new list.
TEST_F(ScenesList, AWorkspaceChosenDuringARefreshLeavesTheListRefreshingAgain)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    settle(300ms);
    const int start = feedRequests();
    // Set before the refresh so that it catches the refresh's page 0. It is used up by that
    // request, leaving the workspace's own first page free to load.
    holdFeed(1500);
    root().refresh();
    // The service logs the request although its answer is held, so this proves the refresh is
    // under way before the workspace changes.
    ASSERT_TRUE(waitUntil([&] { return feedRequests() == start + 1; })) << "the refresh's page 0 is asked";
    ASSERT_TRUE(root().refreshing());

    auto workspace = chooseStudio();
    ASSERT_TRUE(workspace->state().isSynced());
    EXPECT_EQ(root().request().workspaceId, 10);
    // The held answer lands for a feed that is gone.
    ASSERT_TRUE(waitUntil([&] { return !root().refreshing(); }, 15s)) << "the refresh never ended";

    settle(300ms);
    const int inWorkspace = feedRequests();
    const std::int64_t count = workspace->state().synced()->data.sceneCount;
    // This growth is the real check: if the abandoned refresh still blocked the list, no new
    // request would follow.
    service->client().patch("workspace", 10, {{"scene_count", count + 1}});
    EXPECT_TRUE(waitUntil([&] { return feedRequests() == inWorkspace + 1; })) << "a grown count refreshes the list";
    // A refresh starts over at the first page instead of loading the next one.
    EXPECT_EQ(lastFeedVariables().value("skip", -1), 0);
}

// The keyboard on the list: the focused row is outlined, Enter opens its
// scene and the Menu key or Shift+F10 opens its menu.
TEST_F(ScenesList, TheKeyboardOpensTheFocusedRowAndItsMenu)
{
    openTab();
    ASSERT_TRUE(rowsShown(3));
    ASSERT_TRUE(waitUntil([&] { return rowSynced(kBlenderScene); }, 15s));
    // The focus is moved by keys because the outline belongs to keyboard focus, which the next
    // line checks.
    ASSERT_TRUE(qh::test::focusRowByKeys(rows(), rowOf(kBlenderScene)));
    EXPECT_TRUE(feeds::FeedRowDelegate::keyboardFocused(&rows()));
    settle(50ms);
    shot("list-keyboard-focus");

    // Keys are sent to the view, which holds the focus, whereas the mouse helpers target its
    // viewport.
    QTest::keyClick(&rows(), Qt::Key_Return);
    ASSERT_EQ(tab->depth(), 2) << "Enter opens the scene";
    auto* detail = qobject_cast<SceneDetail*>(tab->top());
    ASSERT_NE(detail, nullptr);
    tab->popToRoot();
    ASSERT_EQ(tab->depth(), 1);

    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Menu", Qt::Key_Menu, Qt::NoModifier}, {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        // Focused again each round, since the detail before the loop and the menu of the previous
        // round may have taken the focus away.
        ASSERT_TRUE(qh::test::focusRowByKeys(rows(), rowOf(kBlenderScene)));
        QTest::keyClick(&rows(), k.key, k.modifiers);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = root().openMenu()) != nullptr && menu->isVisible(); }, 3s));
        ASSERT_NE(action(menu, QStringLiteral("Rename")), nullptr);
        ASSERT_NE(action(menu, QStringLiteral("Delete")), nullptr);
        menu->close();
    }
}

TEST_F(LongScenesList, AWorkspaceChangeShowsTheNewFeedInTheSameViewFromTheTop)
{
    openTab();
    ASSERT_TRUE(rowsShown(64));
    // Scrolled well down first, so ending at the top later is a change the switch made and not the
    // starting position.
    rows().scrollTo(rows().model()->index(40, 0), QAbstractItemView::PositionAtTop);
    ASSERT_TRUE(waitUntil([&] { return rows().verticalScrollBar()->value() > 0; }));
    rows().setFocus();
    // The pointers and the accessible id are noted before the switch. Comparing them afterwards
    // shows that the widgets were kept and that assistive technology still sees the same list
    // object.
    feeds::InfiniteScrollPagedBuilder* shownView = &view();
    QAbstractItemView* shownRows = &rows();
    QWidget* empty = view().emptyView();
    const QAccessible::Id rowsId = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(shownRows));
    const std::string personalTop = topRow();

    model::WorkspaceBase studio;
    studio.id = 10;
    container.read(auth::workspaceSelectorProvider)->select(studio);
    // The rows shown are the workspace feed's, in the same view, from the top.
    const auto shownAreTheFeeds = [&] {
        // Compares the model with the feed's own records, so old rows left on display after the
        // request has changed do not pass.
        return view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
               && rowsAre(*rows().model(), root().feed().state().records, uidOf);
    };
    ASSERT_TRUE(waitUntil([&] { return root().request().workspaceId == 10 && shownAreTheFeeds(); }));
    EXPECT_NE(lastFeedVariables().dump().find("\"workspace_id\":10"), std::string::npos);
    EXPECT_EQ(lastFeedVariables().value("skip", -1), 0);
    EXPECT_EQ(&view(), shownView);
    EXPECT_EQ(&rows(), shownRows);
    EXPECT_EQ(view().emptyView(), empty);
    EXPECT_EQ(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&rows())), rowsId);
    // Asks the window for its focus widget, which does not depend on the window being the active
    // one.
    EXPECT_EQ(window.focusWidget(), shownRows) << "the focus stays on the rows";
    EXPECT_EQ(rows().verticalScrollBar()->value(), 0);
    // Completes the scroll check above: a position of 0 alone would also fit the old list scrolled
    // back to its top.
    EXPECT_NE(topRow(), personalTop);
    shot("list-workspace");
}

} // namespace
} // namespace qh::ui::test
