#pragma once
// A circular progress indicator of unknown duration: an arc that turns and
// grows and shrinks. It animates only while it is visible.

#include <QWidget>

class QVariantAnimation;

namespace qh::ui {

class LoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LoadingIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_animation;
    qreal m_phase = 0.0; // 0..1 over one cycle
};

// A page-filling widget with one LoadingIndicator in its centre.
class CenteredLoading : public QWidget {
    Q_OBJECT
public:
    explicit CenteredLoading(QWidget* parent = nullptr);
};

} // namespace qh::ui
