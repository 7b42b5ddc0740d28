/*
 * Plays the add-on's side of a loopback HTTP conversation with the app's bridge and judges every
 * answer. After the launch checks and a health probe, each step starts in the reply callback of
 * the one before: a heartbeat under a still unknown id, the connection, the composable
 * information, the take feed and, if asked for, a save. A wrong reply is recorded in the shared
 * report, but the chain goes on, so one run shows as many problems as it can. Repeated heartbeats,
 * the watchdog, incoming pushes and signals run beside that chain on the same event loop. finish()
 * closes the report and sets the exit code, after which m_finished makes late replies and pushes
 * fall away.
 */
#include "scene_session.h"

#include "bridge_requests.h"
#include "check_report.h"
#include "wire_records.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

namespace qh::fakeblender {

namespace {

constexpr int kRequestTimeoutMs = 30000;
// Counted from the first health request, not from each retry.
constexpr qint64 kHealthWindowMs = 5000;
// Used when FAKE_BLENDER_PATIENCE gives no other limit.
constexpr double kUnreachableSeconds = 10;
// The bridge must have dropped the silent connection by the end of this wait, since goSilent()
// then expects to be told that the id is unknown.
constexpr qint64 kExpiryWaitMs = 5000;

// An unset variable reads as empty, so it matches none of the values asked for here. The
// comparison is exact: "true" does not count as "1".
bool envIs(const char* name, const char* value)
{
    return qEnvironmentVariable(name) == QLatin1String(value);
}

// Unset, unreadable and negative values all give the fallback. Callers can therefore pass -1 to
// mean "not set" and still accept 0 as a real setting.
double envSeconds(const char* name, double fallback)
{
    bool ok = false;
    const double v = qEnvironmentVariable(name).toDouble(&ok);
    return ok && v >= 0 ? v : fallback;
}

// A manifest value in double quotes, with the writer's escapes undone.
std::optional<QString> quotedValue(const QString& line, const QString& key)
{
    const QString prefix = key + QStringLiteral(": \"");
    // The prefix itself ends in a quote, so a line that stops right after it passes both the start
    // and the end test. The length test demands a second, closing quote.
    if (!line.startsWith(prefix) || !line.endsWith(u'"') || line.size() < prefix.size() + 1) {
        return std::nullopt;
    }
    const QString inner = line.mid(prefix.size(), line.size() - prefix.size() - 1);
    QString out;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'\\' && i + 1 < inner.size()) {
            const QChar e = inner[++i];
            // Only n, t and r turn into control characters. Any other escaped character stands for
            // itself, which covers the quote and the backslash: a\"b becomes a"b.
            out += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e == u'r' ? QChar(u'\r') : e;
        } else if (inner[i] == u'"') {
            // A bare quote inside means the value ended earlier and more text follows, so the line
            // is not one quoted value.
            return std::nullopt;
        } else {
            out += inner[i];
        }
    }
    return out;
}

QString joined(const QStringList& problems)
{
    return problems.join(QStringLiteral("; "));
}

} // namespace

SceneSession::SceneSession(CheckReport& report, const QStringList& arguments, QObject* parent)
    : QObject(parent), m_report(report), m_arguments(arguments)
{
    // Every time in this class is read from this one clock, so contact times and limits can be
    // subtracted from each other.
    m_clock.start();
    const QString expected = qEnvironmentVariable("FAKE_BLENDER_EXPECT_PUSHES");
    if (!expected.isEmpty()) {
        // "a, b,,c" gives a, b and c: empty parts are skipped and blanks around a message are cut.
        // A message that contains a comma cannot be named this way.
        for (const QString& message : expected.split(u',', Qt::SkipEmptyParts)) {
            m_expectedPushes.append(message.trimmed());
        }
    }
}

