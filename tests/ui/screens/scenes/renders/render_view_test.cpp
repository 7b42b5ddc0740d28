// The Renders tab in a real window against the local service: the scene's
// completed renders with their chips, the take filter, the menu's actions
// reaching the service, deletion out of the feed and its cached page, and the
// render detail a card opens on the Scenes tab's stack.

#include "renders_fixture.h"

#include "backend/graphql/normalized_cache.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/export_render_dialog.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/screens/scenes/renders/render_detail.h"
#include "ui/screens/scenes/renders/render_menu.h"
#include "ui/screens/scenes/renders/render_view.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/widgets/quorvel_tab_bar.h"
#include "ui/widgets/take_display.h"

#include "feeds/row_keys.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QPushButton>
#include <QToolButton>

namespace qh::ui::test {
namespace {

// These repeat names that RendersFixture also declares, because RendersTab derives from
// ScenesFixture directly and inherits nothing from RendersFixture. Only kStill and kVideo come
// from the shared header.
constexpr const char* kScene = "c-demo-blender-scene";
constexpr std::int64_t kSceneId = 100;
// The scene's completed stills and videos: the demo still and video and three of take 3.
constexpr std::size_t kCompleted = 5;

// A RenderView gets on screen in one of two ways. openView() puts a bare view into the window, and
// TearDown deletes it. rendersInTheSceneDetail() goes through the Scenes tab, where the scene
// detail owns the view. Either way `renders` must point at the view before a card helper is
// called, since they all read it.
class RendersTab : public ScenesFixture {
protected:
    // The order matters: the view goes first, then the selection watch, and the base fixture's own
    // teardown comes last.
    void TearDown() override
    {
        // The loads the last cards started end while their holders exist.
        settle(1s);
        // Deleting a null pointer does nothing, so a test that has handed its view back to the
        // scene detail passes through here unharmed.
        delete renders;
        renders = nullptr;
        selection.reset();
        ScenesFixture::TearDown();
    }

