#pragma once
// Keeps the GraphQL client of the current auth state: every change of the
// auth state builds a new client with a new link over the one shared cache.
// Operations already running stay on the client they started with; callers
// take client() at each operation.

#include "backend/graphql/auth_token_source.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace qh::backend::graphql {

class GraphqlClient;
class NormalizedCache;

class GqlClientState : public QObject {
    Q_OBJECT
public:
    // The token source and the cache must outlive this holder and its clients.
    GqlClientState(AuthTokenSource& auth, QUrl endpoint, std::shared_ptr<NormalizedCache> cache,
                   QObject* parent = nullptr);
    ~GqlClientState() override;

    std::shared_ptr<GraphqlClient> client() const { return m_client; }
    const QUrl& endpoint() const { return m_endpoint; }

Q_SIGNALS:
    void clientRebuilt();

private:
    void rebuild();

    QPointer<AuthTokenSource> m_auth;
    QUrl m_endpoint;
    std::shared_ptr<NormalizedCache> m_cache;
    std::shared_ptr<QNetworkAccessManager> m_manager;
    // Mutations only: each on a connection of its own, through one manager for the run.
    std::shared_ptr<QNetworkAccessManager> m_mutations;
    std::shared_ptr<GraphqlClient> m_client;
};

} // namespace qh::backend::graphql
