/*
 * Push buttons that run a stored action when clicked and are enabled only while they have one.
 * Both public constructors end in the protected one, which differs between them only in the look
 * passed on.
 */
#include "ui/widgets/dialog_button.h"

#include "ui/theme.h"

namespace qh::ui {

DialogButton::DialogButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : DialogButton(label, std::move(onPressed), theme::look::kFilledButton, parent)
{
}

DialogButton::DialogButton(const QString& label, std::function<void()> onPressed, const char* look, QWidget* parent)
    : QPushButton(label, parent)
{
    setAccessibleName(label);
    setMinimumWidth(105);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(theme::TextStyle::labelLarge));
    theme::setLook(this, look);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_onPressed) {
            // The action may close the dialog and delete this button.
            auto action = m_onPressed;
            // Running the copy also lets the action call setOnPressed on this button without
            // destroying the function being executed.
            action();
        }
    });
    // Goes through the setter so that a button built with an empty action starts out disabled.
    setOnPressed(std::move(onPressed));
}

void DialogButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    setEnabled(static_cast<bool>(m_onPressed));
}

DialogCancelButton::DialogCancelButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : DialogButton(label, std::move(onPressed), theme::look::kTonalButton, parent)
{
}

} // namespace qh::ui
