/*
 * Builds one page for installing or updating either Blender add-on and keeps its action row in
 * step with that add-on's install run. The run and its error text live in providers chosen by the
 * add-on, and the page watches both. A press starts a coroutine that marks the run as installing,
 * awaits the add-on's controller, then either records the error or closes the route. State changes
 * come back through the watch, which maps the state to a view and applies it to the existing
 * buttons. The show functions at the end differ just in the add-on and the update flag they pass.
 */
#include "ui/dialogs/plugin_install_dialogs.h"

#include "blender/addon_repository.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/clipboard.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

QH_LOGGER("plugin_install_dialogs");

namespace qh::ui {

namespace {

// The guide's mimicry of Blender's own buttons: their label and glyphs, a chip's fill and the
// fill of the link to copy.
constexpr std::uint32_t kGuideLabel = 0xFFE0E0E6;
constexpr std::uint32_t kChipFill = 0xFF545458;
constexpr std::uint32_t kLinkFill = 0xFF3A3A3E;

enum class Icon { forwardArrow, settings, dropDown, plus, globe, copy };

// Small line icons standing for Blender's own buttons.
class MenuIcon : public QWidget {
public:
    // The coordinates in paintEvent are written for this 16 by 16 square, so another size would
    // need new drawing code.
    explicit MenuIcon(Icon icon, QWidget* parent = nullptr) : QWidget(parent), m_icon(icon) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::color(kGuideLabel), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QRectF r(2.5, 2.5, 11, 11);
        switch (m_icon) {
        case Icon::forwardArrow:
            p.drawLine(QPointF(3, 8), QPointF(13, 8));
            p.drawLine(QPointF(9, 4), QPointF(13, 8));
            p.drawLine(QPointF(9, 12), QPointF(13, 8));
            break;
        case Icon::settings:
            p.drawEllipse(r.center(), 2.5, 2.5);
            // Draws eight teeth, 45 degrees apart, as short lines from 4.5 to 6.5 above the
            // centre; i = 2 turns the line by 90 degrees so it points right.
            for (int i = 0; i < 8; ++i) {
                // Each tooth starts from the unrotated painter. Without save and restore the
                // shifts and turns would add up and the teeth would leave the icon.
                p.save();
                p.translate(8, 8);
                p.rotate(45.0 * i);
                p.drawLine(QPointF(0, -4.5), QPointF(0, -6.5));
                p.restore();
            }
            p.drawEllipse(r.center(), 4.5, 4.5);
            break;
        case Icon::dropDown: {
            QPainterPath path;
            path.moveTo(4, 6);
            path.lineTo(12, 6);
            path.lineTo(8, 11);
            path.closeSubpath();
            // A filled shape ignores the pen, so the pen's colour is passed on to match the line
            // icons.
            p.fillPath(path, p.pen().color());
            break;
        }
        case Icon::plus:
            p.drawLine(QPointF(8, 3), QPointF(8, 13));
            p.drawLine(QPointF(3, 8), QPointF(13, 8));
            break;
        case Icon::globe:
            p.drawEllipse(r);
            p.drawEllipse(QRectF(5.5, 2.5, 5, 11));
            p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
            break;
        case Icon::copy:
            p.drawRoundedRect(QRectF(5.5, 5.5, 8, 8), 1.5, 1.5);
            p.drawRoundedRect(QRectF(2.5, 2.5, 8, 8), 1.5, 1.5);
            break;
        }
    }

private:
    Icon m_icon;
};

// A small grey rounded box standing for one of Blender's buttons.
class BlenderChip : public QWidget {
public:
    BlenderChip(const QString& text, std::optional<Icon> leading, std::optional<Icon> trailing,
                QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 3, 8, 3);
        row->setSpacing(4);
        if (leading) {
            row->addWidget(new MenuIcon(*leading, this));
        }
        // An empty text adds no label, which leaves an icon-only chip such as the plus button
        // without a gap for missing words.
        if (!text.isEmpty()) {
            auto* label = new QLabel(text, this);
            label->setFont(theme::font(theme::TextStyle::bodySmall));
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, theme::color(kGuideLabel));
            label->setPalette(palette);
            row->addWidget(label);
        }
        if (trailing) {
            row->addWidget(new MenuIcon(*trailing, this));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(kChipFill));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

QString displayName(PluginAddon addon)
{
    return addon == PluginAddon::link ? QString::fromUtf8(blender::LinkAddon::kDisplayName)
                                      : QString::fromUtf8(blender::AssetPrepAddon::kDisplayName);
}

// Together with errorProvider this selects the state for an add-on. Both must branch the same way,
// or a page would show one add-on's run with the other's error.
const core::Provider<blender::PluginInstallRunHolder>& runProvider(PluginAddon addon)
{
    return addon == PluginAddon::link ? blender::installingLinkPluginProvider
                                      : blender::installingAssetPrepPluginProvider;
}

const core::Provider<blender::PluginErrorMessageHolder>& errorProvider(PluginAddon addon)
{
    return addon == PluginAddon::link ? blender::linkPluginErrorMessageProvider
                                      : blender::assetPrepPluginErrorMessageProvider;
}

// The label is rich text so that bold works, which is why the text is escaped first: "A < B"
// becomes "A &lt; B" and is displayed as typed instead of being parsed as a tag.
QLabel* text(const QString& t, QWidget* parent, bool bold = false)
{
    auto* label = new QLabel(t.toHtmlEscaped(), parent);
    label->setTextFormat(Qt::RichText);
    if (bold) {
        label->setText(QStringLiteral("<b>") + t.toHtmlEscaped() + QStringLiteral("</b>"));
    }
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Strings are taken by value because the coroutine outlives the call that starts it. An empty
// toast means the copy finishes silently, as copyError asks for.
QCoro::Task<void> writeThenToast(Clipboard* clipboard, QString value, QWidget* page, QString toast)
{
    // Taken before the first suspension, while the page surely exists; after the await it tells
    // whether the page may still be touched.
    const core::AliveGuard alive = aliveGuard(page);
    co_await clipboard->writeText(value);
    if (alive && !toast.isEmpty()) {
        spawnGeneralToast(page, toast);
    }
}

} // namespace

PluginInstallPage::PluginInstallPage(core::ProviderContainer& container, PluginAddon addon, bool update,
                                     QWidget* parent)
    : DialogPage(parent), m_container(container), m_addon(addon), m_update(update)
{
    setObjectName(update ? QStringLiteral("UpdatePluginPage") : QStringLiteral("InstallPluginPage"));
    // Both are watched while the dialog is open, so the install's error text
    // is still there when the user copies it.
    m_error = container.watch(errorProvider(addon), [] {});
    // The callback uses m_action and m_copy, which are null until buildActions has run, so a state
    // change must not reach it earlier in the constructor.
    m_run = container.watch(runProvider(addon),
                            [this] { applyActions(pluginInstallActionsViewOf(m_run->state(), m_update)); });
    const QString name = displayName(addon);
    if (update) {
        addTitle(addon == PluginAddon::link ? QStringLiteral("Link Extension Outdated")
                                            : QStringLiteral("Asset Preparation Extension Outdated"));
        QLabel* body = text(QStringLiteral("The ") + name
                                + QStringLiteral(" extension in Blender is outdated. Please update it to the latest "
                                                 "version to enable Hub features from Blender."),
                            this,
                            true);
        body->setWordWrap(true);
        // A wrapped label needs a width to wrap at, here two thirds of the window: 1200 gives 800,
        // and the fallback without a parent gives 768. It is set once and does not follow a later
        // resize.
        if (QWidget* w = parent ? parent->window() : nullptr) {
            body->setFixedWidth(w->width() * 2 / 3);
        } else {
            body->setFixedWidth(1152 * 2 / 3);
        }
        column()->addWidget(body);
    } else {
        addTitle(QStringLiteral("Blender Extension Required"));
        column()->addWidget(
            text(QStringLiteral("Install the ") + name + QStringLiteral(" extension to enable Hub features."), this));
        buildInstallSteps();
    }
    column()->addStretch(1);
    m_actions = addButtonRow();
    buildActions();
    // The buttons are built blank, so the present state is applied once by hand. The run may not
    // be idle here, since an install holds its state even when the dialog that started it has
    // gone.
    applyActions(pluginInstallActionsViewOf(m_run->state(), m_update));
}

void PluginInstallPage::buildInstallSteps()
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 20);
    // Steps count from 1 and grid rows from 0, so step 3 lands in row 2. The number's fixed width
    // keeps the contents aligned.
    auto step = [&](int n, QWidget* content) {
        QLabel* number = text(QString::number(n) + QLatin1Char('.'), this);
        number->setFixedWidth(20);
        grid->addWidget(number, n - 1, 0, Qt::AlignTop);
        grid->addWidget(content, n - 1, 1, Qt::AlignLeft);
    };
    auto rowWidget = [this](const std::vector<QWidget*>& items) {
        auto* w = new QWidget(this);
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (QWidget* item : items) {
            // Icons and chips are created without a parent, and this gives them to the row, which
            // then owns them; texts move over from the page.
            item->setParent(w);
            row->addWidget(item);
        }
        return w;
    };
    step(1, text(QStringLiteral("Open Blender."), this));
    step(2,
         rowWidget({text(QStringLiteral("Edit"), this),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QStringLiteral(" Preferences"), Icon::settings, std::nullopt),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QStringLiteral("Get Extensions"), std::nullopt, std::nullopt),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QStringLiteral("Repositories"), std::nullopt, Icon::dropDown),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QString(), Icon::plus, std::nullopt),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QStringLiteral("Add Remote Repository"), Icon::globe, std::nullopt)}));
    auto* urlButton = new QPushButton(blender::addonRepositoryBaseUrl());
    urlButton->setObjectName(QStringLiteral("RepositoryUrlButton"));
    urlButton->setCursor(Qt::PointingHandCursor);
    // Left-aligned text and the guide's own colours: a sheet of the button's own (see the UI kit).
    urlButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 3px 8px 3px 26px; "
                                            "border-radius: 4px; background: %1; color: %2; }")
                                 .arg(theme::css(kLinkFill), theme::css(kGuideLabel)));
    // The icon spans x 6 to 22, inside the button's left padding of 26, so it stays clear of the
    // address. It handles no mouse events, so a click on it passes to the button.
    auto* copyIcon = new MenuIcon(Icon::copy, urlButton);
    copyIcon->move(6, 5);
    connect(urlButton, &QPushButton::clicked, this, [this] { copyUrl(); });
    step(3, rowWidget({text(QStringLiteral("Enter "), this), urlButton}));
    step(4,
         rowWidget({text(QStringLiteral("Search for "), this),
                    text(displayName(m_addon), this, true),
                    new MenuIcon(Icon::forwardArrow),
                    new BlenderChip(QStringLiteral("Install"), std::nullopt, std::nullopt)}));
    column()->addLayout(grid);
}

