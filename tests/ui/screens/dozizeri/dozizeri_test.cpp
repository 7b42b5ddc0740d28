// The main window frame: its tabs for a creator and a super-creator, the
// sign-out from the user menu and from elsewhere, and the workspaces.

#include "ui/screens/dozizeri/dozizeri_fixture.h"

#include "auth/workspace_selection.h"
#include "core/files/path_text.h"
#include "support/run_task.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/screens/assets/asset_card_painter.h"
#include "ui/screens/assets/asset_explore.h"
#include "ui/screens/assets/asset_explore_grid.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "ui/screens/dozizeri/end_drawer.h"
#include "ui/screens/dozizeri/tab_column.h"
#include "ui/screens/dozizeri/workspace_dialog.h"
#include "ui/screens/dozizeri/workspace_selector.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/screens/shared/jobs_indicator.h"
#include "ui/screens/shared/scenes_tab_pop_count.h"
#include "ui/widgets/toast_stack.h"
#include "ui/widgets/toasts.h"
#include "upload/asset_upload_dialog_controller.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>

namespace qh::test {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Turns UTF-8 literals into a QStringList, so a whole list from labels() or titles() is compared
// in one EXPECT_EQ that checks the number and the order of the entries as well as their text.
QStringList strings(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts) {
        out << QString::fromUtf8(t);
    }
    return out;
}

// Reads the accessible names in the order the tab column hands out its buttons. The tests
// therefore check what assistive technology is told, and size() is the number of tabs.
QStringList labels(const ui::Dozizeri& f)
{
    QStringList out;
    for (auto* b : f.tabColumn()->tabButtons()) {
        out << b->accessibleName();
    }
    return out;
}

// Matches the whole accessible name and gives null when no tab carries it. Look a tab up again
// after the set of tabs may have changed: the "Dev" button is destroyed when its tab goes.
ui::TabButton* tab(const ui::Dozizeri& f, const QString& label)
{
    for (auto* b : f.tabColumn()->tabButtons()) {
        if (b->accessibleName() == label) {
            return b;
        }
    }
    return nullptr;
}

// Names the page in front of the stack, whatever button is checked. The two can differ, so tests
// that care about both also ask isChecked(). The stack must have a current page, since the pointer
// is not tested.
QString shownPage(const ui::Dozizeri& f)
{
    return f.pages()->currentWidget()->objectName();
}

// The routes open at this moment, read from the dialog host that serves `w`. The result is a
// snapshot, so the waits call this again on each poll instead of keeping a list.
std::vector<ui::DialogRoute*> openDialogs(QWidget* w)
{
    return ui::DialogHost::of(w)->openRoutes();
}

// Searches the direct children of the window only, so a result also proves that the page lies on
// the window itself and not somewhere inside the frame. Null means no such page exists.
ui::assets::AssetUploadNewAssetPage* newAssetPage(QWidget& window)
{
    return window.findChild<ui::assets::AssetUploadNewAssetPage*>(QString(), Qt::FindDirectChildrenOnly);
}

// A file of `bytes` dragged from the desktop and dropped on `zone`.
void dropFile(QWidget* zone, const std::filesystem::path& file, std::size_t bytes)
{
    // A fatal assertion leaves only the function it stands in, which must return void. With a null
    // zone nothing is dropped and the calling test runs on to its own next check.
    ASSERT_NE(zone, nullptr);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // All its bytes are on disk before the zone hears of it.
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'q');
    // The events only point to this object. It can live on the stack because sendEvent delivers at
    // once and returns after the handler has run.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(core::toQString(file))});
    const QPoint at = zone->rect().center();
    // The enter event goes first, with the same data and position, so that the zone can accept the
    // drag before the drop arrives.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &dropped);
}

// The rows of a painted list as assistive technology reads them: the name
// of each, and whether it is still loading.
std::vector<std::pair<QString, bool>> readRows(QAbstractItemView* rows)
{
    std::vector<std::pair<QString, bool>> out;
    // A null view, or one without an accessible interface, leaves `list` null and the result
    // empty. Callers can therefore poll before the view exists, but must not take an empty result
    // for success.
    QAccessibleInterface* list = rows ? QAccessible::queryAccessibleInterface(rows) : nullptr;
    for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        out.emplace_back(row->text(QAccessible::Name), row->state().busy);
    }
    return out;
}

