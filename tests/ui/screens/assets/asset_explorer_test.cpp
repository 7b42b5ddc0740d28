// The My Uploads page in a real window against the local service, with the
// app composed from its root and the realtime channel connected: the feed
// request and the search, the columns, the refresh on coming back, an asset
// created end to end, and the cards with their marks, menus and dialogs.

#include "../scenes/scenes_fixture.h"

#include "app/services/account_phase.h"
#include "auth/workspace_selection.h"
#include "backend/graphql/normalized_cache.h"
#include "core/files/path_text.h"
#include "ui/dialogs/consent_page.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/dialogs/regenerate_splat_dialog.h"
#include "ui/remote_config_port.h"
#include "ui/screens/assets/asset_card_painter.h"
#include "ui/screens/assets/asset_explore.h"
#include "ui/screens/assets/asset_explore_grid.h"
#include "ui/screens/assets/asset_explore_header.h"
#include "ui/screens/assets/asset_upload_dialog.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "ui/screens/assets/asset_upload_src_upload_dialog_page.h"
#include "ui/screens/assets/asset_upload_thumbnail_upload_dialog_page.h"
#include "ui/screens/assets/assets_tab.h"
#include "ui/screens/assets/file_drop_zone.h"
#include "ui/screens/assets/height_box.h"
#include "ui/widgets/accent_button.h"
#include "upload/asset_upload_controller.h"

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <QWidgetAction>

#include <fstream>

namespace qh::ui::assets::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using qh::test::waitUntil;

// Drives the uploads grid the way a user would and checks what the service was asked and what the
// screen then shows. A test opens the tab with openAssets, waits with gridShown for the rows,
// finds a card by uid and acts on it through real events, menus and dialogs, or patches a record
// on the service and polls until the card follows. Holds, failures and patches meant for the first
// load have to be set before openAssets. The service's request log grows through a test, so counts
// are compared with an earlier count. Where nothing should happen, the test waits a fixed time and
// then checks that nothing changed.
constexpr const char* kLantern = "c-asset-gltf";           // 110, version 210
constexpr const char* kChair = "c-asset-blender";          // 111, version 211
constexpr const char* kDeskSet = "c-asset-blendzip";       // 112, version 212
constexpr const char* kPlant = "c-asset-usdz";             // 113, version 213 (218 building, unused)
constexpr const char* kCrate = "c-asset-crate";            // 114, no thumbnail
constexpr const char* kStatue = "c-asset-statue";          // 115, published CC0, splat, animation, audio
constexpr const char* kRug = "c-asset-rug";                // 116, published CC BY
constexpr const char* kSharedLamp = "c-asset-shared-lamp"; // 117, another member's version

// The waiting helpers report a timeout as false or null and do not stop the test, so a caller
// asserts on the result before using it. Helpers that reach the grid go through the assets pointer
// and need openAssets to have run.
class AssetExplorerTest : public ui::test::ScenesFixture {
protected:
    void SetUp() override
    {
        ScenesFixture::SetUp();
        // 1300 is the narrowest width at which the column test expects five columns; one pixel
        // less gives four. Tests that depend on the layout start from here and resize the window
        // themselves.
        window.resize(1300, 820);
    }
    void TearDown() override
    {
        // The tab was built from the fixture's container, so it goes before the base class takes
        // its own things down. Deleting null is harmless when a test ended before opening the tab,
        // and the short wait lets events that the deletion left behind run.
        delete assets;
        assets = nullptr;
        settle(50ms);
        ScenesFixture::TearDown();
    }

