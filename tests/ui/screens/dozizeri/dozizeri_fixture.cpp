#include "ui/screens/dozizeri/dozizeri_fixture.h"

#include "app/composition_root.h"
#include "auth/workspace_state_controller.h"
#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/graphql_providers.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "live/sse_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "support/run_task.h"
#include "support/test_container.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/screenshot.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include <QApplication>
#include <QGridLayout>
#include <QTest>

namespace qh::test {

using namespace std::chrono_literals;

// Before a test's own SetUp, which may put a clock of its own in.
DozizeriTest::DozizeriTest()
{
    useClock(container, sleeps);
}

void DozizeriTest::SetUp()
{
    ui::theme::apply();
    qputenv("QUORVEL_REALTIME_URL", service.baseUrl().toUtf8());
    qputenv("QUORVEL_SERVICE_URL", service.baseUrl().toUtf8());
    tokens->token = service.client().creatorIdToken();
    ASSERT_TRUE(tokens->token && !tokens->token->empty());
    useFolders(container, home);
    useMemoryPreferences(container);
    useRestService(container, service.baseUrl(), tokens);
    auto seams = app::Seams::desktop();
    seams.signIn = [this](core::ProviderContainer& c) {
        useAuthState(c, authState);
        // GraphQL (the jobs tracker's queries) as the demo creator too.
        const std::string token = *tokens->token;
        c.overrideWith(backend::graphql::authTokenSourceProvider,
                       [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                           return std::make_unique<FixedAuthTokenSource>(token);
                       });
        c.overrideWith(ui::signInPortProvider, [this](core::Ref& ref) -> std::unique_ptr<ui::SignInPort> {
            auto p = std::make_unique<TestSignInPort>(ref.read(auth::meProvider));
            port = p.get();
            return p;
        });
    };
    app::compose(container, seams);
    keep.push_back(container.read(ui::signInPortProvider));
    auto settings = container.read(core::localSettingsStateProvider);
    auto location = container.read(core::sceneLocationControllerProvider);
    ASSERT_TRUE(waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10s));
    me = container.read(auth::meProvider);

    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("window"));
    window->resize(1152, 720);
    auto* layout = new QGridLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    ui::installOverlays(window.get(), container, ui::ToastPlacement{});
    window->show();
}

void DozizeriTest::TearDown()
{
    closeFrame();
    window.reset();
    // Loads and fetches the frame started (a workspace row's, a refresh)
    // finish before the service and the container go, so none is left
    // suspended at exit: the holders' load queues are idle (a queued load
    // waits out its pause first) and the service owes no answer.
    QCoreApplication::processEvents();
    // The sleeps on the clock end too (a queue's pause after a load, a feed's
    // spinner reveal): a frame left sleeping at exit is never freed.
    EXPECT_TRUE(waitUntil([&] {
        return loadQueuesIdle() && service.service().openRequests() == 0 && sleeps->pending() == 0;
    })) << (loadQueuesIdle() ? "" : "a load queue still busy; ")
        << service.service().openRequests()
        << " requests still open at the service; sleeps pending: " << sleeps->pendingText();
    qunsetenv("QUORVEL_REALTIME_URL");
    qunsetenv("QUORVEL_SERVICE_URL");
}

bool DozizeriTest::loadQueuesIdle()
{
    for (const auto* queues : {&auth::workspaceQueuesProvider,
                               &sync::composableQueuesProvider,
                               &sync::composableVersionQueuesProvider,
                               &media::takeQueuesProvider,
                               &media::renderQueuesProvider}) {
        if (!container.read(*queues)->idle()) {
            return false;
        }
    }
    return true;
}

void DozizeriTest::signIn()
{
    const auth::AuthState signedIn = auth::AuthStateLoggedIn{std::make_shared<StubUser>("firebase-demo", false)};
    authState->state = signedIn;
    port->set(signedIn);
    me->login();
    ASSERT_TRUE(waitForProfile([](const model::CreatorFull&) { return true; }));
    // The realtime channel carries the profile's deltas (the app keeps it alive the same way).
    keep.push_back(container.read(live::sseStateProvider));
}

bool DozizeriTest::waitForProfile(const std::function<bool(const model::CreatorFull&)>& check)
{
    return waitUntil(
        [&] {
            const auto* signedIn = me->state().as<auth::MeAuthenticated>();
            return signedIn != nullptr && !signedIn->isCache && check(signedIn->backendData);
        },
        5s);
}

ui::Dozizeri& DozizeriTest::showFrame()
{
    closeFrame();
    frame = new ui::Dozizeri(container, navigator, window.get());
    static_cast<QGridLayout*>(window->layout())->addWidget(frame, 0, 0);
    frame->show();
    if (auto* host = ui::DialogHost::of(frame)) {
        host->raise();
    }
    QApplication::processEvents();
    return *frame;
}

void DozizeriTest::closeFrame()
{
    if (frame != nullptr) {
        delete frame;
        frame = nullptr;
    }
}

QString DozizeriTest::screenshot(const QString& name)
{
    QApplication::processEvents();
    // Let entrance animations end before the picture.
    waitUntil([] { return false; }, 350ms);
    return saveScreenshot(*window, QStringLiteral("dozizeri_") + name);
}

void DozizeriTest::click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    QApplication::processEvents();
}

} // namespace qh::test