    // The view is given the scene's uid and its numeric id. Call this once per test: a second call
    // would overwrite `renders`, and TearDown deletes only the view it points to.
    RenderView& openView()
    {
        // The watch is taken before the view is built and kept until TearDown, so a test can
        // change the selection through it at any time while the view lives.
        selection = container.watch(selectedTakeCardsProvider);
        renders = new RenderView(container, kScene, kSceneId);
        pages->addWidget(renders);
        pages->setCurrentWidget(renders);
        return *renders;
    }
    QAbstractItemView& cards() { return *renders->view().rowsView(); }
    // Waits for exactly `count` cards, so one card too many fails just as one too few does. The
    // shown state is tested first, and the row view is only touched once rows are on screen.
    bool cardsShown(std::size_t count)
    {
        return waitUntil([&] {
            return renders->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
                   && static_cast<std::size_t>(cards().model()->rowCount()) == count;
        });
    }
    // The uids come in the model's row order. A test that cares only about which renders are
    // listed sorts them first.
    std::vector<std::string> cardUids()
    {
        std::vector<std::string> out;
        for (int r = 0; r < cards().model()->rowCount(); ++r) {
            out.push_back(cards().model()->index(r, 0).data(feeds::FeedModelBase::KeyRole).toString().toStdString());
        }
        return out;
    }
    // Gives an invalid index when no card has the uid, which is how the tests check that a render
    // is absent.
    QModelIndex cardIndex(const std::string& uid)
    {
        for (int r = 0; r < cards().model()->rowCount(); ++r) {
            const QModelIndex i = cards().model()->index(r, 0);
            if (i.data(feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
                return i;
            }
        }
        return {};
    }
    // Null until the row's holder exists and has synced, so tests wait on it before reading. The
    // pointer leads into the holder's state, so call this again after an update instead of keeping
    // the result.
    const model::Render* synced(const std::string& uid)
    {
        const auto* s = renders->rows().state(uid);
        return s && s->synced() ? &s->synced()->data : nullptr;
    }
    // Opens the card's menu by sending a context menu event to the viewport, at the middle of the
    // card. visualRect() already answers in viewport coordinates, so only the global position has
    // to be mapped. The result is null when the view still has no menu after 3 s, and callers
    // assert on that.
    QMenu* menuOf(const std::string& uid)
    {
        const QPoint at = cards().visualRect(cardIndex(uid)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, cards().viewport()->mapToGlobal(at));
        QApplication::sendEvent(cards().viewport(), &event);
        QMenu* menu = nullptr;
        waitUntil([&] { return (menu = renders->openMenu()) != nullptr && menu->isVisible(); }, 3s);
        return menu;
    }
    // Separators are left out, so a comparison covers the entries and their order but not how they
    // are grouped.
    static std::vector<std::string> texts(QMenu* menu)
    {
        std::vector<std::string> out;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator()) {
                out.push_back(a->text().toStdString());
            }
        }
        return out;
    }
    // The text must match in full. The first such button below the page is returned, or null when
    // there is none.
    static QAbstractButton* buttonIn(QWidget* page, const QString& text)
    {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // The scene list, the demo scene's detail and its Renders tab, as a user
    // opens them; none when one does not come. The detail owns the view.
    RenderView* rendersInTheSceneDetail()
    {
        openTab();
        if (!rowsShown(3)) {
            return nullptr;
        }
        // The row's own peek is passed on, so the detail starts with what a press on the list
        // would give it.
        tab->openScene(root().painter().rowPeek(indexOf(kScene)));
        auto* detail = qobject_cast<SceneDetail*>(tab->top());
        if (detail == nullptr || !waitUntil([&] { return detail->versioned() != nullptr; }, 15s)) {
            return nullptr;
        }
        // Tab 1 is Renders, between Takes at 0 and Scene Files at 2. Its content is not there as
        // soon as the click returns, hence the wait for the view.
        QTest::mouseClick(detail->versioned()->tabBar()->tab(1), Qt::LeftButton);
        waitUntil([&] { return detail->findChild<RenderView*>() != nullptr; }, 15s);
        return detail->findChild<RenderView*>();
    }
    int requestsTo(const std::string& path) { return service->client().requestsTo(path); }
    // Changes the render on the service only. The view learns of it through its sync, so a caller
    // has to wait for the new status before acting on it.
    void patchStatus(std::int64_t id, const core::Json& status)
    {
        service->client().patch("render", id, {{"status", status}});
    }

    // Owned by the fixture after openView(), but by the scene detail after
    // rendersInTheSceneDetail(). In the second case a test sets it to null before it leaves the
    // render's page, so that TearDown does not delete a widget the detail owns.
    RenderView* renders = nullptr;
    core::Watch<SelectedTakeCardsHolder> selection;
};

TEST_F(RendersTab, CompletedRendersWithTheirTitlesChipsAndDuration)
{
    // A 75 s multi-pass video: frames 0 to 2249 at 30 per second.
    service->client().patch(
        "render",
        401,
        {{"render_type", {{"frame_start", 0}, {"frame_end", 2249}, {"render_type_key", "VideoRenderType"}}},
         {"renderer_settings",
          {{"render_resolution", "RenderResolution1080"},
           {"render_frame_file_format", "OpenExrMultilayerRenderBatchFrameFormatType"}}}});
    // The view opens after the patch, so its first load already reads the changed video.
    openView();
    ASSERT_TRUE(cardsShown(kCompleted)) << "the rendering one is not listed";
    EXPECT_TRUE(cardIndex(kVideo).isValid());
    EXPECT_TRUE(cardIndex(kStill).isValid());
    // With no take selected the request carries no take uids at all, rather than an empty list,
    // and no chip is shown.
    const auto& request = renders->request();
    EXPECT_EQ(request.composableUid, kScene);
    EXPECT_FALSE(request.takeUids.has_value());
    EXPECT_EQ(renders->filterChip(), nullptr);
    // A listed card may not have its render yet. The titles and chips below are worked out from
    // the synced data, so both holders are awaited first.
    ASSERT_TRUE(waitUntil([&] { return synced(kVideo) && synced(kStill); }));
    EXPECT_EQ(renderTitle(*synced(kVideo)), QStringLiteral("Render of Take 2"));
    // The multi-pass chip follows from the multilayer frame format patched in above. The still was
    // not patched and shows just the other two chips.
    EXPECT_EQ(renderChipTexts(*synced(kVideo)).join(u'|'), QStringLiteral("Multi-pass|1080p|V2"));
    EXPECT_EQ(renderChipTexts(*synced(kStill)).join(u'|'), QStringLiteral("1080p|V2"));
    // Frames 0 to 2249 are 2250 frames, and 2250 / 30 = 75 s, which the badge writes as 01:15.
    EXPECT_EQ(renderDurationBadge(renders->painter().peek(cardIndex(kVideo))), QStringLiteral("01:15"));
    ASSERT_TRUE(waitUntil([&] { return renders->rows().hasPreview(kStill) && renders->rows().hasPreview(kVideo); }))
        << "completed renders show their thumbnails";
    settle(100ms);
    shot("renders-list");
}

TEST_F(RendersTab, SelectedTakesFilterTheListAndTheChipClearsThem)
{
    openView();
    ASSERT_TRUE(cardsShown(kCompleted));
    // Two of these takes have a render in the list and the third has none. The chip counts the
    // selected takes, so it says 3, while the list narrows to 2 cards.
    selection->set({"t-demo-video", "t-demo-still", "t-elsewhere"});
    ASSERT_TRUE(waitUntil([&] { return renders->filterChip() != nullptr; }));
    EXPECT_EQ(renders->filterChip()->label(), QStringLiteral("3 Takes Selected"));
    EXPECT_EQ(renders->filterChip()->removeButton()->toolTip(), QStringLiteral("Remove Filter"));
    ASSERT_TRUE(renders->request().takeUids.has_value());
    EXPECT_EQ(renders->request().takeUids->size(), 3u);
    ASSERT_TRUE(cardsShown(2));
    auto uids = cardUids();
    // Sorting makes the check independent of the feed's order; "r-demo-still" sorts before
    // "r-demo-video".
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<std::string>{kStill, kVideo})) << "only the renders of the selected takes";
    settle(100ms);
    shot("renders-filtered");

