// The takes table in a real window against the local service: loading rows,
// the empty table, a failed first page and its retry, live rows with their
// texts, the download bar and ticks, a damaged file's error with "Take Error"
// and its retry, selection and the menus for one and several takes, deletion
// out of the feed and its cached page, a take turning pending delete, the
// take count refresh, the render dialog a row's button opens, and a long
// table whose rows in sight go live first after a fast scroll. The cell table
// of the download column is checked on its own first.

#include "scenes_fixture.h"

#include "feeds/row_keys.h"

#include "backend/graphql/normalized_cache.h"
#include "entity/entity_queues.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/consent_page.h"
#include "ui/dialogs/render_dialog.h"
#include "ui/feeds/block_selection.h"
#include "ui/feeds/block_view_row.h"
#include "ui/feeds/live_rows.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/screens/takes/take_card_painter.h"
#include "ui/screens/takes/take_view.h"
#include "ui/widgets/dialog_button.h"

#include <QAbstractButton>
#include <QCoroTimer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace qh::ui::test {
namespace {

// These ids belong together: scene 100 is watched at version 201, and its two takes are numbered
// 300 (still) and 301 (video) where the tests address them by number.
constexpr const char* kScene = "c-demo-blender-scene";
constexpr std::int64_t kSceneId = 100;
constexpr std::int64_t kVersionId = 201;
constexpr const char* kStill = "t-demo-still";
constexpr const char* kVideo = "t-demo-video";

// Holds a queue's slot until released.
QCoro::Task<void> holdUntilReleased(std::shared_ptr<bool> held)
{
    // Polls the flag every 10 ms. The coroutine owns a share of it, so the flag stays valid even
    // if the test that set it has already returned.
    while (*held) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
}

// --- the download cell, by state

media::TakeState syncedTake(model::TakeStatus status)
{
    // Just the id, uid and status are set; the cell cases vary the status and leave the rest of
    // the take at its defaults.
    model::Take take;
    take.id = 300;
    take.uid = kStill;
    take.status = std::move(status);
    return media::TakeState{media::t_state::Synced{take, std::nullopt, entity::load_source::Network{}, {}}};
}

// A version that has arrived, with nothing but its id filled in. That is enough for the cell to
// get past its "version loading" state.
sync::ComposableVersionState syncedVersion()
{
    sync::cv_state::Synced s;
    s.data.id = kVersionId;
    return sync::ComposableVersionState{s};
}

// The cases pin down which input wins when several apply. A running or failed download shows even
// for a take or version that is not there yet; an unsynced take otherwise shows nothing; then a
// failed or loading version counts, and then the look-up. A take deleted, failed, processing or
// queued shows its status although the look-up says yes.
TEST(TakeDownloadCell, FollowsTheDownloadTheVersionAndTheTakeStatus)
{
    using Kind = DownloadCell::Kind;
    using Retry = DownloadCell::Retry;
    const media::TakeDownloadState idle{media::TakeNotDownloading{}};
    const media::TakeDownloadState failed{media::TakeNotDownloading{entity::Failure{"Checksum mismatch for a!=b", {}}}};
    media::TakeDownloading running;
    running.progress = 0.25;
    const media::TakeDownloadState downloading{running};
    // The order matters: `downloading` was built before this change and `unsized` after it, so the
    // two states differ in this flag alone.
    running.indeterminate = true;
    const media::TakeDownloadState unsized{running};
    const sync::ComposableVersionState version = syncedVersion();
    const sync::ComposableVersionState versionLoading{};
    const sync::ComposableVersionState versionFailed{entity::NotSynced{entity::Failure{"version fetch failed", {}}}};
    const media::TakeState take = syncedTake(model::TakeStatusDefault{});
    // The second field is the answer to "is it downloaded", and the third is the look-up's error.
    // `no` and `lookUpFailed` differ in the error alone, and that decides between an unticked cell
    // and an error cell.
    const media::TakeDownloaded yes{false, true, std::nullopt};
    const media::TakeDownloaded no{false, false, std::nullopt};
    const media::TakeDownloaded lookUpFailed{false, false, std::string("bad checksum")};

    const struct {
        const char* name;
        media::TakeState take;
        media::TakeDownloadState download;
        // Null stands for a version nobody watches, which the cell treats like one still loading.
        const sync::ComposableVersionState* version;
        // No value means the first look-up has not answered yet; the cell then stays blank instead
        // of claiming that the take is not downloaded.
        std::optional<media::TakeDownloaded> answer;
        Kind kind;
        // Compared with the cell's summary for an error and with its text for a status. For the
        // other kinds it is not checked.
        QString summaryOrText;
        Retry retry;
    } cases[] = {
        {"downloading", take, downloading, &version, yes, Kind::progress, {}, Retry::none},
        {"downloading, no total", take, unsized, &version, no, Kind::progress, {}, Retry::none},
        {"failed download",
         take,
         failed,
         &version,
         no,
         Kind::error,
         QStringLiteral("Failed to download the take."),
         Retry::resetIfErrors},
        {"failed download of an unsynced take",
         media::TakeState{},
         failed,
         nullptr,
         std::nullopt,
         Kind::error,
         QStringLiteral("Failed to download the take."),
         Retry::resetIfErrors},
        {"take not synced", media::TakeState{}, idle, &version, yes, Kind::nothing, {}, Retry::none},
        {"version failed",
         take,
         idle,
         &versionFailed,
         yes,
         Kind::error,
         QStringLiteral("Failed to sync the take composable version."),
         Retry::none},
        {"version loading", take, idle, &versionLoading, yes, Kind::indeterminate, {}, Retry::none},
        {"no version watched", take, idle, nullptr, yes, Kind::indeterminate, {}, Retry::none},
        {"first look-up running", take, idle, &version, std::nullopt, Kind::nothing, {}, Retry::none},
        {"look-up failed",
         take,
         idle,
         &version,
         lookUpFailed,
         Kind::error,
         QStringLiteral("Failed to generate download state."),
         Retry::none},
        {"downloaded", take, idle, &version, yes, Kind::downloaded, {}, Retry::none},
        {"deleted",
         syncedTake(model::TakeStatusDeleted{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Deleted"),
         Retry::none},
        {"pending delete",
         syncedTake(model::TakeStatusPendingDelete{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Deleted"),
         Retry::none},
        {"failed take",
         syncedTake(model::TakeStatusFailed{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Failed"),
         Retry::none},
        {"processing",
         syncedTake(model::TakeStatusProcessing{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Processing"),
         Retry::none},
        {"queued",
         syncedTake(model::TakeStatusQueuedForProcessing{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Queued for Processing"),
         Retry::none},
        {"unknown status",
         syncedTake(model::TakeStatusUnknown{}),
         idle,
         &version,
         yes,
         Kind::text,
         QStringLiteral("Unknown"),
         Retry::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadCell cell = downloadCellOf(c.take, c.download, c.version, c.answer);
        EXPECT_EQ(cell.kind, c.kind);
        EXPECT_EQ(cell.retry, c.retry);
        if (c.kind == Kind::error) {
            EXPECT_EQ(cell.summary.toStdString(), c.summaryOrText.toStdString());
        }
        if (c.kind == Kind::text) {
            EXPECT_EQ(cell.text.toStdString(), c.summaryOrText.toStdString());
        }
    }
    // The summary is a fixed sentence, while the message carries the failure's own text through
    // unchanged; the table shows the first and the error dialog can copy both.
    EXPECT_EQ(downloadCellOf(take, failed, &version, no).message.toStdString(), "Checksum mismatch for a!=b");
    EXPECT_EQ(downloadCellOf(take, downloading, &version, no).progress, 0.25);
    EXPECT_TRUE(downloadCellOf(take, unsized, &version, no).indeterminateProgress);
    // The tick is a flag apart from the cell's kind, so a take without its files can have a cell
    // of the downloaded kind that is simply not ticked.
    EXPECT_FALSE(downloadCellOf(take, idle, &version, no).downloaded);
    EXPECT_TRUE(downloadCellOf(take, idle, &version, yes).downloaded);
}

TEST(TakeRowTexts, TypeAndBackplateResolution)
{
    // Turning the frame keeps the label, and one pixel past 1920 changes it: 1080x1920 is "1080p"
    // but 1080x1921 is "4K". The pixel count does not decide, since the demo still's 1440x1920 has
    // more pixels than 1080x1921 and still reads "1080p".
    const struct {
        int width;
        int height;
        const char* text;
    } sizes[] = {
        {1080, 1920, "1080p \u2022 (1080x1920)"},
        {1920, 1080, "1080p \u2022 (1920x1080)"},
        {1080, 1921, "4K \u2022 (1080x1921)"},
        {2160, 3840, "4K \u2022 (2160x3840)"},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.text);
        model::FrameSettings f;
        f.backplateResolution.x = s.width;
        f.backplateResolution.y = s.height;
        EXPECT_EQ(backplateResolutionText(f).toStdString(), s.text);
    }
    EXPECT_EQ(takeTypeText(model::StillARTakeType{}), QStringLiteral("Still"));
    EXPECT_EQ(takeTypeText(model::VideoARTakeType{}), QStringLiteral("Video"));
    EXPECT_EQ(takeTypeText(model::PlaceholderTakeType{}), QStringLiteral("Placeholder"));
    EXPECT_EQ(takeTypeText(model::UnknownTakeType{}), QStringLiteral("Unknown"));
    QStringList labels;
    for (const auto& c : takeTableColumns()) {
        labels << c.label;
    }
    // The text ends in "|" because the seventh column, the one with the render button, has an
    // empty label. The header test relies on the last two columns being the download and the
    // render button.
    EXPECT_EQ(labels.join(u'|').toStdString(), "Name|Type|Orientation|Backplate Resolution|Renders|Download|");
}

// --- the table against the service

class HeldKeys final : public feeds::KeyState {
public:
    // The table asks this object for the modifier keys, so a test holds Shift by setting the field
    // before a click and clearing it afterwards.
    bool shift = false;
    bool meta = false;
    bool leftShiftHeld() const override { return shift; }
    bool leftMetaHeld() const override { return meta; }
};

// Runs the takes table either as a page of its own, through openView, or inside the scene detail.
// The helpers below all go through `takes`, so it has to be set before they are used, and its
// value at the end decides who destroys the table.
class TakesTable : public ScenesFixture {
protected:
    void TearDown() override
    {
        // Downloads and loads the rows started end while their holders exist.
        waitUntil([&] { return container.read(media::takeQueuesProvider)->idle(); }, 20s);
        // Information toasts time themselves on the real clock: they close before the window goes.
        waitUntil([&] { return toastTexts().isEmpty(); }, 10s);
        settle(500ms);
        // The table goes before the watches, and both before the base fixture they depend on. A
        // test whose table belongs to the scene detail sets `takes` to null first; deleting null
        // does nothing, whereas a stale pointer would be deleted twice.
        delete takes;
        takes = nullptr;
        selection.reset();
        composable.reset();
        ScenesFixture::TearDown();
    }

    TakeView& openView(std::int64_t composableId = kSceneId, const std::string& uid = kScene)
    {
        // The fixture holds its own watches on the selection and the composable, so tests can read
        // both states directly and compare them with what the table shows.
        selection = container.watch(selectedTakeCardsProvider);
        composable = container.watch(sync::composableStateControllerProvider, composableId);
        composable->load(entity::NetworkFirstWebsocketEager{.minTimeSinceLoad = 15s, .maxCacheAge = 120s});
        takes = new TakeView(container, composableId, kVersionId, sceneTakeFeedRequest(uid, std::nullopt));
        pages->addWidget(takes);
        pages->setCurrentWidget(takes);
        // The painter is pointed at the fixture's own key object, which outlives the table because
        // TearDown deletes the table while the fixture still stands.
        takes->painter().setKeyState(keys);
        return *takes;
    }
    QAbstractItemView& table() { return *takes->view().rowsView(); }
    // Wants the rows view and the exact count together, so a matching count behind an empty or
    // error view does not pass. It hides the base fixture's function of the same name, which
    // counts scenes and has to be called with its class name.
    bool rowsShown(std::size_t count)
    {
        return waitUntil([&] {
            return takes->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
                   && static_cast<std::size_t>(table().model()->rowCount()) == count;
        });
    }
    // Searches the loaded rows by their key and returns an invalid index when the uid is not among
    // them, which is how the tests see that a row has left.
    QModelIndex rowIndex(const std::string& uid)
    {
        for (int r = 0; r < table().model()->rowCount(); ++r) {
            const QModelIndex i = table().model()->index(r, 0);
            if (i.data(feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
                return i;
            }
        }
        return {};
    }
    // Null covers both a row without a state, such as one far out of sight, and a row whose take
    // has not arrived. The pointer leads into the row's current state, so read it at once and do
    // not keep it across a wait.
    const model::Take* synced(const std::string& uid)
    {
        const auto* s = takes->rows().state(uid);
        return s && s->synced() ? &s->synced()->data : nullptr;
    }
    DownloadCell cell(const std::string& uid) { return takes->rows().downloadCell(uid); }
    // Checks the kind and the flag, since a take whose files were never fetched can also show the
    // downloaded kind, just without its tick.
    bool downloaded(const std::string& uid)
    {
        const DownloadCell c = cell(uid);
        return c.kind == DownloadCell::Kind::downloaded && c.downloaded;
    }
    QRect rowRect(const std::string& uid) { return table().visualRect(rowIndex(uid)); }
    // A null point means the default spot, 40 pixels in from the row's left edge at mid height.
    // QPoint(0, 0) counts as null too, so that exact corner cannot be asked for.
    void click(const std::string& uid, QPoint at = {})
    {
        const QRect r = rowRect(uid);
        QTest::mouseClick(
            table().viewport(), Qt::LeftButton, {}, at.isNull() ? QPoint(r.left() + 40, r.center().y()) : at);
    }
    QMenu* menuOf(const std::string& uid)
    {
        const QPoint at(rowRect(uid).left() + 40, rowRect(uid).center().y());
        // The event is sent by hand because QTest's mouse functions for widgets deliver just the
        // button events, not the context menu event the platform normally adds. The position is
        // given in viewport coordinates and again in global ones.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table().viewport()->mapToGlobal(at));
        QApplication::sendEvent(table().viewport(), &event);
        QMenu* menu = nullptr;
        waitUntil([&] { return (menu = takes->openMenu()) != nullptr && menu->isVisible(); }, 3s);
        return menu;
    }
    static QString entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out << (a->isSeparator() ? QStringLiteral("|") : a->text());
        }
        return out.join(u',');
    }
    static QAbstractButton* buttonIn(QWidget* page, const QString& text)
    {
        for (auto* b : page->findChildren<QAbstractButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Counts the logged requests for the take feed. A request without an "operation" falls back to
    // an empty string and adds nothing; each match adds one, as the comparison converts to 0 or 1.
    int takeFeedRequests()
    {
        int n = 0;
        for (const auto& r : service->client().requests()) {
            n += r.value("operation", std::string()) == "GetTakeFeedPeek";
        }
        return n;
    }
    bool cachedHolds(const backend::graphql::OperationRequest& page, const std::string& uid)
    {
        auto cache = container.read(backend::graphql::graphqlCacheProvider);
        const std::optional<core::Json> data = cache->readQuery(page);
        // Searches the page's serialised JSON. The closing quote is part of the search text, so a
        // uid that merely begins with the wanted one does not match. A page that is not cached at
        // all also gives false, so check for a uid that should be there as well.
        return data && data->dump().find("\"uid\":\"" + uid + "\"") != std::string::npos;
    }
    // Both takes synced and their files in the store.
    bool liveAndDownloaded()
    {
        return waitUntil([&] { return synced(kStill) && synced(kVideo) && downloaded(kStill) && downloaded(kVideo); },
                         30s);
    }
    // The scene list, the demo scene's detail and its Takes tab, as a user
    // opens them; none when one does not come. The detail owns the table.
    TakeView* tableInTheSceneDetail()
    {
        openTab();
        // This is the base fixture's count of scenes in the list, not the takes count above;
        // `takes` is still null here, so the unqualified name would dereference it.
        if (!ScenesFixture::rowsShown(3)) {
            return nullptr;
        }
        tab->openScene(root().painter().rowPeek(indexOf(kScene)));
        auto* detail = qobject_cast<SceneDetail*>(tab->top());
        // The detail builds its Takes tab after it opens, so the table is waited for as a child
        // widget. A null return tells the caller to stop.
        if (detail == nullptr || !waitUntil([&] { return detail->findChild<TakeView*>() != nullptr; }, 15s)) {
            return nullptr;
        }
        return detail->findChild<TakeView*>();
    }
    void takeShot(const char* name)
    {
        // Leaves time for pending layout and painting, so the picture shows the state the test has
        // just waited for.
        settle(150ms);
        qh::test::saveScreenshot(window, QStringLiteral("takes-") + QString::fromLatin1(name));
    }

    // Owned by the fixture after openView, but by the scene detail after tableInTheSceneDetail;
    // tests of the second kind reset it to null before they end.
    TakeView* takes = nullptr;
    HeldKeys keys;
    core::Watch<SelectedTakeCardsHolder> selection;
    core::Watch<sync::ComposableStateController> composable;
};

TEST_F(TakesTable, RowsShimmerThenShowTheTakesAndTheirDownloadsComplete)
{
    // The takes' first fetches wait, so the rows show their placeholders.
    service->client().hook("hold-next", {{"path", "/render-api/v2/takes/*"}, {"ms", 2500}, {"count", 4}});
    openView();
    ASSERT_TRUE(rowsShown(2));
    // The rows come from the feed and the takes' details from separate fetches, so two rows can be
    // present while neither take is synced. The held fetches keep that moment open long enough to
    // check it.
    EXPECT_FALSE(synced(kStill));
    takeShot("loading-rows");
    EXPECT_EQ(table().accessibleName(), QStringLiteral("Takes"));

    ASSERT_TRUE(waitUntil([&] { return synced(kStill) && synced(kVideo); }, 20s));
    EXPECT_EQ(synced(kStill)->takeName(), "Take 1");
    EXPECT_EQ(synced(kVideo)->takeName(), "Take 2");
    EXPECT_EQ(takeTypeText(synced(kVideo)->takeType), QStringLiteral("Video"));
    EXPECT_EQ(synced(kStill)->frameSettings.orientationString(), "Portrait");
    EXPECT_EQ(backplateResolutionText(synced(kStill)->frameSettings).toStdString(), "1080p \u2022 (1440x1920)");
    ASSERT_TRUE(liveAndDownloaded()) << cell(kVideo).summary.toStdString() << " " << cell(kVideo).message.toStdString();
    // Every capture file of both takes is in the store, fetched once.
    for (const char* file :
         {"take-300-backplate.png", "take-300-depth.exr", "take-301-depth.zip", "take-301-audio.wav"}) {
        SCOPED_TRACE(file);
        // Exactly one request proves that the rows, their look-ups and their downloads do not
        // fetch the same file twice.
        EXPECT_EQ(service->client().requestsTo(std::string("/_files/") + file), 1);
    }
    takeShot("downloaded");
}

TEST_F(TakesTable, TheDownloadBarShowsWhileAFileArrives)
{
    // Holding one file for four seconds keeps the video's download in progress long enough for the
    // wait below to see it and for the picture to be taken.
    service->client().hook("hold-next", {{"path", "/_files/take-301-depth.zip"}, {"ms", 4000}});
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(waitUntil([&] { return cell(kVideo).kind == DownloadCell::Kind::progress; }, 15s));
    takeShot("download-bar");
    ASSERT_TRUE(liveAndDownloaded());
}

TEST_F(TakesTable, ATakeOfAnAssetVersionStartsNoDownload)
{
    // Take 2 says it was recorded in the lantern asset's version.
    service->client().patch("take", 301, {{"composable_version_id", 210}});
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(waitUntil([&] { return downloaded(kStill); }, 30s));
    // The cell settles on the downloaded kind without a tick: no progress, and no error either.
    ASSERT_TRUE(waitUntil([&] { return cell(kVideo).kind == DownloadCell::Kind::downloaded; }, 15s));
    EXPECT_FALSE(cell(kVideo).downloaded);
    // A request that should not happen can only be ruled out after giving it time to happen, so
    // the count of zero is taken after a pause.
    settle(500ms);
    for (const char* file : {"take-301-backplate.mp4", "take-301-depth.zip"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(service->client().requestsTo(std::string("/_files/") + file), 0);
    }
}

TEST_F(TakesTable, AnEmptySceneShowsNoTakes)
{
    openView(101, "c-building-scene");
    // Waits for the empty state itself, since a table that is still loading has no rows either.
    ASSERT_TRUE(waitUntil([&] { return takes->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::empty; }));
    QStringList texts;
    for (QLabel* l : takes->view().emptyView()->findChildren<QLabel*>()) {
        texts << l->text();
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("No Takes"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Your takes will appear here.")));
    takeShot("empty");
}

TEST_F(TakesTable, AFailedFirstPageShowsItsErrorAndRetryLoadsTheRows)
{
    // The failure is narrowed to the feed's operation, so other GraphQL requests cannot use it up.
    // It applies to the next match, which lets the retry further down succeed.
    service->client().hook("fail-next", {{"path", "/graphql"}, {"operation", "GetTakeFeedPeek"}, {"status", 500}});
    openView();
    ASSERT_TRUE(waitUntil([&] {
        return takes->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::firstPageError;
    })) << static_cast<int>(takes->view().shown())
        << " requests " << takeFeedRequests() << " " << takes->feed().state().error.value_or("none");
    // Checks that there is an error text and that the button has a name for assistive tools,
    // without tying the test to their wording.
    EXPECT_FALSE(takes->view().errorText().isEmpty());
    EXPECT_FALSE(takes->view().firstPageRetryButton()->accessibleName().isEmpty());
    takeShot("feed-error");
    QTest::mouseClick(takes->view().firstPageRetryButton(), Qt::LeftButton);
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    takeShot("feed-retried");
}

TEST_F(TakesTable, ADamagedFileShowsTheTakeErrorWhoseRetryDownloadsAgain)
{
    // The reply has status 200 and an ordinary content type, so the transfer itself succeeds. The
    // bytes are wrong, and it is the checksum comparison that turns the download into an error.
    service->client().hook("fail-next",
                           {{"path", "/_files/take-301-audio.wav"},
                            {"status", 200},
                            {"body", "these are other bytes"},
                            {"content_type", "audio/wav"}});
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(waitUntil([&] { return cell(kVideo).kind == DownloadCell::Kind::error; }, 30s));
    EXPECT_EQ(cell(kVideo).summary, QStringLiteral("Failed to download the take."));
    EXPECT_TRUE(cell(kVideo).message.startsWith(QStringLiteral("Checksum mismatch for ")))
        << cell(kVideo).message.toStdString();
    ASSERT_TRUE(waitUntil([&] { return downloaded(kStill); }, 30s)) << "the other take is unaffected";
    takeShot("download-error");

    const QRect row = rowRect(kVideo);
    // The painter works out its rectangles for a row at the origin, so the row is moved to (0, 0)
    // and the result moved back. For a row at y = 60 the local cell starts near 0 and the click
    // lands 60 lower, where the row is drawn.
    const QRect icon = TakeCardPainter::downloadCellRect(row.translated(-row.topLeft())).translated(row.topLeft());
    click(kVideo, QPoint(icon.left() + 8, icon.center().y()));
    TakeErrorDialogPage* alert = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (alert = dialogPage<TakeErrorDialogPage>()) != nullptr; }));
    EXPECT_EQ(alert->summary(), QStringLiteral("Failed to download the take."));
    // The cell takes the click for itself. Had the row handled it too, the video would now be
    // selected.
    EXPECT_TRUE(selection->state().empty()) << "the icon is not a row click";
    QAbstractButton* copy = buttonIn(alert, QStringLiteral("Copy Full Error"));
    ASSERT_NE(copy, nullptr);
    QAbstractButton* retry = buttonIn(alert, QStringLiteral("Retry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->accessibleName(), QStringLiteral("Retry"));
    takeShot("take-error");
    // The id, the summary and the message, through the consent dialog.
    copy->click();
    ConsentPage* consent = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (consent = dialogPage<ConsentPage>()) != nullptr; }));
    buttonIn(consent, QStringLiteral("Confirm"))->click();
    // Copying goes through the consent page, so nothing is written to the clipboard until its
    // Confirm button has been pressed.
    ASSERT_TRUE(waitUntil([&] { return clipboard && !clipboard->writes.empty(); }));
    const QStringList copied = clipboard->writes.back().split(u'\n');
    ASSERT_EQ(copied.size(), 3) << clipboard->writes.back().toStdString();
    // The doubled prefix is right: the copied id is "t-" followed by the uid, and this uid already
    // begins with "t-".
    EXPECT_EQ(copied[0], QStringLiteral("t-t-demo-video"));
    EXPECT_EQ(copied[1], QStringLiteral("Failed to download the take."));
    EXPECT_TRUE(copied[2].startsWith(QStringLiteral("Checksum mismatch for ")));
    // The retry button is on the page below, so the consent page has to be gone before it is
    // pressed.
    ASSERT_TRUE(waitUntil([&] { return dialogPage<ConsentPage>() == nullptr; }));
    retry->click();
    EXPECT_TRUE(noDialogs());
    ASSERT_TRUE(liveAndDownloaded());
    // Two requests in all: the one with the wrong bytes and the one the retry made.
    EXPECT_EQ(service->client().requestsTo("/_files/take-301-audio.wav"), 2);
}

TEST_F(TakesTable, ARightClickSelectsItsRowAloneAndDeletesIt)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    // Copied before the delete, because the feed's records may be different afterwards and this
    // request is the key for finding the same cached page again.
    const backend::graphql::OperationRequest page0 = *takes->feed().state().records->front().request;
    // Establishes that the page holds the take now; without it, the check after the delete would
    // also pass for a page that was never cached.
    ASSERT_TRUE(cachedHolds(page0, kStill));

    // Selecting the other row first makes the next check meaningful: the right-click has to
    // replace the video in the selection, not merely add to an empty one.
    click(kVideo);
    EXPECT_EQ(selection->state(), (std::set<std::string>{kVideo}));
    QMenu* menu = menuOf(kStill);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(selection->state(), (std::set<std::string>{kStill})) << "the right-clicked row alone";
    EXPECT_EQ(entries(menu).toStdString(), "Rename,Export,Copy UID,|,Delete");
    takeShot("menu-one");
    qh::test::saveScreenshot(*menu, QStringLiteral("takes-menu-one-popup"));
    ScenesFixture::action(menu, QStringLiteral("Delete"))->trigger();
    ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("1 Take Deleted")); }))
        << toastTexts().join(u'|').toStdString();
    EXPECT_TRUE(noDialogs());
    ASSERT_TRUE(rowsShown(1));
    EXPECT_FALSE(rowIndex(kStill).isValid());
    EXPECT_FALSE(cachedHolds(page0, kStill)) << "a table started again from the cache lacks it";
    // The remaining take is still in the cached page, so the delete removed one entry and did not
    // drop the page.
    EXPECT_TRUE(cachedHolds(page0, kVideo));
    takeShot("deleted-one");
}

TEST_F(TakesTable, ShiftSelectedTakesShareOneDeleteAndLeaveTogether)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    click(kStill);
    // The plain click before this one sets the start of the range, and the click with Shift
    // extends it to the second row. Shift is released before the menu is opened.
    keys.shift = true;
    click(kVideo);
    keys.shift = false;
    EXPECT_EQ(selection->state(), (std::set<std::string>{kStill, kVideo}));
    // A right-click on a row that is already part of the selection keeps the whole selection,
    // unlike one on an unselected row, which is then selected alone.
    QMenu* menu = menuOf(kVideo);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu).toStdString(), "Delete (2)");
    takeShot("menu-two");
    qh::test::saveScreenshot(*menu, QStringLiteral("takes-menu-two-popup"));
    ScenesFixture::action(menu, QStringLiteral("Delete (2)"))->trigger();
    ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = dialogPage<ConfirmationDialogPage>()) != nullptr; }));
    bool namesTheCount = false;
    for (QLabel* l : confirm->findChildren<QLabel*>()) {
        namesTheCount = namesTheCount || l->text().contains(QStringLiteral("2 Takes"));
    }
    EXPECT_TRUE(namesTheCount);
    buttonIn(confirm, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return toastTexts().contains(QStringLiteral("2 Takes Deleted")); }))
        << toastTexts().join(u'|').toStdString();
    // With both takes gone the table has to switch to its empty view and not stay on a rows view
    // without rows.
    ASSERT_TRUE(waitUntil([&] { return takes->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::empty; }));
}

