#pragma once
// Every image from the service: loaded through the ImageLoader under its
// stable cache key, covering its box, centred. While loading and after a
// failure it shows its placeholder (a given widget, or a box in the
// placeholder colour); a click on a failed image loads it again. A loaded
// image fades in under its placeholder over 240 ms, except when it came from
// memory at once, or when fading is skipped and no loading phase showed.

#include "core/state_holder.h"
#include "ui/theme.h"

#include <QColor>
#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace qh::ui {

class ImageLoader;

struct NetworkImageOptions {
    QWidget* placeholder = nullptr; // taken over; nullptr: the default box
    QColor placeholderColor = theme::color(theme::kDark.surfaceVariant);
    bool skipFade = false;
    std::optional<int> decodeWidth;
    std::optional<int> decodeHeight;
    std::optional<QString> cacheSuffix;
    bool expand = false;
    // Called once after the frame that first shows the loaded image, while
    // the view is still shown (the image-state hook of players).
    std::function<void()> onViewing;
    // Clip the image (and placeholder) to a rounded box; 0: square corners.
    qreal cornerRadius = 0;
    bool circle = false;
};

class QuorvelNetworkImage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { loading, failed, loaded };

    QuorvelNetworkImage(std::shared_ptr<ImageLoader> loader, QString url, NetworkImageOptions options = {},
                        QWidget* parent = nullptr);
    ~QuorvelNetworkImage() override;

    Phase phase() const { return m_phase; }
    // True when the image was shown with the fade.
    bool fadedIn() const { return m_fadedIn; }
    bool wentThroughLoading() const { return m_wentThroughLoading; }
    QString cacheKey() const;
    const QImage& image() const { return m_image; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void phaseChanged(Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void start();
    void setPhase(Phase phase);
    void showLoaded(QImage image, bool immediate);
    QSize decodeSize() const;
    static QCoro::Task<void> loadInto(QuorvelNetworkImage* self, core::AliveGuard alive,
                                      std::shared_ptr<ImageLoader> loader, QString url, std::optional<QString> suffix,
                                      QSize decodeSize, quint64 attempt);

    std::shared_ptr<ImageLoader> m_loader;
    QString m_url;
    NetworkImageOptions m_options;
    Phase m_phase = Phase::loading;
    QImage m_image;
    bool m_fadedIn = false;
    bool m_wentThroughLoading = false;
    bool m_viewingReported = false;
    qreal m_placeholderOpacity = 1.0;
    quint64 m_attempt = 0;
    QVariantAnimation* m_fade;
    QGraphicsOpacityEffect* m_placeholderEffect = nullptr;
};

} // namespace qh::ui
