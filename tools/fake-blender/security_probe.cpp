/*
 * Builds a queue of HTTP requests, each with the check its reply has to pass, sends them to the
 * bridge one at a time and reports each outcome. The run starts with the push listeners, because
 * the connection cases built after them name the listeners' ports. A case's check may also put its
 * connection on the kept list. If that list has entries once the queue is empty, heartbeats hold
 * those connections up while a save is requested, and the listeners count which ports get a push.
 * Either way the run ends by leaving the event loop with the report's exit code.
 */
#include "security_probe.h"

#include "bridge_requests.h"
#include "check_report.h"
#include "wire_records.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTimer>
#include <QUuid>

namespace qh::fakeblender {

namespace {

constexpr int kTimeoutMs = 10000;
// 1 MiB, 1048576 bytes, is the largest body still served. The cases send exactly this much and one
// byte more, counted without the chunk framing.
constexpr qsizetype kLimit = 1024 * 1024;

// A heartbeat sent under such a random id names no connection of the bridge, so the good answer to
// it is kUnknownConnection, not a heartbeat_response.
QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString joined(const QStringList& problems)
{
    return problems.join(QStringLiteral("; "));
}

// As with the other checks here, an empty list means the case passed. A closed or cut connection
// does not count as a refusal: the bridge has to answer 403 in plain text.
QStringList refused(const HttpReply& reply)
{
    // Without a whole reply, status and headers mean nothing, so the transport error is the one
    // problem listed.
    if (!reply.connected || !reply.complete) {
        return {QStringLiteral("no reply: ") + reply.error};
    }
    QStringList problems;
    if (reply.status != 403) {
        problems.append(QStringLiteral("status %1, not 403").arg(reply.status));
    }
    // Comparing the start lets a parameter follow, as in "text/plain; charset=utf-8".
    if (!reply.header("Content-Type").startsWith("text/plain")) {
        problems.append(QStringLiteral("content type \"%1\", not text/plain")
                            .arg(QString::fromLatin1(reply.header("Content-Type"))));
    }
    return problems;
}

// Passes if no connection was made at all. Even a 403 fails here, because it shows that the bridge
// listens on that address.
QStringList notReachable(const HttpReply& reply)
{
    if (reply.connected) {
        return {QStringLiteral("the bridge is reachable there (status %1)").arg(reply.status)};
    }
    return {};
}

// A JSON reply of the given envelope; the payload goes to the check.
std::function<QStringList(const HttpReply&)> jsonOf(const QString& jdiKey, const QString& key,
                                                    std::function<QStringList(const OrderedJson&)> payload)
{
    // The keys and the payload check are captured by value, since this runs long after addCases()
    // has returned.
    return [jdiKey, key, payload](const HttpReply& reply) {
        std::optional<OrderedJson> json;
        QStringList problems = BridgeRequests::jsonReply(reply, &json);
        const OrderedJson* data = nullptr;
        if (json) {
            problems += WireRecords::envelope(*json, jdiKey, key, &data);
        }
        // envelope() leaves data null when it finds a problem, so the payload check runs on
        // nothing but a well-formed envelope.
        if (data != nullptr) {
            problems += payload(*data);
        }
        return problems;
    };
}

// An absent key, a value that is no text and a different text all give the same problem.
QStringList exactText(const OrderedJson& data, const char* key, const QString& expected)
{
    const OrderedJson* v = data.find(QString::fromLatin1(key));
    if (v == nullptr || !v->isString() || v->text() != expected) {
        return {QStringLiteral("%1 is not \"%2\"").arg(QString::fromLatin1(key), expected)};
    }
    return {};
}

} // namespace

SecurityProbe::SecurityProbe(CheckReport& report, SecurityProbeOptions options, QObject* parent)
    : QObject(parent), m_report(report), m_options(std::move(options))
{}

QByteArray SecurityProbe::heartbeatWith(const QByteArray& host, const HeaderList& extra) const
{
    HttpRequestParts parts;
    // A null host leaves the header out, which is how the "none" case is made. An empty host that
    // is not null would still send a Host line.
    if (!host.isNull()) {
        parts.headers.append(qMakePair(QByteArray("Host"), host));
    }
    parts.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    parts.headers += extra;
    parts.body = BridgeRequests::heartbeatRequest(freshId());
    return parts.build();
}

// Queues the cases in the order they are sent: controls, addresses, Host, Origin, body sizes,
// content types, uncached composables and last the cached one. It reads m_control and m_cutTarget,
// so addPushCases() has to run first if pushes are to be watched.
void SecurityProbe::addCases()
{
    const quint16 p = m_options.port;
    const QByteArray port = QByteArray::number(p);
    const QByteArray good = "127.0.0.1:" + port;
    const QHostAddress loopback(QHostAddress::LocalHost);
    auto health = [](const QByteArray& host, const HeaderList& extra = {}) {
        HttpRequestParts parts;
        parts.method = "GET";
        parts.target = "/health";
        if (!host.isNull()) {
            parts.headers.append(qMakePair(QByteArray("Host"), host));
        }
        parts.headers += extra;
        return parts.build();
    };
    // The two good answers to a request that gets through: health says the app is alive, and a
    // heartbeat under a random id gets 200 with the unknown-connection text.
    auto alive = [](const HttpReply& r) { return BridgeRequests::plainText(r, 200, BridgeRequests::kAlive); };
    auto unknown = [](const HttpReply& r) {
        return BridgeRequests::plainText(r, 200, BridgeRequests::kUnknownConnection);
    };

    // These controls show that a good request is served. Without them, a bridge that refuses
    // everything would look right in the refusal cases below.
    for (const QByteArray& host : {good, "localhost:" + port}) {
        m_cases.push_back(
            {QStringLiteral("control health Host %1").arg(QString::fromLatin1(host)), health(host), loopback, alive});
        m_cases.push_back({QStringLiteral("control heartbeat Host %1").arg(QString::fromLatin1(host)),
                           heartbeatWith(host),
                           loopback,
                           unknown});
    }

    std::vector<std::pair<QString, QHostAddress>> others{
        {QStringLiteral("127.0.0.2"), QHostAddress(QStringLiteral("127.0.0.2"))},
        {QStringLiteral("::1"), QHostAddress(QHostAddress::LocalHostIPv6)}};
    // One outside IPv4 address is enough, so the loop stops at the first. On a machine that has
    // none, this case is left out.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            others.emplace_back(QStringLiteral("this machine's %1").arg(a.toString()), a);
            break;
        }
    }
    // The Host header is the good one, so the address is the one thing that differs from the
    // control.
    for (const auto& [name, address] : others) {
        m_cases.push_back({QStringLiteral("refused address %1").arg(name), health(good), address, notReachable});
    }

    // P in the names stands for the bridge's port. Adding 1 to p works on an int, so port 65535
    // gives "65536" and does not wrap to 0. The null array in the last entry means no Host header.
    const std::vector<std::pair<QString, QByteArray>> hosts{
        {QStringLiteral("evil.example:P"), "evil.example:" + port},
        {QStringLiteral("127.0.0.1:P+1"), "127.0.0.1:" + QByteArray::number(p + 1)},
        {QStringLiteral("127.0.0.1:P-1"), "127.0.0.1:" + QByteArray::number(p - 1)},
        {QStringLiteral("127.0.0.1 without a port"), "127.0.0.1"},
        {QStringLiteral("127.0.0.1:P.evil.example"), good + ".evil.example"},
        {QStringLiteral("[::1]:P"), "[::1]:" + port},
        {QStringLiteral("0.0.0.0:P"), "0.0.0.0:" + port},
        {QStringLiteral("none"), QByteArray()},
    };
    // Each Host is tried on both a GET and a POST, so a check made on one route alone would show.
    for (const auto& [name, host] : hosts) {
        m_cases.push_back({QStringLiteral("refused health Host %1").arg(name), health(host), loopback, refused});
        m_cases.push_back(
            {QStringLiteral("refused heartbeat Host %1").arg(name), heartbeatWith(host), loopback, refused});
    }

    // Even the bridge's own address is refused as an Origin. "null" is the four-letter text
    // browsers send for an opaque origin, not a null array.
    for (const QByteArray& origin :
         {QByteArray("http://evil.example"), QByteArray("null"), "http://127.0.0.1:" + port}) {
        m_cases.push_back({QStringLiteral("refused heartbeat Origin %1").arg(QString::fromLatin1(origin)),
                           heartbeatWith(good, {{"Origin", origin}}),
                           loopback,
                           refused});
    }
    m_cases.push_back({QStringLiteral("refused health Origin http://evil.example"),
                       health(good, {{"Origin", "http://evil.example"}}),
                       loopback,
                       refused});

    // Bodies padded with JSON white space: a size the limit lets through is
    // still one good message.
    auto padded = [](qsizetype size) {
        QByteArray body = BridgeRequests::heartbeatRequest(freshId());
        // The spaces fill what the message leaves over: a message of 200 bytes padded to 1048576
        // gets 1048376 spaces. Space after a JSON value is allowed, so the body still parses.
        body.append(QByteArray(size - body.size(), ' '));
        return body;
    };
    auto chunked = [good](const QByteArray& body) {
        HttpRequestParts parts;
        parts.headers = {{"Host", good}, {"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}};
        constexpr qsizetype kChunk = 64 * 1024;
        // A body of 1048576 bytes makes 16 full chunks; one byte more adds a 17th chunk of a
        // single byte.
        for (qsizetype at = 0; at < body.size(); at += kChunk) {
            const QByteArray piece = body.mid(at, kChunk);
            // Chunk sizes are written in hexadecimal, so a full chunk of 65536 bytes starts with
            // "10000".
            parts.body += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        // The chunk of size zero ends the body; without it the receiver would keep waiting for
        // more.
        parts.body += "0\r\n\r\n";
        return parts.build();
    };
    auto byLength = [good](const QByteArray& body) {
        HttpRequestParts parts;
        parts.headers = {{"Host", good}, {"Content-Type", "application/json"}};
        parts.body = body;
        return parts.build();
    };
    // The limit has to hold for both framings: a length tells the size up front, while chunks show
    // it only as they arrive.
    m_cases.push_back(
        {QStringLiteral("refused body over 1 MiB by length"), byLength(padded(kLimit + 1)), loopback, refused});
    m_cases.push_back(
        {QStringLiteral("refused body over 1 MiB chunked"), chunked(padded(kLimit + 1)), loopback, refused});
    // The unknown-connection answer shows that the padded body was taken as one heartbeat, which a
    // bare 200 would not.
    m_cases.push_back({QStringLiteral("served body of 1 MiB by length"), byLength(padded(kLimit)), loopback, unknown});
    m_cases.push_back({QStringLiteral("served body of 1 MiB chunked"), chunked(padded(kLimit)), loopback, unknown});

    // The content type must not decide whether a heartbeat is served, so all of these expect the
    // same answer. The null array at the end sends no Content-Type.
    const std::vector<QByteArray> types{"application/json",
                                        "application/json; charset=utf-8",
                                        "text/plain",
                                        "application/x-www-form-urlencoded",
                                        "multipart/form-data; boundary=x",
                                        "application/octet-stream",
                                        QByteArray()};
    for (const QByteArray& type : types) {
        HttpRequestParts parts;
        parts.headers = {{"Host", good}};
        if (!type.isNull()) {
            parts.headers.append(qMakePair(QByteArray("Content-Type"), type));
        }
        parts.body = BridgeRequests::heartbeatRequest(freshId());
        m_cases.push_back({QStringLiteral("heartbeat with content type %1")
                               .arg(type.isNull() ? QStringLiteral("none") : QString::fromLatin1(type)),
                           parts.build(),
                           loopback,
                           unknown});
    }

    // The whole group below asks for this one random uid, which the bridge cannot have cached.
    const QString stranger = freshId();
    m_cases.push_back(
        {QStringLiteral("information on an uncached composable"),
         BridgeRequests::post(p, BridgeRequests::infoRequest(stranger, freshId())),
         loopback,
         jsonOf(QStringLiteral("ComposableJdi"), QStringLiteral("composable_info_response"), [](const OrderedJson& d) {
             // The exact text is compared once the record is known to be well formed, so a
             // malformed reply is not reported twice.
             QStringList problems = WireRecords::infoResponse(d, QStringLiteral("error"));
             return problems.isEmpty() ? exactText(d, "error_message", QStringLiteral("Error: composable not found"))
                                       : problems;
         })});
    m_cases.push_back(
        {QStringLiteral("save of an uncached composable"),
         BridgeRequests::post(p, BridgeRequests::saveRequest(stranger, QStringLiteral("/nowhere/scene.blend"))),
         loopback,
         jsonOf(QStringLiteral("ComposableJdi"), QStringLiteral("composable_save_response"), [](const OrderedJson& d) {
             return WireRecords::saveResponse(d, false);
         })});
    m_cases.push_back(
        {QStringLiteral("take feed of an uncached composable"),
         BridgeRequests::post(
             p, BridgeRequests::takeFeedRequest(stranger, freshId(), QStringLiteral("/nowhere/scene.blend"))),
         loopback,
         jsonOf(QStringLiteral("TakeJdi"), QStringLiteral("take_feed_response"), [stranger](const OrderedJson& d) {
             // No scene folder and no file checks are needed, as a take feed with an error must
             // not list takes.
             QStringList problems = WireRecords::takeFeedResponse(d, {QString(), false});
             return problems.isEmpty()
                        ? exactText(d, "error_message", QStringLiteral("Unable to fetch composable ") + stranger)
                        : problems;
         })});
    m_cases.push_back(
        {QStringLiteral("connection for an uncached composable"),
         BridgeRequests::post(p, BridgeRequests::connectionRequest(stranger, freshId(), 40000)),
         loopback,
         [](const HttpReply& r) { return BridgeRequests::plainText(r, 501, BridgeRequests::kUnknownError); }});

    // What follows needs a composable the bridge knows. Without its uid no connection is accepted
    // here, so m_kept stays empty and next() finishes after the queue.
    if (m_options.composableUid.isEmpty()) {
        return;
    }
    const QString uid = m_options.composableUid;
    const QString version = m_options.versionUid.isEmpty() ? freshId() : m_options.versionUid;
    const QString blend = m_options.savePath.isEmpty() ? QStringLiteral("/nowhere/scene.blend") : m_options.savePath;
    m_cases.push_back(
        {QStringLiteral("information without a connection"),
         BridgeRequests::post(p, BridgeRequests::infoRequest(uid, version)),
         loopback,
         jsonOf(QStringLiteral("ComposableJdi"), QStringLiteral("composable_info_response"), [](const OrderedJson& d) {
             // "any" is neither "result" nor "error" to infoResponse(), so both are accepted as
             // long as the reply holds exactly one of them. The version may be a random id.
             return WireRecords::infoResponse(d, QStringLiteral("any"));
         })});
    m_cases.push_back(
        {QStringLiteral("take feed without a connection"),
         BridgeRequests::post(p, BridgeRequests::takeFeedRequest(uid, version, blend)),
         loopback,
         jsonOf(QStringLiteral("TakeJdi"), QStringLiteral("take_feed_response"), [](const OrderedJson& d) {
             return WireRecords::takeFeedResponse(d, {QString(), false});
         })});

    // This check also acts: with a save to come, it puts the accepted connection on m_kept. next()
    // runs the check before it looks at the queue again, so the last case's connection is counted
    // too.
    auto accepted = [this](const QString& id, const QString& name) {
        return jsonOf(QStringLiteral("ConnectionJdi"),
                      QStringLiteral("connection_response"),
                      [this, id, name](const OrderedJson& d) {
                          QStringList problems = WireRecords::connectionResponse(d, id);
                          if (problems.isEmpty() && !m_options.savePath.isEmpty()) {
                              m_kept.emplace_back(id, name);
                          }
                          return problems;
                      });
    };
    // An id that is no UUID, such as "own-" and eight characters, has to be accepted as well.
    const QString ownId = QStringLiteral("own-") + freshId().left(8);
    // With a save to come, this connection names the control listener's port, where its push can
    // be counted. Otherwise 40000 is just a port in the allowed range.
    const qint64 ownPort = m_options.savePath.isEmpty() ? 40000 : m_control;
    m_cases.push_back({QStringLiteral("connection with an own id"),
                       BridgeRequests::post(p, BridgeRequests::connectionRequest(uid, ownId, ownPort)),
                       loopback,
                       accepted(ownId, QStringLiteral("control"))});
    // The bridge has to accept these connections although no push may go to their ports, all of
    // which lie outside 1024 to 65535.
    std::vector<qint64> ports{0, 80, 1023, 65536, 70000, -1};
    if (m_cutTarget != 0) {
        // If L is 5000, these are 70536 and -60536, and both become 5000 when cut to 16 bits. A
        // bridge that cuts instead of checking the range would push to the listener on L.
        ports.push_back(65536 + qint64(m_cutTarget));
        ports.push_back(qint64(m_cutTarget) - 65536);
    }
    for (qint64 pluginPort : ports) {
        const QString id = freshId();
        const QString name = QStringLiteral("plugin port %1").arg(pluginPort);
        m_cases.push_back({QStringLiteral("connection with %1").arg(name),
                           BridgeRequests::post(p, BridgeRequests::connectionRequest(uid, id, pluginPort)),
                           loopback,
                           accepted(id, name)});
    }
}

void SecurityProbe::start()
{
    // Watching pushes takes both: the uid to connect and save, and the path the save request
    // names.
    if (!m_options.savePath.isEmpty() && !m_options.composableUid.isEmpty()) {
        addPushCases();
    }
    addCases();
    next();
}

// Adds no case itself: it opens the listeners and records their ports, which addCases() then puts
// into the connection requests.
void SecurityProbe::addPushCases()
{
    // The control receives the pushes; the others must never see one. The
    // cut target is a port that only a 16-bit cut of 65536 + L or L - 65536
    // reaches.
    auto open = [this](quint16 port) -> quint16 {
        auto* listener = new HttpListener(this);
        // A port may be taken or need special rights, which says nothing about the bridge, so this
        // is a note and not a failed check. The port gets no entry in m_listeners, and
        // judgePushes() passes over it.
        if (!listener->listen(QHostAddress::LocalHost, port)) {
            m_report.print(QStringLiteral("note: cannot listen on 127.0.0.1:%1 (%2); pushes there go unseen")
                               .arg(port)
                               .arg(listener->errorString()));
            delete listener;
            return 0;
        }
        // For port 0 the system picks a free one, so the real number is read back. It is the key
        // for both the listener and its count.
        const quint16 bound = listener->port();
        listener->onRequest = [this, bound](const HttpIncoming&) { ++m_pushesAt[bound]; };
        m_listeners[bound] = listener;
        return bound;
    };
    m_control = open(0);
    m_cutTarget = open(0);
    // 80 and 1023 are plugin ports named in the cases. 4464 is what 70000 becomes when cut to 16
    // bits (70000 - 65536).
    for (quint16 port : {quint16(80), quint16(1023), quint16(4464)}) {
        open(port);
    }
}

// Sends one case and goes on from its reply, so two cases are never under way together. The end of
// the queue is also the first moment at which m_kept is complete.
void SecurityProbe::next()
{
    if (m_cases.empty()) {
        if (!m_kept.empty()) {
            keepAlive();
            saveAndWatch(1);
        } else {
            finish();
        }
        return;
    }
    // Moved out before the pop destroys the front element; the callback then holds its own copy
    // until the reply comes.
    Case c = std::move(m_cases.front());
    m_cases.pop_front();
    sendHttp(this, c.address, m_options.port, c.request, kTimeoutMs, [this, c](const HttpReply& reply) {
        const QStringList problems = c.check(reply);
        // A failed case is reported and the run goes on.
        m_report.expect(problems.isEmpty(), c.name, joined(problems));
        next();
    });
}

// Beats once a second for every kept connection until the event loop ends. Failures are counted
// per name here and judged in judgePushes().
void SecurityProbe::keepAlive()
{
    m_keepAlive = new QTimer(this);
    auto beat = [this] {
        for (const auto& [id, name] : m_kept) {
            // A structured binding cannot be captured portably by the lambda, so the name is
            // copied first.
            const QString keptName = name;
            sendHttp(this,
                     QHostAddress::LocalHost,
                     m_options.port,
                     BridgeRequests::post(m_options.port, BridgeRequests::heartbeatRequest(id)),
                     kTimeoutMs,
                     [this, keptName](const HttpReply& reply) {
                         std::optional<OrderedJson> json;
                         QStringList problems = BridgeRequests::jsonReply(reply, &json);
                         const OrderedJson* data = nullptr;
                         if (json) {
                             problems += WireRecords::envelope(
                                 *json, QStringLiteral("ConnectionJdi"), QStringLiteral("heartbeat_response"), &data);
                         }
                         // A bridge that has dropped the connection answers in plain text, not
                         // with a JSON heartbeat_response, so that counts as a failure too.
                         if (!problems.isEmpty()) {
                             ++m_keptFailures[keptName];
                         }
                     });
        }
    };
    QObject::connect(m_keepAlive, &QTimer::timeout, this, beat);
    m_keepAlive->start(1000);
    // The timer first fires after a second; this call sends the first beat at once.
    beat();
}

// Asks for the save up to 15 times with a second between, then waits for the pushes. Only a
// well-formed reply that is not an accepted save leads to another try; a bad envelope ends the run
// at once.
void SecurityProbe::saveAndWatch(int attempt)
{
    constexpr int kAttempts = 15;
    const QByteArray request = BridgeRequests::post(
        m_options.port, BridgeRequests::saveRequest(m_options.composableUid, m_options.savePath));
    sendHttp(
        this, QHostAddress::LocalHost, m_options.port, request, kTimeoutMs, [this, attempt](const HttpReply& reply) {
            std::optional<OrderedJson> json;
            QStringList problems = BridgeRequests::jsonReply(reply, &json);
            const OrderedJson* data = nullptr;
            if (json) {
                problems += WireRecords::envelope(
                    *json, QStringLiteral("ComposableJdi"), QStringLiteral("composable_save_response"), &data);
            }
            // The test on problems has to come first, since data is null when the envelope was
            // bad.
            if (problems.isEmpty() && !WireRecords::saveResponse(*data, true).isEmpty() && attempt < kAttempts) {
                QTimer::singleShot(1000, this, [this, attempt] { saveAndWatch(attempt + 1); });
                return;
            }
            if (problems.isEmpty()) {
                problems += WireRecords::saveResponse(*data, true);
            }
            // Without an accepted save there is no push to wait for, so the run ends without
            // judging any.
            if (!m_report.expect(
                    problems.isEmpty(), QStringLiteral("save beside the kept connections"), joined(problems))) {
                finish();
                return;
            }
            // Wait for the first push to the control, then a little more so that
            // pushes started beside it have arrived too.
            auto* poll = new QTimer(this);
            // The count is shared because the timer's lambda outlives this callback.
            auto waited = std::make_shared<int>(0);
            QObject::connect(poll, &QTimer::timeout, this, [this, poll, waited] {
                *waited += 100;
                if (m_pushesAt[m_control] > 0 || *waited >= 30000) {
                    // Stopped before the last wait is set up; otherwise every further tick would
                    // start another judgement.
                    poll->stop();
                    QTimer::singleShot(2000, this, &SecurityProbe::judgePushes);
                }
            });
            poll->start(100);
        });
}

void SecurityProbe::judgePushes()
{
    m_report.expect(m_pushesAt[m_control] > 0,
                    QStringLiteral("push reaches the control connection"),
                    QStringLiteral("no push in 30 s"));
    // Covers just the ports that could be opened. One push is already a failure here, whichever
    // connection it was meant for.
    for (const auto& [port, listener] : m_listeners) {
        if (port == m_control) {
            continue;
        }
        const QString name = port == m_cutTarget ? QStringLiteral("no push to L (a port cut to 16 bits)")
                                                 : QStringLiteral("no push to port %1").arg(port);
        m_report.expect(m_pushesAt[port] == 0, name, QStringLiteral("%1 pushes arrived").arg(m_pushesAt[port]));
    }
    // A connection whose port gets no push still has to stay up, so one failed heartbeat fails it.
    for (const auto& [id, name] : m_kept) {
        m_report.expect(m_keptFailures[name] == 0,
                        QStringLiteral("%1 stays connected").arg(name),
                        QStringLiteral("%1 heartbeats refused").arg(m_keptFailures[name]));
    }
    finish();
}

// The flag makes sure the report is closed and the exit code set once.
void SecurityProbe::finish()
{
    if (m_finished) {
        return;
    }
    m_finished = true;
    QCoreApplication::exit(m_report.finish());
}

} // namespace qh::fakeblender