// Results are gathered with &=, which, unlike &&, still runs the later checks after one has
// failed, so a single run reports every launch problem. Only an unreadable manifest returns early,
// as nothing is left to check then.
bool SceneSession::checkLaunch()
{
    bool good = true;
    // value() gives an empty string when there is no argument, and the check below then fails on
    // the count.
    m_scene = m_arguments.value(0);
    good &= m_report.expect(m_arguments.size() == 1 && QFileInfo(m_scene).isFile(),
                            QStringLiteral("launch arguments"),
                            m_arguments.size() != 1
                                ? QStringLiteral("%1 arguments, not the scene file alone").arg(m_arguments.size())
                                : QStringLiteral("\"%1\" is no file").arg(m_scene));
    m_sceneFolder = QFileInfo(m_scene).absolutePath();

    const QString portText = qEnvironmentVariable("QUORVEL_APP_PORT");
    // toInt() alone would also take a sign or surrounding blanks. Five digits still allow 99999,
    // hence the range test next to the match.
    static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,5}$"));
    const int port = portText.toInt();
    good &= m_report.expect(decimal.match(portText).hasMatch() && port >= 1 && port <= 65535,
                            QStringLiteral("app port"),
                            QStringLiteral("QUORVEL_APP_PORT \"%1\" is not a port in decimal").arg(portText));
    // A number out of range wraps here, 70000 to 4464, but good is already false by then and
    // start() sends nothing to it.
    m_port = quint16(port);

    m_connectionId = qEnvironmentVariable("QUORVEL_APP_CONNECTION_ID");
    // The third group must start with 4 (the version) and the fourth with 8, 9, a or b (the
    // variant). Capital letters pass, braces do not: 32 digits and 4 hyphens make the 36
    // characters.
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"),
        QRegularExpression::CaseInsensitiveOption);
    good &= m_report.expect(
        uuid4.match(m_connectionId).hasMatch(),
        QStringLiteral("connection id"),
        QStringLiteral("QUORVEL_APP_CONNECTION_ID \"%1\" is not a version-4 UUID of 36 characters").arg(m_connectionId));

    QFile manifest(m_sceneFolder + QStringLiteral("/scene.yaml"));
    if (!manifest.open(QIODevice::ReadOnly)) {
        m_report.fail(QStringLiteral("scene manifest"),
                      QStringLiteral("cannot read %1: %2").arg(manifest.fileName(), manifest.errorString()));
        return false;
    }
    // A line feed at the end of the file would yield a fourth, empty element, so the size test
    // below also enforces that there is none. A carriage return before a line feed fails too,
    // because the line then no longer ends in a quote.
    const QStringList lines = QString::fromUtf8(manifest.readAll()).split(u'\n');
    const auto composable = quotedValue(lines.value(0), QStringLiteral("composable_uid"));
    const auto version = quotedValue(lines.value(1), QStringLiteral("version_uid"));
    // The size comes first because lines[2] may only be read when there are three lines. The two
    // value() calls above need no such guard, as they give an empty string past the end.
    const bool shape = lines.size() == 3 && composable && version && lines[2] == QLatin1String("version: \"0.0.1\"");
    good &= m_report.expect(
        shape && !composable->isEmpty() && !version->isEmpty(),
        QStringLiteral("scene manifest"),
        QStringLiteral(
            "%1 is not the three lines composable_uid, version_uid, version \"0.0.1\" (no line feed at the end)")
            .arg(manifest.fileName()));
    // The optionals hold values only when shape is true, so they must not be read outside this
    // branch.
    if (shape) {
        m_composableUid = *composable;
        m_versionUid = *version;
    }
    return good;
}

