#pragma once
// One row of the Settings tab: a title, its value under it in a small size
// (cut with an ellipsis), and, for a row with an action, the action text and
// a chevron at its right end. Only a row with an action reacts to the pointer.

#include <QAbstractButton>

#include <functional>

namespace qh::ui {

class SettingItem : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingItem(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString value() const { return m_value; }
    QString actionText() const { return m_actionText; }
    bool pressable() const { return static_cast<bool>(m_action); }

    void setValue(const QString& value);
    void setActionText(const QString& actionText);
    // An empty action makes the row inert.
    void setAction(std::function<void()> action);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAccessibleDescription();

    QString m_title;
    QString m_value;
    QString m_actionText;
    std::function<void()> m_action;
    bool m_hovered = false;
};

} // namespace qh::ui