    AssetsTab& openAssets()
    {
        // The feed is first asked for as a result of this call, so anything that should meet that
        // first request must already be in place at the service.
        assets = new AssetsTab(container);
        pages->addWidget(assets);
        pages->setCurrentWidget(assets);
        return *assets;
    }
    AssetExploreGrid& grid() { return assets->explore().grid(); }
    QAbstractItemView& gridRows() { return *grid().view().rowsView(); }
    // Both conditions matter: the view must have left its loading, empty or error page, and the
    // model must hold enough rows. Tests that address tiles by position pass 8, so the indexes
    // they use exist.
    bool gridShown(int atLeast = 1)
    {
        return waitUntil([&] {
            return grid().view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
                   && gridRows().model()->rowCount() >= atLeast;
        });
    }
    // Looks the key up in the model at the time of the call, so the answer follows rows that move
    // or go. The -1 for a missing uid is also what the delete tests wait for.
    int gridRowOf(const std::string& uid)
    {
        auto* model = gridRows().model();
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->index(r, 0).data(feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
                return r;
            }
        }
        return -1;
    }
    AssetCardHolder* cardOf(const std::string& uid)
    {
        AssetCardHolder* card = nullptr;
        // The predicate stores its last result in card, so after 20 seconds without a card the
        // method returns null and records no failure of its own.
        waitUntil([&] { return (card = grid().card(uid)) != nullptr; }, 20s);
        return card;
    }
    // The card once it shows a version (not the preview).
    AssetCardHolder* versionedCard(const std::string& uid)
    {
        AssetCardHolder* card = cardOf(uid);
        if (card == nullptr || !waitUntil([&] { return !card->showsPreview(); }, 20s)) {
            // ASSERT macros return without a value and cannot be used in a method that returns a
            // pointer. The failure is recorded here with the uid, and the null lets the caller
            // stop.
            ADD_FAILURE() << uid << " shows no version";
            return nullptr;
        }
        return card;
    }
    // The tile of a card, in the rows' viewport.
    QRect tileRect(const AssetCardHolder* card)
    {
        // The rectangle is relative to the viewport and moves with scrolling, resizing and changes
        // of row order, so it is taken just before use and not kept.
        return gridRows().visualRect(gridRows().model()->index(gridRowOf(card->peek().uid), 0));
    }
    QPoint tileCentre(const AssetCardHolder* card)
    {
        return gridRows().viewport()->mapToGlobal(tileRect(card).center());
    }
    // The menu a right-click on the tile opens.
    QMenu* menuOf(AssetCardHolder* card)
    {
        // The event goes to the viewport, where a real right-click would arrive, so the grid
        // itself has to find the card under the point. The local position picks the tile and the
        // global one places the menu.
        const QPoint at = tileRect(card).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, gridRows().viewport()->mapToGlobal(at));
        QApplication::sendEvent(gridRows().viewport(), &event);
        QMenu* menu = nullptr;
        // Where no menu comes, this waits out the full 3 seconds. The tests check for a missing
        // menu with directMenu, which asks the card itself and answers at once.
        waitUntil([&] { return (menu = grid().openMenu()) != nullptr && menu->isVisible(); }, 3s);
        return menu;
    }
    // The menu the card would open now; none where the user has none.
    QMenu* directMenu(AssetCardHolder* card) { return card->showMenu(gridRows().viewport(), tileCentre(card)); }
    // The entries in order, the title aside; "|" for a separator, "<name>>" for a submenu.
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (a->objectName() == QStringLiteral("menuTitle")) {
                continue;
            }
            // The separator is tested first, then the submenu, then plain text. An owner's
            // ordinary menu becomes "Update>", "Copy UID", "|", "Delete", so one list comparison
            // checks the wording, the order and the grouping.
            out << (a->isSeparator() ? QStringLiteral("|") : a->menu() ? a->text() + QStringLiteral(">") : a->text());
        }
        return out;
    }
    // The menu shows its "Options" title as its first line, above the entries.
    void expectOptionsTitle(QMenu* menu)
    {
        EXPECT_EQ(menu->title(), QStringLiteral("Options"));
        ASSERT_GE(menu->actions().size(), 2);
        auto* title = qobject_cast<QWidgetAction*>(menu->actions().front());
        ASSERT_NE(title, nullptr) << "the first line is the title";
        EXPECT_EQ(title->text(), QStringLiteral("Options"));
        EXPECT_FALSE(title->isEnabled()) << "a title is not an entry";
        auto* label = qobject_cast<QLabel*>(title->defaultWidget());
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(waitUntil([&] { return label->isVisible(); }));
        EXPECT_EQ(label->text(), QStringLiteral("Options"));
        EXPECT_EQ(label->accessibleName(), QStringLiteral("Options"));
        // QRect::bottom is top + height - 1, so a title directly above the entry passes: with top
        // 0 and height 30 its bottom is 29 and the next line starts at 30. An overlap of two or
        // more pixels fails.
        EXPECT_LE(menu->actionGeometry(title).bottom(), menu->actionGeometry(menu->actions().at(1)).top());
    }
    // Compares the plain text, so a submenu is found as "Update" and not as the "Update>" that
    // entries writes. Submenus are not searched, and null means no such entry, which tests use to
    // check that one is missing.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
    // Searches all descendants of the page and takes the first exact match. Callers click the
    // result directly, so the page must already be up and have that button.
    static QAbstractButton* buttonIn(QWidget* page, const QString& text)
    {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // The variables of every asset feed page asked for, oldest first.
    std::vector<Json> assetFeedRequests()
    {
        // Built anew from the whole log at each call, so the size is the number of asset pages
        // asked for since the service began logging, and back() is the latest one.
        std::vector<Json> out;
        for (const auto& r : service->client().requests()) {
            if (r.value("operation", std::string()) != "GetComposableFeedPeek" || !r.contains("body")) {
                continue;
            }
            const Json vars = r["body"].value("variables", Json::object());
            // The fallbacks turn a request without a filter or without types into an empty array,
            // which fails the comparison below and does not throw.
            const Json types = vars.value("feed_filter_in", Json::object()).value("composable_types", Json::array());
            // The whole array is compared, so a feed that asks for assets together with other
            // types is not counted as an asset feed.
            if (types == Json::array({"AssetComposableType"})) {
                out.push_back(vars);
            }
        }
        return out;
    }
    // Counts GraphQL requests by operation name over the whole log, whether they succeeded or not.
    int operationCount(const std::string& name)
    {
        int n = 0;
        for (const auto& r : service->client().requests()) {
            n += r.value("operation", std::string()) == name ? 1 : 0;
        }
        return n;
    }
    // Matches part of the text, so one search covers several wordings: "No proxy" also counts a
    // toast that says "No proxy at all".
    int toastsWith(const QString& text) { return static_cast<int>(toastTexts().filter(text).size()); }
    // Changes the record at the service only. The app has to learn of it by itself, so callers
    // poll the card afterwards and do not read it straight away.
    void patchVersion(std::int64_t id, const Json& diff) { service->client().patch("version", id, diff); }
    // The status type is the same for all failures; the error field tells an asset, proxy or scene
    // build failure apart, and the card's mark and the title of the full error depend on it.
    static Json failed(const char* kind, const char* message)
    {
        return {{"error", kind},
                {"message", message},
                {"stack_trace", "Traceback\n  step 3"},
                {"status_type", "FailedComposableVersionStatus"}};
    }
    void shotOf(const char* name)
    {
        // Gives pending layout and painting time to finish before the window is captured. It adds
        // 300 ms to a test, which counts where a hold or a delay is being timed.
        settle(300ms);
        qh::test::saveScreenshot(window, QStringLiteral("assets-") + QString::fromLatin1(name));
    }

    // A drag of the files onto the zone, entering and then dropping.
    static void drop(QWidget* zone, const std::vector<fs::path>& files)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const fs::path& f : files) {
            urls.push_back(QUrl::fromLocalFile(core::toQString(f)));
        }
        mime.setUrls(urls);
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns after the zone has handled the event, so the mime data and the events
        // can live on the stack. The enter comes first because a drop follows a drag that has
        // entered the widget.
        QCoreApplication::sendEvent(zone, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &dropped);
    }
    fs::path file(const std::string& name, std::size_t size)
    {
        const fs::path path = home.path() / name;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Gives the same bytes on every run. The first term alone would repeat every 256
            // bytes; i / 977 shifts it as the file goes on. Byte 1 is 131, byte 2 is 262 & 255 =
            // 6, and byte 977 is 244 where the first term alone gives 243.
            bytes[i] = char((i * 131 + i / 977) & 0xff);
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so it is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path picture(const std::string& name, QColor colour)
    {
        // A real, decodable picture, unlike the patterned bytes of file(): the upper half has the
        // colour given and the lower half a darker shade of it, without transparency.
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.fillRect(0, 32, 64, 32, colour.darker(130));
        // Painting ends before the image is saved, so the file holds the finished picture.
        p.end();
        const fs::path path = home.path() / name;
        image.save(core::toQString(path), "PNG");
        return path;
    }

    // The grid as assistive technology reads it.
    QAccessibleInterface* gridAccessible() { return QAccessible::queryAccessibleInterface(&gridRows()); }
    // Finds a tile by the name it reads out, so the lookup must use the name shown at that moment.
    // Null means no such child; with equal names the first one wins.
    QAccessibleInterface* accessibleTile(const QString& name)
    {
        QAccessibleInterface* list = gridAccessible();
        for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
            if (list->child(i)->text(QAccessible::Name) == name) {
                return list->child(i);
            }
        }
        return nullptr;
    }
    QStringList accessibleNames()
    {
        QStringList out;
        QAccessibleInterface* list = gridAccessible();
        for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
            out << list->child(i)->text(QAccessible::Name);
        }
        return out;
    }
    // The feed's names in the grid's order: what the tiles paint.
    QStringList paintedNames()
    {
        QStringList out;
        // The cast is unchecked and rests on the grid's rows coming from a FeedListModel of
        // FeedRow. Another model type behind the view would make the calls below undefined.
        const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*gridRows().model());
        for (int r = 0; r < model.rowCount(); ++r) {
            const std::string uid = model.keyAt(r);
            AssetCardHolder* card = grid().card(uid);
            // A tile without a card has just its feed row to name it, so the row's name stands in,
            // or an empty text where the row has none. This keeps the list as long as the model.
            out << (card != nullptr ? card->shownName()
                                    : QString::fromStdString(model.itemAt(r).value("name", std::string())));
        }
        return out;
    }
    static QStringList actionsOf(QAccessibleInterface* tile)
    {
        // A missing tile, or one without an action interface, gives the word "none" and not an
        // empty list. Otherwise a check that a tile has no actions would also pass when the tile
        // was not found.
        return tile != nullptr && tile->actionInterface() != nullptr ? tile->actionInterface()->actionNames()
                                                                     : QStringList{QStringLiteral("none")};
    }

    // Null until openAssets; deleted in TearDown and not by the tests.
    AssetsTab* assets = nullptr;
};