// Sets up the run and returns at once; the rest happens in callbacks. The time limit is armed
// before the checks, and without one the run lasts until a signal, the watchdog or a failed start
// ends it.
void SceneSession::start()
{
    m_report.print(QStringLiteral("pid %1").arg(QCoreApplication::applicationPid()));
    const double seconds = envSeconds("FAKE_BLENDER_SECONDS", -1);
    // 0 is a valid limit and ends the run on an early pass of the event loop; only the fallback of
    // -1 means no limit.
    if (seconds >= 0) {
        QTimer::singleShot(qint64(seconds * 1000), this, &SceneSession::finish);
    }
    if (!checkLaunch()) {
        // QCoreApplication::exit() has no effect before the event loop runs, so finish() is put
        // off to a pass of the loop instead of being called here.
        QTimer::singleShot(0, this, &SceneSession::finish);
        return;
    }
    m_listener = new HttpListener(this);
    // Port 0 lets the system pick a free one. The listener must be up before connecting, because
    // the connection request tells the bridge this port.
    if (!m_report.expect(m_listener->listen(QHostAddress::LocalHost, 0),
                         QStringLiteral("push listener"),
                         m_listener->errorString())) {
        QTimer::singleShot(0, this, &SceneSession::finish);
        return;
    }
    m_listener->onRequest = [this](const HttpIncoming& push) { onPush(push); };
    // Returns before the watchdog exists: with no requests sent there would be no contact, and the
    // watchdog would end a run that only means to listen.
    if (envIs("FAKE_BLENDER_CONNECT", "0")) {
        return;
    }
    m_watchdog = new QTimer(this);
    QObject::connect(m_watchdog, &QTimer::timeout, this, &SceneSession::watchdog);
    // The limit is polled, so a lost bridge is noticed up to about 250 ms after the patience has
    // run out.
    m_watchdog->start(250);
    health(m_clock.elapsed());
}

// Any complete reply counts as contact, whatever its status or body, because the watchdog asks
// only whether the bridge is there. Pushes do not count, since onPush() leaves m_lastContactMs
// alone.
bool SceneSession::reached(const HttpReply& reply)
{
    if (reply.connected && reply.complete) {
        m_lastContactMs = m_clock.elapsed();
        return true;
    }
    return false;
}

void SceneSession::watchdog()
{
    // The add-on waits out an app that quits and starts again; how long is
    // the run's to choose.
    static const double patience = envSeconds("FAKE_BLENDER_PATIENCE", kUnreachableSeconds);
    // With the default of 10 s and the last contact at 4000 ms, the first tick past 14000 ms ends
    // the run. The pause in goSilent() counts as well: its 5 s fit into the default, but a
    // patience shorter than that can end the run during the silence.
    if (m_clock.elapsed() - m_lastContactMs > qint64(patience * 1000)) {
        m_report.fail(QStringLiteral("bridge"), QStringLiteral("unreachable for %1 s").arg(patience));
        finish();
    }
}

// Sends one request to the bridge and hands the outcome, good or bad, to check. A tracked name
// stays in m_inFlight until then, and finish() reports what is left there as unanswered. Regular
// heartbeats are not tracked, since one may well be under way when the run ends.
void SceneSession::send(const QString& name, const QByteArray& request, std::function<void(const HttpReply&)> check,
                        bool tracked)
{
    if (tracked) {
        m_inFlight.insert(name);
    }
    sendHttp(this,
             QHostAddress::LocalHost,
             m_port,
             request,
             kRequestTimeoutMs,
             [this, name, check, tracked](const HttpReply& reply) {
                 // finish() has already judged the open requests and closed the report, so a late
                 // reply must not add to it.
                 if (m_finished) {
                     return;
                 }
                 if (tracked) {
                     m_inFlight.remove(name);
                 }
                 // Only the contact time matters here; a reply that failed is judged by check.
                 reached(reply);
                 check(reply);
             });
}

