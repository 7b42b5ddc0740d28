// The cloud jobs column in a real offscreen window against the local
// service: the jobs feed (processing, failed and cancelled jobs), cards on
// the render and take holders, finished jobs leaving a second later, and a
// refresh only when the set of processing jobs changes.

#include "ui/screens/jobs/processing_jobs_column.h"

#include "auth/me_controller.h"
#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/repositories/repositories.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "media/flow_optimistic_balance_controller.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/screens/jobs/job_card_texts.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include "screenshot.h"
#include "support/account_fakes.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

namespace qh::ui {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Runs the cloud jobs column in a window against a local service, with a manual clock shared by
// the app and the tests. The feed's answer decides which rows there are, and the render and take
// holders decide what a card shows and when it leaves; a changed job set in the tracker makes the
// column ask for the feed again. Tests act on the holders, the tracker or the service, then wait
// with until(), which moves the clock as it polls. Overrides and hooks must be in place before
// open(), since that is when the column starts to load.
class CreatorToken final : public backend::graphql::AuthTokenSource {
public:
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

class JobsColumnTest : public ::testing::Test {
protected:
    // Registers the overrides first and reads providers after those they depend on, ending with a
    // signed-in user and a window that has no column yet. Tests that need another override add it
    // before they call open().
    void SetUp() override
    {
        theme::apply();
        const std::string token = service.client().creatorIdToken();
        tokens->token = token;
        // The REST and GraphQL sides use the same creator token, so both see the jobs of one
        // account.
        gqlTokens.token = token;
        test::useFolders(container, home);
        test::useClock(container, fake);
        test::useRestService(container, service.baseUrl(), tokens);
        container.overrideWith(cache::cacheDatabaseProvider, [this](core::Ref&) {
            cache::CacheDatabaseProvider::Options o;
            // The path is captured by value and copied into the coroutine before it is returned,
            // so the answer doesn't refer back to this closure.
            o.folder = [dir = home.sub("cache-db")]() -> QCoro::Task<std::filesystem::path> {
                std::filesystem::path copy = dir;
                co_return copy;
            };
            // The cache reads its time from the same manual clock, through its own share of the
            // pointer. Moving the clock in a test therefore also ages what is cached.
            o.clock = [f = fake] { return f->now(); };
            return std::make_unique<cache::CacheDatabaseProvider>(std::move(o));
        });
        cache = container.read(backend::graphql::graphqlCacheProvider);
        gql = std::make_unique<backend::graphql::GqlClientState>(
            gqlTokens, QUrl(service.baseUrl() + QStringLiteral("/graphql")), cache);
        container.overrideWith(backend::repositories::jobsRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::JobsRepository> {
                                   // The repository gets a function that asks for the client, not
                                   // a client, so it goes through gql each time the function is
                                   // called.
                                   return std::make_unique<backend::repositories::JobsRepository>(
                                       [this] { return gql->client(); });
                               });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        container.overrideWith(media::mainWindowQueryProvider,
                               [](core::Ref&) -> std::unique_ptr<media::MainWindowQuery> {
                                   struct Shown final : media::MainWindowQuery {
                                       bool isMainWindowShown() const override { return true; }
                                   };
                                   return std::make_unique<Shown>();
                               });
        // The cast holds because the override just above makes this very type for meProvider.
        auto me = std::static_pointer_cast<test::SettableMe>(container.read(auth::meProvider));
        me->set(test::authenticated(std::make_shared<test::TokenUser>("firebase-creator", token), 1, "creator-demo"));
        window.resize(420, 760);
        window.setAutoFillBackground(true);
        // The confirmation dialog and the toasts are looked for among this window's children, so
        // the overlays must belong to it.
        installOverlays(&window, container, ToastPlacement{});
    }
    void TearDown() override
    {
        // The container is destroyed before the window, and the window would otherwise delete the
        // column later still. Deleting it first means the column never outlives the container it
        // was built with. In a skipped test the pointer is null, which delete accepts.
        delete column;
        // Moves past delays still waiting on the manual clock, and the next line lets what they
        // release run while the fixture is whole.
        fake->advance(1h);
        QCoreApplication::processEvents();
    }

