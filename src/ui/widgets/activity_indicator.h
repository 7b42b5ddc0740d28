#pragma once
// A spinning activity indicator of a given radius: twelve ticks, the
// brightest one stepping round once per second. It runs only while shown.

#include <QWidget>

class QTimer;

namespace qh::ui {

class ActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ActivityIndicator(qreal radius, QWidget* parent = nullptr);

    qreal radius() const { return m_radius; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_radius;
    int m_step = 0;
    QTimer* m_timer;
};

} // namespace qh::ui