    QTest::mouseClick(renders->filterChip()->removeButton(), Qt::LeftButton);
    // The selection itself is cleared within the click, so it is checked at once. The chip and the
    // list follow later and are waited for.
    EXPECT_TRUE(selection->state().empty());
    ASSERT_TRUE(waitUntil([&] { return renders->filterChip() == nullptr; }));
    ASSERT_TRUE(cardsShown(kCompleted)) << "every render again";
}

TEST_F(RendersTab, RetryAndCancelReachTheServiceAndTheirFailuresToast)
{
    openView();
    ASSERT_TRUE(cardsShown(kCompleted));
    ASSERT_TRUE(waitUntil([&] { return synced(kStill) != nullptr; }));

    // Each case pairs a status with the menu action it makes available. Render 400 is the still,
    // so its id is part of both paths.
    const struct {
        const char* name;
        core::Json status;
        QString action;
        std::string path;
        QString errorTitle;
    } cases[] = {
        {"retry",
         {{"status_type", "FailedRenderStatus"}, {"error", "RenderingRenderError"}},
         QStringLiteral("Retry"),
         "/render-api/v2/renders/400/retry",
         QStringLiteral("Retry Error")},
        {"cancel",
         {{"status_type", "RenderingRenderStatus"}, {"rendered_frames", 1}, {"total_frames", 1}},
         QStringLiteral("Cancel"),
         "/render-api/v2/renders/400/cancel",
         QStringLiteral("Cancel Error")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        patchStatus(400, c.status);
        // The menu depends on the synced status, so it must not be opened before the patched one
        // has arrived. For Retry that is the failed status, for Cancel the rendering one.
        ASSERT_TRUE(waitUntil([&] {
            return synced(kStill) && !synced(kStill)->status.get<model::RenderStatusDefault>()
                   && (c.action == QStringLiteral("Retry")
                           ? synced(kStill)->status.get<model::RenderStatusFailed>() != nullptr
                           : synced(kStill)->status.get<model::RenderStatusRendering>() != nullptr);
        }));
        QMenu* menu = menuOf(kStill);
        ASSERT_NE(menu, nullptr);
        QAction* act = ScenesFixture::action(menu, c.action);
        ASSERT_NE(act, nullptr);
        // Requests are counted from here, so exactly one more must reach the path whatever was
        // sent earlier.
        const int before = requestsTo(c.path);
        act->trigger();
        // Triggering an action from code does not close its popup as a click would, so the menu is
        // closed by hand.
        menu->close();
        ASSERT_TRUE(waitUntil([&] { return requestsTo(c.path) == before + 1; }));
        settle(100ms);
        EXPECT_FALSE(toastTexts().contains(c.errorTitle)) << "success shows nothing";

        // The accepted request may have moved the render on, so the status is set again to have
        // the action offered a second time. The wait looks at the first menu entry, which has to
        // be this action.
        patchStatus(400, c.status);
        ASSERT_TRUE(waitUntil([&] {
            return synced(kStill) && !renderMenuEntries(*synced(kStill)).empty()
                   && renderMenuEntries(*synced(kStill)).front().text == c.action;
        }));
        // This time the service answers the action with an error. The two cases have different
        // toast titles, so a toast left from Retry cannot satisfy the check for Cancel.
        service->client().failNext(c.path, 500, 1, R"({"detail": "The farm is busy"})");
        menu = menuOf(kStill);
        ASSERT_NE(menu, nullptr);
        ScenesFixture::action(menu, c.action)->trigger();
        menu->close();
        ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(c.errorTitle); }))
            << toastTexts().join(u'|').toStdString();
    }
    shot("renders-cancel-error");
}

