// The test hooks, the appcast, the add-on repository, the raw HTTP parser
// and the signed tokens.

#include "service_fixture.h"

#include "jwt.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace qh::localservice::test {
namespace {

// The rule counts matching requests down: two calls get the prepared answer, and the third reaches
// the real handler. The second half binds a rule to one GraphQL operation and gives it a plain
// text body.
TEST_F(ServiceTest, FailNextAnswersTheGivenFailureCountTimes)
{
    // The path ends in a star, so it covers every path that begins with the part before it. The
    // body is given as JSON and must come back labelled as JSON without a content type in the
    // rule.
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"),
                   {{"path", "/composable-api/v2/*"}, {"status", 503}, {"count", 2}, {"body", {{"message", "Busy"}, {"code", 43935}}}})
                  .status,
              204);
    // The token is fetched while the rule is already active, so this works only as long as signing
    // in makes no request under the matched prefix. Otherwise it would use up one of the two
    // failures.
    const std::string token = creatorIdToken();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Reply r = rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.json()["code"], 43935);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).status, 200);
    // Other paths were never affected.
    EXPECT_EQ(rest(QStringLiteral("/creator-api/v2/creators/me-detail"), nullptr, token).status, 200);

    // No count is given here, and one failure followed by a success is expected, so a rule without
    // a count applies once.
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"), {{"path", "/graphql"}, {"operation", "CreateLoginToken"}, {"status", 502},
                                                        {"body", "502 Internal Server Error"}, {"content_type", "text/html"}})
                  .status,
              204);
    const std::string anon = anonymousIdToken();
    // This goes to the same path but names another operation. It must pass and must not use up the
    // failure, which the next call still has to meet.
    EXPECT_EQ(graphql("GetRemoteConfigLatest", Json::object(), anon).status, 200);
    const Reply failed = graphql("CreateLoginToken", Json::object(), anon);
    EXPECT_EQ(failed.status, 502);
    EXPECT_EQ(failed.body, "502 Internal Server Error");
    EXPECT_EQ(failed.header("Content-Type"), "text/html");
    EXPECT_EQ(graphql("CreateLoginToken", Json::object(), anon).status, 200);
}

// The picture is fetched once at full speed to learn its size and bytes, and then again under a
// throttle derived from that size. Throttling may change the time taken but not the content.
TEST_F(ServiceTest, ThrottleTricklesMatchingDownloadsWhole)
{
    const std::string token = creatorIdToken();
    const Json me = rest(QStringLiteral("/creator-api/v2/creators/me-detail"), nullptr, token).json();
    const QUrl picture(QString::fromStdString(me["profile_picture_download_url"].get<std::string>()));
    const Reply fast = get(picture);
    ASSERT_EQ(fast.status, 200);
    // The range request further down starts at byte 100, so the picture has to be clearly longer
    // than that for the tail to mean anything.
    ASSERT_GT(fast.body.size(), 200);

    // A missing rate, a negative rate and a missing path are each refused. Zero is not in the list
    // because it is the valid way to lift a throttle.
    for (const Json& bad : {Json{{"path", "/_files/*"}},
                            Json{{"path", "/_files/*"}, {"bytes_per_second", -1}},
                            Json{{"bytes_per_second", 10}}}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(post(QStringLiteral("/_test/throttle"), bad).status, 400);
    }
    // About a second for the picture: the rate is a floor on the time, never
    // a ceiling (a busy machine only makes it slower).
    const qint64 rate = fast.body.size();
    // The rate equals the size in bytes, so a picture of 5000 bytes is sent at 5000 bytes per
    // second and nominally takes one second whatever its size.
    ASSERT_EQ(post(QStringLiteral("/_test/throttle"), {{"path", "/_files/*"}, {"bytes_per_second", rate}}).status, 204);
    QElapsedTimer timer;
    timer.start();
    const Reply slow = get(picture);
    // The bound is 800 ms rather than 1000 so that pacing which finishes a little early still
    // passes.
    EXPECT_GE(timer.elapsed(), 800);
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, fast.body);
    // A range of a throttled file is still exact.
    const Reply tail = get(picture, {{"Range", "bytes=100-"}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, fast.body.mid(100));
    // A rate of zero ends the throttle for the path. Only the content is checked after that, not
    // the speed.
    ASSERT_EQ(post(QStringLiteral("/_test/throttle"), {{"path", "/_files/*"}, {"bytes_per_second", 0}}).status, 204);
    EXPECT_EQ(get(picture).body, fast.body);
}

