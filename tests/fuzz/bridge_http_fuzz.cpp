// The bridge's HTTP request parser, fed through a real loopback connection
// as the add-ons reach it. "@PORT@" in the input becomes the server's port,
// so that requests can pass the Host check and reach the body parsing.

#include "bridge/loopback_http_server.h"
#include "fuzz_input.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdlib>
#include <memory>

namespace {

qh::bridge::LoopbackHttpServer& server()
{
    static int argc = 1;
    static char name[] = "bridge_http_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static qh::bridge::LoopbackHttpServer loopback(
        [](qh::bridge::HttpRequest request) -> QCoro::Task<qh::bridge::HttpReply> {
            co_return qh::bridge::HttpReply{200, "application/json", request.body};
        });
    if (!loopback.isListening() && !loopback.listen(0)) {
        std::abort();
    }
    return loopback;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& loopback = server();
    QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    input.replace("@PORT@", QByteArray::number(loopback.port()));

    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), loopback.port());
    if (!client.waitForConnected(5000)) {
        std::abort();
    }
    client.write(input);
    client.waitForBytesWritten(5000);
    // Let the server read and answer what it can (until the connection is
    // quiet for a few turns or closed), then end it and let the server see
    // the end.
    int quiet = 0;
    while (quiet < 3 && client.state() == QAbstractSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const bool answered = client.waitForReadyRead(1) && !client.readAll().isEmpty();
        quiet = answered ? 0 : quiet + 1;
    }
    client.abort();
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
    return 0;
}
