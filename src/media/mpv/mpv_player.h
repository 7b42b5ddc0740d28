#pragma once
// The players of the app on libmpv: one mpv handle per player, its events read
// on mpv's wake-up and handled on the UI thread, its frames drawn into a
// QOpenGLWidget through the render API.

#include "media/video_player.h"

#include <QOpenGLWidget>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

struct mpv_handle;
struct mpv_render_context;

namespace qh::media::mpv {

struct MpvApi;
class MpvMediaLibrary;

struct MpvOptions {
    // "libmpv" draws through the render API into the views; "null" decodes
    // without drawing (tests, benchmarks).
    std::string videoOutput = "libmpv";
    // Empty: mpv's default; without a sound device playback goes on silently.
    std::string audioOutput;
};

class MpvVideoView;

class MpvPlayer final : public VideoPlayer {
    Q_OBJECT
public:
    // `api` is a loaded library's (MpvMediaLibrary), which outlives its players.
    explicit MpvPlayer(const MpvApi& api, MpvOptions options = {});
    ~MpvPlayer() override;

    QCoro::Task<void> open(std::string url, Headers headers) override;
    void play() override;
    void pause() override;
    void seek(std::chrono::milliseconds position) override;
    void setVolume(double volume) override;
    void dispose() override;

    bool playing() const override { return m_playing; }
    std::chrono::milliseconds position() const override { return m_position; }
    std::chrono::milliseconds duration() const override { return m_duration; }
    std::chrono::milliseconds bufferedPosition() const override { return m_buffered; }
    std::optional<int> videoWidth() const override { return m_width; }

    // Null once disposed.
    mpv_handle* handle() const { return m_handle; }
    const MpvApi& api() const { return *m_api; }
    // The view that draws from now on; the one before lets go of its
    // render context (mpv allows one per player).
    void attachView(MpvVideoView* view);

Q_SIGNALS:
    // mpv's playback-restart: the first one means playback has started.
    void playbackRestarted();
    // The first frame was drawn into a view.
    void frameDrawn();

private:
    friend class MpvVideoView;
    static void onWakeup(void* self);
    void drainEvents();
    void setFlag(const char* name, bool value);

    const MpvApi* m_api;
    mpv_handle* m_handle = nullptr;
    QPointer<MpvVideoView> m_view;
    std::atomic<bool> m_wakePending{false};
    bool m_loaded = false;
    bool m_playing = false;
    bool m_completed = false;
    bool m_buffering = false;
    bool m_frameReported = false;
    std::chrono::milliseconds m_position{0};
    std::chrono::milliseconds m_duration{0};
    std::chrono::milliseconds m_buffered{0};
    std::optional<int> m_width;
};

class MpvVideoView final : public QOpenGLWidget {
    Q_OBJECT
public:
    MpvVideoView(std::weak_ptr<MpvPlayer> player, QWidget* parent);
    ~MpvVideoView() override;

    // Frees the render context (the player goes, or a newer view draws).
    void releaseContext();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void onUpdate(void* self);

    std::weak_ptr<MpvPlayer> m_player;
    // Set with the render context.
    const MpvApi* m_api = nullptr;
    mpv_render_context* m_context = nullptr;
};

class MpvVideoOutput final : public VideoOutput {
public:
    explicit MpvVideoOutput(std::weak_ptr<MpvPlayer> player) : m_player(std::move(player)) {}
    QWidget* createView(QWidget* parent) override;

private:
    std::weak_ptr<MpvPlayer> m_player;
};

class MpvPlayerFactory final : public VideoPlayerFactory {
public:
    // Without a library the run's is used, loaded by the first create().
    explicit MpvPlayerFactory(MpvOptions options = {}, const MpvMediaLibrary* library = nullptr)
        : m_options(std::move(options)), m_library(library)
    {}
    // Throws std::runtime_error when the library is missing or mpv cannot start a player.
    CreatedPlayer create() override;

private:
    MpvOptions m_options;
    const MpvMediaLibrary* m_library;
};

} // namespace qh::media::mpv
