#include "ui/screens/scenes/scene_detail_info.h"

#include "bridge/plugin_controller.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/settings/scene_location_controller.h"
#include "core/spawn.h"
#include "core/text.h"
#include "media/render_state_controller.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/dialogs/reset_version_dialog.h"
#include "ui/platform/clipboard.h"
#include "ui/screens/scenes/open_button.h"
#include "ui/screens/scenes/scene_detail_header_button.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/quorvel_ring.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("scene_detail_info");

namespace qh::ui {

namespace {

using namespace std::chrono_literals;
using Kind = VersionProgressView::Kind;

constexpr QRgb kRingColour = 0xFF316BFF;
constexpr QRgb kRingBackground = 0xFF29292D;
constexpr QRgb kErrorRed = 0xFFFF4646;
constexpr QRgb kWarningOrange = 0xFFFF9500;
constexpr QRgb kHubGrey = 0xFF757575;
constexpr QRgb kChevronBlue = 0xFF819DDE;

QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, QColor colour, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(theme::font(pixelSize, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

QColor whiteAt(double alpha)
{
    return QColor(255, 255, 255, static_cast<int>(alpha * 255 + 0.5));
}

enum class Sign { downArrow, chevronDown, warning, crossedCircle };

QPixmap signPixmap(Sign sign, int size, QColor colour, qreal dpr)
{
    QPixmap pixmap(static_cast<int>(size * dpr), static_cast<int>(size * dpr));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(colour, s / 9.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    switch (sign) {
    case Sign::downArrow:
        path.moveTo(s * 0.5, s * 0.15);
        path.lineTo(s * 0.5, s * 0.85);
        path.moveTo(s * 0.22, s * 0.58);
        path.lineTo(s * 0.5, s * 0.85);
        path.lineTo(s * 0.78, s * 0.58);
        p.drawPath(path);
        break;
    case Sign::chevronDown:
        path.moveTo(s * 0.25, s * 0.38);
        path.lineTo(s * 0.5, s * 0.63);
        path.lineTo(s * 0.75, s * 0.38);
        p.drawPath(path);
        break;
    case Sign::warning: {
        QPainterPath tri;
        tri.moveTo(s * 0.5, s * 0.08);
        tri.lineTo(s * 0.96, s * 0.9);
        tri.lineTo(s * 0.04, s * 0.9);
        tri.closeSubpath();
        p.fillPath(tri, colour);
        QPen mark(QColor(0, 0, 0, 200), s / 9.0);
        mark.setCapStyle(Qt::RoundCap);
        p.setPen(mark);
        p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.6));
        p.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    }
    case Sign::crossedCircle:
        p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        p.drawLine(QPointF(s * 0.24, s * 0.76), QPointF(s * 0.76, s * 0.24));
        break;
    }
    return pixmap;
}

QLabel* signLabel(Sign sign, int size, QColor colour, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(signPixmap(sign, size, colour, parent->devicePixelRatioF()));
    l->setFixedSize(size, size);
    return l;
}

// The 28 x 28 ring of a progress with its small icon at the bottom right.
QWidget* buildingSpinner(double progress, std::optional<Glyph> glyph, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedSize(28, 28);
    auto* ring = new QuorvelRing(std::nullopt, 12, whiteAt(0.25), progress, QColor::fromRgba(kRingBackground), 4, box);
    ring->setObjectName(QStringLiteral("buildingRing"));
    QPalette pal = ring->palette();
    pal.setColor(QPalette::Highlight, QColor::fromRgba(kRingColour));
    ring->setPalette(pal);
    ring->setGeometry(0, 0, 28, 28);
    auto* icon = new QLabel(box);
    if (glyph) {
        icon->setPixmap(glyphPixmap(*glyph, 12, whiteAt(0.25), box->devicePixelRatioF()));
    } else {
        icon->setPixmap(signPixmap(Sign::downArrow, 12, whiteAt(0.25), box->devicePixelRatioF()));
    }
    icon->setGeometry(16, 16, 12, 12);
    return box;
}

// The leading view, a 12 px gap, then the title over the optional second line.
QWidget* progressText(const QString& title, QWidget* leading, const std::optional<QString>& secondLine,
                      QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("progressText"));
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    leading->setParent(w);
    row->addWidget(leading, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* t = textLabel(title, 16, QFont::Normal, whiteAt(1.0), w);
    t->setObjectName(QStringLiteral("progressTitle"));
    column->addWidget(t);
    if (secondLine) {
        auto* s = textLabel(*secondLine, 12, QFont::Normal, whiteAt(0.5), w);
        s->setObjectName(QStringLiteral("progressSecondLine"));
        column->addWidget(s);
    }
    row->addLayout(column, 1);
    return w;
}

QWidget* buildingProgressText(const QString& title, double progress, const QString& secondLine, QWidget* parent)
{
    return progressText(title, buildingSpinner(progress, Glyph::hammer, nullptr), secondLine, parent);
}

QWidget* genericProgressText(const QString& title, QWidget* parent)
{
    auto* spinner = new LoadingIndicator;
    spinner->setFixedSize(28, 28);
    return progressText(title, spinner, std::nullopt, parent);
}

// An alert: its title, the content and the buttons at the bottom right.
class AlertPage final : public DialogPage {
public:
    explicit AlertPage(const QString& title, bool semiBold = true) : DialogPage(nullptr)
    {
        setObjectName(QStringLiteral("AlertPage"));
        addTitle(title, semiBold);
    }
};

void showFullErrorReport(SceneErrorText* source, const QString& title, const QString& message,
                         const QString& sanitizedTrace, const QString& report, core::ProviderContainer& container)
{
    auto* page = new AlertPage(title);
    page->setObjectName(QStringLiteral("SceneErrorReport"));
    auto* box = new QWidget(page);
    box->setMaximumWidth(450);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    auto* msg = textLabel(message, 14, QFont::Normal, whiteAt(1.0), box);
    msg->setObjectName(QStringLiteral("reportMessage"));
    msg->setWordWrap(true);
    msg->setAutoFillBackground(false);
    msg->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,13); border-radius: 8px; padding: 8px; }"));
    boxColumn->addWidget(msg);
    auto* trace = textLabel(sanitizedTrace, 12, QFont::Normal, whiteAt(0.7), box);
    trace->setObjectName(QStringLiteral("reportTrace"));
    QFont mono(QStringLiteral("Roboto Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    trace->setFont(mono);
    trace->setWordWrap(true);
    trace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxColumn->addWidget(trace);
    page->column()->addWidget(box);
    QHBoxLayout* buttons = page->addButtonRow();
    buttons->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [page] { page->closeRoute(); }, page));
    buttons->addWidget(new DialogButton(
        QStringLiteral("Copy to Clipboard"),
        [page, report, &container] {
            core::spawn(container.read(clipboardProvider)->writeText(report), "copy error report", logger);
            page->closeRoute();
        },
        page));
    showDialog(source, page);
}

} // namespace

