// The multipart upload to a slot, against the local service over loopback:
// the form as storage sees it, progress, the statuses that fail, bad input,
// abort and a peer that stops taking bytes.

#include "sync/downloads/upload_file.h"

#include "core/files/path_text.h"
#include "local_service_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "sync/downloads/file_transfer_service.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Tests share one path: make a file, get a slot from the demo service for its MD5, turn the answer
// into UploadParams and run uploadFile with the shared transfer service. What the service saw is
// read back from its own request log, so the checks don't rest on what the uploader says it sent.
class UploadFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so createSlot is not reached
        // with an empty token.
        token = demo.run.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
    }

    // The bytes depend on the index alone, so a file of a given size is the same in every run.
    // Adding i / 977 shifts the 256-byte cycle of i * 131: byte 977 is 244, not 243. Blocks that
    // were lost or swapped on the way would therefore tend to change the MD5.
    fs::path makeFile(const char* name, std::size_t size)
    {
        const fs::path path = home.path() / name;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = char((i * 131 + i / 977) & 0xff);
        }
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is handed to md5Of or uploadFile.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Gives the 16 raw digest bytes as Base64, 24 characters, not as hex. The slot's checksum and
    // the service's file_md5 are both compared or sent in this form.
    static std::string md5Of(const fs::path& path)
    {
        QFile f(core::toQString(path));
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toBase64().toStdString();
    }

    // A slot as the service answers CreateUploadSlot.
    Json createSlot(const std::string& checksum)
    {
        const Json r = demo.run.client().send(
            QStringLiteral("/graphql"),
            {{"query", "mutation CreateUploadSlot { __typename }"},
             {"operationName", "CreateUploadSlot"},
             {"variables", {{"upload_slot_in", {{"checksum", checksum}, {"file_class", "scene_blend_delta"}}}}}},
            "POST",
            QByteArray::fromStdString(token));
        return r["data"]["createUploadSlot"];
    }

    // The fields value is a string that itself holds JSON. It is passed on unparsed, so uploadFile
    // has to parse it and can meet text that is not an object.
    static UploadParams paramsOf(const Json& slot)
    {
        return UploadParams{slot["upload_params"]["url"].get<std::string>(),
                            slot["upload_params"]["fields"].get<std::string>()};
    }

    // Keeps only the log entries under /_upload/, so the slot mutations and the /_test/ control
    // calls don't count as uploads.
    Json uploadRequests()
    {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(demo.run.baseUrl() + QStringLiteral("/_test/requests"))));
        qh::test::waitUntil([&] { return reply->isFinished(); });
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        Json out = Json::array();
        for (const Json& e : Json::parse(bytes.begin(), bytes.end(), nullptr, false)) {
            if (e["path"].get<std::string>().starts_with("/_upload/")) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Declared first and so destroyed last: the transfer service and the network manager go before
    // the service they talk to.
    qh::test::DemoService demo;
    QNetworkAccessManager nam;
    qh::test::TempHome home;
    FileTransferService transfers;
    std::string token;
};

