/*
 * Shows a take as a picture, a plain colour, or a video that appears from under its poster.
 * TakeDisplay chooses the children from its options and updates the overlays when the image state
 * or the video manager changes. ImageDisplay puts the picture over a placeholder and handles
 * zooming and dragging. VideoPlayer restarts or creates a player after a short delay, and its
 * refresh() moves from poster to video as the manager's entry changes. VideoPlayer and TakeDisplay
 * both read that entry under kSceneDetailKey, so they pass no playback state to each other.
 */
#include "ui/widgets/take_display.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

QH_LOGGER("take_display");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

// Used both before starting a player and before releasing one.
constexpr auto kPlayerDelay = 300ms;
constexpr int kFadeMs = 300;
constexpr int kSeekStepMs = 1000;
constexpr int kSeekPageMs = 10000;
// What shows under a picture still loading.
const QColor kImagePlaceholder = theme::color(0xFF151517);
const char* const kSquareSuffix = "render_square";

QWidget* colourBox(QColor color, QWidget* parent)
{
    auto* box = new QWidget(parent);
    // The palette's Window colour is painted only when the background is filled automatically.
    // With a null parent the caller has to hand the box to an owner.
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Window, color);
    box->setPalette(p);
    return box;
}

// A picture of the poster that fades out over the video.
class FadingPicture final : public QWidget {
public:
    FadingPicture(QPixmap picture, QWidget* parent) : QWidget(parent), m_picture(std::move(picture))
    {
        // The picture lies over the controls while it fades, and clicks must still reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpacity(qreal o)
    {
        m_opacity = o;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        // Stretched to the widget, so the picture still covers the video if the box is resized
        // during the fade.
        p.drawPixmap(rect(), m_picture);
    }

private:
    QPixmap m_picture;
    qreal m_opacity = 1.0;
};

QString timeText(std::chrono::milliseconds t)
{
    // Part seconds are cut off and minutes do not roll over into hours: 65,999 ms gives 1:05 and
    // 3,725 s gives 62:05.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Runs after the VideoPlayer that asked for it is gone, so it holds the clock and the manager
// itself and touches no widget. The manager may be unmounted during the delay, hence the check
// before the removal.
QCoro::Task<void> releaseLater(std::shared_ptr<core::Clock> clock,
                               std::shared_ptr<media::VideoControllerManager> manager)
{
    co_await clock->delay(kPlayerDelay);
    if (manager->mounted()) {
        manager->removeController();
    }
}

} // namespace

// Limits only the shorter side and leaves the other unset. With size 200 and a pixel ratio of 2
// the side is 400: an aspect ratio of 0.5 sets the width, 2 sets the height, and 1 sets both.
// Fractions of a pixel are dropped.
DecodeSize takeDecodeSize(qreal aspectRatio, int size, qreal devicePixelRatio)
{
    const int side = static_cast<int>(devicePixelRatio * size);
    DecodeSize d;
    if (aspectRatio <= 1) {
        d.width = side;
    }
    if (aspectRatio >= 1) {
        d.height = side;
    }
    return d;
}

// --- ImageDisplay -----------------------------------------------------------

ImageDisplay::ImageDisplay(std::shared_ptr<ImageLoader> loader, ImageDisplayOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("ImageDisplay"));
    QWidget* placeholder = nullptr;
    // The placeholder is itself a network image when an address for one is given. Its own
    // placeholder is transparent, so the background painted by this widget shows until it arrives.
    if (m_options.placeholderImageUrl) {
        NetworkImageOptions small;
        small.placeholderColor = Qt::transparent;
        small.skipFade = true;
        small.expand = m_options.expand;
        small.cacheSuffix = QString::fromLatin1(kSquareSuffix);
        small.decodeWidth = m_options.decode.width;
        small.decodeHeight = m_options.decode.height;
        placeholder = new QuorvelNetworkImage(loader, *m_options.placeholderImageUrl, small);
        placeholder->setObjectName(QStringLiteral("ImageDisplayPlaceholder"));
    } else {
        placeholder = colourBox(m_options.backgroundColor, nullptr);
    }
    NetworkImageOptions full;
    full.placeholder = placeholder;
    full.placeholderColor = kImagePlaceholder;
    full.skipFade = true;
    full.expand = m_options.expand;
    full.cacheSuffix = m_options.cacheSuffix;
    // The decode size goes only with a cache suffix; without one the full picture is requested
    // with no size limit.
    if (m_options.cacheSuffix) {
        full.decodeWidth = m_options.decode.width;
        full.decodeHeight = m_options.decode.height;
    }
    if (m_options.imageState) {
        // A weak pointer, so the callback kept in the image's options does not hold the state
        // alive. The state may also be unmounted by the time the picture is first seen.
        std::weak_ptr<ImagePlayerStateHolder> state = m_options.imageState;
        full.onViewing = [state] {
            if (auto s = state.lock(); s && s->mounted()) {
                s->set(ImagePlayerState::viewing());
            }
        };
    }
    m_image = new QuorvelNetworkImage(std::move(loader), m_options.imageUrl, std::move(full), this);
    m_image->setObjectName(QStringLiteral("ImageDisplayImage"));
    if (m_options.zoom) {
        // Only stored here; resizeEvent applies it through layoutImage() once the widget has a
        // size.
        m_scale = std::clamp(m_options.zoom->initialScale, m_options.zoom->minScale, m_options.zoom->maxScale);
    }
}

