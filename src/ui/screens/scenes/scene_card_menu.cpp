/*
 * Builds the context menu of one scene row and connects its three actions to dialogs. The id, name
 * and uid text are copied when the menu opens, so a dialog opened from it keeps those values even
 * if the scene changes meanwhile. The handlers use the parent widget as their connection context
 * and don't touch the menu, which is gone once closed. Rename and Delete end in spawned tasks that
 * hold the container by reference, so it must outlive them.
 */
#include "ui/screens/scenes/scene_card_menu.h"

#include "backend/rest/api_exception.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/delete_composable.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/rename_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/quorvel_menu.h"
#include "ui/widgets/toasts.h"

#include <QMenu>
#include <QPointer>

#include <memory>

QH_LOGGER("scene_card_menu");

namespace qh::ui {

namespace {

QCoro::Task<void> renameScene(core::ProviderContainer& container, QWidget* context, std::int64_t id, std::string name)
{
    // Taken before the first suspension, because the widget can be destroyed while the request
    // runs. The failure is logged either way, but the dialog opens only if the widget still
    // exists.
    const core::AliveGuard alive = aliveGuard(context);
    auto holder = container.read(sync::composableStateControllerProvider, id);
    std::optional<std::string> failure;
    try {
        co_await holder->renameComposable(std::move(name));
    } catch (const std::exception& e) {
        failure = backend::userTextOf(e);
    }
    if (failure) {
        logger.severe("rename of c-" + std::to_string(id) + " failed: " + *failure);
        if (alive) {
            showErrorMessageDialog(context, QString::fromStdString(*failure), QStringLiteral("Rename Error"));
        }
    }
}

} // namespace

QMenu* openSceneCardMenu(QWidget& parent, QPoint globalPos, core::ProviderContainer& container, const std::string& uid,
                         const model::ComposablePeek& livePeek)
{
    auto* menu = new QuorvelMenu(&parent);
    menu->setObjectName(QStringLiteral("sceneCardMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::int64_t id = livePeek.id;
    const QString name = QString::fromStdString(livePeek.name);
    QWidget* owner = &parent;
    // Becomes null when the parent is destroyed, so the rename callback can't pass on a dangling
    // pointer.
    QPointer<QWidget> self(owner);

    QObject::connect(
        menu->addAction(QStringLiteral("Rename")), &QAction::triggered, owner, [owner, &container, self, id, name] {
            RenameDialog::show(owner,
                               QStringLiteral("Rename Scene"),
                               QStringLiteral("Enter a new name for the scene:"),
                               name,
                               [&container, self, id, name](const QString& entered) {
                                   // The comparison is exact and uses the name from when the menu
                                   // opened: changing "Intro" to "intro" sends a request, while
                                   // confirming "Intro" again does not.
                                   if (entered == name || entered.isEmpty()) {
                                       return;
                                   }
                                   core::spawn(
                                       renameScene(container, self, id, entered.toStdString()), "rename", logger);
                               });
        });
    const QString copyText = QStringLiteral("c-") + QString::fromStdString(uid);
    QObject::connect(menu->addAction(QStringLiteral("Copy UID")), &QAction::triggered, owner, [owner, copyText] {
        CopyUidDialog::show(owner, copyText, QStringLiteral("Scene"));
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    QuorvelMenu::markDestructive(remove);
    QObject::connect(remove, &QAction::triggered, owner, [owner, &container, id, name] {
        const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
        const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
        // The name is escaped so that "A<B" shows as typed instead of starting a tag. The
        // three-argument arg() substitutes in a single pass, so a scene name containing "%1" stays
        // literal; chained calls would replace it.
        const QString body = QStringLiteral("<div align=\"center\">Are you sure you want to delete "
                                            "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                            " ?</div>")
                                 .arg(ink, accent, name.toHtmlEscaped());
        // The callback is built before show() returns the route, so it captures a shared slot that
        // is filled afterwards. The flag beside it lets one dialog start one delete, even if the
        // callback runs twice.
        auto route = std::make_shared<QPointer<DialogRoute>>();
        auto started = std::make_shared<bool>(false);
        *route = ConfirmationDialog::show(
            owner, QStringLiteral("Delete Scene"), body, [&container, route, started, id] {
                if (*started) {
                    return;
                }
                *started = true;
                core::spawn(deleteComposable(container, *route, id), "delete", logger);
            });
    });
    // Returns without waiting for a choice, unlike exec(), so the caller receives the menu while
    // it is still open.
    menu->popup(globalPos);
    return menu;
}

} // namespace qh::ui
