#include "app_test_support.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "core/files/folders_provider.h"

#include "support/run_task.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

namespace qh::test {

LogCapture::LogCapture(std::string loggerName) : m_name(std::move(loggerName))
{
    m_previousLevel = core::logging::rootLevel();
    core::logging::setRootLevel(core::LogLevel::all);
    m_id = core::logging::addRootHandler([this](const core::LogRecord& r) {
        if (r.loggerName == m_name) {
            std::lock_guard lock(m_mutex);
            m_records.push_back(r);
        }
    });
}

LogCapture::~LogCapture()
{
    core::logging::removeRootHandler(m_id);
    core::logging::setRootLevel(m_previousLevel);
}

std::vector<core::LogRecord> LogCapture::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

bool LogCapture::contains(core::LogLevel level, const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_records) {
        if (r.level == level && r.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t LogCapture::count() const
{
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

QCoro::Task<std::string> FixedTokenSource::currentIdToken()
{
    co_return std::string(m_token);
}

std::unique_ptr<core::Folders> makeFolders(const TempHome& home)
{
    return std::make_unique<core::Folders>(core::FolderRoots{home.sub("support"), home.sub("cache"),
                                                             home.sub("documents"), home.sub("temp"),
                                                             home.sub("config")});
}

ServiceHarness::ServiceHarness()
    : m_service(std::make_unique<localservice::LocalService>(localservice::ServiceOptions{}))
{
    m_service->start(0);
}

ServiceHarness::~ServiceHarness() = default;

QString ServiceHarness::baseUrl() const
{
    return m_service->baseUrl();
}

core::Json ServiceHarness::post(const QString& path, const core::Json& body)
{
    auto call = [](QNetworkAccessManager* nam, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(nam->post(req, bytes));
        co_await reply.get();
        co_return reply->readAll();
    };
    const QByteArray answer = runTask(call(&m_network, QUrl(baseUrl() + path), QByteArray::fromStdString(body.dump())));
    return core::Json::parse(answer.begin(), answer.end(), nullptr, false);
}

core::Json ServiceHarness::get(const QString& path)
{
    auto call = [](QNetworkAccessManager* nam, QUrl url) -> QCoro::Task<QByteArray> {
        std::unique_ptr<QNetworkReply> reply(nam->get(QNetworkRequest(url)));
        co_await reply.get();
        co_return reply->readAll();
    };
    const QByteArray answer = runTask(call(&m_network, QUrl(baseUrl() + path)));
    return core::Json::parse(answer.begin(), answer.end(), nullptr, false);
}

std::string ServiceHarness::anonymousToken()
{
    return post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                {{"returnSecureToken", true}})
        .value("idToken", std::string());
}

void ServiceHarness::failNext(const std::string& path, int status, int count, const std::string& body)
{
    core::Json hook = {{"path", path}, {"status", status}, {"count", count}};
    if (!body.empty()) {
        hook["body"] = body;
        hook["content_type"] = "text/plain";
    }
    post(QStringLiteral("/_test/fail-next"), hook);
}

void useService(core::ProviderContainer& container, ServiceHarness& service, const TempHome& home)
{
    container.overrideWith(core::foldersProvider, [&home](core::Ref&) { return makeFolders(home); });
    const std::string token = service.anonymousToken();
    container.overrideWith(backend::graphql::authTokenSourceProvider,
                           [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                               return std::make_unique<FixedTokenSource>(token);
                           });
    const QUrl endpoint(service.baseUrl() + QStringLiteral("/graphql"));
    container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
        auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
        return std::make_unique<backend::graphql::GqlClientState>(*auth, endpoint,
                                                                  ref.watch(backend::graphql::graphqlCacheProvider));
    });
}

} // namespace qh::test
