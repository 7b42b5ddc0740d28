// REST: the bearer check, the correlation id, errors as the service's
// error record, upload slots and a saved scene that becomes a new version.

#include "service_fixture.h"

#include "core/files/path_text.h"
#include "hdiff/diff_writer.h"
#include "hdiff/patcher.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QTcpSocket>

namespace qh::localservice::test {
namespace {

// Runs against the seeded data with the default options, signed in as the creator. Its helpers
// cover the two long paths the tests share: filling an upload slot, and rebuilding a scene archive
// from its downloads.
class RestTest : public ServiceTest {
protected:
    // The base comes first because signing in is itself a request to the running service.
    void SetUp() override
    {
        ServiceTest::SetUp();
        token = creatorIdToken();
        ASSERT_FALSE(token.empty());
    }

    // Registers the content's MD5 as base64, the value the service later compares the uploaded
    // bytes with. The content given here need not be what is uploaded, which lets a test provoke a
    // mismatch.
    Json createSlot(const QByteArray& content, const char* fileClass)
    {
        const std::string checksum = QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64().toStdString();
        const Reply r = graphql("CreateUploadSlot", {{"upload_slot_in", {{"checksum", checksum}, {"file_class", fileClass}}}}, token);
        return r.json()["data"]["createUploadSlot"];
    }