// Probes until the bridge answers, for an app that is still starting. startedMs is passed on
// unchanged through the retries, so the window does not move: a try that fails at 4900 ms is
// followed by one more at about 5100 ms, and if that fails too the step has failed.
void SceneSession::health(qint64 startedMs)
{
    sendHttp(this,
             QHostAddress::LocalHost,
             m_port,
             BridgeRequests::getHealth(m_port),
             2000,
             [this, startedMs](const HttpReply& reply) {
                 if (m_finished) {
                     return;
                 }
                 if (!reached(reply)) {
                     if (m_clock.elapsed() - startedMs < kHealthWindowMs) {
                         QTimer::singleShot(200, this, [this, startedMs] { health(startedMs); });
                     } else {
                         // The chain stops here, without heartbeats. With no contact made, the
                         // watchdog then ends the run unless a signal or the time limit comes
                         // first.
                         m_report.fail(QStringLiteral("health"),
                                       QStringLiteral("no answer within 5 s: ") + reply.error);
                     }
                     return;
                 }
                 const QStringList problems = BridgeRequests::plainText(reply, 200, BridgeRequests::kAlive);
                 m_report.expect(problems.isEmpty(), QStringLiteral("health"), joined(problems));
                 preConnectHeartbeat();
             });
}

// Sends a heartbeat with an id the bridge has not been told yet and expects the plain text for an
// unknown connection. It has to come before connectToBridge(), which makes the id known.
void SceneSession::preConnectHeartbeat()
{
    send(QStringLiteral("heartbeat before connecting"),
         BridgeRequests::post(m_port, BridgeRequests::heartbeatRequest(m_connectionId)),
         [this](const HttpReply& reply) {
             const QStringList problems = BridgeRequests::plainText(reply, 200, BridgeRequests::kUnknownConnection);
             m_report.expect(problems.isEmpty(), QStringLiteral("heartbeat before connecting"), joined(problems));
             connectToBridge(QStringLiteral("connection"), [this] {
                 startHeartbeats();
                 information();
             });
         });
}

// Shared by the first connection, the one after a forgotten connection and the one after the
// silence, each with the same id and listener port. next runs even when the reply is wrong, so
// callers can rely on it to go on or to reset their state.
void SceneSession::connectToBridge(const QString& name, std::function<void()> next)
{
    const QByteArray body = BridgeRequests::connectionRequest(m_composableUid, m_connectionId, m_listener->port());
    send(name, BridgeRequests::post(m_port, body), [this, name, next](const HttpReply& reply) {
        std::optional<OrderedJson> json;
        QStringList problems = BridgeRequests::jsonReply(reply, &json);
        const OrderedJson* data = nullptr;
        // Each layer is checked only if the one before gave something to look at: first the JSON,
        // then the envelope, then the record in data. The other reply handlers follow the same
        // pattern, so one broken layer does not lead to reading a null pointer.
        if (json) {
            problems += WireRecords::envelope(
                *json, QStringLiteral("ConnectionJdi"), QStringLiteral("connection_response"), &data);
        }
        if (data != nullptr) {
            problems += WireRecords::connectionResponse(*data, m_connectionId);
        }
        m_report.expect(problems.isEmpty(), name, joined(problems));
        next();
    });
}

void SceneSession::startHeartbeats()
{
    // A repeated call only restarts the timer. The connection to its signal and the planned
    // silence are set up once.
    if (m_heartbeatTimer == nullptr) {
        m_heartbeatTimer = new QTimer(this);
        QObject::connect(m_heartbeatTimer, &QTimer::timeout, this, &SceneSession::heartbeat);
        const double silentAfter = envSeconds("FAKE_BLENDER_SILENT_AFTER", -1);
        if (silentAfter >= 0) {
            QTimer::singleShot(qint64(silentAfter * 1000), this, &SceneSession::goSilent);
        }
    }
    // The interval has a floor of 50 ms: a setting of 0.01 s gives 10 and is raised to 50, while
    // the default of 1 s gives 1000.
    m_heartbeatTimer->start(qMax(50, int(envSeconds("FAKE_BLENDER_HEARTBEAT", 1) * 1000)));
}

