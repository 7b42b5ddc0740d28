#include "ui/screens/scenes/scene_detail.h"

#include "auth/workspace_selection.h"
#include "core/logger.h"
#include "entity/load_policy.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "ui/screens/scenes/scene_detail_header.h"
#include "ui/screens/scenes/scene_detail_info.h"
#include "ui/screens/scenes/scene_detail_slots.h"
#include "ui/screens/scenes/scene_files_view.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/once_per_turn.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

QH_LOGGER("scene_detail");

namespace qh::ui {

namespace {

using namespace std::chrono_literals;
using TabBar = QuorvelTabBar<SceneDetailTabMode>;
// The index of "Scene Files" in the tab bar.
constexpr int kSceneFilesTab = 2;
// The tab content's fade in, and how long a replaced tab waits after it
// before it is torn down.
constexpr int kFadeMs = 120;
constexpr int kReleaseAfterFadeMs = 180;

// Fades its parent in from the window's background: a cover in that colour
// over the whole parent, clearing linearly, then gone. The content under it
// paints as it always does; an opacity effect would draw the whole tab
// through an offscreen picture on every frame of the fade.
class FadeInVeil final : public QWidget {
public:
    FadeInVeil(QWidget* parent, int durationMs) : QWidget(parent), m_colour(parent->palette().color(QPalette::Window))
    {
        setObjectName(QStringLiteral("fadeInVeil"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(durationMs);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setEasingCurve(QEasingCurve::Linear);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_cover = value.toReal();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize) {
                setGeometry(parentWidget()->rect());
            } else if (event->type() == QEvent::ChildAdded) {
                // A child made during the fade stays under the cover.
                QTimer::singleShot(0, this, [this] { raise(); });
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QColor cover = m_colour;
        cover.setAlphaF(static_cast<float>(m_cover));
        p.fillRect(rect(), cover);
    }

private:
    QColor m_colour;
    qreal m_cover = 1.0;
};

constexpr const char* kVersionStateNames[] = {
    "notSynced", "synced", "building", "buildingDelta", "updating", "extracting", "retrying", "cancelling"};

std::string runtimeTypeOf(const sync::ComposableVersionState& state)
{
    const std::size_t i = state.index();
    return i < std::size(kVersionStateNames) ? kVersionStateNames[i] : "unknown";
}

std::string idText(const std::optional<std::int64_t>& id)
{
    return id ? std::to_string(*id) : std::string("null");
}

entity::NetworkFirstWebsocketEager detailBehaviour(std::optional<core::Instant> peekUpdatedAt)
{
    entity::NetworkFirstWebsocketEager b;
    b.feedDataSource = entity::FeedDataSource::network;
    b.peekUpdatedAt = peekUpdatedAt;
    b.skipCacheSet = false;
    b.minUpdatedAtDifference = 5s;
    b.minTimeSinceLoad = 15s;
    b.maxCacheAge = 120s;
    return b;
}

// The info panel's box: at least 80 high, rounded by 8.
class InfoBox final : public QWidget {
public:
    explicit InfoBox(QWidget* parent) : QWidget(parent) { setMinimumHeight(80); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(box, theme::color(theme::kDark.surfaceVariant));
    }
};

} // namespace

const core::FamilyProvider<SceneDetailTabModeHolder, std::string> sceneDetailTabModeProvider{
    "_sceneDetailTabModeProvider",
    [](core::Ref&, const std::string&) { return std::make_unique<SceneDetailTabModeHolder>(); }};

backend::repositories::TakeFeedRequest sceneTakeFeedRequest(const std::string& composableUid,
                                                            std::optional<std::int64_t> workspaceId)
{
    backend::repositories::TakeFeedRequest r;
    r.requestId = "scene-detail-" + composableUid + "-" + idText(workspaceId);
    r.statusTypes = {schema::GTakeStatusType::DefaultTakeStatus};
    r.takeTypes = {schema::GTakeTypeKey::StillARTakeType, schema::GTakeTypeKey::VideoARTakeType};
    r.ordering = schema::GOrdering::descending;
    r.composableUid = composableUid;
    r.workspaceId = workspaceId;
    return r;
}

// --- SceneDetailErrorBox

SceneDetailErrorBox::SceneDetailErrorBox(const QString& message, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SceneDetailErrorBox"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::errorOutlined, 32, theme::color(theme::Roles::failure), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(8);
    m_message = new QLabel(message, this);
    m_message->setFont(theme::font(theme::TextStyle::bodyMedium));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    column->addStretch(1);
}

QString SceneDetailErrorBox::message() const
{
    return m_message->text();
}

void SceneDetailErrorBox::setMessage(const QString& message)
{
    if (m_message->text() != message) {
        m_message->setText(message);
    }
}

// --- VersionedSceneDetail

VersionedSceneDetail::VersionedSceneDetail(core::ProviderContainer& container, std::int64_t versionId,
                                           sync::ComposableVersionState versionState, const model::ComposablePeek& peek,
                                           sync::ComposableState composableState, std::function<void()> onBack,
                                           QWidget* parent)
    : QWidget(parent), m_container(container), m_versionId(versionId), m_versionState(std::move(versionState)),
      m_peek(peek), m_composableState(std::move(composableState))
{
    logger.fine("Building _VersionedSceneDetail");
    setObjectName(QStringLiteral("VersionedSceneDetail"));
    // A zero timer, not a posted call: it runs after the posted events (the
    // frame that shows the click) and after the timers already due, which
    // QTimer::singleShot(0) would not (it posts a call).
    const auto zeroTimer = [this](const char* name, std::function<void()> then) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setSingleShot(true);
        timer->setInterval(0);
        connect(timer, &QTimer::timeout, this, std::move(then));
        return timer;
    };
    m_contentTimer = zeroTimer("contentTimer", [this] { showContent(true); });
    m_swapTimer = zeroTimer("swapTimer", [this] { swapContent(); });
    m_infoTimer = zeroTimer("infoTimer", [this] { makeInfoPanel(); });
    const model::Composable& composable = m_composableState.synced()->data;
    m_uid = composable.uid;
    m_mode = container.watch(sceneDetailTabModeProvider, m_uid, [this] {
        if (m_tabBar != nullptr) {
            static_cast<TabBar*>(m_tabBar)->setSelected(m_mode->state());
            recolourTabs();
        }
        if (complete()) {
            showContentLater();
        }
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new SceneDetailHeader(container, QString::fromStdString(composable.name), std::move(onBack), this);
    column->addWidget(m_header);

    auto* infoRow = new QHBoxLayout;
    infoRow->setContentsMargins(24, 8, 24, 0);
    m_info = new InfoBox(this);
    auto* infoLayout = new QVBoxLayout(m_info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoRow->addWidget(m_info);
    column->addLayout(infoRow);

    m_tabRow = new QVBoxLayout;
    m_tabRow->setContentsMargins(6, 12, 0, 0);
    column->addLayout(m_tabRow);
    column->addSpacing(2);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sceneDetailScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The tabs' contents are made inside this slot and leave it hidden, never
    // moved to another parent: moving a built tree re-resolves the style
    // sheet of every widget in it.
    m_slot = new QWidget;
    m_slot->setObjectName(QStringLiteral("sceneDetailSlot"));
    m_slotLayout = new QVBoxLayout(m_slot);
    m_slotLayout->setContentsMargins(0, 0, 0, 0);
    m_slotLayout->setSpacing(0);
    m_scroll->setWidget(m_slot);
    column->addWidget(m_scroll, 1);

    buildTabs();
    applyTabs();
    // The page's widgets and the info panel's together took longer than a
    // frame: the panel comes from a zero timer, then the tab's content from
    // another, each in a turn of its own.
    m_infoTimer->start();
}

void VersionedSceneDetail::makeInfoPanel()
{
    const model::Composable& composable = m_composableState.synced()->data;
    m_infoPanel = new SceneDetailInfo(m_container, composable.id, m_versionId, m_info);
    m_info->layout()->addWidget(m_infoPanel);
    Q_EMIT completed();
    showContentLater();
}

VersionedSceneDetail::~VersionedSceneDetail() = default;

SceneDetailTabMode VersionedSceneDetail::mode() const
{
    return m_mode->state();
}

void VersionedSceneDetail::selectTab(SceneDetailTabMode mode)
{
    m_mode->set(mode);
}

bool VersionedSceneDetail::isBlenderScene() const
{
    const model::ComposableVersion* data = m_versionState.data();
    if (data == nullptr) {
        return false;
    }
    const auto* scene = data->composableType.get<model::ComposableTypeScene>();
    return scene != nullptr && scene->sceneType.is<model::SceneTypeBlender>();
}

void VersionedSceneDetail::update(std::int64_t versionId, sync::ComposableVersionState versionState,
                                  sync::ComposableState composableState)
{
    m_versionState = std::move(versionState);
    if (composableState.isSynced()) {
        m_composableState = std::move(composableState);
    }
    const model::Composable& composable = m_composableState.synced()->data;
    m_header->setName(QString::fromStdString(composable.name));
    if (versionId != m_versionId) {
        // The info panel and the scene files follow the new version in the
        // widgets they have (a panel still to be made is made for it).
        m_versionId = versionId;
        if (m_infoPanel != nullptr) {
            m_infoPanel->setVersionId(versionId);
        }
        for (QWidget* content : {m_content, m_nextContent}) {
            if (auto* files = qobject_cast<SceneFilesView*>(content)) {
                files->setVersionId(versionId);
            }
        }
    }
    applyTabs();
    // A page still to be completed shows its content after its panel.
    if (complete()) {
        showContent();
    }
}

void VersionedSceneDetail::buildTabs()
{
    std::vector<std::pair<SceneDetailTabMode, QWidget*>> tabs;
    auto label = [&](const char* text, SceneDetailTabMode mode) {
        auto* l = new QLabel(QString::fromUtf8(text));
        l->setFont(theme::font(theme::TextStyle::sectionTitle));
        l->setProperty("tabMode", QString::fromStdString(mode.toString()));
        tabs.emplace_back(mode, l);
    };
    label("Takes", SceneDetailTabMode::takes());
    label("Renders", SceneDetailTabMode::renders());
    label("Scene Files", SceneDetailTabMode::sceneFiles());
    auto* bar = new TabBar(
        std::move(tabs), m_mode->state(), [this](const SceneDetailTabMode& mode) { m_mode->set(mode); }, this);
    bar->setObjectName(QStringLiteral("sceneDetailTabBar"));
    m_tabBar = bar;
    m_tabRow->addWidget(bar);
}

void VersionedSceneDetail::applyTabs()
{
    // "Scene Files" only for a Blender scene; the bar and its other tabs stay.
    const bool blender = isBlenderScene();
    m_tabBar->setTabShown(kSceneFilesTab, blender);
    m_labels = {QStringLiteral("Takes"), QStringLiteral("Renders")};
    if (blender) {
        m_labels.push_back(QStringLiteral("Scene Files"));
    }
    recolourTabs();
}

void VersionedSceneDetail::recolourTabs()
{
    if (m_tabBar == nullptr) {
        return;
    }
    // The selected tab's label in the on-surface colour, the others grey
    // (the application's style sheet colours them by `qhTab`). A label's own
    // style sheet would cost a style of its own and its polish at every change.
    const std::string selected = m_mode->state().toString();
    for (QLabel* l : m_tabBar->findChildren<QLabel*>()) {
        if (!l->property("tabMode").isValid()) {
            continue;
        }
        const bool isSelected = l->property("tabMode").toString().toStdString() == selected;
        const QString look = isSelected ? QStringLiteral("selected") : QStringLiteral("unselected");
        if (l->property("qhTab").toString() == look) {
            continue;
        }
        l->setProperty("qhTab", look);
        l->style()->unpolish(l);
        l->style()->polish(l);
        l->update();
    }
}

void VersionedSceneDetail::showContentLater()
{
    if (!m_contentTimer->isActive()) {
        m_contentTimer->start();
    }
}

void VersionedSceneDetail::showContent(bool later)
{
    const model::Composable& composable = m_composableState.synced()->data;
    const auto selection = m_container.read(auth::workspaceSelectorProvider)->state();
    m_takeRequest = sceneTakeFeedRequest(m_uid, selection ? std::optional<std::int64_t>(selection->id) : std::nullopt);

    const SceneDetailTabMode mode = m_mode->state();
    std::string key = mode.toString();
    switch (mode.kind) {
    case SceneDetailTabMode::Kind::takes:
        // The table follows the scene's current version by itself.
        key += std::to_string(composable.id) + "/" + m_takeRequest.requestId;
        break;
    case SceneDetailTabMode::Kind::renders:
        key += m_uid + "/" + std::to_string(composable.id);
        break;
    case SceneDetailTabMode::Kind::sceneFiles:
        // The view follows the shown version itself.
        key += m_uid;
        break;
    }
    if (key == m_contentKey && (m_content != nullptr || m_nextContent != nullptr)) {
        if (!later) {
            swapContent();
        }
        return;
    }
    m_contentKey = key;
    QWidget* next = nullptr;
    switch (mode.kind) {
    case SceneDetailTabMode::Kind::takes:
        next = makeSceneTakeView(m_container,
                                 composable.id,
                                 composable.currentComposableVersionId.value_or(m_versionId),
                                 m_takeRequest,
                                 m_slot);
        break;
    case SceneDetailTabMode::Kind::renders:
        next = makeSceneRenderView(m_container, m_uid, composable.id, m_slot);
        break;
    case SceneDetailTabMode::Kind::sceneFiles:
        next = new SceneFilesView(m_container, m_uid, m_versionId, m_slot);
        break;
    }
    // A content made but not shown yet was never seen: it goes at once.
    delete m_nextContent;
    m_nextContent = next;
    if (later) {
        m_swapTimer->start();
    } else {
        swapContent();
    }
}

void VersionedSceneDetail::swapContent()
{
    m_swapTimer->stop();
    QWidget* next = std::exchange(m_nextContent, nullptr);
    if (next == nullptr) {
        return;
    }
    if (m_content != nullptr) {
        m_slotLayout->removeWidget(m_content);
        m_content->hide();
        // Tearing a long tab down (a table of thousands of takes) costs
        // several milliseconds; done in the turn after the new tab's build,
        // it would hold the first frames of the fade with it. It waits,
        // hidden, until the fade has ended.
        QTimer::singleShot(
            kFadeMs + kReleaseAfterFadeMs, this, [old = QPointer<QWidget>(m_content)] { delete old.data(); });
    }
    m_slotLayout->addWidget(next);
    next->show();
    m_content = next;
    // A 120 ms linear fade in from the page's background.
    new FadeInVeil(next, kFadeMs);
}

// --- SceneDetail

SceneDetail::SceneDetail(core::ProviderContainer& container, model::ComposablePeek peek, std::function<void()> onClose,
                         QWidget* parent)
    : QWidget(parent), m_container(container), m_peek(std::move(peek)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("SceneDetail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);
    m_empty = new QWidget(m_pages);
    m_pages->addWidget(m_empty);
    m_spinner = new QWidget(m_pages);
    auto* center = new QHBoxLayout(m_spinner);
    center->addWidget(new LoadingIndicator(m_spinner), 0, Qt::AlignCenter);
    m_pages->addWidget(m_spinner);
    m_errorBox = new SceneDetailErrorBox(QString(), m_pages);
    m_pages->addWidget(m_errorBox);
    m_pages->setCurrentWidget(m_empty);
    // The composable, the versions it names and the local build's marker
    // change together: the page follows them once for all.
    m_build = new OncePerTurn(this, [this] { build(); });
    m_current = container.watch(currentComposableProvider);
    m_selection = container.watch(selectedTakeCardsProvider);
    m_composable = container.listen(
        sync::composableStateControllerProvider,
        m_peek.id,
        [this](const sync::ComposableState& next) { onComposableState(next); },
        core::Subscribe::changesOnly);
    m_building = container.watch(
        sync::localBuildingComposableVersionProvider, m_peek.id, [this] { m_build->request(); });

    QTimer::singleShot(0, this, [this] { m_composable->load(detailBehaviour(m_peek.updatedAt)); });
    build();
    // Once, right after the first build: later changes of the composable leave it.
    QTimer::singleShot(0, this, [this] {
        const sync::ComposableState& state = m_composable->state();
        const auto* synced = state.synced();
        logger.fine("current composable set to " + (synced != nullptr ? synced->data.toString() : std::string("null")));
        m_current->set(synced != nullptr ? std::optional<model::Composable>(synced->data) : std::nullopt);
    });
}

SceneDetail::~SceneDetail() = default;

void SceneDetail::onComposableState(const sync::ComposableState& next)
{
    const auto* notSynced = next.error();
    if (notSynced != nullptr && !notSynced->has_value()) {
        // A fresh holder: the old one was replaced (the dependency storage was cleared).
        if (!m_closing) {
            m_closing = true;
            logger.fine("composable holder replaced, closing the scene detail");
            if (m_onClose) {
                QTimer::singleShot(0, this, [this] { m_onClose(); });
            }
        }
        return;
    }
    m_build->request();
}

void SceneDetail::loadVersionLater(std::int64_t versionId)
{
    std::optional<core::Instant> peekUpdatedAt;
    for (const auto& v : m_peek.versionPeeks()) {
        if (v.id == versionId) {
            peekUpdatedAt = v.updatedAt;
        }
    }
    QTimer::singleShot(0, this, [this, versionId, peekUpdatedAt] {
        auto holder = m_container.read(sync::composableVersionStateControllerProvider, versionId);
        m_versionLoads.push_back(versionId);
        holder->load(detailBehaviour(peekUpdatedAt), true);
    });
}

void SceneDetail::build()
{
    logger.fine("Building SceneDetail");
    const sync::ComposableState& state = m_composable->state();
    const auto* synced = state.synced();

    std::optional<std::int64_t> latest;
    std::optional<std::int64_t> previous;
    if (synced != nullptr) {
        const model::Composable& c = synced->data;
        latest = c.updatingComposableVersionId       ? c.updatingComposableVersionId
                 : c.reprocessingComposableVersionId ? c.reprocessingComposableVersionId
                                                     : c.currentComposableVersionId;
        previous = c.previousComposableVersionId ? c.previousComposableVersionId : c.currentComposableVersionId;
    }
    auto buildOnChange = [this] { m_build->request(); };
    if (latest != m_latestId || !m_latest) {
        m_latestId = latest;
        m_latest = m_container.watch(sync::composableVersionStateControllerProvider, latest.value_or(0), buildOnChange);
        if (latest) {
            loadVersionLater(*latest);
        }
    }
    logger.finer("latestVersionId=" + idText(latest));
    logger.finer("latestVersionState=" + runtimeTypeOf(m_latest->state()));
    if (previous != m_previousId || !m_previous) {
        m_previousId = previous;
        m_previous = m_container.watch(
            sync::composableVersionStateControllerProvider, previous.value_or(0), buildOnChange);
        if (previous && previous != latest) {
            loadVersionLater(*previous);
        }
    }
    logger.finer("previousVersionId=" + idText(previous));
    logger.finer("previousVersionState=" + runtimeTypeOf(m_previous->state()));

    const std::optional<std::int64_t> building = m_building->state();
    if (building != m_buildingId || !m_buildingVersion) {
        m_buildingId = building;
        m_buildingVersion = m_container.watch(
            sync::composableVersionStateControllerProvider, building.value_or(0), buildOnChange);
    }

    std::optional<std::int64_t> shownId;
    const sync::ComposableVersionState* shownState = nullptr;
    if (building) {
        shownId = building;
        shownState = &m_buildingVersion->state();
    } else if (!m_latest->state().is<entity::NotSynced>()) {
        shownId = latest;
        shownState = latest ? &m_latest->state() : nullptr;
    } else if (!m_previous->state().is<entity::NotSynced>()) {
        shownId = previous;
        shownState = previous ? &m_previous->state() : nullptr;
    }
    if (!shownId || shownState == nullptr) {
        m_shownId.reset();
        show(Shown::empty);
        return;
    }
    m_shownId = shownId;
    if (synced != nullptr) {
        if (m_versioned == nullptr) {
            // Made in place: a built tree that moves to another parent has the
            // application's style sheet resolved again for every widget in it.
            m_versioned = new VersionedSceneDetail(
                m_container,
                *shownId,
                *shownState,
                m_peek,
                state,
                [this] {
                    if (m_onClose) {
                        m_onClose();
                    }
                },
                m_pages);
            m_pages->addWidget(m_versioned);
            // Shown once it is complete, in a turn of its own (its first show
            // lays the whole page out); until then the page shows what it did.
            connect(
                m_versioned,
                &VersionedSceneDetail::completed,
                this,
                [this] {
                    if (m_versionedWanted) {
                        show(Shown::versioned);
                    }
                },
                Qt::QueuedConnection);
        } else {
            m_versioned->update(*shownId, *shownState, state);
        }
        if (m_versioned->complete()) {
            show(Shown::versioned);
        } else {
            m_versionedWanted = true;
        }
        return;
    }
    const auto* error = state.error();
    if (error != nullptr && error->has_value()) {
        m_errorBox->setMessage(QString::fromStdString((*error)->message));
        show(Shown::error);
        return;
    }
    show(Shown::spinner);
}

void SceneDetail::show(Shown shown)
{
    m_shown = shown;
    m_versionedWanted = false;
    switch (shown) {
    case Shown::empty:
        m_pages->setCurrentWidget(m_empty);
        break;
    case Shown::spinner:
        m_pages->setCurrentWidget(m_spinner);
        break;
    case Shown::error:
        m_pages->setCurrentWidget(m_errorBox);
        break;
    case Shown::versioned:
        m_pages->setCurrentWidget(m_versioned);
        break;
    }
}

} // namespace qh::ui
