/*
 * Starts a LocalService in the test process and talks to it through Qt's network client. Plain
 * requests all end in send, which waits for the reply and copies it into a Reply, so tests read as
 * straight-line code. An event stream stays open instead: a readyRead handler cuts its bytes into
 * frames, and the counting and waiting methods look only at the frames gathered so far. The token
 * helpers chain these requests into a sign-in.
 */
#include "service_fixture.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrlQuery>

namespace qh::localservice::test {

std::vector<Json> Stream::events(const std::string& type) const
{
    std::vector<Json> out;
    for (const Frame& f : frames) {
        if (f.event == type) {
            // Parsing runs without exceptions, so malformed data yields a discarded value that
            // still counts as an event.
            out.push_back(Json::parse(f.data, nullptr, false));
        }
    }
    return out;
}

size_t Stream::heartbeats() const
{
    // A frame without an event: line counts as a heartbeat, even if it carries data.
    return size_t(std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.event.empty(); }));
}

void ServiceTest::SetUp()
{
    // The other options are left as they are, so a derived fixture can set them before calling
    // this.
    options.heartbeatMs = 100;
    service = std::make_unique<LocalService>(options);
    service->start(0);
    nam = std::make_unique<QNetworkAccessManager>();
}

void ServiceTest::TearDown()
{
    for (auto& s : streams) {
        if (s->reply) {
            s->reply->abort();
            s->reply->deleteLater();
        }
    }
    streams.clear();
    // The client goes before the service, taking the replies it owns with it while the server
    // still exists.
    nam.reset();
    service.reset();
}

QUrl ServiceTest::url(const QString& pathAndQuery) const
{
    return QUrl(service->baseUrl() + pathAndQuery);
}

Reply ServiceTest::send(const QByteArray& method, const QUrl& target, const QByteArray& body,
                        const std::vector<std::pair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Set before the caller's headers, so a Content-Type passed in replaces this one.
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    }
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = nam->sendCustomRequest(request, method, body);
    const bool finished = qh::test::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
    Reply out;
    // A request cut off before any response headers has no status attribute, so the caller sees
    // status 0.
    if (!finished) {
        reply->abort();
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.error = reply->error();
    out.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return out;
}

Reply ServiceTest::post(const QString& path, const Json& body, const std::vector<std::pair<QByteArray, QByteArray>>& headers)
{
    return send("POST", url(path), QByteArray::fromStdString(body.dump()), headers);
}

Reply ServiceTest::get(const QUrl& target, const std::vector<std::pair<QByteArray, QByteArray>>& headers)
{
    return send("GET", target, {}, headers);
}

Reply ServiceTest::graphql(const std::string& operation, const Json& variables, const std::string& rawToken)
{
    // GetJobsFeed, for example, is sent as "mutation GetJobsFeed { __typename }"; name and
    // variables are all that tell calls apart.
    const Json body = {{"query", "mutation " + operation + " { __typename }"}, {"operationName", operation}, {"variables", variables}};
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    if (!rawToken.empty()) {
        // The token goes out bare here, while rest puts "Bearer " before it.
        headers.emplace_back("Authorization", QByteArray::fromStdString(rawToken));
    }
    return post(QStringLiteral("/graphql"), body, headers);
}

Reply ServiceTest::rest(const QString& path, const Json& body, const std::string& idToken, const QString& correlationId)
{
    QUrl target = url(path);
    if (!correlationId.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("correlation_id"), correlationId);
        // This replaces any query already in path.
        target.setQuery(query);
    }
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    if (!idToken.empty()) {
        headers.emplace_back("Authorization", "Bearer " + QByteArray::fromStdString(idToken));
    }
    // A null body sends no bytes and so no Content-Type; an empty object would send "{}".
    return send("POST", target, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()), headers);
}

std::unique_ptr<Stream> ServiceTest::openStream(const Json& subscriptions)
{
    QUrl target = url(QStringLiteral("/_rig/v1/connection/sse"));
    QUrlQuery query;
    // Encoding the JSON first keeps its special characters as data: a + travels as %2B.
    query.addQueryItem(QStringLiteral("subscriptions"),
                       QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(subscriptions.dump()))));
    target.setQuery(query);
    QNetworkRequest request(target);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    auto stream = std::make_unique<Stream>();
    // The handler keeps this pointer; the Stream is on the heap, so its address holds when the
    // unique_ptr moves.
    Stream* s = stream.get();
    s->reply = nam->get(request);
    QObject::connect(s->reply, &QNetworkReply::readyRead, s->reply, [s] {
        s->pending += s->reply->readAll();
        qsizetype end = 0;
        // A read can end mid-frame or hold several. With "event: a\ndata: 1\n\nevent: b" pending,
        // end is 16, 18 bytes are removed and "event: b" waits for more.
        while ((end = s->pending.indexOf("\n\n")) >= 0) {
            Stream::Frame frame;
            for (const QByteArray& line : s->pending.left(end).split('\n')) {
                if (line.startsWith("event:")) {
                    frame.event = line.mid(6).trimmed().toStdString();
                } else if (line.startsWith("data:")) {
                    frame.data += line.mid(5).trimmed().toStdString();
                }
            }
            s->frames.push_back(frame);
            s->pending.remove(0, end + 2);
        }
    });
    return stream;
}

bool ServiceTest::waitForEvent(Stream& stream, const std::string& type, size_t count, int ms)
{
    // The count covers everything since the stream opened, so waiting for a second event needs
    // count 2.
    return qh::test::waitUntil([&] { return stream.events(type).size() >= count; }, std::chrono::milliseconds(ms));
}

std::string ServiceTest::anonymousIdToken()
{
    const Reply r = post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                         {{"returnSecureToken", true}});
    // ASSERT_EQ would not compile here, as it returns from a void function only.
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    return r.json().value("idToken", std::string());
}

std::string ServiceTest::creatorIdToken()
{
    const std::string anon = anonymousIdToken();
    const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    EXPECT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}}).status, 200);
    return signedInIdToken(anon, login);
}

std::string ServiceTest::signedInIdToken(const std::string& anon, const Json& login)
{
    const Reply auth = graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon);
    const Json data = auth.json()["data"];
    // A refused exchange has null data, and indexing a null const value by key throws, so
    // is_object is tested first.
    if (!data.is_object() || !data["generateAuthToken"].is_object()) {
        ADD_FAILURE() << "the login token did not sign in: " << auth.body.toStdString();
        return {};
    }
    const std::string custom = data["generateAuthToken"]["custom_firebase_token"].get<std::string>();
    const Reply signIn = post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
                              {{"token", custom}, {"returnSecureToken", true}});
    return signIn.json().value("idToken", std::string());
}

} // namespace qh::localservice::test
