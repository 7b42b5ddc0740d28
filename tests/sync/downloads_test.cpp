// Version downloads against the local service and against a server that
// misbehaves on purpose: verified before the store, cancel, stall, break,
// and no restart of a running download.

#include "core/files/checksums.h"
#include "core/files/path_text.h"
#include "core/redact.h"
#include "core/settings/local_settings_controller.h"
#include "local_service_fixture.h"
#include "support/log_capture.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/holders/version_hooks.h"
#include "sync_test_env.h"

#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the hand-over of every finished download; knows no files.
class RecordingSink final : public VersionHooks {
public:
    // The queries answer false or empty whatever the version, so a test learns what was fetched
    // from the store folder and the recorded hand-overs.
    QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion&) override { co_return false; }
    QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion&) override { co_return false; }
    std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion&) override { return {}; }
    QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef, ComposableVersionState::Synced) override
    {
        co_return;
    }
    QCoro::Task<void> onDownloaded(VersionHolderRef holder) override
    {
        // The id is recorded before the throw, so a hand-over that fails still counts as a call
        // and a test can wait for it.
        calls.push_back(holder.id);
        if (failOnDownloaded) {
            throw std::runtime_error("download was unsuccessful");
        }
        co_return;
    }
    // Read at each hand-over, so a test may switch it on through the sink pointer at any time
    // before the last file is in.
    bool failOnDownloaded = false;
    QCoro::Task<void> extract(VersionHolderRef) override { co_return; }
    std::vector<std::int64_t> calls;
};

// Answers every GET with 1000 announced bytes and then, by mode, sends half
// and holds, sends half and hangs up, or refuses with 403; or sends 500 bytes
// of a body whose length it never announces and holds.
class BadServer : public QObject {
public:
    enum class Mode { holdAfterHalf, closeAfterHalf, refuse, unsizedHold };
    explicit BadServer(Mode mode) : m_mode(mode)
    {
        // One newConnection signal may stand for several waiting sockets, so the loop runs until
        // none is pending. The sockets belong to m_server as its children, and the pointers kept
        // here own nothing.
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                m_sockets.push_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            }
        });
        // Port 0 lets the system pick a free port. It is known once listen has returned, which is
        // why url() can read it from a finished server.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // The signed query makes the URL look like a real download link. The test of failing transfers
    // searches the stored error for the signature's value, which must not show up there.
    QString url(const char* file) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2?signature=s3cr3t").arg(m_server.serverPort()).arg(QString::fromLatin1(file));
    }
    // Counts accepted connections. A download that was wrongly restarted would raise it, which is
    // how the second request is checked.
    int connections = 0;

private:
    void answer(QTcpSocket* s)
    {
        // A request may arrive in pieces, so its bytes are gathered per socket and nothing is
        // answered until the blank line that ends the headers.
        m_requests[s] += s->readAll();
        if (!m_requests[s].contains("\r\n\r\n")) {
            return;
        }
        if (m_mode == Mode::refuse) {
            s->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden");
            s->disconnectFromHost();
            return;
        }
        // With neither a length nor chunked encoding, such a body ends when the connection closes.
        // The connection is held open, so the client cannot work out a total.
        if (m_mode == Mode::unsizedHold) {
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        } else {
            // The range names bytes 0 to 999 of 1000, and 500 are sent, so each transfer stands at
            // 500/1000 = 0.5 until the socket closes or the client gives up.
            s->write("HTTP/1.1 206 Partial Content\r\nContent-Length: 1000\r\nContent-Range: bytes 0-999/1000\r\n\r\n");
        }
        s->write(QByteArray(500, 'x'));
        s->flush();
        // The socket closes after the bytes already written have gone out, so the client gets a
        // proper header and half a body before the break.
        if (m_mode == Mode::closeAfterHalf) {
            s->disconnectFromHost();
        }
    }
    Mode m_mode;
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_sockets;
    std::map<QTcpSocket*, QByteArray> m_requests;
};

