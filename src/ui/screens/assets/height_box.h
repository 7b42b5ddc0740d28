#pragma once
// A box whose height (and the visibility of its content) follows the state
// of a page with a 200 ms animation; the target is what the state asks for,
// the current height catches up.

#include <QWidget>

class QVariantAnimation;

namespace qh::ui::assets {

class HeightBox : public QWidget {
    Q_OBJECT
public:
    explicit HeightBox(QWidget* parent = nullptr);

    void setTargetHeight(int height);
    int targetHeight() const { return m_target; }

private:
    QVariantAnimation* m_animation;
    int m_target = 0;
};

} // namespace qh::ui::assets
