#pragma once
// A picture file scaled to cover a box with rounded corners, over a
// background colour when one is given.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace qh::ui::assets {

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    // Reads the file again only when the path changes.
    void setPicture(const QString& path, std::optional<QColor> background);
    const QString& path() const { return m_path; }
    std::optional<QColor> background() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    QImage m_image;
    std::optional<QColor> m_background;
};

} // namespace qh::ui::assets