// Runs real download controllers and a real transfer service in a test container, with the version
// hooks replaced by the recording sink. A test starts a download by version id, lets the event
// loop run until the state or the sink shows the outcome, and then checks the temporary folder and
// the store.
class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The overrides go in before the environment is made ready and before the hooks are first
        // read, so the instance the container builds is the recording one.
        env.container.overrideWith(versionHooksProvider, [this](core::Ref&) -> std::unique_ptr<VersionHooks> {
            auto s = std::make_unique<RecordingSink>();
            // The container owns the hooks; this is a plain pointer to the same object and is
            // valid only as long as the container keeps it.
            sink = s.get();
            return s;
        });
        // The options are read when the service is built, not when this override is installed. A
        // test that wants other options must set them before anything asks for the service.
        env.container.overrideWith(fileTransferServiceProvider, [this](core::Ref&) {
            return std::make_unique<FileTransferService>(transferOptions);
        });
        env.ready();
        // This read makes the factory run, so sink is set before a test body uses it.
        env.container.read(versionHooksProvider);
    }

    // Gives the controller that is current for this id. A successful download replaces it, so a
    // pointer kept from before and a new call can then differ.
    std::shared_ptr<ComposableVersionDownloadController> controller(std::int64_t id)
    {
        return env.container.read(composableVersionDownloadStateControllerProvider, id);
    }
    // The task ends once the transfers are under way, not when the files have arrived. Tests must
    // therefore wait for the sink or the state afterwards.
    void download(const model::ComposableVersion& v)
    {
        test::runTask(controller(v.id)->downloadComposable(v), 20s);
    }
    // The sample version with every URL pointing at the bad server.
    model::ComposableVersion badVersion(const BadServer& server)
    {
        std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/model/blender_scene_version.json");
        core::Json j = core::Json::parse(in);
        // The HDR image is the second sky artifact in the sample. Together with the mesh, the base
        // and two deltas it makes the five files the dependency set lists, so no transfer goes
        // anywhere but to the given server.
        j["ar_sky"]["artifacts"][1]["download_url"] = server.url("sky.hdr").toStdString();
        auto& scene = j["composable_type"]["scene_type"];
        scene["environment_scan"]["mesh_download_url"] = server.url("mesh.glb").toStdString();
        scene["blend_scene_status"]["blend_src_download_url"] = server.url("base").toStdString();
        scene["blend_scene_status"]["blend_deltas"][0]["delta_download_url"] = server.url("d1").toStdString();
        scene["blend_scene_status"]["blend_deltas"][1]["delta_download_url"] = server.url("d2").toStdString();
        return model::ComposableVersion::fromJson(j);
    }
    // Temporary files may be removed a little after the state has changed, so this polls for up to
    // five seconds instead of looking once. It gives false if files are still there by then.
    bool noTemporaryFiles() { return test::waitUntil([&] { return test::fileCount(env.downloads()) == 0; }, 5s); }

    // The long stall time keeps held transfers alive while a test inspects them. Declared before
    // env, the options outlive the container whose factory reads them.
    FileTransferService::Options transferOptions{60s, 10ms};
    test::SyncEnv env;
    RecordingSink* sink = nullptr;
};

TEST_F(DownloadsTest, EveryFileIsVerifiedThenMovedIntoTheStoreAndTheHolderIsTold)
{
    test::DemoService service;
    const model::ComposableVersion v = service.version(200);
    // Holding the old controller keeps its address from being reused, so the later comparison with
    // the current one really tells two objects apart.
    const auto first = controller(200);
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 1; }, 20s));
    EXPECT_EQ(sink->calls.front(), 200);

    const auto deps = DepHelpers::getComposableDeps(v);
    ASSERT_EQ(deps.size(), 4u); // sky image, mesh, base and its one delta
    for (const auto& d : deps) {
        SCOPED_TRACE(d.toString());
        const fs::path stored = DepHelpers::depPath(d, env.store());
        ASSERT_TRUE(fs::exists(stored));
        // The file is hashed again from the store, so this proves its content and not merely that
        // something has the right name.
        EXPECT_EQ(core::digestToBase64(core::md5OfFile(stored)), d.checksum);
    }
    EXPECT_TRUE(noTemporaryFiles());
    // The controller was replaced by a fresh one, and the user's wish recorded.
    ASSERT_TRUE(test::waitUntil([&] { return controller(200) != first; }, 5s));
    EXPECT_EQ(controller(200)->state(), ComposableVersionDownloadState{VersionNotDownloaded{}});
    const auto* settings = env.container.read(core::localSettingsStateProvider)->state().initialized();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->userDownloadedComposables, std::vector<std::string>{v.uid});

    // A store file gone bad is deleted and fetched again; the good ones stay.
    const fs::path base = DepHelpers::depPath(deps[2], env.store());
    // The mesh's write time is the evidence that it was left alone: a second fetch would have
    // replaced the file and changed the time.
    const auto meshTime = fs::last_write_time(DepHelpers::depPath(deps[1], env.store()));
    // The file keeps its store name and has wrong content. A check for existence would accept it,
    // so the download has to hash what is already there.
    test::writeFile(base, "corrupt");
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 2; }, 20s));
    EXPECT_EQ(core::digestToBase64(core::md5OfFile(base)), deps[2].checksum);
    EXPECT_EQ(fs::last_write_time(DepHelpers::depPath(deps[1], env.store())), meshTime);

    // Everything present: done at once, without a transfer.
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 3; }, 20s));
}

