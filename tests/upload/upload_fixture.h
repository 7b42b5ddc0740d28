/*
 * Runs a local service for a test and lets the test look at what that service received. SetUp()
 * puts the folders, tokens and both API clients into the container, so it has to run before a
 * derived fixture reads its controller. It ends by noting the length of the service's request log,
 * and sent() searches the entries after that point. makeFile() and md5Of() belong together: one
 * writes repeatable content, the other gives the checksum to compare with what the service
 * reports. SilentPort stands apart from the fixture and needs no service.
 */
#pragma once
// The asset uploads against the local service in process: a container with
// its folders, the REST clients and the GraphQL client signed in as the demo
// creator, the request log since the test began, files to upload, and a port
// that never lets a connection open.

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/rest/service_clients.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "core/provider.h"
#include "model/composable_version.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qh::upload::test {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// A loopback port whose accept queue is full: a connection attempt to it
// stays unanswered, as a storage host that cannot be reached.
class SilentPort {
public:
    SilentPort()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname() then reads the choice back into
        // addr, which the connections below use.
        addr.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 0);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Nothing ever accepts these connections, so they take up the queue. They are non-blocking
        // because a blocking connect would hang here once the queue is full.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(c);
        }
    }
    ~SilentPort()
    {
        for (int c : m_fillers) {
            ::close(c);
        }
        ::close(m_listen);
    }
    // A copy would close the same descriptors a second time.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listen = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qh::test::useFolders(container, home);
        qh::test::useMemoryPreferences(container);
        token = service.client().creatorIdToken();
        // This ends just this SetUp(); the rest of a derived SetUp() still runs, while the test
        // body is skipped.
        ASSERT_FALSE(token.empty());
        const QString base = service.baseUrl();
        qh::test::useRestService(container, base, std::make_shared<qh::test::FixedIdTokenSource>(token));
        container.overrideWith(backend::graphql::authTokenSourceProvider,
                               [t = token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                                   return std::make_unique<qh::test::SignedInTokenSource>(t);
                               });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        // The function runs when the client state is first asked for, so the endpoint is captured
        // by value.
        container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        // Taken last, so that requests made while setting up, such as the one for the token, are
        // not counted.
        logStart = service.client().requests().size();
    }

    // The requests since SetUp whose path starts with `prefix` (and, for
    // GraphQL, of `operation`).
    std::vector<Json> sent(const std::string& prefix, const std::string& operation = {})
    {
        std::vector<Json> out;
        const Json all = service.client().requests();
        for (std::size_t i = logStart; i < all.size(); ++i) {
            if (all[i].value("path", std::string()).starts_with(prefix)
                && (operation.empty() || all[i].value("operation", std::string()) == operation)) {
                out.push_back(all[i]);
            }
        }
        return out;
    }

    // The content depends on the size alone: the first bytes are 0, 131 and 6 (262 & 0xff).
    // Without i / 977 the pattern would repeat every 256 bytes.
    fs::path makeFile(const std::string& name, std::size_t size)
    {
        const fs::path path = home.path() / name;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = char((i * 131 + i / 977) & 0xff);
        }
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The 16 raw bytes are put in base64, not in hex, to match the checksum of the upload slot.
    static std::string md5Of(const fs::path& path)
    {
        QFile f(core::toQString(path));
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toBase64().toStdString();
    }

    void hook(const char* name, const Json& body) { service.client().hook(name, body); }

    // Asks the service anew on each call, so a call after an update shows the changed version.
    model::ComposableVersion version(std::int64_t id)
    {
        auto api = container.read(backend::composableApiClientProvider);
        return qh::test::runTask(api->getComposableVersionV2(id), 20s);
    }

    // Members are destroyed in reverse order: the container goes first, while the folder and the
    // service that its clients use still exist.
    qh::test::LocalServiceRun service;
    qh::test::TempHome home;
    core::ProviderContainer container;
    std::string token;
    std::size_t logStart = 0;
};

} // namespace qh::upload::test
