#pragma once
// The GraphQL client: requests pass through failure wrapping, request
// control (one open stream per request id or request), the __typename
// rewrite, the fetch policy against the normalised cache, the authorisation
// link and the HTTP link. Responses arrive through the event loop only,
// never from inside request() or listen().

#include "backend/graphql/auth_link.h"
#include "backend/graphql/http_link.h"
#include "backend/graphql/operation.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <deque>
#include <map>
#include <memory>

class QNetworkReply;

namespace qh::backend::graphql {

class GraphqlClient;
class NormalizedCache;

// The responses of one request. It stays open until it is closed or its last
// owner lets it go; a later request with the same key while it is open runs
// again into this same stream. When the request's time limit passes without a
// response, a time-out is put into the stream and the count starts again; the
// request keeps running, so a late answer still arrives (and is cached).
class ResponseStream : public QObject {
    Q_OBJECT
public:
    ~ResponseStream() override;

    const OperationRequest& request() const { return m_request; }
    bool isOpen() const { return m_open; }

    // Becomes a listener: a request with executeOnListen runs now, once.
    void listen();
    // The next response, waiting for it when none is queued (listening
    // first). Throws ResponseTimeout when the time-out is next in the stream
    // (the stream stays open: the next call waits for what follows), and
    // std::logic_error once the stream is closed with nothing left.
    // The stream must outlive the wait.
    QCoro::Task<OperationResponse> next();
    // Stops the current run and the stream; queued responses can still be read.
    void close();

Q_SIGNALS:
    void responseReceived(const qh::backend::graphql::OperationResponse& response);
    // Something changed for next(): a response or a time-out was queued, or the stream closed.
    void changed();

private:
    friend class GraphqlClient;
    ResponseStream(std::shared_ptr<GraphqlClient> client, OperationRequest request);
    void start();
    void deliver(OperationResponse response, int generation);
    void restartTimer();

    // A response, or (empty) the time limit passing without one.
    struct Event {
        std::optional<OperationResponse> response;
    };

    std::shared_ptr<GraphqlClient> m_client;
    OperationRequest m_request;
    std::deque<Event> m_queue;
    bool m_open = true;
    bool m_listening = false;
    bool m_ran = false;
    int m_generation = 0;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
};

class GraphqlClient : public std::enable_shared_from_this<GraphqlClient> {
public:
    // The cache is shared by every client built over it and must outlive them.
    GraphqlClient(AuthLink authLink, HttpLink httpLink, std::shared_ptr<NormalizedCache> cache);
    GraphqlClient(const GraphqlClient&) = delete;
    GraphqlClient& operator=(const GraphqlClient&) = delete;

    // The stream of a request; the same open stream for the same key.
    std::shared_ptr<ResponseStream> request(const OperationRequest& request);

    NormalizedCache& cache() const { return *m_cache; }
    const HttpLink& httpLink() const { return m_httpLink; }

private:
    friend class ResponseStream;
    static QCoro::Task<void> run(std::shared_ptr<GraphqlClient> self, QPointer<ResponseStream> stream, int generation);
    QCoro::Task<OperationResponse> fetchNetwork(OperationRequest request, QPointer<ResponseStream> stream);
    void forget(const std::string& key, const ResponseStream* stream);

    AuthLink m_authLink;
    HttpLink m_httpLink;
    std::shared_ptr<NormalizedCache> m_cache;
    std::map<std::string, std::weak_ptr<ResponseStream>> m_open;
};

} // namespace qh::backend::graphql
