#pragma once
// A provider container wired to the local service and a real cache database
// in a temporary folder, with the auth state, the ID token and the clock in
// the test's hands.

#include "auth/me_controller.h"
#include "auth/workspace_state_controller.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/logger.h"
#include "entity/session_scope.h"
#include "core/provider.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "local_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qh::auth::test {

using namespace std::chrono_literals;
using core::Json;

class StubUser final : public AuthUser {
public:
    StubUser(std::string uid, bool anonymous) : m_uid(std::move(uid)), m_anonymous(anonymous) {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return m_anonymous; }
    QCoro::Task<std::string> idToken(bool) override { co_return std::string("unused"); }

private:
    std::string m_uid;
    bool m_anonymous;
};

class SettableAuthState final : public AuthStateReader {
public:
    AuthState state;
    AuthState current() const override { return state; }
};

class FixedTokenSource final : public backend::IdTokenSource {
public:
    std::optional<std::string> token;
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        std::optional<std::string> copy = token;
        co_return copy;
    }
};

// Keeps every log record published while it lives.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = core::logging::rootLevel();
        core::logging::setRootLevel(core::LogLevel::all);
        m_id = core::logging::addRootHandler([this](const core::LogRecord& r) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(r);
        });
    }
    ~LogCapture()
    {
        core::logging::removeRootHandler(m_id);
        core::logging::setRootLevel(m_previous);
    }
    int count(const std::string& text, core::LogLevel level) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& r : m_records) {
            n += (r.level == level && r.message.find(text) != std::string::npos) ? 1 : 0;
        }
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<core::LogRecord> m_records;
    std::uint64_t m_id = 0;
    core::LogLevel m_previous = core::LogLevel::info;
};

class ProfileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        service->start(0);
        serviceUrl = service->baseUrl();
        tokens->token = creatorIdToken();
        ASSERT_TRUE(tokens->token && !tokens->token->empty());
        wire();
    }

    void wire()
    {
        entity::SessionScope scope;
        scope.addFamily(workspaceStateControllerProvider);
        entity::installSessionScope(container, std::move(scope));
        container.overrideWith(core::foldersProvider, [this](core::Ref&) {
            return std::make_unique<core::Folders>(core::FolderRoots{home.sub("support"), home.sub("cache"),
                                                                     home.sub("docs"), home.sub("tmp"),
                                                                     home.sub("config")});
        });
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            return std::make_unique<ClockView>(clock);
        });
        container.overrideWith(backend::idTokenSourceProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::IdTokenSource> {
                                   return std::make_unique<TokenView>(tokens);
                               });
        auto endpoint = [this](core::Ref&) {
            return std::make_unique<backend::ServiceEndpoint>(backend::ServiceEndpoint{serviceUrl});
        };
        container.overrideWith(backend::creatorApiEndpointProvider, endpoint);
        container.overrideWith(backend::workspaceApiEndpointProvider, endpoint);
        container.overrideWith(authStateReaderProvider, [this](core::Ref&) -> std::unique_ptr<AuthStateReader> {
            return std::make_unique<AuthView>(authState);
        });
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

    Json send(const QString& path, const Json& body, const QByteArray& method = "POST",
              const QByteArray& authorization = {})
    {
        QNetworkRequest request(QUrl(service->baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!authorization.isEmpty()) {
            request.setRawHeader("Authorization", authorization);
        }
        QNetworkReply* reply = nam.sendCustomRequest(request, method,
                                                     method == "GET" ? QByteArray() : QByteArray::fromStdString(body.dump()));
        EXPECT_TRUE(qh::test::waitUntil([&] { return reply->isFinished(); }, 10s));
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    }
    void hook(const char* path, const Json& body) { send(QString::fromUtf8(path), body); }
    // How many requests the service received for a path.
    int requestsTo(const std::string& path)
    {
        const Json log = send(QStringLiteral("/_test/requests"), Json(), "GET");
        const Json& list = log.is_array() ? log : log.value("requests", Json::array());
        int n = 0;
        for (const auto& r : list) {
            n += r.value("path", std::string()) == path ? 1 : 0;
        }
        return n;
    }
    std::string anonymousIdToken()
    {
        const Json anon = send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                               {{"returnSecureToken", true}});
        return anon.value("idToken", std::string());
    }
    std::string creatorIdToken()
    {
        const QByteArray raw = QByteArray::fromStdString(anonymousIdToken());
        auto gql = [&](const std::string& op, const Json& vars) {
            return send(QStringLiteral("/graphql"),
                        {{"query", "mutation " + op + " { __typename }"}, {"operationName", op}, {"variables", vars}},
                        "POST", raw);
        };
        const Json login = gql("CreateLoginToken", Json::object())["data"]["createLoginToken"];
        hook("/_test/confirm-login", {{"token", login["token"]}});
        const Json auth = gql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}});
        const Json signedIn =
            send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
                 {{"token", auth["data"]["generateAuthToken"]["custom_firebase_token"]}, {"returnSecureToken", true}});
        return signedIn.value("idToken", std::string());
    }

    static constexpr const char* kMeDetail = "/creator-api/v2/creators/me-detail";

    qh::test::TempHome home;
    QNetworkAccessManager nam;
    std::unique_ptr<localservice::LocalService> service;
    QString serviceUrl;
    std::shared_ptr<FixedTokenSource> tokens = std::make_shared<FixedTokenSource>();
    std::shared_ptr<SettableAuthState> authState = std::make_shared<SettableAuthState>();
    std::shared_ptr<core::FakeClock> clock =
        std::make_shared<core::FakeClock>(core::Instant{std::chrono::seconds(1'750'000'000)});
    UserRef user;
    LogCapture logs;
    // Last: its instances go before the service, the clock and the home.
    core::ProviderContainer container;

private:
    // The container owns what a factory returns; these hand out the fixture's objects.
    class ClockView final : public core::Clock {
    public:
        explicit ClockView(std::shared_ptr<core::FakeClock> c) : m_c(std::move(c)) {}
        core::Instant now() const override { return m_c->now(); }
        QCoro::Task<void> delay(std::chrono::milliseconds d) override { return m_c->delay(d); }

    private:
        std::shared_ptr<core::FakeClock> m_c;
    };
    class TokenView final : public backend::IdTokenSource {
    public:
        explicit TokenView(std::shared_ptr<FixedTokenSource> t) : m_t(std::move(t)) {}
        QCoro::Task<std::optional<std::string>> idToken() override { return m_t->idToken(); }

    private:
        std::shared_ptr<FixedTokenSource> m_t;
    };
    class AuthView final : public AuthStateReader {
    public:
        explicit AuthView(std::shared_ptr<SettableAuthState> s) : m_s(std::move(s)) {}
        AuthState current() const override { return m_s->current(); }

    private:
        std::shared_ptr<SettableAuthState> m_s;
    };
};

} // namespace qh::auth::test
