// The render dialog in a real offscreen window against the local service:
// the chips a take offers, the estimate and the balance that decide whether
// "Render" can be pressed, the orders the service receives, the toast of a
// take that cannot be ordered and a fresh start at every opening.

#include "ui/dialogs/render_dialog.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database_provider.h"
#include "core/spawn.h"
#include "media/processing_take_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/delete_composable.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/rename_dialog.h"
#include "ui/screens/takes/take_menu.h"
#include "ui/widgets/dialog_button.h"

#include "screenshot.h"
#include "support/account_fakes.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "ui_fixture.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <map>

namespace qh::test {
namespace {

using namespace std::chrono_literals;
using model::RendererResolutionKey;

// Static storage lets the logger outlive the delete task that is spawned with it.
const core::Logger testLogger{"render_dialog_test"};

// Stands for a signed-in user. The token is read at each call, so SetUp can fill it in after
// construction.
class Token final : public backend::graphql::AuthTokenSource {
public:
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

// Remote configuration as the service's values: JSON strings by key.
class Config final : public core::RemoteConfigGetters {
public:
    // The transparent comparison lets find() take the string_view as it is, without building a
    // string first.
    std::map<std::string, double, std::less<>> values;
    double getDouble(std::string_view key) const override
    {
        const auto it = values.find(key);
        // A missing key reads as 0. The test without a divisor relies on this: erasing an entry is
        // the same as a zero value.
        return it == values.end() ? 0.0 : it->second;
    }
    std::int64_t getInt(std::string_view key) const override { return std::int64_t(getDouble(key)); }
    std::string getString(std::string_view) const override { return {}; }
};

// With these the estimate is 10 tokens a frame at 720p single-pass, times 2
// for 1080p or multi-pass, 3 for 2K, 4 for 4K.
Config estimateConfig()
{
    Config c;
    // The slope of 0 leaves the intercept alone to set the time: 10 divided by 1 per token is 10.
    // The multipliers then apply together, so 4K in multi-pass costs 10 * 4 * 2 = 80.
    c.values = {{"render_time_estimate_slope", 0},
                {"render_time_estimate_intercept", 10},
                {"render_time_per_token", 1},
                {"render_time_still_multiplier", 1},
                {"render_resolution_720_multiplier", 1},
                {"render_resolution_1080_multiplier", 2},
                {"render_resolution_2k_multiplier", 3},
                {"render_resolution_4k_multiplier", 4},
                {"render_frame_file_format_png_multiplier", 1},
                {"render_frame_file_format_open_exr_multilayer_multiplier", 2}};
    return c;
}

// Fixture that runs the dialog with real repositories and clients against a local service. The
// account, the estimate configuration and the cache folder are replaced in the container, so a
// test can choose the prices through `config` and the balance through setBalance() before it opens
// the dialog.
class RenderDialogTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // GraphQL and REST take their tokens from different sources; both get the same one, so the
        // service sees one user.
        gqlTokens.token = service.client().creatorIdToken();
        restTokens->token = gqlTokens.token;
        storage = std::make_unique<backend::graphql::StorageRepository>();
        // The storage must be initialized before the cache asks it for its box on the next line.
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            gqlTokens, QUrl(service.baseUrl() + QStringLiteral("/graphql")), cache);
        // Everything from here to the first read() replaces providers. A provider read earlier
        // could already have built its original object.
        useFolders(container, home);
        useRestService(container, service.baseUrl(), restTokens);
        container.overrideWith(cache::cacheDatabaseProvider, [this](core::Ref&) {
            cache::CacheDatabaseProvider::Options o;
            o.folder = [dir = home.sub("cache-db")]() -> QCoro::Task<std::filesystem::path> {
                std::filesystem::path copy = dir;
                co_return copy;
            };
            o.clock = [this] { return clock->now(); };
            return std::make_unique<cache::CacheDatabaseProvider>(std::move(o));
        });
        container.overrideWith(backend::repositories::jobsRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::JobsRepository> {
                                   return std::make_unique<backend::repositories::JobsRepository>(
                                       [this] { return gql->client(); });
                               });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<SettableMe>(ref.container());
        });
        container.overrideWith(ui::renderEstimateConfigProvider,
                               [this](core::Ref&) -> std::unique_ptr<core::RemoteConfigGetters> {
                                   auto c = std::make_unique<Config>();
                                   // A borrowed pointer: the container owns the configuration, the
                                   // tests change its values through this.
                                   config = c.get();
                                   return c;
                               });
        // Reading the provider once makes the lambda above run. Without it `config` would still be
        // null when a test assigns through it.
        container.read(ui::renderEstimateConfigProvider);
        // The cast holds because the override above creates exactly this type.
        me = std::static_pointer_cast<SettableMe>(container.read(auth::meProvider));
        balance = container.watch(media::flowOptimisticBalanceProvider);
        auto client = container.read(backend::renderApiClientProvider);
        // The service's demo data has a video under 301 and a still under 300; tests change copies
        // of them.
        video = runTask(client->getTakeV2(301));
        still = runTask(client->getTakeV2(300));
        // Built by hand with just the two values the tests look at: the order carries the id 201
        // and the chip reads "V2".
        version.id = 201;
        version.contentVersion = 2;
    }
    void TearDown() override
    {
        UiTest::TearDown();
        // Lets work that is still queued run while the GraphQL client exists; the client goes
        // last.
        QTest::qWait(50);
        balance = {};
        gql.reset();
    }

    // The account's balance as the profile and the service both report it.
    void setBalance(std::int64_t tokens)
    {
        // The service is changed before the profile. If the two disagreed, the tracker's later
        // answer would replace the balance the test has just set.
        service.client().patch(
            "creator", 1, {{"render_token_balance", {{"balance", tokens}, {"token_balances", core::Json::array()}}}});
        me->set(authenticated(std::make_shared<TokenUser>("firebase-creator", gqlTokens.token), 1, "creator-demo",
                              false, tokens));
        // A failed assertion leaves this helper only; the calling test goes on with its next line.
        ASSERT_TRUE(QTest::qWaitFor([&] { return balance->state().unclearedBalanceTotal() == tokens; }, 5000));
        // The tracker's first answer carries the service's balance, the same.
        QTest::qWait(100);
        // Checked a second time, now that the service's answer has had time to arrive and could
        // have moved the total.
        ASSERT_EQ(balance->state().unclearedBalanceTotal(), tokens);
    }

    ui::RenderDialogPage* open(const model::Take& take)
    {
        route = ui::RenderDialog::show(&window, take, version);
        // An expectation, not an assertion, since a function that returns a value cannot use the
        // latter. The route is kept in the fixture for tests that click beside the dialog.
        EXPECT_TRUE(settled(route));
        return static_cast<ui::RenderDialogPage*>(route->page());
    }
    static QStringList labels(const std::vector<ui::SelectionChip*>& chips)
    {
        QStringList out;
        for (auto* c : chips) {
            out << c->text();
        }
        return out;
    }
    static QString selected(const std::vector<ui::SelectionChip*>& chips)
    {
        // Joins the labels of all selected chips, so comparing with a single label also proves
        // that no second chip is selected.
        QStringList out;
        for (auto* c : chips) {
            if (c->isSelected()) {
                out << c->text();
            }
        }
        return out.join(QLatin1Char(','));
    }
    static ui::SelectionChip* chip(const std::vector<ui::SelectionChip*>& chips, const QString& label)
    {
        for (auto* c : chips) {
            if (c->text() == label) {
                return c;
            }
        }
        // Reports the missing label itself; a caller that goes on to use the result still has to
        // deal with null.
        ADD_FAILURE() << "no chip " << label.toStdString();
        return nullptr;
    }
    static bool enabled(ui::RenderDialogPage* page) { return page->renderButton()->isEnabled(); }
    static bool red(ui::RenderDialogPage* page)
    {
        return page->estimateLabel()->palette().color(QPalette::WindowText) == QColor(0xFF, 0x46, 0x46);
    }
    QStringList toastTexts()
    {
        QStringList out;
        // Titles and messages come out in one flat list, so tests look for a text with contains()
        // and not by position.
        for (QLabel* l : toasts().findChildren<QLabel*>()) {
            out << l->text();
        }
        return out;
    }
    core::Json lastRequestTo(const std::string& path)
    {
        const core::Json all = service.client().requests();
        // Searches from the newest request backwards. When the path was not requested the result
        // is a JSON null, which the tests check with is_null().
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->value("path", std::string()) == path) {
                return *it;
            }
        }
        return nullptr;
    }

    // Constructed first and destroyed last among these members, so the service is there before and
    // after the clients that talk to it.
    LocalServiceRun service;
    TempHome home;
    Token gqlTokens;
    std::shared_ptr<FixedIdTokenSource> restTokens = std::make_shared<FixedIdTokenSource>();
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    std::shared_ptr<SettableMe> me;
    core::Watch<media::FlowOptimisticBalanceController> balance;
    Config* config = nullptr;
    model::Take video;
    model::Take still;
    model::ComposableVersion version;
    ui::DialogRoute* route = nullptr;
};

