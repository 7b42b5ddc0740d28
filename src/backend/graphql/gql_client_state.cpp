/*
 * Listens to the auth state and swaps in a new client on each change, passing on the same cache
 * and the same two network managers. What differs between clients is the token getter, chosen from
 * the state at the moment of the rebuild.
 */
#include "backend/graphql/gql_client_state.h"

#include "backend/graphql/graphql_client.h"
#include "backend/graphql/normalized_cache.h"
#include "core/logger.h"

#include <QNetworkAccessManager>

namespace qh::backend::graphql {

QH_LOGGER("gql_client_state");

GqlClientState::GqlClientState(AuthTokenSource& auth, QUrl endpoint, std::shared_ptr<NormalizedCache> cache,
                               QObject* parent)
    : QObject(parent), m_auth(&auth), m_endpoint(std::move(endpoint)), m_cache(std::move(cache)),
      m_manager(std::make_shared<QNetworkAccessManager>()), m_mutations(std::make_shared<QNetworkAccessManager>())
{
    // Every request's body is built from the operation; the managers never
    // resend one on their own.
    m_manager->setAutoDeleteReplies(false);
    m_mutations->setAutoDeleteReplies(false);
    connect(&auth, &AuthTokenSource::authStateChanged, this, &GqlClientState::rebuild);
    // Builds the first client, so client() is not null once construction ends.
    rebuild();
}

GqlClientState::~GqlClientState() = default;

void GqlClientState::rebuild()
{
    logger.fine("building gql client");
    // A token source that is gone counts as logged out.
    const AuthStateKind state = m_auth ? m_auth->authState() : AuthStateKind::loggedOut;
    logger.finer(std::string("generating link ") + toString(state));

    AuthLink::TokenGetter getter;
    if (sendsIdToken(state)) {
        // A weak pointer, because running operations can keep an old client alive. The coroutine
        // reads it from the lambda object, which therefore has to live until the fetch ends;
        // AuthLink::transform() holds a copy for that.
        QPointer<AuthTokenSource> source = m_auth;
        getter = [source]() -> QCoro::Task<std::optional<std::string>> {
            if (!source) {
                co_return std::nullopt;
            }
            auto token = source->currentIdToken();
            co_return std::optional<std::string>(co_await std::move(token));
        };
    } else {
        getter = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    }
    HttpLink http(m_manager, m_mutations, m_endpoint);
    logger.finer("link generated");
    m_client = std::make_shared<GraphqlClient>(AuthLink(std::move(getter)), std::move(http), m_cache);
    // Emitted after the swap, so a slot calling client() gets the new one.
    Q_EMIT clientRebuilt();
}

} // namespace qh::backend::graphql
