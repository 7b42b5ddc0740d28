#include "ui/screens/scenes/scene_detail_header_button.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/remote_config_port.h"
#include "ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

QH_LOGGER("scene_detail_header_button");

namespace qh::ui {

namespace {

const QString kButtonStyle = QStringLiteral(
    "QPushButton { background: %1; color: %2; border: none; border-radius: 8px; padding: 0 14px; }"
    "QPushButton:disabled { background: rgba(255,255,255,31); color: rgba(255,255,255,97); }"
    "QToolTip { background: #29292D; color: white; font-size: 12px; font-weight: 600; }");

bool isStandard(const model::ComposableVersion& v)
{
    const auto* scene = v.composableType.get<model::ComposableTypeScene>();
    return scene != nullptr && scene->sceneType.is<model::SceneTypeStandard>();
}

const model::SceneTypeBlender* blenderScene(const model::ComposableVersion& v)
{
    const auto* scene = v.composableType.get<model::ComposableTypeScene>();
    return scene != nullptr ? scene->sceneType.get<model::SceneTypeBlender>() : nullptr;
}

using Holder = std::shared_ptr<sync::ComposableVersionStateController>;

// The holder is kept for the whole action: the view may go meanwhile.
QCoro::Task<void> retryVersion(Holder holder, model::ComposableVersion version)
{
    co_await holder->retryComposableVersion(std::move(version));
}

QCoro::Task<void> cancelVersion(Holder holder, model::ComposableVersion version)
{
    co_await holder->cancelComposableVersion(std::move(version));
}

QCoro::Task<void> convertScene(Holder holder)
{
    co_await holder->convertStandardScene();
}

QCoro::Task<void> extractVersion(Holder holder)
{
    co_await holder->extract();
}

} // namespace

core::SemVer targetBuilderVersionOf(const RemoteConfigStatus& status, const core::RemoteConfigGetters& getters)
{
    static const core::SemVer kNone{1, 0, 0};
    if (status.kind == RemoteConfigStatus::Kind::uninitialized) {
        return kNone;
    }
    const std::string text = getters.getString("target_builder_version");
    try {
        return core::SemVer::parse(text);
    } catch (const std::exception& e) {
        logger.warning("target_builder_version \"" + text + "\" is no version (" + e.what() + "): using 1.0.0");
        return kNone;
    }
}

TargetBuilderVersion::TargetBuilderVersion(core::Ref& ref) : StateHolder(core::SemVer{1, 0, 0})
{
    core::ProviderContainer* container = &ref.container();
    ref.listen(
        remoteConfigPortProvider,
        [this, container](const RemoteConfigStatus& status) {
            if (mounted()) {
                setState(targetBuilderVersionOf(status, *container->read(remoteConfigPortProvider)));
            }
        },
        core::Subscribe::withCurrent);
}

const core::Provider<TargetBuilderVersion> targetBuilderVersionProvider{
    "targetBuilderVersionProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        return std::make_unique<TargetBuilderVersion>(ref);
    }};

