/*
 * Runs GraphQL operations and hands their results to streams. request() finds or makes the stream
 * of a key, start() spawns run(), and run() tries the cache, then fetchNetwork(), and gives each
 * result to deliver(), which queues it for next() and emits signals. Each run carries the
 * generation number it started with; a restart or close() raises the number, and a run that finds
 * a different one ends without delivering. Streams own their client, while the client holds them
 * weakly.
 */
#include "backend/graphql/graphql_client.h"

#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/typename_injector.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QNetworkReply>

#include <QCoroSignal>
#include <QCoroTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qh::backend::graphql {

QH_LOGGER("graphql_client");

namespace {

// Failures travel as ordinary responses. They carry no data and name no source, so run() delivers
// them like an answer but does not cache them.
OperationResponse linkErrorResponse(LinkError::Kind kind, const std::string& message, std::exception_ptr cause,
                                    std::optional<int> status = std::nullopt)
{
    OperationResponse r;
    r.linkError = LinkError{kind, message, status, std::move(cause)};
    r.dataSource = DataSource::none;
    return r;
}

// Policies that skip reading the cache still store the network answer; noCache alone does not.
bool writesCache(FetchPolicy policy)
{
    return policy != FetchPolicy::noCache;
}

} // namespace

// --- ResponseStream ---------------------------------------------------------

ResponseStream::ResponseStream(std::shared_ptr<GraphqlClient> client, OperationRequest request)
    : m_client(std::move(client)), m_request(std::move(request))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The request goes on: a late answer still reaches the stream and the
        // cache, and the service may still be carrying out a slow mutation.
        logger.fine("no answer to " + m_request.operationName + " within "
                       + std::to_string(m_request.responseTimeout->count()) + " ms");
        // A holder that stopped reading must not pile up one time-out per period.
        const bool unreadTimeout = m_firstUnread < endOfEvents() && !m_events.back().response;
        if (!unreadTimeout) {
            push(Event{});
        }
        restartTimer();
        Q_EMIT changed();
    });
}

ResponseStream::~ResponseStream()
{
    if (m_reply) {
        m_reply->abort();
    }
    m_client->forget(m_request.streamKey(), this);
}

void ResponseStream::listen()
{
    // Further calls change nothing, so next() can call this each time.
    if (m_listening || !m_open) {
        return;
    }
    m_listening = true;
    restartTimer();
    if (m_request.executeOnListen && !m_ran) {
        start();
    }
}

void ResponseStream::start()
{
    // Raising the generation makes any earlier run stale, even one that has no reply yet because
    // it still waits for the token.
    m_ran = true;
    ++m_generation;
    if (m_reply) {
        // The new run replaces the old one. The old reply is aborted from the
        // event loop, never inside this call: its finished signal resumes the
        // old run's coroutines, which must not run (and end) inside a start
        // that a view's constructor may be making.
        QPointer<QNetworkReply> old = std::exchange(m_reply, nullptr);
        QMetaObject::invokeMethod(
            old.data(),
            [old] {
                if (old) {
                    old->abort();
                }
            },
            Qt::QueuedConnection);
    }
    // The run shares ownership of the client but only watches the stream, so a running request
    // does not keep an abandoned stream alive.
    core::spawn(GraphqlClient::run(m_client, QPointer<ResponseStream>(this), m_generation), "graphql request", logger);
}

void ResponseStream::restartTimer()
{
    // Starting a running QTimer begins its count again, so the limit is measured from the latest
    // event. Without a listener no time-outs are produced.
    if (m_request.responseTimeout && m_open && m_listening) {
        m_timer.start(*m_request.responseTimeout);
    }
}

void ResponseStream::deliver(OperationResponse response, int generation)
{
    // If run 1 is replaced by run 2, a late response of run 1 arrives with generation 1 against 2
    // and is dropped.
    if (!m_open || generation != m_generation) {
        return;
    }
    push(Event{response});
    restartTimer();
    // A listener may let the stream go from inside its slot.
    QPointer<ResponseStream> self(this);
    Q_EMIT responseReceived(response);
    if (self) {
        Q_EMIT changed();
    }
}

void ResponseStream::close()
{
    if (!m_open) {
        return;
    }
    // The state changes before the abort because abort() emits finished at once, which can resume
    // run() inside this call; it then sees a stale generation and ends. The last signal wakes
    // waiting readers, which find the stream closed.
    m_open = false;
    ++m_generation;
    m_timer.stop();
    if (m_reply) {
        m_reply->abort();
    }
    m_client->forget(m_request.streamKey(), this);
    Q_EMIT changed();
}

void ResponseStream::push(Event event)
{
    m_events.push_back(std::move(event));
}