TEST_F(TakesTable, APendingDeleteTakeReadsDeletedThenLeaves)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    const backend::graphql::OperationRequest page0 = *takes->feed().state().records->front().request;
    service->client().patch("take", 300, {{"status", {{"status_type", "PendingDeleteTakeStatus"}}}});
    // Two stages are checked in order: the row first reads "Deleted" while it is still in the
    // table, and the wait for one row further down sees it leave.
    ASSERT_TRUE(waitUntil([&] { return cell(kStill).kind == DownloadCell::Kind::text; }, 15s));
    EXPECT_EQ(cell(kStill).text, QStringLiteral("Deleted"));
    takeShot("pending-delete");
    ASSERT_TRUE(rowsShown(1));
    EXPECT_TRUE(rowIndex(kVideo).isValid());
    EXPECT_FALSE(cachedHolds(page0, kStill));
}

TEST_F(TakesTable, AGrowingTakeCountRefreshesAndAShrinkingOneDoesNot)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(waitUntil([&] { return composable->state().synced() != nullptr; }));
    // The scene counts three takes although the table lists two. The refresh therefore follows a
    // change in the count, not a comparison with the number of rows.
    ASSERT_EQ(composable->state().synced()->data.takeCount, 3);
    ASSERT_TRUE(liveAndDownloaded());
    const int before = takeFeedRequests();
    service->client().patch("composable", kSceneId, {{"take_count", 4}});
    ASSERT_TRUE(waitUntil([&] { return takeFeedRequests() > before; }, 15s)) << "3 to 4 refreshes";
    ASSERT_TRUE(rowsShown(2));
    // Lets any late request caused by the growth arrive first; otherwise it would be counted
    // against the shrinking that follows.
    settle(500ms);
    const int afterGrowth = takeFeedRequests();
    service->client().patch("composable", kSceneId, {{"take_count", 3}});
    // The smaller count has to reach the client before the absence of a refresh means anything;
    // the pause after it gives a wrong refresh time to show up.
    ASSERT_TRUE(waitUntil([&] { return composable->state().synced()->data.takeCount == 3; }, 15s));
    settle(500ms);
    EXPECT_EQ(takeFeedRequests(), afterGrowth) << "4 to 3 does not";
}

