// Opens a render's stream through the app's player holder in a window and
// prints how long it took, for run-player-bench.sh.
//
// usage: player_bench BASE-URL RENDER-ID          one timed open
//        player_bench BASE-URL RENDER-ID --print  the stream URL and its cookie, one per line
//
// Timed: createPlayer to mpv's first playback-restart (playback has
// started), and beside it the first frame drawn and the holder's
// "initialized".

#include "bench_service.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/url_helpers.h"
#include "media/mpv/mpv_media_library.h"
#include "media/mpv/mpv_player.h"
#include "media/video_controller_manager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <optional>

using namespace qh;

namespace {

using bench::post;
using bench::signIn;
using bench::spinUntil;

// Signs in, posts for the render's detail with the bearer token, and returns the download URL of
// the first artifact whose type key matches. An empty string means that no artifact matched; main
// ends with exit code 1 on it.
std::string streamUrl(const QString& base, const QString& renderId)
{
    QNetworkAccessManager nam;
    const std::string token = signIn(nam, base);
    const core::Json render = post(nam,
                                   base + QStringLiteral("/render-api/v2/renders/detail/") + renderId,
                                   nullptr,
                                   "Bearer " + QByteArray::fromStdString(token));
    for (const auto& a : render.value("artifacts", core::Json::array())) {
        if (a["artifact_type"]["type_key"] == "HlsHqRenderArtifactType") {
            return a["download_url"].get<std::string>();
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the arguments are counted: Qt takes its own options, such as -platform, out of
    // argc and argv, so the indexes below see only what is left. The network requests and the
    // widgets need it too.
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: player_bench BASE-URL RENDER-ID [--print]\n");
        return 2;
    }
    const QString base = QString::fromLocal8Bit(argv[1]);
    const std::string url = streamUrl(base, QString::fromLocal8Bit(argv[2]));
    if (url.empty()) {
        std::fprintf(stderr, "the render has no stream (start the service with --stream-dir)\n");
        return 1;
    }
    // Leaves before the media library, the window or a player exists, so printing needs no display
    // of video.
    if (argc > 3 && std::string(argv[3]) == "--print") {
        std::printf("%s\n%s\n", url.c_str(), core::UrlHelpers::getHeadersFromUrl(url)["Cookie"].c_str());
        return 0;
    }

    media::mpv::initMpvMediaLibrary();
    QWidget window;
    window.resize(1280, 720);
    window.show();
    // mpv's "null" audio output plays to no device, so the run needs no sound hardware.
    media::VideoControllerManager manager(
        std::make_shared<core::SystemClock>(),
        std::make_shared<media::mpv::MpvPlayerFactory>(media::mpv::MpvOptions{.audioOutput = "null"}));

    QElapsedTimer clock;
    std::optional<qint64> restart, frame, ready;
    QWidget* view = nullptr;
    manager.subscribe(&window, [&](const media::VideoControllerState& s) {
        const auto* e = s.find(media::kSceneDetailKey);
        if (e == nullptr) {
            return;
        }
        // The callback runs again on later states; this guard makes the view and connects the
        // player's signals only once.
        if (view == nullptr) {
            // The view exists from the start, as in the take display.
            view = e->output->createView(&window);
            view->setGeometry(window.rect());
            view->show();
            // The cast holds because the manager was given an MpvPlayerFactory above.
            auto* player = static_cast<media::mpv::MpvPlayer*>(e->player.get());
            QObject::connect(player, &media::mpv::MpvPlayer::playbackRestarted, &window, [&] {
                // Keeps the first restart only, since mpv reports another after each seek.
                if (!restart) {
                    restart = clock.nsecsElapsed();
                }
            });
            QObject::connect(player, &media::mpv::MpvPlayer::frameDrawn, &window, [&] {
                if (!frame) {
                    frame = clock.nsecsElapsed();
                }
            });
        }
        if (e->playback.initialized && !ready) {
            ready = clock.nsecsElapsed();
        }
        if (e->playback.error) {
            std::fprintf(stderr, "the stream failed to play\n");
            QCoreApplication::exit(1);
        }
    });
    // Started after the sign-in, the library's set-up and the subscription, so none of them
    // counts; creating the view in the callback does.
    clock.start();
    auto opened = manager.createPlayer("bench", url);
    // All three times must be set before they are dereferenced below. They are nanoseconds:
    // 412,500,000 prints as 412.500 ms.
    if (!spinUntil([&] { return restart && frame && ready; }, 30000)) {
        std::fprintf(stderr, "playback did not start in time\n");
        return 1;
    }
    std::printf(
        "restart_ms %.3f\nfirst_frame_ms %.3f\ninitialized_ms %.3f\n", *restart / 1e6, *frame / 1e6, *ready / 1e6);
    // Done while the locals that the callbacks hold by reference still exist: they are destroyed
    // before the manager and the window, which were declared earlier.
    manager.removeController();
    return 0;
}
