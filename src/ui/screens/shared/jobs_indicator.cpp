/*
 * Implements two header buttons that count running jobs and add-on connections, and open the end
 * drawer on the matching column. Each watches a controller, stores the count as its text and
 * paints from that. The jobs button also compares successive tracker states: an increase raises a
 * shared flag, a delayed task lowers it, and every change of look is cross-faded. The flag and the
 * count together decide the look, so both paths end in updateLook.
 */
#include "ui/screens/shared/jobs_indicator.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/screens/shared/end_tab_mode.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/glowing_progress_spinner.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

QH_LOGGER("jobs_indicator");

namespace qh::ui {

// Auto-disposed, so the flag starts at false again after the last indicator has stopped watching
// it.
const core::Provider<ShowProcessingTakesHolder> showProcessingTakesProvider{
    "_showProcessingTakes", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<ShowProcessingTakesHolder>();
    }};

namespace {

// JobsIndicator::sizeHint in the header repeats this number; change them together.
constexpr int kSize = 26;
// The circle's fill, idle and while jobs run.
constexpr std::uint32_t kIdleFill = 0xFF5A5B60;
constexpr std::uint32_t kBusyFill = 0xFF16171A;

// A state that is not synced counts as 0, so the badge disappears until the tracker has synced.
std::size_t countOf(const media::ProcessingJobState& state)
{
    return state.is<media::ProcessingJobSynced>() ? state.totalProcessingTakes() : 0;
}

void paintCloud(QPainter& p, const QRectF& box, const QColor& color)
{
    QPainterPath cloud;
    const qreal x = box.left();
    const qreal y = box.top();
    const qreal w = box.width();
    const qreal h = box.height();
    cloud.addEllipse(QRectF(x + w * 0.08, y + h * 0.38, w * 0.38, h * 0.42));
    cloud.addEllipse(QRectF(x + w * 0.28, y + h * 0.18, w * 0.46, h * 0.52));
    cloud.addEllipse(QRectF(x + w * 0.54, y + h * 0.38, w * 0.38, h * 0.42));
    cloud.addRoundedRect(QRectF(x + w * 0.24, y + h * 0.5, w * 0.52, h * 0.3), 2, 2);
    // The shapes overlap, and the default odd-even rule would leave holes where two of them meet.
    // Simplifying the path then merges them into one outline.
    cloud.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(cloud.simplified());
}

// Draws two capsules and a bar along a horizontal axis, turned by 45 degrees about the box's
// centre. For a box of 16 the capsules span -7.72 to -1 and 1 to 7.72, and the bar bridges the gap
// from -3.36 to 3.36. The painter's state is saved and restored so that the caller's text is not
// rotated.
void paintLink(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.translate(box.center());
    p.rotate(-45);
    const qreal w = box.width() * 0.42;
    const qreal h = box.height() * 0.3;
    p.drawRoundedRect(QRectF(-w - 1, -h / 2, w, h), h / 2, h / 2);
    p.drawRoundedRect(QRectF(1, -h / 2, w, h), h / 2, h / 2);
    p.drawLine(QPointF(-w / 2, 0), QPointF(w / 2, 0));
    p.restore();
}

} // namespace

// --- JobsIndicator -------------------------------------------------------------------

JobsIndicator::JobsIndicator(core::ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container), m_crossFade(new QVariantAnimation(this)),
      m_spinner(new GlowingProgressSpinner(nullptr, this))
{
    logger.finer("Building JobsIndicator()");
    setObjectName(QStringLiteral("JobsIndicator"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kSize, kSize);
    m_spinner->setGeometry(1, 1, 24, 24);
    // The spinner covers nearly the whole button, so clicks have to pass through it.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    m_crossFade->setDuration(300);
    m_crossFade->setStartValue(0.0);
    m_crossFade->setEndValue(1.0);
    connect(m_crossFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_fade = v.toReal();
        update();
    });
    // Watched before the tracker, because onTracker raises the flag through m_flag. It does not
    // ask for the current value: the tracker's first state runs updateLook, which reads the flag
    // itself.
    m_flag = container.listen(showProcessingTakesProvider, [this](const bool&) { updateLook(); });
    m_tracker = container.listen(
        media::processingTakeStateProvider,
        [this](const media::ProcessingJobState& s) { onTracker(s); },
        core::Subscribe::withCurrent);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The tracker refreshes first; the drawer opens without waiting for it.
        m_container.read(media::processingTakeStateProvider)->refresh();
        openEndTab(m_container, EndTabMode::jobs());
    });
}

// Only a change between two synced states counts as an increase. Going from synced 2 to synced 3
// starts the processing look; synced 2, then not synced, then synced 5 does not, so loading the
// first count never looks like new jobs.
void JobsIndicator::onTracker(const media::ProcessingJobState& state)
{
    const std::size_t next = countOf(state);
    if (m_last && m_last->is<media::ProcessingJobSynced>() && state.is<media::ProcessingJobSynced>()) {
        const std::size_t before = countOf(*m_last);
        if (next < before) {
            logger.info("processing takes decreased, refreshing renders feed");
        } else if (next > before) {
            m_flag->set(true);
            // Every increase has its own timer; the first to end clears the look.
            core::spawn(clearLater(aliveGuard(this), m_flag.shared(), m_container.read(core::clockProvider)),
                        "end the processing look",
                        logger);
        }
    }
    // Stored after the comparison above, which needs the previous state.
    m_last = state;
    m_count = next;
    const QString text = QString::number(m_count);
    setText(text);
    setAccessibleName(QStringLiteral("Jobs ") + text);
    // Must follow the new m_count: going from 0 to 1, a look worked out earlier would still see 0
    // and stay idle.
    updateLook();
}