TEST_F(AssetExplorerTest, TheTilesAreInTheAccessibleTreeWithTheirMarksAndMenus)
{
    // The cards' first loads, held: the tiles read as previews a while.
    service->client().holdNext("/composable-api/v2/composables/*", 2500, 20);
    openAssets();
    ASSERT_TRUE(gridShown(8));
    QAccessibleInterface* list = gridAccessible();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Assets"));
    ASSERT_NE(cardOf(kStatue), nullptr);
    // The tree and the tiles are compared as whole lists, so a missing, extra or misplaced name
    // fails. It is polled because the names on both sides can still change while the cards load.
    ASSERT_TRUE(waitUntil([&] { return accessibleNames() == paintedNames(); }))
        << accessibleNames().join(u',').toStdString();
    EXPECT_EQ(list->childCount(), gridRows().model()->rowCount());
    QAccessibleInterface* statue = accessibleTile(QStringLiteral("Statue"));
    ASSERT_NE(statue, nullptr);
    EXPECT_EQ(list->child(list->indexOfChild(statue)), statue);
    EXPECT_EQ(statue->role(), QAccessible::ListItem);
    const QRect slot = tileRect(cardOf(kStatue));
    // Accessible rectangles are in screen coordinates, so the tile's corner is mapped from the
    // viewport while its size stays the same.
    EXPECT_EQ(statue->rect(), QRect(gridRows().viewport()->mapToGlobal(slot.topLeft()), slot.size()));
    EXPECT_TRUE(actionsOf(statue).isEmpty()) << "no menu on a preview";

    // Synced: the marks are read, and an owner's tile has its menu.
    ASSERT_NE(versionedCard(kStatue), nullptr);
    ASSERT_NE(versionedCard(kSharedLamp), nullptr);
    // The tree may follow the card a moment later, so the action count is polled even though the
    // card already shows its version. The tile is then looked up again and the earlier pointer is
    // not reused.
    ASSERT_TRUE(waitUntil([&] { return actionsOf(accessibleTile(QStringLiteral("Statue"))).size() == 1; }));
    statue = accessibleTile(QStringLiteral("Statue"));
    EXPECT_EQ(statue->text(QAccessible::Description), QStringLiteral("CC0, Animation, Audio"));
    EXPECT_EQ(actionsOf(statue), QStringList{QAccessibleActionInterface::showMenuAction()});
    AssetCardHolder* lamp = versionedCard(kSharedLamp);
    EXPECT_TRUE(actionsOf(accessibleTile(lamp->shownName())).isEmpty()) << "another member's upload has no menu";

    // A building version reads as busy; the menu action opens the card's menu.
    AssetCardHolder* plant = versionedCard(kPlant);
    ASSERT_NE(plant, nullptr);
    // Version 218 exists from the start but no asset points to it. Naming it as the updating
    // version is what makes the plant's card show a build.
    service->client().patch("composable", 113, {{"updating_composable_version_id", 218}});
    ASSERT_TRUE(waitUntil([&] { return plant->statusMark() == QStringLiteral("building"); }, 20s));
    QAccessibleInterface* plantTile = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Looked up again in each round, so the test does not hold on to an interface that was
        // replaced when the card changed its version.
        plantTile = accessibleTile(plant->shownName());
        return plantTile != nullptr && plantTile->state().busy;
    }));
    EXPECT_EQ(plantTile->text(QAccessible::Description), QStringLiteral("Building"));
    plantTile->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    // Read without waiting: the menu has to be open by the time doAction returns.
    QMenu* menu = plant->openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Copy UID")}));
    entry(menu, QStringLiteral("Cancel"))->trigger();
    ASSERT_TRUE(waitUntil(
        [&] {
            plantTile = accessibleTile(plant->shownName());
            return plantTile != nullptr && !plantTile->state().busy
                   && plantTile->text(QAccessible::Description) == QStringLiteral("Cancelled");
        },
        20s));

    // A tile deleted through its menu leaves the tree with its row.
    AssetCardHolder* crate = versionedCard(kCrate);
    ASSERT_NE(crate, nullptr);
    const QString crateName = crate->shownName();
    const int before = list->childCount();
    QAccessibleInterface* crateTile = accessibleTile(crateName);
    ASSERT_NE(crateTile, nullptr);
    // The id is kept because the interface itself may be destroyed with its row. Asking Qt for the
    // id later is allowed and gives null once the interface is gone, while using the old pointer
    // would not be.
    const QAccessible::Id crateId = QAccessible::uniqueId(crateTile);
    crateTile->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_NE(crate->openMenu(), nullptr);
    entry(crate->openMenu(), QStringLiteral("Delete"))->trigger();
    DialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<DialogPage>()) != nullptr; }));
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return gridRowOf(kCrate) < 0; }, 20s));
    // The row leaves the model first and the tree is polled separately. The list's own interface
    // stays valid throughout, so it can still be asked for its count.
    ASSERT_TRUE(waitUntil([&] { return list->childCount() == before - 1; }));
    EXPECT_EQ(QAccessible::accessibleInterface(crateId), nullptr);
    EXPECT_FALSE(accessibleNames().contains(crateName));
    EXPECT_EQ(accessibleNames(), paintedNames());
}

