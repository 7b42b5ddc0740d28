#include "ui/widgets/quorvel_menu.h"

#include "ui/theme.h"

#include <QAction>
#include <QStyleOptionMenuItem>

namespace qh::ui {

namespace {

constexpr char kDestructive[] = "destructive";

} // namespace

QuorvelMenu::QuorvelMenu(QWidget* parent) : QMenu(parent) {}

void QuorvelMenu::markDestructive(QAction* action)
{
    action->setProperty(kDestructive, true);
}

bool QuorvelMenu::isDestructive(const QAction* action)
{
    return action != nullptr && action->property(kDestructive).toBool();
}

void QuorvelMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    // The style sheet gives menu entries no text colour of their own (see
    // theme::styleSheet), so the entry's palette decides it.
    if (isDestructive(action) && option->state.testFlag(QStyle::State_Enabled)) {
        option->palette.setColor(QPalette::ButtonText, theme::color(theme::kDark.error));
    }
}

} // namespace qh::ui
