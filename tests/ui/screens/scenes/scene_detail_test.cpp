// The scene detail in a real window: the version it shows, its tabs, its
// selections, when it closes, and the scene files view.

#include "scenes_fixture.h"

#include "cache/cache_database.h"
#include "entity/account_session.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_detail_header.h"
#include "ui/screens/scenes/scene_files_view.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/screens/takes/take_view.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <functional>

#include <algorithm>

namespace qh::ui::test {
namespace {

QH_LOGGER("scene_detail_test");

// A test usually takes a row's peek, opens the detail with it, waits for versioned() and then
// picks tabs. The demo scene has id 100, with 201 as its latest version and 200 as the one before.
// A local build is imitated through the building marker alone, without building anything.
class SceneDetailPage : public ScenesFixture {
protected:
    // The list's row of the scene, as a press hands it to the detail.
    model::ComposablePeek peekOf(const std::string& uid)
    {
        // A tab that is already open is reused, so a test that wants fresh rows closes and reopens
        // it itself.
        if (tab == nullptr) {
            openTab();
        }
        // This has to be EXPECT and not ASSERT, as the latter returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(rowsShown(3));
        return root().painter().rowPeek(indexOf(uid));
    }
    // Settling lets the pushed page come up. The result is null when something other than a scene
    // detail is on top.
    SceneDetail* open(const model::ComposablePeek& peek)
    {
        tab->openScene(peek);
        settle();
        return qobject_cast<SceneDetail*>(tab->top());
    }
    // Both conditions are needed: the detail has to have chosen its versioned state, and the page
    // for it has to exist.
    bool versioned(SceneDetail* d)
    {
        return waitUntil([&] { return d->shown() == SceneDetail::Shown::versioned && d->versioned() != nullptr; }, 15s);
    }
    // The tab's content is built in the turn after the press and fades in,
    // and the underline moves over: done once the new content is in place,
    // its veil is gone and only the chosen tab is underlined.
    static bool tabShown(VersionedSceneDetail* page, int index, const QWidget* before = nullptr)
    {
        // With `before` given, the old content does not count, so a wait begun right after a click
        // cannot succeed on the tab being left. Without it any content will do, as for the first
        // tab.
        return waitUntil([&] {
            const QWidget* now = page->tabContent();
            // Only a veil directly on the content counts; one deeper down belongs to some other
            // fade.
            if (now == nullptr || now == before
                || now->findChild<QWidget*>(QStringLiteral("fadeInVeil"), Qt::FindDirectChildrenOnly) != nullptr) {
                return false;
            }
            for (int i = 0; i < page->tabBar()->tabCount(); ++i) {
                // Comparing with exactly 1.0 and 0.0 is deliberate, because in-between values mean
                // that the underline is still moving.
                if (page->tabBar()->tab(i)->underlineOpacity() != (i == index ? 1.0 : 0.0)) {
                    return false;
                }
            }
            return true;
        });
    }
    // A local build of the demo scene's version 200 starts, then ends.
    struct LocalBuildStep {
        const char* name;
        std::function<void()> step;
        std::int64_t shown; // the version the detail shows then
    };
    // Setting the marker for scene 100 makes the detail show version 200, the one being built.
    // Clearing it brings back 201, the latest. The steps must run in this order, and each is
    // followed by a wait for its version.
    std::vector<LocalBuildStep> localBuildSteps()
    {
        return {
            {"build starts", [this] { sync::LocalBuildingMarker::set(container, 100, 200); }, 200},
            {"build ends", [this] { sync::LocalBuildingMarker::clear(container, 100); }, 201},
        };
    }
    // The page must exist already, and the index must be that of a tab not yet shown, since
    // success requires the content to change. A failed assertion here ends this helper only, and
    // the calling test runs on.
    void selectTab(SceneDetail* d, int index)
    {
        VersionedSceneDetail* page = d->versioned();
        // Read before the click, as afterwards the old content could no longer be told from the
        // new.
        const QWidget* before = page->tabContent();
        QTest::mouseClick(page->tabBar()->tab(index), Qt::LeftButton);
        ASSERT_TRUE(tabShown(page, index, before)) << "tab " << index;
    }
};

TEST_F(SceneDetailPage, EmptyUntilTheComposableSyncsThenEachTab)
{
    const auto peek = peekOf("c-demo-blender-scene");
    // A new holder for the detail: the list's rows have not loaded theirs yet.
    closeTab();
    openTab();
    ASSERT_TRUE(rowsShown(3));
    // The answers are held back so that the detail can be observed while it has nothing synced.
    service->client().holdNext("/composable-api/v2/composables/*", 1500, 10);
    // Drops the holder of scene 100, so the detail meets a new one that has no data yet.
    container.invalidate(sync::composableStateControllerProvider, std::int64_t{100});
    settle();
    SceneDetail* detail = open(peek);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->shown(), SceneDetail::Shown::empty) << "no spinner while nothing is synced";
    shot("detail-empty");
    auto current = container.watch(currentComposableProvider);
    settle(50ms);
    EXPECT_FALSE(current->state().has_value());

