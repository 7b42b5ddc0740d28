#include "backend/events/sse_client.h"

#include "core/logger.h"
#include "core/url_redaction.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <vector>

namespace qh::backend::events {

QH_LOGGER("sse_client");

namespace {

// Qt's own error texts quote the URL with its query (the subscription filter
// can hold a token), so the failure is told in words of our own.
std::string networkErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return "the event stream refused the connection";
    case QNetworkReply::RemoteHostClosedError:
        return "the event stream closed the connection";
    case QNetworkReply::HostNotFoundError:
        return "the event stream's host was not found";
    case QNetworkReply::TimeoutError:
        return "the event stream timed out";
    case QNetworkReply::SslHandshakeFailedError:
        return "the event stream's secure connection failed";
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return "the network is not available";
    default:
        return "the event stream broke (network error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

} // namespace

SseClient::SseClient(QNetworkAccessManager* network, QObject* parent) : QObject(parent), m_network(network)
{
    if (m_network == nullptr) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        fail(SseError{SseError::Kind::startTimeout,
                      "the event stream did not answer within " + std::to_string(m_startTimeout.count()) + " ms",
                      std::nullopt});
    });
}

SseClient::~SseClient()
{
    close();
}

void SseClient::subscribe(const QUrl& url, const SseHeaders& headers)
{
    close();
    logger.finer("opening the event stream " + core::redactUrlQuery(url.toString(QUrl::FullyEncoded).toStdString()));
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_parser = std::make_unique<SseFrameParser>();
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &SseClient::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &SseClient::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SseClient::onFinished);
    m_startTimer.start(m_startTimeout);
}

void SseClient::unsubscribe()
{
    close();
}

void SseClient::close()
{
    m_startTimer.stop();
    m_connected = false;
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        // Aborted from the event loop: the reply may be inside one of its
        // own signals here, where aborting it is not allowed.
        QTimer::singleShot(0, reply, [reply] {
            reply->abort();
            reply->deleteLater();
        });
    }
}

void SseClient::fail(SseError error)
{
    close();
    Q_EMIT failed(error);
}

void SseClient::onMetaData()
{
    if (!m_reply || m_connected) {
        return;
    }
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return;
    }
    m_startTimer.stop();
    const int code = status.toInt();
    if (code != 200) {
        fail(SseError{SseError::Kind::status, "the event stream answered HTTP " + std::to_string(code), code});
        return;
    }
    m_connected = true;
}

void SseClient::onReadyRead()
{
    onMetaData();
    if (!m_reply || !m_connected) {
        return;
    }
    std::vector<SseMessage> messages;
    try {
        messages = m_parser->feed(m_reply->readAll());
    } catch (const SseFramingError& e) {
        fail(SseError{SseError::Kind::framing, e.what(), std::nullopt});
        return;
    }
    QPointer<SseClient> self(this);
    QNetworkReply* reply = m_reply;
    for (const auto& m : messages) {
        Q_EMIT message(m);
        // The owner may have closed, reopened or dropped the client.
        if (!self || m_reply != reply) {
            return;
        }
    }
}

void SseClient::onFinished()
{
    if (!m_reply) {
        return;
    }
    if (!m_connected) {
        onMetaData();
        if (!m_reply) {
            return; // failed on its status
        }
    }
    if (m_connected && m_reply->bytesAvailable() > 0) {
        onReadyRead();
        if (!m_reply) {
            return;
        }
    }
    const QNetworkReply::NetworkError error = m_reply->error();
    const bool connected = m_connected;
    if (error != QNetworkReply::NoError || !connected) {
        fail(SseError{SseError::Kind::network, networkErrorText(error), std::nullopt});
        return;
    }
    close();
    Q_EMIT ended();
}

} // namespace qh::backend::events