// The store names a file by its checksum and its kind's extension: one
// content in two kinds is two files, and both are fetched.
TEST_F(DownloadsTest, OneChecksumInTwoKindsIsTwoFiles)
{
    test::DemoService service;
    const model::ComposableVersion demo = service.version(200);
    const auto demoDeps = DepHelpers::getComposableDeps(demo);
    ASSERT_EQ(demoDeps[0].fileType, core::FileDownloadType::hdr);
    core::Json j = demo.toJson();
    auto& scan = j["composable_type"]["scene_type"]["environment_scan"];
    // Assigning through operator[] adds a missing key without complaint. If the key had another
    // name, the mesh would keep its own checksum and the test would pass without trying anything.
    ASSERT_TRUE(scan.contains("mesh_checksum")) << j.dump();
    // Checksum and URL are both taken from the sky image, so the bytes fetched for the mesh match
    // its checksum and pass verification.
    scan["mesh_checksum"] = demoDeps[0].checksum;
    scan["mesh_download_url"] = demoDeps[0].url;
    const model::ComposableVersion v = model::ComposableVersion::fromJson(j);
    const auto deps = DepHelpers::getComposableDeps(v);
    // Confirms the case survived the trip through JSON: equal checksums and different kinds.
    // Otherwise two files in the store would prove nothing.
    ASSERT_EQ(deps[1].checksum, deps[0].checksum);
    ASSERT_NE(deps[1].fileType, deps[0].fileType);

    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 1; }, 20s));
    for (const auto& d : deps) {
        SCOPED_TRACE(d.toString());
        EXPECT_TRUE(fs::exists(DepHelpers::depPath(d, env.store())));
    }
}

TEST_F(DownloadsTest, ACorruptedDownloadIsRefusedAndNothingEntersTheStore)
{
    test::DemoService service;
    model::ComposableVersion v = service.version(200);
    // The accessor gives a const chain inside v, and v itself is not const. The pointer is used
    // again for the retry, so v must not be reassigned in between.
    auto* status = const_cast<model::BlendSceneArchiveChain*>(
        v.composableType.blenderScene()->blendSceneStatus.archiveChain());
    const std::string realBase = status->blendSrcChecksum;
    // This checksum has the usual length, so the request is formed as normal and the mismatch
    // appears only after the bytes have arrived.
    status->blendSrcChecksum = "AAAAAAAAAAAAAAAAAAAAAA==";
    const auto c = controller(200);
    test::LogCapture log("composable_version_download_controller");
    std::vector<ComposableVersionDownloadState> seen;
    // Every state is collected because the order matters here: the final state alone would not
    // show that notDownloaded came before the failure.
    auto watch = env.container.listen(composableVersionDownloadStateControllerProvider,
                                      std::int64_t(200),
                                      [&](const ComposableVersionDownloadState& s) { seen.push_back(s); });
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return c->state().downloading() && c->state().downloading()->downloadFailure; }, 20s));
    const VersionDownloading& failed = *c->state().downloading();
    // The transfers were stopped by the cancel itself: its line, then
    // notDownloaded, then the failure.
    EXPECT_TRUE(log.contains(core::LogLevel::info, "cancelling download 200"));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), c->state());
    EXPECT_EQ(seen[seen.size() - 2], ComposableVersionDownloadState{VersionNotDownloaded{}});
    // A checksum failure stays in the downloading state, with progress -2 and downloadFailure set.
    // Code that asks whether a download is running must look at the failure as well.
    EXPECT_EQ(failed.progress, -2);
    EXPECT_EQ(failed.downloadFailure->kind, core::FileDownloadFailure::Kind::checksumMismatch);
    const std::string& message = failed.downloadFailure->message;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The message gives the expected checksum first and then the one computed from the bytes.
    EXPECT_EQ(message.rfind("Checksum mismatch for AAAAAAAAAAAAAAAAAAAAAA==!=" + realBase + " at http://127.0.0.1:", 0), 0u)
        << message;
    EXPECT_EQ(message.find("signature"), std::string::npos) << message;
    EXPECT_TRUE(noTemporaryFiles());
    EXPECT_EQ(test::fileCount(env.store()), 0u);
    EXPECT_TRUE(sink->calls.empty());

    // The retry after a mismatch is a new attempt, not a running download.
    status->blendSrcChecksum = realBase;
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 1; }, 20s));
}