void ImageDisplay::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_options.backgroundColor);
}

void ImageDisplay::resizeEvent(QResizeEvent*)
{
    layoutImage();
}

// Scaling and panning just move and resize the child, which this widget clips to its own box. A
// 400 x 300 view at scale 2 without pan gives the image 800 x 600 at (-200, -150), so the centres
// coincide.
void ImageDisplay::layoutImage()
{
    const QSizeF size = QSizeF(this->size()) * m_scale;
    const QPointF centre = QRectF(rect()).center() + m_pan;
    m_image->setGeometry(
        QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()).toRect());
}

void ImageDisplay::zoomBy(qreal factor)
{
    if (!m_options.zoom) {
        return;
    }
    m_scale = std::clamp(m_scale * factor, m_options.zoom->minScale, m_options.zoom->maxScale);
    // At the smallest scale dragging is off, so a leftover pan could not be undone by hand; the
    // image goes back to the centre instead.
    if (m_scale <= m_options.zoom->minScale) {
        m_pan = {};
    }
    layoutImage();
}

void ImageDisplay::wheelEvent(QWheelEvent* event)
{
    if (!m_options.zoom) {
        // Without zoom the wheel is left to the base class, so a scrolling parent can still use
        // it.
        QWidget::wheelEvent(event);
        return;
    }
    // One wheel notch is 120 units and scales by 1.2; a notch back divides by 1.2, so the two
    // cancel out unless a limit cuts one short. Finer devices send parts of a notch: 60 units
    // scale by about 1.095.
    zoomBy(std::pow(1.2, event->angleDelta().y() / 120.0));
    event->accept();
}

void ImageDisplay::mousePressEvent(QMouseEvent* event)
{
    m_dragFrom = event->position();
    QWidget::mousePressEvent(event);
}

void ImageDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (m_options.zoom && (event->buttons() & Qt::LeftButton) && m_scale > m_options.zoom->minScale) {
        m_pan += event->position() - m_dragFrom;
        // Each move adds only the distance since the last one, so the start point has to follow
        // the pointer.
        m_dragFrom = event->position();
        // Never past the image's edge.
        const qreal maxX = width() * (m_scale - 1) / 2;
        const qreal maxY = height() * (m_scale - 1) / 2;
        // At scale 2 a 400-wide view holds an 800-wide image that overhangs by 200 on each side,
        // so the horizontal pan stays within -200 to 200.
        m_pan = {std::clamp(m_pan.x(), -maxX, maxX), std::clamp(m_pan.y(), -maxY, maxY)};
        layoutImage();
    }
}

namespace take_display {

// --- Placeholder ------------------------------------------------------------

Placeholder::Placeholder(QColor color, QWidget* parent)
    : QWidget(parent), m_color(color), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("TakeDisplayPlaceholder"));
    m_animation->setDuration(300);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The shown colour is kept in m_color at every step, which lets setColor() start from it.
        m_color = v.value<QColor>();
        update();
    });
}

void Placeholder::setColor(QColor color)
{
    // A change during a running animation goes on from the colour on screen instead of jumping to
    // an end colour.
    m_animation->stop();
    m_animation->setStartValue(m_color);
    m_animation->setEndValue(color);
    m_animation->start();
}

void Placeholder::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_color);
}

// --- VideoPlayer ------------------------------------------------------------

