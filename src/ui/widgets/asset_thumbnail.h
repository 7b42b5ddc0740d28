#pragma once
// The tile of an asset card: a rounded box (radius 8) in the background
// colour, or a top-down gradient from it darkened by 10 % to itself when a
// thumbnail shows over it; a 1-pixel border, brighter when highlighted; a
// grey cube without a thumbnail.

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

namespace qh::ui {

class ImageLoader;
class QuorvelNetworkImage;

class AssetThumbnail : public QWidget {
    Q_OBJECT
public:
    AssetThumbnail(std::shared_ptr<ImageLoader> loader, std::optional<QString> thumbnailUrl, int size,
                   QColor background, bool highlighted, QWidget* parent = nullptr);

    QuorvelNetworkImage* image() const { return m_image; }
    void setHighlighted(bool highlighted);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_size;
    QColor m_background;
    bool m_highlighted;
    QuorvelNetworkImage* m_image = nullptr;
    QWidget* m_border = nullptr;
};

} // namespace qh::ui