    ASSERT_TRUE(versioned(detail));
    // The scene has synced by now but is still not published, because nothing was synced when the
    // detail was first built. OneVersionLoadWhenPreviousIsLatest covers the opposite case.
    EXPECT_FALSE(current->state().has_value()) << "set once, at the first build only";
    VersionedSceneDetail* page = detail->versioned();
    // The tab's content follows the page in the next turn.
    ASSERT_TRUE(tabShown(page, 0));
    // This order fixes the indexes used with selectTab(): 0 for Takes, 1 for Renders and 2 for
    // Scene Files.
    EXPECT_EQ(
        page->tabLabels(),
        (std::vector<QString>{QStringLiteral("Takes"), QStringLiteral("Renders"), QStringLiteral("Scene Files")}));
    EXPECT_EQ(page->mode(), SceneDetailTabMode::takes());
    EXPECT_EQ(page->takeFeedRequest().requestId, "scene-detail-c-demo-blender-scene-null");
    EXPECT_EQ(page->takeFeedRequest().composableUid, "c-demo-blender-scene");
    EXPECT_EQ(page->header()->name(), QStringLiteral("Demo Blender Scene"));
    EXPECT_NE(page->tabContent()->objectName(), QString());
    shot("detail-takes");
    // The chosen tab's label is drawn light, the others grey (#565656): the
    // brightest pixel of each label as drawn.
    const auto labelLooks = [&] {
        // One entry per label, true for a light one. Glyph edges blend into the background, so the
        // brightest pixel is the closest to the text's real colour.
        std::vector<bool> light;
        for (QLabel* l : page->tabBar()->findChildren<QLabel*>()) {
            const QImage drawn = l->grab().toImage();
            int brightest = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    brightest = std::max(brightest, qGray(drawn.pixel(x, y)));
                }
            }
            // Grey 0x56 is 86, well under the lower limit of 112, and a light label must exceed
            // 176. A value in between fails here instead of being taken for one or the other.
            EXPECT_TRUE(brightest > 0xB0 || brightest < 0x70) << l->text().toStdString() << " " << brightest;
            light.push_back(brightest > 0xB0);
        }
        return light;
    };
    EXPECT_EQ(labelLooks(), (std::vector<bool>{true, false, false}));
    selectTab(detail, 1);
    EXPECT_EQ(page->mode(), SceneDetailTabMode::renders());
    EXPECT_EQ(page->tabContent()->objectName(), QStringLiteral("RenderView"));
    EXPECT_EQ(labelLooks(), (std::vector<bool>{false, true, false}));
    shot("detail-renders");
    selectTab(detail, 2);
    EXPECT_EQ(page->mode(), SceneDetailTabMode::sceneFiles());
    EXPECT_NE(qobject_cast<SceneFilesView*>(page->tabContent()), nullptr);
    shot("detail-scene-files");

    // The back button leaves the detail.
    QTest::mouseClick(page->header()->backButton(), Qt::LeftButton);
    // Depth 1 means that only the scene list is left on the stack.
    EXPECT_TRUE(waitUntil([&] { return tab->depth() == 1; }));
}

