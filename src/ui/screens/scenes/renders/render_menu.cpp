/*
 * Builds the context menu of a render and carries out what is picked from it. `renderMenuEntries`
 * derives the entries from the render's status and type, and `getRenderMenu` turns each into an
 * action that opens a dialog or spawns a coroutine. Actions and callbacks hold copies of the
 * render and the uids and a `QPointer` to the context widget, since that widget can go while a
 * menu or dialog is open. The container is held by plain pointer and must outlive them. Deleting
 * goes through a confirmation dialog that stays open until `batchDelete` closes it.
 */
#include "ui/screens/scenes/renders/render_menu.h"

#include "backend/rest/api_exception.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "core/text.h"
#include "media/batch_delete.h"
#include "media/render_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_error_details_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/export_render_dialog.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/toasts.h"

#include <QAction>
#include <QMenu>

#include <stdexcept>

QH_LOGGER("render_menu");

namespace qh::ui {

namespace {

// A status missing from this list gets no "Cancel" entry, so a new status for work in progress has
// to be added here.
bool cancellable(const model::RenderStatus& s)
{
    using namespace model;
    // Queued for stabilizing cannot be cancelled; stabilizing can.
    return s.get<RenderStatusQueued>() || s.get<RenderStatusQueuedForPreparation>() || s.get<RenderStatusPreparing>()
           || s.get<RenderStatusQueuedForRendering>() || s.get<RenderStatusRendering>()
           || s.get<RenderStatusQueuedForPackaging>() || s.get<RenderStatusPackaging>()
           || s.get<RenderStatusQueuedForVodPackaging>() || s.get<RenderStatusVodPackaging>()
           || s.get<RenderStatusStabilizing>() || s.get<RenderStatusBuilding>();
}

QCoro::Task<void> retryOrCancel(core::ProviderContainer& container, QWidget* context, std::int64_t id, bool retry)
{
    // Taken before the first suspension: the request may outlast the widget, and `context` is used
    // for the toast just while the guard holds.
    const core::AliveGuard alive = aliveGuard(context);
    std::optional<QString> failure;
    try {
        if (retry) {
            co_await media::RenderStateController::retryRender(container, id);
        } else {
            co_await media::RenderStateController::cancelRender(container, id);
        }
    } catch (const std::exception& e) {
        logger.severe(std::string(retry ? "retry" : "cancel") + " of r-" + std::to_string(id)
                      + " failed: " + core::redactSecrets(std::string(e.what())));
        failure = QString::fromStdString(backend::userTextOf(e));
    }
    // Success shows nothing: the render's new state comes through its holder.
    if (failure && alive) {
        spawnErrorToast(context, *failure, retry ? QStringLiteral("Retry Error") : QStringLiteral("Cancel Error"));
    }
}

QString confirmationBody(const model::Render& render, std::size_t count)
{
    // Fewer than two uids name the take, as in "Render of Take 7"; three give "3 Renders". The
    // subject is escaped because the body is HTML.
    const QString subject = count < 2 ? QStringLiteral("Render of Take %1").arg(render.takeSequenceNumber)
                                      : QStringLiteral("%1 Renders").arg(count);
    return QStringLiteral("<div align=\"center\">Are you sure you want to delete <b>%1</b> ?</div>")
        .arg(subject.toHtmlEscaped());
}

} // namespace

// The order here is the order in the menu. A failed still gets "Retry", "Copy UID", "Copy Error
// Details" and "Delete and Refund", with a separator after each copy entry. A render in the
// default status gets "Export", "Copy UID" and "Delete". Copy UID and the delete entry are there
// for every status.
std::vector<RenderMenuEntry> renderMenuEntries(const model::Render& render)
{
    using namespace model;
    std::vector<RenderMenuEntry> out;
    const bool failed = render.status.get<RenderStatusFailed>() != nullptr;
    const bool stillOrVideo = render.renderType.get<RenderTypeStill>() || render.renderType.get<RenderTypeVideo>();
    if ((failed || render.status.get<RenderStatusCancelled>()) && stillOrVideo) {
        out.push_back({RenderMenuAction::retry, QStringLiteral("Retry")});
    }
    if (cancellable(render.status)) {
        out.push_back({RenderMenuAction::cancel, QStringLiteral("Cancel")});
    }
    if (render.status.get<RenderStatusDefault>()) {
        out.push_back({RenderMenuAction::exportRender, QStringLiteral("Export")});
    }
    out.push_back({RenderMenuAction::copyUid, QStringLiteral("Copy UID"), true});
    if (failed) {
        out.push_back({RenderMenuAction::copyErrorDetails, QStringLiteral("Copy Error Details"), true});
    }
    out.push_back({RenderMenuAction::deleteRender, failed ? QStringLiteral("Delete and Refund") : QStringLiteral("Delete")});
    return out;
}

// One item per line: the uid with its "r-" prefix, then for a failed render the error, message and
// stack trace. A missing message or trace is written as "null", so the lines keep their places. A
// render that has not failed gives the uid line alone.
QString renderErrorDetails(const model::Render& render)
{
    QStringList lines{QStringLiteral("r-") + QString::fromStdString(render.uid)};
    if (const auto* f = render.status.get<model::RenderStatusFailed>()) {
        lines << QString::fromStdString(model::toString(f->error));
        lines << (f->message ? QString::fromStdString(*f->message) : QStringLiteral("null"));
        lines << (f->stackTrace ? QString::fromStdString(core::text::toStackTraceSanitized(*f->stackTrace))
                                : QStringLiteral("null"));
    }
    return lines.join(QLatin1Char('\n'));
}

QMenu* getRenderMenu(const model::Render& render, QWidget* context, core::ProviderContainer& container,
                     std::set<std::string> uids, RendersDeleted onDeleted)
{
    auto* menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("renderMenu"));
    // The menu frees itself when it closes, so a caller must not keep the pointer beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> ctx(context);
    core::ProviderContainer* c = &container;
    for (const RenderMenuEntry& entry : renderMenuEntries(render)) {
        QAction* action = menu->addAction(entry.text);
        switch (entry.action) {
        case RenderMenuAction::retry:
        case RenderMenuAction::cancel: {
            // Both entries share one coroutine; the flag picks the request and the wording of its
            // error.
            const bool retry = entry.action == RenderMenuAction::retry;
            QObject::connect(action, &QAction::triggered, menu, [c, ctx, id = render.id, retry] {
                core::spawn(retryOrCancel(*c, ctx, id, retry), retry ? "render retry" : "render cancel", logger);
            });
            break;
        }
        case RenderMenuAction::exportRender:
            // The render is captured by copy, as the reference passed in may be gone when the
            // action fires.
            QObject::connect(action, &QAction::triggered, menu, [c, ctx, render] {
                if (!ctx) {
                    return;
                }
                // The scene the detail shows names the files, when there is one.
                const auto current = c->read(currentComposableProvider)->state();
                ExportRenderDialog::show(ctx, render, current ? std::optional(current->name) : std::nullopt);
            });
            break;
        case RenderMenuAction::copyUid:
            QObject::connect(action, &QAction::triggered, menu, [ctx, uid = render.uid] {
                if (ctx) {
                    CopyUidDialog::show(ctx, QStringLiteral("r-") + QString::fromStdString(uid), QStringLiteral("Render"));
                }
            });
            break;
        case RenderMenuAction::copyErrorDetails:
            // The text is composed while the menu is built, so it describes the render as it was
            // then.
            QObject::connect(action, &QAction::triggered, menu, [ctx, text = renderErrorDetails(render)] {
                if (ctx) {
                    CopyErrorDetailsDialog::show(ctx, text, QStringLiteral("Render"));
                }
            });
            break;
        case RenderMenuAction::deleteRender:
            // What gets deleted is `uids`, the whole selection; `render` merely supplies the
            // wording of the question. Callers have to include the clicked render's uid in the
            // set.
            QObject::connect(action, &QAction::triggered, menu, [c, ctx, render, uids, onDeleted, title = entry.text] {
                if (!ctx) {
                    return;
                }
                // The confirm callback needs the dialog, but `show` returns it after the callback
                // has been made. The shared slot is filled afterwards and read on confirm; being a
                // `QPointer`, it is null if the dialog has gone.
                auto route = std::make_shared<QPointer<DialogRoute>>();
                // The dialog stays open while the delete runs, so confirm can be pressed again;
                // the shared flag lets the first press alone start it.
                auto started = std::make_shared<bool>(false);
                const std::vector<std::string> list(uids.begin(), uids.end());
                *route = ConfirmationDialog::show(
                    ctx, title, confirmationBody(render, uids.size()), [c, route, started, list, onDeleted] {
                        if (*started) {
                            return;
                        }
                        *started = true;
                        core::spawn(batchDelete(*c, list, onDeleted, *route), "render batch delete", logger);
                    });
            });
            break;
        }
        if (entry.separatorAfter) {
            menu->addSeparator();
        }
    }
    return menu;
}

