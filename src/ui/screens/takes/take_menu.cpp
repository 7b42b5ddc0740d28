/*
 * Builds a take's context menu and carries out the rename and the deletion it can lead to. What
 * the menu offers depends on the size of the selection and on whether the take is synced, failed
 * or a placeholder. The entries copy what they need while the menu is built, because their
 * handlers run later, and they check that the context widget still exists before opening a dialog.
 * Deletion goes from the menu entry through a confirmation to the caller's action. That action is
 * expected to end in batchDelete, which finds the dialog to close from the page it is given.
 */
#include "ui/screens/takes/take_menu.h"

#include "backend/rest/api_exception.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "core/text.h"
#include "media/batch_delete.h"
#include "media/take_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_error_details_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/export_take_dialog.h"
#include "ui/dialogs/rename_dialog.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/quorvel_menu.h"
#include "ui/widgets/toasts.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <memory>
#include <stdexcept>

QH_LOGGER("take_menu");

namespace qh::ui {

namespace {

// The name is taken by value so that it lives in the coroutine's frame across the wait. A success
// shows nothing here; a failure is logged, and shown if the context still exists.
QCoro::Task<void> rename(core::ProviderContainer* container, QWidget* context, std::int64_t id, std::string name)
{
    // Taken before the wait, because the context is a raw pointer and its widget may go while the
    // service works.
    const core::AliveGuard alive = aliveGuard(context);
    try {
        co_await container->read(media::takeStateControllerProvider, id)->renameTake(std::move(name));
    } catch (const std::exception& e) {
        logger.severe(std::string("rename failed: ") + e.what());
        if (alive) {
            showErrorMessageDialog(
                context, QString::fromStdString(backend::userTextOf(e)), QStringLiteral("Rename Error"));
        }
    }
}

// The confirmation's body: the take or the count in bold.
QString deleteBody(const QString& what)
{
    // HexArgb keeps the alpha of the accent, which becomes the background, while the ink is
    // written without alpha.
    const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
    const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
    // The three values go in with one call to arg, so a percent sign inside the name is not taken
    // for another placeholder. The name is escaped because the body is rich text.
    return QStringLiteral("<div align=\"center\">Are you sure you want to delete "
                          "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                          " ?</div>")
        .arg(ink, accent, what.toHtmlEscaped());
}

} // namespace

QString takeErrorDetailsText(const model::Take& take)
{
    QStringList lines{QStringLiteral("t-") + QString::fromStdString(take.uid)};
    // The placeholder type is tested before the status, so a placeholder that also failed gives
    // the creation line and not the failure's own lines. A take that is neither gives its id
    // alone.
    if (take.takeType.is<model::PlaceholderTakeType>()) {
        lines << QStringLiteral("Failed to Create Take");
    } else if (const auto* failed = take.status.get<model::TakeStatusFailed>()) {
        // A failure with neither message nor stack trace still gives four lines: the id, the
        // error, "null" and "null".
        lines << QString::fromStdString(model::toString(failed->error))
              << QString::fromStdString(failed->message.value_or("null"))
              << QString::fromStdString(failed->stackTrace ? core::text::toStackTraceSanitized(*failed->stackTrace)
                                                           : std::string("null"));
    }
    return lines.join(QLatin1Char('\n'));
}

QMenu* getTakeMenu(core::ProviderContainer& container, const std::set<std::string>& selected,
                   const model::TakePeek& peek, const media::TakeState& state, QWidget* context,
                   std::function<void(QWidget* dialogContext)> deleteAction)
{
    auto* menu = new QuorvelMenu(context);
    menu->setObjectName(QStringLiteral("takeMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::size_t n = selected.size();
    const model::Take* take = state.data();
    // The take pointer is dereferenced below only where this is true.
    const bool synced = state.synced() != nullptr;
    QPointer<QWidget> ctx(context);
    core::ProviderContainer* c = &container;

    if (n < 2) {
        if (synced && take->status.is<model::TakeStatusDefault>()) {
            // The handlers capture this copy, since the state passed in is a reference that may
            // have changed or gone when an entry is triggered.
            const model::Take t = *take;
            QObject::connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, menu, [c, ctx, t] {
                if (!ctx) {
                    return;
                }
                const std::string current = t.takeName();
                RenameDialog::show(ctx, QStringLiteral("Rename Take"), QStringLiteral("Enter a new name for the take:"),
                                   QString::fromStdString(current), [c, ctx, id = t.id, current](const QString& entered) {
                                       const std::string name = entered.toStdString();
                                       // An empty or unchanged name ends here, without a call to
                                       // the service.
                                       if (name.empty() || name == current) {
                                           return;
                                       }
                                       core::spawn(rename(c, ctx, id, name), "rename take", logger);
                                   });
            });
            QObject::connect(menu->addAction(QStringLiteral("Export")), &QAction::triggered, menu, [c, ctx, t] {
                if (!ctx) {
                    return;
                }
                // Read once, as the dialog opens.
                const auto& current = c->read(currentComposableProvider)->state();
                ExportTakeDialog::show(ctx, QStringLiteral("Export Take %1").arg(t.sequenceNumber), t,
                                       current ? std::optional<std::string>(current->name) : std::nullopt);
            });
        }
        const QString uidText = QStringLiteral("t-") + QString::fromStdString(peek.uid);
        QObject::connect(menu->addAction(QStringLiteral("Copy UID")), &QAction::triggered, menu, [ctx, uidText] {
            if (ctx) {
                CopyUidDialog::show(ctx, uidText, QStringLiteral("Take"));
            }
        });
        menu->addSeparator();
        const bool failed = synced && take->status.is<model::TakeStatusFailed>();
        const bool placeholder = synced && take->takeType.is<model::PlaceholderTakeType>();
        if (failed || placeholder) {
            // Built now, so the handler holds plain text and needs neither the take nor its state.
            const QString details = takeErrorDetailsText(*take);
            QObject::connect(menu->addAction(QStringLiteral("Copy Error Details")), &QAction::triggered, menu,
                             [ctx, details] {
                                 if (ctx) {
                                     CopyErrorDetailsDialog::show(ctx, details, QStringLiteral("Take"));
                                 }
                             });
            if (placeholder) {
                menu->addSeparator();
            }
        }
    }

    QAction* remove = menu->addAction(n < 2 ? QStringLiteral("Delete") : QStringLiteral("Delete (%1)").arg(n));
    QuorvelMenu::markDestructive(remove);
    // With 0 or 1 selected, a take of sequence number 7 reads "Take 7"; with 3 selected the body
    // reads "3 Takes" and the entry "Delete (3)".
    const QString what = n < 2 ? QStringLiteral("Take %1").arg(peek.sequenceNumber) : QStringLiteral("%1 Takes").arg(n);
    QObject::connect(remove, &QAction::triggered, menu, [ctx, n, what, deleteAction] {
        if (!ctx) {
            return;
        }
        // The confirmation's callback needs the route that show returns, which does not exist yet
        // when the callback is made. The shared pointer is filled in afterwards, and the QPointer
        // inside turns null once the route is destroyed. The flag is shared too, so copies of the
        // callback see the same value.
        auto route = std::make_shared<QPointer<DialogRoute>>();
        auto started = std::make_shared<bool>(false);
        *route = ConfirmationDialog::show(ctx, n < 2 ? QStringLiteral("Delete Take") : QStringLiteral("Delete Takes"),
                                          deleteBody(what), [route, started, deleteAction] {
                                              // One delete per confirmation, however often it is pressed.
                                              if (*started || !*route || !deleteAction) {
                                                  return;
                                              }
                                              *started = true;
                                              deleteAction((*route)->page());
                                          });
    });
    return menu;
}

QCoro::Task<void> batchDelete(core::ProviderContainer& container, std::vector<std::string> uids,
                              std::function<void(const std::set<std::string>&)> onDeleted, QWidget* dialogContext)
{
    // Guard and route are both fetched before the wait, while the page is sure to exist. After the
    // wait the route may be used only if the guard still holds.
    const core::AliveGuard open = routeGuard(dialogContext);
    DialogRoute* route = DialogRoute::of(dialogContext);
    std::string joined;
    for (const auto& uid : uids) {
        joined += (joined.empty() ? "" : ", ") + uid;
    }
    logger.info("batch delete [" + joined + "]");
    std::string failure;
    try {
        const std::set<std::string> deleted = co_await media::batchDelete(
            container, schema::GUidType::TakeUidType, std::move(uids), logger);
        // Runs before the check on the dialog, so the caller learns of the deleted takes even if
        // the dialog was closed meanwhile.
        if (onDeleted) {
            onDeleted(deleted);
        }
        if (!open) {
            logger.severe("context is not mounted");
            co_return;
        }
        const std::size_t k = deleted.size();
        // The toast takes the page as its context, so it comes before the close. One deleted take
        // reads "1 Take Deleted", while 0 or 2 get the plural.
        spawnGeneralToast(dialogContext,
                          QStringLiteral("%1 Take%2 Deleted").arg(k).arg(k == 1 ? QString() : QStringLiteral("s")));
        route->close();
        co_return;
    } catch (const std::exception& e) {
        // Copied, because the text must outlast the handler that owns the exception.
        failure = e.what();
    }
    if (open) {
        spawnErrorToast(dialogContext,
                        QStringLiteral("Exception: ") + QString::fromStdString(failure),
                        QStringLiteral("Batch Delete Error"));
        route->close();
    }
}

} // namespace qh::ui