    // Sends the slot's fields and then the file, as the app does.
    int upload(const Json& slot, const QByteArray& content)
    {
        // Qt does not take ownership of the multipart object and reads it while sending, so it
        // must outlive the request. It is handed to the reply below and deleted together with it.
        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        // The fields arrive as JSON text inside a JSON string, so they need a second parse.
        const Json fields = Json::parse(slot["upload_params"]["fields"].get<std::string>());
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(QString::fromStdString(it.key())));
            // dump() would put quotes around a string, so strings are taken as they are. Other
            // values are sent as their JSON text: the number 204 becomes "204".
            part.setBody(QByteArray::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()));
            multi->append(part);
        }
        // Appended after the loop because the file has to be the last part; the service answers
        // 400 to a form with a field behind it.
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"x.bin\""));
        file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
        file.setBody(content);
        multi->append(file);
        QNetworkReply* reply = nam->post(QNetworkRequest(QUrl(QString::fromStdString(slot["upload_params"]["url"].get<std::string>()))), multi);
        multi->setParent(reply);
        // If the reply does not finish in time, the attribute is missing and toInt() gives 0,
        // which none of the callers expect.
        qh::test::waitUntil([&] { return reply->isFinished(); });
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

    // Follows the link as it stands, without a bearer; whatever access it needs is in the address.
    QByteArray download(const Json& link)
    {
        const Reply r = get(QUrl(QString::fromStdString(link.get<std::string>())));
        EXPECT_EQ(r.status, 200);
        return r.body;
    }

    // The final archive of a seeded version, rebuilt from its chain as the app does.
    QByteArray finalArchive(int versionId)
    {
        // The status holds one base file and an ordered list of deltas. Each delta applies to the
        // result of the one before, so neither the order nor a single link can be left out.
        const Json status = rest(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(versionId),
                                 nullptr,
                                 token)
                                .json()["composable_type"]["scene_type"]["blend_scene_status"];
        // The archive as rebuilt so far. It is empty before the first step, which is how apply
        // recognises the base.
        std::vector<std::uint8_t> current;
        auto apply = [&](const QByteArray& diff) {
            // The patcher works on files, so each round writes its input and reads its output
            // under the same three names. That is why overwriting is switched on.
            const std::filesystem::path old = home.path() / "old", patch = home.path() / "patch",
                                        out = home.path() / "out";
            writeFile(old, QByteArray(reinterpret_cast<const char*>(current.data()), qsizetype(current.size())));
            writeFile(patch, diff);
            qh::hdiff::PatchFileOptions options;
            options.overwrite = true;
            // The base download is itself a diff made against nothing, so the first round passes
            // no old file. Later rounds patch the result of the round before.
            qh::hdiff::patchFile(current.empty() ? std::nullopt : std::optional(old), patch, out, options);
            const QByteArray bytes = readFile(out);
            current.assign(bytes.begin(), bytes.end());
        };
        // For version 201 this makes three rounds: the base, then its two deltas.
        apply(download(status["blend_src_download_url"]));
        for (const Json& delta : status["blend_deltas"]) {
            apply(download(delta["delta_download_url"]));
        }
        return QByteArray(reinterpret_cast<const char*>(current.data()), qsizetype(current.size()));
    }

    static void writeFile(const std::filesystem::path& path, const QByteArray& bytes)
    {
        QFile f(core::toQString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a caller has to check that it got any bytes.
    static QByteArray readFile(const std::filesystem::path& path)
    {
        QFile f(core::toQString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::string token;
    // Holds the old, patch and out files of finalArchive.
    qh::test::TempHome home;
};

// Sends one request per case with an empty body, then two bad bodies to a valid path. The cases
// separate a token that is missing or forged (401), a known user without the right (403) and a
// thing that does not exist (404).
TEST_F(RestTest, CallsAreCheckedAndAnsweredWithTheErrorRecord)
{
    const std::string anon = anonymousIdToken();
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        std::string token;
        int status;
        // The code expected inside the error record. 0 skips the check of the body, as for a path
        // that belongs to another API, where only the status is compared.
        int code;
    };
    const std::vector<Case> cases = {
        {"no bearer", "POST", QStringLiteral("/composable-api/v2/composables/detail/100"), "", 401, 401},
        {"a forged bearer", "POST", QStringLiteral("/render-api/v2/takes/detail/300"), "x.y.z", 401, 401},
        {"an anonymous user", "POST", QStringLiteral("/composable-api/v2/composables/detail/100"), anon, 403, 403},
        {"an anonymous user has no creator", "POST", QStringLiteral("/creator-api/v2/creators/me-detail"), anon, 404, 404},
        {"GET is not served", "GET", QStringLiteral("/creator-api/v2/creators/me-detail"), token, 405, 405},
        {"an unknown composable", "POST", QStringLiteral("/composable-api/v2/composables/detail/7"), token, 404, 404},
        {"an unknown workspace", "POST", QStringLiteral("/workspace-api/v1/workspaces/detail/7"), token, 404, 404},
        {"a render under the composable API", "POST", QStringLiteral("/composable-api/v2/renders/detail/400"), token, 404, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        // An empty token leaves the header out altogether instead of sending an empty bearer.
        if (!c.token.empty()) {
            headers.emplace_back("Authorization", "Bearer " + QByteArray::fromStdString(c.token));
        }
        const Reply r = send(c.method, url(c.path), {}, headers);
        EXPECT_EQ(r.status, c.status);
        if (c.code != 0) {
            EXPECT_EQ(r.json()["code"], c.code);
            EXPECT_TRUE(r.json()["message"].is_string());
        }
    }
    // Sent raw because the rest helper takes a Json value and could not send broken text. Text
    // that does not parse and a field with a refused value, here an empty name, both end in 422.
    const Reply badBody = send("POST", url(QStringLiteral("/composable-api/v2/composables/100/update")), "{name",
                               {{"Authorization", "Bearer " + QByteArray::fromStdString(token)}});
    EXPECT_EQ(badBody.status, 422);
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/100/update"), {{"name", ""}}, token).status, 422);
}

TEST_F(RestTest, RequestLogRecordsCorrelationAndAuthorisation)
{
    // Empties the log, so the entries checked below come from this test. The login that follows is
    // needed for its log entry as well as for the token.
    ASSERT_EQ(post(QStringLiteral("/_test/reset"), Json::object()).status, 204);
    token = creatorIdToken();
    ASSERT_EQ(rest(QStringLiteral("/workspace-api/v1/workspaces/detail/10"), nullptr, token, QStringLiteral("corr-42")).status, 200);
    // Reading the log adds no entry to it, so the last one is still the REST call above.
    const Json log = get(url(QStringLiteral("/_test/requests"))).json();
    ASSERT_TRUE(log.is_array());
    const Json& last = log.back();
    EXPECT_EQ(last["method"], "POST");
    EXPECT_EQ(last["path"], "/workspace-api/v1/workspaces/detail/10");
    EXPECT_EQ(last["correlation_id"], "corr-42");
    EXPECT_EQ(last["authorization"], "bearer");
    // A null body is sent as no bytes at all, not as the text "null".
    EXPECT_EQ(last["body_size"], 0);
    // The first GraphQL entry after the reset is the login. GraphQL calls are logged as "raw" and
    // REST calls as "bearer", which tells the two ways of sending the header apart.
    const auto graphqlEntry = std::find_if(log.begin(), log.end(), [](const Json& e) { return e["path"] == "/graphql"; });
    ASSERT_NE(graphqlEntry, log.end());
    EXPECT_EQ((*graphqlEntry)["authorization"], "raw");
    EXPECT_EQ((*graphqlEntry)["operation"], "CreateLoginToken");
    EXPECT_EQ((*graphqlEntry)["body"]["operationName"], "CreateLoginToken");
    // The test hooks stay out of the log, or reading and resetting it would change what is being
    // checked.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const Json& e) {
        return e["path"].get<std::string>().starts_with("/_test/");
    }));
}