void PluginInstallPage::copyUrl()
{
    Clipboard* clipboard = m_container.read(clipboardProvider).get();
    core::spawn(
        writeThenToast(clipboard, blender::addonRepositoryBaseUrl(), this, QStringLiteral("URL Copied to Clipboard")),
        "copy the repository URL",
        logger);
}

void PluginInstallPage::copyError()
{
    // Read at the press, so the text copied is the latest one; when no message is stored, a
    // general sentence naming the add-on is copied instead.
    const std::optional<std::string>& error = m_error->state();
    const QString fallback = QStringLiteral("Failed to install ") + displayName(m_addon)
                             + QStringLiteral(" extension. Please contact support.");
    Clipboard* clipboard = m_container.read(clipboardProvider).get();
    core::spawn(writeThenToast(clipboard, error ? QString::fromStdString(*error) : fallback, this, QString()),
                "copy the install error",
                logger);
}

// Depends on its arguments alone, so the row can be worked out without a page. For example, idle
// with update set gives "Auto Update", the install action and no copy button.
PluginInstallActionsView pluginInstallActionsViewOf(blender::PluginInstallState run, bool update)
{
    switch (run) {
    case blender::PluginInstallState::idle:
        return {update ? QStringLiteral("Auto Update") : QStringLiteral("Auto Install"),
                PluginInstallActionsView::Action::install,
                false};
    case blender::PluginInstallState::installing:
        return {QStringLiteral("Installing..."), PluginInstallActionsView::Action::none, false};
    case blender::PluginInstallState::error:
        // The button labelled "Error" keeps the install action, so pressing it tries again.
        return {QStringLiteral("Error"), PluginInstallActionsView::Action::install, true};
    }
    // Reached just for a value outside the enumerators; it yields a blank button that does
    // nothing.
    return {QString(), PluginInstallActionsView::Action::none, false};
}