TEST_F(TakesTable, TheRenderButtonOpensTheRenderDialogForItsTake)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    click(kVideo);
    takeShot("selected-row");
    const QRect row = rowRect(kVideo);
    // Like the download cell, the button's rectangle is computed for a row at the origin and then
    // moved to where the row is drawn.
    const QRect button = TakeCardPainter::renderButtonRect(row.translated(-row.topLeft())).translated(row.topLeft());
    click(kVideo, button.center());
    RenderDialogPage* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = dialogPage<RenderDialogPage>()) != nullptr; }));
    // The video was selected by the click before. An unchanged selection shows that the button
    // opened the dialog without being treated as another press on the row.
    EXPECT_EQ(selection->state(), (std::set<std::string>{kVideo})) << "the button is not a row click";
    takeShot("render-dialog");
    dialog->closeRoute();
    EXPECT_TRUE(noDialogs());
}

// Through the scene detail: its Takes tab is the table.
TEST_F(TakesTable, TheSceneDetailShowsTheTableInItsTakesTab)
{
    // Storing the table here makes the fixture's helpers work on it, although the scene detail
    // owns it.
    takes = tableInTheSceneDetail();
    ASSERT_NE(takes, nullptr);
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    takeShot("scene-detail");
    takes = nullptr; // the scene detail owns it
}