// Follows a slot from open to used: wrong bytes give 400, the right bytes 204, and a second upload
// of them 409. After that come slots that cannot be made and uploads that cannot be matched.
TEST_F(RestTest, UploadSlotsCheckTheFileAgainstTheirChecksum)
{
    const QByteArray content = "delta bytes for the slot";
    const Json slot = createSlot(content, "scene_blend_delta");
    ASSERT_TRUE(slot.is_object());
    EXPECT_EQ(slot["status"]["__typename"], "UnconsumedUploadSlotStatus");
    // Uses a second slot with the same checksum, so the refused upload leaves the first slot
    // untouched for the steps below.
    EXPECT_EQ(upload(createSlot(content, "scene_blend_delta"), "other bytes"), 400);
    EXPECT_EQ(upload(slot, content), 204);
    // A multipart body is logged by its size only.
    const Json log = get(url(QStringLiteral("/_test/requests"))).json();
    ASSERT_TRUE(log.is_array());
    EXPECT_TRUE(log.back()["path"].get<std::string>().starts_with("/_upload/"));
    EXPECT_FALSE(log.back().contains("body"));
    // The logged size is that of the whole request body, so the boundaries and fields make it
    // larger than the content.
    EXPECT_GT(log.back()["body_size"].get<int>(), content.size());
    EXPECT_EQ(upload(slot, content), 409);

    // Three ways to miss a checksum: none at all, text that is not base64, and valid base64 that
    // holds three bytes where an MD5 has sixteen.
    for (const char* bad : {"", "not base64!", "AAAA"}) {
        SCOPED_TRACE(bad);
        const Json r = graphql("CreateUploadSlot", {{"upload_slot_in", {{"checksum", bad}, {"file_class", "asset_png"}}}}, token).json();
        ASSERT_TRUE(r["errors"].is_array());
        // GraphQL reports the failure in its errors list, and the message is the error record as
        // JSON text, so it is parsed again to reach the code.
        EXPECT_EQ(Json::parse(r["errors"][0]["message"].get<std::string>())["code"], 400);
    }
    // The body is no form either, yet the answer is 404: an unknown slot is noticed before the
    // form is looked at. The next request has a real slot and so gets 400 for its body.
    const Reply noSlot = send("POST", url(QStringLiteral("/_upload/us-none")), "x");
    EXPECT_EQ(noSlot.status, 404);
    const Reply notMultipart = send("POST", QUrl(QString::fromStdString(createSlot("abc", "asset_png")["upload_params"]["url"].get<std::string>())), "abc");
    EXPECT_EQ(notMultipart.status, 400);
}

// Sends one raw request and returns the status of the answer (0: none).
int rawStatus(quint16 port, const QByteArray& request)
{
    // Writes to the socket directly because Qt's network classes build the headers themselves, and
    // the cases need exact control over framing and part order.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        return 0;
    }
    socket.write(request);
    QByteArray answer;
    // The first line is all that is needed, so reading stops at the first line break. The short
    // waits let the condition be tried again until then.
    qh::test::waitUntil([&] {
        socket.waitForReadyRead(50);
        answer += socket.readAll();
        return answer.contains("\r\n");
    });
    // A status line such as "HTTP/1.1 204 No Content" splits at its spaces and the second word is
    // the number. A line with fewer than two words counts as no answer.
    const QList<QByteArray> line = answer.left(answer.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line[1].toInt() : 0;
}

