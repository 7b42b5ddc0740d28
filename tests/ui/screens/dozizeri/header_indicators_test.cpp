// The header indicators and what they open: credits and the credits dialog,
// the cloud jobs count with its processing look, and the plugin connections
// with the stand-in Blender.

#include "ui/screens/dozizeri/dozizeri_fixture.h"

#include "backend/events/sse_state.h"
#include "bridge/plugin_controller.h"
#include "core/date_time.h"
#include "core/files/path_text.h"
#include "live/sse_state_controller.h"
#include "media/processing_take_state_controller.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/screens/dozizeri/end_drawer.h"
#include "ui/screens/dozizeri/software_connections_column.h"
#include "ui/screens/shared/credits_dialog.h"
#include "ui/screens/shared/credits_indicator.h"
#include "ui/screens/shared/jobs_indicator.h"
#include "ui/widgets/glowing_progress_spinner.h"
#include "ui/widgets/info_chip.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcessEnvironment>

namespace qh::test {
namespace {

using namespace std::chrono_literals;
using core::Json;

template <typename W>
W* inFrame(ui::Dozizeri& f)
{
    // The first descendant of that type, or null when the frame has none, so callers assert the
    // result before they use it.
    return f.findChild<W*>();
}

using Rows = std::vector<std::pair<QString, QString>>;
// Keeps the order given. The result is compared as a vector, so a right set of rows in the wrong
// order still fails.
Rows rowsOf(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    Rows out;
    for (const auto& [label, amount] : rows) {
        out.emplace_back(QString::fromUtf8(label), QString::fromUtf8(amount));
    }
    return out;
}

// One wallet entry in the service's own wire form, with the token type as a string. The app has to
// map that string to a row label itself, which is how the last step of the credits test can send a
// type it has no name for.
Json tokenRow(std::int64_t balance, const char* type)
{
    return {{"balance", balance}, {"token_type", type}};
}

// The entries go in out of rank order, so the order that comes out can't be that of the input.
TEST(CreditsRows, SortedByRankWithoutTheSystemsOwnAndUnknownAsOther)
{
    model::RenderTokenWalletBalance wallet;
    const std::vector<std::pair<model::TokenType, std::int64_t>> entries = {
        {model::TokenType::purchasedCredit, 500},
        {model::TokenType::systemCredit, 7},
        {model::TokenType::unknown, 9},
        {model::TokenType::freeCredit, 20},
        {model::TokenType::extraCredit, 3},
        {model::TokenType::subscriptionCredit, 1200000},
        {model::TokenType::complimentaryCredit, 4},
        {model::TokenType::refundedCredit, 1}};
    // The pair holds the type first while the wallet's entry takes the balance first, so the two
    // change places.
    for (const auto& [type, balance] : entries) {
        wallet.tokenBalances.push_back({balance, type});
    }
    // Eight balances give seven rows: systemCredit with its 7 is absent, and unknown turns into
    // OTHER, between EXTRA and PURCHASED. Amounts carry thousands separators, so 1200000 reads
    // 1,200,000.
    const Rows expected = rowsOf({{"REFUNDED", "1"},
                                  {"FREE", "20"},
                                  {"DAILY", "1,200,000"},
                                  {"COMPLIMENTARY", "4"},
                                  {"EXTRA", "3"},
                                  {"OTHER", "9"},
                                  {"PURCHASED", "500"}});
    EXPECT_EQ(ui::creditsRows(wallet), expected);
}

// Takes one open window through four wallets: none yet, one with system credits, one with a
// changed amount of the same types, and one with an unknown type. The dialog opened for the second
// stays open for the rest, so the later checks are about updating in place.
TEST_F(DozizeriTest, CreditsShowZeroBeforeTheBalanceSyncsThenTheWalletByTypeAndTheTotal)
{
    // The frame is shown before signing in; that is what lets the next check see the indicator
    // without a balance.
    auto& f = showFrame();
    auto* indicator = inFrame<ui::CreditsIndicator>(f);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->text(), QStringLiteral("0"));