// Static, with its arguments held by value, so nothing reaches into the indicator after the wait,
// when it may be gone. The shared pointer keeps the flag's holder alive until then.
QCoro::Task<void> JobsIndicator::clearLater(core::AliveGuard alive, std::shared_ptr<ShowProcessingTakesHolder> flag,
                                            std::shared_ptr<core::Clock> clock)
{
    co_await clock->delay(kProcessingLookDuration);
    if (!alive) {
        co_return;
    }
    flag->set(false);
}

bool JobsIndicator::showsProcessingLook() const
{
    return m_processingLook;
}

void JobsIndicator::updateLook()
{
    // The count is part of the condition, so the look ends at once when the last job finishes,
    // even with the flag still up. m_flag is tested because it is empty until the constructor has
    // set it.
    const bool processing = m_flag && m_flag->state() && m_count > 0;
    if (processing != m_processingLook) {
        m_processingLook = processing;
        // Starting an animation that is already running does nothing, so it is stopped first to
        // fade from the beginning.
        m_crossFade->stop();
        m_crossFade->start();
    }
    // The spinner is a child widget outside the painted cross-fade, so it appears and disappears
    // at once.
    m_spinner->setVisible(m_processingLook);
    update();
}

void JobsIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, kSize, kSize);
    // Paints one complete look at the given opacity. Both looks use the current count, so during a
    // fade the old look already shows the new number.
    auto paintLook = [&](bool processing, qreal opacity) {
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        if (processing) {
            p.setBrush(theme::color(kBusyFill));
            p.drawEllipse(circle);
            p.setPen(theme::color(theme::Roles::label));
            p.setFont(theme::font(theme::TextStyle::counter));
            p.drawText(circle, Qt::AlignCenter, text());
            return;
        }
        p.setBrush(theme::color(kIdleFill));
        p.drawEllipse(circle);
        paintCloud(p, circle.adjusted(6, 6, -6, -6), theme::color(theme::Roles::label));
        if (m_count > 0) {
            const QRectF badge(kSize - 12, -1, 13, 13);
            p.setPen(Qt::NoPen);
            p.setBrush(theme::color(theme::kDark.primary));
            p.drawEllipse(badge);
            p.setPen(theme::color(theme::Roles::label));
            p.setFont(theme::font(theme::TextStyle::counterSmall));
            p.drawText(badge, Qt::AlignCenter, text());
        }
    };
    // The outgoing look goes underneath: at a fade of 0.25 it is painted at 0.75 and the current
    // look over it at 0.25. At 1.0 it is skipped.
    if (m_fade < 1.0) {
        paintLook(!m_processingLook, 1.0 - m_fade);
    }
    paintLook(m_processingLook, m_fade);
    theme::paintFocusRing(p, this, circle, kSize / 2.0);
}

// --- SoftwareConnectionsIndicator -------------------------------------------------------

SoftwareConnectionsIndicator::SoftwareConnectionsIndicator(core::ProviderContainer& container, QWidget* parent)
    : QAbstractButton(parent), m_container(container)
{
    logger.finer("Building SoftwareConnectionsIndicator()");
    setObjectName(QStringLiteral("SoftwareConnectionsIndicator"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kSize);
    m_plugin = container.listen(
        bridge::pluginControllerProvider,
        [this](const bridge::PluginState& s) { onPlugin(s); },
        core::Subscribe::withCurrent);
    connect(this, &QAbstractButton::clicked, this, [this] {
        m_container.read(media::processingTakeStateProvider)->refresh();
        openEndTab(m_container, EndTabMode::softwareConnections());
    });
}

// A plugin that is not initialised counts as having no connections, which hides the button.
void SoftwareConnectionsIndicator::onPlugin(const bridge::PluginState& state)
{
    const auto* initialised = state.initialised();
    m_count = initialised != nullptr ? initialised->connections.size() : 0;
    const QString text = QString::number(m_count);
    setText(text);
    setAccessibleName(QStringLiteral("Connections ") + text);
    // No connection takes no space at all.
    setVisible(m_count > 0);
    setFixedWidth(sizeHint().width());
    update();
}

QSize SoftwareConnectionsIndicator::sizeHint() const
{
    // The 40 covers the link icon and the margins. A text measured at 8 gives a width of 48;
    // paintEvent starts it at 25 in a box 17 wide, leaving 6 at the right.
    return {fontMetrics().horizontalAdvance(text()) + 40, kSize};
}

void SoftwareConnectionsIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(underMouse() ? theme::SketchColors::tertiaryFill : theme::SketchColors::quaternaryFill));
    p.drawRoundedRect(QRectF(rect()), kSize / 2.0, kSize / 2.0);
    paintLink(p, QRectF(6, 5, 16, 16), theme::color(theme::Roles::label));
    p.setPen(theme::color(theme::Roles::label));
    p.setFont(theme::font(theme::TextStyle::labelMedium));
    p.drawText(QRect(25, 0, width() - 31, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    theme::paintFocusRing(p, this, QRectF(rect()), kSize / 2.0);
}

} // namespace qh::ui