// The demo scene's two takes and Rows - 2 more.
template <int Rows>
class TakesTableOf : public TakesTable {
protected:
    static constexpr int kRows = Rows;
    localservice::ServiceOptions serviceOptions() const override
    {
        localservice::ServiceOptions options = TakesTable::serviceOptions();
        // The demo scene brings two takes of its own, so the service is asked to add the rest: 14
        // for a table of 16, 150 for one of 152.
        options.feedRows = kRows - 2;
        return options;
    }
};

// One page, taller than a 720 high window and shorter than a 1000 high one.
class SixteenTakesTable : public TakesTableOf<16> {};

// The rows lose the vertical scroll bar's width while it shows; the header's
// columns follow them there and back.
TEST_F(SixteenTakesTable, TheHeaderColumnsLineUpWithTheRowsWhetherOrNotTheScrollBarShows)
{
    openView();
    ASSERT_TRUE(rowsShown(kRows));
    auto* header = takes->header()->findChild<feeds::BlockViewHeader*>();
    ASSERT_NE(header, nullptr);
    const std::vector<feeds::BlockColumn> columns = takeTableColumns();
    QScrollBar& bar = *table().verticalScrollBar();
    // The same width is tried at three heights, with the last returning to the first, so that the
    // columns are checked both when the scroll bar appears and when it goes away.
    const struct {
        const char* name;
        int height;
        bool barShown;
    } cases[] = {
        {"bar-shown", 720, true},
        {"bar-hidden", 1000, false},
        {"bar-shown-again", 720, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.resize(1152, c.height);
        ASSERT_TRUE(waitUntil([&] { return bar.isVisible() == c.barShown; }, 10s)) << window.height();
        // The header follows the rows once both are laid out again.
        ASSERT_TRUE(waitUntil([&] {
            const QRect row = rowRect(kStill);
            const auto spans = header->columnSpans();
            if (!row.isValid() || spans.size() != columns.size()) {
                return false;
            }
            // The expected cells come from the same column function, applied to the width the row
            // has now. A visible scroll bar narrows the row and so moves the last column.
            const auto cells = feeds::blockColumnSpans(columns, 0, row.width());
            // The header and the row report positions in their own coordinates, so the distance
            // between their left edges is added before the starts are compared. The second values
            // of the spans are compared without it.
            const int shift = header->mapTo(&window, QPoint(0, 0)).x()
                              - table().viewport()->mapTo(&window, row.topLeft()).x();
            return std::abs(shift + spans.back().first - cells.back().first) <= 1
                   && std::abs(spans.back().second - cells.back().second) <= 1;
        })) << "the header's last column over the rows' last cell";
        takeShot((std::string("header-") + c.name).c_str());
        const int headerLeft = header->mapTo(&window, QPoint(0, 0)).x();
        const auto headerSpans = header->columnSpans();
        ASSERT_EQ(headerSpans.size(), columns.size());
        for (const std::string& uid : {std::string(kStill), std::string(kVideo)}) {
            const QRect row = rowRect(uid);
            ASSERT_TRUE(row.isValid()) << uid;
            const int rowLeft = table().viewport()->mapTo(&window, row.topLeft()).x();
            const auto cellSpans = feeds::blockColumnSpans(columns, 0, row.width());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The render column has no label, so the trace names it "(render)"; a failure
                // there would otherwise print an empty line.
                SCOPED_TRACE(columns[i].label.isEmpty() ? QStringLiteral("(render)").toStdString()
                                                        : columns[i].label.toStdString());
                // One pixel of difference is allowed, which leaves room for rounding when the
                // width is shared among the columns.
                EXPECT_NEAR(headerLeft + headerSpans[i].first, rowLeft + cellSpans[i].first, 1);
                EXPECT_NEAR(headerSpans[i].second, cellSpans[i].second, 1);
            }
            // The download cell and the "Render" button the rows hit-test start
            // at their header column's inset.
            const std::size_t n = columns.size();
            const QRect local = row.translated(-row.topLeft());
            const int downloadLeft = rowLeft + TakeCardPainter::downloadCellRect(local).left();
            const int renderLeft = rowLeft + TakeCardPainter::renderButtonRect(local).left();
            // The column at n - 2 is the download and the one at n - 1 the render button, so a new
            // column at the end would shift both. The inset is added because the drawn cell begins
            // inside its column, not at its edge.
            EXPECT_NEAR(downloadLeft, headerLeft + headerSpans[n - 2].first + columns[n - 2].insets.left(), 1);
            EXPECT_NEAR(renderLeft, headerLeft + headerSpans[n - 1].first + columns[n - 1].insets.left(), 1);
        }
    }
}

