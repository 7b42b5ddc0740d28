// Uploads one file to an upload slot of a running local service with the
// app's uploader, and prints the seconds it took and how far the process's
// resident memory grew while it ran; or, with --slot, only creates a slot for
// the file and prints it for the reference run of run-upload-bench.sh.
//
// usage: upload_bench BASE-URL FILE [--slot]

#include "bench_service.h"
#include "core/json.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/downloads/upload_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

using namespace qh;

namespace {

using bench::post;
using bench::signIn;
using bench::spinUntil;

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: upload_bench BASE-URL FILE [--slot]\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::filesystem::path file = argv[2];
    const bool slotOnly = argc > 3 && std::string(argv[3]) == "--slot";
    try {
        QNetworkAccessManager nam;
        const std::string token = signIn(nam, base);
        QFile f(QString::fromStdString(file.string()));
        if (!f.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + file.string());
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&f);
        const std::string checksum = md5.result().toBase64().toStdString();
        const core::Json slot = post(
            nam,
            base + QStringLiteral("/graphql"),
            {{"query", "mutation CreateUploadSlot { __typename }"},
             {"operationName", "CreateUploadSlot"},
             {"variables", {{"upload_slot_in", {{"checksum", checksum}, {"file_class", "scene_blend_delta"}}}}}},
            QByteArray::fromStdString(token))["data"]["createUploadSlot"];
        const sync::UploadParams params{slot["upload_params"]["url"].get<std::string>(),
                                        slot["upload_params"]["fields"].get<std::string>()};
        if (slotOnly) {
            // One line for the reference: the URL, then each field as name=value.
            std::printf("%s", params.url.c_str());
            const core::Json fields = core::Json::parse(params.fields);
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                std::printf(
                    "\t%s=%s", it.key().c_str(), it->is_string() ? it->get<std::string>().c_str() : it->dump().c_str());
            }
            std::printf("\n");
            return 0;
        }

        sync::FileTransferService transfers;
        long peakKb = 0;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { peakKb = std::max(peakKb, statusKb("VmRSS")); });
        const long beforeKb = statusKb("VmRSS");
        sample.start(20);
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        std::string error;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await sync::uploadFile(transfers, params, file, {});
            } catch (const std::exception& e) {
                error = e.what();
            }
            done = true;
        };
        auto task = run();
        spinUntil([&] { return done; }, 600000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        sample.stop();
        peakKb = std::max(peakKb, statusKb("VmRSS"));
        if (!error.empty() || !done) {
            std::fprintf(stderr, "upload failed: %s\n", error.c_str());
            return 1;
        }
        std::printf("app_seconds %.3f\n", seconds);
        std::printf("rss_growth_mb %.1f\n", double(peakKb - beforeKb) / 1024.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "upload_bench: %s\n", e.what());
        return 1;
    }
}