TEST_F(AssetExplorerTest, TheSearchRestartsTheFeedAndTheWorkspaceDoesNotConcernIt)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    // The last part of the id is the search text. It is "null" before any search, "twowords" for a
    // search, and empty once the field was cleared and submitted.
    EXPECT_EQ(grid().request().requestId, "scene-feed-global-null");
    ASSERT_EQ(assetFeedRequests().size(), 1u);
    const Json first = assetFeedRequests().front();
    EXPECT_EQ(first.value("skip", -1), 0);
    EXPECT_EQ(first.value("limit", -1), 32);
    const Json filter = first["feed_filter_in"];
    EXPECT_EQ(filter.value("feed_scope", std::string()), "owned");
    EXPECT_EQ(filter["status_types"], Json::array({"PrivateComposableStatus", "PublishedComposableStatus"}));
    // A key that is missing and a key that is null both mean no name filter, so either form
    // passes.
    EXPECT_FALSE(filter.contains("name_match") && !filter["name_match"].is_null());
    EXPECT_FALSE(filter.contains("workspace_id") && !filter["workspace_id"].is_null());
    shotOf("grid");

    // Typing alone changes nothing; Enter submits without the blank.
    auto* search = assets->explore().header().search();
    QTest::keyClicks(search, QStringLiteral("two words"));
    // Long enough for a request sent while typing to reach the log; the count of 1 below then
    // shows that none was sent.
    settle(300ms);
    EXPECT_EQ(assetFeedRequests().size(), 1u);
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() == 2u; }));
    const Json searched = assetFeedRequests().back();
    // The blank is dropped inside the text as well: "two words" is sent as "twowords". No asset
    // matches that name, which gives the empty page checked below.
    EXPECT_EQ(searched["feed_filter_in"].value("name_match", std::string()), "twowords");
    EXPECT_EQ(searched.value("skip", -1), 0);
    EXPECT_EQ(searched.value("limit", -1), 32);
    EXPECT_EQ(grid().request().requestId, "scene-feed-global-twowords");
    EXPECT_EQ(search->text(), QStringLiteral("two words")) << "the field keeps its text";
    ASSERT_TRUE(waitUntil([&] { return grid().view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::empty; }));
    shotOf("search-nothing-found");

    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    // Submitting the empty field is a request of its own, although it sends no name filter, just
    // like the first one; only the ids differ.
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() == 3u; }));
    EXPECT_EQ(grid().request().requestId, "scene-feed-global-");
    const Json cleared = assetFeedRequests().back()["feed_filter_in"];
    EXPECT_FALSE(cleared.contains("name_match") && !cleared["name_match"].is_null());
    ASSERT_TRUE(gridShown(8));

    // A workspace selected elsewhere leaves the grid as it is.
    const auto* signedIn = me->state().as<auth::MeAuthenticated>();
    ASSERT_NE(signedIn, nullptr);
    ASSERT_FALSE(signedIn->backendData.memberWorkspaces.empty());
    container.read(auth::workspaceSelectorProvider)->select(signedIn->backendData.memberWorkspaces.front());
    settle(500ms);
    // Still the first page, the search and the cleared search: selecting a workspace added no
    // request.
    EXPECT_EQ(assetFeedRequests().size(), 3u);
    EXPECT_EQ(grid().request().requestId, "scene-feed-global-");
    EXPECT_FALSE(grid().request().workspaceId.has_value());
}

TEST_F(AssetExplorerTest, FiveColumnsFromADesktopWideWindowElseFourWith250HighTiles)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    struct Case {
        int width;
        int columns;
    };
    // 1300 and 1299 are the two sides of the limit. Going on to 1600 also checks the way back from
    // four columns to five.
    for (const Case c : {Case{1300, 5}, Case{1299, 4}, Case{1600, 5}}) {
        SCOPED_TRACE(c.width);
        window.resize(c.width, 820);
        ASSERT_TRUE(waitUntil([&] { return grid().columns() == c.columns; }, 5s));
        ASSERT_TRUE(gridShown(8));
        auto* model = gridRows().model();
        // The new column count is laid out: the line's last tile beside the first.
        ASSERT_TRUE(waitUntil([&] {
            const QRect first = gridRows().visualRect(model->index(0, 0));
            const QRect lastOfLine = gridRows().visualRect(model->index(c.columns - 1, 0));
            return lastOfLine.top() == first.top() && lastOfLine.left() > first.left();
        }));
        const QRect first = gridRows().visualRect(model->index(0, 0));
        const QRect lastOfLine = gridRows().visualRect(model->index(c.columns - 1, 0));
        // The first tile of the second line has the index of the column count, 5 or 4, so at least
        // six rows are needed; gridShown(8) has made sure of them.
        const QRect nextLine = gridRows().visualRect(model->index(c.columns, 0));
        EXPECT_EQ(lastOfLine.top(), first.top());
        EXPECT_GT(lastOfLine.left(), first.left());
        EXPECT_EQ(nextLine.left(), first.left());
        // From one line's top to the next is the tile's height plus the gap, 250 + 22 = 272
        // pixels.
        EXPECT_EQ(nextLine.top() - first.top(), 250 + 22) << "tiles of 250 and 22 between lines";
        if (c.width == 1299) {
            shotOf("grid-4-columns");
        }
    }
}

TEST_F(AssetExplorerTest, RefreshesWhenComingBackFromAnotherTabButNotAtItsFirstShowing)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    // Gives a second request time to arrive, so the count of 1 is not just read too early.
    settle(500ms);
    EXPECT_EQ(assetFeedRequests().size(), 1u) << "the first showing only arms the refresh";
    pages->setCurrentWidget(otherTab);
    settle(100ms);
    pages->setCurrentWidget(assets);
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() == 2u; }));
    // Coming back loads the first page again from 0 with the same limit of 32; it does not ask for
    // the page after it.
    EXPECT_EQ(assetFeedRequests().back().value("skip", -1), 0);
    EXPECT_EQ(assetFeedRequests().back().value("limit", -1), 32);
    // A dialog over the grid does not hide it.
    AssetCardHolder* card = versionedCard(kLantern);
    ASSERT_NE(card, nullptr);
    QMenu* menu = menuOf(card);
    ASSERT_NE(menu, nullptr);
    entry(menu, QStringLiteral("Copy UID"))->trigger();
    ConsentPage* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (consent = dialogPage<ConsentPage>()) != nullptr; }));
    // Closes the dialog without confirming. The route is used unchecked, so the wait above for the
    // consent page is what guarantees that one exists.
    DialogHost::of(&window)->findChild<DialogRoute*>()->close();
    ASSERT_TRUE(noDialogs());
    settle(500ms);
    EXPECT_EQ(assetFeedRequests().size(), 2u);
}