// Rows come into sight here in three ways that send no scroll event: a drawer opened from the
// scene list, a drawer whose rows arrived while it was closed, and a tab filled while hidden. In
// each case the test only waits after the click, so the loading has to start by itself.
TEST_F(DozizeriTest, RowsLoadHoweverTheyComeIntoSightWithoutAScroll)
{
    signIn();
    // A pointer and not a reference, because a second frame replaces the first further down. The
    // lambdas capture it by reference and so follow to the new frame.
    auto* f = &showFrame();
    ASSERT_EQ(shownPage(*f), QStringLiteral("ScenesTab"));
    const auto cardsOf = [&] {
        // The content is fetched anew on each call. The cast gives null when the drawer is empty
        // or shows another column, and readRows() takes that as no rows.
        auto* column = qobject_cast<ui::ProcessingJobsColumn*>(f->endDrawer()->content());
        return column != nullptr ? column->feedView()->rowsView() : nullptr;
    };
    // Every card reads its render's or its take's data, none is loading.
    const auto cardsLoaded = [&] {
        // The size test is needed because none_of is true for an empty range. A row fails while it
        // is busy, and also when its name is still the bare kind: ("Render", not busy) counts as
        // not loaded.
        const auto rows = readRows(cardsOf());
        return rows.size() >= 2 && std::none_of(rows.begin(), rows.end(), [](const auto& r) {
                   return r.second || r.first == QStringLiteral("Render") || r.first == QStringLiteral("Take");
               });
    };

    // From the scene list, the header's jobs button: the column slides in
    // and its cards read their render and their take, untouched.
    click(f->findChild<ui::JobsIndicator*>());
    ASSERT_TRUE(f->isEndDrawerOpen());
    ASSERT_NE(cardsOf(), nullptr);
    ASSERT_TRUE(waitUntil(cardsLoaded, 10s)) << testing::PrintToString(readRows(cardsOf()));
    // Both kinds must be among the rows, or the wait above would have proved the loading for one
    // of them only.
    const auto uids = qobject_cast<ui::ProcessingJobsColumn*>(f->endDrawer()->content())->rowUids();
    EXPECT_TRUE(std::any_of(uids.begin(), uids.end(), [](const auto& u) { return u.starts_with("job-render-"); }));
    EXPECT_TRUE(std::any_of(uids.begin(), uids.end(), [](const auto& u) { return u.starts_with("job-take-"); }));
    screenshot(QStringLiteral("jobs_cards_loaded"));

    // A new frame keeps the jobs mode: its column is built in the closed
    // drawer and gets its cards there. The jobs button slides it in, and
    // the cards load.
    f = &showFrame();
    ASSERT_NE(cardsOf(), nullptr);
    // The rows have to be there before the drawer opens, and the next check confirms it is still
    // closed. Clicking earlier would only repeat the first case, where the rows arrive in an open
    // drawer.
    ASSERT_TRUE(waitUntil([&] { return cardsOf()->model()->rowCount() >= 2; }, 10s));
    ASSERT_FALSE(f->isEndDrawerOpen());
    click(f->findChild<ui::JobsIndicator*>());
    ASSERT_TRUE(f->isEndDrawerOpen());
    ASSERT_TRUE(waitUntil(cardsLoaded, 10s)) << testing::PrintToString(readRows(cardsOf()));
    screenshot(QStringLiteral("jobs_cards_built_closed"));
    QTest::keyClick(f->endDrawer(), Qt::Key_Escape);
    // The drawer counts as closed as soon as Escape is handled, but its widget stays visible while
    // it slides out. The wait is for the widget, so the page below is uncovered for the next part.
    ASSERT_TRUE(waitUntil([&] { return !f->endDrawer()->isVisible(); }, 2s));

    // My Uploads got its rows while behind the scene list; brought forward,
    // the tiles in sight show their asset's version, untouched.
    auto* explore = f->findChild<ui::assets::AssetExplore*>();
    ASSERT_NE(explore, nullptr);
    ui::assets::AssetExploreGrid& grid = explore->grid();
    auto* model = grid.view().rowsView()->model();
    // Waiting for rows while the grid is hidden sets up the case: when the tab is clicked the
    // model is already filled, so no insertion of rows can set off the loading.
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() > 0; }, 10s));
    ASSERT_FALSE(grid.isVisible());
    click(tab(*f, QStringLiteral("My Uploads")));
    ASSERT_TRUE(grid.isVisible());
    QAbstractItemView* tiles = grid.view().rowsView();
    const auto shown = [&] {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // Only tiles that touch the viewport have to be loaded. Those further down may rightly
            // have no data yet and would keep the wait from ending.
            if (!tiles->viewport()->rect().intersects(tiles->visualRect(index))) {
                continue;
            }
            const ui::assets::AssetCardHolder* card = grid.card(
                index.data(ui::feeds::FeedModelBase::KeyRole).toString().toStdString());
            // A tile in sight with no holder has not begun to load, and one that shows its preview
            // has not finished. Either one makes the poll try again.
            if (card == nullptr || card->showsPreview()) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(waitUntil(shown, 10s));
    screenshot(QStringLiteral("uploads_brought_forward"));
}

