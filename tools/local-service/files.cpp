// Signed downloads (with expiry and byte ranges) and the upload slots' endpoint.
#include "local_service_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qh::localservice {

// An id is 1 to 200 letters, digits, dots, underscores or hyphens, without two dots in a row. No
// slash can pass, so "a/b" and "..b" are refused. handleFile asks this before it looks an id up.
bool isSafeFileId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,200}$"));
    return re.match(id).hasMatch() && !id.contains(QStringLiteral(".."));
}

// The signature is the hex HMAC-SHA256 of the id, a newline and the expiry, so changing either one
// in the URL breaks it. It must stay the last parameter, because handleFile cuts it out after the
// last '='.
std::string LocalService::Impl::signedUrl(const std::string& fileId, qint64 expires) const
{
    const QByteArray message = QByteArray::fromStdString(fileId) + '\n' + QByteArray::number(expires);
    const QByteArray sig = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha256).toHex();
    return baseUrl().toStdString() + "/_files/" + fileId + "?expires=" + std::to_string(expires)
           + "&signature=" + sig.toStdString();
}

// Turns the stored placeholders into real values at the moment of answering. Documents in the
// store keep "@url:…" and "@expire", so a later answer gets fresh links. One expiry is taken for
// the whole document, so its links and its "@expire" texts agree.
Json LocalService::Impl::render(const Json& doc) const
{
    const qint64 expires = now() + urlTtlSeconds;
    const std::string expireText =
        QDateTime::fromSecsSinceEpoch(expires, QTimeZone::utc()).toString(Qt::ISODateWithMs).toStdString();
    // The lambda calls itself for nested values, which is why it is held in a std::function.
    std::function<Json(const Json&)> walk = [&](const Json& v) -> Json {
        if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            if (s.rfind("@url:", 0) == 0) {
                return signedUrl(s.substr(5), expires);
            }
            if (s.rfind("@stream:", 0) == 0) {
                return streamUrl(s.substr(8), expires);
            }
            // Five characters are cut, not six, so the slash stays: "@base/x" becomes the base URL
            // followed by "/x".
            if (s.rfind("@base/", 0) == 0) {
                return baseUrl().toStdString() + s.substr(5);
            }
            if (s == "@expire") {
                return expireText;
            }
            return v;
        }
        if (v.is_array() || v.is_object()) {
            // The children are replaced in a copy. In an object only the values are walked and the
            // keys stay as they are.
            Json out = v;
            for (auto it = out.begin(); it != out.end(); ++it) {
                *it = walk(*it);
            }
            return out;
        }
        return v;
    };
    return walk(doc);
}

// Writes the bytes under dataDir and leaves the record to addFileFromPath, which takes size and
// checksum from the disk. A failed open or a short write throws before anything is registered.
const StoredFile& LocalService::Impl::addFile(const std::string& id, const QByteArray& bytes,
                                              const QByteArray& contentType)
{
    const QString path = QDir(dataDir).filePath(QStringLiteral("files/") + QString::fromStdString(id));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    // Closing flushes QFile's buffer; otherwise the second QFile, opened on the same path, could
    // read too few bytes.
    f.close();
    return addFileFromPath(id, path, contentType);
}

// Registers a file where it lies, without copying it, so it must stay at that path for later
// downloads. An id already in use gets the new record in place of the old one.
const StoredFile& LocalService::Impl::addFileFromPath(const std::string& id, const QString& path,
                                                      const QByteArray& contentType)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&f);
    StoredFile file{id, path, md5.result().toBase64().toStdString(), f.size(), contentType};
    return store.files[id] = file;
}