// Builds the form by hand and spoils one thing per case. All the cases share one slot, so each
// refusal must leave it usable for the exact form at the end.
TEST_F(RestTest, UploadEndpointTakesOnlyAnExactFormWithTheFileLast)
{
    const QByteArray content = "slot bytes";
    const Json slot = createSlot(content, "scene_blend_delta");
    const QUrl target(QString::fromStdString(slot["upload_params"]["url"].get<std::string>()));
    const Json fields = Json::parse(slot["upload_params"]["fields"].get<std::string>());
    ASSERT_EQ(fields["success_action_status"], 204); // a number, sent as its decimal text

    // One form field between boundaries. The blank line separates its header from its value, and
    // each line ends in CRLF as multipart requires.
    auto part = [](const QByteArray& name, const QByteArray& value) {
        return "--b0\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // An empty status leaves the status field out, another text sends that instead, and
    // fieldAfterFile adds a field behind the file. The remaining fields are copied unchanged from
    // the slot.
    auto form = [&](const std::string& status, bool fieldAfterFile) {
        QByteArray body;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // Left out here and added after the loop, so that a case can change it. It is also the
            // one field that is a number, which get<std::string>() would throw on.
            if (it.key() != "success_action_status") {
                body += part(QByteArray::fromStdString(it.key()), QByteArray::fromStdString(it->get<std::string>()));
            }
        }
        if (!status.empty()) {
            body += part("success_action_status", QByteArray::fromStdString(status));
        }
        body += "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"d.blend_delta\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n"
                + content + "\r\n";
        if (fieldAfterFile) {
            body += part("extra", "late");
        }
        return body + "--b0--\r\n";
    };
    auto request = [&](const QByteArray& body, bool chunked) {
        QByteArray head = "POST " + target.path().toUtf8()
                          + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: multipart/form-data; boundary=b0\r\nConnection: close\r\n";
        // Sends the body as a single chunk: its size in hexadecimal, the bytes, then a chunk of
        // size zero as the end. A body of 300 bytes would be announced as 12c.
        if (chunked) {
            return head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body
                   + "\r\n0\r\n\r\n";
        }
        return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    // The exact form has to stay last because it uses up the slot. The chunked case holds the same
    // correct form and is refused only for lacking a Content-Length.
    const std::vector<Case> cases = {
        {"chunked", request(form("204", false), true), 411},
        {"field after the file", request(form("204", true), false), 400},
        {"no status field", request(form("", false), false), 403},
        {"another status", request(form("201", false), false), 403},
        {"exact form", request(form("204", false), false), 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawStatus(service->port(), c.request), c.status);
    }
    // What the accepted form held is logged beside its request.
    const Json log = get(url(QStringLiteral("/_test/requests"))).json();
    // Searched from the end, so the entry found is the accepted form, which was sent last.
    const auto entry = std::find_if(log.rbegin(), log.rend(), [](const Json& e) { return e.contains("upload"); });
    ASSERT_NE(entry, log.rend());
    const Json& received = (*entry)["upload"];
    // The logged MD5 has the same base64 form as the slot's checksum, so the two compare as text.
    EXPECT_EQ(received["file_md5"], slot["checksum"]);
    // Fields are logged as pairs of name and value in the order received. The status is the last
    // of them because the form adds it after the others.
    EXPECT_EQ(received["fields"].back(), Json::array({"success_action_status", "204"}));
    EXPECT_EQ(
        received["file_head"],
        "Content-Disposition: form-data; name=\"file\"; filename=\"d.blend_delta\"\r\nContent-Type: application/octet-stream");
}

// Plays a save from start to end: download and rebuild the current archive, send only the
// difference, and watch the service build a version from it. Then it repeats the request with an
// unknown slot and with a wrong final checksum.
TEST_F(RestTest, SavedSceneDeltaBecomesTheNextVersion)
{
    // The saved scene: version 201's archive with one changed byte range.
    const QByteArray previous = finalArchive(201);
    ASSERT_FALSE(previous.isEmpty());
    QByteArray saved = previous;
    // Twelve bytes are replaced by twelve, so the archive keeps its length and the rest of it
    // stays equal. The archive must reach past byte 612 for this to be a change in the middle.
    saved.replace(600, 12, "changed file");
    const std::vector<std::uint8_t> oldBytes(previous.begin(), previous.end()), newBytes(saved.begin(), saved.end());
    const std::vector<std::uint8_t> diff = qh::hdiff::createDiff(oldBytes, newBytes);
    const QByteArray delta(reinterpret_cast<const char*>(diff.data()), qsizetype(diff.size()));
    // Checksum of the whole archive after the save. The slot carries a different one, that of the
    // delta alone; the service checks the first after rebuilding and the second on upload.
    const std::string savedChecksum = QCryptographicHash::hash(saved, QCryptographicHash::Md5).toBase64().toStdString();

    const Json slot = createSlot(delta, "scene_blend_delta");
    ASSERT_EQ(upload(slot, delta), 204);
    // Opened before the update is sent, so that the build's events cannot be missed. The same
    // stream later serves the failing build.
    auto s = openStream(Json::array({{{"eventType", "composable-full-update"}, {"oneOf", Json::array({{{"owner_id", 1}}})}},
                                     {{"eventType", "composable-version-full-update"}, {"oneOf", Json::array({{{"owner_id", 1}}})}}}));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // previous_content_version names the version the delta was made from, and the new version gets
    // the next number, 3. The object stays unchanged so that the two later requests can copy it
    // and alter one part.
    const Json body = {
        {"name", "Blend Original"},
        {"platform_type", "BlenderPlatformType"},
        {"auto_generate_proxy", false},
        {"composable_type_in",
         {{"previous_content_version", 2},
          {"composable_type_key", "SceneComposableType"},
          {"scene_type",
           {{"scene_type_key", "BlenderComposableSceneType"},
            {"delta_update",
             {{"blend_delta_upload_slot_uid", slot["uid"]}, {"blend_final_checksum", savedChecksum}}}}}}}};
    const Reply r = rest(QStringLiteral("/composable-api/v2/composable-versions/201/update"), body, token, QStringLiteral("save-1"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const Json next = r.json();
    EXPECT_EQ(next["content_version"], 3);
    // The answer comes before the build is done, so the version is still building here; the rest
    // is followed through events.
    EXPECT_EQ(next["status"]["status_type"], "BuildingComposableVersionStatus");
    const Json chain = next["composable_type"]["scene_type"]["blend_scene_status"];
    // The two deltas version 201 already had, plus the new one at index 2.
    ASSERT_EQ(chain["blend_deltas"].size(), 3u);
    EXPECT_EQ(chain["blend_deltas"][2]["delta_checksum"], slot["checksum"]);
    EXPECT_EQ(chain["blend_final_checksum"], savedChecksum);
    EXPECT_EQ(get(QUrl(QString::fromStdString(chain["blend_deltas"][2]["delta_download_url"].get<std::string>()))).body, delta);

    // The service rebuilds the archive from the delta, tests it and makes it default.
    auto stagesOf = [&](const Json& id) {
        std::vector<std::string> seen;
        for (const Json& e : s->events("composable-version-full-update")) {
            const Json& v = e["data"]["composable_version"];
            if (v["id"] == id) {
                // A building status has a stage, which says more than its type; a final status has
                // none and falls back to the type. The fallback is read in either case, so
                // status_type must be present.
                seen.push_back(v["status"].value("stage", v["status"]["status_type"].get<std::string>()));
            }
        }
        return seen;
    };
    ASSERT_TRUE(qh::test::waitUntil([&] {
        const auto seen = stagesOf(next["id"]);
        return !seen.empty() && seen.back() == "DefaultComposableVersionStatus";
    }));
    const std::vector<std::string> expectedStages = {"TestingComposableBuildingStage",
                                                     "DefaultComposableVersionStatus"};
    const auto seen = stagesOf(next["id"]);
    // Makes sure that stepping back two places from the end stays inside the list.
    ASSERT_GE(seen.size(), 2u);
    // Only the last two entries are compared, so earlier building events do not matter.
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), expectedStages);
    const Json composable = rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).json();
    EXPECT_EQ(composable["current_composable_version_id"], next["id"]);
    EXPECT_EQ(composable["previous_composable_version_id"], 201);
    // The updating id is cleared once the new version has become the current one.
    EXPECT_TRUE(composable["updating_composable_version_id"].is_null());
    const Json versions = rest(QStringLiteral("/composable-api/v2/composable-versions/list-versions/100"), nullptr, token).json();
    ASSERT_TRUE(versions.is_array());
    // Versions 200 and 201 were there before; the save added the third.
    EXPECT_EQ(versions.size(), 3u);

    // The same slot cannot make a second version.
    EXPECT_EQ(upload(slot, delta), 409);
    // This copy names a slot that does not exist, which is refused at once with 422 and starts no
    // build.
    Json reused = body;
    reused["composable_type_in"]["scene_type"]["delta_update"]["blend_delta_upload_slot_uid"] = "us-none";
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composable-versions/201/update"), reused, token).status, 422);

    // A final checksum the delta does not rebuild fails the new version, with
    // its events, and leaves the composable on its current version.
    const Json slot2 = createSlot(delta, "scene_blend_delta");
    // The first slot is used up, so the same delta needs a slot of its own.
    ASSERT_EQ(upload(slot2, delta), 204);
    Json wrong = body;
    wrong["composable_type_in"]["scene_type"]["delta_update"] = {{"blend_delta_upload_slot_uid", slot2["uid"]},
                                                                 {"blend_final_checksum", "ZmluYWwgY2hlY2tzdW0hIQ=="}};
    // The request is accepted although the checksum is wrong, since the mismatch shows only after
    // the rebuild. The failure therefore arrives as an event, not as an HTTP status.
    const Json failedNext =
        rest(QStringLiteral("/composable-api/v2/composable-versions/201/update"), wrong, token).json();
    ASSERT_TRUE(failedNext.contains("id"));
    ASSERT_TRUE(qh::test::waitUntil([&] {
        const auto stages = stagesOf(failedNext["id"]);
        return !stages.empty() && stages.back() == "FailedComposableVersionStatus";
    }));
    const Json failed =
        rest(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(failedNext["id"].get<qint64>()),
             nullptr,
             token)
            .json();
    EXPECT_EQ(failed["status"]["error"], "SceneBuildComposableVersionFailed");
    // The message names the checksum found and then the one expected. The one found equals the
    // first save's, which shows that this delta was also applied to the archive of version 201.
    EXPECT_EQ(failed["status"]["message"].get<std::string>(),
              "The rebuilt scene does not match: checksum " + savedChecksum + " != ZmluYWwgY2hlY2tzdW0hIQ==");
    // The failed build leaves the first save as the current version and clears the updating id, so
    // the scene is not stuck in an update.
    const Json after = rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).json();
    EXPECT_EQ(after["current_composable_version_id"], next["id"]);
    EXPECT_TRUE(after["updating_composable_version_id"].is_null());
}