    // Patched before signing in, so the first profile the app gets already has this wallet. The
    // entries add up to the total: 500 + 1199477 + 20 + 3 = 1200000.
    patchCreator({{"render_token_balance",
                   {{"balance", 1200000},
                    {"token_balances",
                     Json::array({tokenRow(500, "PurchasedCreditsTokenType"),
                                  tokenRow(1199477, "SystemCreditsTokenType"),
                                  tokenRow(20, "FreeCreditsTokenType"),
                                  tokenRow(3, "ExtraCreditsTokenType")})}}}});
    signIn();
    ASSERT_TRUE(waitUntil([&] { return indicator->text() == QStringLiteral("1,200,000"); }, 5s));
    screenshot(QStringLiteral("credits_indicator"));

    // Counted before the click, so that the wait further down can ask for exactly one request
    // more.
    const int refreshes = service.client().requestsTo("/creator-api/v2/creators/me-detail");
    click(indicator);
    auto routes = ui::DialogHost::of(&f)->openRoutes();
    ASSERT_EQ(routes.size(), 1u);
    auto* dialog = qobject_cast<ui::CreditsDialog*>(routes.front()->page());
    ASSERT_NE(dialog, nullptr);
    // At the top-right corner of the window.
    EXPECT_EQ(dialog->geometry().right(), window->width() - 16 - 1);
    // QRect's right() is the last pixel inside, left + width - 1. That explains the extra 1 beside
    // the margin of 16 above: in a window 1000 wide the dialog's right edge is 983. The top has no
    // margin.
    EXPECT_EQ(dialog->geometry().top(), 0);
    // The rows add up to 523 while the total below says 1,200,000: system credits get no row but
    // still count in the balance.
    EXPECT_EQ(dialog->page()->block()->rows(), rowsOf({{"FREE", "20"}, {"EXTRA", "3"}, {"PURCHASED", "500"}}));
    EXPECT_EQ(dialog->page()->block()->balanceText(), QStringLiteral("1,200,000"));
    // Opening it fetches the profile again; a new balance shows while it is open.
    ASSERT_TRUE(waitUntil(
        [&] { return service.client().requestsTo("/creator-api/v2/creators/me-detail") == refreshes + 1; }, 5s));
    screenshot(QStringLiteral("credits_dialog"));
    // A new balance of the same types keeps their rows and tells them the amounts.
    ui::CreditsBlock* block = dialog->page()->block();
    // A QPointer turns null when its widget is destroyed. A row that was rebuilt is therefore told
    // from one that was kept, even if the new widget landed at the old address.
    const QPointer<QWidget> free = block->item(QStringLiteral("FREE"));
    const QPointer<QWidget> purchased = block->item(QStringLiteral("PURCHASED"));
    ASSERT_TRUE(free && purchased);
    // The entries now add up to 543 but the balance says 1200020. The total shown must come from
    // the balance field, not from a sum over the rows.
    patchCreator({{"render_token_balance",
                   {{"balance", 1200020},
                    {"token_balances",
                     Json::array({tokenRow(500, "PurchasedCreditsTokenType"),
                                  tokenRow(40, "FreeCreditsTokenType"),
                                  tokenRow(3, "ExtraCreditsTokenType")})}}}});
    // Waiting for the new total first makes sure the update has reached the block before its rows
    // are compared.
    ASSERT_TRUE(waitUntil([&] { return block->balanceText() == QStringLiteral("1,200,020"); }, 5s));
    EXPECT_EQ(block->rows(), rowsOf({{"FREE", "40"}, {"EXTRA", "3"}, {"PURCHASED", "500"}}));
    EXPECT_TRUE(free && block->item(QStringLiteral("FREE")) == free.data()) << "the row stays";
    EXPECT_TRUE(purchased && block->item(QStringLiteral("PURCHASED")) == purchased.data());
    // The expectations above don't stop the test, so this assertion guards the pointer that is
    // used next.
    ASSERT_TRUE(free);
    // A row has two labels, and the second one holds the amount. Reading it directly checks the
    // painted text as well as what rows() reports.
    const auto texts = free->findChildren<QLabel*>();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.at(1)->text(), QStringLiteral("40"));
    screenshot(QStringLiteral("credits_dialog_updated"));
    // A type string the app doesn't know becomes OTHER, and the three rows of the previous wallet
    // go.
    patchCreator({{"render_token_balance",
                   {{"balance", 31}, {"token_balances", Json::array({tokenRow(31, "MysteryCreditsTokenType")})}}}});
    ASSERT_TRUE(waitUntil([&] { return dialog->page()->block()->balanceText() == QStringLiteral("31"); }, 5s));
    EXPECT_EQ(dialog->page()->block()->rows(), rowsOf({{"OTHER", "31"}}));
    EXPECT_EQ(indicator->text(), QStringLiteral("31"));
}

