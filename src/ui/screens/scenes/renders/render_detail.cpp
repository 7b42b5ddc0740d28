/*
 * Shows one render full page and plays the short flight that opens it. `RenderDetail` stacks three
 * layers: the `RenderPage` with the media, the `RenderOpenTransition` over it and the back button
 * on top. `RenderPage` listens to the render's state and switches between a waiting, an error and
 * a synced page, each built when first needed. The flight asks the page for its media box on every
 * paint, so both use the same geometry from `fitted`. The thumbnail comes from the image loader's
 * memory, under the key and decode size the cards use.
 */
#include "ui/screens/scenes/renders/render_detail.h"

#include "core/logger.h"
#include "media/render_state_controller.h"
#include "media/video_controller_manager.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/theme.h"
#include "ui/widgets/activity_indicator.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/take_display.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("render_detail");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

// Has to equal the suffix the card rows load their previews with: it is part of the cache key, and
// with another one the opening flight would not find the card's image in memory.
constexpr const char* kCacheSuffix = "render_square";
// The strip at the top in which the back button is centred: a 48 px button sits at y = (72 - 48) /
// 2 = 12.
constexpr int kStripHeight = 72;
// The panel behind the player.
constexpr std::uint32_t kPlayerPanel = 0xFF1C1C1C;

bool isVideo(const model::RenderPeek& peek)
{
    return peek.renderTypeKey == "VideoRenderType";
}

// A zero or negative ratio counts as square, which also keeps `fitted` from dividing by zero.
double aspectOf(const model::RenderPeek& peek)
{
    return peek.aspectRatioAsFraction > 0 ? peek.aspectRatioAsFraction : 1.0;
}

// The largest centred box of this aspect ratio (width over height) inside the area; an empty area
// gives an empty rect. Full width is tried first, and full height if that is too tall. In 400x300,
// aspect 2 gives 400x200 at top 50; aspect 0.5 would need a height of 800, so it becomes 150x300
// at left 125. `aspect` must be above zero.
QRect fitted(const QRect& area, double aspect)
{
    if (area.width() <= 0 || area.height() <= 0) {
        return {};
    }
    int w = area.width();
    int h = static_cast<int>(w / aspect);
    if (h > area.height()) {
        h = area.height();
        w = static_cast<int>(h * aspect);
    }
    return QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h);
}

// The video's activity indicator, kept in the middle of the media.
class CentredSpinner final : public QWidget {
public:
    CentredSpinner(qreal radius, QWidget* parent) : QWidget(parent), m_indicator(new ActivityIndicator(radius, this))
    {
        // The spinner covers the whole media, so presses have to pass through it to what lies
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_indicator->setObjectName(QStringLiteral("videoActivityIndicator"));
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const QSize s = m_indicator->sizeHint();
        m_indicator->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }

private:
    ActivityIndicator* m_indicator;
};

OverlayFactory spinner(qreal radius)
{
    // The radius is captured by value because the factory runs later, when the display asks for
    // its overlay.
    return [radius](QWidget* parent) -> QWidget* { return new CentredSpinner(radius, parent); };
}

} // namespace

// --- ImageLoading

ImageLoading::ImageLoading(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageLoading"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_indicator = new ActivityIndicator(12, this);
}

void ImageLoading::resizeEvent(QResizeEvent*)
{
    const QSize s = m_indicator->sizeHint();
    m_indicator->setGeometry(width() - 8 - s.width(), height() - 8 - s.height(), s.width(), s.height());
}

void ImageLoading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPointF centre = rect().center();
    // The shade is even near the centre and fades out before the corners. For 400x300 the radius
    // is 220 and the focal circle 40, so the tint of 13/255 (about 5 %) holds out to 130 px,
    // halfway between the two, and is gone at 220; the corners lie 250 px out.
    const qreal radius = 0.55 * std::max(width(), height());
    QRadialGradient shade(centre, radius, centre, 0.1 * std::max(width(), height()));
    const QColor faintShade = theme::withOpacity(theme::color(theme::Roles::backdrop), 13.0 / 255.0);
    shade.setColorAt(0, faintShade);
    shade.setColorAt(0.5, faintShade);
    shade.setColorAt(1, Qt::transparent);
    p.fillRect(rect(), shade);
}

