#include "app_test_support.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <QUrl>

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

void useService(core::ProviderContainer& container, LocalServiceRun& service, const TempHome& home)
{
    useFolders(container, home);
    const std::string token = service.client().anonymousIdToken();
    container.overrideWith(backend::graphql::authTokenSourceProvider,
                           [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                               return std::make_unique<FixedAuthTokenSource>(token);
                           });
    const QUrl endpoint(service.baseUrl() + QStringLiteral("/graphql"));
    container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
        auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
        return std::make_unique<backend::graphql::GqlClientState>(*auth, endpoint,
                                                                  ref.watch(backend::graphql::graphqlCacheProvider));
    });
}

} // namespace qh::test