TEST_F(RendersTab, DeleteConfirmsThenRemovesTheRowAndItsCachedPage)
{
    openView();
    ASSERT_TRUE(cardsShown(kCompleted));
    ASSERT_TRUE(waitUntil([&] { return synced(kStill) != nullptr; }));
    // A copy of the first page's request, taken before the deletion changes the feed's records, so
    // that the same cached page can be looked up afterwards.
    const backend::graphql::OperationRequest page0 = *renders->feed().state().records->front().request;
    auto cache = container.read(backend::graphql::graphqlCacheProvider);
    // Searches the cached page's text for the uid field written without spaces, as in
    // "uid":"r-demo-still". A page missing from the cache also counts as not holding the render.
    const auto cachedHolds = [&](const std::string& uid) {
        const std::optional<core::Json> data = cache->readQuery(page0);
        return data && data->dump().find("\"uid\":\"" + uid + "\"") != std::string::npos;
    };
    // Shows that the lookup finds the render beforehand; without this the later negative check
    // would prove nothing.
    ASSERT_TRUE(cachedHolds(kStill));

    QMenu* menu = menuOf(kStill);
    ASSERT_NE(menu, nullptr);
    // A completed render offers neither Retry nor Cancel.
    EXPECT_EQ(texts(menu), (std::vector<std::string>{"Export", "Copy UID", "Delete"}));
    ScenesFixture::action(menu, QStringLiteral("Delete"))->trigger();
    ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    // The dialog has several labels, and it is enough that one of them names the render.
    bool namesTheTake = false;
    for (QLabel* l : confirm->findChildren<QLabel*>()) {
        namesTheTake = namesTheTake || l->text().contains(QStringLiteral("Render of Take 1"));
    }
    EXPECT_TRUE(namesTheTake);
    settle(200ms);
    shot("renders-delete-confirm");
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("1 Render Deleted")); }))
        << toastTexts().join(u'|').toStdString();
    EXPECT_TRUE(noDialogs());
    ASSERT_TRUE(cardsShown(kCompleted - 1));
    EXPECT_FALSE(cardIndex(kStill).isValid());
    EXPECT_FALSE(cachedHolds(kStill)) << "a list started again from the cache lacks it";
    // The other render is still found, so the page was kept and only the deleted one was taken out
    // of it.
    EXPECT_TRUE(cachedHolds(kVideo));
    // The information toast closes itself after 3 s.
    EXPECT_TRUE(waitUntil([&] { return !toastTexts().contains(QStringLiteral("1 Render Deleted")); }, 6s));

    // A refused delete leaves the row and closes the dialog with the full text.
    service->client().hook("fail-next", {{"path", "/graphql"}, {"operation", "BatchDeleteTake"}, {"status", 500}});
    // The still is gone by now, so the refused deletion is tried on the video. Only the delete
    // operation is made to fail, because other GraphQL queries share the same path and must go on
    // working.
    menu = menuOf(kVideo);
    ASSERT_NE(menu, nullptr);
    ScenesFixture::action(menu, QStringLiteral("Delete"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("Batch Delete Error")); }));
    EXPECT_TRUE(noDialogs());
    EXPECT_TRUE(cardIndex(kVideo).isValid());
    // The loads the deletion's updates started end before the service goes.
    settle(1500ms);
}