// --- RenderPage

namespace {

// A page of the render page: its one content in the media box, or over the
// whole page.
class MediaBox final : public QWidget {
public:
    // An aspect of 0 makes the content fill the whole box; the error text uses that, the media
    // pages pass the peek's ratio.
    MediaBox(double aspect, QWidget* parent) : QWidget(parent), m_aspect(aspect) {}
    // Made with the box as its parent (a tree moved to another parent has its
    // style resolved again).
    void setContent(QWidget* content)
    {
        m_content = content;
        // Laid out here as well as on resize, since a box that already has its size gets no resize
        // event for new content.
        layoutContent();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutContent(); }

private:
    void layoutContent()
    {
        if (m_content != nullptr) {
            m_content->setGeometry(m_aspect > 0 ? fitted(rect(), m_aspect) : rect());
        }
    }

    QWidget* m_content = nullptr;
    double m_aspect;
};

} // namespace

RenderPage::RenderPage(core::ProviderContainer& container, model::RenderPeek peek, QWidget* parent)
    : QWidget(parent), m_container(container), m_peek(std::move(peek)), m_pages(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("RenderPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    m_holder = container.listen(media::renderStateControllerProvider, m_peek.id,
                                [this](const media::RenderState& s) { show(s); });
    // The listener is there for changes; the state the holder already has is shown by hand, so a
    // page is up from the start.
    show(m_holder->state());
    // The latest state, asked behind the build.
    QTimer::singleShot(0, this, [this] {
        // `minTimeSinceLoad` is 15 s here against 900 s for the cards' eager load. The timer has
        // the page as its context, so it does not fire once the page is deleted.
        m_holder->load(entity::NetworkFirstWebsocketEager{.feedDataSource = entity::FeedDataSource::network,
                                                          .peekUpdatedAt = m_peek.updatedAt,
                                                          .minTimeSinceLoad = 15s,
                                                          .maxCacheAge = 120s});
    });
}

RenderPage::~RenderPage() = default;

// In page coordinates. It matches the box `MediaBox` lays out, because the stack fills the page
// without margins and both go through `fitted` with the same aspect.
QRect RenderPage::mediaRect() const
{
    return fitted(rect(), aspectOf(m_peek));
}

TakeDisplay* RenderPage::display() const
{
    // The page on show decides, not which displays exist: pages are kept once built, so both
    // displays may be there. The null test keeps an empty stack from matching a page that is not
    // built yet.
    QWidget* shown = m_pages->currentWidget();
    if (shown != nullptr && shown == m_syncedPage) {
        return m_synced;
    }
    if (shown != nullptr && shown == m_waitingPage) {
        return m_waiting;
    }
    return nullptr;
}

QLabel* RenderPage::errorLabel() const
{
    return m_errorPage != nullptr && m_pages->currentWidget() == m_errorPage ? m_error : nullptr;
}

QWidget* RenderPage::page(const std::function<QWidget*(QWidget*)>& content, bool fittedToMedia)
{
    // The content is created with the box as its parent and the box belongs to the stack, so
    // deleting a page deletes its display too.
    auto* box = new MediaBox(fittedToMedia ? aspectOf(m_peek) : 0.0, m_pages);
    box->setContent(content(box));
    m_pages->addWidget(box);
    return box;
}

