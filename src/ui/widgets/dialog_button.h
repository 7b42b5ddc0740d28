#pragma once
// The two buttons of every dialog: DialogButton (the action, a filled button
// at least 105 wide with an on-background label) and DialogCancelButton (the
// same on the tertiary fill, label in the large label style). Without a press
// action a button is disabled and takes the toolkit's disabled look.

#include <QPushButton>

#include <functional>

namespace qh::ui {

class DialogButton : public QPushButton {
    Q_OBJECT
public:
    DialogButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
    // A null action disables the button.
    void setOnPressed(std::function<void()> onPressed);

protected:
    DialogButton(const QString& label, std::function<void()> onPressed, const char* look, QWidget* parent);

private:
    std::function<void()> m_onPressed;
};

class DialogCancelButton : public DialogButton {
    Q_OBJECT
public:
    DialogCancelButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);
};

} // namespace qh::ui