QCoro::Task<void> batchDelete(core::ProviderContainer& container, std::vector<std::string> uids,
                              RendersDeleted onDeleted, DialogRoute* dialog)
{
    // Without a dialog the guard is a default one. The dialog may also be closed during the wait,
    // so `open` is tested before each use of it.
    const core::AliveGuard open = dialog != nullptr ? dialog->guard() : core::AliveGuard();
    std::optional<QString> failure;
    try {
        const std::set<std::string> deleted = co_await media::batchDelete(
            container, schema::GUidType::RenderUidType, std::move(uids), logger);
        // Runs before the dialog is looked at, so the caller learns which renders went even if the
        // dialog was closed meanwhile.
        if (onDeleted) {
            onDeleted(deleted);
        }
        if (open) {
            // Counts the uids reported as deleted, not those asked for: 1 reads "1 Render
            // Deleted", 3 reads "3 Renders Deleted".
            const std::size_t k = deleted.size();
            spawnGeneralToast(dialog, QStringLiteral("%1 Render%2 Deleted").arg(k).arg(k == 1 ? QString() : QStringLiteral("s")));
            // Closed after the toast, which takes the dialog as its context.
            dialog->close();
        } else {
            logger.severe("context is not mounted");
        }
        co_return;
    } catch (const std::exception& e) {
        // This toast shows the failure's full text form.
        failure = QStringLiteral("Exception: ") + QString::fromStdString(core::redactSecrets(std::string(e.what())));
    }
    if (open) {
        spawnErrorToast(dialog, *failure, QStringLiteral("Batch Delete Error"));
        // A failure closes the dialog too, so another attempt starts from the menu again.
        dialog->close();
    }
}

} // namespace qh::ui