// The checks run from method to id, signature and expiry, and then the byte range is worked out.
// Nothing is read from the disk before they pass.
void LocalService::Impl::handleFile(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "GET" && req.method != "HEAD") {
        res->send(HttpResponse::text(405, "downloads are GET"));
        return;
    }
    // Drops the eight characters of "/_files/".
    const QString id = req.path.mid(8);
    auto it = isSafeFileId(id) ? store.files.find(id.toStdString()) : store.files.end();
    if (it == store.files.end()) {
        res->send(HttpResponse::text(404, "no such file"));
        return;
    }
    bool ok = false;
    const qint64 expires = req.query.queryItemValue(QStringLiteral("expires")).toLongLong(&ok);
    const QByteArray given = req.query.queryItemValue(QStringLiteral("signature")).toUtf8();
    // The URL is signed again from the id and the expiry as given, and the two signatures are
    // compared. An expiry that isn't a number leaves ok false and is refused in the same way.
    const std::string expected = signedUrl(it->first, expires);
    const QByteArray expectedSig = QByteArray::fromStdString(expected.substr(expected.rfind('=') + 1));
    if (!ok || given != expectedSig) {
        res->send(HttpResponse{403, "application/xml", "<Error><Code>SignatureDoesNotMatch</Code></Error>", {}});
        return;
    }
    // Expiry comes after the signature, so "expired" is said just of links that were really signed
    // here. A link whose second has come counts as expired.
    if (expires <= now()) {
        res->send(HttpResponse{403,
                               "application/xml",
                               "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>",
                               {}});
        return;
    }
    const StoredFile& file = it->second;
    HttpResponse head{200, file.contentType, {}, {{"Accept-Ranges", "bytes"}}};
    qint64 offset = 0;
    qint64 length = file.size;
    const QByteArray range = req.header("range");
    if (!range.isEmpty()) {
        // Takes "bytes=0-99", "bytes=100-" and "bytes=-50". Several ranges or another unit don't
        // match, so first stays -1 and the answer is 416.
        static const QRegularExpression re(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
        const auto m = re.match(QString::fromLatin1(range.trimmed()));
        qint64 first = -1;
        qint64 last = -1;
        if (m.hasMatch() && !(m.captured(1).isEmpty() && m.captured(2).isEmpty())) {
            // The last N bytes: for a file of 1000, "bytes=-200" gives 800 to 999. A suffix longer
            // than the file starts at 0.
            if (m.captured(1).isEmpty()) {
                const qint64 suffix = m.captured(2).toLongLong();
                first = std::max<qint64>(0, file.size - suffix);
                last = file.size - 1;
            } else {
                first = m.captured(1).toLongLong();
                // An end past the file is cut to its last byte: for a file of 1000,
                // "bytes=900-5000" gives 900 to 999, a length of 100.
                last = m.captured(2).isEmpty() ? file.size - 1 : std::min(m.captured(2).toLongLong(), file.size - 1);
            }
        }
        // An empty file ends here for any range, as even a start of 0 is not below its size.
        if (first < 0 || first >= file.size || last < first) {
            res->send(HttpResponse{416,
                                   "text/plain",
                                   "range not satisfiable",
                                   {{"Content-Range", "bytes */" + QByteArray::number(file.size)}}});
            return;
        }
        offset = first;
        length = last - first + 1;
        head.status = 206;
        head.headers.append({"Content-Range",
                             "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                 + QByteArray::number(file.size)});
    }
    // No body goes out, so the length a GET would have sent is given by hand, that of the range if
    // one was asked.
    if (req.method == "HEAD") {
        head.headers.append({"Content-Length", QByteArray::number(length)});
        res->send(HttpResponse{head.status, head.contentType, {}, head.headers});
        return;
    }
    res->sendFile(head, file.path, offset, length, throttleFor(req.path), unsizedFor(req.path));
}

// --- upload slots -------------------------------------------------------------

void LocalService::Impl::handleUpload(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    auto s3Error = [&](int status, const char* code) {
        res->send(HttpResponse{status, "application/xml", QByteArray("<Error><Code>") + code + "</Code></Error>", {}});
    };
    if (req.method != "POST") {
        s3Error(405, "MethodNotAllowed");
        return;
    }
    // Drops the nine characters of "/_upload/"; the rest is the slot's uid from CreateUploadSlot.
    auto it = uploadSlots.find(req.path.mid(9).toStdString());
    if (it == uploadSlots.end()) {
        s3Error(404, "NoSuchUpload");
        return;
    }
    UploadSlot& slot = it->second;
    // A slot takes one file. It is marked at the very end, so a refused attempt leaves it open for
    // another try.
    if (slot.consumed) {
        s3Error(409, "SlotAlreadyConsumed");
        return;
    }
    if (QDateTime::fromString(QString::fromStdString(slot.expiresAt), Qt::ISODateWithMs)
        < QDateTime::currentDateTimeUtc()) {
        s3Error(403, "AccessDenied");
        return;
    }
    // Storage takes a form upload only with its exact length up front.
    if (req.header("transfer-encoding").toLower().contains("chunked") || req.header("content-length").isEmpty()) {
        s3Error(411, "MissingContentLength");
        return;
    }
    const QByteArray contentType = req.header("content-type");
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto m = boundaryRe.match(QString::fromLatin1(contentType));
    if (!contentType.startsWith("multipart/form-data") || !m.hasMatch()) {
        s3Error(400, "MalformedPOSTRequest");
        return;
    }
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    std::vector<std::pair<std::string, QByteArray>> order;
    std::map<std::string, QByteArray> fields;
    std::optional<QByteArray> file;
    QByteArray fileHead;
    qsizetype pos = req.body.indexOf(delimiter);
    bool closed = false;
    // Behind a delimiter, "--" closes the form and a line break opens a part; anything else is
    // malformed.
    while (pos >= 0) {
        pos += delimiter.size();
        if (req.body.mid(pos, 2) == "--") {
            closed = true;
            break;
        }
        if (req.body.mid(pos, 2) != "\r\n") {
            s3Error(400, "MalformedPOSTRequest");
            return;
        }
        pos += 2;
        const qsizetype headEnd = req.body.indexOf("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, so it is searched for with
        // it and left out of the part's content.
        const qsizetype next = req.body.indexOf("\r\n" + delimiter, headEnd < 0 ? pos : headEnd);
        if (headEnd < 0 || next < 0) {
            s3Error(400, "MalformedPOSTRequest");
            return;
        }
        const QByteArray partHead = req.body.mid(pos, headEnd - pos);
        // The word boundary keeps the pattern from matching inside filename="…".
        static const QRegularExpression nameRe(QStringLiteral("\\bname=\"([^\"]*)\""));
        const auto nm = nameRe.match(QString::fromUtf8(partHead));
        const QByteArray content = req.body.mid(headEnd + 4, next - headEnd - 4);
        if (!nm.hasMatch()) {
            s3Error(400, "MalformedPOSTRequest");
            return;
        }
        if (file) {
            // Storage reads the form up to the file; a field behind it is refused.
            s3Error(400, "InvalidArgument");
            return;
        }
        if (nm.captured(1) == QStringLiteral("file")) {
            file = content;
            fileHead = partHead;
        } else {
            // The map serves lookups by name, while the list keeps order and repeats for the
            // comparison with the slot.
            fields[nm.captured(1).toStdString()] = content;
            order.emplace_back(nm.captured(1).toStdString(), content);
        }
        pos = next + 2;
        pos = req.body.indexOf(delimiter, pos);
    }
    // The body ran out before the closing delimiter.
    if (!closed) {
        s3Error(400, "MalformedPOSTRequest");
        return;
    }
    if (!file) {
        s3Error(400, "MissingFilePart");
        return;
    }
    // The form carries the slot's fields in the slot's order, each value as
    // its text (a number as its decimal text), and then the file part named
    // "file" with a plain file name and the octet-stream type.
    std::vector<std::pair<std::string, std::string>> expected;
    for (auto f = slot.fields.begin(); f != slot.fields.end(); ++f) {
        expected.emplace_back(f.key(), f.value().is_string() ? f.value().get<std::string>() : f.value().dump());
    }
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto& [name, value] : order) {
        given.emplace_back(name, value.toStdString());
    }
    // Names, values, order and count must all agree, so a missing, extra, repeated or reordered
    // field is refused.
    if (given != expected) {
        s3Error(403, "InvalidPolicyField");
        return;
    }
    static const QRegularExpression fileNameRe(QStringLiteral("\\bfilename=\"([^\"/\\\\]+)\""));
    static const QRegularExpression fileTypeRe(
        QStringLiteral("(^|\r\n)content-type:\\s*application/octet-stream\\s*($|\r\n)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!fileNameRe.match(QString::fromUtf8(fileHead)).hasMatch()
        || !fileTypeRe.match(QString::fromUtf8(fileHead)).hasMatch()) {
        s3Error(400, "InvalidArgument");
        return;
    }
    if (fields["key"].toStdString() != "uploads/" + slot.uid) {
        s3Error(403, "InvalidPolicyField");
        return;
    }
    // The slot's policy asks for a 204 answer; anything else breaks the policy.
    if (fields["success_action_status"] != "204") {
        s3Error(403, "InvalidPolicyField");
        return;
    }
    const std::string md5 = QCryptographicHash::hash(*file, QCryptographicHash::Md5).toBase64().toStdString();
    // Both the bytes that arrived and the checksum the form states must match the one the slot was
    // made for.
    if (md5 != slot.checksum || fields["Content-MD5"].toStdString() != slot.checksum) {
        s3Error(400, "BadDigest");
        return;
    }
    // Operations that use the slot later build "@url:" plus this id, so the file must be
    // registered under it.
    const std::string fileId = "upload-" + slot.uid;
    addFile(fileId, *file, "application/octet-stream");
    // Set after addFile, which throws when it can't write: a failed write doesn't use up the slot.
    slot.consumed = true;
    slot.sizeBytes = file->size();
    slot.fileId = fileId;
    // What the form held, for tests to check: the fields in their order and
    // the file part's head, next to the request that carried them.
    Json received = {{"fields", Json::array()},
                     {"file_head", fileHead.toStdString()},
                     {"file_md5", md5},
                     {"file_size", file->size()},
                     {"content_length", req.header("content-length").toStdString()}};
    for (const auto& [name, value] : order) {
        received["fields"].push_back(Json::array({name, value.toStdString()}));
    }
    // Searched from the newest entry back. Entries that already hold an upload are passed over, so
    // an earlier one for the same path keeps its own record.
    for (auto entry = requestLog.rbegin(); entry != requestLog.rend(); ++entry) {
        if ((*entry)["path"] == req.path.toStdString() && !entry->contains("upload")) {
            (*entry)["upload"] = std::move(received);
            break;
        }
    }
    res->send(HttpResponse::empty(204));
}

// --- realtime stream -------------------------------------------------------------
} // namespace qh::localservice