void ResponseStream::dropReadEvents()
{
    // The set is sorted, so its first element is the oldest event still waited for. With
    // m_firstUnread 5 and waits {4, 5}, event 4 stays until its reader has copied it.
    const std::uint64_t keepFrom = m_waits.empty() ? m_firstUnread : std::min(m_firstUnread, *m_waits.begin());
    while (m_firstEvent < keepFrom && !m_events.empty()) {
        m_events.pop_front();
        ++m_firstEvent;
    }
}

QCoro::Task<OperationResponse> ResponseStream::next()
{
    listen();
    // Fixed before any wait, so two readers that arrive at an empty queue want the same number and
    // both get that event.
    const std::uint64_t wanted = m_firstUnread;
    Event event;
    if (wanted == endOfEvents()) {
        if (!m_open) {
            throw std::logic_error("the response stream of " + m_request.operationName + " is closed");
        }
        // Unregistered on every way out, the frame being dropped mid-wait included.
        struct Wait {
            // The set dies with the stream, so the iterator may be used only while the stream
            // exists.
            QPointer<ResponseStream> stream;
            std::multiset<std::uint64_t>::iterator at;
            ~Wait()
            {
                if (stream) {
                    stream->m_waits.erase(at);
                    stream->dropReadEvents();
                }
            }
        };
        // Multiset iterators survive other insertions and removals, so each reader can erase its
        // own entry even when several wait for the same number.
        const Wait wait{QPointer<ResponseStream>(this), m_waits.insert(wanted)};
        // changed() does not promise a new event: it also follows a time-out that was not queued,
        // and closing. Hence the check after each wake-up.
        while (endOfEvents() <= wanted && m_open) {
            co_await qCoro(this, &ResponseStream::changed);
        }
        // An event queued before the close is still handed out; only a reader left with nothing
        // gets the exception.
        if (endOfEvents() <= wanted) {
            throw std::logic_error("the response stream of " + m_request.operationName + " is closed");
        }
        // Read while still registered: another reader may have moved past it.
        event = m_events[static_cast<std::size_t>(wanted - m_firstEvent)];
    } else {
        // Subtracting the number of the front event gives the position: with m_firstEvent 3, event
        // 5 is at index 2. This path does not suspend before reading, so it needs no registration.
        event = m_events[static_cast<std::size_t>(wanted - m_firstEvent)];
    }
    // Must not move backwards: if this reader waited for 4 while another already took 4 and 5, the
    // mark stays at 6 rather than falling to 5.
    m_firstUnread = std::max(m_firstUnread, wanted + 1);
    dropReadEvents();
    if (!event.response) {
        throw ResponseTimeout(*m_request.responseTimeout);
    }
    // The event is this reader's own copy, so moving out of it takes nothing from other readers.
    co_return std::move(*event.response);
}

// --- GraphqlClient ----------------------------------------------------------

GraphqlClient::GraphqlClient(AuthLink authLink, HttpLink httpLink, std::shared_ptr<NormalizedCache> cache)
    : m_authLink(std::move(authLink)), m_httpLink(std::move(httpLink)), m_cache(std::move(cache))
{
}

// The client must be held by a shared_ptr, since a new stream takes ownership through
// shared_from_this().
std::shared_ptr<ResponseStream> GraphqlClient::request(const OperationRequest& request)
{
    const std::string key = request.streamKey();
    if (auto it = m_open.find(key); it != m_open.end()) {
        if (auto existing = it->second.lock(); existing && existing->isOpen()) {
            existing->m_request = request;
            // A stream that is already listened to runs at once, as listen() would return early.
            // Otherwise clearing m_ran lets the first listen() start the new request.
            if (existing->m_listening || !request.executeOnListen) {
                existing->start();
            } else {
                existing->m_ran = false;
            }
            return existing;
        }
    }
    std::shared_ptr<ResponseStream> stream(new ResponseStream(shared_from_this(), request));
    // Stored weakly: the stream owns the client, so a strong pointer here would form a cycle and
    // neither would be freed.
    m_open[key] = stream;
    if (!request.executeOnListen) {
        stream->start();
    }
    return stream;
}

void GraphqlClient::forget(const std::string& key, const ResponseStream* stream)
{
    auto it = m_open.find(key);
    if (it == m_open.end()) {
        return;
    }
    auto current = it->second.lock();
    // In a stream's destructor its weak pointer has already expired, so the entry goes. If a newer
    // live stream has taken the key, the entry stays.
    if (!current || current.get() == stream) {
        m_open.erase(it);
    }
}

