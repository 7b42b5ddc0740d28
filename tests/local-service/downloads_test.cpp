// Signed downloads: every seeded file matches its checksum, the scene chain
// rebuilds, and URLs refuse tampering, expiry and bad ranges.

#include "core/files/path_text.h"
#include "http_server.h"
#include "service_fixture.h"

#include "hdiff/patcher.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrlQuery>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <map>
#include <memory>

namespace qh::localservice::test {
namespace {

// The checksum is the base64 text of the 16 raw digest bytes, 24 characters with padding, not the
// more common hex form. It has to match the form in the records, because the tests compare the two
// as plain strings.
std::string md5Base64(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString();
}

// Every (URL, checksum) pair in a record: a key "<x>_download_url" or
// "download_url" beside "<x>_checksum" or "checksum".
void collectFiles(const Json& doc, std::vector<std::pair<std::string, std::string>>& out)
{
    // Walks the document depth first and appends to out, so one vector can gather pairs from
    // several records. Strings, numbers and null match neither branch and end the recursion.
    if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const std::string& key = it.key();
            const std::string suffix = "download_url";
            if (it->is_string() && key.size() >= suffix.size() && key.ends_with(suffix)) {
                // What precedes the suffix ties a URL to its checksum: "blend_src_download_url"
                // leaves "blend_src_", so the key looked up is "blend_src_checksum". A bare
                // "download_url" leaves an empty stem and looks up "checksum".
                std::string stem = key.substr(0, key.size() - suffix.size());
                // The key built from the stem is tried first and the break stops at the first hit,
                // so a URL is added once at most. A URL with neither checksum beside it is skipped
                // without a failure, which is why the caller also checks how many pairs came back.
                for (const std::string& candidate : {stem + "checksum", std::string("delta_checksum")}) {
                    if (doc.contains(candidate) && doc[candidate].is_string()) {
                        out.emplace_back(it->get<std::string>(), doc[candidate].get<std::string>());
                        break;
                    }
                }
            }
            collectFiles(*it, out);
        }
    } else if (doc.is_array()) {
        for (const Json& v : doc) {
            collectFiles(v, out);
        }
    }
}

class DownloadsTest : public ServiceTest {
protected:
    // A failed assertion in SetUp keeps googletest from running the test body, so the tests below
    // can rely on a token that is not empty.
    void SetUp() override
    {
        ServiceTest::SetUp();
        token = creatorIdToken();
        ASSERT_FALSE(token.empty());
    }
    // Fetches the detail record anew on each call, as the signed-in creator. The status is not
    // checked here, so a refused request shows up only when a test looks for fields in the answer.
    Json version(int id)
    {
        return rest(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(id), nullptr, token).json();
    }
    std::string token;
};

TEST_F(DownloadsTest, EverySeededFileMatchesItsChecksum)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int id : {200, 201, 204, 210, 211, 212, 213}) {
        collectFiles(version(id), files);
    }
    for (int id : {300, 301}) {
        collectFiles(rest(QStringLiteral("/render-api/v2/takes/detail/%1").arg(id), nullptr, token).json(), files);
    }
    for (int id : {400, 401}) {
        collectFiles(rest(QStringLiteral("/render-api/v2/renders/detail/%1").arg(id), nullptr, token).json(), files);
    }
    // Guards the loop below, which would pass without checking a thing if the records came back
    // empty or their keys no longer matched the pattern in collectFiles.
    ASSERT_GE(files.size(), 30u);
    for (const auto& [link, checksum] : files) {
        SCOPED_TRACE(link);
        const Reply r = get(QUrl(QString::fromStdString(link)));
        // A link that fails to download ends the test, while a wrong checksum is only recorded and
        // the remaining files are still compared.
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(md5Base64(r.body), checksum);
    }
}

// The regular files of a ZIP archive by name, read with libarchive.
std::map<std::string, QByteArray> zipEntries(const QByteArray& zip)
{
    std::map<std::string, QByteArray> out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // libarchive reads straight from this buffer without copying it, so zip has to stay alive
    // until the reader is freed. Bytes it can't open give an empty map, which the caller's check
    // on the number of entries turns into a failure.
    if (archive_read_open_memory(a, zip.constData(), size_t(zip.size())) != ARCHIVE_OK) {
        archive_read_free(a);
        return out;
    }
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        QByteArray bytes(qsizetype(archive_entry_size(entry)), '\0');
        // A short read or a negative error code stops the walk before the entry is stored, so the
        // map holds no half-read file.
        if (archive_read_data(a, bytes.data(), size_t(bytes.size())) != bytes.size()) {
            break;
        }
        // The name and the bytes are copied here because the entry's own storage is reused by the
        // next header. Of two entries with the same name, the later one wins.
        out[archive_entry_pathname(entry)] = bytes;
    }
    archive_read_free(a);
    return out;
}