TEST_F(AssetExplorerTest, CreatesAnAssetEndToEndAndTheGridShowsItBuildingThenReady)
{
    // Builds are stopped before the asset is created, so it stays in the building state until the
    // test has seen it and lets them run again.
    service->client().hook("builds", {{"paused", true}});
    openAssets();
    ASSERT_TRUE(gridShown(8));
    const auto before = assetFeedRequests().size();
    QTest::mouseClick(assets->explore().header().newAssetButton(), Qt::LeftButton);
    AssetUploadNewAssetPage* page = assets->explore().newAssetPage();
    ASSERT_NE(page, nullptr);
    // The spy is connected before anything can close the page, so the signal and its argument are
    // not missed.
    QSignalSpy closed(page, &AssetUploadNewAssetPage::closed);
    EXPECT_TRUE(container.read(upload::assetUploadProvider)->state().is<upload::WaitingForSrcFile>())
        << "the source-version flow waits for a file";

    // Holds the upload for 1.5 seconds. Without it the upload could finish between two polls and
    // the taller box of the running state would not be seen.
    service->client().holdNext("/_upload/*", 1500);
    drop(page->findChild<FileDropZone*>(QStringLiteral("sourceZone")), {file("lamp.glb", 40000)});
    auto* status = page->findChild<HeightBox*>(QStringLiteral("_UploadStatusBox"));
    // The box is 68 high while the upload runs and 48 once it is complete; the two waits in this
    // order check that both states were shown.
    ASSERT_TRUE(waitUntil([&] { return status->height() == 68; }));
    ASSERT_TRUE(waitUntil([&] { return status->height() == 48; }));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("statusTitle"))->text(), QStringLiteral("Upload Complete"));
    QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("_AssetName")), QStringLiteral("Desk Lamp"));
    QTest::keyClicks(page->findChild<QPlainTextEdit*>(QStringLiteral("_AssetDescription")), QStringLiteral("Brass"));
    QTest::mouseClick(page->findChild<QCheckBox*>(QStringLiteral("thumbnailSwitch")), Qt::LeftButton);
    drop(page->findChild<FileDropZone*>(QStringLiteral("thumbnailZone")), {picture("lamp.png", QColor(200, 170, 90))});
    ASSERT_TRUE(
        waitUntil([&] { return page->form()->state().thumbnailUploadState.is<upload::ImageUploadComplete>(); }));
    ASSERT_TRUE(page->form()->state().backgroundHex.has_value());
    auto* create = page->findChild<AccentButton*>(QStringLiteral("createButton"));
    // click() does nothing on a disabled button, so the test waits until the form accepts its
    // input.
    ASSERT_TRUE(waitUntil([&] { return create->isEnabled(); }));
    create->click();
    ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
    // The argument tells this close, after a successful creation, from one that gave up.
    EXPECT_EQ(closed.at(0).at(0).toString(), QStringLiteral("created"));

    // The grid appears again (one refresh) and refreshes a second later.
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() >= before + 2; }, 20s));
    // The service chooses the new asset's uid, so the row is found by the name typed above and its
    // key is read from the model.
    std::string uid;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto* model = gridRows().model();
            for (int r = 0; r < model->rowCount(); ++r) {
                if (model->index(r, 0).data(Qt::DisplayRole).toString() == QStringLiteral("Desk Lamp")) {
                    uid = model->index(r, 0).data(feeds::FeedModelBase::KeyRole).toString().toStdString();
                    return true;
                }
            }
            return false;
        },
        20s));
    AssetCardHolder* card = versionedCard(uid);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->statusMark() == QStringLiteral("building"); }));
    shotOf("created-building");
    // Lets the held build go on in short steps; the card then reaches its ready state through
    // updates from the service, without being opened again.
    service->client().hook("builds", {{"paused", false}, {"step_ms", 50}});
    ASSERT_TRUE(waitUntil(
        [&] {
            return card->shownVersion() && card->shownVersion()->status.is<model::ComposableVersionStatusDefault>();
        },
        20s));
    // A default QString equals an empty one, so this means no mark at all, neither building nor
    // failed.
    EXPECT_EQ(card->statusMark(), QString());
    shotOf("created-ready");
}

TEST_F(AssetExplorerTest, CardsShowThePreviewUntilSyncedThenTheirMarks)
{
    // The cards' first loads, held: they stay unsynced a while.
    service->client().holdNext("/composable-api/v2/composables/*", 2500, 20);
    openAssets();
    ASSERT_TRUE(gridShown(8));
    // cardOf is used here because versionedCard would wait until the preview, which is what this
    // part checks, is gone.
    AssetCardHolder* statue = cardOf(kStatue);
    ASSERT_NE(statue, nullptr);
    EXPECT_TRUE(statue->showsPreview());
    EXPECT_EQ(statue->shownName(), QStringLiteral("Statue"));
    EXPECT_EQ(directMenu(statue), nullptr) << "no menu on a preview";
    shotOf("cards-preview");

    statue = versionedCard(kStatue);
    ASSERT_NE(statue, nullptr);
    struct Case {
        const char* uid;
        QStringList top;
        bool thumbnail;
    };
    const Case cases[] = {
        {kStatue, {QStringLiteral("cc0"), QStringLiteral("animation"), QStringLiteral("audio")}, true},
        {kRug, {QStringLiteral("ccby")}, true},
        {kLantern, {}, true},
        {kCrate, {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        AssetCardHolder* card = versionedCard(c.uid);
        ASSERT_NE(card, nullptr);
        // The order counts: the licence first, then animation, then audio. Assets without these
        // show an empty list, even where they have a thumbnail.
        EXPECT_EQ(card->topMarks(), c.top);
        EXPECT_EQ(card->statusMark(), QString());
        EXPECT_EQ(card->overlayText(), QString());
        EXPECT_EQ(card->shownVersion()->composableType.thumbnailDownloadUrl().has_value(), c.thumbnail);
    }
    shotOf("cards");
}

TEST_F(AssetExplorerTest, AnUpdatingVersionIsShownWithItsBuildOnceItsHolderSynced)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    AssetCardHolder* plant = versionedCard(kPlant);
    ASSERT_NE(plant, nullptr);
    EXPECT_EQ(plant->shownVersion()->id, 213);
    // The new version's loads are held: the finished current one stays meanwhile.
    service->client().holdNext("/composable-api/v2/composable-versions/*", 2000, 5);
    service->client().patch("composable", 113, {{"updating_composable_version_id", 218}});
    // Shorter than the 2 second hold, so the new version cannot have loaded yet. A card that
    // switched on the id alone would fail the next check.
    settle(800ms);
    EXPECT_EQ(plant->shownVersion()->id, 213);
    ASSERT_TRUE(waitUntil([&] { return plant->shownVersion()->id == 218; }, 20s));
    EXPECT_EQ(plant->statusMark(), QStringLiteral("building"));
    shotOf("card-building");
    QMenu* menu = menuOf(plant);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Copy UID")}));
    entry(menu, QStringLiteral("Cancel"))->trigger();
    ASSERT_TRUE(waitUntil(
        [&] { return service->client().requestsTo("/composable-api/v2/composable-versions/218/cancel") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return plant->statusMark() == QStringLiteral("cancelled"); }, 20s));
    // The menu is opened again because its entries depend on the version's status. A cancelled
    // version offers "Reprocess" and "Delete" where the building one had "Cancel".
    menu = menuOf(plant);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(
        entries(menu),
        (QStringList{
            QStringLiteral("Reprocess"), QStringLiteral("Copy UID"), QStringLiteral("|"), QStringLiteral("Delete")}));
    menu->close();
    shotOf("card-cancelled");
}

TEST_F(AssetExplorerTest, AFreshFailureRaisesOneToastAndOneLoadedFromBeforeNone)
{
    // Failed long ago: loaded so, it raises nothing.
    patchVersion(212,
                 {{"status", failed("AssetBuildComposableVersionFailed", "Old failure")},
                  {"updated_at", "2026-11-20T14:30:00.000Z"}});
    openAssets();
    ASSERT_TRUE(gridShown(8));
    AssetCardHolder* desk = versionedCard(kDeskSet);
    ASSERT_NE(desk, nullptr);
    ASSERT_TRUE(waitUntil([&] { return desk->statusMark() == QStringLiteral("failed"); }));
    AssetCardHolder* chair = versionedCard(kChair);
    ASSERT_NE(chair, nullptr);
    // Toasts come after the mark, so the test waits a second more before it counts none.
    settle(1s);
    EXPECT_EQ(toastsWith(QStringLiteral("Old failure")), 0);

    // Failing while shown: one toast, and none for a change of the same failure.
    patchVersion(211, {{"status", failed("ProxyBuildComposableVersionFailed", "Exception: No proxy")}});
    ASSERT_TRUE(waitUntil([&] { return chair->statusMark() == QStringLiteral("failed"); }));
    ASSERT_TRUE(waitUntil([&] { return toastsWith(QStringLiteral("No proxy")) == 1; }));
    // The new message still contains "No proxy", so a second toast for it would raise the count
    // below from 1 to 2.
    patchVersion(211, {{"status", failed("ProxyBuildComposableVersionFailed", "Exception: No proxy at all")}});
    settle(1s);
    EXPECT_EQ(toastsWith(QStringLiteral("No proxy")), 1);
    shotOf("card-failed-toast");
    QMenu* menu = menuOf(chair);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu),
              (QStringList{QStringLiteral("Open Full Error"),
                           QStringLiteral("Update Source file"),
                           QStringLiteral("Reprocess"),
                           QStringLiteral("Copy UID"),
                           QStringLiteral("Delete")}));
    menu->close();
}