TEST_F(SceneDetailPage, ShowsThePreviousVersionUntilTheLatestLeavesNotSynced)
{
    const auto peek = peekOf("c-demo-blender-scene");
    ASSERT_TRUE(waitUntil([&] { return rowSynced("c-demo-blender-scene"); }, 15s));
    // The previous version is held already; the latest one's answer is late.
    auto previous = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    previous->load(entity::NetworkFirstWebsocketEager{}, false);
    ASSERT_TRUE(waitUntil([&] { return previous->state().isSynced(); }, 15s));
    // Only the answer for version 201 is held, which leaves a stretch of time in which 200 is all
    // the detail can show.
    service->client().holdNext("/composable-api/v2/composable-versions/detail/201", 1500, 1);
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(waitUntil([&] { return detail->shownVersionId() == 200; }, 15s));
    ASSERT_TRUE(versioned(detail));
    EXPECT_EQ(detail->versioned()->versionId(), 200);
    ASSERT_TRUE(waitUntil([&] { return detail->shownVersionId() == 201; }, 15s));
    // The page is awaited separately from the id, since the detail can name the new version before
    // its page has been replaced.
    EXPECT_TRUE(waitUntil([&] { return detail->versioned() != nullptr && detail->versioned()->versionId() == 201; }));
    // The latest version is asked for first and the previous one second, each once.
    EXPECT_EQ(detail->versionLoads(), (std::vector<std::int64_t>{201, 200}));
}

TEST_F(SceneDetailPage, OneVersionLoadWhenPreviousIsLatest)
{
    const auto peek = peekOf("c-building-scene");
    ASSERT_TRUE(waitUntil([&] { return rowSynced("c-building-scene"); }, 15s));
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(versioned(detail));
    // Gives a second, unwanted load the time to appear before the loads are compared.
    settle(200ms);
    EXPECT_EQ(detail->versionLoads(), (std::vector<std::int64_t>{202}));
    // The composable was synced at the first build: it is published.
    auto current = container.watch(currentComposableProvider);
    // The row was synced before the detail opened, so the scene is published at the first build.
    ASSERT_TRUE(current->state().has_value());
    EXPECT_EQ(current->state()->uid, "c-building-scene");
}

TEST_F(SceneDetailPage, TheErrorBoxWhileALocalBuildRunsAndTheComposableFailed)
{
    const auto peek = peekOf("c-failed-scene");
    closeTab();
    openTab();
    ASSERT_TRUE(rowsShown(3));
    ASSERT_TRUE(waitUntil([&] { return rowSynced("c-failed-scene"); }, 15s));
    // The queued work is allowed to finish before the cached record is removed.
    ASSERT_TRUE(waitUntil([&] { return container.read(sync::composableQueuesProvider)->idle(); }));
    // The row's load left the scene's record in the cache. Left there, the
    // row's holder made again below may sync from it before the detail's
    // load runs, and the detail then shows that record, not the service's
    // failure: each load of the scene has to go to the service.
    cache::CacheDatabase* db = qh::test::runTask(container.read(entity::accountSessionProvider)->database());
    ASSERT_NE(db, nullptr);
    db->composableWrappers().remove(102);
    // Comes after the removal, so the new holder finds no record to sync from.
    container.invalidate(sync::composableStateControllerProvider, std::int64_t{102});
    // The pattern covers the loads of the row as well as those of the detail, so there are enough
    // failures for both and for repeats.
    service->client().failNext("/composable-api/v2/composables/*", 500, 20);
    // Marks version 203 of scene 102 as being built locally, which is the other half of the state
    // under test.
    sync::LocalBuildingMarker::set(container, 102, 203);
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(waitUntil([&] { return detail->shown() == SceneDetail::Shown::error; }, 15s))
        << "shown " << static_cast<int>(detail->shown()) << ", the scene's holder " << [&] {
               // This text is put together only when the assertion fails. It tells apart a holder
               // that synced after all, one that failed and one that has done neither.
               const auto& state = container.read(sync::composableStateControllerProvider, std::int64_t{102})->state();
               const auto* error = state.error();
               return std::string(state.isSynced()                        ? "synced"
                                  : error != nullptr && error->has_value() ? "failed: " + (*error)->message
                                                                           : "not synced, no failure");
           }();
    EXPECT_FALSE(detail->errorBox()->message().isEmpty());
    shot("detail-error-box");
    sync::LocalBuildingMarker::clear(container, 102);
}