// The same request is sent twice. The first is held and the second is not, which shows that a hold
// applies to one answer and is then gone.
TEST_F(ServiceTest, HoldNextDelaysOnlyTheMatchingAnswer)
{
    ASSERT_EQ(post(QStringLiteral("/_test/hold-next"), {{"path", "/windows/appcast.json"}, {"ms", 400}}).status, 204);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(get(url(QStringLiteral("/windows/appcast.json"))).status, 200);
    // Ten milliseconds less than the hold, to allow for timer rounding. The same figure serves as
    // the upper bound for the second request, so a machine that needs 390 ms for a plain answer
    // would fail there.
    EXPECT_GE(timer.elapsed(), 390);
    timer.restart();
    EXPECT_EQ(get(url(QStringLiteral("/windows/appcast.json"))).status, 200);
    EXPECT_LT(timer.elapsed(), 390);
}

// Each body has one thing wrong: no path, a status outside the HTTP range, a zero count, a
// negative delay, an unknown login token or an unknown hook name.
TEST_F(ServiceTest, HooksRefuseMalformedRules)
{
    const std::vector<std::pair<QString, Json>> cases = {
        {QStringLiteral("/_test/fail-next"), {{"status", 503}}},
        {QStringLiteral("/_test/fail-next"), {{"path", "/graphql"}, {"status", 42}}},
        {QStringLiteral("/_test/fail-next"), {{"path", "/graphql"}, {"count", 0}}},
        {QStringLiteral("/_test/hold-next"), {{"path", "/graphql"}, {"ms", -1}}},
        {QStringLiteral("/_test/confirm-login"), {{"token", "no such token"}}},
        {QStringLiteral("/_test/no-such-hook"), Json::object()},
    };
    for (const auto& [path, body] : cases) {
        SCOPED_TRACE(path.toStdString() + " " + body.dump());
        const int status = post(path, body).status;
        // The cases mix bad fields with things that cannot be found, so either code counts as a
        // refusal. The status is printed because the check itself only shows true or false.
        EXPECT_TRUE(status == 400 || status == 404) << status;
    }
    // The body is sent as raw text, because no Json value could be serialised into this unclosed
    // array.
    EXPECT_EQ(send("POST", url(QStringLiteral("/_test/reset")), "[1").status, 400);
}

// Three kinds of state are changed or created before the reset: a record, a pending failure rule
// and a signed-in user. Each is then checked separately.
TEST_F(ServiceTest, ResetRestoresTheSeedAndForgetsRules)
{
    const std::string token = creatorIdToken();
    ASSERT_EQ(rest(QStringLiteral("/composable-api/v2/composables/100/update"), {{"name", "Changed"}}, token).status, 200);
    // Nothing requests the appcast before the reset, so this failure is still pending when the
    // reset runs. The 200 below therefore shows that the rule was dropped and not merely used up.
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"), {{"path", "/windows/appcast.json"}, {"status", 500}}).status, 204);
    ASSERT_EQ(post(QStringLiteral("/_test/reset"), Json::object()).status, 204);
    EXPECT_EQ(get(url(QStringLiteral("/windows/appcast.json"))).status, 200);
    // The one entry expected is the appcast request just above. Adding another request between the
    // reset and this line would change the count.
    EXPECT_EQ(get(url(QStringLiteral("/_test/requests"))).json().size(), 1u);
    // Users are forgotten too: the old ID token no longer names anyone.
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).status, 401);
    // The old token is refused after a reset, so reading the restored name needs a new sign-in.
    const std::string fresh = creatorIdToken();
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, fresh).json()["name"], "Demo Blender Scene");
}