struct TargetCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    Json target; // null: no entry
    const char* builder;
    bool outOfDate;
};

// Adds the parameter to the existing fixture. AssetExplorerTest already derives from the
// googletest base, so the plain parameter interface is used and not TestWithParam, which would
// bring in that base twice.
class TargetBuilderVersionHolder : public AssetExplorerTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetBuilderVersionHolder, DecidesTheOverlayAndTheReprocessEntry)
{
    const TargetCase& c = GetParam();
    // Both versions are set before the page opens and before the account phase changes, so the
    // first configuration and the first load of the card already carry them.
    service->client().hook("remote-config", {{"entries", {{"target_builder_version", c.target}}}});
    patchVersion(210, {{"builder_version", c.builder}});
    // The start-up feeds the account phase from the sign-in; here the test does.
    container.read(app::accountPhaseProvider)->set(app::AccountPhase::authenticated);
    openAssets();
    ASSERT_TRUE(gridShown(8));
    auto port = container.read(remoteConfigPortProvider);
    // The target must have arrived before the overlay is judged. Otherwise the cases that expect
    // no overlay would pass just because there was nothing to compare with yet.
    ASSERT_TRUE(waitUntil([&] { return port->state().loaded(); }, 20s));
    AssetCardHolder* lantern = versionedCard(kLantern);
    ASSERT_NE(lantern, nullptr);
    ASSERT_TRUE(waitUntil([&] { return lantern->shownVersion()->builderVersion == c.builder; }));
    if (c.outOfDate) {
        EXPECT_TRUE(waitUntil([&] { return lantern->overlayText() == QStringLiteral("Needs Reprocessing"); }))
            << lantern->overlayText().toStdString();
    } else {
        // An expected overlay can be polled for, but a missing one cannot, so this branch waits a
        // moment and then checks.
        settle(100ms);
        EXPECT_EQ(lantern->overlayText(), QString()) << "no overlay comes";
    }
    QMenu* menu = menuOf(lantern);
    ASSERT_NE(menu, nullptr);
    // The same comparison decides the overlay and the menu entry, so both must agree in each case.
    EXPECT_EQ(entry(menu, QStringLiteral("Reprocess")) != nullptr, c.outOfDate);
    if (c.outOfDate) {
        menu->close();
        shotOf("card-needs-reprocessing");
        menu = menuOf(lantern);
        entry(menu, QStringLiteral("Reprocess"))->trigger();
        ASSERT_TRUE(waitUntil(
            [&] { return service->client().requestsTo("/composable-api/v2/composable-versions/210/retry") == 1; }));
        // The retry waits a second after its answer before it completes.
        settle(1500ms);
    } else {
        menu->close();
    }
}

INSTANTIATE_TEST_SUITE_P(AssetCard, TargetBuilderVersionHolder,
                         ::testing::Values(TargetCase{"older", "1.2.0", "1.0.0", true},
                                           TargetCase{"same", "1.0.0", "1.0.0", false},
                                           TargetCase{"none", nullptr, "1.0.0", false},
                                           TargetCase{"targetNotThreeNumbers", "1.2", "1.0.0", false},
                                           TargetCase{"builderNotThreeNumbers", "1.2.0", "v1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AssetExplorerTest, StudioPreviewEntriesOnlyForASuperCreator)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    AssetCardHolder* lantern = versionedCard(kLantern);
    ASSERT_NE(lantern, nullptr);
    QMenu* menu = menuOf(lantern);
    ASSERT_NE(menu, nullptr);
    expectOptionsTitle(menu);
    EXPECT_EQ(
        entries(menu),
        (QStringList{
            QStringLiteral("Update>"), QStringLiteral("Copy UID"), QStringLiteral("|"), QStringLiteral("Delete")}));
    QStringList update;
    for (QAction* a : entry(menu, QStringLiteral("Update"))->menu()->actions()) {
        update << a->text();
    }
    EXPECT_EQ(update,
              (QStringList{QStringLiteral("Details"), QStringLiteral("Source file"), QStringLiteral("Thumbnail")}));
    EXPECT_TRUE(entry(menu, QStringLiteral("Delete"))->property("destructive").toBool());
    menu->close();

    service->client().patch("creator", 1, {{"is_supercreator", true}});
    auto flag = container.read(auth::superCreatorProvider);
    // The menu's entries depend on this flag, so opening it before the change has arrived would
    // still show the ordinary list.
    ASSERT_TRUE(waitUntil([&] { return flag->state(); }, 20s));
    menu = menuOf(lantern);
    ASSERT_NE(menu, nullptr);
    // "Reprocess" appears here although the version is not out of date: a super creator has it in
    // any case, along with the studio preview entry.
    EXPECT_EQ(entries(menu),
              (QStringList{QStringLiteral("Update>"),
                           QStringLiteral("Reprocess"),
                           QStringLiteral("|"),
                           QStringLiteral("Generate Studio Preview"),
                           QStringLiteral("|"),
                           QStringLiteral("Copy UID"),
                           QStringLiteral("|"),
                           QStringLiteral("Delete")}));
    settle(200ms);
    qh::test::saveScreenshot(*menu, QStringLiteral("assets-card-menu"));
    // Counted before the entry is triggered, so the delayed refresh shows as an increase whatever
    // was asked for earlier.
    const auto feeds = assetFeedRequests().size();
    entry(menu, QStringLiteral("Generate Studio Preview"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return operationCount("GenerateSplat") == 1; }, 20s));
    // 2 s after the answer the feed is asked for again.
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() > feeds; }, 20s));

    AssetCardHolder* statue = versionedCard(kStatue);
    ASSERT_NE(statue, nullptr);
    menu = menuOf(statue);
    ASSERT_NE(menu, nullptr);
    // The statue already has a splat, so its entry regenerates, and the one that generates is not
    // offered beside it.
    EXPECT_NE(entry(menu, QStringLiteral("Regenerate Studio Preview")), nullptr);
    EXPECT_EQ(entry(menu, QStringLiteral("Generate Studio Preview")), nullptr);
    menu->close();
}