void RenderPage::show(const media::RenderState& state)
{
    // Synced data wins over an error, and an error over waiting. The options are filled on each
    // call but used just when a page is built, so an existing page keeps the ones it was made
    // with.
    const auto* synced = state.synced();
    const std::optional<QString> thumbnail =
        m_peek.thumbnailDownloadUrl ? std::optional(QString::fromStdString(*m_peek.thumbnailDownloadUrl)) : std::nullopt;
    TakeDisplayOptions o;
    o.aspectRatio = aspectOf(m_peek);
    o.decodeSize = kRenderPreviewSize;
    o.playerKey = media::kSceneDetailKey;
    o.uid = m_peek.uid;
    if (isVideo(m_peek)) {
        o.videoOverlay = spinner(25);
    }
    QWidget* shown = nullptr;
    if (synced) {
        const model::Render& render = synced->data;
        // A render may have a stream, an image, both or neither; zoom and the loading overlay are
        // set along with the image.
        if (const auto* stream = render.streamArtifact()) {
            o.videoUrl = QString::fromStdString(stream->downloadUrl);
        }
        if (const auto* image = render.imageViewArtifact()) {
            o.imageUrl = QString::fromStdString(image->downloadUrl);
            o.zoom = ZoomConfig{};
            o.imageLoadingOverlay = [](QWidget* parent) -> QWidget* { return new ImageLoading(parent); };
        }
        o.placeholderImageUrl = thumbnail;
        o.backgroundColor = theme::color(theme::SketchColors::tertiaryFill);
        o.showControls = true;
        o.releasePlayerOnExit = true;
        // Signed URLs change on every fetch; what is shown changes only with the artifacts' kinds.
        const std::string kinds = std::string(o.videoUrl ? "video" : "-") + (o.imageUrl ? "image" : "-");
        if (m_syncedPage == nullptr || kinds != m_syncedKinds) {
            logger.fine("Building RenderPage synced");
            // Deleting the page also takes it out of the stack, and its `TakeDisplay` goes with
            // it; `m_synced` is set again by the factory below. On the first build this deletes
            // null, which does nothing.
            delete m_syncedPage;
            m_syncedKinds = kinds;
            m_syncedPage = page(
                [&](QWidget* box) { return m_synced = new TakeDisplay(m_container, std::move(o), box); }, true);
        }
        shown = m_syncedPage;
    } else if (const auto* failure = state.error(); failure && *failure) {
        // Reached with an actual error; an error state without a payload falls through to the
        // waiting page.
        if (m_errorPage == nullptr) {
            logger.fine("Building RenderPage error");
            m_errorPage = page(
                [this](QWidget* box) {
                    m_error = new QLabel(box);
                    m_error->setObjectName(QStringLiteral("renderError"));
                    m_error->setAlignment(Qt::AlignCenter);
                    m_error->setWordWrap(true);
                    return m_error;
                },
                false);
        }
        const QString message = QString::fromStdString((*failure)->message);
        if (m_error->text() != message) {
            m_error->setText(message);
        }
        shown = m_errorPage;
    } else {
        // Built once and kept, for the time without data or error. Without a thumbnail URL both
        // image fields stay empty.
        if (m_waitingPage == nullptr) {
            logger.fine("Building RenderPage waiting");
            o.imageUrl = thumbnail;
            o.placeholderImageUrl = thumbnail;
            // Only the feed thumbnail is limited to the card's decode size; the
            // synced image keeps its full size, since the page zooms it.
            o.cacheSuffix = QString::fromLatin1(kCacheSuffix);
            o.backgroundColor = theme::color(kPlayerPanel);
            m_waitingPage = page(
                [&](QWidget* box) { return m_waiting = new TakeDisplay(m_container, std::move(o), box); }, true);
        }
        shown = m_waitingPage;
    }
    // The other pages stay in the stack, hidden, so a return to one of them needs no rebuild.
    m_pages->setCurrentWidget(shown);
}

// --- RenderOpenTransition

RenderOpenTransition::RenderOpenTransition(QImage thumbnail, double aspectRatio, std::function<QRect()> target,
                                           QWidget* parent)
    : QWidget(parent), m_thumbnail(std::move(thumbnail)), m_aspect(aspectRatio > 0 ? aspectRatio : 1.0),
      m_target(std::move(target))
{
    setObjectName(QStringLiteral("RenderOpenTransition"));
    // The flight covers the page, but presses during it still reach the media.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kDurationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
    });
    // The overlay removes itself after its 300 ms. Whoever holds it needs a `QPointer`, as
    // `RenderDetail` does.
    connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
    m_animation->start();
}