// --- MatchCount

MatchCount::MatchCount(core::ProviderContainer& container, std::string versionUid) : StateHolder(std::nullopt)
{
    core::spawn(count(container, std::move(versionUid)), "scene folder match count", logger);
}

QCoro::Task<void> MatchCount::count(core::ProviderContainer& container, std::string versionUid)
{
    const auto alive = guard();
    try {
        const std::int64_t n = co_await sync::DepHelpers::getBlendSceneFolderMatchCountByVersionUid(container, versionUid);
        if (!alive) {
            co_return;
        }
        setState(n);
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        logger.warning("scene folder count of " + versionUid + " failed: " + e.what());
    }
}

const core::FamilyProvider<MatchCount, std::string> matchCountProvider{
    "_matchCountProvider",
    [](core::Ref& ref, const std::string& uid) { return std::make_unique<MatchCount>(ref.container(), uid); }};

// --- SceneErrorText

SceneErrorText::SceneErrorText(core::ProviderContainer& container, const QString& title,
                               std::optional<QString> stackTrace, std::optional<QString> message, QString ids,
                               QWidget* parent)
    : QWidget(parent), m_container(container), m_title(title), m_stackTrace(std::move(stackTrace)), m_message(std::move(message)),
      m_ids(std::move(ids))
{
    setObjectName(QStringLiteral("SceneErrorText"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::errorOutlined, 24, QColor::fromRgba(kErrorRed), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* t = textLabel(m_title, 16, QFont::Normal, whiteAt(1.0), this);
    t->setObjectName(QStringLiteral("errorTitle"));
    column->addWidget(t);
    if (m_message) {
        auto* m = textLabel(*m_message, 12, QFont::Normal, whiteAt(0.5), this);
        m->setObjectName(QStringLiteral("errorMessage"));
        column->addWidget(m);
    }
    if (m_stackTrace) {
        auto* hint = textLabel(QStringLiteral("Tap to see full error details"), 12, QFont::Normal, whiteAt(0.3), this);
        hint->setObjectName(QStringLiteral("errorHint"));
        column->addWidget(hint);
    }
    row->addLayout(column, 1);
    if (m_stackTrace && m_message) {
        setCursor(Qt::PointingHandCursor);
    }
}

QString SceneErrorText::reportText() const
{
    const QString trace = m_stackTrace ? QString::fromStdString(core::text::toStackTraceSanitized(m_stackTrace->toStdString()))
                                       : QString();
    return QStringList{m_ids, m_title, m_message.value_or(QString()), trace}.join(QLatin1Char('\n'));
}

void SceneErrorText::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_stackTrace
        || !m_message) {
        return;
    }
    showFullErrorReport(this, m_title, *m_message,
                        QString::fromStdString(core::text::toStackTraceSanitized(m_stackTrace->toStdString())), reportText(),
                        m_container);
}

