#include "ui/widgets/accent_button.h"

#include "ui/theme.h"

namespace qh::ui {

AccentButton::AccentButton(const QString& label, std::function<void()> onPressed, bool loading, ButtonType type,
                           QWidget* parent)
    : QPushButton(label, parent), m_loading(loading), m_type(type)
{
    setAccessibleName(label);
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(theme::TextStyle::labelLarge));
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_onPressed) {
            auto action = m_onPressed;
            action();
        }
    });
    setOnPressed(std::move(onPressed));
}

void AccentButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    setEnabled(static_cast<bool>(m_onPressed));
    restyle();
}

void AccentButton::setLoading(bool loading)
{
    m_loading = loading;
    restyle();
}

void AccentButton::restyle()
{
    setAccessibleDescription(m_loading ? QStringLiteral("loading") : QString());
    // The fill and label follow the enabled state (the sheet's :disabled), the type and the
    // loading state, which the sheet reads as properties. Loading hides the label whether or
    // not a press is possible, so a spinner drawn over a disabled button is all that shows.
    const bool secondary = m_type == ButtonType::secondary;
    const bool changed = property(theme::look::kProperty).toString() != QLatin1String(theme::look::kAccentButton)
                         || property(theme::look::kSecondary).toBool() != secondary
                         || property(theme::look::kLoading).toBool() != m_loading;
    if (!changed) {
        return;
    }
    setProperty(theme::look::kSecondary, secondary);
    setProperty(theme::look::kLoading, m_loading);
    theme::setLook(this, theme::look::kAccentButton);
}

} // namespace qh::ui