    void open()
    {
        // The window is the column's parent, so it is shown with it; the raw pointer is kept for
        // the tests and for TearDown.
        column = new ProcessingJobsColumn(container, &window);
        column->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Runs the loop and moves the clock over the holders' queue pauses.
    bool until(const std::function<bool()>& done, int ms = 10000)
    {
        // The limit is in real milliseconds, while virtual time jumps 50 ms at each check, at
        // least once even if the condition already holds. A test that needs the clock to stand
        // still has to use QTest::qWait or qWaitFor directly.
        return QTest::qWaitFor(
            [&] {
                fake->advance(50ms);
                return done();
            },
            ms);
    }
    bool rowsAre(const std::vector<std::string>& uids)
    {
        // Order counts, and the wait ends at the first match. It shows that a list is reached, not
        // that it stays; for that the tests wait a while and then compare rowUids() once.
        return until([&] { return column->rowUids() == uids; });
    }
    int jobsFeedRequests()
    {
        int n = 0;
        for (const Json& r : service.client().requests()) {
            // The comparison adds 0 or 1. Requests without an operation fall back to an empty
            // string and aren't counted.
            n += r.value("operation", std::string()) == "GetJobsFeed";
        }
        return n;
    }
    media::ProcessingTakeStateController& tracker() { return *container.read(media::processingTakeStateProvider); }
    std::shared_ptr<media::RenderStateController> render(std::int64_t id)
    {
        // Changes made through this holder show up in the card of the same id, which is how the
        // tests change a render without the service.
        return container.read(media::renderStateControllerProvider, id);
    }
    std::shared_ptr<media::TakeStateController> take(std::int64_t id)
    {
        return container.read(media::takeStateControllerProvider, id);
    }
    // Waits until the cards' holders are synced. No realtime channel runs
    // here to answer a card's channel fetch, so the network is asked again
    // whenever the holder's queue is free.
    bool synced(const std::vector<std::int64_t>& renderIds, const std::vector<std::int64_t>& takeIds)
    {
        // Doesn't stop at the first holder that isn't ready, so one pass asks again for all that
        // are missing. An empty list counts as done, so a test can wait for renders or takes
        // alone.
        const bool done = until([&] {
            bool all = true;
            for (auto id : renderIds) {
                if (!render(id)->state().isSynced()) {
                    render(id)->load(entity::NetworkFirstWebsocketEager{});
                    all = false;
                }
            }
            for (auto id : takeIds) {
                if (!take(id)->state().isSynced()) {
                    take(id)->load(entity::NetworkFirstWebsocketEager{});
                    all = false;
                }
            }
            return all;
        });
        if (!done) {
            // On a timeout the captured log is added to the failure, as the holders' own messages
            // tell more than a plain false.
            for (const auto& r : logs.records()) {
                ADD_FAILURE() << r.loggerName << ": " << r.message;
            }
        }
        return done;
    }
    int rowHeight(int row)
    {
        auto* view = column->feedView()->rowsView();
        // This is the height the row asks for. The height it really has on screen comes from
        // visualRect() and may follow later.
        return view->sizeHintForIndex(view->model()->index(row, 0)).height();
    }
    // The next jobs feed answers the seed's jobs and a job of a kind the app does not know ("job-splat").
    void answerNextFeedWithAnUnknownJob()
    {
        // The body is built before the hook is set, because it is an argument of the call.
        // feedAnswer() itself sends a GetJobsFeed request, so with the hook already in place it
        // would use up the answer meant for the column.
        service.client().hook(
            "fail-next",
            {{"path", "/graphql"},
             {"operation", "GetJobsFeed"},
             {"status", 200},
             {"body",
              feedAnswer(
                  {{{"__typename", "Job"}, {"uid", "job-splat"}, {"job_type", {{"__typename", "SplatJobType"}}}}})}});
    }
    // Jobs of the seed as the feed lists them, with more rows added.
    Json feedAnswer(const std::vector<Json>& extra)
    {
        // Asks the service directly, for processing, failed and cancelled jobs but not completed
        // ones. The result has the real shape of an answer, so a test has to add or reorder rows
        // only.
        const Json answer = service.client().send(QStringLiteral("/graphql"),
                                                  {{"operationName", "GetJobsFeed"},
                                                   {"query", "query GetJobsFeed { x }"},
                                                   {"variables",
                                                    {{"feed_filter_in",
                                                      {{"include_processing", true},
                                                       {"include_completed", false},
                                                       {"include_cancelled", true},
                                                       {"include_failed", true}}},
                                                     {"skip", 0},
                                                     {"limit", 64}}}},
                                                  "POST",
                                                  QByteArray::fromStdString(gqlTokens.token));
        Json out = answer;
        for (const Json& e : extra) {
            // Added behind the service's own jobs, which puts them last in the column as well.
            out["data"]["getJobsFeed"].push_back(e);
        }
        return out;
    }

    // The jobs list as assistive technology reads it: one line per child,
    // "name | description | actions".
    std::vector<std::string> accessibleRows()
    {
        std::vector<std::string> out;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(column->feedView()->rowsView());
        if (list == nullptr) {
            // Gives a readable line instead of an empty result. An empty result would pass as "no
            // rows" in accessibleRowsAre({}).
            return {"no interface"};
        }
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            QStringList actions;
            // A row without an action interface keeps an empty last field. A render still loading
            // reads "Render |  | ", with nothing after the second bar.
            if (row != nullptr && row->actionInterface() != nullptr) {
                actions = row->actionInterface()->actionNames();
            }
            out.push_back(row == nullptr
                              ? std::string("null")
                              : (row->text(QAccessible::Name) + QStringLiteral(" | ")
                                 + row->text(QAccessible::Description) + QStringLiteral(" | ") + actions.join(u','))
                                    .toStdString());
        }
        return out;
    }
    bool accessibleRowsAre(const std::vector<std::string>& rows)
    {
        const bool same = until([&] { return accessibleRows() == rows; });
        // After a timeout the lines are read once more and added to the failure, so it shows what
        // was there in place of the expected rows.
        if (!same) {
            for (const auto& r : accessibleRows()) {
                ADD_FAILURE() << "read: " << r;
            }
        }
        return same;
    }

