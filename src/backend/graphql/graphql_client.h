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

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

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
    // first); a reader that waits gets the next event even when another
    // reader waiting with it gets it too. Throws ResponseTimeout when the time-out is next in the stream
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

    // One request id may be held by several owners at once (a feed page
    // asked for again while it loads), and each of them waits in next(). An
    // event therefore is not simply taken off a queue: every reader that was
    // waiting when it came gets it, and one that finds events nobody took yet
    // reads the first of them. Events are numbered; the front ones go once no
    // reader can still want them.
    void push(Event event);
    void dropReadEvents();
    std::uint64_t endOfEvents() const { return m_firstEvent + m_events.size(); }

    std::shared_ptr<GraphqlClient> m_client;
    OperationRequest m_request;
    std::deque<Event> m_events;
    std::uint64_t m_firstEvent = 0;      // the number of m_events.front()
    std::uint64_t m_firstUnread = 0;     // the first event no reader took
    std::multiset<std::uint64_t> m_waits; // the event each waiting reader waits for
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