TEST_F(AssetExplorerTest, MenusOfOwnersOnlyAndTheirDialogs)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    AssetCardHolder* shared = versionedCard(kSharedLamp);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(directMenu(shared), nullptr) << "another member's upload has no menu";

    // A scene-build failure has no mark, and its full error its own title.
    patchVersion(213, {{"status", failed("SceneBuildComposableVersionFailed", "The scene could not be built.")}});
    AssetCardHolder* plant = versionedCard(kPlant);
    ASSERT_NE(plant, nullptr);
    // The wait is on the status and not on the mark, because this kind of failure leaves the mark
    // empty and there would be no change to wait for.
    ASSERT_TRUE(waitUntil([&] { return plant->shownVersion()->status.is<model::ComposableVersionStatusFailed>(); }));
    EXPECT_EQ(plant->statusMark(), QString());
    QMenu* menu = menuOf(plant);
    ASSERT_NE(menu, nullptr);
    entry(menu, QStringLiteral("Open Full Error"))->trigger();
    DialogPage* full = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (full = dialogPage<DialogPage>()) != nullptr; }));
    auto* title = full->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Scene Build Failed"));
    shotOf("full-error");
    DialogHost::of(&window)->findChild<DialogRoute*>()->close();
    ASSERT_TRUE(noDialogs());

    // "Copy UID" copies the asset's id, not the version's.
    AssetCardHolder* lantern = versionedCard(kLantern);
    menu = menuOf(lantern);
    entry(menu, QStringLiteral("Copy UID"))->trigger();
    ConsentPage* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (consent = dialogPage<ConsentPage>()) != nullptr; }));
    buttonIn(consent, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return !clipboard->writes.empty(); }));
    // The copied text is "c-" followed by the uid "c-asset-gltf", so the doubled prefix is
    // expected.
    EXPECT_EQ(clipboard->writes.back(), QStringLiteral("c-c-asset-gltf"));
    ASSERT_TRUE(noDialogs());

    // A refused delete shows why and leaves the card.
    service->client().failNext("/composable-api/v2/composables/111/delete", 500, 1);
    AssetCardHolder* chair = versionedCard(kChair);
    menu = menuOf(chair);
    entry(menu, QStringLiteral("Delete"))->trigger();
    DialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<DialogPage>()) != nullptr; }));
    shotOf("delete-confirm");
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastsWith(QStringLiteral("Delete Error")) == 1; }));
    ASSERT_TRUE(noDialogs());
    EXPECT_GE(gridRowOf(kChair), 0);

    // A delete that goes through removes the card and its row from the cached page.
    const auto request = *grid().feed().state().records->front().request;
    AssetCardHolder* crate = versionedCard(kCrate);
    menu = menuOf(crate);
    entry(menu, QStringLiteral("Delete"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<DialogPage>()) != nullptr; }));
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return gridRowOf(kCrate) < 0; }, 20s));
    const auto cached = container.read(backend::graphql::graphqlCacheProvider)->readQuery(request);
    ASSERT_TRUE(cached.has_value());
    // The dump has no blanks between key and value, so the text searched for is exactly the
    // crate's uid field. The page itself must still be cached, which the check above makes sure
    // of.
    EXPECT_EQ(cached->dump().find(std::string("\"uid\":\"") + kCrate + "\""), std::string::npos);
}

TEST_F(AssetExplorerTest, TheUpdateEntriesOpenTheirPagesAndTheThumbnailRefreshesTwoSecondsAfter)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    AssetCardHolder* lantern = versionedCard(kLantern);
    ASSERT_NE(lantern, nullptr);
    // The ASSERT inside returns from the lambda only, so a missing entry is recorded as a failure
    // and the test then stops at its next wait for the page.
    auto update = [&](const QString& text) {
        QMenu* menu = menuOf(lantern);
        EXPECT_NE(menu, nullptr);
        QMenu* sub = menu ? entry(menu, QStringLiteral("Update"))->menu() : nullptr;
        QAction* a = sub ? entry(sub, text) : nullptr;
        ASSERT_NE(a, nullptr) << text.toStdString();
        a->trigger();
        menu->close();
    };

    update(QStringLiteral("Details"));
    QMessageBox* details = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (details = gridRows().findChild<QMessageBox*>()) != nullptr && details->isVisible(); }));
    EXPECT_EQ(details->windowTitle(), QStringLiteral("Asset Detail Update"));
    EXPECT_EQ(details->text(), QStringLiteral("Asset detail update is currently available on Quorvel app."));
    details->button(QMessageBox::Ok)->click();
    // The box must be gone from the grid's children, not merely hidden, so that later searches
    // cannot find the old one.
    ASSERT_TRUE(waitUntil([&] { return gridRows().findChild<QMessageBox*>() == nullptr; }));

    // The source page prepares the app-wide flow; closing it resets the flow.
    update(QStringLiteral("Source file"));
    ASSERT_TRUE(waitUntil([&] { return window.findChild<AssetUploadSrcUploadDialogPage*>() != nullptr; }));
    auto flow = container.read(upload::assetUploadProvider);
    // The flow lives in the container and not in the page, so its state can be read before and
    // after. A flow left waiting would still be in that state for the next page that uses it.
    EXPECT_TRUE(flow->state().is<upload::WaitingForSrcFile>());
    shotOf("source-file-page");
    DialogHost::of(&window)->findChild<DialogRoute*>()->close();
    ASSERT_TRUE(noDialogs());
    EXPECT_TRUE(flow->state().is<upload::AssetUploadUninitialized>());

    // The thumbnail page: 2 s after it closed, the feed is asked for again.
    update(QStringLiteral("Thumbnail"));
    ASSERT_TRUE(waitUntil([&] { return window.findChild<AssetUploadThumbnailUploadDialogPage*>() != nullptr; }));
    settle(300ms);
    // Counted after a short wait, so requests still under way are included and the later increase
    // of exactly one comes from closing the page.
    const auto feeds = assetFeedRequests().size();
    DialogHost::of(&window)->findChild<DialogRoute*>()->close();
    ASSERT_TRUE(noDialogs());
    settle(1s);
    EXPECT_EQ(assetFeedRequests().size(), feeds) << "not before 2 s";
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() == feeds + 1; }, 20s));

    // A super-creator's "Regenerate Studio Preview" asks first, naming the asset.
    service->client().patch("creator", 1, {{"is_supercreator", true}});
    auto flag = container.read(auth::superCreatorProvider);
    ASSERT_TRUE(waitUntil([&] { return flag->state(); }, 20s));
    AssetCardHolder* statue = versionedCard(kStatue);
    ASSERT_NE(statue, nullptr);
    QMenu* menu = menuOf(statue);
    ASSERT_NE(menu, nullptr);
    entry(menu, QStringLiteral("Regenerate Studio Preview"))->trigger();
    RegenerateSplatPage* regenerate = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (regenerate = dialogPage<RegenerateSplatPage>()) != nullptr; }));
    // The question and the asset's name may sit in separate labels, so all the texts are joined
    // and each part is looked for on its own.
    QStringList texts;
    for (QLabel* l : regenerate->findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_TRUE(texts.join(QStringLiteral(" "))
                    .contains(QStringLiteral("Are you sure you want to regenerate studio view for ")));
    EXPECT_TRUE(texts.join(QStringLiteral(" ")).contains(QStringLiteral("Statue")));
    shotOf("regenerate-studio-preview");
    const auto before = assetFeedRequests().size();
    DialogHost::of(&window)->findChild<DialogRoute*>()->close();
    ASSERT_TRUE(noDialogs());
    ASSERT_TRUE(waitUntil([&] { return assetFeedRequests().size() == before + 1; }, 20s))
        << "closed unconfirmed, it still refreshes";
    // Closing the dialog refreshes the feed but must not start the regeneration itself.
    EXPECT_EQ(operationCount("RegenerateSplat"), 0);
}