// --- SceneDetailInfo

namespace {

// A chip that reacts to a left click inside it, when enabled.
class PressableChip final : public InfoChipWidget {
public:
    PressableChip(QWidget* row, std::function<void()> onPress, QWidget* parent)
        : InfoChipWidget(row, parent), m_onPress(std::move(onPress))
    {
        if (m_onPress) {
            setCursor(Qt::PointingHandCursor);
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        InfoChipWidget::mouseReleaseEvent(event);
        if (m_onPress && isEnabled() && event->button() == Qt::LeftButton
            && rect().contains(event->position().toPoint())) {
            m_onPress();
        }
    }

private:
    std::function<void()> m_onPress;
};

bool sceneConnected(const bridge::PluginState& state, std::int64_t composableId)
{
    const auto* initialised = state.initialised();
    if (initialised == nullptr) {
        return false;
    }
    for (const bridge::PluginConnection& c : initialised->connections) {
        if (c.composableId() == composableId) {
            return true;
        }
    }
    return false;
}

std::int64_t elapsedMs(core::Instant from, core::Instant now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

} // namespace

SceneDetailInfo::SceneDetailInfo(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId), m_versionId(versionId)
{
    logger.fine("Building SceneDetailInfo");
    setObjectName(QStringLiteral("SceneDetailInfo"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 16, 0);
    m_row->setSpacing(8);
    m_composable = container.watch(sync::composableStateControllerProvider, composableId, [this] { scheduleRebuild(); });
    m_version = container.watch(sync::composableVersionStateControllerProvider, versionId, [this] { scheduleRebuild(); });
    m_versionFailures = container.listen(sync::composableVersionStateControllerProvider, versionId,
                                         [this](const sync::ComposableVersionState& state) { onVersionState(state); });
    m_download = container.watch(sync::composableVersionDownloadStateControllerProvider, versionId,
                                 [this] { scheduleRebuild(); });
    m_plugin = container.watch(bridge::pluginControllerProvider, [this] { scheduleRebuild(); });
    rebuild();
}

SceneDetailInfo::~SceneDetailInfo() = default;

void SceneDetailInfo::onVersionState(const sync::ComposableVersionState& state)
{
    const auto* synced = state.synced();
    if (synced == nullptr || !synced->failure) {
        return;
    }
    showErrorMessageDialog(this, QString::fromStdString(synced->failure->message),
                           versionFailureToastTitle(synced->failure->kind));
}

void SceneDetailInfo::scheduleRebuild()
{
    // Several holders change within one turn (a download's progress, the
    // version's state): the panel is built once for all of them.
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void SceneDetailInfo::rebuild()
{
    const model::ComposableVersion* version = m_version ? m_version->state().data() : nullptr;
    const auto* composable = m_composable ? m_composable->state().synced() : nullptr;

    const std::string uid = version != nullptr ? version->uid : std::string("-");
    if (!m_matchCount || uid != m_matchUid) {
        m_matchUid = uid;
        m_matchCount = m_container.watch(matchCountProvider, uid, [this] { scheduleRebuild(); });
    }

    delete m_leftWidget;
    m_leftWidget = nullptr;
    m_left = Left::nothing;
    m_view = {};
    if (version == nullptr || composable == nullptr) {
        delete m_rightWidget;
        m_rightWidget = nullptr;
        m_rightKey.reset();
        return;
    }
    m_leftWidget = buildLeft(composable->data, *version);
    m_row->insertWidget(0, m_leftWidget, 1);
    // The buttons follow their own holders; they are made again only when
    // what surrounds them changes, so a press is never lost to a progress step.
    const std::optional<std::int64_t>& count = m_matchCount->state();
    const RightKey key{composable->data.editingEnabled, count && *count > 1, version->uid};
    if (!m_rightWidget || m_rightKey != key) {
        delete m_rightWidget;
        m_rightKey = key;
        m_rightWidget = buildRight(composable->data, *version);
        m_row->addWidget(m_rightWidget, 0, Qt::AlignVCenter);
    }
}

QWidget* SceneDetailInfo::buildLeft(const model::Composable& composable, const model::ComposableVersion& version)
{
    const sync::ComposableVersionDownloadState& download = m_download->state();
    if (const auto* running = download.downloading()) {
        if (running->downloadFailure) {
            m_left = Left::downloadError;
            return new SceneErrorText(m_container, QStringLiteral("Download Error"), std::nullopt,
                                      QString::fromStdString(running->downloadFailure->message),
                                      QStringLiteral("c-") + QString::fromStdString(composable.uid), this);
        }
        m_left = Left::downloading;
        const double progress = std::max(0.0, running->progress);
        auto* w = progressText(QStringLiteral("Downloading"), buildingSpinner(progress, std::nullopt, nullptr),
                               percentText(progress), this);
        w->setObjectName(QStringLiteral("downloadProgressText"));
        return w;
    }

    m_left = Left::progress;
    m_view = mapVersionProgress(m_version->state(), composable);
    if (m_view.kind != Kind::testRender) {
        m_testRender.reset();
        m_testRenderId.reset();
    }
    switch (m_view.kind) {
    case Kind::nothing: break;
    case Kind::building: return buildingProgressText(m_view.title, m_view.progress, m_view.secondLine, this);
    case Kind::generic: return genericProgressText(m_view.title, this);
    case Kind::error:
        return new SceneErrorText(m_container, m_view.title, m_view.stackTrace, m_view.message, m_view.ids, this);
    case Kind::testRender: return buildTestRender(*m_view.testRenderId);
    case Kind::updatedInfo: {
        auto* w = new QWidget(this);
        w->setObjectName(QStringLiteral("versionUpdatedInfo"));
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(5);
        const bool connected = sceneConnected(m_plugin->state(), composable.id);
        auto* chipRow = new QWidget;
        auto* chipLayout = new QHBoxLayout(chipRow);
        chipLayout->setContentsMargins(0, 0, 0, 0);
        chipLayout->setSpacing(6);
        auto* chipText = new QLabel(QStringLiteral("V%1").arg(version.contentVersion), chipRow);
        chipText->setObjectName(QStringLiteral("versionChipText"));
        chipLayout->addWidget(chipText);
        if (!connected) {
            chipLayout->addWidget(signLabel(Sign::chevronDown, 12, QColor::fromRgba(kChevronBlue), chipRow));
        }
        std::function<void()> onPress;
        if (!connected) {
            onPress = [this, id = composable.id, uid = composable.uid, updatedAt = composable.updatedAt] {
                ResetVersionDialog::show(this, id, uid, updatedAt);
            };
        }
        auto* chip = new PressableChip(chipRow, std::move(onPress), w);
        chip->setObjectName(QStringLiteral("versionChip"));
        // A version cannot be reset while Blender is connected to the scene.
        chip->setEnabled(!connected);
        column->addWidget(chip, 0, Qt::AlignLeft);
        const auto now = m_container.read(core::clockProvider)->now();
        auto* when = textLabel(versionUpdatedText(version, elapsedMs(version.updatedAt, now)), 12, QFont::Medium,
                               whiteAt(0.5), w);
        when->setObjectName(QStringLiteral("versionUpdatedText"));
        column->addWidget(when);
        return w;
    }
    }
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("infoPlaceholder"));
    return empty;
}

QWidget* SceneDetailInfo::buildTestRender(std::int64_t renderId)
{
    if (!m_testRender || m_testRenderId != renderId) {
        m_testRenderId = renderId;
        m_testRender = m_container.watch(media::renderStateControllerProvider, renderId, [this] { scheduleRebuild(); });
        QTimer::singleShot(0, this, [this, renderId] {
            if (!m_testRender || m_testRenderId != renderId) {
                return;
            }
            entity::Websockets behaviour;
            behaviour.alwaysRefresh = true;
            behaviour.feedDataSource = entity::FeedDataSource::network;
            behaviour.skipCacheSet = false;
            behaviour.minUpdatedAtDifference = 5s;
            m_testRender->load(behaviour);
        });
    }
    const auto* synced = m_testRender->state().synced();
    if (synced == nullptr) {
        return buildingProgressText(QStringLiteral("Testing Scene"), 0.5,
                                    QStringLiteral("Creating test render...(not synced)"), this);
    }
    return buildingProgressText(QStringLiteral("Testing Scene"), testRenderProgress(synced->data.status),
                                QStringLiteral("Test ") + renderStatusMessage(synced->data.status)
                                    + QStringLiteral("..."),
                                this);
}

QWidget* SceneDetailInfo::buildRight(const model::Composable& composable, const model::ComposableVersion& version)
{
    auto* w = new QWidget(this);
    w->setObjectName(QStringLiteral("infoActions"));
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!composable.editingEnabled) {
        row->setSpacing(4);
        row->addWidget(signLabel(Sign::crossedCircle, 16, QColor::fromRgba(kHubGrey), w));
        auto* label = textLabel(QStringLiteral("HUB EDITING"), 15, QFont::Normal, QColor::fromRgba(kHubGrey), w);
        label->setObjectName(QStringLiteral("hubEditing"));
        row->addWidget(label);
        return w;
    }
    if (m_rightKey && m_rightKey->warning) {
        auto* chipRow = new QWidget;
        auto* chipLayout = new QHBoxLayout(chipRow);
        chipLayout->setContentsMargins(0, 0, 0, 0);
        chipLayout->setSpacing(6);
        chipLayout->addWidget(signLabel(Sign::warning, 16, QColor::fromRgba(kWarningOrange), chipRow));
        chipLayout->addWidget(new QLabel(QStringLiteral("Multiple Scenes Found"), chipRow));
        auto* chip = new PressableChip(
            chipRow,
            [this, uid = version.uid] {
                const core::SceneLocationState location = m_container.read(core::sceneLocationControllerProvider)->state();
                if (!location.isInitialized()) {
                    return;
                }
                auto* page = new AlertPage(QStringLiteral("Multiple Scenes Found"));
                page->setObjectName(QStringLiteral("MultipleScenesDialog"));
                auto* text = new QLabel(QStringLiteral("Multiple scenes found for version_uid=%1 in %2.\n\nThis can cause "
                                                       "unexpected behavior if left unaddressed.")
                                            .arg(QString::fromStdString(uid),
                                                 QString::fromStdString(location.defaultSceneLocationPath())),
                                        page);
                text->setObjectName(QStringLiteral("multipleScenesText"));
                text->setWordWrap(true);
                text->setFixedWidth(450);
                page->column()->addWidget(text);
                page->addButtonRow()->addWidget(
                    new DialogButton(QStringLiteral("OK"), [page] { page->closeRoute(); }, page));
                showDialog(this, page);
            },
            w);
        chip->setObjectName(QStringLiteral("multipleScenesWarning"));
        row->addWidget(chip);
    }
    row->addWidget(new SceneDetailHeaderButton(m_container, m_versionId, w));
    row->addWidget(new OpenButton(m_container, composable.id, composable.uid, m_versionId, w));
    return w;
}

} // namespace qh::ui