// --- jobs -------------------------------------------------------------------------

// The jobs look is timed on a manual clock: time moves only as the test pumps it.
class JobsIndicatorTest : public DozizeriTest {
protected:
    // The override has to come before DozizeriTest::SetUp(), so that whatever the base set-up
    // builds on the clock provider gets the manual clock and not the default one.
    void SetUp() override
    {
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            // An hour behind the service's own clock, so the jobs events it
            // stamps stay newer than what the tracker stamped on this one.
            const auto start = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()
                                                                                       - std::chrono::hours(1));
            auto c = std::make_unique<core::FakeClock>(start, core::FakeClock::Mode::manual);
            // A plain pointer taken just before the ownership goes to the provider. The tests move
            // the time through it.
            clock = c.get();
            return c;
        });
        DozizeriTest::SetUp();
        // Reading the provider makes sure the factory above has run, so the clock pointer is set
        // before a test uses it. Holding the result keeps the object behind that pointer alive.
        keep.push_back(container.read(core::clockProvider));
    }
    // Runs the event loop with virtual time moving 20 ms per turn.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds realLimit = 8000ms)
    {
        // Two times run side by side: this timer measures real time and only bounds the wait,
        // while the app sees the manual clock. Fifty turns are one virtual second, however long
        // they really take.
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > realLimit.count()) {
                return false;
            }
            // Events are handled before the clock moves, so what a turn brings in is stamped with
            // the time before its 20 ms step.
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            clock->advance(20ms);
        }
        return true;
    }
    // Creates the render straight on the service, past the app's own code. The indicator can learn
    // of it only from what the service reports, which is the path under test.
    void createRender()
    {
        const Json r = service.client().send(QStringLiteral("/render-api/v2/renders/create-still"),
                                             {{"take_id", 300}, {"composable_version_id", 201}, {"frame_start", 0}},
                                             "POST",
                                             QByteArray("Bearer ") + QByteArray::fromStdString(*tokens->token));
        // A failed assertion ends just this helper, which has to return void for that. The caller
        // goes on to its own wait and fails there.
        ASSERT_TRUE(r.contains("id")) << r.dump();
    }
    core::FakeClock* clock = nullptr;
};