TEST_F(RendersTab, TheExportButtonOpensTheExportDialog)
{
    openView();
    ASSERT_TRUE(cardsShown(kCompleted));
    ASSERT_TRUE(waitUntil([&] { return synced(kStill) != nullptr; }));
    const QRect row = cards().visualRect(cardIndex(kStill));
    // The export button is painted on the card and is not a widget, so its place comes from the
    // painter. The row is moved to the origin for the question and the answer moved back: for a
    // row at y = 300, a button found at y = 10 is clicked at y = 310.
    const QRect button = RenderCardPainter::exportButtonRect(row.translated(-row.topLeft())).translated(row.topLeft());
    QTest::mouseClick(cards().viewport(), Qt::LeftButton, {}, button.center());
    ExportRenderDialogPage* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = dialogPage<ExportRenderDialogPage>()) != nullptr; }));
    // The artifact list arrives before the dialog goes, so no fetch is left in flight.
    ASSERT_TRUE(waitUntil([&] { return dialog->panelText() != QStringLiteral("Fetching Artifacts"); }, 10s));
    dialog->closeRoute();
    EXPECT_TRUE(noDialogs());
    settle(500ms);
}

// Through the scene detail: its Renders tab, a card press pushing the
// render's page on the tab's stack, and the back button popping it.
TEST_F(RendersTab, ACardOpensTheRenderDetailOnTheScenesStack)
{
    renders = rendersInTheSceneDetail();
    ASSERT_NE(renders, nullptr);
    // Kept so that the test can tell, after going back, that the same detail is on top again.
    auto* detail = qobject_cast<SceneDetail*>(tab->top());
    ASSERT_TRUE(cardsShown(kCompleted));
    ASSERT_TRUE(waitUntil([&] { return synced(kStill) != nullptr && renders->rows().hasPreview(kStill); }));
    QTest::mouseClick(cards().viewport(), Qt::LeftButton, {}, cards().visualRect(cardIndex(kStill)).center());
    auto* page = qobject_cast<RenderDetail*>(tab->top());
    ASSERT_NE(page, nullptr);
    // The scene list is the first page, the scene detail the second and the render's page the
    // third; going back leaves 2.
    EXPECT_EQ(tab->depth(), 3);
    // Checked straight after the press, before anything waits, since the flight ends by itself and
    // is then null.
    ASSERT_NE(page->transition(), nullptr) << "the opening flight";
    ASSERT_TRUE(waitUntil([&] { return page->transition() == nullptr; }));
    // A still is shown by the image display, with no video player made for it.
    ASSERT_TRUE(waitUntil([&] {
        TakeDisplay* d = page->page()->display();
        return d != nullptr && d->imageDisplay() != nullptr && d->videoPlayer() == nullptr;
    }));
    const QRect media = page->page()->mediaRect();
    // Width over height, so a 600 by 800 area gives 0.75. The cast keeps the division from being
    // done in whole numbers.
    EXPECT_NEAR(double(media.width()) / media.height(), 0.75, 0.01) << "the render's aspect ratio";
    settle(500ms);
    shot("render-detail-still");
    renders = nullptr; // the scene detail owns it
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(tab->depth(), 2);
    EXPECT_EQ(tab->top(), detail);
    // The Renders tab was kept beneath the render's page and is still there after the return.
    EXPECT_NE(detail->findChild<RenderView*>(), nullptr);
}