    // Declared first among the members, so it is there before the others are built and goes last.
    // The level is the lowest, as synced() prints the records and one test waits for an info
    // message.
    test::LogCapture logs{core::LogLevel::all};
    // Starts at the real time, so its stamps can be compared with the service's, and from then on
    // moves only when a test advances it.
    std::shared_ptr<core::FakeClock> fake = std::make_shared<core::FakeClock>(
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()), core::FakeClock::Mode::manual);
    test::TempHome home;
    test::LocalServiceRun service;
    std::shared_ptr<test::FixedIdTokenSource> tokens = std::make_shared<test::FixedIdTokenSource>();
    // gql is built with this object, which is declared before it and so is destroyed after it.
    CreatorToken gqlTokens;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    QWidget window;
    ProcessingJobsColumn* column = nullptr;
    // Declared last and therefore destroyed first: its overrides capture the fixture and reach
    // into gql, home and the clock, which must still exist while the providers go.
    core::ProviderContainer container;
};

TEST_F(JobsColumnTest, CardsFollowTheirHoldersAndUnknownJobsTakeNoSpace)
{
    // Set before open(), as the column's first request is the one it has to answer.
    answerNextFeedWithAnUnknownJob();
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302", "job-splat"}));
    ASSERT_TRUE(synced({402}, {302}));
    EXPECT_GT(rowHeight(0), 100);
    EXPECT_GT(rowHeight(1), 40);
    // The unknown job stays in the list of uids but asks for no height, so the numbering of the
    // rows still matches the feed.
    EXPECT_EQ(rowHeight(2), 0);
    EXPECT_EQ(column->feedView()->shown(), feeds::InfiniteScrollPagedBuilder::Shown::rows);
    auto* rows = column->feedView()->rowsView();
    const auto shownHeight = [&](int row) { return rows->visualRect(rows->model()->index(row, 0)).height(); };
    // Waits for the laid-out rows, since the view takes up a new size hint only when it lays out
    // again.
    ASSERT_TRUE(until([&] { return shownHeight(0) > 100; }));
    EXPECT_GT(shownHeight(1), 40);
    EXPECT_EQ(shownHeight(2), 0);
    QTest::qWait(50);
    test::saveScreenshot(window, QStringLiteral("jobs_column"));
}

// Goes the whole way a user would: right-click, menu entry, confirmation, then the card and the
// toast.
TEST_F(JobsColumnTest, ATakeCardOpensTheTakeMenuWhoseDeleteRemovesTheCard)
{
    // The delete goes through the take repository, which the shared set-up doesn't provide. It has
    // to be in place before the column opens.
    container.overrideWith(backend::repositories::takeRepositoryProvider,
                           [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                               return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                   [this] { return gql->client(); });
                           });
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(synced({}, {302}));
    auto* rows = column->feedView()->rowsView();
    // Row 1 is the take; the event needs the point both in the viewport's and in screen
    // coordinates.
    const QPoint at = rows->visualRect(rows->model()->index(1, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, rows->viewport()->mapToGlobal(at));
    // sendEvent() returns after the event is handled, so the menu can be read on the next line
    // without a wait.
    QApplication::sendEvent(rows->viewport(), &event);
    QMenu* menu = column->openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    QAction* remove = nullptr;
    // Separators become a bar, so that one string checks the texts, their order and the grouping.
    // The same loop picks out the Delete action.
    for (QAction* a : menu->actions()) {
        entries << (a->isSeparator() ? QStringLiteral("|") : a->text());
        remove = a->text() == QStringLiteral("Delete") ? a : remove;
    }
    EXPECT_EQ(entries.join(u',').toStdString(), "Copy UID,|,Delete") << "a processing take's menu";
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    menu->close();
    ui::ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(until([&] { return (confirm = window.findChild<ui::ConfirmationDialogPage*>()) != nullptr; }));
    for (auto* b : confirm->findChildren<QAbstractButton*>()) {
        if (b->text() == QStringLiteral("Confirm")) {
            b->click();
        }
    }
    ASSERT_TRUE(rowsAre({"job-render-402"})) << "the deleted take's card leaves";
    bool toasted = false;
    until([&] {
        // The flag stays true once the toast was seen. Each check moves the clock 50 ms, so the
        // toast could be gone again by the time of the expectation.
        for (QLabel* l : window.findChildren<QLabel*>()) {
            toasted = toasted || l->text() == QStringLiteral("1 Take Deleted");
        }
        return toasted;
    });
    EXPECT_TRUE(toasted);
}

// The delay runs on the manual clock, so the test can stop halfway through the second and look.
TEST_F(JobsColumnTest, AFinishedTakeLeavesASecondLaterAndOneAlreadyFinishedStays)
{
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(synced({}, {302}));
    // A copy of the holder's own data with one field changed, so nothing but the status can be the
    // cause of what follows.
    model::Take done = take(302)->state().synced()->data;
    done.status = model::TakeStatus(model::TakeStatusDefault{});
    take(302)->fullUpdate(done);
    // Waits without until(), which would move the clock by 50 ms a check and use up part of the
    // second that is measured next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return take(302)->state().synced()->data.status == done.status; }, 5000));
    // Still there before the second has passed.
    fake->advance(500ms);
    QTest::qWait(20);
    EXPECT_EQ(column->rowUids(), (std::vector<std::string>{"job-render-402", "job-take-302"}));
    // 500 ms and 600 ms make 1100 ms, just past the one-second delay.
    fake->advance(600ms);
    ASSERT_TRUE(rowsAre({"job-render-402"}));

    // A take whose earlier state was already finished does not leave.
    model::Take again = done;
    // The status stays finished and just the name changes, so this is no step from processing to
    // finished. The 2 s below are twice the delay, and the list must come out as it was.
    again.name = "renamed";
    take(302)->fullUpdate(again);
    QTest::qWait(20);
    fake->advance(2s);
    QTest::qWait(20);
    EXPECT_EQ(column->rowUids(), (std::vector<std::string>{"job-render-402"}));
}

TEST_F(JobsColumnTest, ACancelledRenderStaysAndADeletedOneLeaves)
{
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(synced({402}, {}));
    auto client = container.read(backend::renderApiClientProvider);
    // Really cancelled on the service, so that a later feed still lists it. The answer is then
    // handed to the holder, since no realtime channel runs in these tests.
    const model::Render cancelled = test::runTask(client->cancelRenderV2(402));
    render(402)->fullUpdate(cancelled);
    // Twice the delay after which a finished job leaves; a cancelled one must still be in its
    // place.
    fake->advance(2s);
    QTest::qWait(50);
    EXPECT_EQ(column->rowUids(), (std::vector<std::string>{"job-render-402", "job-take-302"}));
    QTest::qWait(50);
    test::saveScreenshot(window, QStringLiteral("jobs_column_cancelled"));

    // The service keeps listing it; a processing-jobs change refreshes the feed.
    tracker().refresh();
    // The first request came from opening the column and the second comes from the refresh.
    // Waiting for it keeps the next check from passing on the old list.
    ASSERT_TRUE(until([&] { return jobsFeedRequests() >= 2; }));
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));

    model::Render deleted = cancelled;
    deleted.status = model::RenderStatus(model::RenderStatusDeleted{});
    // Deleted in the holder alone; nothing is sent to the service. The card must leave because of
    // the render's state, without a new feed that drops it.
    render(402)->fullUpdate(deleted);
    ASSERT_TRUE(until([&] { return column->rowUids() == std::vector<std::string>{"job-take-302"}; }));
}