// The refusals run first and the one valid reset last, so the final check sees the effect of a
// single reset.
TEST_F(RestTest, ResetToVersionNeedsAVersionOfThatComposable)
{
    struct Case {
        Json body;
        int status;
    };
    // Version 210 exists but belongs to asset 110, hence 404 rather than a reset to a foreign
    // version. An id sent as text or left out is a malformed body and gives 422.
    const std::vector<Case> cases = {
        {{{"version_id", 210}}, 404}, // a version of another composable
        {{{"version_id", "200"}}, 422},
        {Json::object(), 422},
        {{{"version_id", 200}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/100/reset-to-version"), c.body, token).status, c.status);
    }
    const Json composable = rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).json();
    EXPECT_EQ(composable["current_composable_version_id"], 200);
    // The version that was current until the reset becomes the previous one; nothing of it is
    // lost.
    EXPECT_EQ(composable["previous_composable_version_id"], 201);
}

// Frames 0 to 47 are 48, and each costs one token here. From a balance of 120 the first video
// leaves 72 and the second 24, so the third, which needs 48 again, is refused with 402.
TEST_F(RestTest, RendersSpendTokensAndRefuseWhatTheBalanceCannotPay)
{
    const Json video = {{"take_id", 301},
                        {"composable_version_id", 201},
                        {"frame_start", 0},
                        {"frame_end", 47},
                        {"render_resolution", "RenderResolution1080"},
                        {"render_frame_file_format", "PngRenderBatchFrameFormatType"}};
    const Reply r = rest(QStringLiteral("/render-api/v2/renders/create-video"), video, token);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json()["render_type"]["render_type_key"], "VideoRenderType");
    EXPECT_EQ(r.json()["flow_consumed"], 48.0);
    EXPECT_EQ(rest(QStringLiteral("/creator-api/v2/creators/me-detail"), nullptr, token).json()["render_token_balance"]["balance"], 72);
    EXPECT_EQ(rest(QStringLiteral("/render-api/v2/renders/create-video"), video, token).status, 200);
    EXPECT_EQ(rest(QStringLiteral("/render-api/v2/renders/create-video"), video, token).status, 402);
    Json noTake = video;
    // The balance is already too low for this order, yet the answer is 422: the take is checked
    // before the price.
    noTake["take_id"] = 9;
    EXPECT_EQ(rest(QStringLiteral("/render-api/v2/renders/create-video"), noTake, token).status, 422);
    // Cancels the first of the two paid renders; the answer already carries the new status.
    const qint64 id = r.json()["id"].get<qint64>();
    const Reply cancelled = rest(QStringLiteral("/render-api/v2/renders/%1/cancel").arg(id), nullptr, token);
    EXPECT_EQ(cancelled.json()["status"]["status_type"], "CancelledRenderStatus");
}

