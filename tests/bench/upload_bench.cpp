// Uploads one file as a new source version of an asset with the app's flow
// (AssetUploadController: checksum, upload slot, multipart upload) against a
// running local service, and prints the seconds from the drop to
// srcUploadComplete, the final state and how far the process's resident
// memory grew meanwhile; or, with --token, only signs in and prints the ID
// token for the reference run of run-upload-bench.sh.
//
// usage: upload_bench BASE-URL FILE [--token]

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "bench_service.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/provider.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "upload/asset_upload_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace qh;

namespace {

using bench::signIn;
using bench::spinUntil;

// Kilobytes of a /proc/self/status line ("VmRSS").
long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

class Token final : public backend::graphql::AuthTokenSource {
public:
    explicit Token(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override
    {
        std::string copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: upload_bench BASE-URL FILE [--token]\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::string file = argv[2];
    try {
        std::string token;
        {
            QNetworkAccessManager nam;
            token = signIn(nam, base);
        }
        if (argc > 3 && std::string(argv[3]) == "--token") {
            std::printf("%s\n", token.c_str());
            return 0;
        }

        QTemporaryDir work;
        const std::filesystem::path root = work.path().toStdString();
        core::ProviderContainer container;
        core::FolderRoots roots{root / "support", root / "cache", root / "documents", root / "temp", root / "config"};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
        container.overrideWith(backend::graphql::authTokenSourceProvider,
                               [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                                   return std::make_unique<Token>(token);
                               });
        const QUrl endpoint(base + QStringLiteral("/graphql"));
        container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
            auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
            return std::make_unique<backend::graphql::GqlClientState>(
                *auth, endpoint, ref.watch(backend::graphql::graphqlCacheProvider));
        });
        auto holder = container.read(upload::assetUploadProvider);
        // The client and its cache are set up before the clock starts, as they
        // are in the app long before a file is dropped.
        container.read(backend::graphql::gqlClientStateProvider);
        holder->initiateForSrcUpdate();

        long peakKb = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { peakKb = std::max(peakKb, statusKb("VmRSS")); });
        const long beforeKb = statusKb("VmRSS");
        sample.start(20);
        QElapsedTimer timer;
        timer.start();
        holder->srcDoneDrop(file);
        auto ended = [&] {
            const upload::AssetUploadState& s = holder->state();
            const auto* loaded = s.as<upload::SrcFileLoaded>();
            return s.is<upload::SrcUploadComplete>() || (loaded && loaded->error) || s.is<upload::WaitingForSrcFile>();
        };
        spinUntil(ended, 600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        sample.stop();
        peakKb = std::max(peakKb, statusKb("VmRSS"));
        std::printf("final_state %s\n", holder->state().toString().c_str());
        if (!holder->state().is<upload::SrcUploadComplete>()) {
            std::fprintf(stderr, "upload failed: %s\n", holder->state().toString().c_str());
            return 1;
        }
        std::printf("app_seconds %.3f\n", seconds);
        std::printf("rss_growth_mb %.1f\n", double(peakKb - beforeKb) / 1024.0);
        std::printf("peak_rss_mb %.1f\n", double(peakKb) / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
}
