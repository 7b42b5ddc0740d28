// Downloads COUNT takes of a running local service at once with the app's
// take download holders (fetched together, verified while written, moved
// into the store, depth archives unpacked), and prints the seconds it took
// and the peak resident memory. It writes the takes' files for the
// reference run of run-take-download-bench.sh: URL, hexadecimal MD5 and
// whether the file is a ZIP to unpack, one tab-separated line each.
//
// usage: take_download_bench BASE-URL FIRST-TAKE-ID COUNT WORK-FOLDER FILES-OUT

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "bench_service.h"
#include "core/clock.h"
#include "core/files/checksums.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/dep_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <optional>

using namespace qh;

namespace {

// Lets main wait for a coroutine as if it were a plain call. The wrapper inside catches what the
// task throws, and the exception is thrown again here, in the caller's context.
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    // Has to stay a named local: the references it captures are stored in the lambda object, which
    // the suspended coroutine still uses.
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(t));
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto runner = run(std::move(task));
    bench::spinUntil([&] { return value.has_value() || error; }, 600000);
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

class Token final : public backend::IdTokenSource {
public:
    explicit Token(std::string t) : m_token(std::move(t)) {}
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        std::optional<std::string> copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: take_download_bench BASE-URL FIRST-TAKE-ID COUNT WORK-FOLDER FILES-OUT\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::int64_t first = std::stoll(argv[2]);
    const int count = std::stoi(argv[3]);
    const std::filesystem::path work = argv[4];
    try {
        // The network manager is needed for the sign-in alone, so it is gone before the downloads
        // start and only the token string stays.
        std::string idToken;
        {
            QNetworkAccessManager signInNetwork;
            idToken = bench::signIn(signInNetwork, base);
        }
        auto token = std::make_shared<Token>(idToken);
        auto clock = std::make_shared<core::SystemClock>();
        backend::RenderApiClient takes(base, backend::runCorrelationId(), token, clock);
        backend::ComposableApiClient versions(base, backend::runCorrelationId(), token, clock);
        std::vector<model::Take> list;
        // Fetches consecutive ids one after the other, before the timing: a first id of 40 with a
        // count of 3 gives takes 40, 41 and 42.
        for (int i = 0; i < count; ++i) {
            list.push_back(await(takes.getTakeV2(first + i)));
        }
        // The first take's version is used for every download and check below, so the takes should
        // all belong to it. With a count of 0, at() throws and the run ends with 1.
        const model::ComposableVersion version = await(versions.getComposableVersionV2(list.at(0).composableVersionId));

        core::ProviderContainer container;
        core::FolderRoots roots{work / "support", work / "cache", work / "documents", work / "temp", work / "config"};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        const auto folders = container.read(core::foldersProvider);
        folders->tmpDownloadDirectory();
        {
            // The inner scope closes the file before the timer starts. Checksums are converted on
            // the way: the 24 Base64 characters of an MD5 become 32 hexadecimal digits.
            std::ofstream files(argv[5]);
            for (const auto& take : list) {
                for (const auto& d : sync::DepHelpers::getTakeDeps(take, folders->depsPath())) {
                    files << d.url << '\t' << core::base64ToHex(d.checksum) << '\t' << (d.extractZipPath ? 1 : 0)
                          << '\n';
                }
            }
        }

        QElapsedTimer timer;
        timer.start();
        std::vector<std::shared_ptr<media::TakeStateDownloadController>> holders;
        for (const auto& take : list) {
            auto h = container.read(media::takeDownloadControllerProvider, take.id);
            // Not waited for here, so all takes are started before the loop below turns. The
            // holders are kept to read their states later.
            h->downloadTake(take, version);
            holders.push_back(h);
        }
        const bool ended = bench::spinUntil(
            [&] {
                // A take has ended when its holder is unmounted, which counts as success, or when
                // it is idle with an error. With two takes unmounted and one idle with an error
                // the wait stops at once, and the check after it then returns 1 for the failed
                // one.
                for (const auto& h : holders) {
                    const auto* idle = h->state().notDownloading();
                    if (h->mounted() && !(idle && idle->error)) {
                        return false;
                    }
                }
                return true;
            },
            600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        for (const auto& h : holders) {
            if (!ended || h->mounted()) {
                std::fprintf(stderr,
                             "take %lld did not finish: %s\n",
                             static_cast<long long>(h->takeId()),
                             h->state().toString().substr(0, 2000).c_str());
                return 1;
            }
        }
        for (const auto& take : list) {
            // An unmounted holder isn't enough: the store is asked as well whether the take is
            // there. This runs after the time was taken, so it doesn't add to the figure.
            if (!sync::DepHelpers::isTakeDownloadedIn(take, &version, folders->depsPath())) {
                std::fprintf(stderr, "take %lld is not downloaded\n", static_cast<long long>(take.id));
                return 1;
            }
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("app_seconds %.3f\n", seconds);
        // Linux gives ru_maxrss in KiB, so 524288 prints as 512.0. It is the peak of the whole
        // process so far, including the preparation before the timer.
        std::printf("app_peak_rss_mib %.1f\n", double(usage.ru_maxrss) / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "take_download_bench: %s\n", e.what());
        return 1;
    }
}