TEST_F(RenderDialogTest, HighResolutionsNeedABackplateTallerThan1920)
{
    // The two heights lie on either side of the limit: 1920 itself does not qualify, and one pixel
    // more brings 2K and 4K together.
    const struct {
        int height;
        const char* chips;
    } cases[] = {
        {1920, "720p,1080p"},
        {1921, "720p,1080p,2K,4K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        // A copy with its height changed locally; the service's own take stays as it is.
        model::Take take = still;
        take.frameSettings.backplateResolution.y = c.height;
        auto* page = open(take);
        EXPECT_EQ(page->size(), QSize(400, 440));
        EXPECT_EQ(labels(page->resolutionChips()).join(QLatin1Char(',')), QString::fromLatin1(c.chips));
        EXPECT_EQ(labels(page->formatChips()).join(QLatin1Char(',')), QStringLiteral("Single-pass,Multi-pass"));
        EXPECT_EQ(page->versionChipLabel()->text(), QStringLiteral("V2"));
        if (c.height == 1921) {
            saveScreenshot(window, QStringLiteral("render_dialog_4k_take"));
        }
        // The next case opens its own dialog, so this one has to be gone first.
        page->closeRoute();
        ASSERT_TRUE(allClosed());
    }
}

TEST_F(RenderDialogTest, TheEstimateFollowsTheChipsAndMustStayBelowTheBalance)
{
    *config = estimateConfig();
    setBalance(20);
    model::Take take = still;
    // Above 1920, so that the 4K chip needed by the steps is offered.
    take.frameSettings.backplateResolution.y = 3840;
    auto* page = open(take);
    EXPECT_EQ(selected(page->resolutionChips()), QStringLiteral("720p"));
    EXPECT_EQ(selected(page->formatChips()), QStringLiteral("Single-pass"));

    // Each step: a chip pressed (none for the first), then the balance.
    const struct {
        // The dialog stays open between steps, so presses add up: Multi-pass comes on top of 1080p
        // for 10 * 2 * 2 = 40, 4K then makes it 10 * 4 * 2 = 80, and Single-pass halves that to
        // 40.
        const char* press;
        std::int64_t balance;
        const char* estimate;
        bool canOrder;
    } steps[] = {
        {nullptr, 20, "10", true},
        {"1080p", 20, "20", false}, // equal to the balance
        {nullptr, 21, "20", true},  // one token more
        {"Multi-pass", 21, "40", false},
        {"4K", 200, "80", true},
        {"Single-pass", 40, "40", false},
        {"720p", 40, "10", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.press ? s.press : "-") + " " + std::to_string(s.balance));
        // The balance moves before the press, so the checks below see both. Steps that keep the
        // balance skip the waiting in setBalance().
        if (s.balance != balance->state().unclearedBalanceTotal()) {
            setBalance(s.balance);
        }
        if (s.press) {
            const QString label = QString::fromLatin1(s.press);
            // The labels differ between the two groups, so one list serves to find a chip of
            // either.
            std::vector<ui::SelectionChip*> all = page->resolutionChips();
            for (auto* c : page->formatChips()) {
                all.push_back(c);
            }
            auto* pressed = chip(all, label);
            ASSERT_NE(pressed, nullptr);
            QTest::mouseClick(pressed, Qt::LeftButton);
        }
        EXPECT_EQ(page->estimateLabel()->text(), QString::fromLatin1(s.estimate));
        EXPECT_EQ(enabled(page), s.canOrder);
        // The warning colour and the disabled button have one cause here, an estimate that is not
        // below the balance, so they must change together.
        EXPECT_EQ(red(page), !s.canOrder);
        // The QByteArray makes this compare the characters; two plain pointers would compare
        // addresses.
        if (s.press && QByteArray(s.press) == "1080p") {
            saveScreenshot(window, QStringLiteral("render_dialog_unaffordable"));
        }
    }
    saveScreenshot(window, QStringLiteral("render_dialog_affordable"));
}