// 152 takes: four pages.
class LongTakesTable : public TakesTableOf<152> {
protected:
    std::vector<std::string> uidsInSight()
    {
        std::vector<std::string> out;
        const QRect sight = table().viewport()->rect();
        for (int r = 0; r < table().model()->rowCount(); ++r) {
            const QModelIndex i = table().model()->index(r, 0);
            // A row that is partly visible counts as in sight. The rows are visited from top to
            // bottom, so the last uid in the result belongs to the lowest row on screen.
            if (table().visualRect(i).intersects(sight)) {
                out.push_back(i.data(feeds::FeedModelBase::KeyRole).toString().toStdString());
            }
        }
        return out;
    }
    std::string uidAt(int row)
    {
        return table().model()->index(row, 0).data(feeds::FeedModelBase::KeyRole).toString().toStdString();
    }
};

TEST_F(LongTakesTable, AfterAFastScrollTheRowsInSightGoLiveBeforeTheRowsScrolledPast)
{
    // The take queue is held while the table pages in and scrolls to its end,
    // as a slow service would keep it: the rows' loads pile up meanwhile.
    auto held = std::make_shared<bool>(true);
    // This task takes up the load queue and does not finish until the flag turns false, so the
    // rows' own loads line up behind it while the table scrolls.
    container.read(media::takeQueuesProvider)->load().post([held] { return holdUntilReleased(held); });
    // Nothing is freed here: the deleter sets the flag to false when the test leaves, by whatever
    // return. Without it, a failed assertion would leave the queue held and TearDown would wait in
    // vain for it to be idle. It has to be declared after `held`, so that it runs while the flag
    // still exists.
    const std::unique_ptr<bool, void (*)(bool*)> release(held.get(), [](bool* h) { *h = false; });
    openView();
    QScrollBar& bar = *takes->view().scrollBar();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Moving to the end again at each poll is what brings in the next page, since the
            // maximum grows as rows arrive. Paging is finished when all rows are there and the
            // feed has no next page key.
            bar.setValue(bar.maximum());
            return table().model()->rowCount() == kRows && !takes->feed().state().nextPageKey;
        },
        30s))
        << table().model()->rowCount();
    // The list lays the last page out after it lands: follow its end until the last row shows.
    ASSERT_TRUE(waitUntil([&] {
        bar.setValue(bar.maximum());
        const std::vector<std::string> shown = uidsInSight();
        return !shown.empty() && shown.back() == uidAt(kRows - 1);
    }));
    settle(200ms);
    const std::vector<std::string> inSight = uidsInSight();
    ASSERT_GE(inSight.size(), 5U);
    // The rows the scroll went past without stopping: the first page's sight
    // and the rows next to the end's stay out.
    std::vector<std::string> skipped;
    // With 152 rows this takes rows 24 to 103, so 80 rows, leaving a margin at both ends where a
    // row may rightly have been loaded.
    for (int r = 24; r < kRows - 48; ++r) {
        skipped.push_back(uidAt(r));
    }
    const auto liveCount = [&](const std::vector<std::string>& uids) {
        return std::count_if(uids.begin(), uids.end(), [&](const std::string& uid) { return synced(uid) != nullptr; });
    };
    // Nothing passed over may be live while the queue is held; this is the starting point for the
    // comparison after the release.
    EXPECT_EQ(liveCount(skipped), 0);

    *held = false;
    ASSERT_TRUE(waitUntil([&] { return liveCount(inSight) == static_cast<std::ptrdiff_t>(inSight.size()); }, 30s))
        << liveCount(inSight) << " of " << inSight.size();
    // A few loads that were already on their way are tolerated: at most 4 of the 80. Loading in
    // the order the rows were passed would exceed that long before the rows in sight were live.
    EXPECT_LE(liveCount(skipped), 4) << "of " << skipped.size() << " rows scrolled past";
    takeShot("long-table-end");

    // A row scrolled back to loads; the rows passed over never held holders.
    const QRect middle = table().visualRect(table().model()->index(kRows / 2, 0));
    // The rectangle is relative to the viewport, so its top is negative for a row above. Adding it
    // moves that row to the top edge: a bar at 5000 and a row at -3000 give 2000.
    bar.setValue(bar.value() + middle.top());
    // Row 76 lies within the range that was skipped, so its load has to start because it came back
    // into sight.
    const std::string middleUid = uidAt(kRows / 2);
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> shown = uidsInSight();
        return std::find(shown.begin(), shown.end(), middleUid) != shown.end();
    })) << "the middle row comes into sight";
    const std::vector<std::string> back = uidsInSight();
    ASSERT_FALSE(back.empty());
    ASSERT_TRUE(waitUntil([&] { return liveCount(back) == static_cast<std::ptrdiff_t>(back.size()); }, 30s));
    const auto& rows = takes->rows().live();
    // The peak covers the whole test, scrolling included. With 10 rows in sight the limit is 10
    // plus the margin above, the margin below and one more, however long the table is.
    EXPECT_LE(rows.peakLiveCount(), inSight.size() + 2 * feeds::LiveRowsBase::kMargin + 1)
        << "holders only for the rows in sight and the margin";
}