TEST_F(RestTest, FeedsCarryTypenamesAndFollowTheirFilters)
{
    // Runs one query and returns the part under its root name, so that each check below reads only
    // its own result.
    auto feed = [&](const std::string& op, const Json& vars, const char* root) {
        const Reply r = graphql(op, vars, token);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json()["data"][root];
    };
    const Json scenes = feed("GetComposableFeedPeek",
                             {{"feed_filter_in", {{"composable_types", {"SceneComposableType"}}, {"status_types", {"PrivateComposableStatus"}}}}},
                             "getComposablesPeekFeed");
    EXPECT_EQ(scenes.size(), 3u); // the workspace scene is not in the personal feed
    // The limit cuts the list: no more than two assets come back.
    const Json assets = feed("GetComposableFeedPeek", {{"feed_filter_in", {{"composable_types", {"AssetComposableType"}}}}, {"limit", 2}},
                             "getComposablesPeekFeed");
    EXPECT_EQ(assets.size(), 2u);
    // A workspace id switches the feed from the creator's own scenes to those of that workspace,
    // where scene 103 is the only one.
    const Json team = feed("GetComposableFeedPeek", {{"feed_filter_in", {{"workspace_id", 10}}}}, "getComposablesPeekFeed");
    ASSERT_EQ(team.size(), 1u);
    EXPECT_EQ(team[0]["id"], 103);
    const Json takes = feed("GetTakeFeedPeek", {{"feed_filter_in", {{"composable_uid", "c-demo-blender-scene"}, {"status_types", {"DefaultTakeStatus"}}}}},
                            "getTakePeekFeed");
    EXPECT_EQ(takes.size(), 2u);
    const Json renders = feed("GetRenderFeedPeek", {{"feed_filter_in", {{"take_uids", {"t-demo-video"}}}}}, "getRenderPeekFeed");
    EXPECT_EQ(renders.size(), 2u);
    // One answer holds the jobs in progress, the state of the takes asked for by uid, and the
    // token balance.
    const Json jobs = feed("GetProcessingJobs", {{"query_in", {{"take_jobs_to_query", {"t-demo-processing"}}}}}, "getProcessingJobs");
    EXPECT_EQ(jobs["processing_jobs"].size(), 2u);
    EXPECT_EQ(jobs["take_jobs_to_query_result"].size(), 1u);
    EXPECT_EQ(jobs["render_token_balance"], 120);
    // uid_type says what the uids refer to; here a render is named and its three artifacts come
    // back.
    const Json exported = feed("BatchExportTake", {{"batch_export_in", {{"uids", {"r-demo-video"}}, {"uid_type", "RenderUidType"}}}},
                               "batchExportTake");
    EXPECT_EQ(exported["artifacts"].size(), 3u);
    const Json config = feed("GetRemoteConfigLatest", Json::object(), "getRemoteConfigLatest");
    EXPECT_TRUE(Json::parse(config["data"].get<std::string>())["entries"].is_object());

    // Every object of every answer names its type.
    std::function<void(const Json&, const std::string&)> typed = [&](const Json& v, const std::string& where) {
        if (v.is_object()) {
            EXPECT_TRUE(v.contains("__typename")) << where;
            for (auto it = v.begin(); it != v.end(); ++it) {
                typed(*it, where + "." + it.key());
            }
        } else if (v.is_array()) {
            for (const Json& e : v) {
                typed(e, where + "[]");
            }
        }
    };
    // JSON text held in a string, such as the configuration's data, counts as a plain value and is
    // not walked.
    for (const Json* answer : {&scenes, &takes, &renders, &jobs, &exported, &config}) {
        typed(*answer, "answer");
    }
}

