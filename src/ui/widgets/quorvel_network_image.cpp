/*
 * Shows the picture behind a URL, with a placeholder that fades out over it. start() opens a
 * numbered attempt and either shows a decoded image from the loader's memory at once or spawns
 * loadInto, which awaits the loader and ends in showLoaded or in the failed phase. A click in the
 * failed phase calls start() again. The phase decides what is painted and whether a click retries,
 * while the attempt number and the alive guard keep a late result from touching the wrong state.
 */
#include "ui/widgets/quorvel_network_image.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "core/url_redaction.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/image_loader.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

QH_LOGGER("quorvel_network_image");

namespace qh::ui {

QuorvelNetworkImage::QuorvelNetworkImage(std::shared_ptr<ImageLoader> loader, QString url, NetworkImageOptions options,
                                         QWidget* parent)
    : QWidget(parent), m_loader(std::move(loader)), m_url(std::move(url)), m_options(std::move(options)),
      m_fade(new QVariantAnimation(this))
{
    setAccessibleName(QStringLiteral("Image"));
    if (m_options.expand) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    if (m_options.placeholder) {
        // The placeholder becomes a child and is deleted with this widget, so its creator must not
        // delete it as well.
        m_options.placeholder->setParent(this);
        // Lets clicks pass through to this widget; otherwise the placeholder would swallow the
        // click that retries a failed load.
        m_options.placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_placeholderEffect = new QGraphicsOpacityEffect(m_options.placeholder);
        m_placeholderEffect->setOpacity(1.0);
        m_options.placeholder->setGraphicsEffect(m_placeholderEffect);
    }
    m_fade->setDuration(240);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    // One opacity drives both kinds of placeholder: a widget fades through its effect, a plain
    // colour through the repaint.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_placeholderOpacity = v.toReal();
        if (m_placeholderEffect) {
            m_placeholderEffect->setOpacity(m_placeholderOpacity);
        }
        update();
    });
    // Qt emits finished when the fade runs to its end, not on stop(), so the stop in start() does
    // not hide the placeholder.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_options.placeholder) {
            m_options.placeholder->hide();
        }
    });
    // A memory hit is shown within this call, before the creator can connect to phaseChanged.
    start();
}

QuorvelNetworkImage::~QuorvelNetworkImage() = default;

QString QuorvelNetworkImage::cacheKey() const
{
    return ImageLoader::cacheKey(m_url, m_options.cacheSuffix);
}

QSize QuorvelNetworkImage::sizeHint() const
{
    return {m_options.decodeWidth.value_or(64), m_options.decodeHeight.value_or(64)};
}

// With neither side given the size is invalid, which the loader takes as full size. A width of 200
// alone gives 200 x 1048576, so in practice only the width limits the decode.
QSize QuorvelNetworkImage::decodeSize() const
{
    if (!m_options.decodeWidth && !m_options.decodeHeight) {
        return {};
    }
    // One given side limits that side; the other stays free.
    return {m_options.decodeWidth.value_or(1 << 20), m_options.decodeHeight.value_or(1 << 20)};
}

void QuorvelNetworkImage::start()
{
    // A new number makes the result of any earlier attempt stale; loadInto compares it after its
    // wait.
    ++m_attempt;
    m_fade->stop();
    m_placeholderOpacity = 1.0;
    if (m_placeholderEffect) {
        m_placeholderEffect->setOpacity(1.0);
        m_options.placeholder->show();
    }
    if (auto hit = m_loader->fromMemory(cacheKey(), decodeSize())) {
        showLoaded(*hit, true);
        return;
    }
    m_wentThroughLoading = true;
    setPhase(Phase::loading);
    spawn(loadInto(this, aliveGuard(this), m_loader, m_url, m_options.cacheSuffix, decodeSize(), m_attempt),
          "network image",
          logger);
}

