#include "ui/screens/scenes/open_button.h"

#include "blender/addon_plugin_controllers.h"
#include "blender/blender_executable_state_controller.h"
#include "bridge/plugin_controller.h"
#include "core/files/content_names.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/scenes/scene_folder_index.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

QH_LOGGER("open_button");

namespace qh::ui {

namespace fs = std::filesystem;

// --- BlendFileExists

BlendFileExists::BlendFileExists(core::ProviderContainer& container, std::string composableUid,
                                 std::optional<std::string> versionUid)
    : StateHolder(BlendFileLookup{})
{
    core::spawn(lookUp(container, std::move(composableUid), std::move(versionUid)), "scene file look-up", logger);
}

QCoro::Task<void> BlendFileExists::lookUp(core::ProviderContainer& container, std::string composableUid,
                                          std::optional<std::string> versionUid)
{
    const auto alive = guard();
    BlendFileLookup answer;
    answer.loading = false;
    try {
        // The folder of the version on screen first: with two folders of one
        // scene, "Open" opens the version the user is looking at.
        std::optional<fs::path> folder;
        if (versionUid) {
            const auto location = sync::DepHelpers::sceneLocation(container);
            folder = co_await container.read(sync::sceneFolderIndexProvider)->findByVersionUid(location, *versionUid);
            if (!alive) {
                co_return;
            }
        }
        if (!folder) {
            folder = co_await sync::DepHelpers::getBlendSceneFolderByComposableUid(composableUid, container);
            if (!alive) {
                co_return;
            }
        }
        if (folder) {
            const fs::path file = core::sceneBlendLocator(*folder);
            std::error_code ec;
            answer.exists = fs::is_regular_file(file, ec);
            answer.file = file;
        }
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        logger.warning("scene file look-up of " + composableUid + " failed: " + e.what());
    }
    setState(std::move(answer));
}

const core::FamilyProvider<BlendFileExists, std::pair<std::string, std::int64_t>> blendFileExistsProvider{
    "blendFileExistsProvider", [](core::Ref& ref, const std::pair<std::string, std::int64_t>& key) {
        // Replaced on every state change of the version: the look-up runs again.
        auto version = ref.watch(sync::composableVersionStateControllerProvider, key.second);
        std::optional<std::string> versionUid;
        if (const auto* data = version->state().data()) {
            versionUid = data->uid;
        }
        return std::make_unique<BlendFileExists>(ref.container(), key.first, std::move(versionUid));
    }};

const core::FamilyProvider<OpeningFlag, std::string> isOpeningCheckProvider{
    "_isOpeningCheckProvider", [](core::Ref&, const std::string&) { return std::make_unique<OpeningFlag>(); }};

// --- OpenButton

namespace {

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

class TapLabel final : public QLabel {
public:
    TapLabel(const QString& text, std::function<void()> onTap, QWidget* parent)
        : QLabel(text, parent), m_onTap(std::move(onTap))
    {
        if (m_onTap) {
            setCursor(Qt::PointingHandCursor);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onTap();
        }
    }

private:
    std::function<void()> m_onTap;
};

std::optional<QString> executablePathOf(const blender::BlenderExecutableState& state)
{
    if (const auto* found = state.found()) {
        return QString::fromStdString(found->executablePath);
    }
    return std::nullopt;
}

} // namespace

OpenButton::OpenButton(core::ProviderContainer& container, std::int64_t composableId, std::string composableUid,
                       std::int64_t versionId, QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId), m_composableUid(std::move(composableUid)),
      m_versionId(versionId)
{
    setObjectName(QStringLiteral("OpenButton"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_blender = container.watch(blender::blenderExecutableControllerProvider, [this] { scheduleRebuild(); });
    m_plugin = container.watch(bridge::pluginControllerProvider, [this] { scheduleRebuild(); });
    if (const auto* initialised = m_plugin->state().initialised()) {
        m_lastError = initialised->error;
    }
    m_pluginErrors = container.listen(bridge::pluginControllerProvider,
                                      [this](const bridge::PluginState& state) { onPluginState(state); });
    m_version = container.watch(sync::composableVersionStateControllerProvider, versionId, [this] { scheduleRebuild(); });
    m_file = container.watch(blendFileExistsProvider, std::make_pair(m_composableUid, versionId),
                             [this] { scheduleRebuild(); });
    m_opening = container.watch(isOpeningCheckProvider, m_composableUid, [this] { scheduleRebuild(); });
    rebuild();
}

OpenButton::~OpenButton() = default;

QString OpenButton::label() const
{
    if (auto* b = qobject_cast<QPushButton*>(m_control)) {
        return b->text();
    }
    if (auto* l = m_control != nullptr ? m_control->findChild<QLabel*>(QStringLiteral("openText")) : nullptr) {
        return l->text();
    }
    if (auto* l = qobject_cast<QLabel*>(m_control)) {
        return l->text();
    }
    return {};
}

void OpenButton::onPluginState(const bridge::PluginState& state)
{
    const auto* initialised = state.initialised();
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

void OpenButton::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

QWidget* OpenButton::openLabel(const QString& text, std::function<void()> onTap)
{
    auto* l = new TapLabel(text, std::move(onTap), this);
    l->setObjectName(QStringLiteral("openLabel"));
    l->setFixedHeight(30);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(theme::font(14, QFont::DemiBold));
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: rgba(255,255,255,102); border-radius: 8px;"
                                    " padding: 0 14px; }")
                         .arg(theme::color(theme::kDark.surfaceVariant).name()));
    return l;
}

QWidget* OpenButton::openAction(std::function<void()> onPress)
{
    auto* b = new QPushButton(QStringLiteral("Open"), this);
    b->setObjectName(QStringLiteral("openAction"));
    b->setFixedHeight(30);
    b->setFont(theme::font(14, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(QStringLiteral("Open the scene in blender"));
    b->setStyleSheet(QStringLiteral("QPushButton { background: #2A2A2D; color: white; border: none; border-radius: 8px;"
                                    " padding: 0 18px; }"
                                    "QToolTip { background: #29292D; color: white; font-size: 12px; font-weight: 600; }"));
    connect(b, &QPushButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
    return b;
}

void OpenButton::rebuild()
{
    delete m_control;
    m_control = nullptr;
    const blender::BlenderExecutableState& blender = m_blender->state();
    const bridge::PluginState& plugin = m_plugin->state();
    const BlendFileLookup& file = m_file->state();
    if (!blender.versionValid() || !executablePathOf(blender)) {
        m_control = openLabel(QStringLiteral("Invalid Blender Version"), [this] {
            showErrorMessageDialog(this,
                                   QStringLiteral("Blender version must be greater than or equal to %1 and less than %2")
                                       .arg(QString::fromStdString(blender::minVersion.toString()),
                                            QString::fromStdString(blender::maxVersion.toString())),
                                   QStringLiteral("Invalid Blender Version"));
        });
    } else if (plugin.initialised() == nullptr) {
        auto* w = new QWidget(this);
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* icon = new QLabel(w);
        icon->setPixmap(glyphPixmap(Glyph::errorOutlined, 16, theme::color(0xFFFF4646), devicePixelRatioF()));
        row->addWidget(icon);
        auto* text = new QLabel(QStringLiteral("Plugin is not initialised"), w);
        text->setObjectName(QStringLiteral("openText"));
        row->addWidget(text);
        m_control = w;
    } else if (const auto* connection = connectionOf(plugin, m_composableId)) {
        m_control = openLabel(connection->connected() != nullptr ? QStringLiteral("Opened") : QStringLiteral("Opening..."),
                              {});
    } else if (m_opening->state()) {
        m_control = openLabel(QStringLiteral("Opening..."), {});
    } else if (const auto* synced = m_version->state().synced()) {
        if (synced->downloaded && synced->extracted && file.exists) {
            m_control = openAction([this] { refreshingOpen(); });
        }
    } else if (file.exists) {
        m_control = openAction([this] { directOpen(); });
    }
    if (m_control != nullptr) {
        m_row->addWidget(m_control);
    }
}

void OpenButton::refreshingOpen()
{
    // A second press before the view has caught up finds the first one's
    // flag or connection and does nothing.
    if (m_opening->state() || connectionOf(m_plugin->state(), m_composableId) != nullptr) {
        return;
    }
    core::spawn(runRefreshingOpen(), "refreshing open", logger);
}

QCoro::Task<void> OpenButton::runRefreshingOpen()
{
    QPointer<OpenButton> self(this);
    std::shared_ptr<OpeningFlag> flag = m_opening.shared();
    logger.info("refreshLinkPluginInstalled...");
    flag->set(true);
    try {
        auto link = m_container.read(blender::quorvelLinkPluginControllerProvider);
        co_await link->refreshLinkPluginInstalled();
    } catch (const std::exception& e) {
        logger.warning(std::string("refreshing the link add-on failed: ") + e.what());
        if (flag->mounted()) {
            flag->set(false);
        }
        co_return;
    }
    if (self) {
        logger.info("opening blender scene...");
        const BlendFileLookup& file = self->m_file->state();
        const std::optional<QString> executable = executablePathOf(self->m_blender->state());
        if (file.exists && file.file && executable) {
            core::spawn(self->openBlenderScene(*file.file, *executable), "open blender scene", logger);
        }
    }
    if (flag->mounted()) {
        flag->set(false);
    }
}

void OpenButton::directOpen()
{
    if (connectionOf(m_plugin->state(), m_composableId) != nullptr) {
        return;
    }
    const BlendFileLookup& file = m_file->state();
    const std::optional<QString> executable = executablePathOf(m_blender->state());
    if (file.exists && file.file && executable) {
        core::spawn(openBlenderScene(*file.file, *executable), "open blender scene", logger);
    }
}

QCoro::Task<void> OpenButton::openBlenderScene(fs::path file, QString executable)
{
    QPointer<OpenButton> self(this);
    logger.info("opening blender scene after extract");
    auto plugin = m_container.read(bridge::pluginControllerProvider);
    const std::int64_t composableId = m_composableId;
    try {
        co_await plugin->openBlenderScene(std::move(file), std::move(executable), composableId);
    } catch (const std::exception& e) {
        if (self) {
            showErrorMessageDialog(self, QString::fromUtf8(e.what()), QStringLiteral("Failed to open scene"));
        }
    }
}

} // namespace qh::ui