TEST_F(DownloadsTest, ASecondRequestDoesNotRestartAndACancelLeavesNoPartialFiles)
{
    BadServer server(BadServer::Mode::holdAfterHalf);
    const model::ComposableVersion v = badVersion(server);
    const auto c = controller(v.id);
    download(v);
    // The sample's sky and mesh share a checksum in two kinds: two files, so
    // five transfers.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* d = c->state().downloading();
        // Each of the five files stands at 500/1000, so the whole is 0.5 as well. That value is
        // exact in binary, which lets the test compare with ==.
        return d && d->downloadingFiles.size() == 5 && d->progress == 0.5;
    }, 10s)) << c->state().toString();
    EXPECT_EQ(server.connections, 5);
    EXPECT_EQ(test::fileCount(env.downloads()), 5u);

    download(v);
    // The count must still be five: the second request joins the running download and opens no new
    // connection.
    EXPECT_EQ(server.connections, 5);
    EXPECT_EQ(c->state().downloading()->progress, 0.5);
    // The user's second ask is recorded all the same.
    const auto* settings = env.container.read(core::localSettingsStateProvider)->state().initialized();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->userDownloadedComposables, (std::vector<std::string>{v.uid, v.uid}));

    test::runTask(c->cancelDownload(), 5s);
    EXPECT_EQ(c->state(), ComposableVersionDownloadState{VersionNotDownloaded{}});
    EXPECT_TRUE(noTemporaryFiles());
    EXPECT_EQ(test::fileCount(env.store()), 0u);
    // The state is back to notDownloaded as soon as the cancel returns, but the service may let go
    // of its transfers a little later, so this is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return env.container.read(fileTransferServiceProvider)->activeCount() == 0; }, 5s));

    try {
        // Cancelling in the notDownloaded state throws and is not a silent no-op, so a caller has
        // to check the state first.
        test::runTask(c->cancelDownload(), 5s);
        ADD_FAILURE() << "cancel without a download did not fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "unhandled ComposableVersionDownloadState.notDownloaded(error: null)");
    }
}

// A download let go of (sign-out, the dependency store cleared) while a view
// still keeps the controller: the transfer the service holds stops, and the
// files that already arrived leave the temporary folder with it.
TEST_F(DownloadsTest, AReleasedDownloadStopsItsTransfersAndLeavesNoFiles)
{
    test::DemoService service;
    const model::ComposableVersion v = service.version(200);
    // The hold is set before the download starts, or the base could already have been answered.
    service.run.client().holdNext("/_files/scene-100-base.tar_zst", 120000);
    const auto kept = controller(v.id);
    // Its transfers have started only once the held one answers.
    QCoro::Task<void> starting = kept->downloadComposable(v);
    // Three of the four files are in; the base is held.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto* d = kept->state().downloading();
            // Three files at 1 and the held base at 0 give 3/4 = 0.75.
            return d && d->downloadingFiles.size() == 4 && d->progress == 0.75;
        },
        20s))
        << kept->state().toString();
    auto transfers = env.container.read(fileTransferServiceProvider);
    EXPECT_EQ(transfers->activeCount(), 1);

    // The container drops its controller here while kept still points to it, so stopping the
    // transfers cannot be left to the controller's destructor.
    env.container.invalidate(composableVersionDownloadStateControllerProvider, v.id);
    EXPECT_TRUE(test::waitUntil([&] { return transfers->activeCount() == 0; }, 10s));
    EXPECT_TRUE(noTemporaryFiles());
    // Three complete files are no use without the base, so none of them may be left in the store.
    EXPECT_EQ(test::fileCount(env.store()), 0u);
    EXPECT_TRUE(sink->calls.empty());
    // The start was still waiting for the held answer. It is run to its end here, before the
    // version and the service it works with go out of scope.
    test::runTask(std::move(starting), 10s);
}