TEST_F(DozizeriTest, ACreatorHasThreeTabsASuperCreatorFourAndTheSimulatorKeepsDev)
{
    signIn();
    auto& f = showFrame();
    EXPECT_EQ(labels(f), strings({"Scenes", "My Uploads", "Settings"}));
    EXPECT_EQ(shownPage(f), QStringLiteral("ScenesTab"));
    ASSERT_NE(f.tabColumn()->userButton(), nullptr);
    EXPECT_EQ(f.tabColumn()->userButton()->accessibleName(), QStringLiteral("Demo Creator"));
    screenshot(QStringLiteral("creator"));

    // Scenes again raises the pop count each time and stays; Settings again changes nothing.
    auto pops = container.read(ui::scenesTabPopCountProvider);
    click(tab(f, QStringLiteral("Scenes")));
    click(tab(f, QStringLiteral("Scenes")));
    // Both clicks hit the tab that is already in front, so the count goes from 0 to 1 to 2. It is
    // read again after the clicks on Settings, which must leave it at 2.
    EXPECT_EQ(pops->state(), 2);
    EXPECT_EQ(shownPage(f), QStringLiteral("ScenesTab"));
    click(tab(f, QStringLiteral("Settings")));
    EXPECT_EQ(shownPage(f), QStringLiteral("SettingsTab"));
    click(tab(f, QStringLiteral("Settings")));
    EXPECT_EQ(shownPage(f), QStringLiteral("SettingsTab"));
    EXPECT_EQ(pops->state(), 2);
    EXPECT_TRUE(tab(f, QStringLiteral("Settings"))->isChecked());
    EXPECT_FALSE(tab(f, QStringLiteral("Scenes"))->isChecked());

    // Made a super-creator elsewhere: the profile's delta brings "Dev".
    patchCreator({{"is_supercreator", true}});
    // The profile is waited for first and the tabs after it, so a failure tells whether the change
    // never arrived or the frame did not follow it.
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return p.isSupercreator; }));
    ASSERT_TRUE(waitUntil([&] { return labels(f).size() == 4; }, 5s));
    EXPECT_EQ(labels(f).last(), QStringLiteral("Dev"));
    click(tab(f, QStringLiteral("Dev")));
    EXPECT_EQ(shownPage(f), QStringLiteral("DevTab"));
    screenshot(QStringLiteral("super_creator_dev"));

    // The simulated normal user hides the tools, not the tab.
    container.read(auth::nonSuperCreatorSimulatorProvider)->set(true);
    // The checks below expect the tabs to stay as they are, which gives a wait nothing to wait
    // for. Running the pending events first gives an unwanted rebuild the chance to show.
    QApplication::processEvents();
    // The simulator turns the derived value false while the profile still says super-creator. The
    // four tabs that remain show that the frame goes by the profile.
    EXPECT_FALSE(container.read(auth::superCreatorProvider)->state());
    EXPECT_EQ(labels(f).size(), 4);
    EXPECT_EQ(shownPage(f), QStringLiteral("DevTab"));
    // Switched back before the next step, so that the loss of "Dev" there can come from the
    // profile alone.
    container.read(auth::nonSuperCreatorSimulatorProvider)->set(false);

    // A refresh that ends the super-creator while Dev shows leaves for Scenes.
    patchCreator({{"is_supercreator", false}});
    me->refreshCreator();
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return !p.isSupercreator; }));
    ASSERT_TRUE(waitUntil([&] { return labels(f).size() == 3; }, 5s));
    EXPECT_EQ(shownPage(f), QStringLiteral("ScenesTab"));
    EXPECT_TRUE(tab(f, QStringLiteral("Scenes"))->isChecked());
}