// One stored value is served in two forms. The JSON must equal what was set, while the XML is only
// searched for the two values.
TEST_F(ServiceTest, AppcastIsServedAsSet)
{
    const Json cast = {{"build_version", "1.4.0"}, {"build_number", "42"}};
    ASSERT_EQ(post(QStringLiteral("/_test/appcast"), cast).status, 204);
    EXPECT_EQ(get(url(QStringLiteral("/windows/appcast.json"))).json(), cast);
    const Reply xml = get(url(QStringLiteral("/windows/appcast.xml")));
    EXPECT_EQ(xml.status, 200);
    // The sparkle:version attribute carries the build number, 42, and not the readable version
    // 1.4.0.
    EXPECT_TRUE(xml.body.contains("sparkle:version=\"42\""));
    EXPECT_TRUE(xml.body.contains("1.4.0"));
}

// Every index entry is followed to its archive, and the size and hash are worked out again from
// the downloaded bytes, so the index cannot drift from the files it describes.
TEST_F(ServiceTest, AddonIndexNamesPackagesThatExist)
{
    const Json index = get(url(QStringLiteral("/addons/index.json"))).json();
    ASSERT_EQ(index["data"].size(), 2u);
    for (const Json& entry : index["data"]) {
        SCOPED_TRACE(entry["id"].get<std::string>());
        // The pattern is anchored at both ends: 1.2.3 passes, while 1.2 or 1.2.3-beta does not.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(QString::fromStdString(entry["version"].get<std::string>())).hasMatch());
        const Reply zip = get(QUrl(QString::fromStdString(entry["archive_url"].get<std::string>())));
        ASSERT_EQ(zip.status, 200);
        // These four bytes open the first file entry of a zip. An archive with no entries starts
        // differently and would fail here.
        EXPECT_TRUE(zip.body.startsWith("PK\x03\x04"));
        EXPECT_EQ(zip.body.size(), entry["archive_size"].get<qsizetype>());
        // The hash is compared as text, so the index has to use the sha256: prefix and lowercase
        // hex digits, which is what toHex produces.
        EXPECT_EQ(entry["archive_hash"].get<std::string>(),
                  "sha256:" + QCryptographicHash::hash(zip.body, QCryptographicHash::Sha256).toHex().toStdString());
    }
    EXPECT_EQ(get(url(QStringLiteral("/addons/../index.json.zip"))).status, 404);
}

// Sends raw bytes and returns the status line of the answer.
QByteArray rawExchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An empty result matches no expected status line, so a failed connection shows up as a failed
    // comparison in the caller.
    if (!socket.waitForConnected(2000)) {
        return {};
    }
    socket.write(bytes);
    QByteArray answer;
    // The answer may arrive in pieces, so it is collected until the first line is complete. A
    // closed connection ends the wait early, and three seconds is the limit.
    qh::test::waitUntil([&] {
        answer += socket.readAll();
        return answer.contains("\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    }, std::chrono::seconds(3));
    // The line end and everything after it are cut off, so callers can compare the whole status
    // line for equality.
    return answer.left(answer.indexOf("\r\n"));
}

TEST_F(ServiceTest, MalformedHttpIsAnsweredNotTrusted)
{
    // The requests are written by hand because an ordinary HTTP client would not send them. The
    // last case is a header of 71680 bytes with no blank line after it, so the answer has to come
    // from a size limit and not from reaching the end of the head.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"no version", "GET /windows/appcast.json\r\n\r\n"},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"},
        {"a negative length", "POST /graphql HTTP/1.1\r\nContent-Length: -4\r\n\r\n"},
        {"a bad chunk size", "POST /graphql HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"an endless head", "GET / HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'a')},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rawExchange(service->port(), bytes), "HTTP/1.1 400 Bad Request");
    }
    // Only the announced length is too large; no body follows. The service must therefore answer
    // from the header alone, and with 413 instead of 400.
    EXPECT_EQ(rawExchange(service->port(), "POST /graphql HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n"),
              "HTTP/1.1 413 Payload Too Large");
    // A chunked body is read whole.
    EXPECT_EQ(rawExchange(service->port(), "POST /_test/appcast HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "4\r\n{\"a\"\r\n4\r\n:1}\n\r\n0\r\n\r\n"),
              "HTTP/1.1 204 No Content");
    // The two chunks of four bytes each, {"a" and :1} with a newline, must have been joined into
    // one JSON text before parsing.
    EXPECT_EQ(get(url(QStringLiteral("/windows/appcast.json"))).json(), Json({{"a", 1}}));
}

