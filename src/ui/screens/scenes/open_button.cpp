/*
 * Decides which control a scene offers: a text label, a plugin warning or an Open button. viewOf
 * derives a View from the watched Blender, plugin, version, file and opening-flag states, and
 * apply puts it on the widgets; changes in those states request that pass through m_apply. A press
 * on Open takes one of two paths, chosen by the last applied view: refreshing the link add-on
 * first, or opening directly. Both end in openBlenderScene, which hands the file to the plugin
 * controller. Plugin errors travel separately, through a listener that shows each new one as a
 * dialog.
 */
#include "ui/screens/scenes/open_button.h"

#include "backend/rest/api_exception.h"
#include "blender/addon_plugin_controllers.h"
#include "blender/blender_executable_state_controller.h"
#include "bridge/plugin_controller.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/once_per_turn.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

QH_LOGGER("open_button");

namespace qh::ui {

namespace fs = std::filesystem;

// Keyed by the composable's uid and not by version, so buttons for the same composable share one
// flag, and a press on one shows as "Opening..." on the others.
const core::FamilyProvider<OpeningFlagHolder, std::string> isOpeningCheckProvider{
    "_isOpeningCheckProvider", [](core::Ref&, const std::string&) { return std::make_unique<OpeningFlagHolder>(); }};

// --- OpenButton

namespace {

// Returns null when the plugin is not initialised or has no connection for this id. The pointer
// leads into the state's own list, so use it at once and do not keep it across a state change or a
// co_await.
const bridge::PluginConnection* connectionOf(const bridge::PluginState& state, std::int64_t composableId)
{
    if (const auto* initialised = state.initialised()) {
        for (const bridge::PluginConnection& c : initialised->connections) {
            if (c.composableId() == composableId) {
                return &c;
            }
        }
    }
    return nullptr;
}

std::optional<QString> executablePathOf(const blender::BlenderExecutableState& state)
{
    if (const auto* found = state.found()) {
        return QString::fromStdString(found->executablePath);
    }
    return std::nullopt;
}

} // namespace

// The label in place of the button; it reacts to a click only with an action.
class OpenLabel final : public QLabel {
public:
    explicit OpenLabel(QWidget* parent) : QLabel(parent) {}

    // An empty function makes the label inert again and gives back the normal cursor, so one label
    // serves both plain and clickable texts.
    void setOnTap(std::function<void()> onTap)
    {
        m_onTap = std::move(onTap);
        if (m_onTap) {
            setCursor(Qt::PointingHandCursor);
        } else {
            unsetCursor();
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        // The release must fall inside the label: pressing it, dragging off and letting go
        // elsewhere cancels the click.
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            // The action may change what the label shows: call a copy.
            const std::function<void()> onTap = m_onTap;
            onTap();
        }
    }

private:
    std::function<void()> m_onTap;
};

OpenButton::OpenButton(core::ProviderContainer& container, std::int64_t composableId, std::string composableUid,
                       std::int64_t versionId, QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId), m_composableUid(std::move(composableUid)),
      m_versionId(versionId)
{
    setObjectName(QStringLiteral("OpenButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    m_label = new OpenLabel(this);
    m_label->setObjectName(QStringLiteral("openLabel"));
    m_label->setFixedHeight(30);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(theme::font(theme::TextStyle::buttonLabel));
    m_label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px;"
                       " padding: 0 14px; }")
            .arg(theme::css(theme::kDark.surfaceVariant), theme::css(theme::withOpacity(theme::Roles::label, 0.4))));
    row->addWidget(m_label);

    m_pluginDown = new QWidget(this);
    auto* down = new QHBoxLayout(m_pluginDown);
    down->setContentsMargins(0, 0, 0, 0);
    down->setSpacing(4);
    auto* icon = new QLabel(m_pluginDown);
    icon->setPixmap(glyphPixmap(Glyph::errorOutlined, 16, theme::color(theme::Roles::failure), devicePixelRatioF()));
    down->addWidget(icon);
    auto* downText = new QLabel(QStringLiteral("Plugin is not initialised"), m_pluginDown);
    downText->setObjectName(QStringLiteral("openText"));
    down->addWidget(downText);
    row->addWidget(m_pluginDown);

    m_open = new QPushButton(QStringLiteral("Open"), this);
    m_open->setObjectName(QStringLiteral("openAction"));
    m_open->setFixedHeight(30);
    m_open->setFont(theme::font(theme::TextStyle::buttonLabel));
    m_open->setCursor(Qt::PointingHandCursor);
    m_open->setToolTip(QStringLiteral("Open the scene in blender"));
    m_open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                         " padding: 0 18px; }")
                              .arg(theme::css(theme::Roles::actionFill), theme::css(theme::Roles::label))
                          + theme::actionTooltipSheet());
    // The path is chosen at click time from the flag that apply stored, so the connection made
    // here never needs changing when the view does.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_openRefreshing) {
            refreshingOpen();
        } else {
            directOpen();
        }
    });
    row->addWidget(m_open);

    // Must exist before the watches below, since their callbacks go through it. The first apply at
    // the end of the constructor is a direct call and needs every watch in place, because viewOf
    // reads them all.
    m_apply = new OncePerTurn(this, [this] { apply(viewOf()); });
    const auto applyLater = [this] { m_apply->request(); };
    m_blender = container.watch(blender::blenderExecutableControllerProvider, applyLater);
    m_plugin = container.watch(bridge::pluginControllerProvider, applyLater);
    // Remembers an error that is already present, so that building a button does not bring up a
    // dialog for an old failure. This has to happen before the listener is added.
    if (const auto* initialised = m_plugin->state().initialised()) {
        m_lastError = initialised->error;
    }
    m_pluginErrors = container.listen(bridge::pluginControllerProvider,
                                      [this](const bridge::PluginState& state) { onPluginState(state); });
    watchVersion();
    m_opening = container.watch(isOpeningCheckProvider, m_composableUid, applyLater);
    apply(viewOf());
}