TEST_F(JobsIndicatorTest, AJobArrivingShowsTheSpinnerForFiveSecondsThenTheBadge)
{
    auto& f = showFrame();
    auto* jobs = inFrame<ui::JobsIndicator>(f);
    ASSERT_NE(jobs, nullptr);
    const auth::AuthState signedIn = auth::AuthStateLoggedIn{std::make_shared<StubUser>("firebase-demo", false)};
    authState->state = signedIn;
    port->set(signedIn);
    me->login();
    auto channel = container.read(live::sseStateProvider);
    keep.push_back(channel);
    auto tracker = container.read(media::processingTakeStateProvider);
    // Both must hold before a render is created: the tracker needs its starting list, and the
    // channel must be up to deliver the jobs that follow.
    ASSERT_TRUE(pump([&] {
        return tracker->state().is<media::ProcessingJobSynced>()
               && channel->state().is<backend::events::SSEStateConnected>();
    }));
    // The seed's running jobs, then one more until there are three.
    while (jobs->count() < 3) {
        // The count is taken anew in each round, so a round waits for its own render and not for
        // one counted earlier.
        const std::size_t before = jobs->count();
        createRender();
        ASSERT_TRUE(pump([&] { return jobs->count() == before + 1; })) << tracker->state().toString().substr(0, 3000);
        // Six seconds is more than the five the spinner lasts. Without this step the look of the
        // last arrival would still be on when the badge is checked after the loop.
        clock->advance(6s);
        QApplication::processEvents();
    }
    EXPECT_FALSE(jobs->showsProcessingLook());
    screenshot(QStringLiteral("jobs_three"));

    createRender();
    ASSERT_TRUE(pump([&] { return jobs->count() == 4; }));
    EXPECT_TRUE(jobs->showsProcessingLook());
    EXPECT_TRUE(jobs->spinner()->isVisible());
    EXPECT_EQ(jobs->text(), QStringLiteral("4"));
    screenshot(QStringLiteral("jobs_spinner"));
    // The count changes inside a pump turn and the clock then moves 20 ms, so this step ends about
    // 4.92 s after the arrival, still within the five seconds. The 200 ms that follow take it to
    // about 5.12 s, past the end.
    clock->advance(4900ms);
    QApplication::processEvents();
    EXPECT_TRUE(jobs->showsProcessingLook());
    clock->advance(200ms);
    QApplication::processEvents();
    EXPECT_FALSE(jobs->showsProcessingLook());
    EXPECT_FALSE(jobs->spinner()->isVisible());
    EXPECT_EQ(jobs->text(), QStringLiteral("4"));
    screenshot(QStringLiteral("jobs_badge"));

    // A tap refreshes the tracker, then opens the drawer on the jobs.
    LogCapture logs(core::LogLevel::fine);
    click(jobs);
    EXPECT_TRUE(f.isEndDrawerOpen());
    EXPECT_EQ(container.read(ui::endTabModeProvider)->state(), ui::EndTabMode::jobs());
    std::vector<std::string> order;
    // Other records may be logged by the same click, so just the two messages that matter are
    // kept, in the order they came.
    for (const auto& r : logs.records()) {
        if (r.message == "refresh processing takes..." || r.message.starts_with("open end drawer")) {
            order.push_back(r.message);
        }
    }
    // Exactly two: a second refresh or a second opening would fail as well as a missing one.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order.front(), "refresh processing takes...");
    // The column's first page shows its spinner after a wait on this clock:
    // let that wait and the page's answer run out before the test ends.
    EXPECT_TRUE(pump([&] {
        return loadQueuesIdle() && clock->pendingDelays() == 0 && service.service().openRequests() == 0;
    })) << clock->pendingDelays()
        << " delays pending, " << service.service().openRequests() << " requests open";
}

// --- plugin connections ---------------------------------------------------------------

class ConnectionsTest : public DozizeriTest {
protected:
    void SetUp() override
    {
        DozizeriTest::SetUp();
        saved = QProcessEnvironment::systemEnvironment();
        qputenv("FAKE_BLENDER_NO_FILE_CHECKS", "1");
        qputenv("FAKE_BLENDER_HEARTBEAT", "0.3");
        qputenv("FAKE_BLENDER_SECONDS", "30");
        qputenv("FAKE_BLENDER_LOG", QByteArray::fromStdString(core::toUtf8(home.path() / "fake-blender.log")));
    }
    void TearDown() override
    {
        // The environment belongs to the whole test process, so what is left set would reach the
        // tests that run later. The list also has the connect flag and the exit code, which are
        // set outside SetUp.
        for (const char* name : {"FAKE_BLENDER_NO_FILE_CHECKS",
                                 "FAKE_BLENDER_HEARTBEAT",
                                 "FAKE_BLENDER_SECONDS",
                                 "FAKE_BLENDER_CONNECT",
                                 "FAKE_BLENDER_EXIT_CODE",
                                 "FAKE_BLENDER_LOG"}) {
            qunsetenv(name);
        }
        for (auto* run : bridge()->blenderProcesses()) {
            run->terminate();
        }
        DozizeriTest::TearDown();
    }
    std::shared_ptr<bridge::PluginController> bridge() { return container.read(bridge::pluginControllerProvider); }
    // A scene folder as the app extracts it: the file and its manifest.
    std::filesystem::path sceneOf(const std::string& composableUid, const std::string& versionUid)
    {
        const std::filesystem::path folder = home.path() / "scenes" / composableUid;
        std::filesystem::create_directories(folder);
        // Opening for writing is enough to create the file, and it stays empty. Both files are
        // closed when the function returns.
        QFile blend(core::toQString(folder / "scene.blend"));
        EXPECT_TRUE(blend.open(QIODevice::WriteOnly));
        QFile manifest(core::toQString(folder / "scene.yaml"));
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write(QByteArray::fromStdString("composable_uid: \"" + composableUid + "\"\nversion_uid: \""
                                                 + versionUid + "\"\nversion: \"0.0.1\""));
        return folder / "scene.blend";
    }
    void open(bool connect, std::int64_t composableId, const std::string& composableUid = "c-demo-blender-scene",
              const std::string& versionUid = "cv-demo-scene-v2")
    {
        qputenv("FAKE_BLENDER_CONNECT", connect ? "1" : "0");
        const std::filesystem::path scene = sceneOf(composableUid, versionUid);
        runTask(bridge()->openBlenderScene(
            scene, QStringLiteral(QH_FAKE_BLENDER_DIR "/quorvel-fake-blender"), composableId));
    }
    // Counts the connections that have got as far as connected, and gives 0 while the bridge isn't
    // initialised. It can be lower than the indicator's number, which includes those still
    // connecting.
    std::size_t connected()
    {
        const auto* s = bridge()->state().initialised();
        return s == nullptr ? 0
                            : std::count_if(s->connections.begin(),
                                            s->connections.end(),
                                            [](const bridge::PluginConnection& c) { return c.connected() != nullptr; });
    }
    QProcessEnvironment saved;
};