VideoPlayer::VideoPlayer(core::ProviderContainer& container, VideoPlayerOptions options, QWidget* poster,
                         QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)), m_poster(poster), m_box(new QWidget(this))
{
    setObjectName(QStringLiteral("TakeVideoPlayer"));
    m_box->setObjectName(QStringLiteral("TakeVideoBox"));
    m_box->setAutoFillBackground(true);
    QPalette p = m_box->palette();
    p.setColor(QPalette::Window, theme::color(theme::Roles::backdrop));
    m_box->setPalette(p);
    // The player takes the poster over, so callers may create it without a parent.
    m_poster->setParent(m_box);
    // The video view lies under the poster from the start: a poster of a
    // translucent colour would let the stream show through before it is ready.
    m_poster->setAutoFillBackground(true);
    QPalette posterPalette = m_poster->palette();
    posterPalette.setColor(QPalette::Window, theme::color(theme::Roles::backdrop));
    m_poster->setPalette(posterPalette);
    // The manager's changes drive refresh(); the call at the end of the constructor covers an
    // entry that is there already and would bring no change.
    m_manager = container.watch(media::videoControllerManagerProvider, [this] { refresh(); });
    // The player that exists when the view first shows is restarted, not replaced.
    auto existing = m_manager->getExistingPlayer().second;
    // The coroutine can outlive the widget, so it gets a guard and its own copies instead of
    // reading members after the delay.
    core::spawn(startAfterDelay(aliveGuard(this),
                                container.read(core::clockProvider),
                                m_manager.shared(),
                                std::move(existing),
                                m_options.commonKey,
                                m_options.videoUrl.toStdString()),
                "starting the video",
                logger);
    refresh();
}

VideoPlayer::~VideoPlayer()
{
    // The work outlasts this object, so it is given shared pointers and never the widget itself.
    if (m_options.releaseOnExit && m_manager) {
        core::spawn(
            releaseLater(m_container.read(core::clockProvider), m_manager.shared()), "releasing the player", logger);
    }
}

QCoro::Task<void> VideoPlayer::startAfterDelay(core::AliveGuard alive, std::shared_ptr<core::Clock> clock,
                                               std::shared_ptr<media::VideoControllerManager> manager,
                                               std::shared_ptr<media::VideoPlayer> existing, std::string commonKey,
                                               std::string url)
{
    co_await clock->delay(kPlayerDelay);
    // Both can end during the wait: the view may be closed, or the manager unmounted. In either
    // case no player is started.
    if (!alive || !manager->mounted()) {
        co_return;
    }
    // A player released in the meantime (the view before this one let it go)
    // cannot be restarted: a new one is made instead.
    if (existing && manager->getExistingPlayer().second == existing) {
        existing->seek(0ms);
        existing->play();
        co_return;
    }
    co_await manager->createPlayer(std::move(commonKey), std::move(url));
}

bool VideoPlayer::fading() const
{
    return m_fade != nullptr && m_fade->state() == QAbstractAnimation::Running;
}

// Brings the view in line with the manager's entry and may run any number of times. It resets when
// the player differs, creates the video view once per player, and reveals it once when playback is
// initialized. m_shownPlayer and m_revealed record how far it got, so a further call in the same
// state changes nothing.
void VideoPlayer::refresh()
{
    const auto* entry = m_manager ? m_manager->state().find(media::kSceneDetailKey) : nullptr;
    if (entry == nullptr || entry->player != m_shownPlayer) {
        // The entry went or holds another player: back to the poster.
        delete m_video;
        m_video = nullptr;
        // Deleting the controls also drops their connections, so the old player no longer updates
        // them.
        delete m_controls;
        m_controls = nullptr;
        m_shownPlayer.reset();
        m_revealed = false;
        m_poster->show();
    }
    if (entry == nullptr) {
        return;
    }
    if (m_video == nullptr) {
        // The view exists (under the poster) from the start: a player that
        // draws through it may only decode once it has somewhere to draw.
        m_shownPlayer = entry->player;
        m_video = entry->output->createView(m_box);
        m_video->setObjectName(QStringLiteral("TakeVideoView"));
        // Sized before it is shown, so the view does not first appear with default geometry.
        layoutChildren();
        m_video->show();
        // A new child is stacked on top; without this the video would cover the poster before it
        // is ready.
        m_video->lower();
    }
    if (entry->playback.initialized && !m_revealed) {
        m_revealed = true;
        // Built before layoutChildren() runs below, which gives the bar its place.
        if (m_options.showControls) {
            buildControls(entry->player);
        }
        // Cross-fade: a picture of the poster fades out over the video.
        auto* picture = new FadingPicture(m_poster->grab(), m_box);
        picture->setObjectName(QStringLiteral("TakeVideoPosterFade"));
        m_poster->hide();
        // Owned by the picture, so the animation goes when the finished fade deletes the picture.
        m_fade = new QVariantAnimation(picture);
        m_fade->setDuration(kFadeMs);
        m_fade->setStartValue(1.0);
        m_fade->setEndValue(0.0);
        connect(m_fade, &QVariantAnimation::valueChanged, picture, [picture](const QVariant& v) {
            picture->setOpacity(v.toReal());
        });
        connect(m_fade, &QVariantAnimation::finished, picture, &QObject::deleteLater);
        // Gives the new picture its size: it is a direct child of the box and is found by the loop
        // there.
        layoutChildren();
        if (m_controls) {
            m_controls->show();
            m_controls->raise();
        }
        picture->show();
        // Raised last, so the picture fades out over the controls as well as the video.
        picture->raise();
        m_fade->start();
    }
}

