#include "ui/screens/assets/picture_box.h"

#include "core/files/path_text.h"
#include "core/files/shared_file_device.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace qh::ui::assets {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QString& path, std::optional<QColor> background)
{
    if (path != m_path) {
        m_path = path;
        m_image = QImage();
        // The picture is the user's own file: opened with every sharing, so
        // the program that made it may save over it while it shows.
        QFile device;
        const std::filesystem::path file = core::toPath(path);
        if (!path.isEmpty() && !core::openSharedForReading(device, file)) {
            QImageReader reader(&device, core::toQString(file.extension()).mid(1).toLower().toLatin1());
            reader.setAutoTransform(true);
            // A thumbnail is shown small: never hold a large picture whole.
            const QSize size = reader.size();
            if (size.isValid() && (size.width() > 1024 || size.height() > 1024)) {
                reader.setScaledSize(size.scaled(1024, 1024, Qt::KeepAspectRatio));
            }
            m_image = reader.read();
        }
    }
    m_background = background;
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    if (m_background) {
        p.fillRect(rect(), *m_background);
    }
    if (!m_image.isNull()) {
        const QSize covered = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2), covered);
        p.drawImage(target, m_image);
    }
}

} // namespace qh::ui::assets