// A table that goes lets its rows' holders go with it; the look-ups of the
// rows it held go with them.
TEST_F(LongTakesTable, ALeftTableLetsItsRowsHoldersGo)
{
    openView();
    QScrollBar& bar = *takes->view().scrollBar();
    ASSERT_TRUE(waitUntil(
        [&] {
            bar.setValue(bar.maximum());
            return table().model()->rowCount() == kRows && !takes->feed().state().nextPageKey;
        },
        30s));
    std::vector<std::string> shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            bar.setValue(bar.maximum());
            // Assigned at each poll, so after the wait `shown` holds the final set: the rows at
            // the very end, with all of their takes synced.
            shown = uidsInSight();
            return !shown.empty() && shown.back() == uidAt(kRows - 1)
                   && std::all_of(shown.begin(), shown.end(), [&](const std::string& uid) { return synced(uid); });
        },
        60s));
    // The look-ups are keyed by the take's id, and the ids have to be collected now because the
    // rows' states go away with the table.
    std::vector<std::int64_t> ids;
    for (const std::string& uid : shown) {
        ids.push_back(synced(uid)->id);
    }
    const auto lookUps = [&] {
        return std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) {
            return container.exists(media::takeIsDownloadedProvider, id);
        });
    };
    // Shows that the look-ups exist while the table does; otherwise a count of zero at the end
    // would prove nothing.
    ASSERT_EQ(lookUps(), static_cast<std::ptrdiff_t>(ids.size()));
    EXPECT_EQ(synced(uidAt(0)), nullptr) << "the first row, far out of sight, holds nothing";

    delete takes;
    // Cleared straight after the delete, because TearDown deletes whatever `takes` still points
    // to.
    takes = nullptr;
    // Both providers are invalidated so that entries nobody holds can go. One that still exists
    // after the wait is being kept by something the table left behind.
    container.invalidateAll(media::takeIsDownloadedProvider);
    container.invalidateAll(media::takeStateControllerProvider);
    EXPECT_TRUE(waitUntil([&] { return lookUps() == 0; }, 30s)) << lookUps() << " of " << ids.size() << " still held";
}

