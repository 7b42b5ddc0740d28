/*
 * Builds the bar in one pass in its constructor: a back button with a painted arrow, the name
 * label and the status indicators sit in a single fixed-height row. Afterwards only the name
 * changes, through setName. The back button does no navigation of its own and just hands each
 * click to the callback it was given.
 */
#include "ui/screens/scenes/scene_detail_header.h"

#include "core/logger.h"
#include "ui/screens/scenes/scene_detail_slots.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

QH_LOGGER("scene_detail_header");

namespace qh::ui {

namespace {

QIcon chevronLeft(int size)
{
    // The pixmap has two device pixels per unit while the painter keeps working in logical units.
    // For size 32 it is 64 by 64 pixels, the stroke is 3.2 wide and the tip lies at (11.84, 16).
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::withOpacity(theme::color(theme::Roles::label), 230.0 / 255.0), size / 10.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal s = size;
    QPainterPath path;
    path.moveTo(s * 0.62, s * 0.25);
    path.lineTo(s * 0.37, s * 0.5);
    path.lineTo(s * 0.62, s * 0.75);
    p.drawPath(path);
    return QIcon(pixmap);
}

} // namespace

SceneDetailHeader::SceneDetailHeader(core::ProviderContainer& container, const QString& name,
                                     std::function<void()> onBack, QWidget* parent)
    : QWidget(parent)
{
    logger.fine("Building SceneDetailHeader");
    setObjectName(QStringLiteral("SceneDetailHeader"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(0);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("sceneDetailBack"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setIcon(chevronLeft(32));
    m_back->setIconSize(QSize(32, 32));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] {
        // Calling an empty std::function would throw, so a bar made without a callback ignores the
        // click.
        if (onBack) {
            onBack();
        }
    });
    row->addWidget(m_back);
    row->addSpacing(8);
    m_name = new QLabel(name, this);
    m_name->setObjectName(QStringLiteral("sceneDetailName"));
    m_name->setFont(theme::font(theme::TextStyle::headerTitle));
    QPalette pal = m_name->palette();
    pal.setColor(QPalette::WindowText, theme::withOpacity(theme::color(theme::Roles::label), 230.0 / 255.0));
    m_name->setPalette(pal);
    // The stretch gives the name all the spare width, which keeps the indicators at the right
    // edge.
    row->addWidget(m_name, 1);
    row->addWidget(makeSceneHeaderIndicators(container, this));
}

QString SceneDetailHeader::name() const
{
    return m_name->text();
}

void SceneDetailHeader::setName(const QString& name)
{
    if (m_name->text() != name) {
        m_name->setText(name);
    }
}

} // namespace qh::ui