TEST_F(SceneDetailPage, ADependencyClearClosesItAndAReopenStartsOnTakesWithNothingSelected)
{
    const auto peek = peekOf("c-demo-blender-scene");
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(versioned(detail));
    // Leaves the detail on another tab and with a take selected, so that the reopened one has
    // something to reset.
    selectTab(detail, 1);
    container.read(selectedTakeCardsProvider)->set({"t-1"});
    // The detail depends on this holder. Dropping it makes the detail close itself, which the
    // stack shows by falling back to depth 1.
    container.invalidate(sync::composableStateControllerProvider, std::int64_t{100});
    ASSERT_TRUE(waitUntil([&] { return tab->depth() == 1; }));
    settle(100ms);

    // The pointer is replaced, because the page it referred to has left the stack.
    detail = open(peek);
    ASSERT_TRUE(versioned(detail));
    EXPECT_EQ(detail->versioned()->mode(), SceneDetailTabMode::takes());
    EXPECT_TRUE(container.read(selectedTakeCardsProvider)->state().empty());
}

TEST_F(SceneDetailPage, TheHeaderFollowsARenameOfTheScene)
{
    const auto peek = peekOf("c-demo-blender-scene");
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(versioned(detail));
    // Kept to check at the end that the rename updated this page and did not build another.
    VersionedSceneDetail* page = detail->versioned();
    EXPECT_EQ(page->header()->name(), QStringLiteral("Demo Blender Scene"));
    // The name changes on the service alone, so the header can only learn it through the sync.
    service->client().patch("composable", 100, {{"name", "Renamed Elsewhere"}});
    EXPECT_TRUE(waitUntil([&] { return page->header()->name() == QStringLiteral("Renamed Elsewhere"); }, 15s))
        << page->header()->name().toStdString();
    EXPECT_EQ(detail->versioned(), page) << "the page stays";
    shot("detail-renamed");
}

// A scene with more takes than a window shows.
class SceneDetailWithManyTakes : public SceneDetailPage {
protected:
    // Raises the number of feed rows to 60, so that the takes fill several pages and the list can
    // scroll.
    localservice::ServiceOptions serviceOptions() const override
    {
        localservice::ServiceOptions options = SceneDetailPage::serviceOptions();
        options.feedRows = 60;
        return options;
    }
};

TEST_F(SceneDetailWithManyTakes, ALocalBuildsStartAndEndKeepTheTakesRowsAndTheirScrollPosition)
{
    const auto peek = peekOf("c-demo-blender-scene");
    // The version a local build makes, held already, as a save's upload has it.
    auto building = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    building->load(entity::NetworkFirstWebsocketEager{}, false);
    ASSERT_TRUE(waitUntil([&] { return building->state().isSynced(); }, 15s));
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(waitUntil([&] { return versioned(detail) && detail->versioned()->versionId() == 201; }, 15s));
    VersionedSceneDetail* page = detail->versioned();
    TakeView* takes = nullptr;
    // The Takes content is built after the page itself, so it is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return (takes = qobject_cast<TakeView*>(page->tabContent())) != nullptr; }, 15s));
    QAbstractItemView* rows = takes->view().rowsView();
    QScrollBar& bar = *rows->verticalScrollBar();
    // Every page in, then a place in the middle.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Going to the bottom again at each check asks for the next page, as every page that
            // arrives moves the maximum further down. Loading is complete once the feed has no
            // next page key.
            bar.setValue(bar.maximum());
            return rows->model()->rowCount() > 60 && !takes->feed().state().nextPageKey;
        },
        30s))
        << rows->model()->rowCount();
    settle();
    // Done after the rows have settled, since the maximum depends on them. A maximum of 3000 would
    // give the position 1500.
    bar.setValue(bar.maximum() / 2);
    const int place = bar.value();
    // At position 0 a list thrown back to the top would look the same as one that kept its place.
    ASSERT_GT(place, 0);
    const int rowCount = rows->model()->rowCount();
    // A QPointer turns null when its widget is deleted, so a new table that happens to get the
    // same address cannot pass for the old one.
    const QPointer<QAbstractItemView> table(rows);
    shot("detail-takes-scrolled");

    for (const LocalBuildStep& step : localBuildSteps()) {
        SCOPED_TRACE(step.name);
        step.step();
        ASSERT_TRUE(waitUntil(
            [&] {
                return detail->versioned() != nullptr && detail->versioned()->versionId() == step.shown
                       && detail->versioned()->tabContent() != nullptr;
            },
            15s));
        // Gives a late rebuild or scroll reset the time to happen before the position is compared.
        settle();
        auto* shown = qobject_cast<TakeView*>(detail->versioned()->tabContent());
        ASSERT_NE(shown, nullptr);
        QAbstractItemView* now = shown->view().rowsView();
        EXPECT_EQ(now->model()->rowCount(), rowCount);
        EXPECT_EQ(now->verticalScrollBar()->value(), place);
        EXPECT_EQ(now, table.data()) << "the table stays";
    }
}