OpenButton::~OpenButton() = default;

// Points the version and file watches at the current m_versionId, so that field must be set first.
// Assigning m_version replaces the watch on the previous version.
void OpenButton::watchVersion()
{
    const auto applyLater = [this] { m_apply->request(); };
    m_version = m_container.watch(sync::composableVersionStateControllerProvider, m_versionId, applyLater);
    m_file.follow(
        [this](std::function<void()> onChange) {
            return m_container.watch(
                sync::blendFileExistsProvider, std::make_pair(m_composableUid, m_versionId), std::move(onChange));
        },
        applyLater);
}

// Applies the new view directly, without waiting for a change callback. The opening flag stays
// watched under the same uid, so the new version must belong to the same composable.
void OpenButton::setVersionId(std::int64_t versionId)
{
    if (versionId == m_versionId) {
        return;
    }
    m_versionId = versionId;
    watchVersion();
    apply(viewOf());
}

const sync::BlendFileLookup& OpenButton::fileLookup() const
{
    return m_file.state();
}

// Uses isHidden, which reflects what apply set on the control itself. isVisible would also be
// false for all three while a parent window is not shown.
QWidget* OpenButton::control() const
{
    for (QWidget* w : {static_cast<QWidget*>(m_label), m_pluginDown, static_cast<QWidget*>(m_open)}) {
        if (!w->isHidden()) {
            return w;
        }
    }
    return nullptr;
}

QString OpenButton::label() const
{
    if (!m_open->isHidden()) {
        return m_open->text();
    }
    if (!m_pluginDown->isHidden()) {
        return m_pluginDown->findChild<QLabel*>(QStringLiteral("openText"))->text();
    }
    if (!m_label->isHidden()) {
        return m_label->text();
    }
    return {};
}

// Shows a dialog once per error, told apart by timestamp. An error stamped 10 opens a dialog and a
// repeat of 10 does not; a report without an error clears the memory, so 10 would be shown again
// after it.
void OpenButton::onPluginState(const bridge::PluginState& state)
{
    const auto* initialised = state.initialised();
    // A copy, because the next line overwrites the member before the comparison is made.
    const std::optional<bridge::PluginError> previous = m_lastError;
    m_lastError = initialised != nullptr ? initialised->error : std::nullopt;
    if (initialised == nullptr || !initialised->error) {
        return;
    }
    if (previous && previous->timestamp == initialised->error->timestamp) {
        return;
    }
    std::optional<QString> log;
    if (initialised->error->pluginLogPath) {
        log = QString::fromStdString(*initialised->error->pluginLogPath);
    }
    showProviderErrorMessageDialog(this, QString::fromStdString(initialised->error->message), log);
}

namespace {

OpenButton::View labelView(const QString& text, std::function<void()> onTap = {})
{
    OpenButton::View v;
    v.kind = OpenButton::View::Kind::label;
    v.text = text;
    v.onTap = std::move(onTap);
    return v;
}

OpenButton::View kindView(OpenButton::View::Kind kind, bool refreshing = false)
{
    OpenButton::View v;
    v.kind = kind;
    v.refreshing = refreshing;
    return v;
}

} // namespace

// The order of the checks is the priority. Blender comes first, then the plugin, then a running or
// pending open, and only then the files, so an open scene reads "Opened" whatever its sync state
// is.
OpenButton::View OpenButton::viewOf()
{
    using Kind = View::Kind;
    const blender::BlenderExecutableState& blender = m_blender->state();
    const bridge::PluginState& plugin = m_plugin->state();
    // While the scene file is looked up again, its last answer stands.
    const sync::BlendFileLookup& file = fileLookup();
    // A valid version alone is not enough: without a found executable path there is nothing to
    // launch, and the same label is shown.
    if (!blender.versionValid() || !executablePathOf(blender)) {
        return labelView(QStringLiteral("Invalid Blender Version"), [this] {
            showErrorMessageDialog(this,
                                   QStringLiteral("Blender version must be greater than or equal to %1 and less than %2")
                                       .arg(QString::fromStdString(blender::minVersion.toString()),
                                            QString::fromStdString(blender::maxVersion.toString())),
                                   QStringLiteral("Invalid Blender Version"));
        });
    }
    if (plugin.initialised() == nullptr) {
        return kindView(Kind::pluginDown);
    }
    // A connection outranks the flag, so a connected scene reads "Opened" even if the flag is
    // still set. An entry that is not yet connected reads "Opening...".
    if (const auto* connection = connectionOf(plugin, m_composableId)) {
        return labelView(connection->connected() != nullptr ? QStringLiteral("Opened") : QStringLiteral("Opening..."));
    }
    if (m_opening->state()) {
        return labelView(QStringLiteral("Opening..."));
    }
    if (const auto* synced = m_version->state().synced()) {
        // The synced state and the disk must agree: if the state says downloaded and extracted but
        // the file is gone, Open is not offered.
        if (synced->downloaded && synced->extracted && file.exists) {
            return kindView(Kind::open, true);
        }
        return View{};
    }
    // Reached when the version is not in the synced state but its scene file exists. Such a file
    // opens without the add-on refresh.
    if (file.exists) {
        return kindView(Kind::open, false);
    }
    return View{};
}