// The keyboard on the renders: Enter on the focused card opens its render's
// page, the Menu key or Shift+F10 its menu.
TEST_F(RendersTab, TheKeyboardOpensTheFocusedCardAndItsMenu)
{
    renders = rendersInTheSceneDetail();
    ASSERT_NE(renders, nullptr);
    ASSERT_TRUE(cardsShown(kCompleted));
    ASSERT_TRUE(waitUntil([&] { return synced(kStill) != nullptr; }));

    for (const auto& [name, key, modifiers] :
         {std::tuple{"Menu", Qt::Key_Menu, Qt::KeyboardModifiers()},
          std::tuple{"Shift+F10", Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        SCOPED_TRACE(name);
        // The row is focused anew for each key, so the second pass does not rely on where the
        // first menu left the focus.
        ASSERT_TRUE(qh::test::focusRowByKeys(cards(), cardIndex(kStill).row()));
        // The key goes to the view, which holds the keyboard focus, whereas the mouse events in
        // these tests go to its viewport.
        QTest::keyClick(&cards(), key, modifiers);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (menu = renders->openMenu()) != nullptr && menu->isVisible(); }, 3s));
        EXPECT_EQ(texts(menu), (std::vector<std::string>{"Export", "Copy UID", "Delete"}));
        menu->close();
    }
    settle(100ms);
    shot("renders-keyboard-focus");

    ASSERT_TRUE(qh::test::focusRowByKeys(cards(), cardIndex(kStill).row()));
    QTest::keyClick(&cards(), Qt::Key_Return);
    auto* page = qobject_cast<RenderDetail*>(tab->top());
    ASSERT_NE(page, nullptr) << "Enter opens the render";
    EXPECT_EQ(tab->depth(), 3);
    // The opening flight has to be over before the back button is pressed.
    ASSERT_TRUE(waitUntil([&] { return page->transition() == nullptr; }));
    renders = nullptr; // the scene detail owns it
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    EXPECT_EQ(tab->depth(), 2);
}

TEST_F(RendersTab, AFilterChangeShowsTheNewFeedInTheSameView)
{
    openView();
    ASSERT_TRUE(cardsShown(kCompleted));
    cards().setFocus();
    // These are remembered from before the filter changes. The checks below compare them to prove
    // that the widgets were reused and not built again.
    feeds::InfiniteScrollPagedBuilder* shownView = &renders->view();
    QAbstractItemView* shownCards = &cards();
    QWidget* empty = renders->view().emptyView();
    // Assistive tools know a widget by this id, so a new id would mean that the list was replaced
    // under the user.
    const QAccessible::Id cardsId = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(shownCards));

    selection->set({"t-demo-still"});
    // The feed is fetched again at every call, because the filter change may put another in its
    // place. The rows must match the records of the feed in use now, not just their number.
    const auto shownAreTheFeeds = [&] { return rowsAre(*cards().model(), renders->feed().state().records, uidOf); };
    ASSERT_TRUE(
        waitUntil([&] { return renders->request().takeUids.has_value() && cardsShown(1) && shownAreTheFeeds(); }));
    EXPECT_EQ(cardUids(), std::vector<std::string>{kStill});
    EXPECT_EQ(&renders->view(), shownView);
    EXPECT_EQ(&cards(), shownCards);
    EXPECT_EQ(renders->view().emptyView(), empty);
    EXPECT_EQ(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&cards())), cardsId);
    // The cards were given the focus before the filter changed; a rebuilt list would have lost it.
    EXPECT_EQ(window.focusWidget(), shownCards) << "the focus stays on the cards";

    // A filter naming no render: the same view's empty page.
    selection->set({"t-elsewhere"});
    ASSERT_TRUE(waitUntil([&] { return renders->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::empty; }));
    EXPECT_EQ(&renders->view(), shownView);
    EXPECT_EQ(renders->view().emptyView(), empty);
    EXPECT_TRUE(empty->isVisible());
}

} // namespace
} // namespace qh::ui::test
