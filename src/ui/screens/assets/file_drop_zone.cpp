/*
 * Turns drag, mouse and resize events into the zone's signals and paints the dashed outline. A
 * drag passes through localFilePaths() twice: on entry to decide whether it is accepted, and on
 * the drop to collect the paths sent with dropped(). The content widget sits in no layout of the
 * zone; placeContent() gives it the zone's rectangle, and the shake animation calls the same
 * method with a vertical offset.
 */
#include "ui/screens/assets/file_drop_zone.h"

#include "ui/theme.h"
#include "ui/widgets/glyphs.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVariantAnimation>

#include <cmath>

namespace qh::ui::assets {

QPixmap sourceKindIcon(const std::string& path, int size, qreal devicePixelRatio)
{
    // Lower-casing lets "Robot.GLB" match ".glb". The choice rests on the end of the name; the
    // file is not opened.
    const QString name = QString::fromStdString(path).toLower();
    QString resource;
    if (name.endsWith(QStringLiteral(".blend")) || name.endsWith(QStringLiteral(".zip"))) {
        resource = QStringLiteral(":/assets/icons/asset_upload/blender.png");
    } else if (name.endsWith(QStringLiteral(".glb"))) {
        resource = QStringLiteral(":/assets/icons/asset_upload/gltf.png");
    } else if (name.endsWith(QStringLiteral(".usdz"))) {
        resource = QStringLiteral(":/assets/icons/asset_upload/usdz.png");
    }
    QPixmap picture(resource);
    // An unknown ending and an icon that fails to load both end in the cube.
    if (resource.isEmpty() || picture.isNull()) {
        return glyphPixmap(Glyph::cube, size, theme::color(theme::kDark.onSurfaceVariant), devicePixelRatio);
    }
    // For size 24 at a ratio of 1.5, the picture is fitted into 36 by 36 device pixels and then
    // marked with the ratio, so it still takes up at most 24 logical pixels.
    picture = picture.scaled(QSize(size, size) * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

QStringList localFilePaths(const QMimeData* mime)
{
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        // Web addresses are skipped, so a mixed drag yields just its local files.
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    return paths;
}

FileDropZone::FileDropZone(QWidget* parent)
    : QWidget(parent), m_content(new QWidget(this)), m_shake(new QVariantAnimation(this)),
      m_outline(theme::tertiaryOrSecondary()), m_hoverFill(theme::withOpacity(theme::tertiaryOrSecondary(), 0.5))
{
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    m_shake->setDuration(200);
    m_shake->setStartValue(0.0);
    m_shake->setEndValue(1.0);
    connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Three swings that die out, up and down by at most 6 px.
        const double t = v.toDouble();
        // A quarter of the way through (50 ms), the sine is -1 and the fade 0.75, so the content
        // sits about 4.5 px above its place.
        placeContent(int(std::lround(6.0 * (1.0 - t) * std::sin(t * 3 * 2 * M_PI))));
    });
    connect(m_shake, &QVariantAnimation::finished, this, [this] { placeContent(0); });
}

void FileDropZone::setDropsAccepted(bool accepted)
{
    m_dropsAccepted = accepted;
    // A drag already over the zone loses its highlight at once, with dragOverChanged(false) sent
    // to listeners.
    if (!accepted) {
        setDragOver(false);
    }
}

void FileDropZone::setClicksAccepted(bool accepted)
{
    m_clicksAccepted = accepted;
    setCursor(accepted ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FileDropZone::setOutline(QColor color, qreal cornerRadius)
{
    m_outline = color;
    m_radius = cornerRadius;
    update();
}

void FileDropZone::shake()
{
    // Starting a running animation does nothing, so it is stopped first to let a second refusal
    // shake from the beginning.
    m_shake->stop();
    m_shake->start();
}

bool FileDropZone::shaking() const
{
    return m_shake->state() == QAbstractAnimation::Running;
}

void FileDropZone::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2 px pen straddles the path, so the box is drawn in by 1 px to keep the outer half
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    if (m_hovered && (m_clicksAccepted || m_dropsAccepted)) {
        p.fillPath(path, m_hoverFill);
    }
    QPen pen(m_outline, 2);
    pen.setDashPattern({2.0, 2.0}); // 4 px dash, 4 px gap at width 2
    p.setPen(pen);
    p.drawPath(path);
}

void FileDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_dropsAccepted || localFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDragOver(true);
}

void FileDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDragOver(false);
    QWidget::dragLeaveEvent(event);
}

void FileDropZone::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the drag state is cleared here, before listeners of
    // dropped() run.
    setDragOver(false);
    const QStringList paths = localFilePaths(event->mimeData());
    if (!m_dropsAccepted || paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT dropped(paths);
}

void FileDropZone::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_clicksAccepted) {
        Q_EMIT clicked();
    }
}

void FileDropZone::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void FileDropZone::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void FileDropZone::resizeEvent(QResizeEvent*)
{
    placeContent(0);
}

void FileDropZone::setDragOver(bool over)
{
    if (m_dragOver == over) {
        return;
    }
    m_dragOver = over;
    Q_EMIT dragOverChanged(over);
}

void FileDropZone::placeContent(int offsetY)
{
    m_content->setGeometry(rect().translated(0, offsetY));
}

} // namespace qh::ui::assets