void PluginInstallPage::buildActions()
{
    m_actions->addStretch(1);
    // Label and action are left empty here, as applyActions supplies both.
    m_action = new DialogButton(QString(), {}, this);
    m_actions->addWidget(m_action);
    m_copy = new QPushButton(this);
    m_copy->setObjectName(QStringLiteral("CopyErrorButton"));
    m_copy->setAccessibleName(QStringLiteral("Copy Error"));
    m_copy->setFixedSize(32, 32);
    m_copy->setFlat(true);
    theme::setLook(m_copy, theme::look::kBareButton);
    m_copy->setCursor(Qt::PointingHandCursor);
    auto* icon = new MenuIcon(Icon::copy, m_copy);
    // An offset of 8 centres the 16 wide icon in the 32 wide button.
    icon->move(8, 8);
    connect(m_copy, &QPushButton::clicked, this, [this] { copyError(); });
    m_actions->addWidget(m_copy);
    m_actions->addSpacing(8);
    m_actions->addWidget(new DialogCancelButton(
        QStringLiteral("Dismiss"),
        [this] {
            // The state is checked at the press and not when the button is built, so one handler
            // serves the page's whole life.
            if (m_run->state() != blender::PluginInstallState::installing) {
                closeRoute();
            }
        },
        this));
}