// What an OpenEXR reader checks first: the magic number, version 2 of a
// single-part scan-line file, and a header that names its channels and ends
// before an offset table that points at the scan lines.
void expectExrImage(const QByteArray& bytes)
{
    // The two fixed reads below cover bytes 0 to 7. A failed ASSERT leaves this helper only; the
    // calling test carries on.
    ASSERT_GE(bytes.size(), 8);
    // Copies four bytes instead of casting the pointer, since an offset need not be aligned for a
    // 32-bit read. The value comes out in the host's byte order, which is the file's order on a
    // little-endian machine.
    auto le32 = [&](qsizetype at) {
        quint32 v = 0;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    // The file starts with the bytes 76 2f 31 01, which read as 0x01312f76, or 20000630.
    EXPECT_EQ(le32(0), 20000630u);
    // The bits above the version number flag tiled, long-name, deep and multi-part files, so
    // equality with 2 also proves that none of them is set.
    EXPECT_EQ(le32(4), 2u);
    // An attribute starts with its name and its type, each ended by a NUL. The explicit length
    // keeps those NULs in the pattern: 8 + 1 + 6 + 1 = 16. Without it the pattern would stop after
    // "channels".
    EXPECT_TRUE(bytes.contains(QByteArray("channels\0chlist\0", 16)));
    EXPECT_TRUE(bytes.contains(QByteArray("dataWindow\0box2i\0", 17)));
    // Steps over the name and type (24 bytes), the 4-byte size field and the 4-byte float value.
    // An attribute found at offset 200 gives end = 232, the byte right after its value.
    const qsizetype end = bytes.indexOf(QByteArray("screenWindowWidth\0float\0", 24)) + 24 + 4 + 4;
    ASSERT_GT(end, 24);
    EXPECT_EQ(bytes[end], '\0') << "the header ends after its last attribute";
    quint64 first = 0;
    // The offset table follows the header's closing NUL directly, and its entries are 8 bytes
    // wide, so this is the file position of the first block.
    std::memcpy(&first, bytes.constData() + end + 1, 8);
    ASSERT_LT(first, quint64(bytes.size()));
    // A scan-line block opens with its y coordinate, so following the offset and finding 0 shows
    // that the table really points at image data.
    EXPECT_EQ(le32(qsizetype(first)), 0u) << "the first block is scan line 0";
}

TEST_F(DownloadsTest, DepthCapturesAreRealExrImagesAndVideoDepthIsAZipOfTheFirstFrame)
{
    const struct {
        int take;
        const char* prefix;
        bool zipped;
    } cases[] = {
        {300, "still_ar_depth_", false},
        {300, "still_ar_human_depth_", false},
        {301, "video_ar_depth_", true},
        {301, "video_ar_human_depth_", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + std::to_string(c.take));
        const Json take = rest(QStringLiteral("/render-api/v2/takes/detail/%1").arg(c.take), nullptr, token).json();
        const Json& type = take["take_type"];
        ASSERT_TRUE(type[std::string(c.prefix) + "download_url"].is_string()) << type.dump();
        const Reply r = get(
            QUrl(QString::fromStdString(type[std::string(c.prefix) + "download_url"].get<std::string>())));
        ASSERT_EQ(r.status, 200);
        if (!c.zipped) {
            expectExrImage(r.body);
            continue;
        }
        // An archive that can't be opened or read comes back with no entries, so the size check
        // covers that case too and makes begin() valid to use.
        const auto entries = zipEntries(r.body);
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_EQ(entries.begin()->first, "frame_000000.exr");
        expectExrImage(entries.begin()->second);
    }
}

TEST_F(DownloadsTest, BaseAndDeltasRebuildTheFinalArchive)
{
    qh::test::TempHome home;
    for (int id : {200, 201}) {
        SCOPED_TRACE(id);
        const Json status = version(id)["composable_type"]["scene_type"]["blend_scene_status"];
        ASSERT_EQ(status["status_type"], "ReadyBlendSceneStatus");
        // The two versions cover both shapes of the chain: 200 has a single delta, while 201 needs
        // the second delta applied on top of the first.
        ASSERT_EQ(status["blend_deltas"].size(), id == 200 ? 1u : 2u);
        // Downloads one patch, checks it and stores it under a name that starts with the version
        // id, since both versions share one temporary home. It uses EXPECT because ASSERT can't be
        // used in a function that returns a value.
        auto fetch = [&](const Json& link, const Json& checksum, const std::string& name) {
            const Reply r = get(QUrl(QString::fromStdString(link.get<std::string>())));
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(md5Base64(r.body), checksum.get<std::string>());
            const auto path = home.path() / (std::to_string(id) + name);
            // The file is closed, and its buffered bytes written out, when f goes out of scope on
            // return. That happens before patchFile gets the path.
            QFile f(core::toQString(path));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(r.body);
            return path;
        };
        auto current = home.path() / (std::to_string(id) + "-0.tar");
        // The base is itself a patch, applied to no source at all, and yields the archive from
        // which the deltas start.
        qh::hdiff::patchFile(std::nullopt, fetch(status["blend_src_download_url"], status["blend_src_checksum"], "base"), current);
        int step = 0;
        // The deltas must be applied in the listed order, each to the output of the step before:
        // for 201 that is 201-0.tar, 201-1.tar, then 201-2.tar.
        for (const Json& delta : status["blend_deltas"]) {
            ++step;
            const auto next = home.path() / (std::to_string(id) + "-" + std::to_string(step) + ".tar");
            qh::hdiff::patchFile(current, fetch(delta["delta_download_url"], delta["delta_checksum"], "d" + std::to_string(step)), next);
            current = next;
        }
        QFile rebuilt(core::toQString(current));
        ASSERT_TRUE(rebuilt.open(QIODevice::ReadOnly));
        const QByteArray tar = rebuilt.readAll();
        EXPECT_EQ(md5Base64(tar), status["blend_final_checksum"].get<std::string>());
        // The tar magic sits at byte 257 of the first header. On a shorter file mid() returns
        // fewer bytes, so the comparison fails without reading past the end.
        EXPECT_EQ(tar.mid(257, 5), "ustar"); // a real tar archive
    }
}

// Works on its own copy of the link, so the caller's URL stays as issued. The replaced item moves
// to the end of the query, and a key that was absent is simply added.
QUrl withQueryItem(QUrl link, const QString& key, const QString& value)
{
    QUrlQuery q(link);
    q.removeQueryItem(key);
    q.addQueryItem(key, value);
    link.setQuery(q);
    return link;
}

TEST_F(DownloadsTest, SignedUrlsRefuseTamperingAndExpiry)
{
    const QUrl link(QString::fromStdString(version(201)["ar_sky"]["artifacts"][0]["download_url"].get<std::string>()));
    const QUrlQuery query(link);
    const QString signature = query.queryItemValue(QStringLiteral("signature"));
    const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
    QUrl otherFile = link;
    otherFile.setPath(QStringLiteral("/_files/env-mesh-100.glb"));
    QString flipped = signature;
    // The replacement differs whatever the first character is: "a3" becomes "03" and "0f" becomes
    // "1f". The length stays the same, so only the content of the signature is wrong.
    flipped[0] = flipped[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    struct Case {
        const char* name;
        QUrl url;
        int status;
    };
    // Apart from the 404 rows, each refused link differs from the issued one in a single respect,
    // and the first row proves that the unchanged link works. An existing file without a signature
    // gives 403, a name that isn't served gives 404.
    const std::vector<Case> cases = {
        {"as issued", link, 200},
        {"a changed signature", withQueryItem(link, QStringLiteral("signature"), flipped), 403},
        {"a later expiry", withQueryItem(link, QStringLiteral("expires"), QString::number(expires + 3600)), 403},
        {"no signature", QUrl(link.toString(QUrl::RemoveQuery)), 403},
        {"the signature of another file", otherFile, 403},
        {"a file that does not exist", QUrl(service->baseUrl() + QStringLiteral("/_files/nothing.bin")), 404},
        {"a path that climbs out", QUrl(service->baseUrl() + QStringLiteral("/_files/..%2F..%2Fetc%2Fpasswd")), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.url).status, c.status);
    }

    // With a negative lifetime a URL has already expired when it is issued, so the test needn't
    // wait. The record must be fetched again afterwards, because the earlier link carries its old
    // expiry.
    ASSERT_EQ(post(QStringLiteral("/_test/url-ttl"), {{"seconds", -5}}).status, 204);
    const QUrl expired(QString::fromStdString(version(201)["ar_sky"]["artifacts"][0]["download_url"].get<std::string>()));
    const Reply r = get(expired);
    EXPECT_EQ(r.status, 403);
    // A bad signature answers 403 as well, so the body has to show that expiry was the reason.
    EXPECT_TRUE(r.body.contains("expired"));
}

TEST_F(DownloadsTest, RangesAnswerPartialContent)
{
    const Json sky = version(201)["ar_sky"]["artifacts"][0];
    const QUrl link(QString::fromStdString(sky["download_url"].get<std::string>()));
    const QByteArray whole = get(link).body;
    const qint64 n = whole.size();
    // Leaves room for the fixed offsets below. The range that ends at 100000 also relies on the
    // file having at most 100001 bytes, so that its end is cut back to n - 1.
    ASSERT_GT(n, 40);
    struct Case {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const QByteArray total = QByteArray::number(n);
    const std::vector<Case> cases = {
        {"bytes=0-9", 206, whole.left(10), "bytes 0-9/" + total},
        {"bytes=10-", 206, whole.mid(10), "bytes 10-" + QByteArray::number(n - 1) + "/" + total},
        {"bytes=-5", 206, whole.right(5), "bytes " + QByteArray::number(n - 5) + "-" + QByteArray::number(n - 1) + "/" + total},
        {"bytes=5-100000", 206, whole.mid(5), "bytes 5-" + QByteArray::number(n - 1) + "/" + total},
        {"bytes=" + total + "-", 416, {}, "bytes */" + total},
        {"bytes=9-3", 416, {}, "bytes */" + total},
        {"bytes=abc", 416, {}, "bytes */" + total},
        {"items=0-1", 416, {}, "bytes */" + total},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        const Reply r = get(link, {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.contentRange);
        // The rows for 416 leave the body empty as a filler, so it is compared for partial answers
        // only.
        if (c.status == 206) {
            EXPECT_EQ(r.body, c.body);
        }
    }
}

// Files are streamed a few chunks at a time; the answer has to go on after
// the handler has returned and let go of its responder.
TEST(LocalServiceHttp, FilesLargerThanTheSendWindowArriveWhole)
{
    qh::test::TempHome home;
    const QString path = core::toQString(home.path() / "large.bin");
    // The extra 7 bytes keep the size from being a multiple of a power-of-two chunk, so the
    // transfer has to end with a short piece.
    QByteArray bytes(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 251 bytes, a prime, so it doesn't line up with power-of-two
        // chunks. A chunk that is lost, doubled or swapped therefore changes the content.
        bytes[i] = char((i * 131) % 251);
    }
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The handler refers to path and bytes by reference. Both are declared before the server and
    // so outlive it.
    HttpServer server([&](const HttpRequest& req, std::shared_ptr<Responder> res) {
        // "/tail" starts 1000 bytes in and shortens the length by as much, so that offset plus
        // length still ends at the last byte.
        const qint64 offset = req.path == QStringLiteral("/tail") ? 1000 : 0;
        res->sendFile(HttpResponse{200, "application/octet-stream", {}, {}}, path, offset, bytes.size() - offset);
    });
    // Port 0 lets the system pick a free port, which is read back through port() for the URLs.
    ASSERT_TRUE(server.listen(0));
    QNetworkAccessManager nam;
    for (const char* target : {"/whole", "/tail"}) {
        SCOPED_TRACE(target);
        const QUrl link(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(QString::fromLatin1(target)));
        // The caller of get() owns the reply. Being declared inside the loop, it is deleted before
        // the manager that made it.
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(link)));
        ASSERT_TRUE(qh::test::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20)));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        EXPECT_EQ(reply->readAll(), std::string_view(target) == "/tail" ? bytes.mid(1000) : bytes);
    }
}

} // namespace
} // namespace qh::localservice::test