// Each heartbeat remembers in sentBefore how many reconnections had been started when it was sent,
// which lets its reply be recognised as outdated.
void SceneSession::heartbeat()
{
    const QString name = QStringLiteral("heartbeat %1").arg(++m_heartbeats);
    send(
        name,
        BridgeRequests::post(m_port, BridgeRequests::heartbeatRequest(m_connectionId)),
        [this, name, sentBefore = m_reconnects](const HttpReply& reply) {
            if (!reply.connected) {
                return; // the watchdog judges a bridge that went away
            }
            // A bridge that no longer knows the connection (the app started
            // again) is answered as the add-on does: by connecting again.
            if (BridgeRequests::plainText(reply, 200, BridgeRequests::kUnknownConnection).isEmpty()) {
                // Say heartbeats 5 and 6 are both sent with a count of 0 and both come back as
                // unknown. The reply to 5 starts a reconnection and raises the count to 1; the
                // reply to 6 is dropped, by the flag while connecting and by 0 != 1 afterwards.
                if (m_reconnecting || sentBefore != m_reconnects) {
                    // Sent before the connection made again was in: the
                    // bridge answered for the one it forgot.
                    return;
                }
                // Must be set before the request goes out, since the heartbeat timer keeps running
                // and its replies would otherwise start a second reconnection.
                m_reconnecting = true;
                ++m_reconnects;
                m_report.print(QStringLiteral("note: the bridge forgot the connection; connecting again"));
                connectToBridge(QStringLiteral("connection again"), [this] { m_reconnecting = false; });
                return;
            }
            std::optional<OrderedJson> json;
            QStringList problems = BridgeRequests::jsonReply(reply, &json);
            const OrderedJson* data = nullptr;
            if (json) {
                problems += WireRecords::envelope(
                    *json, QStringLiteral("ConnectionJdi"), QStringLiteral("heartbeat_response"), &data);
            }
            if (data != nullptr) {
                problems += WireRecords::heartbeatResponse(*data);
            }
            m_report.expect(problems.isEmpty(), name, joined(problems));
        },
        false);
}

// Tests that the bridge lets a silent connection expire. After the wait, one heartbeat must be
// answered as unknown; then the session connects again under the same id and resumes its
// heartbeats.
void SceneSession::goSilent()
{
    m_heartbeatTimer->stop();
    m_report.print(QStringLiteral("heartbeats stopped"));
    QTimer::singleShot(kExpiryWaitMs, this, [this] {
        const QString name = QStringLiteral("heartbeat after silence");
        send(name,
             BridgeRequests::post(m_port, BridgeRequests::heartbeatRequest(m_connectionId)),
             [this, name](const HttpReply& reply) {
                 const QStringList problems = BridgeRequests::plainText(reply, 200, BridgeRequests::kUnknownConnection);
                 m_report.expect(problems.isEmpty(), name, joined(problems));
                 connectToBridge(QStringLiteral("reconnection"), [this] {
                     // start() without an argument keeps the interval set in startHeartbeats().
                     // The extra heartbeat() sends one at once instead of an interval later.
                     m_heartbeatTimer->start();
                     heartbeat();
                 });
             });
    });
}

void SceneSession::information()
{
    const QString name = QStringLiteral("composable information");
    send(name,
         BridgeRequests::post(m_port, BridgeRequests::infoRequest(m_composableUid, m_versionUid)),
         [this, name](const HttpReply& reply) {
             std::optional<OrderedJson> json;
             QStringList problems = BridgeRequests::jsonReply(reply, &json);
             const OrderedJson* data = nullptr;
             if (json) {
                 problems += WireRecords::envelope(
                     *json, QStringLiteral("ComposableJdi"), QStringLiteral("composable_info_response"), &data);
             }
             if (data != nullptr) {
                 QString expect = qEnvironmentVariable("FAKE_BLENDER_EXPECT_INFO");
                 // Without a setting the reply is expected to be of the "result" kind.
                 problems += WireRecords::infoResponse(*data, expect.isEmpty() ? QStringLiteral("result") : expect);
                 const OrderedJson* result = data->find(QStringLiteral("info_result"));
                 const OrderedJson* nameValue = result != nullptr ? result->find(QStringLiteral("composable_name"))
                                                                  : nullptr;
                 // Kept as the reference for onPush(), which compares the name in later pushes
                 // with it. A reply without a string here leaves it unset, and no comparison is
                 // made.
                 if (nameValue != nullptr && nameValue->isString()) {
                     m_composableName = nameValue->text();
                 }
             }
             m_report.expect(problems.isEmpty(), name, joined(problems));
             takeFeed();
         });
}