// The keyboard on the table: Enter on the focused row presses it (it is
// selected alone), the Menu key opens its menu.
TEST_F(TakesTable, TheKeyboardPressesTheFocusedRowAndOpensItsMenu)
{
    openView();
    ASSERT_TRUE(rowsShown(2));
    ASSERT_TRUE(liveAndDownloaded());
    // The still take is selected first, so the change to the video can come from the Enter key
    // alone.
    click(kStill);
    ASSERT_EQ(selection->state(), (std::set<std::string>{kStill}));
    ASSERT_TRUE(qh::test::focusRowByKeys(table(), rowIndex(kVideo).row()));
    takeShot("keyboard-focus");
    // Qt names the keypad key Enter and the main one Return, so this press is the keypad's and
    // carries the matching modifier.
    QTest::keyClick(&table(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(selection->state(), (std::set<std::string>{kVideo})) << "Enter presses the focused row";

    // Sent to the table, not to a position, so the menu has to find its row from the focus and not
    // from the mouse.
    QTest::keyClick(&table(), Qt::Key_Menu);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = takes->openMenu()) != nullptr && menu->isVisible(); }, 3s));
    EXPECT_EQ(entries(menu).toStdString(), "Rename,Export,Copy UID,|,Delete");
    EXPECT_EQ(selection->state(), (std::set<std::string>{kVideo}));
    menu->close();
}

