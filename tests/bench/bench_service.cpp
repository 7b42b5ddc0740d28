/*
 * Turns Qt's asynchronous networking into straight-line calls: a request is sent, the event loop
 * runs until its reply has finished, and the parsed JSON is returned. The sign-in chains five such
 * POSTs, most of them carrying a token or uid taken from an earlier reply, so their order is
 * fixed. The resulting session can be written to disk as a small JSON file. Everything here needs
 * a live QCoreApplication, and other handlers may run while a call waits.
 */
#include "bench_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace qh::bench {

bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    // WaitForMoreEvents blocks until something happens, so without this tick an idle loop would
    // never get back to the timeout check. It also bounds how late a change in `done` is noticed
    // when no event announces it.
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

core::Json post(QNetworkAccessManager& nam, const QString& url, const core::Json& body, const QByteArray& auth)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!auth.isEmpty()) {
        request.setRawHeader("Authorization", auth);
    }
    // A null body sends no bytes at all, while an empty object sends "{}".
    QNetworkReply* reply = nam.post(request, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    spinUntil([&] { return reply->isFinished(); }, 60000);
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    // The last argument turns parse exceptions off. The HTTP status is not looked at, so a JSON
    // error body is returned like any other answer.
    return core::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

SignedIn signInSession(QNetworkAccessManager& nam, const QString& base)
{
    const core::Json anon = post(nam,
                                 base + QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                                 {{"returnSecureToken", true}});
    // The anonymous ID token goes into Authorization as it is, with no "Bearer " before it.
    const QByteArray raw = QByteArray::fromStdString(anon.value("idToken", std::string()));
    // The query text selects just __typename, yet the callers read full results, so this relies on
    // a service that answers by operation name.
    auto gql = [&](const std::string& op, const core::Json& vars) {
        return post(nam,
                    base + QStringLiteral("/graphql"),
                    {{"query", "mutation " + op + " { __typename }"}, {"operationName", op}, {"variables", vars}},
                    raw);
    };
    const core::Json login = gql("CreateLoginToken", core::Json::object())["data"]["createLoginToken"];
    // The confirmation sits between the two mutations: it needs the token from the first, and its
    // own answer is not used.
    post(nam, base + QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}});
    const core::Json auth = gql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}});
    const core::Json token = post(
        nam,
        base + QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
        {{"token", auth["data"]["generateAuthToken"]["custom_firebase_token"]}, {"returnSecureToken", true}});
    SignedIn out;
    out.idToken = token.value("idToken", std::string());
    out.refreshToken = token.value("refreshToken", std::string());
    // The answer carries no uid: it is the ID token's user_id claim.
    const QList<QByteArray> parts = QByteArray::fromStdString(out.idToken).split('.');
    // A signed token is header.payload.signature; anything without exactly three parts leaves the
    // uid empty.
    if (parts.size() == 3) {
        // The payload uses the URL-safe alphabet, with '-' and '_' in place of '+' and '/', which
        // the default decoding does not accept.
        const QByteArray payload = QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding);
        const core::Json claims = core::Json::parse(payload.begin(), payload.end(), nullptr, false);
        if (claims.is_object()) {
            out.uid = claims.value("user_id", claims.value("sub", std::string()));
        }
    }
    return out;
}

std::string signIn(QNetworkAccessManager& nam, const QString& base)
{
    return signInSession(nam, base).idToken;
}

bool keepSession(const QString& file, const SignedIn& session)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    // The execute bit is what lets the owner enter the folder. This also applies to a folder that
    // was already there.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile writes to a temporary file and renames it on commit, so a failed run leaves the
    // earlier session intact.
    QSaveFile out(file);
    // Permissions are narrowed before the first byte of the refresh token is written.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return false;
    }
    // The ID token is left out; just the uid, the refresh token and the anonymous flag are kept.
    const std::string json =
        core::Json{{"uid", session.uid}, {"refresh_token", session.refreshToken}, {"anonymous", false}}.dump();
    out.write(json.data(), static_cast<qint64>(json.size()));
    // commit() also returns false after a failed write, which is why the write above is not
    // checked itself.
    return out.commit();
}

} // namespace qh::bench