TEST_F(SceneDetailPage, SceneFilesComeAliveAfterAnExtractionWithoutLeavingTheTab)
{
    const auto peek = peekOf("c-demo-blender-scene");
    SceneDetail* detail = open(peek);
    ASSERT_TRUE(versioned(detail));
    ASSERT_EQ(detail->shownVersionId(), 201);
    selectTab(detail, 2);
    auto* files = qobject_cast<SceneFilesView*>(detail->versioned()->tabContent());
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !files->cards().empty(); }));
    std::vector<QString> titles;
    for (SceneFileCard* card : files->cards()) {
        titles.push_back(card->title());
        EXPECT_FALSE(card->isActive());
        // Until the scene's folder exists, each card is inactive and its tooltip gives the reason.
        EXPECT_EQ(card->openButton()->toolTip(), QStringLiteral("Scene folder not found"));
    }
    EXPECT_EQ(titles.front(), QStringLiteral("Blender Scene"));
    shot("files-inactive");

    auto version = container.read(sync::composableVersionStateControllerProvider, std::int64_t{201});
    // The data is dereferenced for the download below, so it has to be there.
    ASSERT_NE(version->state().data(), nullptr);
    auto download = container.read(sync::composableVersionDownloadStateControllerProvider, std::int64_t{201});
    // The download runs on its own while the test goes on; its end is noticed only through the
    // cards becoming active.
    core::spawn(download->downloadComposable(*version->state().data()), "download", logger);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The cards are fetched again at each check, so the wait follows the list as it is at
            // that moment.
            const auto cards = files->cards();
            return !cards.empty() && cards.front()->isActive();
        },
        30s))
        <<
        [&] {
            const std::string text = version->state().toString();
            // Keeps the last 400 characters, so a text of 1000 starts at 600. A shorter one is
            // kept whole, and the comparison prevents the unsigned subtraction from wrapping
            // around.
            return text.substr(text.size() > 400 ? text.size() - 400 : 0);
        }()
        << "\n"
        << container
               .read(sync::blendFolderExistsProvider,
                     std::make_pair(std::string("c-demo-blender-scene"), std::int64_t{201}))
               ->state()
               .exists;
    for (SceneFileCard* card : files->cards()) {
        EXPECT_TRUE(card->openButton()->toolTip().isEmpty()) << card->title().toStdString();
    }
    shot("files-active");

    SceneFileCard* scene = files->cards().front();
    QTest::mouseClick(scene->openButton(), Qt::LeftButton);
    // The fixture's opener records the path, so the test can read which file was asked for.
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_TRUE(opener->opened.back().endsWith(QStringLiteral("scene.blend")));
    // From here on the opener refuses, and both the file and the folder button must report it with
    // a toast of their own.
    opener->refuse = true;
    QTest::mouseClick(scene->openButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("Error opening file")); }));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Unable to open file ") + opener->opened.back()));
    QTest::mouseClick(scene->openFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("Error opening folder")); }));
    shot("files-open-refused");

    // A local build's start and end: the same view and cards follow the
    // shown version (the folder is the composable's, so they stay active).
    auto building = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    building->load(entity::NetworkFirstWebsocketEager{}, false);
    ASSERT_TRUE(waitUntil([&] { return building->state().isSynced(); }, 15s));
    // Both pointers become null if their widget is deleted, which is how the loop below notices a
    // rebuilt view or card.
    const QPointer<SceneFilesView> view(files);
    const QPointer<SceneFileCard> card(scene);
    for (const LocalBuildStep& step : localBuildSteps()) {
        SCOPED_TRACE(step.name);
        step.step();
        ASSERT_TRUE(waitUntil([&] { return detail->versioned()->versionId() == step.shown; }, 15s));
        settle();
        ASSERT_TRUE(view && card) << "the view and its cards stay";
        EXPECT_EQ(detail->versioned()->tabContent(), view.data());
        // The view is the same widget but must have moved on to the version now shown.
        EXPECT_EQ(view->versionId(), step.shown);
        EXPECT_TRUE(card->isActive());
        EXPECT_TRUE(card->isVisible());
    }
}

} // namespace
} // namespace qh::ui::test