TEST_F(JobsColumnTest, OnlyAChangedJobSetRefreshesTheFeed)
{
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(until([&] { return tracker().state().is<media::ProcessingJobSynced>(); }));
    // Lets requests set off by the first sync go out before they are counted, so that they aren't
    // taken for an answer to the events below.
    QTest::qWait(100);
    const int before = jobsFeedRequests();
    // A copy, as the events below replace the tracker's state while their jobs and times are still
    // built from this one.
    const auto synced = *tracker().state().as<media::ProcessingJobSynced>();
    // Each event is stamped later than the tracker's newest time, 1 s and then 2 s, so that it
    // isn't passed over as old. The balance stays the same and only the jobs differ.
    const auto event = [&](std::vector<model::Job> jobs, std::chrono::milliseconds later) {
        return backend::events::JobsFullUpdate{
            "corr", std::move(jobs), synced.latestTimestamp + later, synced.latestBalance};
    };
    // The same jobs in another order: nothing.
    auto reversed = synced.processingJobs;
    std::reverse(reversed.begin(), reversed.end());
    tracker().updateFromSSE(event(reversed, 1s));
    // Nothing is expected to happen, so there is no condition to wait for: the loop runs for a
    // while and the count must be unchanged.
    QTest::qWait(200);
    EXPECT_EQ(jobsFeedRequests(), before);
    // One job fewer: one refresh.
    tracker().updateFromSSE(event({synced.processingJobs.front()}, 2s));
    ASSERT_TRUE(until([&] { return jobsFeedRequests() == before + 1; }));
    // Gives a second request time to show up; the wait above would already be satisfied by the
    // first.
    QTest::qWait(200);
    EXPECT_EQ(jobsFeedRequests(), before + 1);
}

