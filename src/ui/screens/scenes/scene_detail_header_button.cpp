/*
 * Shows, for one version of a composable, either an action button, a Cancel button, a status text
 * or nothing. The three widgets are made once; viewOf chooses what to show from the watched
 * download and version states, and apply carries that choice over to the widgets and stores the
 * callback for the next click. A change in a watched state only requests an apply through m_apply,
 * which then reads the states as they are when it runs. The callbacks spawn coroutines on the
 * state holders, and their results come back as new states.
 */
#include "ui/screens/scenes/scene_detail_header_button.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/remote_config_port.h"
#include "ui/theme.h"
#include "ui/widgets/once_per_turn.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

QH_LOGGER("scene_detail_header_button");

namespace qh::ui {

namespace {

// The action button's sheet, filled or highlighted; its tooltip is styled
// through it.
bool isStandard(const model::ComposableVersion& v)
{
    const auto* scene = v.composableType.get<model::ComposableTypeScene>();
    return scene != nullptr && scene->sceneType.is<model::SceneTypeStandard>();
}

// Null both for a composable that is no scene and for a scene of another type. Otherwise the
// result points into the version, so it must not outlive it.
const model::SceneTypeBlender* blenderScene(const model::ComposableVersion& v)
{
    const auto* scene = v.composableType.get<model::ComposableTypeScene>();
    return scene != nullptr ? scene->sceneType.get<model::SceneTypeBlender>() : nullptr;
}

using Holder = std::shared_ptr<sync::ComposableVersionStateController>;

// The holder is kept for the whole action: the view may go meanwhile.
QCoro::Task<void> retryVersion(Holder holder, model::ComposableVersion version)
{
    // Both parameters are taken by value so that they live in the coroutine's frame across the
    // suspension. References into the click callback's captures could dangle once a new view
    // replaces that callback.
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

// Gives a usable version whatever the config holds: an uninitialized config is not asked at all,
// and a text that does not parse costs a warning rather than an exception. Both cases yield 1.0.0.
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

// Starts at the same 1.0.0 the fallback uses, then works the version out afresh for each status
// reported. The getters are read from the container at that moment, so no older set is kept.
TargetBuilderVersionHolder::TargetBuilderVersionHolder(core::Ref& ref) : StateHolder(core::SemVer{1, 0, 0})
{
    core::ProviderContainer* container = &ref.container();
    ref.listen(
        remoteConfigPortProvider,
        [this, container](const RemoteConfigStatus& status) {
            // A status that arrives once the holder is no longer mounted must not set its state.
            if (mounted()) {
                setState(targetBuilderVersionOf(status, *container->read(remoteConfigPortProvider)));
            }
        },
        core::Subscribe::withCurrent);
}

const core::Provider<TargetBuilderVersionHolder> targetBuilderVersionProvider{
    "targetBuilderVersionProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        return std::make_unique<TargetBuilderVersionHolder>(ref);
    }};

SceneDetailHeaderButton::SceneDetailHeaderButton(core::ProviderContainer& container, std::int64_t versionId,
                                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_versionId(versionId)
{
    setObjectName(QStringLiteral("SceneDetailHeaderButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("versionActionButton"));
    m_action->setFixedHeight(30);
    m_action->setFont(theme::font(theme::TextStyle::buttonLabel));
    theme::setLook(m_action, theme::look::kActionButton);
    // A tooltip takes its look from its widget's own sheet.
    m_action->setStyleSheet(theme::actionTooltipSheet());
    m_action->setCursor(Qt::PointingHandCursor);
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The action may change the view: call a copy.
        if (const std::function<void()> action = m_onAction) {
            action();
        }
    });
    row->addWidget(m_action);

    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("versionCancelButton"));
    m_cancel->setFixedHeight(30);
    m_cancel->setFont(theme::font(theme::TextStyle::buttonLabel));
    theme::setLook(m_cancel, theme::look::kActionCancelButton);
    // Without an action it is drawn at half opacity.
    m_cancelFade = new QGraphicsOpacityEffect(m_cancel);
    m_cancelFade->setOpacity(0.5);
    m_cancel->setGraphicsEffect(m_cancelFade);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Copied for the same reason as the action above: an apply during the call may replace
        // m_onCancel.
        if (const std::function<void()> action = m_onCancel) {
            action();
        }
    });
    row->addWidget(m_cancel);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("versionStatusText"));
    m_text->setFont(theme::font(theme::TextStyle::buttonLabel));
    row->addWidget(m_text);

    // The order matters from here on: the watch callbacks use m_apply, so it is made before them,
    // and viewOf reads m_version and m_download, so both watches exist before the first apply.
    // That apply is direct, which gives the button its content before the constructor returns.
    m_apply = new OncePerTurn(this, [this] { apply(viewOf()); });
    watchVersion();
    // No choice depends on the target version; the button follows it all the same.
    m_targetBuilderVersion = container.watch(targetBuilderVersionProvider, [this] { m_apply->request(); });
    apply(viewOf());
}

