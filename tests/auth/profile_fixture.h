#pragma once
// A provider container wired to the local service and a real cache database
// in a temporary folder, with the auth state, the ID token and the clock in
// the test's hands (the shared test kit of tests/support).

#include "auth/me_controller.h"
#include "auth/workspace_state_controller.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/logger.h"
#include "core/provider.h"
#include "entity/session_scope.h"
#include "support/auth_doubles.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qh::auth::test {

using namespace std::chrono_literals;
using core::Json;

using qh::test::FixedIdTokenSource;
using qh::test::SettableAuthState;
using qh::test::StubUser;

using qh::test::LogCapture;

class ProfileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        serviceUrl = service.baseUrl();
        tokens->token = service.client().creatorIdToken();
        ASSERT_TRUE(tokens->token && !tokens->token->empty());
        wire();
    }

    void wire() { wire(container); }
    // Any container of the test, over the same service, home and clock.
    void wire(core::ProviderContainer& target)
    {
        entity::SessionScope scope;
        scope.addFamily(workspaceStateControllerProvider);
        qh::test::useSessionScope(target, std::move(scope));
        qh::test::useFolders(target, home);
        qh::test::useMemoryPreferences(target);
        qh::test::useClock(target, clock);
        qh::test::useRestService(target, serviceUrl, tokens);
        // The REST clients follow serviceUrl, which a test may move.
        auto endpoint = [this](core::Ref&) {
            return std::make_unique<backend::ServiceEndpoint>(backend::ServiceEndpoint{serviceUrl});
        };
        target.overrideWith(backend::creatorApiEndpointProvider, endpoint);
        target.overrideWith(backend::workspaceApiEndpointProvider, endpoint);
        qh::test::useAuthState(target, authState);
    }

    // Points the REST clients at a port where nothing listens.
    void makeServiceUnreachable()
    {
        serviceUrl = QStringLiteral("http://127.0.0.1:1");
        container.invalidate(backend::creatorApiEndpointProvider);
        container.invalidate(backend::workspaceApiEndpointProvider);
        container.invalidate(backend::creatorApiClientProvider);
        container.invalidate(backend::workspaceApiClientProvider);
    }
    // Whether the live cache database was ever opened.
    bool cacheDatabaseOpened()
    {
        return std::filesystem::exists(container.read(core::foldersProvider)->cacheDatabaseDirectory() / "db.sqlite");
    }

    cache::CacheDatabase& db() { return *qh::test::runTask(container.read(cache::cacheDatabaseProvider)->database()); }

    // Signs a full user in as the auth controller would.
    std::shared_ptr<MeController> signIn(const char* firebaseUid = "firebase-demo", bool anonymous = false)
    {
        user = std::make_shared<StubUser>(firebaseUid, anonymous);
        authState->state = AuthStateLoggedIn{user};
        auto me = container.read(meProvider);
        me->login();
        return me;
    }
    std::shared_ptr<MeController> signInAndWait()
    {
        auto me = signIn();
        EXPECT_TRUE(qh::test::waitUntil(
            [&] { return me->state().is<MeAuthenticated>() && !me->state().as<MeAuthenticated>()->isCache; }, 10s))
            << me->state().toString();
        return me;
    }

    // ---- the local service -------------------------------------------------

    Json send(const QString& path, const Json& body, const QByteArray& method = "POST")
    {
        return service.client().send(path, body, method);
    }
    void hook(const char* path, const Json& body) { service.client().send(QString::fromUtf8(path), body); }
    // How many requests the service received for a path.
    int requestsTo(const std::string& path) { return service.client().requestsTo(path); }
    std::string anonymousIdToken() { return service.client().anonymousIdToken(); }

    static constexpr const char* kMeDetail = "/creator-api/v2/creators/me-detail";

    qh::test::TempHome home;
    qh::test::LocalServiceRun service;
    QString serviceUrl;
    std::shared_ptr<FixedIdTokenSource> tokens = std::make_shared<FixedIdTokenSource>();
    std::shared_ptr<SettableAuthState> authState = std::make_shared<SettableAuthState>();
    std::shared_ptr<core::FakeClock> clock =
        std::make_shared<core::FakeClock>(core::Instant{std::chrono::seconds(1'750'000'000)});
    UserRef user;
    LogCapture logs;
    // Last: its instances go before the service, the clock and the home.
    core::ProviderContainer container;
};

} // namespace qh::auth::test