TEST_F(UploadFileTest, SendsTheSlotFieldsThenTheFileWithAnExactLength)
{
    // 3145745 bytes: large enough to go out in several pieces, and the odd 17 bytes keep it from
    // ending on a round block size.
    const fs::path file = makeFile("0a1b.blend_delta", 3 * 1024 * 1024 + 17);
    const Json slot = createSlot(md5Of(file));
    std::vector<double> progress;
    bool progressAfterEnd = false;
    bool ended = false;
    // The coroutine reaches its captures through the closure, so the lambda needs a name that
    // lives until runTask returns. The ended flag is set as soon as uploadFile hands back its
    // result, which lets the progress callback notice a late call.
    auto task = [&]() -> QCoro::Task<UploadResponse> {
        UploadResponse r = co_await uploadFile(transfers, paramsOf(slot), file, [&](double p) {
            progress.push_back(p);
            progressAfterEnd = progressAfterEnd || ended;
        });
        ended = true;
        co_return r;
    };
    const UploadResponse response = qh::test::runTask(task());
    EXPECT_EQ(response.statusCode, 204);

    const Json uploads = uploadRequests();
    ASSERT_EQ(uploads.size(), 1u);
    const Json& received = uploads[0]["upload"];
    EXPECT_EQ(received["file_md5"], md5Of(file));
    // The declared length must equal the size of the whole received body, with the form fields and
    // part headers, not just the size of the file.
    EXPECT_EQ(received["content_length"], std::to_string(uploads[0]["body_size"].get<qint64>()));
    // The fields in the slot's order, the number as its decimal text.
    const Json fields = Json::parse(slot["upload_params"]["fields"].get<std::string>());
    Json expected = Json::array();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // A text is taken as it is, since dump() would put quotes round it; a number such as 204
        // becomes "204".
        expected.push_back(Json::array({it.key(), it->is_string() ? it->get<std::string>() : it->dump()}));
    }
    EXPECT_EQ(received["fields"], expected);
    EXPECT_EQ(received["fields"].back(), Json::array({"success_action_status", "204"}));
    EXPECT_EQ(
        received["file_head"],
        "Content-Disposition: form-data; name=\"file\"; filename=\"0a1b.blend_delta\"\r\nContent-Type: application/octet-stream");

    // Equal neighbours pass is_sorted, so a repeated value is fine, but a step back is not. The
    // last value must be exactly 1.0.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(progressAfterEnd);
}

TEST_F(UploadFileTest, OnlyNoContentSucceeds)
{
    const fs::path file = makeFile("d.blend_delta", 4096);
    // 200 and 201 are in the list because a success status other than 204 has to fail too.
    for (int status : {200, 201, 403, 500}) {
        SCOPED_TRACE(status);
        const Json slot = createSlot(md5Of(file));
        // Set up after the slot is made and limited to the upload path, so the forced status meets
        // the upload.
        demo.run.client().send(QStringLiteral("/_test/fail-next"),
                               {{"path", "/_upload/*"}, {"status", status}, {"body", ""}});
        try {
            qh::test::runTask(uploadFile(transfers, paramsOf(slot), file, {}));
            ADD_FAILURE() << "no failure";
        } catch (const UploadError& e) {
            EXPECT_EQ(std::string(e.what()), "Upload failed with status code: " + std::to_string(status));
        }
    }
}