void VideoPlayer::buildControls(const std::shared_ptr<media::VideoPlayer>& player)
{
    m_controls = new QWidget(m_box);
    m_controls->setObjectName(QStringLiteral("TakeVideoControls"));
    m_controls->setAutoFillBackground(true);
    QPalette p = m_controls->palette();
    p.setColor(QPalette::Window, theme::withOpacity(theme::color(theme::Roles::backdrop), 140.0 / 255.0));
    m_controls->setPalette(p);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(12, 4, 12, 4);
    auto* play = new QToolButton(m_controls);
    play->setObjectName(QStringLiteral("TakeVideoPlayPause"));
    auto* position = new QSlider(Qt::Horizontal, m_controls);
    position->setObjectName(QStringLiteral("TakeVideoPosition"));
    position->setAccessibleName(QStringLiteral("Position"));
    // The arrow keys step a second, Page Up and Page Down ten, Home and End
    // go to the ends.
    position->setSingleStep(kSeekStepMs);
    position->setPageStep(kSeekPageMs);
    auto* time = new QLabel(m_controls);
    auto* volume = new QSlider(Qt::Horizontal, m_controls);
    volume->setObjectName(QStringLiteral("TakeVideoVolume"));
    volume->setAccessibleName(QStringLiteral("Volume"));
    volume->setRange(0, 100);
    volume->setValue(100);
    volume->setFixedWidth(80);
    row->addWidget(play);
    row->addWidget(position, 1);
    row->addWidget(time);
    row->addWidget(volume);

    // The connections hold a plain pointer so that they do not keep the player alive. Each has the
    // player as sender or as context, so Qt drops it when the player is destroyed and no lambda
    // runs on a dead one.
    media::VideoPlayer* raw = player.get();
    const auto showPlaying = [play](bool playing) {
        play->setText(playing ? QStringLiteral("\u275A\u275A") : QStringLiteral("\u25B6"));
        play->setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    };
    showPlaying(raw->playing());
    connect(raw, &media::VideoPlayer::playingChanged, play, showPlaying);
    connect(play, &QToolButton::clicked, raw, [raw] { raw->playing() ? raw->pause() : raw->play(); });
    const auto showPosition = [raw, position, time](std::chrono::milliseconds at) {
        // The range is set again on each update, so a duration that becomes known late is picked
        // up.
        position->setRange(0, static_cast<int>(raw->duration().count()));
        // While the user holds the handle, playback must not pull it away; the time text still
        // moves on.
        if (!position->isSliderDown()) {
            position->setValue(static_cast<int>(at.count()));
        }
        time->setText(timeText(at) + QStringLiteral(" / ") + timeText(raw->duration()));
    };
    showPosition(raw->position());
    connect(raw, &media::VideoPlayer::positionChanged, position, showPosition);
    // The drag seeks once, to where the handle was let go.
    connect(position, &QSlider::sliderReleased, raw, [raw, position] {
        raw->seek(std::chrono::milliseconds(position->value()));
    });
    // Keys and clicks on the groove move the slider by steps: each step seeks
    // at once. A drag (SliderMove) seeks when it is released, above.
    connect(position, &QSlider::actionTriggered, raw, [raw, position](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction) {
            // Qt emits this signal when sliderPosition() has moved but value() is still the old
            // one. setValue() in showPosition does not emit it, so playback updates do not seek.
            raw->seek(std::chrono::milliseconds(position->sliderPosition()));
        }
    });
    // Connected after the initial value of 100 is set, so building the bar does not itself change
    // the player's volume.
    connect(volume, &QSlider::valueChanged, raw, [raw](int v) { raw->setVolume(v); });
}

void VideoPlayer::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