TEST_F(ConnectionsTest, NoIndicatorWithoutConnectionsThenTwoAndTheColumnWithBothAndAnError)
{
    signIn();
    auto& f = showFrame();
    auto* indicator = inFrame<ui::SoftwareConnectionsIndicator>(f);
    ASSERT_NE(indicator, nullptr);
    // Until the bridge is initialised a hidden indicator would prove nothing, so the check waits
    // for that first.
    ASSERT_TRUE(waitUntil([&] { return bridge()->state().initialised() != nullptr; }, 5s));
    EXPECT_FALSE(indicator->isVisible());

    // The bridge answers the add-on from the account's cache.
    auto scene = container.watch(sync::composableStateControllerProvider, std::int64_t{100});
    scene->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(waitUntil([&] { return scene->state().isSynced(); }, 10s));
    // The first run is told not to connect and the second one is. Hence one connected plug-in
    // below, but an indicator that counts 2.
    open(false, 101, "c-building-scene");
    open(true, 100);
    const bool up = waitUntil([&] { return connected() == 1; }, 15s);
    if (!up) {
        QFile log(core::toQString(home.path() / "fake-blender.log"));
        log.open(QIODevice::ReadOnly);
        ADD_FAILURE() << bridge()->state().toString() << "\n" << log.readAll().toStdString();
        return;
    }
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->count(), 2u);
    EXPECT_EQ(indicator->text(), QStringLiteral("2"));

    click(indicator);
    ASSERT_TRUE(f.isEndDrawerOpen());
    auto* column = qobject_cast<ui::SoftwareConnectionsColumn*>(f.endDrawer()->content());
    ASSERT_NE(column, nullptr);
    // Two entries but one block: the run still connecting is a plain label, and only the connected
    // one gets a ConnectionBlock.
    ASSERT_EQ(column->entries().size(), 2u);
    auto* connecting = qobject_cast<QLabel*>(column->entries()[0]);
    ASSERT_NE(connecting, nullptr);
    EXPECT_EQ(connecting->text(), QStringLiteral(" | CONNECTING..."));
    ASSERT_EQ(column->blocks().size(), 1u);
    ui::ConnectionBlock* block = column->blocks().front();
    ASSERT_TRUE(waitUntil([&] { return !block->sceneName().isEmpty(); }, 10s));
    // The chip shows a version of the scene once one is loaded.
    ASSERT_TRUE(waitUntil([&] { return block->versionChip()->text().startsWith(QLatin1Char('V')); }, 10s));
    EXPECT_FALSE(column->errorLine()->isVisible());
    screenshot(QStringLiteral("connections_column"));
    // Another content version of the same version is the same chip with its new text.
    ASSERT_EQ(block->versionChip()->text(), QStringLiteral("V2"));
    const QPointer<ui::InfoChip> chip = block->versionChip()->chip();
    service.client().patch("version", 201, {{"content_version", 3}});
    ASSERT_TRUE(waitUntil([&] { return block->versionChip()->text() == QStringLiteral("V3"); }, 10s));
    ASSERT_TRUE(chip) << "the chip stays";
    EXPECT_EQ(block->versionChip()->chip(), chip.data());
    EXPECT_EQ(chip->text(), QStringLiteral("V3"));
    EXPECT_TRUE(chip->isVisible());

    // A run that ends with an error puts the error on top of the column.
    qputenv("FAKE_BLENDER_EXIT_CODE", "3");
    // A process gets its environment when it starts, so this changes the next run and leaves the
    // two earlier ones as they were.
    qputenv("FAKE_BLENDER_SECONDS", "0");
    open(false, 102, "c-failed-scene");
    ASSERT_TRUE(waitUntil([&] { return column->errorLine()->isVisible(); }, 15s));
    EXPECT_TRUE(column->errorLine()->text().startsWith(QStringLiteral("Error: blender-open failed with exit code 3")))
        << column->errorLine()->text().toStdString();
    screenshot(QStringLiteral("connections_error"));
}