TEST_F(UploadFileTest, BadInputFailsBeforeAnythingIsSent)
{
    const fs::path file = makeFile("d.blend_delta", 100);
    const Json slot = createSlot(md5Of(file));
    const std::string url = paramsOf(slot).url;
    struct Case {
        const char* name;
        UploadParams params;
        fs::path file;
        // The whole message for a fields error, but only the start of it for other errors.
        std::string error;
        bool fieldsError;
    };
    // Broken JSON, an array and a plain text must all give the same message, because valid JSON
    // that is not an object is no use as form fields.
    const std::vector<Case> cases = {
        {"fields not JSON", {url, "{key"}, file, "The upload fields are not a JSON object", true},
        {"fields an array", {url, "[1,2]"}, file, "The upload fields are not a JSON object", true},
        {"fields a text", {url, "\"key\""}, file, "The upload fields are not a JSON object", true},
        {"unreadable file",
         paramsOf(slot),
         home.path() / "missing.blend_delta",
         "Upload failed: cannot read " + core::toUtf8(home.path() / "missing.blend_delta"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qh::test::runTask(uploadFile(transfers, c.params, c.file, {}));
            ADD_FAILURE() << "no failure";
        } catch (const UploadFieldsError& e) {
            EXPECT_TRUE(c.fieldsError);
            EXPECT_EQ(std::string(e.what()), c.error);
        } catch (const UploadError& e) {
            EXPECT_FALSE(c.fieldsError);
            // Compared only up to the length of the expected text, so whatever follows the path in
            // the message is left open.
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
        }
    }
    EXPECT_TRUE(uploadRequests().empty());
}

TEST_F(UploadFileTest, AbortStopsTheUploadWithoutFurtherProgress)
{
    const fs::path file = makeFile("d.blend_delta", 1024);
    // Before the start: nothing is sent.
    auto early = std::make_shared<UploadAbort>();
    // The flag is already set when uploadFile gets it, so the upload must look at it at the start
    // and not just wait for a later signal.
    early->abort();
    EXPECT_THROW(qh::test::runTask(uploadFile(transfers, paramsOf(createSlot(md5Of(file))), file, {}, early)),
                 UploadAborted);

    // While the service holds its answer back.
    demo.run.client().send(QStringLiteral("/_test/hold-next"), {{"path", "/_upload/*"}, {"ms", 5000}});
    auto abort = std::make_shared<UploadAbort>();
    int progressCalls = 0;
    // The task starts running when it is called, so progress can arrive before anything awaits it.
    auto upload = uploadFile(
        transfers, paramsOf(createSlot(md5Of(file))), file, [&](double) { ++progressCalls; }, abort);
    ASSERT_TRUE(qh::test::waitUntil([&] { return progressCalls > 0; }));
    abort->abort();
    // Read right after the abort; a callback from here on makes the final count differ.
    const int seen = progressCalls;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(qh::test::runTask(std::move(upload)), UploadAborted);
    // The service holds its answer for 5 seconds, so ending within 4 shows that the abort ended
    // the upload and not the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(progressCalls, seen);
    EXPECT_EQ(transfers.activeCount(), 0);
}

TEST_F(UploadFileTest, AnUploadEndsWhenItsServiceStops)
{
    const fs::path file = makeFile("d.blend_delta", 1024);
    demo.run.client().send(QStringLiteral("/_test/hold-next"), {{"path", "/_upload/*"}, {"ms", 5000}});
    auto own = std::make_unique<FileTransferService>();
    bool sent = false;
    auto upload = uploadFile(*own, paramsOf(createSlot(md5Of(file))), file, [&](double) { sent = true; });
    ASSERT_TRUE(qh::test::waitUntil([&] { return sent; }));
    // The service is destroyed while the upload still waits for the held answer. The task has to
    // end with an error, and within 3 seconds, before the answer would be due.
    own.reset();
    try {
        qh::test::runTask(std::move(upload), std::chrono::seconds(3));
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& e) {
        EXPECT_EQ(std::string(e.what()), "Upload failed: the transfer service stopped");
    }
}

TEST_F(UploadFileTest, PeerThatGoesQuietFailsAfterTheStallTime)
{
    // Takes the connection, reads nothing and never answers.
    QTcpServer quiet;
    ASSERT_TRUE(quiet.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    // Accepted sockets are kept but not read. They are children of the server, which deletes them.
    QObject::connect(&quiet, &QTcpServer::newConnection, [&] { held.push_back(quiet.nextPendingConnection()); });
    const fs::path file = makeFile("d.blend_delta", 2048);
    const UploadParams params{"http://127.0.0.1:" + std::to_string(quiet.serverPort()) + "/_upload/x?Signature=secret",
                              R"({"key":"uploads/x"})"};
    UploadOptions options;
    options.stallTimeout = std::chrono::milliseconds(300);
    try {
        qh::test::runTask(uploadFile(transfers, params, file, {}, nullptr, options));
        ADD_FAILURE() << "no failure";
    } catch (const UploadError& e) {
        const std::string text = e.what();
        // rfind with position 0 matches only at the start of the text. The port varies, so the
        // prefix stops before it; the check below makes sure the signature from the query stays
        // out of the message.
        EXPECT_EQ(text.rfind("Upload failed: nothing moved for 300 ms at http://127.0.0.1:", 0), 0u) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

} // namespace
} // namespace qh::sync
