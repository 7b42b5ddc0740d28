// The take menu and its batch delete in a real offscreen window against the
// local service: the entries by selection, state and take, the text of
// "Copy Error Details", the confirmation and the toasts after the service
// answered (singular, plural, refused).

#include "ui/screens/takes/take_menu.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/service_clients.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/widgets/dialog_button.h"

#include "menu_ink.h"
#include "screenshot.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QMenu>

namespace qh::test {
namespace {

using media::TakeState;

// Given to core::spawn in menuFor along with the label "test delete", because the delete runs
// detached from the click that starts it.
const core::Logger testLogger{"take_menu_test"};

// Stands in for a signed-in user on the GraphQL side. It hands out whatever `token` holds at the
// moment of asking, so SetUp has to fill it before the first request goes out.
class Token final : public backend::graphql::AuthTokenSource {
public:
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

// Wraps a fetched take the way the menu sees it once loaded. The difference matters: the completed
// take in this state offers Rename and Export, while a default TakeState for the same take leaves
// Copy UID and Delete.
TakeState synced(const model::Take& take)
{
    return TakeState{media::t_state::Synced{take, std::nullopt, entity::load_source::Network{}, {}}};
}

// Copies just the id, uid and sequence number; whatever else a peek carries keeps its default, so
// the status and type reach the menu through the TakeState alone.
model::TakePeek peekOf(const model::Take& take)
{
    model::TakePeek p;
    p.id = take.id;
    p.uid = take.uid;
    p.sequenceNumber = take.sequenceNumber;
    return p;
}

// Flattens a menu into one comparable string, with "|" for a separator: Copy UID, a separator and
// Delete give "Copy UID,|,Delete". Order and grouping are thereby checked along with the texts.
QString entries(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions()) {
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    }
    return out.join(QLatin1Char(','));
}

QAction* action(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    // ADD_FAILURE is used since the fatal ASSERT macros need a function returning void. The test
    // goes on with a null pointer, so look up entries that are known to exist.
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

// Both ways into the service are set up here: a REST client that fetches takes by id and a GraphQL
// client behind the take repository. They share one service and one creator token, so a delete
// made through the menu can be checked by fetching the take again.
class TakeMenuTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        gqlTokens.token = service.client().creatorIdToken();
        restTokens->token = gqlTokens.token;
        storage = std::make_unique<backend::graphql::StorageRepository>();
        // The order of the next steps counts: the storage is initialised in the temporary home
        // before its cache box is handed to the cache, and the cache exists before the client
        // state that takes it.
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            gqlTokens, QUrl(service.baseUrl() + QStringLiteral("/graphql")), cache);
        useFolders(container, home);
        useRestService(container, service.baseUrl(), restTokens);
        // The repository is built on this fixture's GraphQL client. It receives a callback that
        // reaches through `gql`, so `gql` has to stay alive for as long as the repository can
        // still run a request.
        container.overrideWith(backend::repositories::takeRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                                   return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                       [this] { return gql->client(); });
                               });
        auto client = container.read(backend::renderApiClientProvider);
        // The three takes come from the service itself, so their uids are ones it can delete
        // later. Take 302 is the one still processing, which is why its menu lacks Rename and
        // Export.
        still = runTask(client->getTakeV2(300));
        video = runTask(client->getTakeV2(301));
        processing = runTask(client->getTakeV2(302));
    }
    void TearDown() override
    {
        UiTest::TearDown();
        // Runs the event loop briefly so that work still pending after the base teardown can
        // finish before `gql` goes, since the repository's callback dereferences it.
        QTest::qWait(50);
        gql.reset();
    }

    // Builds the menu with a real batch delete behind its Delete entry. The callback copies the
    // selection, because callers may pass a temporary that is gone by the time the entry is
    // triggered.
    QMenu* menuFor(const std::set<std::string>& selection, const model::Take& take, const TakeState& state)
    {
        return ui::getTakeMenu(container, selection, peekOf(take), state, &window, [this, selection](QWidget* ctx) {
            // The delete waits for the confirmation and the service, so it is spawned and the
            // click returns at once. Its callback records the reported uids in `deleted`, which
            // the tests read once the toast has shown.
            core::spawn(ui::batchDelete(container, {selection.begin(), selection.end()},
                                        [this](const std::set<std::string>& uids) { deleted = uids; }, ctx),
                        "test delete", testLogger);
        });
    }
    // Gives one string per label, so a toast's title and its message are separate items, and
    // contains() on the list matches a whole label, not a part of one.
    QStringList toastTexts()
    {
        QStringList out;
        for (QLabel* l : toasts().findChildren<QLabel*>()) {
            out << l->text();
        }
        return out;
    }
    // Polls for up to two seconds, as the page is opened by the spawned delete. A timeout records
    // a failure but still returns, so callers assert on the pointer before using it.
    ui::ConfirmationDialogPage* confirmation()
    {
        ui::ConfirmationDialogPage* page = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (page = host().findChild<ui::ConfirmationDialogPage*>()) && page->isVisible(); }, 2000));
        return page;
    }
    static ui::DialogButton* button(QWidget* page, const QString& text)
    {
        for (auto* b : page->findChildren<ui::DialogButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Dismisses the toasts and gives them 400 ms to go, so that a text left from one case cannot
    // satisfy the wait of the next.
    void clearToasts()
    {
        for (auto* t : toasts().toasts()) {
            t->dismiss();
        }
        QTest::qWait(400);
    }

    // Members are destroyed in reverse order, so keep `gql` below the cache, storage and tokens it
    // is built from, and all of them below the home folder and the service.
    LocalServiceRun service;
    TempHome home;
    Token gqlTokens;
    std::shared_ptr<FixedIdTokenSource> restTokens = std::make_shared<FixedIdTokenSource>();
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    model::Take still;
    model::Take video;
    model::Take processing;
    // No value means the delete never reported; an empty set means it reported that nothing was
    // deleted. The refused delete expects the first and the unknown uids expect the second.
    std::optional<std::set<std::string>> deleted;
};

TEST_F(TakeMenuTest, EntriesFollowTheSelectionAndTheTake)
{
    // Both variants start from the completed still take and change one field, so a difference in
    // their menus comes from the status or the type alone.
    model::Take failed = still;
    failed.status = model::TakeStatusFailed{model::TakeErrorType::stale, std::nullopt, std::string("gone stale")};
    model::Take placeholder = still;
    placeholder.takeType = model::PlaceholderTakeType{};

    const struct {
        const char* name;
        std::set<std::string> selection;
        const model::Take* take;
        TakeState state;
        const char* entries;
    } cases[] = {
        {"completed", {still.uid}, &still, synced(still), "Rename,Export,Copy UID,|,Delete"},
        {"nothing selected", {}, &still, synced(still), "Rename,Export,Copy UID,|,Delete"},
        {"not synced", {still.uid}, &still, TakeState{}, "Copy UID,|,Delete"},
        {"processing", {processing.uid}, &processing, synced(processing), "Copy UID,|,Delete"},
        {"failed", {failed.uid}, &failed, synced(failed), "Copy UID,|,Copy Error Details,Delete"},
        {"placeholder", {still.uid}, &placeholder, synced(placeholder),
         "Rename,Export,Copy UID,|,Copy Error Details,|,Delete"},
        {"two selected", {still.uid, video.uid}, &still, synced(still), "Delete (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMenu* menu = menuFor(c.selection, *c.take, c.state);
        EXPECT_EQ(entries(menu).toStdString(), c.entries);
        // Looks up the last entry by its own text, which covers both "Delete" and "Delete (2)",
        // and checks the property that marks it as destructive.
        EXPECT_TRUE(action(menu, menu->actions().back()->text())->property("destructive").toBool());
        if (std::string(c.name) == "completed" || std::string(c.name) == "two selected") {
            menu->popup(window.mapToGlobal(QPoint(200, 200)));
            QTest::qWait(150);
            saveScreenshot(*menu, QStringLiteral("take_menu_") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        }
        menu->close();
    }

    // The failed take's details are four lines: "t-" with the uid, the error type, the message,
    // and "null" at the end. The placeholder below has a fixed second line and stops there.
    EXPECT_EQ(ui::takeErrorDetailsText(failed).toStdString(),
              "t-" + still.uid + "\nTakeErrorType.stale()\ngone stale\nnull");
    EXPECT_EQ(ui::takeErrorDetailsText(placeholder).toStdString(), "t-" + still.uid + "\nFailed to Create Take");
}

TEST_F(TakeMenuTest, DeleteIsConfirmedAndReportedAfterTheServiceAnswered)
{
    // The title follows the number selected and the toast the number the service deleted. The last
    // case shows both: two unknown uids ask "Delete Takes" and end in "0 Takes Deleted". The cases
    // share one service, so a take deleted by one is gone for the next.
    const struct {
        std::set<std::string> selection;
        const char* title;
        const char* toast;
        std::size_t deleted;
    } cases[] = {
        {{still.uid}, "Delete Take", "1 Take Deleted", 1},
        {{video.uid, processing.uid}, "Delete Takes", "2 Takes Deleted", 2},
        // The service deletes only what it knows.
        {{still.uid + "-gone", "t-nowhere"}, "Delete Takes", "0 Takes Deleted", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        // Without this, the value left by the previous case would pass the has_value() check below
        // even if this case reported nothing.
        deleted.reset();
        // The menu is opened on the still take in all three cases; what gets deleted depends on
        // the selection alone.
        QMenu* menu = menuFor(c.selection, still, synced(still));
        menu->actions().back()->trigger();
        menu->close();
        auto* page = confirmation();
        ASSERT_NE(page, nullptr);
        const QList<QLabel*> labels = page->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](QLabel* l) { return l->text() == QString::fromLatin1(c.title); }));
        if (c.deleted == 2) {
            saveScreenshot(window, QStringLiteral("take_delete_confirm_two"));
        }
        ui::DialogButton* confirm = button(page, QStringLiteral("Confirm"));
        ASSERT_NE(confirm, nullptr);
        confirm->click();
        confirm->click(); // a second press deletes nothing more
        ASSERT_TRUE(allClosed());
        // The toast comes after the service's answer, so it is the signal to wait for. `deleted`
        // is read after it, not straight after the click.
        ASSERT_TRUE(QTest::qWaitFor([&] { return toastTexts().contains(QString::fromLatin1(c.toast)); }, 5000))
            << toastTexts().join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(deleted.has_value());
        EXPECT_EQ(deleted->size(), c.deleted);
        if (c.deleted) {
            // std::includes needs both ranges sorted, which std::set guarantees. It proves that
            // the reported uids come from this case's selection.
            EXPECT_TRUE(std::includes(c.selection.begin(), c.selection.end(), deleted->begin(), deleted->end()));
        }
        clearToasts();
    }
    // The service deleted them.
    auto client = container.read(backend::renderApiClientProvider);
    // Take 300 went in the first case and 302 in the second. Fetching them by REST checks the
    // service's own record, not what the interface claims.
    EXPECT_TRUE(runTask(client->getTakeV2(300)).status.is<model::TakeStatusDeleted>());
    EXPECT_TRUE(runTask(client->getTakeV2(302)).status.is<model::TakeStatusDeleted>());
}

TEST_F(TakeMenuTest, ARefusedDeleteShowsItsErrorAndReportsNothing)
{
    // The failure is set on the GraphQL path that the delete uses. The fetch at the end of the
    // test goes through the REST client, so it still shows the take's real status.
    service.client().failNext("/graphql", 500, 1, R"({"errors":[{"message":"Server exploded"}]})");
    QMenu* menu = menuFor({still.uid}, still, synced(still));
    menu->actions().back()->trigger();
    menu->close();
    auto* page = confirmation();
    ASSERT_NE(page, nullptr);
    button(page, QStringLiteral("Confirm"))->click();
    ASSERT_TRUE(allClosed());
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastTexts().contains(QStringLiteral("Batch Delete Error")); }, 5000));
    const QStringList texts = toastTexts();
    // The error text sits in a label of its own beside the title, so it is searched for separately
    // and matched by its prefix.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("Exception: "));
    })) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(deleted.has_value());
    saveScreenshot(window, QStringLiteral("take_delete_refused"));
    auto client = container.read(backend::renderApiClientProvider);
    EXPECT_TRUE(runTask(client->getTakeV2(300)).status.is<model::TakeStatusDefault>());
}

TEST_F(TakeMenuTest, DeleteIsDrawnInTheErrorColourAndTheOtherEntriesAreNot)
{
    const QColor error = ui::theme::color(ui::theme::kDark.error);
    const QColor body = ui::theme::color(ui::theme::kDark.onSurface);
    // One selected take gives the full menu with entries of both colours; two give a menu holding
    // just "Delete (2)". The prefix test below recognises both delete entries.
    for (const auto& selection : {std::set<std::string>{still.uid}, std::set<std::string>{still.uid, video.uid}}) {
        QMenu* menu = menuFor(selection, still, synced(still));
        menu->popup(window.mapToGlobal(QPoint(200, 200)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                continue;
            }
            const bool deletes = a->text().startsWith(QStringLiteral("Delete"));
            const QColor ink = menuEntryInk(*menu, a);
            // Compares which theme colour the drawn ink lies nearer to, not equality, because
            // smoothed text blends with its background and need not contain the exact colour.
            EXPECT_TRUE(nearer(ink, deletes ? error : body, deletes ? body : error))
                << a->text().toStdString() << ": " << ink.name().toStdString();
        }
        menu->close();
    }
}

} // namespace
} // namespace qh::test
