#pragma once
// A bar on a track: the track the full width in the background colour, the
// bar from the left as wide as the value (0..1) in the value colour; a change
// of the value animates the width over 90 ms.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace qh::ui {

class AnimatedProgressIndicator : public QWidget {
    Q_OBJECT
public:
    AnimatedProgressIndicator(qreal value, QColor background, QColor valueColor, int height, qreal cornerRadius,
                              QWidget* parent = nullptr);

    void setValue(qreal value);
    qreal value() const { return m_target; }
    // The fraction drawn now (moves towards value() over 90 ms).
    qreal shownValue() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_target;
    qreal m_shown;
    QColor m_background;
    QColor m_valueColor;
    qreal m_radius;
    QVariantAnimation* m_animation;
};

} // namespace qh::ui