// The current time is passed to verify as an argument, so expiry is tested with small fixed
// numbers and no clock.
TEST(LocalServiceJwt, OnlyIntactLiveTokensVerify)
{
    const QByteArray secret = "secret-one";
    const Json claims = {{"uid", "u1"}, {"exp", 2000}};
    const QByteArray token = jwt::sign(claims, secret);
    // The expiry second itself is already too late: with exp 2000 the token verifies at 1999, and
    // at 2000 it is refused below.
    EXPECT_EQ(jwt::verify(token, secret, 1999), claims);
    QByteArray tamperedPayload = token;
    // One past the dot is the first character of the payload, so two past is the second. The
    // change therefore lands inside the claims and not in the header or signature.
    const qsizetype dot = token.indexOf('.') + 2;
    // Choosing between two letters guarantees a real change, and both belong to the base64url
    // alphabet, so the text stays decodable as such.
    tamperedPayload[dot] = tamperedPayload[dot] == 'a' ? 'b' : 'a';
    // Apart from the expired case, the time is 0, so expiry cannot be what refuses the token. The
    // token without an expiry is correctly signed, which leaves the missing exp as the reason.
    const std::vector<std::pair<const char*, std::optional<Json>>> cases = {
        {"expired", jwt::verify(token, secret, 2000)},
        {"another secret", jwt::verify(token, "secret-two", 0)},
        {"a changed payload", jwt::verify(tamperedPayload, secret, 0)},
        {"two parts", jwt::verify(token.left(token.lastIndexOf('.')), secret, 0)},
        {"no expiry", jwt::verify(jwt::sign({{"uid", "u1"}}, secret), secret, 0)},
        {"an empty text", jwt::verify({}, secret, 0)},
    };
    for (const auto& [name, result] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(result.has_value());
    }
}

// This runs the built program as a separate process, without the fixture, and checks what a
// calling script depends on: the printed address, the port file and the exit code for bad
// arguments.
TEST(LocalServiceProgram, PrintsItsAddressAndWritesThePortFile)
{
    QTemporaryDir dir;
    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess process;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // is then known only from the program's output and the port file.
    process.start(QStringLiteral(QH_LOCAL_SERVICE_BINARY),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("demo"),
                   QStringLiteral("--data"), dir.filePath(QStringLiteral("data")), QStringLiteral("--port-file"), portFile});
    ASSERT_TRUE(process.waitForStarted());
    // Waits for a complete line, since reading earlier could return only part of the address.
    ASSERT_TRUE(qh::test::waitUntil([&] { return process.canReadLine(); }, std::chrono::seconds(30)));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    const auto m = QRegularExpression(QStringLiteral("^listening on http://127\\.0\\.0\\.1:(\\d+)$")).match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    // The line may be printed before the file is written, so the file is awaited separately. A
    // missing file has size 0 and simply keeps the wait going.
    ASSERT_TRUE(qh::test::waitUntil([&] { return QFile(portFile).size() > 0; }));
    QFile f(portFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed(), m.captured(1).toUtf8());
    process.terminate();
    // Only the end of the process within five seconds is checked, not its exit code, which can
    // differ by platform after a terminate request.
    EXPECT_TRUE(process.waitForFinished(5000));

    // The first port is above the limit of 65535. The emulator addresses lack a port, use port
    // zero, lack a host and give a port that is not a number.
    const std::vector<QStringList> badArguments = {
        {QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--auth-emulator"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("--auth-emulator"), QStringLiteral("127.0.0.1:0")},
        {QStringLiteral("--auth-emulator"), QStringLiteral(":9099")},
        {QStringLiteral("--auth-emulator"), QStringLiteral("127.0.0.1:port")},
    };
    for (const auto& arguments : badArguments) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess bad;
        bad.start(QStringLiteral(QH_LOCAL_SERVICE_BINARY), arguments);
        // A program that accepted the arguments would go on serving and never finish, so it fails
        // here before the exit code is read.
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_EQ(bad.exitCode(), 2);
    }
}

} // namespace
} // namespace qh::localservice::test