TEST_F(DownloadsTest, AHandOverThatFailsKeepsTheDownloadAsItWasBeforeTheLastFile)
{
    test::DemoService service;
    const model::ComposableVersion v = service.version(200);
    sink->failOnDownloaded = true;
    const auto c = controller(200);
    download(v);
    ASSERT_TRUE(test::waitUntil([&] { return sink->calls.size() == 1; }, 20s));
    // That something does not happen cannot be waited for, so the event loop gets 100 ms in which
    // a wrong reset or a late state change would show.
    QTest::qWait(100);
    // Not reset, and not a "downloading 100 %" that never ends.
    EXPECT_EQ(controller(200), c);
    const auto* d = c->state().downloading();
    ASSERT_NE(d, nullptr) << c->state().toString();
    EXPECT_FALSE(d->downloadFailure);
    // Progress falls short of 1 because one of the four files is still shown as unfinished,
    // although its bytes have arrived.
    EXPECT_LT(d->progress, 1);
    ASSERT_EQ(d->downloadingFiles.size(), 4u);
    EXPECT_EQ(std::count_if(d->downloadingFiles.begin(),
                            d->downloadingFiles.end(),
                            [](const core::DownloadingFile& f) { return f.progress == 1; }),
              3);
    // The files are in the store; the user can still cancel.
    EXPECT_EQ(test::fileCount(env.store()), 4u);
    // Cancelling works here because the state is still downloading; after a reset to notDownloaded
    // it would throw.
    test::runTask(c->cancelDownload(), 5s);
    EXPECT_EQ(c->state(), ComposableVersionDownloadState{VersionNotDownloaded{}});
}

TEST_F(DownloadsTest, BytesWithoutAnAnnouncedLengthShowAsIndeterminate)
{
    BadServer server(BadServer::Mode::unsizedHold);
    const model::ComposableVersion v = badVersion(server);
    const auto c = controller(v.id);
    download(v);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto* d = c->state().downloading();
            return d && d->indeterminate;
        },
        10s))
        << c->state().toString();
    // Without a total there is no fraction to compute. Progress stays 0 and the indeterminate flag
    // alone says that bytes are arriving.
    EXPECT_EQ(c->state().downloading()->progress, 0);
    test::runTask(c->cancelDownload(), 5s);
    EXPECT_TRUE(noTemporaryFiles());
}

TEST_F(DownloadsTest, TransfersThatStallBreakOffOrAreRefusedEndTheDownloadCleanly)
{
    struct Case {
        const char* name;
        BadServer::Mode mode;
        const char* expected; // the start of the stored error
    };
    // A stall and a break both ask the user to try again, while a refusal gives the general error.
    // For the break only the beginning of the reason is fixed, since its exact wording is left
    // open.
    const std::vector<Case> cases = {
        {"stall", BadServer::Mode::holdAfterHalf, "The download failed, please try again: download stalled"},
        {"break mid-body", BadServer::Mode::closeAfterHalf, "The download failed, please try again: download "},
        {"refused", BadServer::Mode::refuse, "An unknown error occured while downloading the composable."},
    };
    // Set before the first controller is read, so the service is built with it. The stall case
    // then ends well inside the ten-second wait.
    transferOptions.stallTimeout = 300ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case has its own mode, port and URLs. The version id stays the
        // same, so each case also starts from the error the previous one left behind.
        BadServer server(c.mode);
        const model::ComposableVersion v = badVersion(server);
        const auto holder = controller(v.id);
        download(v);
        ASSERT_TRUE(test::waitUntil([&] {
            // These failures end in notDownloaded with an error, unlike a checksum mismatch, which
            // stays in downloading with a failure attached.
            const auto* n = std::get_if<VersionNotDownloaded>(&holder->state().value);
            return n && n->error;
        }, 10s)) << holder->state().toString();
        const std::string error = std::get<VersionNotDownloaded>(holder->state().value).error->message;
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
        EXPECT_TRUE(noTemporaryFiles());
        EXPECT_EQ(test::fileCount(env.store()), 0u);
    }
}

