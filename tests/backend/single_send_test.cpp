// A server that drops the connection after reading a request, without an
// answer: the request may have been carried out, so a call that changes data
// must reach it exactly once, while a read may be repeated.

#include "backend/rest/api_exception.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace qh::backend {
namespace {

using namespace std::chrono_literals;

class DroppingServer {
public:
    DroppingServer()
    {
        // Port 0 lets the system pick a free port, which url() reads back, so parallel runs do not
        // collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several waiting sockets, so the queue is
            // drained.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several reads; its bytes gather per socket until
                    // head and body are complete, so a split request still counts once.
                    m_pending[socket] += socket->readAll();
                    QByteArray& buffer = m_pending[socket];
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    const QByteArray head = buffer.left(end).toLower();
                    const qsizetype lengthAt = head.indexOf("content-length:");
                    // The name is 15 characters long and the head is already lower case:
                    // "content-length: 12\r" yields 12. Without the header the body counts as
                    // empty.
                    const int length = lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').first().trimmed().toInt();
                    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes and a body of 12
                    // are complete at 116.
                    if (buffer.size() < end + 4 + length) {
                        return;
                    }
                    ++requests;
                    // `buffer` refers into this hash, so it must not be used after the removal.
                    m_pending.remove(socket);
                    socket->abort(); // read in full, never answered
                    socket->deleteLater();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests = 0;

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

TEST(SingleSend, ACallThatChangesDataReachesTheServerOnce)
{
    DroppingServer server;
    auto clock = std::make_shared<core::FakeClock>(core::Instant{});
    ComposableApiClient client(server.url(), runCorrelationId(), std::make_shared<NoUserTokenSource>(), clock);

    const std::vector<std::pair<const char*, std::function<QCoro::Task<model::Composable>()>>> mutations = {
        {"with a body", [&] { return client.updateComposableV2(1, {{"name", "x"}}); }},
        {"without a body", [&] { return client.deleteComposableV2(1); }},
    };
    for (const auto& [name, call] : mutations) {
        SCOPED_TRACE(name);
        // Reset per case, so each mutation is judged on its own count.
        server.requests = 0;
        try {
            test::runTask(call(), 20s);
            // This records the failure without leaving the test, so the count below is still
            // checked.
            ADD_FAILURE() << "no answer must not count as success";
        } catch (const ApiException& e) {
            // No response line ever arrived, so there is no HTTP status to report.
            EXPECT_EQ(e.statusCode(), 0);
            EXPECT_EQ(e.error(), TransportFailure::connectionError);
        }
        EXPECT_EQ(server.requests, 1);
    }

    server.requests = 0;
    EXPECT_THROW(test::runTask(client.getComposable(1), 20s), ApiException);
    // Four is the first attempt plus one repeat after each wait; further sends do not fail the
    // test.
    EXPECT_GE(server.requests, 4) << "a read is repeated after each of its three waits";
}

} // namespace
} // namespace qh::backend
