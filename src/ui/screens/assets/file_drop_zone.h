#pragma once
// The drop zone of the upload pages: a dashed outline around its content
// that takes files dragged in from the desktop (file URLs only), tells when a
// drag is over it, reports a click, and can shake its content once when a
// file is refused. Drops and clicks are switched on and off separately,
// since some zones still open the picker while they refuse drops.

#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <string>

class QMimeData;
class QVariantAnimation;

namespace qh::ui::assets {

class FileDropZone : public QWidget {
    Q_OBJECT
public:
    explicit FileDropZone(QWidget* parent = nullptr);

    // The widget laid out inside the outline; it is what shakes.
    QWidget* content() const { return m_content; }
    void setDropsAccepted(bool accepted);
    bool dropsAccepted() const { return m_dropsAccepted; }
    void setClicksAccepted(bool accepted);
    bool clicksAccepted() const { return m_clicksAccepted; }
    void setOutline(QColor color, qreal cornerRadius);
    void setHoverFill(QColor color) { m_hoverFill = color; }
    bool dragOver() const { return m_dragOver; }

    // A short vertical shake of the content (200 ms); never starts by itself.
    void shake();
    bool shaking() const;

Q_SIGNALS:
    void dragOverChanged(bool over);
    // The local paths of the dropped files, in their order (never empty).
    void dropped(const QStringList& paths);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setDragOver(bool over);
    void placeContent(int offsetY);

    QWidget* m_content;
    QVariantAnimation* m_shake;
    QColor m_outline;
    QColor m_hoverFill;
    qreal m_radius = 12;
    bool m_dropsAccepted = true;
    bool m_clicksAccepted = true;
    bool m_dragOver = false;
    bool m_hovered = false;
};

// The local file paths a drag carries; empty when it carries none.
QStringList localFilePaths(const QMimeData* mime);

// The picture of a source file's kind (".blend" and ".zip" Blender, ".glb"
// glTF, ".usdz" USDZ) at `size` logical pixels; the cube for any other name.
QPixmap sourceKindIcon(const std::string& path, int size, qreal devicePixelRatio);

} // namespace qh::ui::assets