TEST_F(DownloadsTest, VersionsWithoutABlenderSceneFailWithTheUnknownError)
{
    test::DemoService service;
    model::ComposableVersion v = service.version(200);
    // An unknown type has an empty dependency set, so there is nothing to transfer.
    v.composableType = model::ComposableType(model::ComposableTypeUnknown{});
    const auto c = controller(v.id);
    download(v);
    // The error is already in the state when the task ends, so no wait is needed, and the caller
    // gets no exception.
    const auto* n = std::get_if<VersionNotDownloaded>(&c->state().value);
    ASSERT_TRUE(n && n->error) << c->state().toString();
    EXPECT_EQ(n->error->message, "An unknown error occured while downloading the composable.");
}

// Answers each request on a connection (kept open) with a 100-byte body,
// half a second after it arrived.
class SlowServer : public QObject {
public:
    SlowServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(int i) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(m_server.serverPort()).arg(i)); }

private:
    void answer(QTcpSocket* s)
    {
        m_pending[s] += s->readAll();
        // Several requests may arrive in one read on a kept connection. Each pass cuts off one
        // header block and schedules one answer, so two requests in one read get two answers.
        while (m_pending[s].contains("\r\n\r\n")) {
            m_pending[s] = m_pending[s].mid(m_pending[s].indexOf("\r\n\r\n") + 4);
            // The client may close and the socket may be deleted within the half second. The
            // guarded pointer is then null and the answer is dropped.
            QPointer<QTcpSocket> socket(s);
            QTimer::singleShot(500, this, [socket] {
                if (socket) {
                    // The announced length marks the end of the body, so the client can use the
                    // same connection for a queued request.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
                    socket->write(QByteArray(100, 'y'));
                }
            });
        }
    }
    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_pending;
};

TEST(FileTransferQueue, TransfersQueuedBehindOthersHoldNoFileAndDoNotStall)
{
    // Twelve at once to one host: the network layer sends six and queues
    // six, which leave the queue after half a second. Counted from the hand
    // over, the stall time would end them before their answer came.
    test::TempHome home;
    SlowServer server;
    const fs::path out = home.path() / "out";
    fs::create_directories(out);
    // The first six are answered after about 500 ms and the queued six after about 1000 ms. A
    // stall time of 800 ms lies between the two: it is enough for one request, but too short if
    // the time in the queue were counted.
    FileTransferService service(FileTransferService::Options{800ms, 100ms});
    constexpr int kTransfers = 12;
    int completed = 0;
    std::vector<std::string> failures;
    std::vector<std::shared_ptr<TransferHandle>> handles;
    // The captures live in the lambda object, not in the coroutine, so startAll must stay a named
    // local until the task has finished.
    auto startAll = [&]() -> QCoro::Task<void> {
        std::vector<QCoro::Task<std::shared_ptr<TransferHandle>>> starts;
        for (int i = 0; i < kTransfers; ++i) {
            TransferCallbacks callbacks;
            callbacks.onComplete = [&](const TransferResult&) { ++completed; };
            callbacks.onFailed = [&](const std::string& e) { failures.push_back(e); };
            // Each start is called before any is awaited, so all twelve requests compete for the
            // host at once. Awaiting one at a time could keep the queue from filling.
            starts.push_back(service.start(server.url(i), out / std::to_string(i), std::move(callbacks)));
        }
        for (auto& s : starts) {
            try {
                handles.push_back(co_await std::move(s));
            } catch (const std::exception& e) {
                // A start that throws is counted as a failure, so the total can still reach twelve
                // and the test reports the reason instead of timing out.
                failures.push_back(e.what());
            }
        }
    };
    auto task = startAll();
    // After 250 ms the first six requests are out and none has been answered yet.
    QTest::qWait(250);
    // Six files for twelve transfers shows that a transfer creates its file only after leaving the
    // queue.
    EXPECT_EQ(test::fileCount(out), 6u);
    ASSERT_TRUE(test::waitUntil([&] { return completed + int(failures.size()) == kTransfers; }, 10s));
    EXPECT_EQ(completed, kTransfers);
    EXPECT_TRUE(failures.empty()) << failures.front();
    // Finishes the coroutine before the locals it refers to are destroyed.
    test::runTask(std::move(task));
}

} // namespace
} // namespace qh::sync