// Follows the accessible tree through loading, a status change, a deleted take and a deleted
// render. The rows must match the painted cards in text and place, and a card that stays must keep
// its object.
TEST_F(JobsColumnTest, TheAccessibleRowsAreThePaintedCardsAsTheyComeChangeAndGo)
{
    container.overrideWith(backend::repositories::takeRepositoryProvider,
                           [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                               return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                   [this] { return gql->client(); });
                           });
    // A job of a kind the app does not know is painted without room: no row.
    answerNextFeedWithAnUnknownJob();
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302", "job-splat"}));
    ASSERT_TRUE(synced({402}, {302}));
    const model::Render render402 = render(402)->state().synced()->data;
    const model::Take take302 = take(302)->state().synced()->data;
    // The expected texts are put together from the loaded models, so the test doesn't depend on
    // the names in the service's data.
    const std::string renderName = render402.sceneName + ", Take " + std::to_string(render402.takeSequenceNumber);
    const std::string takeRow = take302.takeName() + " \u2022 " + take302.sceneName + " | " + takeDetailLine(take302)
                                + " | ShowMenu";
    ASSERT_TRUE(until([&] {
        // Two rows are expected although the column has three uids, as the unknown job has no
        // accessible row. The take's line must match in full, but the render's only by its start,
        // because its description is checked in parts below.
        const auto now = accessibleRows();
        return now.size() == 2 && now[0].starts_with(renderName + " | ") && now[1] == takeRow;
    })) << testing::PrintToString(accessibleRows());
    const std::string renderRow = accessibleRows().front();
    EXPECT_NE(renderRow.find("STATUS: " + renderStatusMessage(render402)), std::string::npos) << renderRow;
    EXPECT_NE(renderRow.find("PRIORITY: Standard"), std::string::npos) << renderRow;
    EXPECT_TRUE(renderRow.ends_with(" | ShowMenu")) << "a loaded render's card has its menu: " << renderRow;

    // The rows sit where the cards are painted, in painted order.
    auto* rows = column->feedView()->rowsView();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Cloud Jobs"));
    // The positions compared next are right only after the loaded card's height has been laid out.
    ASSERT_TRUE(until([&] { return rows->visualRect(rows->model()->index(0, 0)).height() > 100; }));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QRect slot = rows->visualRect(rows->model()->index(i, 0));
        // The slot includes a gap of 8 pixels below the card, which the accessible row leaves out:
        // a slot 200 high gives a row 192 high. Accessible positions are in screen coordinates,
        // hence the mapping.
        const QRect painted(rows->viewport()->mapToGlobal(slot.topLeft()), slot.size() - QSize(0, 8));
        EXPECT_EQ(list->child(i)->rect(), painted);
        EXPECT_EQ(list->indexOfChild(list->child(i)), i);
        EXPECT_EQ(list->childAt(painted.center().x(), painted.center().y()), list->child(i));
        EXPECT_EQ(list->child(i)->parent(), list);
    }

    // A changed render reads its new status without its row changing.
    auto client = container.read(backend::renderApiClientProvider);
    const model::Render cancelled = test::runTask(client->cancelRenderV2(402));
    render(402)->fullUpdate(cancelled);
    ASSERT_TRUE(until([&] {
        const auto now = accessibleRows();
        return !now.empty() && now.front().find("STATUS: " + renderStatusMessage(cancelled)) != std::string::npos;
    })) << accessibleRows().front();
    // Kept to compare by address later, when the take's card is gone: the render must still be the
    // same object.
    QAccessibleInterface* renderCard = list->child(0);

    // The take card's menu action opens the take menu, as a right-click does.
    QAccessibleInterface* takeCard = list->child(1);
    ASSERT_NE(takeCard, nullptr);
    // An id and not a pointer, because the object itself is expected to be destroyed. Looking the
    // id up then gives null, while a kept pointer would dangle.
    const QAccessible::Id takeId = QAccessible::uniqueId(takeCard);
    takeCard->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    QMenu* menu = column->openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* remove = nullptr;
    for (QAction* a : menu->actions()) {
        remove = a->text() == QStringLiteral("Delete") ? a : remove;
    }
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    menu->close();
    ui::ConfirmationDialogPage* confirm = nullptr;
    ASSERT_TRUE(until([&] { return (confirm = window.findChild<ui::ConfirmationDialogPage*>()) != nullptr; }));
    for (auto* b : confirm->findChildren<QAbstractButton*>()) {
        if (b->text() == QStringLiteral("Confirm")) {
            b->click();
        }
    }
    // The deleted take's card leaves the tree with the card; the render's
    // row is the same object it was.
    ASSERT_TRUE(rowsAre({"job-render-402", "job-splat"}));
    // The unknown job is still in the uids above, so the one child left is the render.
    ASSERT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->child(0), renderCard);
    EXPECT_EQ(QAccessible::accessibleInterface(takeId), nullptr);

    // The render deleted: no card, no row.
    model::Render deleted = cancelled;
    deleted.status = model::RenderStatus(model::RenderStatusDeleted{});
    render(402)->fullUpdate(deleted);
    ASSERT_TRUE(rowsAre({"job-splat"}));
    // No accessible rows, although the column still has one uid: only a card that is painted is
    // told.
    EXPECT_TRUE(accessibleRowsAre({}));
}

// What assistive technology is told: each event with whether its row was
// still valid then and its index in the list.
struct ToldEvent {
    QAccessible::Event type;
    // The id is stored rather than the interface, which may be gone by the time the events are
    // looked at.
    QAccessible::Id id;
    bool valid;
    int index;
};
// Update handlers are plain functions that can't capture anything, so the events go into one
// static list. A test must clear it before it starts recording.
std::vector<ToldEvent>& toldEvents()
{
    static std::vector<ToldEvent> events;
    return events;
}
void recordEvent(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    // Events of other objects, the list itself among them, are left out so that just the rows are
    // recorded.
    if (iface == nullptr || iface->role() != QAccessible::ListItem) {
        return;
    }
    QAccessibleInterface* parent = iface->parent();
    // Everything is read while the event is being told. Whether the row is valid and where it
    // stands may change as soon as the handler returns. A row without a parent gets the index -1.
    toldEvents().push_back({event->type(),
                            QAccessible::uniqueId(iface),
                            iface->isValid(),
                            parent != nullptr ? parent->indexOfChild(iface) : -1});
}

