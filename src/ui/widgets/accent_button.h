#pragma once
// The filled button of full pages, 30 high. Fill: the primary colour at 50 %
// while disabled, else the secondary or primary colour by type. While loading
// the label turns fully transparent, so the button keeps its size, disabled
// or not. A null press action disables it whatever the loading flag says.

#include <QPushButton>

#include <functional>

namespace qh::ui {

enum class ButtonType { primary, secondary };

class AccentButton : public QPushButton {
    Q_OBJECT
public:
    AccentButton(const QString& label, std::function<void()> onPressed, bool loading = false,
                 ButtonType type = ButtonType::primary, QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> onPressed);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    ButtonType buttonType() const { return m_type; }

private:
    void restyle();

    std::function<void()> m_onPressed;
    bool m_loading;
    ButtonType m_type;
};

} // namespace qh::ui
