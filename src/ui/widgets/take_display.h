#pragma once
// The media view of a render: its still image, or its video stream played
// over the still image as a poster, with optional overlays while the image
// loads or until the video is ready. Every take display shares one player,
// the "scene-detail" entry of the video player holder.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/video_controller_manager.h"
#include "ui/widgets/image_player_state.h"

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QSlider;
class QToolButton;

namespace qh::ui {

class ImageLoader;
class QuorvelNetworkImage;

// Zooming an image: the scale stays within [minScale, maxScale].
struct ZoomConfig {
    qreal minScale = 1.0;
    qreal maxScale = 3.0;
    // The bounds a gesture may overshoot to before it springs back.
    qreal overshootMin = 0.7;
    qreal overshootMax = 3.5;
    qreal initialScale = 1.0;
};

// The decode box of a media view's images: the shorter side at `size`
// logical pixels (a square limits both).
struct DecodeSize {
    std::optional<int> width;
    std::optional<int> height;
    bool operator==(const DecodeSize&) const = default;
};
DecodeSize takeDecodeSize(qreal aspectRatio, int size, qreal devicePixelRatio);

using OverlayFactory = std::function<QWidget*(QWidget* parent)>;

struct TakeDisplayOptions {
    std::optional<QString> videoUrl;
    std::optional<QString> imageUrl;
    std::optional<QString> placeholderImageUrl;
    QColor backgroundColor;
    qreal aspectRatio = 1.0;
    int decodeSize = 256;
    std::string playerKey = media::kSceneDetailKey;
    std::optional<QString> cacheSuffix;
    std::optional<ZoomConfig> zoom;
    std::string uid;
    OverlayFactory imageLoadingOverlay;
    OverlayFactory videoOverlay;
    bool showControls = false;
    bool releasePlayerOnExit = false;
};

struct ImageDisplayOptions {
    DecodeSize decode;
    QColor backgroundColor;
    bool expand = false;
    QString imageUrl;
    std::optional<QString> placeholderImageUrl;
    std::optional<QString> cacheSuffix;
    std::shared_ptr<ImagePlayerStateHolder> imageState;
    std::optional<ZoomConfig> zoom;
};

class ImageDisplay : public QWidget {
    Q_OBJECT
public:
    ImageDisplay(std::shared_ptr<ImageLoader> loader, ImageDisplayOptions options, QWidget* parent = nullptr);

    QuorvelNetworkImage* image() const { return m_image; }
    qreal scale() const { return m_scale; }
    // Zooms by `factor` about the centre, within the zoom configuration.
    void zoomBy(qreal factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void layoutImage();

    ImageDisplayOptions m_options;
    QuorvelNetworkImage* m_image;
    qreal m_scale = 1.0;
    QPointF m_pan;
    QPointF m_dragFrom;
};

namespace take_display {

// A box of one colour; a change of colour animates over 300 ms.
class Placeholder : public QWidget {
    Q_OBJECT
public:
    explicit Placeholder(QColor color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QVariantAnimation* m_animation;
};

struct VideoPlayerOptions {
    QString videoUrl;
    qreal aspectRatio = 1.0;
    std::string commonKey;
    bool showControls = false;
    bool releaseOnExit = false;
};

// The shared player's video, over its poster until the player is ready.
class VideoPlayer : public QWidget {
    Q_OBJECT
public:
    VideoPlayer(core::ProviderContainer& container, VideoPlayerOptions options, QWidget* poster,
                QWidget* parent = nullptr);
    ~VideoPlayer() override;

    // What the view shows now.
    bool showsVideo() const { return m_revealed; }
    QWidget* poster() const { return m_poster; }
    QWidget* videoView() const { return m_video; }
    QWidget* controls() const { return m_controls; }
    // True while the cross-fade from the poster runs.
    bool fading() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> startAfterDelay(core::AliveGuard alive, std::shared_ptr<core::Clock> clock,
                                             std::shared_ptr<media::VideoControllerManager> manager,
                                             std::shared_ptr<media::VideoPlayer> existing, std::string commonKey,
                                             std::string url);
    void refresh();
    void buildControls(const std::shared_ptr<media::VideoPlayer>& player);
    void layoutChildren();

    core::ProviderContainer& m_container;
    VideoPlayerOptions m_options;
    core::Watch<media::VideoControllerManager> m_manager;
    QWidget* m_poster;
    QWidget* m_box;
    QWidget* m_video = nullptr;
    QWidget* m_controls = nullptr;
    QGraphicsOpacityEffect* m_posterEffect = nullptr;
    QPointer<QVariantAnimation> m_fade; // dies with its picture
    std::shared_ptr<media::VideoPlayer> m_shownPlayer;
    bool m_revealed = false;
};

} // namespace take_display

class TakeDisplay : public QWidget {
    Q_OBJECT
public:
    TakeDisplay(core::ProviderContainer& container, TakeDisplayOptions options, QWidget* parent = nullptr);

    ImageDisplay* imageDisplay() const { return m_image; }
    take_display::Placeholder* placeholder() const { return m_placeholder; }
    take_display::VideoPlayer* videoPlayer() const { return m_video; }
    QWidget* imageLoadingOverlay() const { return m_imageOverlay; }
    QWidget* videoOverlay() const { return m_videoOverlay; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshOverlays();

    TakeDisplayOptions m_options;
    core::Watch<ImagePlayerStateHolder> m_imageState;
    core::Watch<media::VideoControllerManager> m_manager;
    take_display::Placeholder* m_placeholder = nullptr;
    ImageDisplay* m_image = nullptr;
    QWidget* m_imageOverlay = nullptr;
    take_display::VideoPlayer* m_video = nullptr;
    QWidget* m_videoOverlay = nullptr;
};

} // namespace qh::ui