TEST_F(AssetExplorerTest, ASearchAndANewColumnCountKeepTheGridAndShowTheNewFeed)
{
    openAssets();
    ASSERT_TRUE(gridShown(8));
    gridRows().setFocus();
    feeds::InfiniteScrollPagedBuilder* shownView = &grid().view();
    QAbstractItemView* shownRows = &gridRows();
    QWidget* empty = grid().view().emptyView();
    const QAccessible::Id rowsId = QAccessible::uniqueId(gridAccessible());
    // Compares against the objects captured before the search. A rebuilt view would show the same
    // tiles but lose the focus and the place of a screen reader, which the pointers, the
    // accessible id and the focus widget reveal.
    const auto keepsTheGrid = [&] {
        EXPECT_EQ(&grid().view(), shownView);
        EXPECT_EQ(&gridRows(), shownRows);
        EXPECT_EQ(grid().view().emptyView(), empty);
        EXPECT_EQ(QAccessible::uniqueId(gridAccessible()), rowsId);
        EXPECT_EQ(window.focusWidget(), shownRows) << "the focus stays on the tiles";
    };
    // The tiles are the rows of the grid's feed now, and the tree reads them.
    const auto shownAreTheFeeds = [&] {
        return grid().view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
               && rowsAre(*gridRows().model(), grid().feed().state().records, uidOf)
               && accessibleNames() == paintedNames();
    };

    auto* search = assets->explore().header().search();
    QTest::keyClicks(search, QStringLiteral("Statue"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(
        waitUntil([&] { return grid().request().requestId == "scene-feed-global-Statue" && shownAreTheFeeds(); }));
    EXPECT_EQ(gridRows().model()->rowCount(), 1);
    EXPECT_EQ(gridRowOf(kStatue), 0);
    keepsTheGrid();

    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return grid().request().requestId == "scene-feed-global-" && shownAreTheFeeds(); }));
    EXPECT_GE(gridRows().model()->rowCount(), 8);
    keepsTheGrid();

    // Four columns in a narrower window: the row at the top stays in sight.
    window.resize(1300, 480);
    ASSERT_TRUE(waitUntil([&] { return gridRows().verticalScrollBar()->maximum() > 0; }));
    const int last = gridRows().model()->rowCount() - 1;
    gridRows().scrollTo(gridRows().model()->index(last, 0), QAbstractItemView::PositionAtTop);
    // A tenth of the width is the middle of the first of five columns: in a viewport 1000 wide a
    // column takes 200, and x is 100. The row is read from the view because the last one may not
    // reach the top.
    const auto rowAtTop = [&] { return gridRows().indexAt(QPoint(gridRows().viewport()->width() / 10, 20)); };
    ASSERT_TRUE(waitUntil([&] { return gridRows().verticalScrollBar()->value() > 0 && rowAtTop().isValid(); }))
        << "scrolled down";
    // A plain index stays valid just as long as the model keeps its rows. The resize changes the
    // layout only, so it can be used again below.
    const QModelIndex top = rowAtTop();
    window.resize(1299, 480);
    ASSERT_TRUE(waitUntil([&] { return grid().columns() == 4; }, 5s));
    EXPECT_TRUE(waitUntil([&] { return gridRows().visualRect(top).intersects(gridRows().viewport()->rect()); }))
        << top.row();
    keepsTheGrid();
}

TEST_F(AssetExplorerTest, AFailedFirstPageThenTheLoadingPageThenTilesThatLightUnderThePointer)
{
    // All GraphQL requests share one path, so the operation name limits the failure to the feed
    // and leaves the other queries working.
    service->client().hook("fail-next",
                           {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"status", 500}});
    openAssets();
    ASSERT_TRUE(
        waitUntil([&] { return grid().view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::firstPageError; }));
    shotOf("first-page-error");
    // Set before the retry is clicked, so the second attempt stays open for 2 seconds and its
    // spinner can be seen.
    service->client().hook("hold-next", {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"ms", 2000}});
    QTest::mouseClick(grid().view().firstPageRetryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return grid().view().spinnerVisible(); }));
    // Captured at once and without the wait in shotOf, while the held answer keeps the spinner up.
    qh::test::saveScreenshot(window, QStringLiteral("assets-loading"));
    ASSERT_TRUE(gridShown(8));
    ASSERT_NE(versionedCard(kLantern), nullptr);
    // Lets the card finish drawing, so the colour sampled as the resting one does not change for
    // another reason.
    settle(300ms);

    // The pointer over a tile: the hover colour behind the thumbnail and the name.
    const QRect slot = gridRows().visualRect(gridRows().model()->index(gridRowOf(kLantern), 0));
    // A point three pixels to the left of the centred block of 216, where only the tile's
    // background is painted. In a tile 240 wide it is (240 - 216) / 2 - 3 = 9 pixels from the left
    // edge.
    const QPoint beside(slot.left() + (slot.width() - 216) / 2 - 3, slot.top() + 120);
    const auto pixel = [&] {
        // The grabbed image is in device pixels, so the point is scaled: at a ratio of 2, (9, 120)
        // is read at (18, 240).
        return gridRows().viewport()->grab().toImage().pixelColor(beside * gridRows().devicePixelRatioF());
    };
    // Sampled before the pointer moves in, so the test needs no fixed colours: it asks for a
    // change and then for exactly this colour again.
    const QColor away = pixel();
    QTest::mouseMove(gridRows().viewport(), slot.center());
    ASSERT_TRUE(waitUntil([&] { return pixel() != away; })) << "the tile lights under the pointer";
    shotOf("card-hover");
    QTest::mouseMove(gridRows().viewport(), QPoint(slot.right() + 40, slot.bottom() + 30));
    ASSERT_TRUE(waitUntil([&] { return pixel() == away; })) << "and goes back when it leaves";
}

} // namespace
} // namespace qh::ui::assets::test