// The box takes the full width and a height from the aspect ratio, centred vertically. At width
// 320 and ratio 16:9 it is 180 high, and in a widget 300 high it starts at 60. A box taller than
// the widget is cut equally at top and bottom. A ratio of 0 or less uses the widget's height.
void VideoPlayer::layoutChildren()
{
    const int w = width();
    const int h = m_options.aspectRatio > 0 ? static_cast<int>(std::lround(w / m_options.aspectRatio)) : height();
    m_box->setGeometry(0, (height() - h) / 2, w, h);
    const QRect inner(0, 0, w, h);
    m_poster->setGeometry(inner);
    // Only direct children are resized, as the insides of the video view and the poster are their
    // own matter. The controls are left out because they take a strip of 40 at the bottom.
    for (auto* child : m_box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != m_controls) {
            child->setGeometry(inner);
        }
    }
    if (m_controls) {
        m_controls->setGeometry(0, h - 40, w, 40);
    }
}

} // namespace take_display

// --- TakeDisplay ------------------------------------------------------------

TakeDisplay::TakeDisplay(core::ProviderContainer& container, TakeDisplayOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("TakeDisplay"));
    logger.fine("Building TakeDisplay");
    // The callbacks may run whatever children exist, since refreshOverlays() skips an overlay that
    // was not made.
    m_imageState = container.watch(imagePlayerStateProvider, m_options.playerKey, [this] { refreshOverlays(); });
    m_manager = container.watch(media::videoControllerManagerProvider, [this] { refreshOverlays(); });
    const DecodeSize decode = takeDecodeSize(m_options.aspectRatio, m_options.decodeSize, devicePixelRatioF());
    auto loader = container.read(imageLoaderProvider);

    // Shared by the picture shown alone, which expands, and the poster of a video, which does not.
    auto imageOptions = [&](bool expand) {
        ImageDisplayOptions o;
        o.decode = decode;
        o.backgroundColor = m_options.backgroundColor;
        o.expand = expand;
        o.imageUrl = m_options.imageUrl.value_or(QString());
        o.placeholderImageUrl = m_options.placeholderImageUrl;
        o.cacheSuffix = m_options.cacheSuffix;
        o.imageState = m_imageState.shared();
        return o;
    };
    // A take with a video gets the plain colour here even if it has a picture, because that
    // picture becomes the poster inside the VideoPlayer. Only a take with a picture and no video
    // gets the zoom and the loading overlay.
    if (!m_options.imageUrl || m_options.videoUrl) {
        m_placeholder = new take_display::Placeholder(m_options.backgroundColor, this);
    } else {
        auto o = imageOptions(true);
        o.zoom = m_options.zoom;
        m_image = new ImageDisplay(loader, std::move(o), this);
        if (m_options.imageLoadingOverlay) {
            m_imageOverlay = m_options.imageLoadingOverlay(this);
        }
    }
    if (m_options.videoUrl) {
        // Created without a parent, since the VideoPlayer puts it into its own box.
        QWidget* poster = m_options.imageUrl ? static_cast<QWidget*>(new ImageDisplay(loader, imageOptions(false)))
                                             : new take_display::Placeholder(m_options.backgroundColor);
        m_video = new take_display::VideoPlayer(container,
                                                {.videoUrl = *m_options.videoUrl,
                                                 .aspectRatio = m_options.aspectRatio,
                                                 .commonKey = m_options.uid,
                                                 .showControls = m_options.showControls,
                                                 .releaseOnExit = m_options.releasePlayerOnExit},
                                                poster,
                                                this);
    }
    if (m_options.videoOverlay) {
        m_videoOverlay = m_options.videoOverlay(this);
    }
    // Sets the overlays to the present state, which may have been reached before this widget began
    // to watch.
    refreshOverlays();
}

void TakeDisplay::refreshOverlays()
{
    if (m_imageOverlay) {
        m_imageOverlay->setVisible(m_imageState && m_imageState->state().isLoading());
        // Raised on each refresh so that it stays above the picture.
        m_imageOverlay->raise();
    }
    if (m_videoOverlay) {
        const auto* entry = m_manager ? m_manager->state().find(media::kSceneDetailKey) : nullptr;
        // A stream that failed keeps its poster and loses the indicator, so
        // it never spins for ever.
        const bool waiting = entry == nullptr || (!entry->playback.initialized && !entry->playback.error);
        m_videoOverlay->setVisible(waiting);
        m_videoOverlay->raise();
    }
}

void TakeDisplay::resizeEvent(QResizeEvent*)
{
    // The children share the whole area and are told apart by stacking alone; those the options
    // did not call for are null and skipped.
    for (QWidget* w : {static_cast<QWidget*>(m_placeholder),
                       static_cast<QWidget*>(m_image),
                       m_imageOverlay,
                       static_cast<QWidget*>(m_video),
                       m_videoOverlay}) {
        if (w) {
            w->setGeometry(rect());
        }
    }
}

} // namespace qh::ui
