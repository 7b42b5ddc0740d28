/*
 * Draws progress as a ring, alone or around a glyph, and sets a small one in the corner of a tile.
 * BuildingSpinner hands its progress to the QuorvelRing it holds, which stores it in its
 * ProgressRingPainter and repaints. The value is stored as given and clamped to 0..1 where it is
 * drawn or announced.
 */
#include "ui/widgets/quorvel_ring.h"

#include "ui/theme.h"

#include <QGridLayout>
#include <QPainter>

#include <algorithm>

namespace qh::ui {

namespace {

// The glyph of a spinner drawn over its dark ring.
constexpr std::uint32_t kSpinnerGlyph = 0xFF303030;

} // namespace

void ProgressRingPainter::paint(QPainter& p, const QRectF& box) const
{
    // The pen is centred on the outline, so half a stroke lies outside the circle. In a box of 24
    // with a stroke of 3 the circle is 21 wide and its outer edge reaches 24 again. A box no
    // larger than the stroke draws nothing.
    const qreal diameter = std::min(box.width(), box.height()) - strokeWidth;
    if (diameter <= 0) {
        return;
    }
    QRectF circle(0, 0, diameter, diameter);
    circle.moveCenter(box.center());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(background, strokeWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(circle);
    const qreal clamped = std::clamp(progress, 0.0, 1.0);
    if (clamped > 0) {
        // A progress of 0.25 gives a span of -1440, a clockwise quarter that ends at 3 o'clock.
        p.setPen(QPen(theme::color(theme::kDark.primary), strokeWidth, Qt::SolidLine, Qt::FlatCap));
        // Qt counts angles in 1/16 degree, counter-clockwise from 3 o'clock.
        p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(clamped * 360.0 * 16)));
    }
    // Gives the caller its own pen and brush back; paintEvent goes on to draw the glyph with the
    // same painter.
    p.restore();
}

QuorvelRing::QuorvelRing(std::optional<Glyph> icon, int iconSize, QColor iconColor, qreal progress, QColor background,
                         qreal strokeWidth, QWidget* parent)
    : QWidget(parent), m_ring{progress, background, strokeWidth}, m_icon(icon), m_iconSize(iconSize),
      m_iconColor(iconColor)
{
    setAccessibleName(QStringLiteral("Progress"));
    setAccessibleDescription(QString::number(std::lround(std::clamp(progress, 0.0, 1.0) * 100)) + QLatin1Char('%'));
}

void QuorvelRing::setProgress(qreal progress)
{
    if (m_ring.progress == progress) {
        return;
    }
    m_ring.progress = progress;
    setAccessibleDescription(QString::number(std::lround(std::clamp(progress, 0.0, 1.0) * 100)) + QLatin1Char('%'));
    update();
}

void QuorvelRing::setStrokeWidth(qreal strokeWidth)
{
    if (m_ring.strokeWidth == strokeWidth) {
        return;
    }
    m_ring.strokeWidth = strokeWidth;
    update();
}

void QuorvelRing::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_ring.paint(p, QRectF(rect()));
    if (m_icon) {
        QRectF iconBox(0, 0, m_iconSize, m_iconSize);
        iconBox.moveCenter(QRectF(rect()).center());
        paintGlyph(p, *m_icon, iconBox, m_iconColor);
    }
}

BuildingRingColours buildingRingColours(bool onLightBackground)
{
    if (onLightBackground) {
        return {theme::withOpacity(theme::color(theme::Roles::label), 38.0 / 255.0),
                theme::withOpacity(theme::color(theme::Roles::label), 64.0 / 255.0)};
    }
    return {theme::withOpacity(theme::color(theme::Roles::backdrop), 64.0 / 255.0),
            theme::withOpacity(theme::color(kSpinnerGlyph), 128.0 / 255.0)};
}

BuildingSpinner::BuildingSpinner(qreal progress, bool onLightBackground, QWidget* parent) : QWidget(parent)
{
    const BuildingRingColours colours = buildingRingColours(onLightBackground);
    // The glyph is 12 wide in a ring of 24, so it stays inside the stroke of 3.
    m_ring = new QuorvelRing(Glyph::hammer, 12, colours.glyph, progress, colours.ring, 3, this);
    m_ring->setFixedSize(24, 24);
    // Replaces the name set by the ring's constructor; the percentage stays in the description,
    // which setProgress keeps up to date.
    m_ring->setAccessibleName(QStringLiteral("Building"));
    // Clicks go through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(m_ring, 0, 0, Qt::AlignRight | Qt::AlignBottom);
}

void BuildingSpinner::setProgress(qreal progress)
{
    m_ring->setProgress(progress);
}

} // namespace qh::ui