// 200 takes: five pages.
class TwoHundredTakesTable : public TakesTableOf<200> {};

// In the scene detail, the column header stays in sight over the rows
// scrolled to the end of the table.
TEST_F(TwoHundredTakesTable, TheHeaderStaysPinnedWhileTheRowsScrollToTheEnd)
{
    takes = tableInTheSceneDetail();
    ASSERT_NE(takes, nullptr);
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("sceneDetailScroll"));
    ASSERT_NE(scroll, nullptr);
    // The user scrolls to the end, wherever the scrolling happens.
    const auto toTheEnd = [&] {
        // Both bars are moved, the table's own and the one of the page around it, so the test
        // holds whichever of them does the scrolling.
        QScrollBar* rowsBar = table().verticalScrollBar();
        rowsBar->setValue(rowsBar->maximum());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            toTheEnd();
            return table().model()->rowCount() == kRows && !takes->feed().state().nextPageKey;
        },
        30s))
        << table().model()->rowCount();
    // Taken after all pages have arrived: row 199 does not exist before that, and an index taken
    // earlier could go stale as rows are added.
    const QModelIndex last = table().model()->index(kRows - 1, 0);
    ASSERT_TRUE(waitUntil([&] {
        toTheEnd();
        const QRect row = table().visualRect(last);
        // The whole row has to fit in the viewport, a stricter condition than the partial view
        // that uidsInSight accepts.
        return row.isValid() && table().viewport()->rect().contains(row);
    })) << "the last row comes into sight";

    QWidget* header = takes->header();
    QWidget* sight = scroll->viewport();
    // Computed anew at each call, in the coordinates of the page's viewport, because the header
    // may still move while the layout settles.
    const auto headerRect = [&] { return QRect(header->mapTo(sight, QPoint(0, 0)), header->size()); };
    EXPECT_TRUE(waitUntil([&] { return header->isVisible() && sight->rect().contains(headerRect()); }))
        << "the header at " << headerRect().y() << ".." << headerRect().bottom() << " of " << sight->height();
    takeShot("pinned-header-at-the-end");
    const QRect headerInSight = headerRect();
    // The row's rectangle belongs to the table's viewport, so it is carried over to the page's
    // viewport. A row visible in the table could still lie outside the visible part of the page.
    const QRect lastInSight(table().viewport()->mapTo(sight, table().visualRect(last).topLeft()),
                            table().visualRect(last).size());
    EXPECT_TRUE(sight->rect().contains(lastInSight)) << "with the last row under it";
    // The two are compared in the same coordinates; the header has to end above the last row, not
    // lie on top of it.
    EXPECT_LE(headerInSight.bottom(), lastInSight.top());
    takes = nullptr; // the scene detail owns it
}

} // namespace
} // namespace qh::ui::test