SceneDetailHeaderButton::SceneDetailHeaderButton(core::ProviderContainer& container, std::int64_t versionId,
                                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_versionId(versionId)
{
    setObjectName(QStringLiteral("SceneDetailHeaderButton"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_version = container.watch(sync::composableVersionStateControllerProvider, versionId, [this] { scheduleRebuild(); });
    m_download = container.watch(sync::composableVersionDownloadStateControllerProvider, versionId,
                                 [this] { scheduleRebuild(); });
    // No choice depends on the target version; the button follows it all the same.
    m_targetBuilderVersion = container.watch(targetBuilderVersionProvider, [this] { scheduleRebuild(); });
    rebuild();
}

SceneDetailHeaderButton::~SceneDetailHeaderButton() = default;

QString SceneDetailHeaderButton::label() const
{
    if (auto* b = qobject_cast<QPushButton*>(m_button)) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(m_button)) {
        return l->text();
    }
    return {};
}

bool SceneDetailHeaderButton::actionEnabled() const
{
    auto* b = qobject_cast<QPushButton*>(m_button);
    return b != nullptr && b->isEnabled();
}

void SceneDetailHeaderButton::scheduleRebuild()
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

QWidget* SceneDetailHeaderButton::headerButton(const QString& label, std::function<void()> action, bool highlighted,
                                               const QString& tooltip)
{
    auto* b = new QPushButton(label, this);
    b->setObjectName(QStringLiteral("versionActionButton"));
    b->setFixedHeight(30);
    b->setFont(theme::font(14, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(kButtonStyle.arg(highlighted ? QStringLiteral("#316BFF") : QStringLiteral("#2A2A2D"),
                                      highlighted ? QStringLiteral("white") : QStringLiteral("#316BFF")));
    b->setToolTip(tooltip);
    b->setEnabled(static_cast<bool>(action));
    if (action) {
        connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    }
    return b;
}

QWidget* SceneDetailHeaderButton::cancelButton(std::function<void()> action)
{
    auto* b = new QPushButton(QStringLiteral("Cancel"), this);
    b->setObjectName(QStringLiteral("versionCancelButton"));
    b->setFixedHeight(30);
    b->setFont(theme::font(14, QFont::DemiBold));
    b->setStyleSheet(QStringLiteral("QPushButton { background: #2A2A2D; color: rgba(255,255,255,128); border: none;"
                                    " border-radius: 8px; padding: 0 14px; }"));
    b->setEnabled(static_cast<bool>(action));
    if (action) {
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    } else {
        auto* fade = new QGraphicsOpacityEffect(b);
        fade->setOpacity(0.5);
        b->setGraphicsEffect(fade);
    }
    return b;
}

void SceneDetailHeaderButton::rebuild()
{
    delete m_button;
    m_button = nullptr;
    const sync::ComposableVersionDownloadState& download = m_download->state();
    if (const auto* running = download.downloading()) {
        if (!running->downloadFailure) {
            m_button = cancelButton([this] {
                core::spawn(m_download->cancelDownload(), "cancel download", logger);
            });
        } else {
            m_button = headerButton(
                QStringLiteral("Retry Download"),
                [this, version = running->data] {
                    core::spawn(m_download->downloadComposable(version), "retry download", logger);
                },
                false);
        }
    } else {
        m_button = mapStatus(m_version->state());
    }
    if (m_button != nullptr) {
        m_row->addWidget(m_button);
    }
}

QWidget* SceneDetailHeaderButton::mapStatus(const sync::ComposableVersionState& state)
{
    if (state.index() == 0) {
        return nullptr;
    }
    const auto* synced = state.synced();
    if (synced == nullptr || synced->wasLocalBuilding) {
        // A long operation runs on the version: it cannot be stopped from here.
        return cancelButton({});
    }
    const model::ComposableVersion& version = synced->data;
    const model::ComposableVersionStatus& status = version.status;
    auto retry = [this, version] { core::spawn(retryVersion(m_version.shared(), version), "retry version", logger); };
    if (status.is<model::ComposableVersionStatusFailed>()) {
        return headerButton(QStringLiteral("Retry"), retry, false, QStringLiteral("Retry the cloud build process."));
    }
    if (status.is<model::ComposableVersionStatusCancelled>()) {
        return headerButton(QStringLiteral("Rebuild Scene"), retry, false);
    }
    auto convert = [this] {
        core::spawn(convertScene(m_version.shared()), "convert standard scene", logger);
    };
    if (status.is<model::ComposableVersionStatusBuilding>()) {
        if (isStandard(version)) {
            return headerButton(QStringLiteral("Build Scene"), convert, true);
        }
        return cancelButton([this, version] {
            core::spawn(cancelVersion(m_version.shared(), version), "cancel version", logger);
        });
    }
    if (!status.is<model::ComposableVersionStatusDefault>()) {
        return nullptr;
    }
    if (isStandard(version)) {
        return headerButton(QStringLiteral("Build Scene"), convert, true,
                            QStringLiteral("Converts a cloud scene into a blender scene. Takes and renders will be "
                                           "rooted to the latest version of the scene."));
    }
    const model::SceneTypeBlender* blender = blenderScene(version);
    if (blender == nullptr) {
        return nullptr;
    }
    const model::BlendSceneStatus& blend = blender->blendSceneStatus;
    auto plain = [this](const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setObjectName(QStringLiteral("versionStatusText"));
        l->setFont(theme::font(14, QFont::DemiBold));
        return l;
    };
    if (blend.is<model::BlendSceneStatusGenerating>()) {
        return plain("GENERATING...");
    }
    if (blend.is<model::BlendSceneStatusTesting>()) {
        return plain("TESTING...");
    }
    if (!blend.is<model::BlendSceneStatusReady>()) {
        return plain("UNKNOWN...");
    }
    if (!synced->downloaded) {
        return headerButton(
            QStringLiteral("Download"),
            [this, version] { core::spawn(m_download->downloadComposable(version), "download version", logger); },
            true,
            QStringLiteral("Download new and updated scene components into the scene folder.\nThis will not replace "
                           "files that currently exist."));
    }
    if (!synced->extracted) {
        return headerButton(
            QStringLiteral("Extract"),
            [this] {
                core::spawn(extractVersion(m_version.shared()), "extract version", logger);
            },
            false,
            QStringLiteral("Extract scene components into the scene folder.\nThis will not replace files that "
                           "currently exist."));
    }
    return nullptr;
}

} // namespace qh::ui