SceneDetailHeaderButton::~SceneDetailHeaderButton() = default;

// Points both watches at the current m_versionId; assigning them lets go of the watches on the
// former version. Set m_versionId before calling this.
void SceneDetailHeaderButton::watchVersion()
{
    const auto applyLater = [this] { m_apply->request(); };
    m_version = m_container.watch(sync::composableVersionStateControllerProvider, m_versionId, applyLater);
    m_download = m_container.watch(sync::composableVersionDownloadStateControllerProvider, m_versionId, applyLater);
}

void SceneDetailHeaderButton::setVersionId(std::int64_t versionId)
{
    // The same id keeps the running watches, so callers may pass it on every update.
    if (versionId == m_versionId) {
        return;
    }
    m_versionId = versionId;
    watchVersion();
    // Applied at once rather than requested: until then the button would still offer the former
    // version's action, while its callback would already reach the new version's holders.
    apply(viewOf());
}

// Finds the widget the last apply left shown, or null when the view was nothing. It asks isHidden
// and not isVisible, because isVisible is also false while a parent is not on screen yet.
QWidget* SceneDetailHeaderButton::button() const
{
    for (QWidget* w :
         {static_cast<QWidget*>(m_action), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_text)}) {
        if (!w->isHidden()) {
            return w;
        }
    }
    return nullptr;
}

QString SceneDetailHeaderButton::label() const
{
    // qobject_cast passes null through, so with no widget shown both casts fail and the label is
    // empty.
    if (auto* b = qobject_cast<QPushButton*>(button())) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(button())) {
        return l->text();
    }
    return {};
}

bool SceneDetailHeaderButton::actionEnabled() const
{
    auto* b = qobject_cast<QPushButton*>(button());
    return b != nullptr && b->isEnabled();
}

// Takes the view by value so that its callback can be moved into the member. Texts and tooltip are
// set only when they differ, which spares needless layout work.
void SceneDetailHeaderButton::apply(View view)
{
    using Kind = View::Kind;
    switch (view.kind) {
    case Kind::action:
        if (m_action->text() != view.label) {
            m_action->setText(view.label);
        }
        // A style sheet does not follow a changed property by itself, so the button is repolished,
        // and only when the highlight really changes.
        if (m_highlighted != view.highlighted) {
            m_highlighted = view.highlighted;
            m_action->setProperty(theme::look::kHighlighted, view.highlighted);
            theme::repolish(m_action);
        }
        if (m_action->toolTip() != view.tooltip) {
            m_action->setToolTip(view.tooltip);
        }
        // Must come before the move below, since a moved-from function no longer tells whether
        // there was an action.
        m_action->setEnabled(static_cast<bool>(view.action));
        m_onAction = std::move(view.action);
        break;
    case Kind::cancel: {
        const bool enabled = static_cast<bool>(view.action);
        m_cancel->setEnabled(enabled);
        // The fade is switched on exactly when there is no action; a disabled effect leaves the
        // button drawn normally.
        m_cancelFade->setEnabled(!enabled);
        if (enabled) {
            m_cancel->setCursor(Qt::PointingHandCursor);
        } else {
            m_cancel->unsetCursor();
        }
        m_onCancel = std::move(view.action);
        break;
    }
    case Kind::text:
        if (m_text->text() != view.label) {
            m_text->setText(view.label);
        }
        break;
    case Kind::nothing:
        break;
    }
    // The callback of a button that is going to be hidden is dropped, and with it the copy of the
    // version it may have captured.
    if (view.kind != Kind::action) {
        m_onAction = {};
    }
    if (view.kind != Kind::cancel) {
        m_onCancel = {};
    }
    // The one that stays shown is never hidden on the way: a press on it goes on.
    m_action->setVisible(view.kind == Kind::action);
    m_cancel->setVisible(view.kind == Kind::cancel);
    m_text->setVisible(view.kind == Kind::text);
}

namespace {

using View = SceneDetailHeaderButton::View;

View actionView(const QString& label, std::function<void()> action, bool highlighted = false,
                const QString& tooltip = {})
{
    View v;
    v.kind = View::Kind::action;
    v.label = label;
    v.action = std::move(action);
    v.highlighted = highlighted;
    v.tooltip = tooltip;
    return v;
}

// Without an action the view still shows Cancel, but disabled and faded.
View cancelView(std::function<void()> action = {})
{
    View v;
    v.kind = View::Kind::cancel;
    v.action = std::move(action);
    return v;
}

View textView(const QString& label)
{
    View v;
    v.kind = View::Kind::text;
    v.label = label;
    return v;
}

} // namespace