TEST_F(DozizeriTest, TheTabsKeepTheirButtonsWhenDevComesAndGoesSoAPressMeanwhileLands)
{
    signIn();
    auto& f = showFrame();
    // A QPointer turns null when its button is destroyed, so a rebuilt button is noticed even if
    // the new one lands at the old address.
    std::vector<QPointer<ui::TabButton>> kept;
    for (ui::TabButton* b : f.tabColumn()->tabButtons()) {
        kept.emplace_back(b);
    }
    ASSERT_EQ(kept.size(), 3u);
    // Compares by position and only over the buttons kept at the start, so a fourth one behind
    // them does no harm. The test against now.size() comes before the access and covers a list
    // that has become shorter.
    const auto same = [&] {
        const std::vector<ui::TabButton*> now = f.tabColumn()->tabButtons();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i] || i >= now.size() || now[i] != kept[i].data()) {
                return false;
            }
        }
        return true;
    };

    // The press on "Settings" lands, "Dev" arrives under it, then the release.
    ui::TabButton* settings = tab(f, QStringLiteral("Settings"));
    ASSERT_NE(settings, nullptr);
    // Press and release are sent apart because a button reports a click only if it got both. A
    // button replaced in between would leave its successor with a release and no press, and the
    // page would not change. The waits below run the event loop while the button is held down.
    QTest::mousePress(settings, Qt::LeftButton, {}, settings->rect().center());
    patchCreator({{"is_supercreator", true}});
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return p.isSupercreator; }));
    ASSERT_TRUE(waitUntil([&] { return labels(f).size() == 4; }, 5s));
    EXPECT_TRUE(same()) << "the three tabs keep their buttons";
    // Index 2 is "Settings" in the order Scenes, My Uploads, Settings. The assertion stops the
    // test before a destroyed button is used.
    ASSERT_TRUE(kept[2]);
    QTest::mouseRelease(kept[2], Qt::LeftButton, {}, kept[2]->rect().center());
    EXPECT_EQ(shownPage(f), QStringLiteral("SettingsTab"));
    EXPECT_TRUE(kept[2]->isChecked());

    // "Dev" goes again: its button ends, the others stay.
    const QPointer<ui::TabButton> dev = tab(f, QStringLiteral("Dev"));
    ASSERT_TRUE(dev);
    patchCreator({{"is_supercreator", false}});
    me->refreshCreator();
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return !p.isSupercreator; }));
    // Leaving the list and being destroyed are two events that need not come together, so the wait
    // asks for both.
    ASSERT_TRUE(waitUntil([&] { return labels(f).size() == 3 && !dev; }, 5s));
    EXPECT_TRUE(same());
    EXPECT_EQ(labels(f), strings({"Scenes", "My Uploads", "Settings"}));
    EXPECT_EQ(shownPage(f), QStringLiteral("SettingsTab"));
}

TEST_F(DozizeriTest, LogoutClosesWhatIsOpenAndTheNextSignInStartsOnScenesWithoutAWorkspace)
{
    signIn();
    auto& f = showFrame();
    patchCreator({{"is_supercreator", true}});
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return p.isSupercreator; }));
    ASSERT_TRUE(waitUntil([&] { return labels(f).size() == 4; }, 5s));
    // Dev in front and a workspace selected move both values away from their defaults. Without
    // that, the checks for destination 0 and for no workspace after the sign-out would pass even
    // if nothing were reset.
    click(tab(f, QStringLiteral("Dev")));
    container.read(auth::workspaceSelectorProvider)->select(me->state().profile()->memberWorkspaces.front());

    // A dialog, the drawer and the user menu open at once.
    click(f.tabColumn()->workspaceSelector());
    ASSERT_EQ(openDialogs(&f).size(), 1u);
    ui::openEndTab(container, ui::EndTabMode::jobs());
    EXPECT_TRUE(f.isEndDrawerOpen());
    ui::UserButton* user = f.tabColumn()->userButton();
    ASSERT_NE(user, nullptr);
    user->click();
    ASSERT_TRUE(waitUntil([&] { return f.tabColumn()->userMenu()->isVisible(); }, 2s));
    EXPECT_EQ(f.tabColumn()->userMenu()->width(), 192);
    screenshot(QStringLiteral("before_logout"));

    // value(0) gives null for an empty menu where an index would run out of range, so the
    // assertion below can report it.
    QAction* logout = f.tabColumn()->userMenu()->actions().value(0);
    ASSERT_NE(logout, nullptr);
    EXPECT_EQ(logout->text(), QStringLiteral("Logout"));
    logout->trigger();
    // Nothing waits from here on: the sign-out has to finish its work inside trigger(). The port
    // logs the profile out and then sets the logged-out state, and the frame answers that by
    // navigating. Comparing the whole call list also proves that it navigates exactly once.
    EXPECT_EQ(port->signOuts, 1);
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterAuthFlow"});
    EXPECT_TRUE(openDialogs(&f).empty());
    EXPECT_FALSE(f.isEndDrawerOpen());
    // The menu may be gone together with its button or merely hidden, and either is accepted. The
    // null test must come first.
    EXPECT_FALSE(f.tabColumn()->userMenu() != nullptr && f.tabColumn()->userMenu()->isVisible());
    EXPECT_EQ(container.read(ui::selectedDestinationProvider)->state(), 0);
    EXPECT_FALSE(container.read(auth::workspaceSelectorProvider)->state().has_value());
    // The drawer's mode is kept for the next visit.
    EXPECT_EQ(container.read(ui::endTabModeProvider)->state(), ui::EndTabMode::jobs());
    closeFrame();

    // No longer a super-creator at the next sign-in.
    patchCreator({{"is_supercreator", false}});
    signIn();
    // The frame is built only after the profile holds the new value. Built earlier, it could count
    // its tabs from the super-creator profile of the session before.
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return !p.isSupercreator; }));
    auto& next = showFrame();
    EXPECT_EQ(labels(next).size(), 3);
    EXPECT_EQ(shownPage(next), QStringLiteral("ScenesTab"));
    EXPECT_EQ(next.tabColumn()->workspaceSelector()->label(), QStringLiteral("Default Workspace"));
    screenshot(QStringLiteral("after_sign_in_again"));
}