void SceneSession::takeFeed()
{
    const QString name = QStringLiteral("take feed");
    send(name,
         BridgeRequests::post(m_port, BridgeRequests::takeFeedRequest(m_composableUid, m_versionUid, m_scene)),
         [this, name](const HttpReply& reply) {
             std::optional<OrderedJson> json;
             QStringList problems = BridgeRequests::jsonReply(reply, &json);
             const OrderedJson* data = nullptr;
             if (json) {
                 problems += WireRecords::envelope(
                     *json, QStringLiteral("TakeJdi"), QStringLiteral("take_feed_response"), &data);
             }
             if (data != nullptr) {
                 TakeCheckOptions options;
                 options.sceneFolder = m_sceneFolder;
                 options.fileChecks = !envIs("FAKE_BLENDER_NO_FILE_CHECKS", "1");
                 problems += WireRecords::takeFeedResponse(*data, options);
                 bool counted = false;
                 const int expected = qEnvironmentVariable("FAKE_BLENDER_EXPECT_TAKES").toInt(&counted);
                 const OrderedJson* takes = data->find(QStringLiteral("takes"));
                 // An unset or unreadable variable leaves counted false and skips this test, so 0
                 // can be used to demand an empty feed.
                 if (counted && takes != nullptr && takes->isArray() && int(takes->items().size()) != expected) {
                     problems.append(QStringLiteral("%1 takes, not %2").arg(takes->items().size()).arg(expected));
                 }
             }
             m_report.expect(problems.isEmpty(), name, joined(problems));
             // The flag limits this automatic save to one per run; saves asked for by signal are
             // separate and always touch the file.
             if (envIs("FAKE_BLENDER_SAVE", "1") && !m_savedOnce) {
                 m_savedOnce = true;
                 save(envIs("FAKE_BLENDER_SAVE_TOUCH", "1"));
             }
         });
}

// Reports a save to the bridge, with touch first changing the files on disk. The file work has to
// be done before the request, so that the app finds the new state when it looks.
void SceneSession::save(bool touch)
{
    const QString name = QStringLiteral("save %1").arg(++m_saves);
    if (touch) {
        // What Blender does on a save: the previous file becomes the numbered
        // backup, and the scene file changes.
        const QString backup = m_scene + u'1';
        // QFile::copy() refuses to overwrite, so the backup of an earlier save has to go first.
        // For a.blend the backup is a.blend1.
        QFile::remove(backup);
        QFile scene(m_scene);
        // The copy is taken before the append, so the backup holds the content from before this
        // save.
        const bool copied = QFile::copy(m_scene, backup);
        const bool appended = scene.open(QIODevice::Append)
                              && scene.write(QStringLiteral("saved %1\n")
                                                 .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                                                 .toUtf8())
                                     > 0;
        // Closing writes out the buffered line before the bridge is told of the save.
        scene.close();
        // If the files could not be changed, no request is sent: it would announce a save that did
        // not happen.
        if (!m_report.expect(
                copied && appended, name + QStringLiteral(" file"), QStringLiteral("cannot write %1").arg(m_scene))) {
            return;
        }
    }
    send(name,
         BridgeRequests::post(m_port, BridgeRequests::saveRequest(m_composableUid, m_scene)),
         [this, name](const HttpReply& reply) {
             std::optional<OrderedJson> json;
             QStringList problems = BridgeRequests::jsonReply(reply, &json);
             const OrderedJson* data = nullptr;
             if (json) {
                 problems += WireRecords::envelope(
                     *json, QStringLiteral("ComposableJdi"), QStringLiteral("composable_save_response"), &data);
             }
             if (data != nullptr) {
                 problems += WireRecords::saveResponse(*data, !envIs("FAKE_BLENDER_EXPECT_SAVE", "failure"));
             }
             m_report.expect(problems.isEmpty(), name, joined(problems));
         });
}

