#pragma once
// The small player interface the video holder and the views use. Playback
// itself lives behind it (libmpv in the app, a fake in tests), so nothing
// above this layer links a media library.
//
// A player lives on the UI thread and reports its events through the signals
// below, on the UI thread. Its output makes the views that draw its frames.

#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qh::media {

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // A new view drawing the player's frames, owned by `parent`. Only the
    // newest view of an output draws; an older one stays black.
    virtual QWidget* createView(QWidget* parent) = 0;
};

class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using Headers = std::map<std::string, std::string>;

    ~VideoPlayer() override = default;

    // Opens the URL with the given HTTP request headers; playback starts as
    // soon as the stream is loaded. Completes once the player took the URL;
    // a stream that cannot be played is reported through errorOccurred.
    virtual QCoro::Task<void> open(std::string url, Headers headers) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(std::chrono::milliseconds position) = 0;
    // 0 to 100.
    virtual void setVolume(double volume) = 0;
    // Ends playback and lets the player go; may throw.
    virtual void dispose() = 0;

    // The current values behind the signals below.
    virtual bool playing() const = 0;
    virtual std::chrono::milliseconds position() const = 0;
    virtual std::chrono::milliseconds duration() const = 0;
    virtual std::chrono::milliseconds bufferedPosition() const = 0;
    virtual std::optional<int> videoWidth() const = 0;

Q_SIGNALS:
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void bufferingChanged(bool buffering);
    void errorOccurred(const QString& message);
    void bufferedPositionChanged(std::chrono::milliseconds buffered);
    void videoWidthChanged(std::optional<int> width);
    // Position and duration moved (for the controls).
    void positionChanged(std::chrono::milliseconds position);

protected:
    VideoPlayer() = default;
};

struct CreatedPlayer {
    std::shared_ptr<VideoPlayer> player;
    std::shared_ptr<VideoOutput> output;
};

// Creates players with their outputs; the app installs the libmpv one.
class VideoPlayerFactory {
public:
    virtual ~VideoPlayerFactory() = default;
    virtual CreatedPlayer create() = 0;
};

} // namespace qh::media