void RenderOpenTransition::paintEvent(QPaintEvent*)
{
    // Asked anew on each paint, so the flight follows a window resized halfway through. Before the
    // page has a size the box is empty and nothing is drawn.
    const QRect end = m_target();
    if (end.isEmpty()) {
        return;
    }
    // From a square of the final box's shorter side to the final box.
    const int side = std::min(end.width(), end.height());
    const QRectF start(end.center().x() - side / 2.0, end.center().y() - side / 2.0, side, side);
    const qreal t = m_progress;
    // Each edge is interpolated on its own. A final box of 320x180 starts as 180x180 and measures
    // 250x180 at progress 0.5: the shorter side keeps its length.
    const QRectF box(start.left() + (end.left() - start.left()) * t, start.top() + (end.top() - start.top()) * t,
                     start.width() + (end.width() - start.width()) * t,
                     start.height() + (end.height() - start.height()) * t);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(box);
    p.fillRect(box, theme::color(theme::SketchColors::quaternaryFill));
    if (!m_thumbnail.isNull()) {
        const QSizeF image = m_thumbnail.deviceIndependentSize();
        // The larger scale makes the image cover the box, and the clip cuts off the rest: a
        // 100x100 image in a 250x180 box is scaled by 2.5 to 250x250 and loses 35 px at the top
        // and bottom.
        const double scale = std::max(box.width() / image.width(), box.height() / image.height());
        const QSizeF drawn = image * scale;
        p.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                           drawn.height()),
                    m_thumbnail);
    }
}

// --- RenderDetail

RenderDetail::RenderDetail(core::ProviderContainer& container, model::RenderPeek peek,
                           std::function<void(QWidget*)> onBack, QWidget* parent)
    : QWidget(parent)
{
    logger.fine("Building RenderDetail");
    setObjectName(QStringLiteral("RenderDetail"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::color(theme::Roles::backdrop));
    setPalette(pal);

    // The thumbnail the card showed, if it is still in memory: the flight shows it.
    QImage thumbnail;
    if (peek.thumbnailDownloadUrl) {
        const QString key =
            ImageLoader::cacheKey(QString::fromStdString(*peek.thumbnailDownloadUrl), QString::fromLatin1(kCacheSuffix));
        // A lookup in memory that starts no load. On a miss the image is null and the flight shows
        // just its filled box.
        thumbnail = container.read(imageLoaderProvider)
                        ->fromMemory(key, renderPreviewDecodeSize(peek.aspectRatioAsFraction, devicePixelRatioF()))
                        .value_or(QImage());
    }
    // Read before the next line moves the peek away.
    const double aspect = aspectOf(peek);
    m_page = new RenderPage(container, std::move(peek), this);

    m_back = new QPushButton(this);
    m_back->setObjectName(QStringLiteral("renderDetailBack"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setFixedSize(48, 48);
    m_back->setText(QStringLiteral("\u2039"));
    m_back->setFont(theme::font(theme::TextStyle::glyphLarge));
    theme::setLook(m_back, theme::look::kGlassRoundButton);
    // Nothing may follow `onBack` here, as it takes this page off its stack.
    connect(m_back, &QPushButton::clicked, this, [this, onBack = std::move(onBack)] {
        if (onBack) {
            onBack(this);
        }
    });

    // The media box is in the page's coordinates and is moved into this widget's, which the
    // overlay shares because it covers the whole widget.
    m_transition = new RenderOpenTransition(thumbnail, aspect, [this] {
        return m_page->mediaRect().translated(m_page->pos());
    }, this);
    // The overlay was created after the button and would lie over it; raising keeps the button
    // visible during the flight.
    m_back->raise();
}

RenderDetail::~RenderDetail() = default;

void RenderDetail::resizeEvent(QResizeEvent*)
{
    m_page->setGeometry(rect());
    m_back->move(12, (kStripHeight - m_back->height()) / 2);
    // Null once the flight has ended and deleted itself.
    if (m_transition) {
        m_transition->setGeometry(rect());
    }
}

} // namespace qh::ui