// Label, action and copy button come from one view and are set together, so they cannot describe
// different states.
void PluginInstallPage::applyActions(const PluginInstallActionsView& view)
{
    m_action->setText(view.label);
    m_action->setAccessibleName(view.label);
    if (view.action == PluginInstallActionsView::Action::install) {
        m_action->setOnPressed(
            [this] { core::spawn(handlePluginInstall(this, m_container, m_addon), "install the add-on", logger); });
    } else {
        // Pressable, and does nothing while the install runs.
        m_action->setOnPressed([] {});
    }
    m_copy->setVisible(view.copyShown);
}

// The container is held by reference across the awaits, so it must outlive the run. The page
// itself is used before the first await and not after it.
QCoro::Task<void> handlePluginInstall(QWidget* dialogContext, core::ProviderContainer& container, PluginAddon addon)
{
    // Guard and route are both fetched before anything suspends. The route is a plain pointer, so
    // the guard has to be asked before it is used again.
    const core::AliveGuard open = routeGuard(dialogContext);
    DialogRoute* route = DialogRoute::of(dialogContext);
    // Held for the whole run, so the state is the dialog's even while the
    // dialog goes away in between.
    std::shared_ptr<blender::PluginInstallRunHolder> run = container.read(runProvider(addon));
    // Set before the controller is awaited, so the row turns inert and "Dismiss" stops closing
    // while the install is under way.
    run->set(blender::PluginInstallState::installing);
    blender::PluginInstallState result = blender::PluginInstallState::error;
    if (addon == PluginAddon::link) {
        auto controller = container.read(blender::quorvelLinkPluginControllerProvider);
        // The controller is kept in a local, which lives in the coroutine's frame until the
        // awaited install returns.
        result = co_await controller->autoInstallLinkPlugin();
    } else {
        auto controller = container.read(blender::quorvelAssetPrepPluginControllerProvider);
        result = co_await controller->autoInstallAssetPrepPlugin();
    }
    if (result == blender::PluginInstallState::error) {
        // The holder may have been unmounted during the install, so this is checked before the
        // state is set.
        if (run->mounted()) {
            run->set(blender::PluginInstallState::error);
        }
        co_return;
    }
    // Any result other than error gets here. If the dialog has already gone, there is nothing left
    // to close.
    if (open) {
        route->close();
    }
}

namespace {
DialogRoute* open(QWidget* context, PluginAddon addon, bool update)
{
    // The page takes its container from the window's dialog host, so a missing host is treated as
    // a programming error and thrown before a page is created.
    DialogHost* host = DialogHost::of(context);
    if (host == nullptr) {
        throw std::logic_error("the window has no dialog host");
    }
    return showDialog(context, new PluginInstallPage(host->container(), addon, update, context->window()));
}
} // namespace

DialogRoute* InstallLinkPluginDialog::show(QWidget* context)
{
    return open(context, PluginAddon::link, false);
}
DialogRoute* UpdateLinkPluginDialog::show(QWidget* context)
{
    return open(context, PluginAddon::link, true);
}
DialogRoute* InstallAssetPrepPluginDialog::show(QWidget* context)
{
    return open(context, PluginAddon::assetPrep, false);
}
DialogRoute* UpdateAssetPrepPluginDialog::show(QWidget* context)
{
    return open(context, PluginAddon::assetPrep, true);
}

} // namespace qh::ui