TEST_F(DozizeriTest, AProfileChangeKeepsTheUserMenuOpenAndAPressOnLogoutSignsOut)
{
    signIn();
    auto& f = showFrame();
    const QPointer<ui::UserButton> user = f.tabColumn()->userButton();
    ASSERT_NE(user, nullptr);
    click(user);
    // Both the button and the menu are watched through QPointers, since the point of the test is
    // that a profile change destroys neither.
    const QPointer<QMenu> menu = f.tabColumn()->userMenu();
    ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }, 2s));
    QAction* logout = menu->actions().value(0);
    ASSERT_NE(logout, nullptr);
    // Taken before the change and used for both halves of the click. The release therefore lands
    // on Logout only if the menu has kept its layout.
    const QPoint at = menu->actionGeometry(logout).center();

    // The press lands, then the profile changes under it (a live update of
    // the creator), then the release.
    QTest::mousePress(menu, Qt::LeftButton, {}, at);
    patchCreator({{"name", "Renamed Creator"}});
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull& p) { return p.name == "Renamed Creator"; }));
    // Lets follow-up work of the profile change run, so that a menu closed or rebuilt a little
    // later is caught before the checks.
    QApplication::processEvents();
    ASSERT_TRUE(user) << "the button stays";
    EXPECT_EQ(f.tabColumn()->userButton(), user.data());
    EXPECT_EQ(user->accessibleName(), QStringLiteral("Renamed Creator"));
    ASSERT_TRUE(menu) << "the menu stays";
    EXPECT_TRUE(menu->isVisible());
    screenshot(QStringLiteral("user_menu_after_profile_change"));
    QTest::mouseRelease(menu, Qt::LeftButton, {}, at);
    // One sign-out shows that the action under the pointer was still connected when the release
    // came.
    EXPECT_EQ(port->signOuts, 1);
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterAuthFlow"});
}

TEST_F(DozizeriTest, ASignOutFromElsewhereAndOneBeforeTheFrameReachTheSignInWindow)
{
    signIn();
    auto& f = showFrame();
    click(f.tabColumn()->workspaceSelector());
    ASSERT_EQ(openDialogs(&f).size(), 1u);
    EXPECT_TRUE(navigator.calls.empty());
    // Goes to the port directly, so the frame learns of the sign-out only through the auth state,
    // as it would when something else in the app signs out.
    port->signOut();
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterAuthFlow"});
    EXPECT_TRUE(openDialogs(&f).empty());
    closeFrame();

    // A frame built after the sign-out goes straight back.
    navigator.calls.clear();
    // The state is already logged out and no further change will come, so the new frame has to
    // look at the current state and not just listen. The list was cleared above, so the one call
    // in it is this frame's.
    showFrame();
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterAuthFlow"});
}