// The chip's choice of version, by table.
TEST(VersionChipChoice, BuildingThenLatestThenFallback)
{
    // The three versions are copies that differ only in their content version, so the number that
    // comes out tells which state was chosen.
    model::ComposableVersion v1;
    v1.contentVersion = 1;
    model::ComposableVersion v2 = v1;
    v2.contentVersion = 2;
    model::ComposableVersion v3 = v1;
    v3.contentVersion = 3;
    // A default state has no synced version. It stands for an id that is known but whose data
    // hasn't arrived, unlike a null pointer, which means there is no such state.
    const sync::ComposableVersionState none;
    auto synced = [](model::ComposableVersion v) {
        sync::cv_state::Synced s;
        s.data = std::move(v);
        return sync::ComposableVersionState(s);
    };
    const sync::ComposableVersionState one = synced(v1);
    const sync::ComposableVersionState two = synced(v2);
    const sync::ComposableVersionState building = sync::ComposableVersionState::Building{v3};
    struct Case {
        const char* name;
        const sync::ComposableVersionState* building;
        const sync::ComposableVersionState* latest;
        const sync::ComposableVersionState* fallback;
        std::optional<std::int64_t> shown;
    } cases[] = {
        {"the locally building version wins", &building, &two, &one, 3},
        {"the latest when it is known", nullptr, &two, &one, 2},
        {"the fallback while the latest is not synced", nullptr, &none, &one, 1},
        {"nothing while neither is", nullptr, &none, &none, std::nullopt},
        {"nothing without ids", nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the third row there is no building state and the latest is not synced, so the choice
        // falls through to the fallback, whose content version is 1.
        const model::ComposableVersion* v = ui::chosenVersion(c.building, c.latest, c.fallback);
        // A null result becomes an empty optional, so the rows that expect no version are compared
        // in the same way as the others.
        EXPECT_EQ(v != nullptr ? std::optional<std::int64_t>(v->contentVersion) : std::nullopt, c.shown);
    }

    model::Composable c;
    c.currentComposableVersionId = 200;
    // With just a current version, both ids are 200.
    EXPECT_EQ(ui::versionChipIds(c).latest, 200);
    EXPECT_EQ(ui::versionChipIds(c).fallback, 200);
    // An updating version takes over as the latest, 201, while the fallback stays on the current
    // 200.
    c.updatingComposableVersionId = 201;
    EXPECT_EQ(ui::versionChipIds(c).latest, 201);
    EXPECT_EQ(ui::versionChipIds(c).fallback, 200);
    // A previous version goes before the current one as the fallback, so it moves from 200 to 199.
    c.previousComposableVersionId = 199;
    EXPECT_EQ(ui::versionChipIds(c).fallback, 199);
}

} // namespace
} // namespace qh::test