// Static, with the client passed as a shared_ptr, so the client lives until the run ends even
// after a rebuild has replaced it.
QCoro::Task<void> GraphqlClient::run(std::shared_ptr<GraphqlClient> self, QPointer<ResponseStream> stream, int generation)
{
    // Answers go out through the event loop, never from inside request().
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!stream || stream->m_generation != generation) {
        co_return;
    }
    // A copy, because the stream may vanish or be given another request while this run is
    // suspended.
    const OperationRequest request = stream->m_request;
    const FetchPolicy policy = request.effectiveFetchPolicy();

    if (policy == FetchPolicy::cacheFirst || policy == FetchPolicy::cacheAndNetwork) {
        std::optional<core::Json> cached;
        try {
            cached = self->m_cache->readQuery(request);
            if (cached && request.parseData) {
                request.parseData(*cached);
            }
        } catch (const std::exception& e) {
            // A cached answer that no longer forms the record is no answer.
            logger.fine("cached " + request.operationName + " unusable: " + e.what());
            cached.reset();
        }
        if (cached) {
            OperationResponse r;
            r.data = std::move(*cached);
            r.dataSource = DataSource::cache;
            stream->deliver(std::move(r), generation);
            // Delivery runs listeners, which may have released, closed or restarted the stream, so
            // both checks are repeated before going to the network.
            if (policy == FetchPolicy::cacheFirst || !stream || stream->m_generation != generation) {
                co_return;
            }
        }
    }

    auto fetch = self->fetchNetwork(request, stream);
    OperationResponse response = co_await std::move(fetch);
    // A replaced run stops here, before the cache write, so its answer is not stored.
    if (!stream || stream->m_generation != generation) {
        co_return;
    }
    if (response.data && response.dataSource == DataSource::network && writesCache(policy)) {
        try {
            // Written before delivery, so a listener that reads the cache in its slot already
            // finds this answer.
            self->m_cache->writeQuery(request, *response.data);
        } catch (const std::exception& e) {
            // The answer is still good; only the next start misses it.
            logger.severe("cannot cache " + request.operationName + ": " + e.what());
        }
    }
    stream->deliver(std::move(response), generation);
}

// The parameters are copies held in the coroutine frame. The client itself is kept alive by run(),
// which awaits this call.
QCoro::Task<OperationResponse> GraphqlClient::fetchNetwork(OperationRequest request, QPointer<ResponseStream> stream)
{
    LinkRequest link;
    link.operationName = request.operationName;
    try {
        link.document = addTypenames(request.document);
        link.variablesJson = request.variables.dump();
    } catch (const std::exception& e) {
        co_return linkErrorResponse(LinkError::Kind::parse, e.what(), std::current_exception());
    }

    try {
        auto transformed = m_authLink.transform(std::move(link));
        link = co_await std::move(transformed);
    } catch (const std::exception& e) {
        co_return linkErrorResponse(LinkError::Kind::token, std::string("cannot get the ID token: ") + e.what(),
                                    std::current_exception());
    }
    // Fetching the token may take a while; a stream closed meanwhile sends no HTTP request.
    if (!stream || !stream->isOpen()) {
        co_return linkErrorResponse(LinkError::Kind::network, "request closed", nullptr);
    }

    HttpAnswer answer;
    try {
        // The reply is stored as soon as the link reports it, so close() or a restart can abort
        // the transfer while it runs.
        auto sent = m_httpLink.send(std::move(link), [stream](QNetworkReply* reply) {
            if (stream) {
                stream->m_reply = reply;
            }
        });
        answer = co_await std::move(sent);
    } catch (const LinkFailure& e) {
        // Caught ahead of the general handler, which would report a plain network error without
        // the HTTP status.
        co_return linkErrorResponse(e.kind(), e.what(), std::current_exception(), e.httpStatus());
    } catch (const std::exception& e) {
        co_return linkErrorResponse(LinkError::Kind::network, e.what(), std::current_exception());
    }

    OperationResponse response;
    response.graphqlErrors = std::move(answer.errors);
    response.dataSource = DataSource::network;
    // With null data the response carries only the GraphQL errors, and run() caches nothing.
    // Otherwise data and errors can both be set.
    if (!answer.data.is_null()) {
        try {
            // The parser serves only as a test here: what is delivered and cached is the JSON
            // itself.
            if (request.parseData) {
                request.parseData(answer.data);
            }
        } catch (const std::exception& e) {
            co_return linkErrorResponse(LinkError::Kind::data,
                                        "the answer to " + request.operationName + " does not form its record: "
                                            + e.what(),
                                        std::current_exception());
        }
        response.data = std::move(answer.data);
    }
    co_return response;
}

} // namespace qh::backend::graphql
