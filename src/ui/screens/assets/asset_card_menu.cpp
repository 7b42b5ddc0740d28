/*
 * Builds and opens the right-click menu for one asset version. openAssetCardMenu creates a menu
 * that deletes itself on close, puts a title row in it, has buildMenu add the entries for the
 * version's status, and pops it up without blocking. Entries act later, so their handlers hold
 * copies of the version and ids, and a guarded pointer to the parent widget where they open a
 * dialog. Requests run as spawned coroutines that log a failed call instead of passing the
 * exception on. Studio preview and thumbnail entries also refresh the feed after a 2 s delay.
 */
#include "ui/screens/assets/asset_card_menu.h"

#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/delete_composable.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/full_error_dialog.h"
#include "ui/dialogs/regenerate_splat_dialog.h"
#include "ui/screens/assets/asset_card_rows.h"
#include "ui/screens/assets/asset_upload_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/quorvel_menu.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QWidgetAction>

QH_LOGGER("asset_card_menu");

namespace qh::ui::assets {

namespace {

using namespace std::chrono_literals;
using model::ComposableVersionFailed;
using model::ComposableVersionStatusBuilding;
using model::ComposableVersionStatusCancelled;
using model::ComposableVersionStatusDefault;
using model::ComposableVersionStatusFailed;

// The menu's title as its first line: a popup menu shows no title of its own.
void addMenuTitle(QMenu& menu, const QString& title)
{
    auto* label = new QLabel(title, &menu);
    label->setObjectName(QStringLiteral("menuTitle"));
    label->setAccessibleName(title);
    label->setFont(theme::font(theme::TextStyle::labelMedium));
    label->setContentsMargins(16, 6, 24, 6);
    // palette() returns a const reference, so the palette is copied, changed and set back.
    // WindowText is the role a QLabel draws its text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::color(theme::Roles::secondaryLabel));
    label->setPalette(palette);
    auto* action = new QWidgetAction(&menu);
    action->setObjectName(QStringLiteral("menuTitle"));
    action->setText(title);
    // The action takes ownership of the label here, so the label goes when the action does.
    action->setDefaultWidget(label);
    // A title is read, not chosen (its colour is the same in every state).
    action->setEnabled(false);
    menu.addAction(action);
}

// Asks the version's holder to build it again. The version is taken by value because the menu and
// its handler may be gone while the coroutine is suspended. The container is a reference, but it
// is read only before the first suspension; after that the frame relies on its own holder.
QCoro::Task<void> retryVersion(core::ProviderContainer& container, model::ComposableVersion version)
{
    auto holder = container.read(sync::composableVersionStateControllerProvider, version.id);
    try {
        co_await holder->retryComposableVersion(version);
    } catch (const std::exception& e) {
        logger.warning(std::string("reprocess failed: ") + e.what());
    }
}

QCoro::Task<void> cancelVersion(core::ProviderContainer& container, model::ComposableVersion version)
{
    auto holder = container.read(sync::composableVersionStateControllerProvider, version.id);
    try {
        // Same shape as retryVersion: a failure ends in the log, and the caller learns nothing of
        // it.
        co_await holder->cancelComposableVersion(version);
    } catch (const std::exception& e) {
        logger.warning(std::string("cancel failed: ") + e.what());
    }
}

// The studio preview asked for, then the feed refreshed 2 s after the answer;
// a failed request ends it.
QCoro::Task<void> requestSplat(core::ProviderContainer& container, std::int64_t versionId, std::string composableUid,
                               bool regenerate, bool rerender, std::function<QCoro::Task<void>()> refreshFeed)
{
    // Both holder and clock are fetched before the first co_await, so nothing after a suspension
    // touches the container reference.
    auto holder = container.read(sync::composableVersionStateControllerProvider, versionId);
    auto clock = container.read(core::clockProvider);
    try {
        // rerender matters only on the regenerate path; generateSplat has no such choice, so
        // callers on that path pass false.
        if (regenerate) {
            co_await holder->regenerateSplat(composableUid, rerender);
        } else {
            co_await holder->generateSplat(composableUid);
        }
    } catch (const std::exception& e) {
        logger.warning(std::string("studio preview request failed: ") + e.what());
        co_return;
    }
    co_await clock->delay(2s);
    // An empty function is allowed and means that the caller refreshes by other means, as the
    // regenerate dialog does. The coroutine then just waits and ends.
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

// Takes the clock itself instead of the container, so the frame keeps the clock alive through the
// delay whatever happens to the dialog that started it.
QCoro::Task<void> refreshIn2s(std::shared_ptr<core::Clock> clock, std::function<QCoro::Task<void>()> refreshFeed)
{
    co_await clock->delay(2s);
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

// Adds the entries for exactly one status; a status outside the four tested adds none, leaving
// only the title row. The reference parameters are used only during this call, and whatever a
// handler needs later is copied into it, except the container, which must outlive the menu.
void buildMenu(QMenu& menu, core::ProviderContainer& container, const model::ComposableVersion& version,
               const model::Composable& composable, const AssetCardMenuFacts& facts)
{
    const std::string target = facts.target ? facts.target->toString() : std::string("null");
    logger.info("targetBuilderVersion: " + target + ", composableVersion.builderVersion: " + version.builderVersion);
    const bool superCreator = facts.superCreator;
    const std::int64_t composableId = composable.id;
    const std::string composableUid = composable.uid;
    const QString name = QString::fromStdString(composable.name);
    // A reference is enough here because addCopyUid turns it into text while the menu is being
    // built. refreshFeed below is copied because handlers keep it. The copied UID comes from this
    // value, while the studio preview requests use composable.uid.
    const std::string& feedUid = facts.feedUid;
    auto refreshFeed = facts.refreshFeed;
    // The entries act over the menu's widget, whether or not the tile is still bound.
    const QPointer<QWidget> anchor = menu.parentWidget();

    // The menu is the connection's context object, so a handler is dropped together with the menu.
    // The action is returned so that the caller can style it, as addDelete does.
    auto add = [&menu](const QString& text, std::function<void()> effect) {
        QAction* a = menu.addAction(text);
        QObject::connect(a, &QAction::triggered, &menu, [effect = std::move(effect)] { effect(); });
        return a;
    };
    // The helper lambdas capture by reference because they run only inside this call. The handlers
    // they create run after it has returned and must capture by value.
    auto addSourceFile = [&](const QString& text) {
        add(text, [anchor, &container, composableId, version] {
            if (anchor) {
                openSrcUploadDialog(anchor, container, composableId, version);
            }
        });
    };
    auto addReprocess = [&] {
        // No anchor check is needed: this entry opens no dialog, so the request can go out even
        // when the parent widget is gone.
        add(QStringLiteral("Reprocess"), [&container, version] {
            logger.info("Reprocessing composable");
            core::spawn(retryVersion(container, version), "reprocess", logger);
        });
    };
    auto addCopyUid = [&] {
        const QString text = QStringLiteral("c-") + QString::fromStdString(feedUid);
        add(QStringLiteral("Copy UID"), [anchor, text] {
            if (anchor) {
                CopyUidDialog::show(anchor, text, QStringLiteral("Asset"));
            }
        });
    };
    auto addDelete = [&] {
        QAction* remove = add(QStringLiteral("Delete"), [anchor, &container, composableId, name] {
            if (!anchor) {
                return;
            }
            const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
            const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
            // The name is escaped because the body is rich text: a name such as "a<b>" would
            // otherwise be read as markup. Passing all three values to one arg() call also
            // matters, since they are filled in together and a name containing "%1" stays as it
            // is.
            const QString body = QStringLiteral(
                                     "<div align=\"center\">Are you sure you want to delete "
                                     "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                     " ?</div>")
                                     .arg(ink, accent, name.toHtmlEscaped());
            // The confirm callback needs the route, but show() returns it only after taking the
            // callback. The shared slot is filled by the assignment and read when the user
            // confirms. It holds a QPointer, so it doesn't own the dialog and reads as null once
            // that is destroyed.
            auto route = std::make_shared<QPointer<DialogRoute>>();
            auto started = std::make_shared<bool>(false);
            *route = ConfirmationDialog::show(
                anchor, QStringLiteral("Delete Asset"), body, [&container, route, started, composableId] {
                    // Confirming again while the deletion runs does nothing, so one dialog starts
                    // at most one deletion. The flag is never reset; another attempt needs a new
                    // dialog.
                    if (*started) {
                        return;
                    }
                    *started = true;
                    core::spawn(deleteComposable(container, *route, composableId), "delete", logger);
                });
        });
        QuorvelMenu::markDestructive(remove);
    };

    const auto& status = version.status;
    if (status.is<ComposableVersionStatusDefault>()) {
        // Entries of the submenu are connected directly, because add() would put them in the
        // top-level menu.
        QMenu* update = menu.addMenu(QStringLiteral("Update"));
        update->setObjectName(QStringLiteral("updateMenu"));
        QObject::connect(update->addAction(QStringLiteral("Details")), &QAction::triggered, update, [anchor] {
            if (!anchor) {
                return;
            }
            auto* box = new QMessageBox(QMessageBox::NoIcon,
                                        QStringLiteral("Asset Detail Update"),
                                        QStringLiteral("Asset detail update is currently available on Quorvel app."),
                                        QMessageBox::Ok,
                                        anchor);
            box->setObjectName(QStringLiteral("assetDetailUpdate"));
            // open() returns at once, so the box has to live on the heap and delete itself when
            // closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setMinimumWidth(450);
            box->open();
        });
        QObject::connect(update->addAction(QStringLiteral("Source file")),
                         &QAction::triggered,
                         update,
                         [anchor, &container, composableId, version] {
                             if (anchor) {
                                 openSrcUploadDialog(anchor, container, composableId, version);
                             }
                         });
        QObject::connect(update->addAction(QStringLiteral("Thumbnail")),
                         &QAction::triggered,
                         update,
                         [anchor, &container, version, refreshFeed] {
                             if (!anchor) {
                                 return;
                             }
                             DialogRoute* route = openThumbnailUploadDialog(anchor, container, version);
                             auto clock = container.read(core::clockProvider);
                             // The refresh follows any closing of the dialog, as the handler
                             // doesn't look at whether a thumbnail was uploaded. The clock is read
                             // beforehand, so the handler doesn't need the container.
                             QObject::connect(route, &DialogRoute::closed, route, [clock, refreshFeed] {
                                 core::spawn(refreshIn2s(clock, refreshFeed), "refresh after the thumbnail", logger);
                             });
                         });
        // A super creator gets Reprocess whatever the builder version; for others
        // needsReprocessing decides from the target.
        if (superCreator || needsReprocessing(facts.target, version.builderVersion)) {
            addReprocess();
        }
        if (superCreator) {
            menu.addSeparator();
            // Without a splat the request is sent straight from the click and the feed is
            // refreshed after the answer. With one, a dialog comes first, and its callback
            // supplies the rerender choice.
            if (!version.splat) {
                add(QStringLiteral("Generate Studio Preview"), [&container, version, composableUid, refreshFeed] {
                    core::spawn(requestSplat(container, version.id, composableUid, false, false, refreshFeed),
                                "generate studio preview",
                                logger);
                });
            } else {
                add(QStringLiteral("Regenerate Studio Preview"),
                    [anchor, &container, version, composableUid, name, refreshFeed] {
                        if (!anchor) {
                            return;
                        }
                        const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
                        const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
                        const QString body =
                            QStringLiteral("<div align=\"center\">Are you sure you want to regenerate studio view for "
                                           "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                           " ?</div>")
                                .arg(ink, accent, name.toHtmlEscaped());
                        const std::int64_t versionId = version.id;
                        DialogRoute* route = RegenerateSplatDialog::show(
                            anchor,
                            QStringLiteral("Regenerate Studio Preview"),
                            body,
                            [&container, versionId, composableUid](bool rerender) {
                                // The empty last argument leaves the refresh to the closed handler
                                // below; passing refreshFeed here as well would refresh the feed
                                // twice.
                                core::spawn(requestSplat(container, versionId, composableUid, true, rerender, {}),
                                            "regenerate studio preview",
                                            logger);
                            });
                        auto clock = container.read(core::clockProvider);
                        // This delay counts from the closing of the dialog, not from the answer to
                        // the request, and it also runs when the dialog is closed without
                        // confirming.
                        QObject::connect(route, &DialogRoute::closed, route, [clock, refreshFeed] {
                            core::spawn(refreshIn2s(clock, refreshFeed), "refresh after the studio preview", logger);
                        });
                    });
            }
            menu.addSeparator();
        }
        addCopyUid();
        menu.addSeparator();
        addDelete();
    } else if (status.is<ComposableVersionStatusBuilding>()) {
        // While a build is running, neither Reprocess nor Delete is offered; the version has to
        // leave this status first.
        add(QStringLiteral("Cancel"), [&container, version] {
            logger.info("Cancel composable");
            core::spawn(cancelVersion(container, version), "cancel", logger);
        });
        addCopyUid();
    } else if (status.is<ComposableVersionStatusCancelled>()) {
        addReprocess();
        addCopyUid();
        menu.addSeparator();
        addDelete();
    } else if (const auto* failed = status.get<ComposableVersionStatusFailed>()) {
        // A failed studio preview gets its own retry entry and no error dialog or source upload;
        // the other failure kinds get those two instead.
        if (failed->error == ComposableVersionFailed::splatGeneration) {
            add(QStringLiteral("Retry Studio Preview"), [&container, version, composableUid, refreshFeed] {
                logger.info("Regenerating sudio preview for composable");
                logger.info("Splat: " + (version.splat ? version.splat->toString() : std::string("null"))
                            + ", Splat Generation: " + version.toString() + "}");
                // Whether a splat already exists selects the call: with one, the retry runs
                // regenerateSplat with rerender false; without one, it runs generateSplat.
                const bool regenerate = version.splat.has_value();
                core::spawn(requestSplat(container, version.id, composableUid, regenerate, false, refreshFeed),
                            "retry studio preview",
                            logger);
            });
            addReprocess();
            addCopyUid();
            menu.addSeparator();
            addDelete();
        } else {
            // The fallback text goes through userTextOf just like a real message. Message, ids,
            // trace and title are all worked out while the menu is built, so the dialog shows the
            // failure as it was when the menu opened.
            const QString message = QString::fromStdString(
                backend::userTextOf(failed->message.value_or(std::string("Unknown Error"))));
            // Stays empty when the failure carries no trace, which keeps "no trace" distinct from
            // a trace with no text.
            std::optional<QString> stack;
            if (failed->stackTrace) {
                stack = QString::fromStdString(*failed->stackTrace);
            }
            const QString idText = versionIdText(composableUid, version);
            const QString title = failureTitle(failed->error);
            add(QStringLiteral("Open Full Error"), [anchor, message, idText, stack, title] {
                if (anchor) {
                    showFullErrorDialog(anchor, message, idText, stack, title);
                }
            });
            addSourceFile(QStringLiteral("Update Source file"));
            addReprocess();
            addCopyUid();
            addDelete();
        }
    }
}

} // namespace

// Kinds without a case fall to the default. Because of that default, a newly added kind compiles
// without a missing-case warning and shows "Unknown Error" until it gets its own line here.
QString failureTitle(ComposableVersionFailed kind)
{
    switch (kind) {
    case ComposableVersionFailed::sceneBuild:
        return QStringLiteral("Scene Build Failed");
    case ComposableVersionFailed::assetBuild:
        return QStringLiteral("Asset Build Failed");
    case ComposableVersionFailed::proxyBuild:
        return QStringLiteral("Proxy Build Failed");
    case ComposableVersionFailed::queueTimeout:
        return QStringLiteral("Queue Timeout");
    case ComposableVersionFailed::assetTest:
        return QStringLiteral("Asset Test Failed");
    case ComposableVersionFailed::splatGeneration:
        return QStringLiteral("Splat Generation Failed");
    default:
        return QStringLiteral("Unknown Error");
    }
}

// Returns while the menu is still open. The menu deletes itself on close, so a caller that keeps
// the pointer should hold it in a QPointer, as the card's m_menu does.
QMenu* openAssetCardMenu(QWidget& parent, QPoint globalPos, core::ProviderContainer& container,
                         const model::ComposableVersion& version, const model::Composable& composable,
                         const AssetCardMenuFacts& facts)
{
    // The parent is more than an owner: buildMenu reads it back through parentWidget() as the
    // anchor for the dialogs, and entries that open one do nothing without it.
    auto* menu = new QuorvelMenu(&parent);
    menu->setObjectName(QStringLiteral("assetCardMenu"));
    menu->setTitle(QStringLiteral("Options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Has to come before buildMenu, since actions appear in the order they are added and the title
    // must be the first row.
    addMenuTitle(*menu, menu->title());
    buildMenu(*menu, container, version, composable, facts);
    menu->popup(globalPos);
    return menu;
}

} // namespace qh::ui::assets