// Follows two builds on the timer: the first version of a new asset, and a new source for an
// existing one that is held back by a pause. Both must end as the current version of their asset.
TEST_F(RestTest, NewAssetsAndSourceVersionsAreBuiltToReadyOnTheTimer)
{
    // Sets a step of 30 ms, so that five stages pass quickly but still one by one.
    post(QStringLiteral("/_test/builds"), {{"step_ms", 30}});
    auto s = openStream(
        Json::array({{{"eventType", "composable-version-delta-update"}, {"oneOf", Json::array({{{"owner_id", 1}}})}},
                     {{"eventType", "composable-delta-update"}, {"oneOf", Json::array({{{"owner_id", 1}}})}}}));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // Delta events carry the version's id and only the changed fields, so the status is read from
    // result_diff and not from a whole version.
    auto stagesOf = [&](const Json& id) {
        std::vector<std::string> seen;
        for (const Json& e : s->events("composable-version-delta-update")) {
            if (e["data"]["composable_version_id"] == id) {
                const Json& status = e["data"]["result_diff"]["status"];
                seen.push_back(status.value("stage", status["status_type"].get<std::string>()));
            }
        }
        return seen;
    };
    // Compared in full and in order, so a skipped, repeated or swapped stage fails the test.
    const std::vector<std::string> expected = {"BuildingComposableBuildingStage",
                                               "TestingComposableBuildingStage",
                                               "QueuedForProxyGenerationComposableBuildingStage",
                                               "GeneratingProxyComposableBuildingStage",
                                               "DefaultComposableVersionStatus"};

    // A new asset.
    const QByteArray model = "glTF-bytes-of-a-lamp";
    const Json slot = createSlot(model, "asset_gltf_src");
    ASSERT_EQ(upload(slot, model), 204);
    const Reply created = graphql("CreateComposable",
                                  {{"composable_in",
                                    {{"name", "Lamp"},
                                     {"composable_type_in",
                                      {{"composable_type_key", "AssetComposableType"},
                                       {"asset_type",
                                        {{"asset_type_key", "GltfComposableAssetTypeIn"},
                                         {"description", "A lamp"},
                                         {"gltf_src_upload_slot_uid", slot["uid"]}}}}}}}},
                                  token);
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const std::string uid = created.json()["data"]["createComposable"]["uid"].get<std::string>();
    Json asset;
    // The test finds the asset by name in the feed and then picks the row by uid, because a name
    // can match more than one.
    const Json rows = graphql("GetComposableFeedPeek", {{"feed_filter_in", {{"name_match", "Lamp"}}}}, token).json();
    for (const Json& row : rows["data"]["getComposablesPeekFeed"]) {
        if (row["uid"] == uid) {
            asset = row;
        }
    }
    ASSERT_TRUE(asset.is_object());
    // A new asset points to its first version from the start, even while that version is still
    // being built.
    const Json versionId = asset["current_composable_version_id"];
    ASSERT_TRUE(qh::test::waitUntil([&] {
        const auto seen = stagesOf(versionId);
        return !seen.empty() && seen.back() == "DefaultComposableVersionStatus";
    }));
    EXPECT_EQ(stagesOf(versionId), expected);
    const Json built =
        rest(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(versionId.get<qint64>()),
             nullptr,
             token)
            .json();
    EXPECT_EQ(built["composable_type"]["asset_type"]["blend_gen_status"]["status_type"], "ReadyBlendGenStatus");

    // A new source version of asset 110 holds while the builds are paused,
    // then becomes its current version.
    post(QStringLiteral("/_test/builds"), {{"paused", true}});
    const QByteArray next = "glTF-bytes-of-a-new-lantern";
    const Json nextSlot = createSlot(next, "asset_gltf_src");
    ASSERT_EQ(upload(nextSlot, next), 204);
    // Names the version the new one starts from and gives only the glTF source anew; the other
    // sources are sent as null.
    const Json body = {{"composable_id", 110},
                       {"composable_type_in",
                        {{"composable_type_key", "AssetComposableType"},
                         {"asset_type",
                          {{"asset_type_key", "GltfComposableAssetTypeIn"},
                           {"from_composable_version_id", 210},
                           {"gltf_src_upload_slot_uid", nextSlot["uid"]},
                           {"blend_src_upload_slot_uid", nullptr},
                           {"usdz_src_upload_slot_uid", nullptr},
                           {"blend_zip_upload_slot_uid", nullptr}}}}}};
    const Reply v = rest(QStringLiteral("/composable-api/v2/composable-versions/create"), body, token);
    ASSERT_EQ(v.status, 200) << v.body.toStdString();
    const Json newId = v.json()["id"];
    // 200 ms is more than six steps of 30 ms, so a build that ignored the pause would have sent a
    // stage by now.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(stagesOf(newId).empty());
    post(QStringLiteral("/_test/builds"), {{"paused", false}});
    ASSERT_TRUE(qh::test::waitUntil([&] {
        const auto seen = stagesOf(newId);
        return !seen.empty() && seen.back() == "DefaultComposableVersionStatus";
    }));
    // The switch to the new version happens only at the end of the build: 210 becomes the previous
    // version and no update is left open.
    const Json lantern = rest(QStringLiteral("/composable-api/v2/composables/detail/110"), nullptr, token).json();
    EXPECT_EQ(lantern["current_composable_version_id"], newId);
    EXPECT_EQ(lantern["previous_composable_version_id"], 210);
    EXPECT_TRUE(lantern["updating_composable_version_id"].is_null());
    bool pushed = false;
    for (const Json& e : s->events("composable-delta-update")) {
        // One matching event is enough, so the flag stays true once set. Deltas without the field
        // give null, which does not equal the new id.
        pushed = pushed
                 || (e["data"]["composable_id"] == 110
                     && e["data"]["result_diff"].value("current_composable_version_id", Json()) == newId);
    }
    EXPECT_TRUE(pushed);
}