TEST_F(DozizeriTest, TheDrawerOpensOnItsModeAndClosesOnEscapeAndBesideIt)
{
    signIn();
    // Before a frame shows, only the mode is recorded.
    ui::openEndTab(container, ui::EndTabMode::softwareConnections());
    auto& f = showFrame();
    // A request made without a frame is not caught up on: the mode is kept, but the drawer starts
    // closed until something opens it.
    EXPECT_FALSE(f.isEndDrawerOpen());
    f.openEndDrawer();
    ASSERT_NE(f.endDrawer()->content(), nullptr);
    EXPECT_EQ(f.endDrawer()->content()->objectName(), QStringLiteral("SoftwareConnectionsColumn"));
    // Waits for the slide to end, when the panel's left edge lies one panel width in from the
    // frame's right edge.
    ASSERT_TRUE(waitUntil([&] { return f.endDrawer()->panel()->x() == f.width() - ui::EndDrawer::kWidth; }, 2s));
    EXPECT_EQ(f.endDrawer()->panel()->width(), ui::EndDrawer::kWidth);
    screenshot(QStringLiteral("drawer_connections"));

    // The content follows the mode while open; the same mode again keeps it.
    ui::openEndTab(container, ui::EndTabMode::jobs());
    QWidget* jobs = f.endDrawer()->content();
    EXPECT_EQ(jobs->objectName(), QStringLiteral("ProcessingJobsColumn"));
    ui::openEndTab(container, ui::EndTabMode::jobs());
    // The same pointer proves that the column was left in place and not rebuilt, which would have
    // lost its scroll position and loaded rows.
    EXPECT_EQ(f.endDrawer()->content(), jobs);

    QTest::keyClick(f.endDrawer(), Qt::Key_Escape);
    EXPECT_FALSE(f.isEndDrawerOpen());
    ui::openEndTab(container, ui::EndTabMode::jobs());
    EXPECT_TRUE(f.isEndDrawerOpen());
    // A click on the drawer's panel keeps it; one beside it closes it.
    QTest::mouseClick(f.endDrawer()->panel(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(f.isEndDrawerOpen());
    // The point is in the drawer's own coordinates, while the click before used the panel's. The
    // drawer reaches beyond its panel to the left: at a width of 1152, x = 100 is beside any panel
    // narrower than 1052.
    QTest::mouseClick(f.endDrawer(), Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_FALSE(f.isEndDrawerOpen());
}

// --- workspaces ------------------------------------------------------------------

class WorkspacesTest : public DozizeriTest {
protected:
    // A workspace as the profile lists it. The owner decides the group its row falls into: the
    // demo creator has id 1, so owner 1 makes it owned and owner 5 makes it a member workspace.
    static Json base(int id, const std::string& name, int owner)
    {
        return {{"id", id},
                {"uid", "ws-" + std::to_string(id)},
                {"name", name},
                {"status", {{"status_type", "PrivateWorkspaceStatus"}}},
                {"owner_id", owner},
                {"created_at", "2026-01-01T00:00:00.000000Z"},
                {"updated_at", "2026-01-01T00:00:00.000000Z"},
                {"nested_updated_at", "2026-01-01T00:00:00.000000Z"}};
    }
    // Gives null unless exactly one dialog is open and it is the workspace dialog. It returns a
    // value, so it cannot use ASSERT itself, and each caller has to assert on the result. The page
    // belongs to this opening and must be fetched again after the dialog closes.
    ui::WorkspaceDialogPage* openDialog(ui::Dozizeri& f)
    {
        click(f.tabColumn()->workspaceSelector());
        auto routes = openDialogs(&f);
        if (routes.size() != 1) {
            return nullptr;
        }
        auto* dialog = qobject_cast<ui::WorkspaceDialog*>(routes.front()->page());
        return dialog != nullptr ? dialog->page() : nullptr;
    }
    static QStringList titles(const std::vector<ui::WorkspaceRow*>& rows)
    {
        QStringList out;
        for (auto* r : rows) {
            out << r->accessibleName();
        }
        return out;
    }
};

TEST_F(WorkspacesTest, NoSharedWorkspaceLeavesTheDefaultRowWithItsCheckMark)
{
    // Patched before the sign-in, so the first profile that is loaded already has the empty list.
    patchCreator({{"member_workspaces", Json::array()}});
    signIn();
    auto& f = showFrame();
    EXPECT_EQ(f.tabColumn()->workspaceSelector()->label(), QStringLiteral("Default Workspace"));
    ui::WorkspaceDialogPage* page = openDialog(f);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->defaultRow()->accessibleName(), QStringLiteral("Default Workspace"));
    EXPECT_TRUE(page->defaultRow()->isSelected());
    EXPECT_TRUE(page->ownedRows().empty());
    EXPECT_TRUE(page->memberRows().empty());
    // isHidden() asks whether the heading itself was hidden. isVisible() would also be false when
    // only a parent is not shown.
    EXPECT_TRUE(page->memberHeading()->isHidden());
    screenshot(QStringLiteral("workspaces_none"));
}

TEST_F(WorkspacesTest, OwnedThenMemberWorkspacesTheCheckMarkAndARenameOverTheRealtimeChannel)
{
    // One owned (the seed's), two shared by someone else, in the profile's order.
    for (const auto& [id, name] : {std::pair{21, "Beta Crew"}, std::pair{22, "Alpha Team"}}) {
        // The workspaces are changed as well as the profile's list, so that a row reads the same
        // from its stored entry and from its loaded detail.
        service.client().patch("workspace", id, {{"name", name}, {"owner_id", 5}});
    }
    // The owned workspace stands between the two others. From 21, 10, 22 the dialog has to make
    // the owned group 10 and the member group 21, 22; "Beta Crew" before "Alpha Team" shows that
    // the names are not sorted.
    patchCreator({{"member_workspaces",
                   Json::array({base(21, "Beta Crew", 5), base(10, "Demo Studio", 1), base(22, "Alpha Team", 5)})}});
    signIn();
    auto& f = showFrame();
    // Read before the dialog opens, because the opening sends the request. The number so far
    // depends on the sign-in, so only the difference is checked.
    const int refreshesBefore = service.client().requestsTo("/creator-api/v2/creators/me-detail");
    ui::WorkspaceDialogPage* page = openDialog(f);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(titles(page->ownedRows()), strings({"Demo Studio"}));
    EXPECT_EQ(titles(page->memberRows()), strings({"Beta Crew", "Alpha Team"}));
    EXPECT_FALSE(page->memberHeading()->isHidden());
    EXPECT_TRUE(page->defaultRow()->isSelected());
    // One profile refresh per opening.
    ASSERT_TRUE(waitUntil(
        [&] { return service.client().requestsTo("/creator-api/v2/creators/me-detail") == refreshesBefore + 1; }, 5s));
    screenshot(QStringLiteral("workspaces_owned_and_member"));

    // Renamed elsewhere: the row's detail is loaded, so the realtime channel's
    // delta renames it. It must come in before the click, since selecting a
    // workspace replaces the channel and a delta still unread on the old one
    // is gone with it.
    service.client().patch("workspace", 22, {{"name", "Alpha Team Renamed"}});
    // The row is fetched again on every poll, so the check also holds if the list is rebuilt
    // meanwhile.
    ASSERT_TRUE(
        waitUntil([&] { return page->memberRows()[1]->accessibleName() == QStringLiteral("Alpha Team Renamed"); }, 5s));
    click(page->memberRows()[1]);
    EXPECT_TRUE(page->memberRows()[1]->isSelected());
    EXPECT_FALSE(page->defaultRow()->isSelected());
    EXPECT_FALSE(page->ownedRows()[0]->isSelected());
    // Selecting keeps the dialog open.
    EXPECT_EQ(openDialogs(&f).size(), 1u);
    ASSERT_TRUE(container.read(auth::workspaceSelectorProvider)->state().has_value());
    EXPECT_EQ(container.read(auth::workspaceSelectorProvider)->state()->id, 22);
    EXPECT_EQ(page->memberRows()[1]->accessibleName(), QStringLiteral("Alpha Team Renamed"));
    // The label is waited for and not checked at once: the selector can show the stored name until
    // it has the workspace's detail.
    ASSERT_TRUE(waitUntil(
        [&] { return f.tabColumn()->workspaceSelector()->label() == QStringLiteral("Alpha Team Renamed"); }, 5s));
    screenshot(QStringLiteral("workspaces_selected"));

    // The next opening refreshes once more and finds the selection by id.
    openDialogs(&f).front()->close();
    ASSERT_TRUE(waitUntil([&] { return openDialogs(&f).empty(); }, 2s));
    // Counted afresh, since the first opening has already added its own request.
    const int refreshesThen = service.client().requestsTo("/creator-api/v2/creators/me-detail");
    page = openDialog(f);
    ASSERT_NE(page, nullptr);
    // The rows belong to a new page, so the check mark has to be worked out from the stored
    // selection, here id 22, and cannot be left over from the click.
    EXPECT_TRUE(page->memberRows()[1]->isSelected());
    EXPECT_FALSE(page->defaultRow()->isSelected());
    ASSERT_TRUE(waitUntil(
        [&] { return service.client().requestsTo("/creator-api/v2/creators/me-detail") == refreshesThen + 1; }, 5s));
    click(page->defaultRow());
    EXPECT_TRUE(page->defaultRow()->isSelected());
    EXPECT_EQ(f.tabColumn()->workspaceSelector()->label(), QStringLiteral("Default Workspace"));
}

TEST_F(WorkspacesTest, TheSelectorShowsTheStoredNameUntilTheRenamedDetailArrives)
{
    signIn();
    auto& f = showFrame();
    service.client().patch("workspace", 10, {{"name", "Demo Studio Renamed"}});
    // Must be set before the selection, which sends the request. Holding the answer for 1500 ms
    // leaves time to see the stored name, and the 5 s wait below is long enough to outlast it.
    service.client().holdNext("/workspace-api/v1/workspaces/detail/10", 1500);
    container.read(auth::workspaceSelectorProvider)->select(me->state().profile()->memberWorkspaces.front());
    // The profile was loaded before the rename, so its entry still says "Demo Studio". That name
    // must be there at once, with no blank label in between.
    EXPECT_EQ(f.tabColumn()->workspaceSelector()->label(), QStringLiteral("Demo Studio"));
    screenshot(QStringLiteral("selector_stored_name"));
    ASSERT_TRUE(waitUntil(
        [&] { return f.tabColumn()->workspaceSelector()->label() == QStringLiteral("Demo Studio Renamed"); }, 5s));
}

TEST_F(DozizeriTest, ASignOutTakesTheNewAssetDraftAndTheToastsWithIt)
{
    signIn();
    auto& f = showFrame();
    click(tab(f, QStringLiteral("My Uploads")));
    ASSERT_EQ(shownPage(f), QStringLiteral("AssetsTab"));
    click(window->findChild<QWidget*>(QStringLiteral("newAssetButton")));
    QPointer<ui::assets::AssetUploadNewAssetPage> page = newAssetPage(*window);
    ASSERT_NE(page, nullptr);
    auto form = container.read(upload::assetUploadDialogProvider);
    // A draft: an uploaded model and a typed name.
    dropFile(window->findChild<QWidget*>(QStringLiteral("sourceZone")), home.path() / "chair.glb", 30000);
    // The upload runs against the local service, hence the longer limit. The state is printed on
    // failure to show the stage it stopped at.
    ASSERT_TRUE(waitUntil([&] { return form->state().assetSrcUploadState.is<upload::AssetSrcUploadComplete>(); }, 20s))
        << form->state().toString();
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("_AssetName")), QStringLiteral("Chair"));
    ASSERT_EQ(form->state().name, "Chair");
    // The test gives up its own handle here. Held any longer, it could keep the form alive, and
    // the wait for the container to drop the form after the sign-out would prove nothing.
    form.reset();
    ui::spawnErrorToast(
        &f, QStringLiteral("The take 12 of c-1 could not be deleted."), QStringLiteral("Batch Delete Error"));
    // This pointer is used again after the frame has been closed and replaced, so it relies on the
    // stack outliving the frame it was found from.
    ui::ToastStack* toasts = ui::ToastStack::of(&f);
    ASSERT_EQ(toasts->toasts().size(), 1u);
    screenshot(QStringLiteral("new_asset_before_sign_out"));

    port->signOut();
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterAuthFlow"});
    // Directly after the sign-out the page may still exist with its deletion pending. What counts
    // at this point is that the user no longer sees it.
    EXPECT_TRUE(page.isNull() || !page->isVisible());
    EXPECT_TRUE(toasts->toasts().empty());
    EXPECT_FALSE(toasts->isVisible());
    // The page and the toasts are deleted once the loop takes their deletion up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(window->findChildren<ui::Toast*>().empty());
    // The form went with its page: no file, name or uploaded slot is kept.
    EXPECT_TRUE(waitUntil([&] { return !container.exists(upload::assetUploadDialogProvider); }, 2s));
    closeFrame();

    // The next account sees neither.
    signIn();
    auto& next = showFrame();
    EXPECT_EQ(newAssetPage(*window), nullptr);
    EXPECT_TRUE(toasts->toasts().empty());
    EXPECT_TRUE(window->findChildren<ui::Toast*>().empty());
    click(tab(next, QStringLiteral("My Uploads")));
    click(window->findChild<QWidget*>(QStringLiteral("newAssetButton")));
    ASSERT_NE(newAssetPage(*window), nullptr);
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("_AssetName"))->text(), QString());
    // Copied out, so the values stay readable after the temporary handle from read() is gone.
    const upload::AssetUploadDialogFormState fresh = container.read(upload::assetUploadDialogProvider)->state();
    EXPECT_FALSE(fresh.name.has_value());
    EXPECT_TRUE(fresh.assetSrcUploadState.is<upload::WaitingForAssetSrcFile>()) << fresh.toString();
    screenshot(QStringLiteral("new_asset_after_sign_in_again"));
    newAssetPage(*window)->close();
}

} // namespace
} // namespace qh::test
