/*
 * Plays video through libmpv and shows it in a Qt OpenGL widget. Commands go from the player's
 * methods into the mpv handle, and state comes back as events: a wake-up queues drainEvents, which
 * stores the new values and emits signals. The getters therefore tell what the last drained event
 * said, not what was last asked for. A view creates its render context in initializeGL and draws
 * with it in paintGL, and mpv's update callback asks for the next paint. That context must be
 * freed before the handle it was made from is destroyed, so dispose releases the view first.
 */
#include "media/mpv/mpv_player.h"

#include "core/logger.h"
#include "media/mpv/mpv_api.h"
#include "media/mpv/mpv_media_library.h"

#include <QOpenGLContext>
#include <QThreadPool>

#include <cmath>
#include <stdexcept>
#include <vector>

QH_LOGGER("mpv_player");

namespace qh::media::mpv {

namespace {

// Ids given to mpv_observe_property, which come back as reply_userdata and select the case in
// drainEvents. They start at 1, apart from the 0 the asynchronous calls pass.
enum Property : std::uint64_t {
    pauseProp = 1,
    eofProp,
    cacheWaitProp,
    cacheTimeProp,
    widthProp,
    timeProp,
    durationProp
};

// Truncates to whole milliseconds: 12.3456 gives 12345. NaN, infinite and negative times become 0,
// as converting NaN or infinity to an integer is undefined.
std::chrono::milliseconds toMs(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

// mpv reports errors as negative statuses; zero and above pass.
void check(const MpvApi& api, int status, const char* what)
{
    if (status < 0) {
        throw std::runtime_error(std::string(what) + ": " + api.mpv_error_string(status));
    }
}

} // namespace

MpvPlayer::MpvPlayer(const MpvApi& api, MpvOptions options) : m_api(&api)
{
    m_handle = m_api->mpv_create();
    if (m_handle == nullptr) {
        throw std::runtime_error("the media library (libmpv) could not create a player");
    }
    // These options have to be set between mpv_create and mpv_initialize, because mpv reads
    // several of them while starting.
    m_api->mpv_set_option_string(m_handle, "vo", options.videoOutput.c_str());
    if (!options.audioOutput.empty()) {
        m_api->mpv_set_option_string(m_handle, "ao", options.audioOutput.c_str());
    }
    // No sound device (CI, a remote session) must not stop the picture.
    m_api->mpv_set_option_string(m_handle, "audio-fallback-to-null", "yes");
    // Stay on the last frame at the end, so the view can restart the video.
    m_api->mpv_set_option_string(m_handle, "keep-open", "yes");
    m_api->mpv_set_option_string(m_handle, "input-default-bindings", "no");
    m_api->mpv_set_option_string(m_handle, "terminal", "no");
    const int status = m_api->mpv_initialize(m_handle);
    // The destructor does not run when a constructor throws, so the handle is ended here. The
    // error text depends on the status alone and can still be fetched afterwards.
    if (status < 0) {
        m_api->mpv_terminate_destroy(m_handle);
        m_handle = nullptr;
        check(*m_api, status, "the media player could not start");
    }
    m_api->mpv_request_log_messages(m_handle, "warn");
    // The format given here is the one drainEvents tests for; changing one without the other makes
    // the value read as absent, false or 0.
    m_api->mpv_observe_property(m_handle, pauseProp, "pause", MPV_FORMAT_FLAG);
    m_api->mpv_observe_property(m_handle, eofProp, "eof-reached", MPV_FORMAT_FLAG);
    m_api->mpv_observe_property(m_handle, cacheWaitProp, "paused-for-cache", MPV_FORMAT_FLAG);
    m_api->mpv_observe_property(m_handle, cacheTimeProp, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
    m_api->mpv_observe_property(m_handle, widthProp, "width", MPV_FORMAT_INT64);
    m_api->mpv_observe_property(m_handle, timeProp, "time-pos", MPV_FORMAT_DOUBLE);
    m_api->mpv_observe_property(m_handle, durationProp, "duration", MPV_FORMAT_DOUBLE);
    m_api->mpv_set_wakeup_callback(m_handle, &MpvPlayer::onWakeup, this);
}

MpvPlayer::~MpvPlayer()
{
    dispose();
}

void MpvPlayer::onWakeup(void* self)
{
    // On one of mpv's threads: only hand over to the UI thread, once per burst.
    auto* player = static_cast<MpvPlayer*>(self);
    // exchange returns the former value, so of several wake-ups before a drain just the first
    // queues a call.
    if (!player->m_wakePending.exchange(true)) {
        QMetaObject::invokeMethod(
            player, [player] { player->drainEvents(); }, Qt::QueuedConnection);
    }
}

// Finishes once mpv has accepted the command, not when the stream is loaded: a failure to load
// arrives later as an end-file event and becomes errorOccurred. Exceptions thrown here reach the
// caller when it awaits the task.
QCoro::Task<void> MpvPlayer::open(std::string url, Headers headers)
{
    if (m_handle == nullptr) {
        throw std::runtime_error("the player was disposed");
    }
    // One "Name: value" entry per header: a list node, so a value holding a
    // comma is never split the way mpv splits a string list.
    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        lines.push_back(name + ": " + value);
    }
    // The nodes point into the strings of lines, so they are filled after the last push_back; a
    // reallocation would leave them dangling.
    std::vector<mpv_node> items(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = lines[i].data();
    }
    // Without headers the list has num 0 and is still set, which clears the headers of an earlier
    // open.
    mpv_node_list list{};
    list.num = static_cast<int>(items.size());
    list.values = items.data();
    mpv_node node{};
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    check(*m_api,
          m_api->mpv_set_property(m_handle, "http-header-fields", MPV_FORMAT_NODE, &node),
          "setting the request headers");
    const char* command[] = {"loadfile", url.c_str(), nullptr};
    check(*m_api, m_api->mpv_command(m_handle, command), "opening the stream");
    co_return;
}

// Asynchronous, so the UI thread does not wait for mpv's core. mpv copies the value, so a local
// variable is enough.
void MpvPlayer::setFlag(const char* name, bool value)
{
    if (m_handle != nullptr) {
        int flag = value ? 1 : 0;
        m_api->mpv_set_property_async(m_handle, 0, name, MPV_FORMAT_FLAG, &flag);
    }
}

void MpvPlayer::play()
{
    // m_playing is left alone here; it follows when the change of "pause" comes back as an event.
    setFlag("pause", false);
}

void MpvPlayer::pause()
{
    setFlag("pause", true);
}

void MpvPlayer::seek(std::chrono::milliseconds position)
{
    if (m_handle == nullptr) {
        return;
    }
    // mpv takes seconds: 1500 ms becomes 1.5. "absolute" counts from the start instead of from the
    // current position.
    const std::string seconds = std::to_string(static_cast<double>(position.count()) / 1000.0);
    const char* command[] = {"seek", seconds.c_str(), "absolute", nullptr};
    m_api->mpv_command_async(m_handle, 0, command);
}

void MpvPlayer::setVolume(double volume)
{
    if (m_handle != nullptr) {
        double v = volume;
        m_api->mpv_set_property_async(m_handle, 0, "volume", MPV_FORMAT_DOUBLE, &v);
    }
}

// Called before the new view creates its context. m_view is a QPointer, so it reads null once the
// earlier view has been deleted.
void MpvPlayer::attachView(MpvVideoView* view)
{
    if (m_view && m_view != view) {
        m_view->releaseContext();
    }
    m_view = view;
}

void MpvPlayer::dispose()
{
    if (m_handle == nullptr) {
        return;
    }
    mpv_handle* handle = m_handle;
    // No wake-up runs after this returns; queued drains die with the object
    // or find no handle.
    m_api->mpv_set_wakeup_callback(handle, nullptr, nullptr);
    if (m_view) {
        m_view->releaseContext();
    }
    // From here on a second dispose does nothing and the other calls find no player. The pool task
    // captures the function and the handle instead of this, since the player may be deleted before
    // it runs.
    m_handle = nullptr;
    // Ending the player waits for its threads (network reads included).
    QThreadPool::globalInstance()->start([destroy = m_api->mpv_terminate_destroy, handle] { destroy(handle); });
}

void MpvPlayer::drainEvents()
{
    // Cleared before reading: a wake-up during the loop then queues another drain, whereas
    // clearing it at the end could lose that event.
    m_wakePending = false;
    // Tested on each pass, because a slot connected to one of the signals below may dispose the
    // player.
    while (m_handle != nullptr) {
        // Timeout 0 returns at once, with MPV_EVENT_NONE when the queue is empty. The event stays
        // valid until the next call, so its data is used within this pass.
        mpv_event* event = m_api->mpv_wait_event(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            return;
        }
        switch (event->event_id) {
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            Q_EMIT playbackRestarted();
            break;
        // Other reasons emit nothing; reaching the end is reported through "eof-reached".
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                Q_EMIT errorOccurred(QString::fromUtf8(m_api->mpv_error_string(end->error)));
            }
            break;
        }
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<mpv_event_log_message*>(event->data);
            std::string text = std::string(message->prefix) + ": " + message->text;
            while (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            logger.fine(text);
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            // A property that is unavailable arrives without data and then reads as false or 0.0
            // below.
            const bool present = property->format != MPV_FORMAT_NONE && property->data != nullptr;
            const bool flag = present && property->format == MPV_FORMAT_FLAG && *static_cast<int*>(property->data) != 0;
            const double number = present && property->format == MPV_FORMAT_DOUBLE
                                      ? *static_cast<double*>(property->data)
                                      : 0.0;
            switch (event->reply_userdata) {
            case pauseProp:
                // An absent value must not count: its flag is false and would be taken for "not
                // paused".
                if (present && m_playing != !flag) {
                    m_playing = !flag;
                    Q_EMIT playingChanged(m_playing);
                }
                break;
            case eofProp:
                if (m_completed != flag) {
                    m_completed = flag;
                    Q_EMIT completedChanged(flag);
                }
                break;
            case cacheWaitProp:
                if (m_buffering != flag) {
                    m_buffering = flag;
                    Q_EMIT bufferingChanged(flag);
                }
                break;
            case cacheTimeProp:
                m_buffered = toMs(number);
                Q_EMIT bufferedPositionChanged(m_buffered);
                break;
            // An absent width resets m_width to none, which paintGL takes as no picture yet.
            case widthProp: {
                std::optional<int> width;
                if (present && property->format == MPV_FORMAT_INT64) {
                    width = static_cast<int>(*static_cast<std::int64_t*>(property->data));
                }
                if (width != m_width) {
                    m_width = width;
                    Q_EMIT videoWidthChanged(width);
                }
                break;
            }
            case timeProp:
                m_position = toMs(number);
                Q_EMIT positionChanged(m_position);
                break;
            case durationProp:
                m_duration = toMs(number);
                // Position listeners are told although the position is the same, so that they read
                // the new duration.
                Q_EMIT positionChanged(m_position);
                break;
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
}

MpvVideoView::MpvVideoView(std::weak_ptr<MpvPlayer> player, QWidget* parent)
    : QOpenGLWidget(parent), m_player(std::move(player))
{
    setObjectName(QStringLiteral("MpvVideoView"));
}

MpvVideoView::~MpvVideoView()
{
    // Must happen here, while the widget still has its OpenGL context; the base destructor takes
    // that away.
    releaseContext();
}

void MpvVideoView::releaseContext()
{
    if (m_context == nullptr) {
        return;
    }
    // mpv deletes its OpenGL objects while freeing, which needs this widget's context to be
    // current.
    makeCurrent();
    m_api->mpv_render_context_free(m_context);
    m_context = nullptr;
    doneCurrent();
}

// Called on a thread of mpv's choosing, where neither widgets nor mpv's render functions may be
// used, so the repaint is queued to the view's thread.
void MpvVideoView::onUpdate(void* self)
{
    auto* view = static_cast<MpvVideoView*>(self);
    QMetaObject::invokeMethod(
        view, [view] { view->update(); }, Qt::QueuedConnection);
}

// Qt calls this with the widget's context current. If the player is gone, m_context stays null and
// paintGL draws nothing.
void MpvVideoView::initializeGL()
{
    auto player = m_player.lock();
    if (!player || player->handle() == nullptr) {
        return;
    }
    player->attachView(this);
    m_api = &player->api();
    mpv_opengl_init_params gl{};
    gl.get_proc_address = [](void*, const char* name) -> void* {
        auto* context = QOpenGLContext::currentContext();
        return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
    };
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const int status = m_api->mpv_render_context_create(&m_context, player->handle(), params);
    if (status < 0) {
        m_context = nullptr;
        logger.warning(std::string("the video cannot be drawn: ") + m_api->mpv_error_string(status));
        return;
    }
    m_api->mpv_render_context_set_update_callback(m_context, &MpvVideoView::onUpdate, this);
}

void MpvVideoView::paintGL()
{
    if (m_context == nullptr) {
        return;
    }
    // Widget sizes are in logical pixels, the framebuffer's in device pixels: 640x360 at ratio 1.5
    // is drawn as 960x540.
    const qreal ratio = devicePixelRatioF();
    mpv_opengl_fbo fbo{};
    // QOpenGLWidget draws into a framebuffer of its own, which may be replaced on a resize, so its
    // id is read at each paint.
    fbo.fbo = static_cast<int>(defaultFramebufferObject());
    fbo.w = static_cast<int>(width() * ratio);
    fbo.h = static_cast<int>(height() * ratio);
    // OpenGL's default origin is the bottom left corner; without the flip the picture would stand
    // on its head.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    m_api->mpv_render_context_render(m_context, params);
    auto player = m_player.lock();
    // Paints before the width is known show no video and do not count. The flag is not reset, so
    // frameDrawn comes once per player, even after another open.
    if (player && !player->m_frameReported && player->m_width.has_value()) {
        player->m_frameReported = true;
        Q_EMIT player->frameDrawn();
    }
}

QWidget* MpvVideoOutput::createView(QWidget* parent)
{
    return new MpvVideoView(m_player, parent);
}

CreatedPlayer MpvPlayerFactory::create()
{
    // The first player loads the library; a missing one fails every creation.
    const MpvMediaLibrary& library = m_library != nullptr ? *m_library : MpvMediaLibrary::shared();
    auto player = std::make_shared<MpvPlayer>(library.api(), m_options);
    // The output holds the player weakly, so the returned player pointer is what keeps it alive.
    auto output = std::make_shared<MpvVideoOutput>(player);
    return {player, output};
}

} // namespace qh::media::mpv