// Checks the request line, the sender, the headers and the body of one push, and gathers all
// problems into a single report entry, so a wrong header does not hide a wrong body.
void SceneSession::onPush(const HttpIncoming& push)
{
    if (m_finished) {
        return;
    }
    const QString name = QStringLiteral("push %1").arg(++m_pushes);
    QStringList problems;
    if (push.method != "POST" || push.target != "/") {
        problems.append(
            QStringLiteral("%1 %2, not POST /").arg(QString::fromLatin1(push.method), QString::fromLatin1(push.target)));
    }
    if (push.peer != QHostAddress(QHostAddress::LocalHost)) {
        problems.append(QStringLiteral("sent from %1, not 127.0.0.1").arg(push.peer.toString()));
    }
    if (push.header("Content-Type") != "application/json; charset=utf-8") {
        problems.append(QStringLiteral("content type \"%1\", not \"application/json; charset=utf-8\"")
                            .arg(QString::fromLatin1(push.header("Content-Type"))));
    }
    if (!push.hasContentLength || push.contentLength != push.body.size()) {
        problems.append(QStringLiteral("no Content-Length of the body's %1 bytes").arg(push.body.size()));
    }
    QString error;
    const std::optional<OrderedJson> json = OrderedJson::parse(push.body, &error);
    const OrderedJson* data = nullptr;
    if (!json) {
        problems.append(QStringLiteral("the body is not JSON: ") + error);
    } else {
        problems += WireRecords::envelope(
            *json, QStringLiteral("ComposableJdi"), QStringLiteral("composable_version_updated_notifier"), &data);
    }
    if (data != nullptr) {
        problems += WireRecords::versionUpdatedNotifier(*data);
        const OrderedJson* result = data->find(QStringLiteral("info_result"));
        const OrderedJson* message = result != nullptr ? result->find(QStringLiteral("update_message")) : nullptr;
        const OrderedJson* composable = result != nullptr ? result->find(QStringLiteral("composable_name")) : nullptr;
        if (message != nullptr && message->isString()) {
            // Recorded even when other parts of the push are wrong: finish() asks only whether the
            // message arrived, and the faults are reported under this push's own name.
            m_receivedPushes.insert(message->text());
            m_report.print(QStringLiteral("pushed \"%1\"").arg(message->text()));
        }
        // A push can come in before the information reply; there is no name to compare with then.
        if (m_composableName && composable != nullptr && composable->isString()
            && composable->text() != *m_composableName) {
            problems.append(QStringLiteral("composable_name \"%1\" differs from the information reply's \"%2\"")
                                .arg(composable->text(), *m_composableName));
        }
    }
    m_report.expect(problems.isEmpty(), name, joined(problems));
}

// SIGUSR1 makes the session save with changed files, as often as it is sent; any other number
// passed in ends the run.
void SceneSession::onSignal(int number)
{
    if (number == SIGUSR1) {
        // Before checkLaunch() has filled in these values there is nothing to save and no port to
        // send to, so the signal is ignored.
        if (!m_composableUid.isEmpty() && m_port != 0) {
            save(true);
        }
        return;
    }
    finish();
}

// The time limit, the watchdog, a signal and a failed start can all lead here; only the first call
// counts. Unanswered requests and missing pushes must be entered before m_report.finish(), whose
// result becomes the exit code.
void SceneSession::finish()
{
    if (m_finished) {
        return;
    }
    for (const QString& name : m_inFlight) {
        m_report.fail(name, QStringLiteral("no reply before the end"));
    }
    for (const QString& message : m_expectedPushes) {
        m_report.expect(m_receivedPushes.contains(message),
                        QStringLiteral("pushed \"%1\"").arg(message),
                        QStringLiteral("never arrived"));
    }
    m_finished = true;
    QCoreApplication::exit(m_report.finish());
}

} // namespace qh::fakeblender