// Static, with its arguments taken by value, because the widget may be destroyed while the load is
// suspended. The coroutine's own copies stay valid; self may be used only after the guard has been
// checked.
QCoro::Task<void> QuorvelNetworkImage::loadInto(QuorvelNetworkImage* self, core::AliveGuard alive,
                                                std::shared_ptr<ImageLoader> loader, QString url,
                                                std::optional<QString> suffix, QSize decodeSize, quint64 attempt)
{
    QImage image;
    try {
        image = co_await loader->load(url, suffix, decodeSize);
    } catch (const std::exception& e) {
        // The guard must be tested first, since reading m_attempt through self is invalid once the
        // widget is gone.
        if (!alive || self->m_attempt != attempt) {
            co_return;
        }
        logger.warning("image failed: " + core::redactUrlQuery(url.toStdString()) + ": " + e.what());
        // Nothing of a failed image stays cached, so a click fetches afresh.
        loader->evict(ImageLoader::cacheKey(url, suffix));
        self->setPhase(Phase::failed);
        self->update();
        co_return;
    }
    if (!alive || self->m_attempt != attempt) {
        co_return;
    }
    self->showLoaded(std::move(image), false);
}

void QuorvelNetworkImage::showLoaded(QImage image, bool immediate)
{
    m_image = std::move(image);
    const bool direct = immediate || (m_options.skipFade && !m_wentThroughLoading);
    m_fadedIn = !direct;
    if (direct) {
        m_placeholderOpacity = 0.0;
        if (m_options.placeholder) {
            m_options.placeholder->hide();
        }
    } else {
        m_fade->start();
    }
    setPhase(Phase::loaded);
    update();
    if (m_options.onViewing && !m_viewingReported) {
        // Set when the call is posted, so a widget posts it at most once. The timer has this
        // widget as its context and is dropped if the widget dies first.
        m_viewingReported = true;
        // After the current frame, and only while the view is still shown.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && m_options.onViewing) {
                m_options.onViewing();
            }
        });
    }
}

void QuorvelNetworkImage::setPhase(Phase phase)
{
    // Listeners hear only real changes: a retry that fails again still emits twice, for loading
    // and then for failed.
    if (m_phase == phase) {
        return;
    }
    m_phase = phase;
    setCursor(phase == Phase::failed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleDescription(phase == Phase::failed ? QStringLiteral("failed, click to retry") : QString());
    Q_EMIT phaseChanged(phase);
}

void QuorvelNetworkImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_options.placeholder) {
        // No layout manages the placeholder, so it has to follow the widget's size here.
        m_options.placeholder->setGeometry(rect());
    }
}

void QuorvelNetworkImage::mouseReleaseEvent(QMouseEvent* event)
{
    // Retries on release and only inside the widget, so dragging off before letting go cancels the
    // click.
    if (m_phase == Phase::failed && rect().contains(event->position().toPoint())) {
        event->accept();
        start();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void QuorvelNetworkImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_options.circle || m_options.cornerRadius > 0) {
        QPainterPath clip;
        if (m_options.circle) {
            clip.addEllipse(QRectF(rect()));
        } else {
            clip.addRoundedRect(QRectF(rect()), m_options.cornerRadius, m_options.cornerRadius);
        }
        p.setClipPath(clip);
    }
    if (m_phase == Phase::loaded && !m_image.isNull()) {
        // Cover: scale to fill the box, crop the overflow, centred.
        const QSizeF img = m_image.size();
        // The larger ratio fills both sides. A 400 x 200 image in a 100 x 100 box gives max(0.25,
        // 0.5) = 0.5, so a 200 x 200 part starting at x = 100 is drawn.
        const qreal scale = std::max(width() / img.width(), height() / img.height());
        const QSizeF shown(width() / scale, height() / scale);
        const QRectF source((img.width() - shown.width()) / 2, (img.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        p.drawImage(QRectF(rect()), m_image, source);
    }
    // The colour is painted after the picture and within the same clip, so lowering its opacity
    // uncovers the picture beneath.
    if (!m_options.placeholder && m_placeholderOpacity > 0.0) {
        p.setOpacity(m_placeholderOpacity);
        p.fillRect(rect(), m_options.placeholderColor);
    }
}

} // namespace qh::ui