TEST_F(JobsColumnTest, TheAccessibleRowsFollowTheCardsIntoANewOrder)
{
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(synced({402}, {302}));
    // A card that is still loading reads just "Render" or "Take" as its name. The lines kept below
    // must be the loaded ones, or they would differ from those after the reorder.
    ASSERT_TRUE(until([&] {
        const auto now = accessibleRows();
        return now.size() == 2 && !now[0].starts_with("Render |") && !now[1].starts_with("Take |");
    }));
    const std::vector<std::string> before = accessibleRows();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(column->feedView()->rowsView());
    const QAccessible::Id renderId = QAccessible::uniqueId(list->child(0));
    const QAccessible::Id takeId = QAccessible::uniqueId(list->child(1));
    ASSERT_TRUE(until([&] { return tracker().state().is<media::ProcessingJobSynced>(); }));

    // The next page 0 lists the same jobs the other way round.
    Json reversed = feedAnswer({});
    auto& jobs = reversed["data"]["getJobsFeed"];
    // Turned round in the service's own answer, so the new page differs from the first in its
    // order only.
    std::reverse(jobs.begin(), jobs.end());
    service.client().hook("fail-next",
                          {{"path", "/graphql"}, {"operation", "GetJobsFeed"}, {"status", 200}, {"body", reversed}});
    const auto synced = *tracker().state().as<media::ProcessingJobSynced>();
    // The tracker is told of one job, which is a changed set and makes the column fetch the feed.
    // The held answer then lists both, so both cards stay: the rows follow the feed, not the
    // tracker's list.
    tracker().updateFromSSE(backend::events::JobsFullUpdate{
        "corr", {synced.processingJobs.front()}, synced.latestTimestamp + 1s, synced.latestBalance});
    ASSERT_TRUE(rowsAre({"job-take-302", "job-render-402"}));
    EXPECT_TRUE(accessibleRowsAre({before[1], before[0]}));
    // The tree can have its new order before the view has moved the cards, so the positions get a
    // wait of their own.
    ASSERT_TRUE(until([&] { return list->child(0)->rect().bottom() < list->child(1)->rect().top(); }))
        << "painted order, top to bottom";
    // The take kept its row; the render, moved past it, has a new one.
    EXPECT_EQ(QAccessible::uniqueId(list->child(0)), takeId);
    EXPECT_EQ(QAccessible::accessibleInterface(renderId), nullptr);
}

