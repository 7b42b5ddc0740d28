#pragma once
// Rebuilds its content when the pointer enters and leaves: the builder gets
// whether the pointer is over the view (false at first).

#include <QWidget>

#include <functional>

namespace qh::ui {

class OnHoverShow : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* parent, bool hovered)>;
    explicit OnHoverShow(Builder builder, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    QWidget* content() const { return m_content; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuild();

    Builder m_builder;
    bool m_hovered = false;
    QWidget* m_content = nullptr;
};

} // namespace qh::ui
