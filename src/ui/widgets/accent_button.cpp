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
    const auto& s = theme::kDark;
    const bool disabled = !m_onPressed;
    const QColor fill = disabled ? theme::withOpacity(theme::color(s.primary), 0.5)
                        : m_type == ButtonType::secondary ? theme::color(s.secondary)
                                                          : theme::color(s.primary);
    // Loading hides the label whether or not a press is possible, so a
    // spinner drawn over a disabled button is all that shows.
    const QColor label = m_loading  ? theme::withOpacity(theme::color(s.onBackground), 0.0)
                         : disabled ? theme::withOpacity(theme::color(s.onSurface), 0.38)
                                    : theme::color(s.onBackground);
    setAccessibleDescription(m_loading ? QStringLiteral("loading") : QString());
    // The fill and label depend on three inputs; one local sheet states them.
    const QFont labelFont = theme::font(theme::TextStyle::labelLarge);
    setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 15px; padding: 0 18px;"
                                 " background-color: %1; color: %2; font-size: %3px; font-weight: %4; }")
                      .arg(theme::css(fill), theme::css(label))
                      .arg(labelFont.pixelSize())
                      .arg(labelFont.weight()));
}

} // namespace qh::ui