// Text is set only when it differs, but the tap action is always replaced, as functions cannot be
// compared. For other kinds the hidden label keeps its old text and action.
void OpenButton::apply(const View& view)
{
    using Kind = View::Kind;
    if (view.kind == Kind::label) {
        if (m_label->text() != view.text) {
            m_label->setText(view.text);
        }
        m_label->setOnTap(view.onTap);
    }
    m_openRefreshing = view.refreshing;
    // The one that stays shown is never hidden on the way: a press on it
    // goes on.
    m_label->setVisible(view.kind == Kind::label);
    m_pluginDown->setVisible(view.kind == Kind::pluginDown);
    m_open->setVisible(view.kind == Kind::open);
}

void OpenButton::refreshingOpen()
{
    // A second press before the view has caught up finds the first one's
    // flag or connection and does nothing.
    if (m_opening->state() || connectionOf(m_plugin->state(), m_composableId) != nullptr) {
        return;
    }
    // A QCoro task runs up to its first suspension as soon as it is called, so the flag is already
    // set when this returns and the check above stops a second press.
    core::spawn(runRefreshingOpen(), "refreshing open", logger);
}

// Sets the flag, refreshes the add-on, then starts the open. The button may be destroyed during
// the wait, so members are touched afterwards only if the guard still holds; the flag is held by a
// local pointer and can be cleared either way.
QCoro::Task<void> OpenButton::runRefreshingOpen()
{
    const core::AliveGuard alive = aliveGuard(this);
    std::shared_ptr<OpeningFlagHolder> flag = m_opening.shared();
    logger.info("refreshLinkPluginInstalled...");
    flag->set(true);
    try {
        auto link = m_container.read(blender::quorvelLinkPluginControllerProvider);
        co_await link->refreshLinkPluginInstalled();
    } catch (const std::exception& e) {
        logger.warning(std::string("refreshing the link add-on failed: ") + e.what());
        // Every way out after the flag is set must clear it, or the shared flag would keep all
        // buttons of this composable at "Opening...". A failed refresh also gives up the open.
        if (flag->mounted()) {
            flag->set(false);
        }
        co_return;
    }
    if (alive) {
        logger.info("opening blender scene...");
        // Looked up after the wait, not before, because the file or the executable may have
        // changed while the add-on was refreshed.
        const sync::BlendFileLookup& file = fileLookup();
        const std::optional<QString> executable = executablePathOf(m_blender->state());
        if (file.exists && file.file && executable) {
            // Spawned and not awaited, so the flag is cleared below while the open may still be
            // running. From then on "Opening..." depends on the plugin listing a connection.
            core::spawn(openBlenderScene(*file.file, *executable), "open blender scene", logger);
        }
    }
    if (flag->mounted()) {
        flag->set(false);
    }
}

// The path without the add-on refresh; it leaves the opening flag alone and does nothing if the
// composable already has a connection.
void OpenButton::directOpen()
{
    if (connectionOf(m_plugin->state(), m_composableId) != nullptr) {
        return;
    }
    const sync::BlendFileLookup& file = fileLookup();
    const std::optional<QString> executable = executablePathOf(m_blender->state());
    if (file.exists && file.file && executable) {
        core::spawn(openBlenderScene(*file.file, *executable), "open blender scene", logger);
    }
}

// The path and executable are taken by value, so they live in the coroutine's frame; references
// into the lookup state could dangle once the coroutine is suspended.
QCoro::Task<void> OpenButton::openBlenderScene(fs::path file, QString executable)
{
    const core::AliveGuard alive = aliveGuard(this);
    logger.info("opening blender scene after extract");
    auto plugin = m_container.read(bridge::pluginControllerProvider);
    const std::int64_t composableId = m_composableId;
    try {
        co_await plugin->openBlenderScene(std::move(file), std::move(executable), composableId);
    } catch (const std::exception& e) {
        // The dialog uses the button as its parent, so it may be shown only while the button still
        // exists.
        if (alive) {
            showErrorMessageDialog(
                this, QString::fromStdString(backend::userTextOf(e)), QStringLiteral("Failed to open scene"));
        }
    }
}

} // namespace qh::ui
