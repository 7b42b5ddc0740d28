#pragma once
// A user's circular picture, 40 x 40: the picture clipped to a circle, or the
// first character of the name (or "A") on the tertiary colour.

#include <QWidget>

#include <memory>
#include <optional>

namespace qh::ui {

class ImageLoader;
class QuorvelNetworkImage;

// The circle with the initial; also the placeholder of a picture that loads.
class InitialCircle : public QWidget {
    Q_OBJECT
public:
    // Without the initial: the bare circle.
    explicit InitialCircle(const QString& text, bool withInitial = true, QWidget* parent = nullptr);
    QString initial() const { return m_initial; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_initial;
};

class DisplayPicture : public QWidget {
    Q_OBJECT
public:
    // `size` names the cache entry ("creator_dp_<size>"); the view is 40 x 40.
    DisplayPicture(std::shared_ptr<ImageLoader> loader, std::optional<QString> pictureUrl, double size,
                   const QString& text, QWidget* parent = nullptr);
    QuorvelNetworkImage* image() const { return m_image; }
    InitialCircle* initialCircle() const { return m_initial; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QuorvelNetworkImage* m_image = nullptr;
    InitialCircle* m_initial = nullptr;
};

// "creator_dp_" and the size as the app writes a decimal number ("40.0").
QString displayPictureSuffix(double size);

} // namespace qh::ui