TEST_F(RenderDialogTest, WithoutADivisorTheEstimateIsADashAndNothingCanBeOrdered)
{
    // Every value but the tokens per second.
    *config = estimateConfig();
    config->values.erase("render_time_per_token");
    // Far more than any estimate in these tests, so a lack of tokens cannot be what disables the
    // button.
    setBalance(100000);
    auto* page = open(video);
    EXPECT_EQ(page->estimateLabel()->text(), QStringLiteral("-"));
    EXPECT_FALSE(enabled(page));
    QTest::mouseClick(page->renderButton(), Qt::LeftButton);
    // Gives a request that was wrongly sent the time to reach the service's log before its absence
    // is checked.
    QTest::qWait(100);
    EXPECT_TRUE(lastRequestTo("/render-api/v2/renders/create-video").is_null());
    saveScreenshot(window, QStringLiteral("render_dialog_no_estimate"));
}

TEST_F(RenderDialogTest, AVideoIsOrderedUpToItsLastFrameIndex)
{
    *config = estimateConfig();
    setBalance(5000);
    model::Take take = video;
    ASSERT_TRUE(take.takeType.video());
    // The type is copied out, given its frame count and stored back into the take.
    auto type = *take.takeType.video();
    type.frameCount = 240;
    take.takeType = type;
    auto* page = open(take);
    // 240 frames at 10 tokens each.
    EXPECT_EQ(page->estimateLabel()->text(), QStringLiteral("2400"));
    QTest::mouseClick(chip(page->formatChips(), QStringLiteral("Multi-pass")), Qt::LeftButton);
    // Multi-pass doubles the estimate to 4800, still below the balance of 5000.
    ASSERT_TRUE(enabled(page));
    QTest::mouseClick(page->renderButton(), Qt::LeftButton);
    EXPECT_FALSE(enabled(page)); // while the order is on its way
    ASSERT_TRUE(allClosed());
    const core::Json request = lastRequestTo("/render-api/v2/renders/create-video");
    ASSERT_FALSE(request.is_null());
    // Comparing the dumped text fixes the names, the values and the order of the fields. Frames
    // count from 0, so 240 of them end at 239.
    EXPECT_EQ(request["body"].dump(),
              R"({"take_id":301,"composable_version_id":201,"frame_start":0,"frame_end":239,)"
              R"("render_resolution":"RenderResolution720",)"
              R"("render_frame_file_format":"OpenExrMultilayerRenderBatchFrameFormatType"})");
    // The service took the order: no error toast.
    EXPECT_TRUE(toastTexts().isEmpty()) << toastTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(RenderDialogTest, TakesThatCannotBeOrderedEndInTheErrorToast)
{
    *config = estimateConfig();
    setBalance(1000);
    const struct {
        model::TakeType type;
        const char* message;
    } cases[] = {
        {model::PlaceholderTakeType{}, "Placeholder take type"},
        {model::UnknownTakeType{}, "Unknown take type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        model::Take take = still;
        take.takeType = c.type;
        auto* page = open(take);
        // The dialog does not hold these takes back: the estimate is affordable and the button
        // works, and the error comes only after the press.
        ASSERT_TRUE(enabled(page));
        QTest::mouseClick(page->renderButton(), Qt::LeftButton);
        // The dialog closes although the order failed; the toast is what remains to tell the user.
        ASSERT_TRUE(allClosed());
        const QStringList texts = toastTexts();
        EXPECT_TRUE(texts.contains(QStringLiteral("Render Creation Error"))) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.contains(QString::fromLatin1(c.message))) << texts.join(QLatin1Char('|')).toStdString();
        if (c.type.is<model::PlaceholderTakeType>()) {
            saveScreenshot(window, QStringLiteral("render_dialog_creation_error"));
        }
        // Both cases share the toast title, so a toast left over from the first would satisfy the
        // check of the second.
        for (auto* t : toasts().toasts()) {
            t->dismiss();
        }
        QTest::qWait(400);
    }
    // The service was asked nothing.
    EXPECT_TRUE(lastRequestTo("/render-api/v2/renders/create-still").is_null());
}

TEST_F(RenderDialogTest, EveryOpeningStartsAt720pSinglePass)
{
    *config = estimateConfig();
    setBalance(1000);
    model::Take take = still;
    // Tall enough for the 4K chip, so that a choice far from the default can be made and then
    // forgotten.
    take.frameSettings.backplateResolution.y = 2160;
    auto* page = open(take);
    QTest::mouseClick(chip(page->resolutionChips(), QStringLiteral("4K")), Qt::LeftButton);
    QTest::mouseClick(chip(page->formatChips(), QStringLiteral("Multi-pass")), Qt::LeftButton);
    EXPECT_EQ(selected(page->resolutionChips()), QStringLiteral("4K"));
    // Leaves the dialog by a click outside it, without ordering.
    clickBarrier(route);
    ASSERT_TRUE(allClosed());
    // The same take again, so a remembered choice would show. The old page is gone with its route,
    // which is why the pointer is replaced.
    page = open(take);
    EXPECT_EQ(selected(page->resolutionChips()), QStringLiteral("720p"));
    EXPECT_EQ(selected(page->formatChips()), QStringLiteral("Single-pass"));
    // The estimate has to start over with the chips: 10, not the 80 of 4K in multi-pass.
    EXPECT_EQ(page->estimateLabel()->text(), QStringLiteral("10"));
}

// A refused order, rename or delete shows the service's own reason (and its
// code) in its toast, never the HTTP status it came with.
TEST_F(RenderDialogTest, RefusalsShowTheServicesReasonNotTheStatus)
{
    *config = estimateConfig();
    setBalance(1000);
    const auto press = [](QWidget* page, const QString& text) {
        for (auto* b : page->findChildren<ui::DialogButton*>()) {
            if (b->text() == text) {
                b->click();
                return;
            }
        }
        // A missing button is reported here, since otherwise the test would just time out waiting
        // for a toast.
        ADD_FAILURE() << "no button " << text.toStdString();
    };
    const struct {
        const char* name;
        const char* path;
        int status;
        const char* reason;
        const char* title;
        const char* shown;
        // Starts the refused action and returns without waiting for its toast. The lambdas refer
        // to the fixture and to locals of this test, so they must run before it ends. An assertion
        // that fails inside one leaves only that lambda.
        std::function<void()> act;
    } cases[] = {
        {"render order",
         "/render-api/v2/renders/create-still",
         402,
         "Not enough render tokens",
         "Render Creation Error",
         "Not enough render tokens (40201)",
         [&] {
             auto* page = open(still);
             ASSERT_TRUE(enabled(page));
             QTest::mouseClick(page->renderButton(), Qt::LeftButton);
         }},
        {"take rename",
         "/render-api/v2/takes/300/update",
         400,
         "Take names are at most 64 characters",
         "Rename Error",
         "Take names are at most 64 characters (40001)",
         [&] {
             const model::TakePeek peek{.id = still.id, .uid = still.uid, .sequenceNumber = still.sequenceNumber};
             // The menu is built for a take that is already known from the network.
             const media::TakeState state{
                 media::t_state::Synced{still, std::nullopt, entity::load_source::Network{}, {}}};
             QMenu* menu = ui::getTakeMenu(container, {still.uid}, peek, state, &window, [](QWidget*) {});
             for (QAction* a : menu->actions()) {
                 if (a->text() == QStringLiteral("Rename")) {
                     // Triggers the entry directly; the menu is not opened for it.
                     a->trigger();
                 }
             }
             menu->close();
             ui::RenameDialogPage* rename = nullptr;
             // The condition also stores the page it finds: the pointer stays null until the
             // rename dialog appears, and is valid once the wait succeeds.
             ASSERT_TRUE(QTest::qWaitFor([&] { return (rename = host().findChild<ui::RenameDialogPage*>()); }, 5000));
             rename->field()->setText(QStringLiteral("A new name"));
             rename->renameButton()->click();
         }},
        {"scene delete",
         "/composable-api/v2/composables/100/delete",
         409,
         "The scene is open in another session",
         "Delete Error",
         "failed to delete 100: The scene is open in another session (40901)",
         [&] {
             // The confirm callback needs the route that show() has yet to return, so both share a
             // holder that is filled by the assignment. The QPointer inside turns null if the
             // route is destroyed first.
             auto deleting = std::make_shared<QPointer<ui::DialogRoute>>();
             *deleting = ui::ConfirmationDialog::show(
                 &window, QStringLiteral("Delete Scene"), QStringLiteral("?"), [this, deleting] {
                     // The callback cannot wait for a coroutine, so the delete is spawned and runs
                     // on by itself.
                     core::spawn(ui::deleteComposable(container, *deleting, 100), "test delete", testLogger);
                 });
             auto* page = host().findChild<ui::ConfirmationDialogPage*>();
             ASSERT_NE(page, nullptr);
             // The dialog must have finished opening before its button is pressed.
             ASSERT_TRUE(settled(*deleting));
             press(page, QStringLiteral("Confirm"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed for one request, before the action sends it. The code is derived from the status,
        // so 402 gives 402 * 100 + 1 = 40201, the number expected in the toast.
        service.client().failNext(
            c.path, c.status, 1, core::Json{{"message", c.reason}, {"code", c.status * 100 + 1}}.dump());
        c.act();
        // The title marks the arrival of the toast; the message is then read from the same
        // moment's list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return toastTexts().contains(QString::fromLatin1(c.title)); }, 10000))
            << toastTexts().join(QLatin1Char('|')).toStdString();
        const QStringList texts = toastTexts();
        EXPECT_TRUE(texts.contains(QString::fromLatin1(c.shown))) << texts.join(QLatin1Char('|')).toStdString();
        // Exactly one request: a refusal is shown, not tried again.
        EXPECT_EQ(service.client().requestsTo(c.path), 1);
        ASSERT_TRUE(allClosed());
        saveScreenshot(window, QStringLiteral("refused_") + QString::fromLatin1(c.name).replace(u' ', u'_'));
        for (auto* t : toasts().toasts()) {
            t->dismiss();
        }
        // The next case waits for a toast too, so the area has to be empty before it starts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return toastTexts().isEmpty(); }, 5000));
    }
}

} // namespace
} // namespace qh::test
