// The HLS stream of video renders, served as the CDN serves it: the artifact
// URL carries a signed policy in its query, and the playlist and every
// segment are served only to requests whose cookies carry the same policy,
// signature and key-pair id.
#include "local_service_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

namespace qh::localservice {

namespace {

// streamUrl puts this text in the query and streamAccess expects it back in a cookie, so both
// sides depend on the one value.
const char* const kKeyPairId = "KLOCALSTREAMS";
const char* const kPlaylist = "master.m3u8";

// The CDN's URL-safe base64: "+" "=" "/" become "-" "_" "~", so the values
// need no escaping in a query or a cookie.
QByteArray urlSafe(QByteArray base64)
{
    // Standard base64 uses none of the three replacements, so the mapping can be undone: "ab+/"
    // becomes "ab-~".
    base64.replace('+', '-').replace('=', '_').replace('/', '~');
    return base64;
}

QByteArray fromUrlSafe(QByteArray text)
{
    // Undoes urlSafe. The decoder skips characters it does not know instead of failing, so bad
    // input only shows up when the JSON is parsed.
    text.replace('-', '+').replace('_', '=').replace('~', '/');
    return QByteArray::fromBase64(text);
}

// A name that occurs twice in the header keeps its last value.
std::map<QByteArray, QByteArray> cookies(const QByteArray& header)
{
    std::map<QByteArray, QByteArray> out;
    for (const QByteArray& part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        const auto eq = pair.indexOf('=');
        // Drops parts with no "=" or with an empty name. The split is at the first "=", so "a=b=c"
        // stores "b=c" under "a".
        if (eq > 0) {
            out[pair.left(eq)] = pair.mid(eq + 1);
        }
    }
    return out;
}

QByteArray contentTypeOf(const QString& name)
{
    if (name.endsWith(QStringLiteral(".m3u8"))) {
        return "application/vnd.apple.mpegurl";
    }
    if (name.endsWith(QStringLiteral(".ts"))) {
        return "video/mp2t";
    }
    return "video/mp4";
}

} // namespace

// HMAC-SHA256 over the policy in its encoded form. streamUrl signs and streamAccess checks that
// same text, so the layout of the JSON does not matter.
QByteArray LocalService::Impl::streamSignature(const QByteArray& policy) const
{
    return urlSafe(QMessageAuthenticationCode::hash(policy, secret + "stream", QCryptographicHash::Sha256).toBase64());
}

std::string LocalService::Impl::streamUrl(const std::string& renderUid, qint64 expires) const
{
    // The "*" lets one policy cover the playlist and the segments beside it; streamAccess strips
    // it to get the prefix.
    const std::string resource = baseUrl().toStdString() + "/_streams/" + renderUid + "/*";
    const Json policy = {
        {"Statement",
         Json::array({{{"Resource", resource}, {"Condition", {{"DateLessThan", {{"AWS:EpochTime", expires}}}}}}})}};
    const QByteArray encoded = urlSafe(dumpJson(policy).toBase64());
    return baseUrl().toStdString() + "/_streams/" + renderUid + "/" + kPlaylist + "?Policy=" + encoded.toStdString()
           + "&Signature=" + streamSignature(encoded).toStdString() + "&Key-Pair-Id=" + kKeyPairId;
}

// Tests presence first, then key-pair id and signature, and decodes the policy only after those
// match. So expired is reported only for a correctly signed policy that covers the requested path.
LocalService::Impl::StreamAccess LocalService::Impl::streamAccess(const HttpRequest& req) const
{
    const auto jar = cookies(req.header("cookie"));
    const auto policy = jar.find("CloudFront-Policy");
    const auto signature = jar.find("CloudFront-Signature");
    const auto keyPair = jar.find("CloudFront-Key-Pair-Id");
    if (policy == jar.end() || signature == jar.end() || keyPair == jar.end()) {
        return StreamAccess::missing;
    }
    if (keyPair->second != kKeyPairId || signature->second != streamSignature(policy->second)) {
        return StreamAccess::wrong;
    }
    const QByteArray decoded = fromUrlSafe(policy->second);
    // With exceptions turned off, bad JSON gives a discarded value; the first at() on it throws,
    // and the handler below turns that into wrong.
    const Json doc = Json::parse(decoded.begin(), decoded.end(), nullptr, false);
    try {
        const Json& statement = doc.at("Statement").at(0);
        const std::string resource = statement.at("Resource").get<std::string>();
        const qint64 expires = statement.at("Condition").at("DateLessThan").at("AWS:EpochTime").get<qint64>();
        const std::string prefix = resource.substr(0, resource.size() - 1); // without the "*"
        const std::string requested = baseUrl().toStdString() + req.path.toStdString();
        if (resource.empty() || resource.back() != '*' || requested.rfind(prefix, 0) != 0) {
            return StreamAccess::wrong;
        }
        // A policy whose time equals now() has already expired.
        return expires > now() ? StreamAccess::valid : StreamAccess::expired;
    } catch (const std::exception&) {
        return StreamAccess::wrong;
    }
}

// Expired shares the name "wrong" here; handleHlsStream tells the two apart by using the enum
// value itself.
const char* LocalService::Impl::streamAccessName(StreamAccess access)
{
    switch (access) {
    case StreamAccess::valid:
        return "valid";
    case StreamAccess::missing:
        return "missing";
    case StreamAccess::wrong:
    case StreamAccess::expired:
        break;
    }
    return "wrong";
}

void LocalService::Impl::handleHlsStream(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    // /_streams/<render uid>/<file>
    const QStringList parts = req.path.mid(int(sizeof("/_streams/")) - 1).split(QLatin1Char('/'));
    // The size test comes before parts[0] and parts[1] are read. A request of the wrong shape gets
    // a 404 before its cookies are looked at.
    if (req.method != "GET" || options.streamDir.isEmpty() || parts.size() != 2 || !isSafeFileId(parts[0])
        || !isSafeFileId(parts[1])) {
        res->send(HttpResponse::text(404, "no such stream"));
        return;
    }
    switch (streamAccess(req)) {
    case StreamAccess::valid:
        break;
    case StreamAccess::expired:
        res->send(HttpResponse{403,
                               "application/xml",
                               "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>",
                               {}});
        return;
    case StreamAccess::missing:
    case StreamAccess::wrong:
        res->send(HttpResponse{
            403, "application/xml", "<Error><Code>AccessDenied</Code><Message>Access denied</Message></Error>", {}});
        return;
    }
    // The render uid plays no part in finding the file: it counts for the policy check, while the
    // files of every render come from the same directory.
    const QFileInfo file(QDir(options.streamDir).filePath(parts[1]));
    if (!file.isFile()) {
        res->send(HttpResponse{404, "application/xml", "<Error><Code>NoSuchKey</Code></Error>", {}});
        return;
    }
    res->sendFile(HttpResponse{200, contentTypeOf(parts[1]), {}, {}}, file.absoluteFilePath(), 0, file.size());
}

} // namespace qh::localservice
