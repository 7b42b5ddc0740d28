#pragma once
// A view that follows the pointer: its content is built once, and told
// whether the pointer is over the view (false at first) each time that
// changes, so it keeps its focus, presses and accessible identity.

#include <QWidget>

#include <functional>

namespace qh::ui {

class OnHoverShow : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* parent)>;
    using Apply = std::function<void(QWidget* content, bool hovered)>;
    OnHoverShow(Builder builder, Apply apply, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    QWidget* content() const { return m_content; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    Apply m_apply;
    bool m_hovered = false;
    QWidget* m_content = nullptr;
};

} // namespace qh::ui