// Over AT-SPI, as the main road's driver reads the app. It needs a session
// bus, Qt's bridge switched on and a Python with pyatspi; the ctest test
// jobs_screen_tests_atspi runs it so under Xvfb, and it is skipped elsewhere.
TEST_F(JobsColumnTest, AssistiveTechnologyReadsAndUsesTheCardsOverAtSpi)
{
    // Checked before the column is opened, so a skipped test leaves nothing behind but the
    // fixture.
    const QString python = qEnvironmentVariable("QH_ATSPI_PYTHON");
    if (python.isEmpty()) {
        GTEST_SKIP() << "needs the xcb platform, a session bus and QH_ATSPI_PYTHON";
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "AT-SPI runs on X only";
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    ASSERT_TRUE(synced({402}, {302}));
    ASSERT_TRUE(until([&] {
        const auto now = accessibleRows();
        return now.size() == 2 && now[1].find(" | ShowMenu") != std::string::npos && !now[0].starts_with("Render |");
    }));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(column->feedView()->rowsView());
    ASSERT_NE(list, nullptr);

    const auto probe = [&](const QStringList& extra) -> Json {
        QProcess p;
        // The probe's error output goes straight to the test's own, which keeps its standard
        // output as pure JSON for the parser below.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(python,
                QStringList{QStringLiteral(QH_SOURCE_DIR "/tests/ui/screens/jobs/atspi_list_probe.py"),
                            QStringLiteral("--pid"),
                            QString::number(QCoreApplication::applicationPid()),
                            QStringLiteral("--list"),
                            QStringLiteral("Cloud Jobs")}
                    + extra);
        // The loop runs meanwhile: the probe's questions are answered from it.
        if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000) || p.exitCode() != 0) {
            ADD_FAILURE() << "the probe failed: " << p.readAllStandardOutput().toStdString();
            // An empty array lets the caller's check of the size fail cleanly, where a null value
            // would be read into.
            return Json::array();
        }
        // Parsing without exceptions gives a discarded value for bad JSON, and the is_array()
        // check on the first reading rejects it.
        return Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    };
    const Json read = probe({});
    ASSERT_TRUE(read.is_array()) << read.dump();
    ASSERT_EQ(read.size(), 2u) << read.dump();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].value("role", std::string()), "list item");
        // Compared with what the tree says inside the process, so a difference points to the way
        // over the bus and not to the cards' texts.
        EXPECT_EQ(read[i].value("name", std::string()), list->child(i)->text(QAccessible::Name).toStdString());
        EXPECT_EQ(read[i].value("description", std::string()),
                  list->child(i)->text(QAccessible::Description).toStdString());
    }
    ASSERT_EQ(read[0]["actions"].size(), 1u) << "a loaded render's menu: " << read.dump();
    ASSERT_EQ(read[1]["actions"].size(), 1u) << read.dump();

    // The take card's menu, opened through its action over the bus.
    const std::string takeName = read[1]["name"].get<std::string>();
    // The action is named by what the probe itself read a moment before, so the name has to work
    // in both directions over the bus.
    probe({QStringLiteral("--row"),
           QString::fromStdString(takeName),
           QStringLiteral("--do"),
           QString::fromStdString(read[1]["actions"][0].get<std::string>())});
    ASSERT_TRUE(until([&] { return column->openMenu() != nullptr; }));
    column->openMenu()->close();

    // The render deleted: its card leaves the tree the bus reads. The bridge
    // tells a row's removal only while the row is still valid, so the events
    // are looked at on their way (the bus misses these while they are).
    const QAccessible::Id renderId = QAccessible::uniqueId(list->child(0));
    // The list is static and may hold events of an earlier recording.
    toldEvents().clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordEvent);
    // Puts the old handler back if an assertion leaves the test early. On the normal way it is
    // dismissed and the handler restored by hand, as the last probe needs the real one at work.
    auto restore = qScopeGuard([&] { QAccessible::installUpdateHandler(previous); });
    model::Render deleted = render(402)->state().synced()->data;
    deleted.status = model::RenderStatus(model::RenderStatusDeleted{});
    render(402)->fullUpdate(deleted);
    ASSERT_TRUE(rowsAre({"job-take-302"}));
    restore.dismiss();
    QAccessible::installUpdateHandler(previous);
    bool told = false;
    for (const ToldEvent& e : toldEvents()) {
        // The removal must have been told for this render's id, and at a time when its row was
        // still valid.
        if (e.type == QAccessible::ObjectDestroyed && e.id == renderId) {
            told = true;
            EXPECT_TRUE(e.valid) << "a removal of an invalid row is not told";
        }
    }
    EXPECT_TRUE(told);
    const Json after = probe({});
    // The bus must agree in the end: one row is left, and it is the take's.
    ASSERT_EQ(after.size(), 1u) << after.dump();
    EXPECT_EQ(after[0].value("name", std::string()), takeName);
}

// A render's card offers the render menu behind its "more" icon once its
// render is loaded: the entries follow the render's status, and its actions
// reach the service.
TEST_F(JobsColumnTest, ARenderCardOffersTheRenderMenuOnceItsRenderIsLoaded)
{
    // The render's first network reads are held: its card shows it loading a while.
    service.client().holdNext("/render-api/v2/renders/detail/*", 3000, 10);
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    auto* rows = column->feedView()->rowsView();
    // Looks up the row's place anew at each call, since the card's height changes once the render
    // is loaded. It returns null when the click opened no menu.
    const auto rightClick = [&] {
        const QPoint at = rows->visualRect(rows->model()->index(0, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, rows->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rows->viewport(), &event);
        return column->openMenu();
    };
    const auto entries = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out << (a->isSeparator() ? QStringLiteral("|") : a->text());
        }
        return out.join(u',').toStdString();
    };

    // Guards the checks below: they are about the loading card and would mean something else if
    // the render were already there.
    ASSERT_FALSE(render(402)->state().isSynced());
    EXPECT_EQ(rightClick(), nullptr) << "a render not yet loaded has no menu";
    EXPECT_TRUE(column->menuIconRect(0).isEmpty());
    ASSERT_TRUE(until([&] { return !accessibleRows().empty(); }));
    EXPECT_EQ(accessibleRows().front(), "Render |  | ") << "nor has its accessible row";
    test::saveScreenshot(window, QStringLiteral("jobs_column_render_loading"));

    // Asks for the render again and again until an answer gets through after the held reads.
    ASSERT_TRUE(synced({402}, {}));
    model::RenderStatusFailed failure;
    failure.error = model::RenderErrorType::rendering;
    failure.message = "out of memory";
    // The same card must offer Cancel and a plain Delete while queued, but Retry, the error
    // details and a delete with refund once it has failed.
    const struct {
        const char* name;
        model::RenderStatus status;
        const char* entries;
    } cases[] = {
        {"queued", model::RenderStatus(model::RenderStatusQueued{}), "Cancel,Copy UID,|,Delete"},
        {"failed", model::RenderStatus(failure), "Retry,Copy UID,|,Copy Error Details,|,Delete and Refund"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from what the holder has now, so the second case replaces the status the first
        // one set and leaves the rest of the render alone.
        model::Render changed = render(402)->state().synced()->data;
        changed.status = c.status;
        render(402)->fullUpdate(changed);
        // The menu is built from the render's status, so the card must show the new one before it
        // is opened.
        ASSERT_TRUE(until([&] {
            const auto now = accessibleRows();
            return !now.empty() && now.front().find("STATUS: " + renderStatusMessage(changed)) != std::string::npos;
        }));
        EXPECT_TRUE(accessibleRows().front().ends_with(" | ShowMenu"));
        // The "more" icon opens it, as a right-click on the card does.
        const QRect icon = column->menuIconRect(0);
        ASSERT_FALSE(icon.isEmpty());
        QTest::qWait(50);
        test::saveScreenshot(window, QStringLiteral("jobs_column_render_") + QString::fromLatin1(c.name));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, icon.center());
        QMenu* menu = column->openMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), c.entries);
        // Closed before the right-click, so that the second menu is a fresh one and not the first
        // still open.
        menu->close();
        QMenu* again = rightClick();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(entries(again), c.entries);
        again->close();
    }

    // Cancel reaches the service.
    model::Render queued = render(402)->state().synced()->data;
    // The last case left the render failed, and that menu has no Cancel entry.
    queued.status = model::RenderStatus(model::RenderStatusQueued{});
    render(402)->fullUpdate(queued);
    ASSERT_TRUE(until(
        [&] { return accessibleRows().front().find("STATUS: " + renderStatusMessage(queued)) != std::string::npos; }));
    QMenu* menu = rightClick();
    ASSERT_NE(menu, nullptr);
    QAction* cancel = nullptr;
    for (QAction* a : menu->actions()) {
        cancel = a->text() == QStringLiteral("Cancel") ? a : cancel;
    }
    ASSERT_NE(cancel, nullptr);
    cancel->trigger();
    menu->close();
    // Exactly one request, so an action that fires twice is caught too.
    EXPECT_TRUE(until([&] { return service.client().requestsTo("/render-api/v2/renders/402/cancel") == 1; }));
}

