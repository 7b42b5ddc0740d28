#include "ui/screens/assets/asset_card.h"

#include "auth/workspace_selection.h"
#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/text.h"
#include "entity/load_policy.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/delete_composable.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/full_error_dialog.h"
#include "ui/dialogs/regenerate_splat_dialog.h"
#include "ui/feeds/composable_rows.h"
#include "ui/screens/assets/asset_upload_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/asset_thumbnail.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_menu.h"
#include "ui/widgets/quorvel_ring.h"
#include "ui/widgets/toasts.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("asset_card");

namespace qh::ui::assets {

namespace {

using namespace std::chrono_literals;
using model::ComposableVersionFailed;
using model::ComposableVersionStatusBuilding;
using model::ComposableVersionStatusCancelled;
using model::ComposableVersionStatusDefault;
using model::ComposableVersionStatusFailed;

constexpr int kNameHeight = 30;

model::ComposablePeek peekOf(const AssetCardRecord& record)
{
    return feeds::composablePeekOf(*record.item, "asset", logger);
}

std::optional<core::Instant> peekUpdatedAt(const model::ComposablePeek& peek, std::int64_t versionId)
{
    for (const auto& v : peek.versionPeeks()) {
        if (v.id == versionId) {
            return v.updatedAt;
        }
    }
    return std::nullopt;
}

const ComposableVersionStatusFailed* failureOf(const sync::ComposableVersionState& state)
{
    const auto* synced = state.synced();
    return synced != nullptr ? synced->data.status.get<ComposableVersionStatusFailed>() : nullptr;
}

QColor colourOfHex(const std::optional<std::string>& hex, bool& own)
{
    own = false;
    if (!hex) {
        return theme::color(theme::kDark.surface);
    }
    try {
        const QColor c = QColor::fromRgba(core::text::fromHexString(*hex));
        own = true;
        return c;
    } catch (const std::exception&) {
        logger.warning("unreadable background colour " + *hex);
        return theme::color(theme::kDark.surface);
    }
}

QLabel* iconLabel(const QString& resource, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setScaledContents(true);
    label->setPixmap(QPixmap(resource));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The outlined cancel sign of a cancelled build.
class CancelledIcon final : public QWidget {
public:
    explicit CancelledIcon(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("CancelledIcon"));
        setFixedSize(24, 24);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = theme::color(theme::kDark.onSurfaceVariant);
        p.setPen(QPen(ink, 2));
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        p.drawLine(QPointF(7, 17), QPointF(17, 7));
    }
};

// Places the marks over the thumbnail: each child at its corner, inset 8.
class MarkLayer final : public QWidget {
public:
    explicit MarkLayer(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    QWidget* topLeft = nullptr;
    QWidget* topRight = nullptr;
    QWidget* bottomRight = nullptr;
    QWidget* cover = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const QRect r = rect();
        if (cover) {
            cover->setGeometry(r);
        }
        if (topLeft) {
            topLeft->adjustSize();
            topLeft->move(8, 8);
        }
        if (topRight) {
            topRight->move(r.width() - 8 - topRight->width(), 8);
        }
        if (bottomRight) {
            bottomRight->move(r.width() - 8 - bottomRight->width(), r.height() - 8 - bottomRight->height());
        }
    }
};

// Covers the thumbnail with the surface colour at 80 % and a band with an
// information sign and the text along the bottom.
class InfoOverlay final : public QWidget {
public:
    InfoOverlay(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        setObjectName(QStringLiteral("_InfoOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        p.fillRect(rect(), theme::withOpacity(theme::color(theme::kDark.surface), 0.8));
        const QRect band(0, height() - 36, width(), 36);
        p.fillRect(band, theme::tertiaryOrSecondary());
        const QColor ink = theme::color(theme::kDark.onBackground);
        paintGlyph(p, Glyph::infoOutlined, QRectF(band.left() + 10, band.center().y() - 9, 18, 18), ink);
        p.setPen(ink);
        p.setFont(theme::font(theme::TextStyle::labelMedium));
        p.drawText(band.adjusted(36, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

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
    auto holder = container.read(sync::composableVersionStateControllerProvider, versionId);
    auto clock = container.read(core::clockProvider);
    try {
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
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

QCoro::Task<void> refreshIn2s(std::shared_ptr<core::Clock> clock, std::function<QCoro::Task<void>()> refreshFeed)
{
    co_await clock->delay(2s);
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

} // namespace

AssetCardVersions assetCardVersions(const model::Composable& composable)
{
    AssetCardVersions v;
    v.current = composable.currentComposableVersionId;
    v.working = composable.updatingComposableVersionId       ? composable.updatingComposableVersionId
                : composable.reprocessingComposableVersionId ? composable.reprocessingComposableVersionId
                                                             : composable.currentComposableVersionId;
    return v;
}

QString versionIdText(const std::string& composableUid, const model::ComposableVersion& version)
{
    return QString::fromStdString("c-" + composableUid + "\ncv-" + version.uid + "-"
                                  + std::to_string(version.contentVersion));
}

bool needsReprocessing(const std::optional<core::SemVer>& target, const std::string& builderVersion)
{
    if (!target) {
        return false;
    }
    try {
        return core::SemVer::parse(builderVersion) < *target;
    } catch (const std::exception&) {
        return false;
    }
}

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

qreal buildingProgress(model::BuildingStage stage)
{
    using model::BuildingStage;
    switch (stage) {
    case BuildingStage::queuedForBuilding:
        return 0.0;
    case BuildingStage::building:
        return 0.2;
    case BuildingStage::testing:
        return 0.4;
    case BuildingStage::queudForProxyGeneration:
        return 0.6;
    case BuildingStage::generatingProxy:
        return 0.8;
    case BuildingStage::queuedForSplatGeneration:
        return 0.0;
    case BuildingStage::generatingSplat:
        return 0.5;
    default:
        return 0.5;
    }
}

// --- AssetCard

AssetCard::AssetCard(core::ProviderContainer& container, AssetCardRecord record, Context context, OnChange onChange,
                     QWidget* parent)
    : QWidget(parent), m_container(container), m_record(std::move(record)), m_peek(peekOf(m_record)),
      m_context(std::move(context)), m_onChange(std::move(onChange))
{
    logger.fine("Building AssetCard");
    setObjectName(QStringLiteral("AssetCard"));
    setProperty("assetUid", QString::fromStdString(m_peek.uid));
    setMouseTracking(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(0);
    m_superCreator = container.watch(auth::superCreatorProvider);
    m_composable = container.listen(
        sync::composableStateControllerProvider,
        m_peek.id,
        [this](const sync::ComposableState& next) {
            const sync::ComposableState previous = m_lastComposable;
            m_lastComposable = next;
            followVersions();
            if (m_onChange) {
                // The grid may remove this card's row: the card is deleted later.
                m_onChange(previous, next);
            }
        },
        core::Subscribe::changesOnly);
    m_lastComposable = m_composable->state();
    followVersions();
    rebuild();
    scheduleComposableLoad();
}

AssetCard::~AssetCard() = default;

void AssetCard::setRecord(AssetCardRecord record)
{
    const bool sourceChanged = record.dataSource != m_record.dataSource;
    model::ComposablePeek peek = peekOf(record);
    const bool peekChanged = !(peek == m_peek);
    m_record = std::move(record);
    m_peek = std::move(peek);
    if (peekChanged || sourceChanged) {
        scheduleComposableLoad();
    }
    if (sourceChanged) {
        // The version loads follow the row's data source as well.
        if (m_workingId) {
            scheduleVersionLoad(*m_workingId);
        }
        if (m_currentId && m_currentId != m_workingId) {
            scheduleVersionLoad(*m_currentId);
        }
    }
    if (showsPreview()) {
        choose();
    }
}

void AssetCard::setTarget(std::optional<core::SemVer> target)
{
    if (target == m_context.target) {
        return;
    }
    m_context.target = target;
    m_shownKey.clear();
    choose();
}

void AssetCard::scheduleComposableLoad()
{
    // Behind the current build; a card that is gone by then loads nothing.
    QTimer::singleShot(0, this, [this] { m_composable->load(feeds::composableRowLoad(m_record.dataSource, m_peek)); });
}

void AssetCard::scheduleVersionLoad(std::int64_t id)
{
    QTimer::singleShot(0, this, [this, id] {
        core::Watch<sync::ComposableVersionStateController>* holder = nullptr;
        if (m_workingId == id) {
            holder = &m_working;
        } else if (m_currentId == id) {
            holder = &m_current;
        }
        if (holder == nullptr || !*holder) {
            return;
        }
        entity::Websockets behaviour;
        behaviour.feedDataSource = feeds::composableFeedSourceOf(m_record.dataSource);
        behaviour.peekUpdatedAt = peekUpdatedAt(m_peek, id);
        behaviour.minUpdatedAtDifference = 5s;
        (*holder)->load(behaviour);
    });
}

void AssetCard::followVersions()
{
    AssetCardVersions ids;
    if (const auto* synced = m_lastComposable.synced()) {
        ids = assetCardVersions(synced->data);
    }
    if (ids.working != m_workingId) {
        m_workingId = ids.working;
        m_working.reset();
        m_lastWorking = sync::ComposableVersionState{};
        if (m_workingId) {
            const std::int64_t id = *m_workingId;
            m_working = m_container.listen(
                sync::composableVersionStateControllerProvider,
                id,
                [this, id](const sync::ComposableVersionState& next) {
                    const sync::ComposableVersionState previous = m_lastWorking;
                    m_lastWorking = next;
                    onVersionState(id, previous, next);
                },
                core::Subscribe::changesOnly);
            m_lastWorking = m_working->state();
            scheduleVersionLoad(id);
        }
    }
    const std::optional<std::int64_t> current = ids.current != ids.working ? ids.current : std::nullopt;
    if (current != m_currentId) {
        m_currentId = current;
        m_current.reset();
        m_lastCurrent = sync::ComposableVersionState{};
        if (m_currentId) {
            const std::int64_t id = *m_currentId;
            m_current = m_container.listen(
                sync::composableVersionStateControllerProvider,
                id,
                [this](const sync::ComposableVersionState& next) {
                    m_lastCurrent = next;
                    choose();
                },
                core::Subscribe::changesOnly);
            m_lastCurrent = m_current->state();
            scheduleVersionLoad(id);
        }
    }
    choose();
}

void AssetCard::onVersionState(std::int64_t, const sync::ComposableVersionState& previous,
                               const sync::ComposableVersionState& next)
{
    if (const ComposableVersionStatusFailed* failed = failureOf(next)) {
        bool fresh = true;
        if (previous.is<sync::ComposableVersionState::NotSynced>()) {
            // A failure loaded from the cache or the network, not one that just happened.
            const auto age = m_container.read(core::clockProvider)->now() - next.synced()->data.updatedAt;
            fresh = std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 5;
        } else if (failureOf(previous) != nullptr) {
            fresh = false;
        }
        if (fresh) {
            const auto& version = next.synced()->data;
            const std::string uid = m_lastComposable.synced() ? m_lastComposable.synced()->data.uid : m_peek.uid;
            const QString message = QString::fromStdString(
                backend::userTextOf(failed->message.value_or(std::string("Unknown Error"))));
            std::optional<QString> stack;
            if (failed->stackTrace) {
                stack = QString::fromStdString(*failed->stackTrace);
            }
            logger.info("version failed: cv-" + std::to_string(version.id));
            assetErrorQuorvelToast(this, message, versionIdText(uid, version), stack);
        }
    }
    choose();
}

void AssetCard::choose()
{
    std::optional<model::ComposableVersion> shown;
    if (m_lastComposable.isSynced()) {
        if (const auto* data = m_lastWorking.data()) {
            shown = *data;
        } else if (const auto* current = m_lastCurrent.data()) {
            shown = *current;
        }
    }
    std::string key = shown ? shown->toString() : std::string("preview:") + m_peek.toString();
    if (const auto* synced = m_lastComposable.synced()) {
        key += synced->data.toString();
    }
    m_shownVersion = std::move(shown);
    if (key == m_shownKey) {
        return;
    }
    m_shownKey = std::move(key);
    // Several holders may report in one turn: build once behind them.
    if (!m_rebuildQueued) {
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    }
}

QString AssetCard::shownName() const
{
    if (const auto* synced = m_lastComposable.synced()) {
        return QString::fromStdString(synced->data.name);
    }
    return QString::fromStdString(m_peek.name);
}

QString AssetCard::overlayText() const
{
    return m_overlayText;
}

QString AssetCard::statusMark() const
{
    return m_statusMark;
}

QStringList AssetCard::topMarks() const
{
    return m_topMarks;
}

void AssetCard::rebuild()
{
    delete m_content;
    m_content = nullptr;
    m_statusMark.clear();
    m_topMarks.clear();
    m_overlayText.clear();
    const auto* synced = m_lastComposable.synced();
    if (m_shownVersion && synced != nullptr) {
        m_builtVersion = m_shownVersion;
        m_content = buildVersioned(*m_shownVersion, synced->data);
    } else {
        m_builtVersion.reset();
        m_content = buildPreview();
    }
    layout()->addWidget(m_content);
    m_content->show();
    Q_EMIT rebuilt();
}

QWidget* AssetCard::buildPreview()
{
    logger.finer("Building _PreviewCard");
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("_PreviewCard"));
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    bool own = false;
    const QColor background = colourOfHex(m_peek.backgroundHex, own);
    std::optional<QString> url;
    if (m_peek.thumbnailDownloadUrl) {
        url = QString::fromStdString(*m_peek.thumbnailDownloadUrl);
    }
    auto* tile = new AssetThumbnail(m_container.read(imageLoaderProvider), url, kTileSize, background, own, box);
    tile->setObjectName(QStringLiteral("assetThumbnail"));
    tile->setFixedSize(kTileSize, kTileSize);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    auto* name = new QLabel(QString::fromStdString(m_peek.name), box);
    name->setObjectName(QStringLiteral("assetName"));
    name->setFixedWidth(kTileSize);
    name->setFixedHeight(kNameHeight);
    name->setFont(theme::font(theme::TextStyle::bodyMedium));
    name->setText(name->fontMetrics().elidedText(shownName(), Qt::ElideRight, kTileSize));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

QWidget* AssetCard::buildVersioned(const model::ComposableVersion& version, const model::Composable& composable)
{
    logger.finer("Building _AssetCardVersioned");
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("_AssetCardVersioned"));
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    const auto& type = version.composableType;
    std::optional<std::uint32_t> colour;
    try {
        colour = type.backgroundColor();
    } catch (const std::exception&) {
        logger.warning("unreadable background colour of cv-" + std::to_string(version.id));
    }
    const QColor background = colour ? QColor::fromRgba(*colour) : theme::color(theme::kDark.surface);
    std::optional<QString> url;
    if (auto thumbnail = type.thumbnailDownloadUrl()) {
        url = QString::fromStdString(*thumbnail);
    }
    auto* tile = new AssetThumbnail(
        m_container.read(imageLoaderProvider), url, kTileSize, background, colour.has_value(), box);
    tile->setObjectName(QStringLiteral("assetThumbnail"));
    tile->setFixedSize(kTileSize, kTileSize);
    auto* marks = new MarkLayer(tile);
    marks->setGeometry(tile->rect());

    const auto& status = version.status;
    if (const auto* building = status.get<ComposableVersionStatusBuilding>()) {
        auto* spinner = new BuildingSpinner(buildingProgress(building->stage), !url.has_value(), marks);
        spinner->setObjectName(QStringLiteral("BuildingSpinner"));
        marks->cover = spinner;
        m_statusMark = QStringLiteral("building");
    } else if (const auto* failed = status.get<ComposableVersionStatusFailed>()) {
        if (failed->error != ComposableVersionFailed::sceneBuild) {
            auto* mark = new QLabel(marks);
            mark->setObjectName(QStringLiteral("FailedSpinner"));
            mark->setFixedSize(24, 24);
            mark->setPixmap(glyphPixmap(Glyph::errorOutlined, 24, theme::errorContainerOrError(), devicePixelRatioF()));
            marks->bottomRight = mark;
            m_statusMark = QStringLiteral("failed");
        }
    } else if (status.is<ComposableVersionStatusCancelled>()) {
        marks->bottomRight = new CancelledIcon(marks);
        m_statusMark = QStringLiteral("cancelled");
    } else if (needsReprocessing(m_context.target, version.builderVersion)) {
        m_overlayText = QStringLiteral("Needs Reprocessing");
        marks->cover = new InfoOverlay(m_overlayText, marks);
    }

    if (const auto* published = composable.status.get<model::ComposableStatusPublished>()) {
        const auto& licence = published->license;
        QString icon;
        if (licence.is<model::ComposableLicenseCc0>() || licence.is<model::ComposableLicenseAftermarketCC0>()) {
            icon = QStringLiteral(":/assets/icons/assetCard/cc_zero.png");
            m_topMarks << QStringLiteral("cc0");
        } else if (licence.is<model::ComposableLicenseCcby>()
                   || licence.is<model::ComposableLicenseAftermarketCCBY4>()) {
            icon = QStringLiteral(":/assets/icons/assetCard/cc.png");
            m_topMarks << QStringLiteral("ccby");
        }
        if (!icon.isEmpty()) {
            marks->topRight = iconLabel(icon, 24, marks);
            marks->topRight->setObjectName(QStringLiteral("_LicenseIcon"));
        }
    }
    if (type.hasAnimations() || type.hasAudio()) {
        auto* row = new QWidget(marks);
        auto* icons = new QHBoxLayout(row);
        icons->setContentsMargins(0, 0, 0, 0);
        icons->setSpacing(5);
        if (type.hasAnimations()) {
            auto* a = iconLabel(QStringLiteral(":/assets/icons/assetCard/asset_animation.png"), 24, row);
            a->setObjectName(QStringLiteral("_AnimationIcon"));
            icons->addWidget(a);
            m_topMarks << QStringLiteral("animation");
        }
        if (type.hasAudio()) {
            auto* s = iconLabel(QStringLiteral(":/assets/icons/assetCard/speaker.png"), 24, row);
            s->setObjectName(QStringLiteral("_AudioIcon"));
            icons->addWidget(s);
            m_topMarks << QStringLiteral("audio");
        }
        marks->topLeft = row;
    }
    // Children made after the layer's size was set: place them now.
    marks->resize(tile->size() + QSize(1, 0));
    marks->resize(tile->size());

    column->addWidget(tile, 0, Qt::AlignHCenter);
    auto* name = new QLabel(box);
    name->setObjectName(QStringLiteral("assetName"));
    name->setFixedWidth(kTileSize);
    name->setFixedHeight(kNameHeight);
    name->setFont(theme::font(theme::TextStyle::bodyMedium));
    name->setText(name->fontMetrics().elidedText(QString::fromStdString(composable.name), Qt::ElideRight, kTileSize));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

void AssetCard::visibility(double fraction)
{
    if (fraction <= 0.5) {
        return;
    }
    entity::NetworkFirstWebsocketEager behaviour = feeds::composableRowEagerLoad(m_record.dataSource, m_peek);
    m_composable->load(behaviour);
    if (!m_builtVersion) {
        return;
    }
    const std::int64_t id = m_builtVersion->id;
    core::Watch<sync::ComposableVersionStateController>* holder = m_workingId == id
                                                                      ? &m_working
                                                                      : (m_currentId == id ? &m_current : nullptr);
    if (holder != nullptr && *holder) {
        behaviour.peekUpdatedAt = peekUpdatedAt(m_peek, id);
        (*holder)->load(behaviour);
    }
}

void AssetCard::contextMenuEvent(QContextMenuEvent* event)
{
    showMenu(event->globalPos());
    event->accept();
}

bool AssetCard::hasMenu() const
{
    if (!m_builtVersion || m_lastComposable.synced() == nullptr) {
        return false;
    }
    // Only the version's owner has a menu, and only once the user is known.
    if (m_context.creatorUid.empty() || m_builtVersion->owner.uid != m_context.creatorUid) {
        return false;
    }
    const auto& status = m_builtVersion->status;
    return !status.is<model::ComposableVersionStatusDeleted>() && !status.is<model::ComposableVersionStatusUnknown>();
}

QMenu* AssetCard::showMenu(QPoint globalPos)
{
    if (!hasMenu()) {
        return nullptr;
    }
    const auto* synced = m_lastComposable.synced();
    if (m_menu != nullptr) {
        m_menu->close();
    }
    auto* menu = new QuorvelMenu(this);
    menu->setObjectName(QStringLiteral("assetCardMenu"));
    menu->setTitle(QStringLiteral("Options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu = menu;
    buildMenu(*menu, *m_builtVersion, synced->data);
    menu->popup(globalPos);
    return menu;
}

feeds::PaintedRowInfo AssetCard::accessibleRow() const
{
    // The marks are pictures: each is told by the word it stands for.
    static const QHash<QString, QString> words{
        {QStringLiteral("building"), QStringLiteral("Building")},
        {QStringLiteral("failed"), QStringLiteral("Failed")},
        {QStringLiteral("cancelled"), QStringLiteral("Cancelled")},
        {QStringLiteral("cc0"), QStringLiteral("CC0")},
        {QStringLiteral("ccby"), QStringLiteral("CC BY")},
        {QStringLiteral("animation"), QStringLiteral("Animation")},
        {QStringLiteral("audio"), QStringLiteral("Audio")},
    };
    QStringList parts;
    for (const QString& mark : m_topMarks) {
        parts << words.value(mark, mark);
    }
    if (!m_overlayText.isEmpty()) {
        parts << m_overlayText;
    }
    if (!m_statusMark.isEmpty()) {
        parts << words.value(m_statusMark, m_statusMark);
    }
    feeds::PaintedRowInfo info;
    info.name = shownName();
    info.description = parts.join(QStringLiteral(", "));
    info.busy = m_statusMark == QStringLiteral("building");
    info.menu = hasMenu();
    return info;
}

void AssetCard::buildMenu(QMenu& menu, const model::ComposableVersion& version, const model::Composable& composable)
{
    const std::string target = m_context.target ? m_context.target->toString() : std::string("null");
    logger.info("targetBuilderVersion: " + target + ", composableVersion.builderVersion: " + version.builderVersion);
    core::ProviderContainer& container = m_container;
    const bool superCreator = m_superCreator && m_superCreator->state();
    const std::int64_t composableId = composable.id;
    const std::string composableUid = composable.uid;
    const QString name = QString::fromStdString(composable.name);
    const std::string feedUid = m_record.item->value("uid", std::string());
    auto refreshFeed = m_context.refreshFeed;
    QPointer<AssetCard> self(this);

    auto add = [&menu, this](const QString& text, std::function<void()> effect) {
        QAction* a = menu.addAction(text);
        connect(a, &QAction::triggered, this, [effect = std::move(effect)] { effect(); });
        return a;
    };
    auto addSourceFile = [&](const QString& text) {
        add(text,
            [this, &container, composableId, version] { openSrcUploadDialog(this, container, composableId, version); });
    };
    auto addReprocess = [&] {
        add(QStringLiteral("Reprocess"), [&container, version] {
            logger.info("Reprocessing composable");
            core::spawn(retryVersion(container, version), "reprocess", logger);
        });
    };
    auto addCopyUid = [&] {
        const QString text = QStringLiteral("c-") + QString::fromStdString(feedUid);
        add(QStringLiteral("Copy UID"), [this, text] { CopyUidDialog::show(this, text, QStringLiteral("Asset")); });
    };
    auto addDelete = [&] {
        QAction* remove = add(QStringLiteral("Delete"), [this, &container, composableId, name] {
            const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
            const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
            const QString body = QStringLiteral(
                                     "<div align=\"center\">Are you sure you want to delete "
                                     "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                     " ?</div>")
                                     .arg(ink, accent, name.toHtmlEscaped());
            auto route = std::make_shared<QPointer<DialogRoute>>();
            auto started = std::make_shared<bool>(false);
            *route = ConfirmationDialog::show(
                this, QStringLiteral("Delete Asset"), body, [&container, route, started, composableId] {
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
        QMenu* update = menu.addMenu(QStringLiteral("Update"));
        update->setObjectName(QStringLiteral("updateMenu"));
        connect(update->addAction(QStringLiteral("Details")), &QAction::triggered, this, [this] {
            auto* box = new QMessageBox(QMessageBox::NoIcon,
                                        QStringLiteral("Asset Detail Update"),
                                        QStringLiteral("Asset detail update is currently available on Quorvel app."),
                                        QMessageBox::Ok,
                                        this);
            box->setObjectName(QStringLiteral("assetDetailUpdate"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setMinimumWidth(450);
            box->open();
        });
        connect(
            update->addAction(QStringLiteral("Source file")),
            &QAction::triggered,
            this,
            [this, &container, composableId, version] { openSrcUploadDialog(this, container, composableId, version); });
        connect(update->addAction(QStringLiteral("Thumbnail")),
                &QAction::triggered,
                this,
                [this, &container, version, refreshFeed] {
                    DialogRoute* route = openThumbnailUploadDialog(this, container, version);
                    auto clock = container.read(core::clockProvider);
                    connect(route, &DialogRoute::closed, route, [clock, refreshFeed] {
                        core::spawn(refreshIn2s(clock, refreshFeed), "refresh after the thumbnail", logger);
                    });
                });
        if (superCreator || needsReprocessing(m_context.target, version.builderVersion)) {
            addReprocess();
        }
        if (superCreator) {
            menu.addSeparator();
            if (!version.splat) {
                add(QStringLiteral("Generate Studio Preview"), [&container, version, composableUid, refreshFeed] {
                    core::spawn(requestSplat(container, version.id, composableUid, false, false, refreshFeed),
                                "generate studio preview",
                                logger);
                });
            } else {
                add(QStringLiteral("Regenerate Studio Preview"),
                    [this, &container, version, composableUid, name, refreshFeed] {
                        const QString accent = theme::tertiaryOrSecondary().name(QColor::HexArgb);
                        const QString ink = QColor::fromRgba(theme::kDark.inversePrimary).name();
                        const QString body =
                            QStringLiteral("<div align=\"center\">Are you sure you want to regenerate studio view for "
                                           "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                           " ?</div>")
                                .arg(ink, accent, name.toHtmlEscaped());
                        const std::int64_t versionId = version.id;
                        DialogRoute* route = RegenerateSplatDialog::show(
                            this,
                            QStringLiteral("Regenerate Studio Preview"),
                            body,
                            [&container, versionId, composableUid](bool rerender) {
                                core::spawn(requestSplat(container, versionId, composableUid, true, rerender, {}),
                                            "regenerate studio preview",
                                            logger);
                            });
                        auto clock = container.read(core::clockProvider);
                        connect(route, &DialogRoute::closed, route, [clock, refreshFeed] {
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
        if (failed->error == ComposableVersionFailed::splatGeneration) {
            add(QStringLiteral("Retry Studio Preview"), [&container, version, composableUid, refreshFeed] {
                logger.info("Regenerating sudio preview for composable");
                logger.info("Splat: " + (version.splat ? version.splat->toString() : std::string("null"))
                            + ", Splat Generation: " + version.toString() + "}");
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
            const QString message = QString::fromStdString(
                backend::userTextOf(failed->message.value_or(std::string("Unknown Error"))));
            std::optional<QString> stack;
            if (failed->stackTrace) {
                stack = QString::fromStdString(*failed->stackTrace);
            }
            const QString idText = versionIdText(composableUid, version);
            const QString title = failureTitle(failed->error);
            add(QStringLiteral("Open Full Error"),
                [this, message, idText, stack, title] { showFullErrorDialog(this, message, idText, stack, title); });
            addSourceFile(QStringLiteral("Update Source file"));
            addReprocess();
            addCopyUid();
            addDelete();
        }
    }
    (void)self;
}

void AssetCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void AssetCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void AssetCard::paintEvent(QPaintEvent*)
{
    if (!m_hovered || m_content == nullptr) {
        return;
    }
    // The flat button's hover colour behind the tile and its name.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r((width() - kTileSize) / 2.0 - 6, 0, kTileSize + 12, kTileSize + kNameHeight + 10);
    path.addRoundedRect(r, 10, 10);
    p.fillPath(path, theme::withOpacity(theme::tertiaryOrSecondary(), 0.5));
}

} // namespace qh::ui::assets
