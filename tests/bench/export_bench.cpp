// Exports every listed kind of one render of a running local service with
// the app's own export holder, and prints the seconds it took and the final
// state's text. With EXPORT_BENCH_LIST set, it also writes the artifacts'
// URL, checksum and export name there (one tab-separated line each) for the
// reference run of run-export-bench.sh (the checksum as md5sum prints it).
//
// usage: export_bench BASE-URL RENDER-UID FOLDER [PREFIX]

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "bench_service.h"
#include "core/files/checksums.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "media/batch_export_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace qh;

namespace {

// Reports a signed-in user from the start and hands out the one token that main got from the
// service, so the GraphQL client needs no sign-in steps of its own.
class Token final : public backend::graphql::AuthTokenSource {
public:
    explicit Token(std::string t) : m_token(std::move(t)) {}
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(m_token); }

private:
    std::string m_token;
};

// Every kind the export dialog lists.
std::vector<model::RenderArtifactType> listedKinds()
{
    using namespace model;
    // The same list serves twice: it picks the lines of the reference list and is what
    // downloadArtifacts is asked for. A kind added here therefore reaches both runs, and the two
    // keep working on the same files.
    return {RenderArtifactType(RenderArtifactTypeBeautyPass{}),
            RenderArtifactType(RenderArtifactTypeBeautyPassOptimized{}),
            RenderArtifactType(RenderArtifactTypeBeautyPass1K{}),
            RenderArtifactType(RenderArtifactTypeBeautyPass512{}),
            RenderArtifactType(RenderArtifactTypeBlendZip{}),
            RenderArtifactType(RenderArtifactTypeBlendZst{}),
            RenderArtifactType(RenderArtifactTypeVideo{}),
            RenderArtifactType(RenderArtifactTypeProresVideo{}),
            RenderArtifactType(RenderArtifactTypeStabilizedVideo{}),
            RenderArtifactType(RenderArtifactTypeAudioMixdownLinearPcm{}),
            RenderArtifactType(RenderArtifactTypeMultilayerExrFramesZip{}),
            RenderArtifactType(RenderArtifactTypeMultilayerExrFrame{})};
}

// Compares which alternative the variant holds, not its contents, so an artifact matches its kind
// even if its value carries other data than the default-built one in the list.
bool listed(const model::RenderArtifactType& type)
{
    const auto kinds = listedKinds();
    return std::any_of(kinds.begin(), kinds.end(), [&](const model::RenderArtifactType& k) {
        return k.value.index() == type.value.index();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The count includes the program's name: 4 means no prefix was given and 5 means one was.
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: export_bench BASE-URL RENDER-UID FOLDER [PREFIX]\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::string renderUid = argv[2];
    const std::filesystem::path folder = argv[3];
    const std::string prefix = argc == 5 ? argv[4] : "Bench_take 1_render v1";
    try {
        // The sign-in gets a network manager of its own, gone before the export starts, so its
        // connections play no part in the timing.
        std::string idToken;
        {
            QNetworkAccessManager signInNetwork;
            idToken = bench::signIn(signInNetwork, base);
        }
        // Cache, settings and temporary files live under this folder and are removed with it. The
        // exported files go to FOLDER, which stays.
        QTemporaryDir work;
        const std::filesystem::path root = work.path().toStdString();
        std::filesystem::create_directories(folder);

        Token tokens(idToken);
        backend::graphql::StorageRepository storage;
        // The storage has to be initialized before its cache box is asked for on the next line.
        storage.initialize(root / "graphql");
        auto cache = std::make_shared<backend::graphql::NormalizedCache>(storage.graphqlCacheBox());
        backend::graphql::GqlClientState gql(tokens, QUrl(base + QStringLiteral("/graphql")), cache);

        core::ProviderContainer container;
        core::FolderRoots roots{root / "support", root / "cache", root / "documents", root / "temp", root / "config"};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        // The repository gets a function that asks for the client when needed. It refers to `gql`,
        // which is declared before the container and so outlives it.
        container.overrideWith(backend::repositories::takeRepositoryProvider,
                               [&gql](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                                   return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                       [&gql] { return gql.client(); });
                               });
        // The temporary folder is made (and emptied) before the clock starts.
        container.read(core::foldersProvider)->tmpDirectory();

        // Watching starts the fetch of the render's artifacts. The handle is kept to the end of
        // the block, so the holder stays in use for the fetch, the export and the final state.
        auto holder = container.watch(media::batchExportStateProvider, renderUid);
        bench::spinUntil([&] { return !holder->state().is<media::BatchExportFetchingArtifacts>(); }, 60000);
        // This points into the holder's current state, so it is used up before the export below
        // changes that state.
        const auto* fetched = holder->state().as<media::BatchExportFetchDone>();
        if (!fetched) {
            std::fprintf(stderr, "no artifacts: %s\n", holder->state().toString().c_str());
            return 1;
        }
        if (const char* list = std::getenv("EXPORT_BENCH_LIST")) {
            // The set is filtered before the names are made, so that `names[i]` belongs to
            // `kept[i]` in the loop below.
            media::RenderArtifactSet kept;
            for (const auto& a : fetched->renderArtifacts) {
                if (listed(a.artifactType)) {
                    kept.push_back(a);
                }
            }
            const auto names = media::BatchExportController::exportFileNames(kept, prefix);
            std::ofstream out(list);
            for (std::size_t i = 0; i < kept.size(); ++i) {
                // The service's checksum is base64 and md5sum prints hex: 24 characters of base64
                // stand for 16 bytes, which become 32 hex digits.
                out << kept[i].downloadUrl << '\t' << core::base64ToHex(kept[i].checksum) << '\t' << names[i] << '\n';
            }
        }

        QElapsedTimer timer;
        timer.start();
        bool started = false;
        std::string startError;
        // The coroutine captures nothing and takes the holder, folder and prefix by value, so its
        // frame owns them while it is suspended. The two pointers lead to locals of main that are
        // declared before it. An exception is turned into text, and `done` is set either way.
        auto start = [](std::shared_ptr<media::BatchExportController> h,
                        std::filesystem::path f,
                        std::string p,
                        bool* done,
                        std::string* error) -> QCoro::Task<void> {
            try {
                co_await h->downloadArtifacts(std::move(f), listedKinds(), std::move(p));
            } catch (const std::exception& e) {
                *error = e.what();
            }
            *done = true;
        };
        // The task is kept in a variable while the loop below turns the events that carry it on.
        auto starting = start(holder.shared(), folder, prefix, &started, &startError);
        const bool ended = bench::spinUntil(
            [&] {
                // Two things must hold: the call has returned, and the holder shows an end state
                // or the call threw. Without the test for startError, an export that threw before
                // reaching an end state would be waited for until the limit.
                return started
                       && (holder->state().is<media::BatchExportDownloadDone>()
                           || holder->state().is<media::BatchExportDownloadFailed>() || !startError.empty());
            },
            600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // The state's text is printed for failures too, cut at 4,000 characters, before the exit
        // code is decided.
        std::printf("%s\n", holder->state().toString().substr(0, 4000).c_str());
        // Failed downloads end the wait as well, so reaching this line in time is not enough; the
        // state must be the done one.
        if (!ended || !holder->state().is<media::BatchExportDownloadDone>()) {
            std::fprintf(stderr, "the export did not finish: %s\n", startError.c_str());
            return 1;
        }
        std::printf("app_seconds %.3f\n", seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_bench: %s\n", e.what());
        return 1;
    }
}