// Checks that a status set from outside wins over a running build, and then that the configuration
// hook changes what the next read returns.
TEST_F(RestTest, ABuildWhoseStatusWasPatchedStopsAndTheConfigurationHookPublishesANewVersion)
{
    // Paused before the version is created, so that the build cannot move on before the patch
    // arrives.
    post(QStringLiteral("/_test/builds"), {{"paused", true}});
    const QByteArray model = "glTF-bytes";
    const Json slot = createSlot(model, "asset_gltf_src");
    ASSERT_EQ(upload(slot, model), 204);
    const Json body = {{"composable_id", 113},
                       {"composable_type_in",
                        {{"composable_type_key", "AssetComposableType"},
                         {"asset_type",
                          {{"asset_type_key", "GltfComposableAssetTypeIn"},
                           {"from_composable_version_id", 213},
                           {"gltf_src_upload_slot_uid", slot["uid"]},
                           {"blend_src_upload_slot_uid", nullptr},
                           {"usdz_src_upload_slot_uid", nullptr},
                           {"blend_zip_upload_slot_uid", nullptr}}}}}};
    const Reply v = rest(QStringLiteral("/composable-api/v2/composable-versions/create"), body, token);
    ASSERT_EQ(v.status, 200) << v.body.toStdString();
    const qint64 id = v.json()["id"].get<qint64>();
    // A complete status rather than a few fields, because it is compared as a whole object below.
    const Json failed = {{"error", "AssetBuildComposableVersionFailed"},
                         {"message", "No mesh"},
                         {"stack_trace", nullptr},
                         {"status_type", "FailedComposableVersionStatus"}};
    EXPECT_EQ(
        post(QStringLiteral("/_test/patch"), {{"kind", "version"}, {"id", id}, {"diff", {{"status", failed}}}}).status,
        204);
    // The build gets its chance again: 300 ms at 20 ms a step is about fifteen steps, more than
    // enough to move it if it were still running.
    post(QStringLiteral("/_test/builds"), {{"paused", false}, {"step_ms", 20}});
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    const auto detail = [&](const QString& path) { return rest(path, nullptr, token).json(); };
    // The patch replaces the building status whole (none of its progress
    // fields stay); the build no longer moves it.
    const Json status = detail(QStringLiteral("/composable-api/v2/composable-versions/detail/%1").arg(id))["status"];
    EXPECT_EQ(status, failed);
    // The patch touches the version alone. The asset still names it as the one being updated,
    // because no build step ran to clear that.
    EXPECT_EQ(detail(QStringLiteral("/composable-api/v2/composables/detail/113"))["updating_composable_version_id"],
              id);

    // An entry set to null is removed rather than stored as null, which is why the key must be
    // missing below.
    EXPECT_EQ(post(QStringLiteral("/_test/remote-config"),
                   {{"entries", {{"target_builder_version", "1.2.0"}, {"update_message", nullptr}}}})
                  .status,
              204);
    const Json config = graphql("GetRemoteConfigLatest", Json::object(), token).json()["data"]["getRemoteConfigLatest"];
    EXPECT_EQ(config["version"], 4);
    // The entries are JSON text inside the answer, so they are parsed before they can be compared.
    const Json entries = Json::parse(config["data"].get<std::string>())["entries"];
    EXPECT_EQ(entries["target_builder_version"], "1.2.0");
    EXPECT_FALSE(entries.contains("update_message"));
    // The hook does not take every entry: this one is refused with 400.
    EXPECT_EQ(post(QStringLiteral("/_test/remote-config"), {{"entries", {{"render_time_per_token", 3}}}}).status, 400);
}

} // namespace
} // namespace qh::localservice::test