// The computer's clock runs ten minutes ahead of the service's: the jobs
// events that follow a query (the first one, then a refresh) still move the
// column, as they carry the service's times.
TEST_F(JobsColumnTest, AClockAheadOfTheServiceStillMovesTheColumnAfterEachQuery)
{
    // Moved before the column opens, so that the very first query is already made under the clock
    // that runs ahead.
    fake->advance(10min);
    // The real time, which the service goes by; it is about ten minutes behind the manual clock.
    // An event stamped with it would look old next to a stamp taken from the app's clock.
    const auto serviceNow = [] {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    };
    const auto jobsEvent = [&](std::vector<model::Job> jobs) {
        // The balance is taken over from the tracker, so the event changes the jobs alone. The
        // tracker has to be synced by then, as the pointer is used unchecked.
        const auto& balance = tracker().state().as<media::ProcessingJobSynced>()->latestBalance;
        return backend::events::JobsFullUpdate{"corr", std::move(jobs), serviceNow(), balance};
    };
    open();
    ASSERT_TRUE(rowsAre({"job-render-402", "job-take-302"}));
    // Waits for both jobs and not just for a synced state, as the list of render jobs is picked
    // from them next.
    ASSERT_TRUE(until([&] {
        const auto* s = tracker().state().as<media::ProcessingJobSynced>();
        return s != nullptr && s->processingJobs.size() == 2;
    }));
    std::vector<model::Job> renderJobs;
    for (const auto& job : tracker().state().as<media::ProcessingJobSynced>()->processingJobs) {
        if (job.jobType.get<model::JobTypeRender>() != nullptr) {
            renderJobs.push_back(job);
        }
    }
    ASSERT_EQ(renderJobs.size(), 1u);

    // The take's processing ends on the service; its jobs event follows.
    service.client().patch("take", 302, {{"status", {{"status_type", "DeletedTakeStatus"}}}});
    // The service was changed first, because this event makes the column fetch the feed and the
    // answer must already be without the take.
    tracker().updateFromSSE(jobsEvent(renderJobs));
    ASSERT_TRUE(rowsAre({"job-render-402"}));
    // The tracker must have taken over the event's jobs. This shows that the event itself was
    // accepted and the row didn't go for another reason.
    EXPECT_EQ(tracker().state().as<media::ProcessingJobSynced>()->processingJobs, renderJobs);

    // After a refresh's answer, the next event moves the column too.
    tracker().refresh();
    // The log message marks the moment the refresh's answer is in. The next event must come after
    // it, to show that the answer didn't leave a stamp that shuts out the service's times.
    ASSERT_TRUE(
        until([&] { return logs.count(core::LogLevel::info, "processing takes refreshed successfully") == 1; }));
    service.client().patch("render", 402, {{"status", {{"status_type", "DeletedRenderStatus"}}}});
    // An empty list is a change too: it must lead to a fetch that clears the column and leave the
    // tracker with a count of 0.
    tracker().updateFromSSE(jobsEvent({}));
    ASSERT_TRUE(rowsAre({}));
    EXPECT_EQ(tracker().state().totalProcessingTakes(), 0u);
}

} // namespace
} // namespace qh::ui