// A download goes before the version's own status. While it runs the view is Cancel; once it has
// failed, the state still counts as downloading but carries a failure, and the view becomes Retry
// Download. Only without a download does the version's status decide.
SceneDetailHeaderButton::View SceneDetailHeaderButton::viewOf() const
{
    const sync::ComposableVersionDownloadState& download = m_download->state();
    if (const auto* running = download.downloading()) {
        if (!running->downloadFailure) {
            return cancelView([this] { core::spawn(m_download->cancelDownload(), "cancel download", logger); });
        }
        // The version is copied out of the state, because `running` points into a state that may
        // be replaced before the click.
        return actionView(QStringLiteral("Retry Download"), [this, version = running->data] {
            core::spawn(m_download->downloadComposable(version), "retry download", logger);
        });
    }
    return mapStatus(m_version->state());
}

// Walks from the most general condition to the most specific and returns at the first match, so
// the order of the tests is part of the result. Later tests rely on what the earlier ones ruled
// out.
SceneDetailHeaderButton::View SceneDetailHeaderButton::mapStatus(const sync::ComposableVersionState& state) const
{
    if (state.index() == 0) {
        return View{};
    }
    const auto* synced = state.synced();
    if (synced == nullptr || synced->wasLocalBuilding) {
        // A long operation runs on the version: it cannot be stopped from here.
        return cancelView();
    }
    const model::ComposableVersion& version = synced->data;
    const model::ComposableVersionStatus& status = version.status;
    // The holder is fetched at the click and not when the view is made, whereas the version is the
    // one the view was chosen for.
    auto retry = [this, version] { core::spawn(retryVersion(m_version.shared(), version), "retry version", logger); };
    if (status.is<model::ComposableVersionStatusFailed>()) {
        return actionView(QStringLiteral("Retry"), retry, false, QStringLiteral("Retry the cloud build process."));
    }
    if (status.is<model::ComposableVersionStatusCancelled>()) {
        return actionView(QStringLiteral("Rebuild Scene"), retry);
    }
    auto convert = [this] { core::spawn(convertScene(m_version.shared()), "convert standard scene", logger); };
    if (status.is<model::ComposableVersionStatusBuilding>()) {
        // A standard scene is offered the conversion even while its status is building; other
        // versions in that status can be cancelled.
        if (isStandard(version)) {
            return actionView(QStringLiteral("Build Scene"), convert, true);
        }
        return cancelView(
            [this, version] { core::spawn(cancelVersion(m_version.shared(), version), "cancel version", logger); });
    }
    if (!status.is<model::ComposableVersionStatusDefault>()) {
        return View{};
    }
    if (isStandard(version)) {
        return actionView(QStringLiteral("Build Scene"),
                          convert,
                          true,
                          QStringLiteral("Converts a cloud scene into a blender scene. Takes and renders will be "
                                         "rooted to the latest version of the scene."));
    }
    const model::SceneTypeBlender* blender = blenderScene(version);
    if (blender == nullptr) {
        return View{};
    }
    const model::BlendSceneStatus& blend = blender->blendSceneStatus;
    if (blend.is<model::BlendSceneStatusGenerating>()) {
        return textView(QStringLiteral("GENERATING..."));
    }
    if (blend.is<model::BlendSceneStatusTesting>()) {
        return textView(QStringLiteral("TESTING..."));
    }
    // Past this test the blend scene is ready, so files are offered only for a finished one.
    if (!blend.is<model::BlendSceneStatusReady>()) {
        return textView(QStringLiteral("UNKNOWN..."));
    }
    // Download comes before extraction. With neither done the button says Download, with only the
    // download done it says Extract, and with both done nothing is left to show.
    if (!synced->downloaded) {
        return actionView(
            QStringLiteral("Download"),
            [this, version] { core::spawn(m_download->downloadComposable(version), "download version", logger); },
            true,
            QStringLiteral("Download new and updated scene components into the scene folder.\nThis will not replace "
                           "files that currently exist."));
    }
    if (!synced->extracted) {
        return actionView(
            QStringLiteral("Extract"),
            [this] { core::spawn(extractVersion(m_version.shared()), "extract version", logger); },
            false,
            QStringLiteral("Extract scene components into the scene folder.\nThis will not replace files that "
                           "currently exist."));
    }
    return View{};
}

} // namespace qh::ui
