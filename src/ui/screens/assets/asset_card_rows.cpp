/*
 * Keeps one asset tile's look in step with live state: the composable behind the feed row and up
 * to two of its versions, the one being worked on and the current one. A change of the composable
 * goes through followVersions, which swaps the version subscriptions when their ids change; that
 * and every version change end in choose, which builds the look, fetches the thumbnail and asks
 * for a repaint. Until the composable is synced and a version has data, the look comes from the
 * row's peek. Version loads and thumbnails finish later, so each checks that its id or URL is
 * still wanted. The menu acts on the version choose picked last.
 */
#include "ui/screens/assets/asset_card_rows.h"

#include "auth/workspace_selection.h"
#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/url_redaction.h"
#include "entity/load_policy.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/full_error_dialog.h"
#include "ui/feeds/composable_rows.h"
#include "ui/screens/assets/asset_card_menu.h"
#include "ui/theme.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/toasts.h"

#include <QMenu>
#include <QTimer>

#include <algorithm>

QH_LOGGER("asset_card_rows");

namespace qh::ui::assets {

namespace {

using namespace std::chrono_literals;
using model::ComposableVersionFailed;
using model::ComposableVersionStatusBuilding;
using model::ComposableVersionStatusCancelled;
using model::ComposableVersionStatusFailed;

// The thumbnail's cache suffix and decode size.
QString thumbnailSuffix()
{
    return QStringLiteral("asset_card");
}
QSize thumbnailSize()
{
    return {AssetCardHolder::kTileSize, AssetCardHolder::kTileSize};
}

model::ComposablePeek peekOf(const AssetCardRecord& record)
{
    return feeds::composablePeekOf(*record.item, "asset", logger);
}

// Gives the update time the feed row reports for one version, or nothing when the row doesn't list
// that version.
std::optional<core::Instant> peekUpdatedAt(const model::ComposablePeek& peek, std::int64_t versionId)
{
    for (const auto& v : peek.versionPeeks()) {
        if (v.id == versionId) {
            return v.updatedAt;
        }
    }
    return std::nullopt;
}

// Null both for a state that is not synced and for a synced version in another status. The pointer
// points into `state`, so it must not outlive it.
const ComposableVersionStatusFailed* failureOf(const sync::ComposableVersionState& state)
{
    const auto* synced = state.synced();
    return synced != nullptr ? synced->data.status.get<ComposableVersionStatusFailed>() : nullptr;
}

// Sets `own` to true only when the hex text was read; a missing or unreadable colour gives the
// surface colour with `own` false, and the painter then draws the fainter border.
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

} // namespace

// An update in progress wins over a reprocessing, and both win over the current version. With
// current 7 and updating 9, working is 9 and current 7; with nothing in progress both are 7.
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

// The scale restarts for splats: the ring runs from 0.0 to 0.8 over the building and proxy stages,
// then goes back to 0.0 when the splat is queued. A stage not listed here shows half a ring.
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

// m_peek is computed from m_record, not from the moved-from parameter, so m_record must stay
// declared before m_peek in the class.
AssetCardHolder::AssetCardHolder(core::ProviderContainer& container, AssetCardRecord record, Context context,
                                 OnChange onChange, std::function<void()> repaint, QObject* parent)
    : QObject(parent), m_container(container), m_record(std::move(record)), m_peek(peekOf(m_record)),
      m_context(std::move(context)), m_onChange(std::move(onChange)), m_repaint(std::move(repaint))
{
    logger.fine("Building AssetCardHolder");
    setObjectName(QStringLiteral("AssetCardHolder"));
    m_superCreator = container.watch(auth::superCreatorProvider);
    m_composable = container.listen(
        sync::composableStateControllerProvider,
        m_peek.id,
        [this](const sync::ComposableState& next) {
            // The old state is copied before it is overwritten, and the versions are followed
            // before m_onChange runs, so the grid is told when this card is already up to date.
            const sync::ComposableState previous = m_lastComposable;
            m_lastComposable = next;
            followVersions();
            if (m_onChange) {
                // The grid may remove this card's row: the card is deleted later.
                m_onChange(previous, next);
            }
        },
        core::Subscribe::changesOnly);
    // The listener reports changes only, so the state that already exists is taken here by hand;
    // without this the tile would stay on its peek until the next change.
    m_lastComposable = m_composable->state();
    followVersions();
}

AssetCardHolder::~AssetCardHolder() = default;

// Both comparisons are made before the moves below replace the old values. Returns true when the
// peek or the data source differs, so a caller can tell a new row from a repeated one.
bool AssetCardHolder::setRecord(AssetCardRecord record)
{
    const bool sourceChanged = record.dataSource != m_record.dataSource;
    model::ComposablePeek peek = peekOf(record);
    const bool peekChanged = !(peek == m_peek);
    m_record = std::move(record);
    m_peek = std::move(peek);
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
        // The preview shows the row's peek.
        choose();
    }
    return peekChanged || sourceChanged;
}

// The target decides the reprocessing overlay, so the look is built again, but only for a target
// that really changed.
void AssetCardHolder::setTarget(std::optional<core::SemVer> target)
{
    if (target == m_context.target) {
        return;
    }
    m_context.target = std::move(target);
    choose();
}

void AssetCardHolder::load()
{
    m_composable->load(feeds::composableRowLoad(m_record.dataSource, m_peek));
}

// Runs on a later turn of the event loop, not inside the state callback that asked for it. By then
// the ids may have moved on, so the id is looked up again and a version no longer followed is
// skipped. With `this` as the timer's context, the call is dropped if the holder is destroyed
// first.
void AssetCardHolder::scheduleVersionLoad(std::int64_t id)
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

void AssetCardHolder::followVersions()
{
    // Stays empty while the composable isn't synced, which drops both version subscriptions below.
    AssetCardVersions ids;
    if (const auto* synced = m_lastComposable.synced()) {
        ids = assetCardVersions(synced->data);
    }
    if (ids.working != m_workingId) {
        m_workingId = ids.working;
        m_working.reset();
        // Cleared along with the subscription, so choose can't show the previous version's data
        // under the new id.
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
    // The current version is followed separately only while it differs from the working one. With
    // working 9 and current 7 there are two subscriptions; once 9 becomes current as well, the
    // second is dropped.
    const std::optional<std::int64_t> current = ids.current != ids.working ? ids.current : std::nullopt;
    if (current != m_currentId) {
        m_currentId = current;
        m_current.reset();
        m_lastCurrent = sync::ComposableVersionState{};
        if (m_currentId) {
            const std::int64_t id = *m_currentId;
            // This version serves as a fallback for the picture, so its changes go straight to
            // choose and its failures raise no toast.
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
    // Needed even when no id changed: the name and the licence come from the composable itself.
    choose();
}

// Raises a toast for a failure of the working version that has just happened, once; the look is
// rebuilt whatever the state.
void AssetCardHolder::onVersionState(std::int64_t, const sync::ComposableVersionState& previous,
                                     const sync::ComposableVersionState& next)
{
    if (const ComposableVersionStatusFailed* failed = failureOf(next)) {
        bool fresh = true;
        if (previous.is<sync::ComposableVersionState::NotSynced>()) {
            // A failure loaded from the cache or the network, not one that just happened.
            const auto age = m_container.read(core::clockProvider)->now() - next.synced()->data.updatedAt;
            // The age is cut to whole seconds, so 5.9 s still counts as fresh and 6 s doesn't. An
            // update time ahead of the local clock gives a negative age and counts as fresh too.
            fresh = std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 5;
        } else if (failureOf(previous) != nullptr) {
            // Failed before and failed now: another update of the same failed version must not
            // repeat the toast.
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
            if (m_context.anchor) {
                assetErrorQuorvelToast(m_context.anchor, message, versionIdText(uid, version), stack);
            }
        }
    }
    choose();
}

// Picks the working version if it has data, else the current one, else the row's peek. This keeps
// the current version's picture on the tile while a new working version is still loading.
void AssetCardHolder::choose()
{
    std::optional<model::ComposableVersion> shown;
    const auto* synced = m_lastComposable.synced();
    if (synced != nullptr) {
        if (const auto* data = m_lastWorking.data()) {
            shown = *data;
        } else if (const auto* current = m_lastCurrent.data()) {
            shown = *current;
        }
    }
    AssetCardLook look;
    look.name = shownName();
    if (shown && synced != nullptr) {
        const model::ComposableVersion& version = *shown;
        const auto& type = version.composableType;
        look.preview = false;
        std::optional<std::uint32_t> colour;
        // A colour that can't be read is treated like a missing one, so one bad version costs the
        // tile its colour and nothing else.
        try {
            colour = type.backgroundColor();
        } catch (const std::exception&) {
            logger.warning("unreadable background colour of cv-" + std::to_string(version.id));
        }
        look.background = colour ? QColor::fromRgba(*colour) : theme::color(theme::kDark.surface);
        look.ownColour = colour.has_value();
        if (auto thumbnail = type.thumbnailDownloadUrl()) {
            look.thumbnailUrl = QString::fromStdString(*thumbnail);
        }
        const auto& status = version.status;
        if (const auto* building = status.get<ComposableVersionStatusBuilding>()) {
            look.statusMark = QStringLiteral("building");
            look.progress = buildingProgress(building->stage);
        } else if (const auto* failed = status.get<ComposableVersionStatusFailed>()) {
            // A scene build failure gets no mark. It also gets no reprocessing overlay, because
            // this branch has already been taken.
            if (failed->error != ComposableVersionFailed::sceneBuild) {
                look.statusMark = QStringLiteral("failed");
            }
        } else if (status.is<ComposableVersionStatusCancelled>()) {
            look.statusMark = QStringLiteral("cancelled");
        } else if (needsReprocessing(m_context.target, version.builderVersion)) {
            look.overlayText = QStringLiteral("Needs Reprocessing");
        }
        if (const auto* published = synced->data.status.get<model::ComposableStatusPublished>()) {
            const auto& licence = published->license;
            if (licence.is<model::ComposableLicenseCc0>() || licence.is<model::ComposableLicenseAftermarketCC0>()) {
                look.topMarks << QStringLiteral("cc0");
            } else if (licence.is<model::ComposableLicenseCcby>()
                       || licence.is<model::ComposableLicenseAftermarketCCBY4>()) {
                look.topMarks << QStringLiteral("ccby");
            }
        }
        // The order matters: the painter sets these marks from the left as they come, so audio
        // sits 29 pixels further right when animation is there, and in the first place when it
        // isn't.
        if (type.hasAnimations()) {
            look.topMarks << QStringLiteral("animation");
        }
        if (type.hasAudio()) {
            look.topMarks << QStringLiteral("audio");
        }
    } else {
        look.background = colourOfHex(m_peek.backgroundHex, look.ownColour);
        if (m_peek.thumbnailDownloadUrl) {
            look.thumbnailUrl = QString::fromStdString(*m_peek.thumbnailDownloadUrl);
        }
    }
    // Compared before the move below. The version is stored even when the look is the same,
    // because the menu and eagerLoad read it.
    const bool versionChanged = !(shown == m_shownVersion);
    m_shownVersion = std::move(shown);
    if (look == m_look && !versionChanged) {
        return;
    }
    m_look = std::move(look);
    // Comes before the repaint, so a picture found in memory is drawn in that same repaint.
    loadThumbnail();
    if (m_repaint) {
        m_repaint();
    }
}

// An unchanged URL keeps the picture, or the load under way, so frequent calls from choose cost
// nothing. A new URL clears the old picture at once, and the tile shows its background until the
// new one arrives.
void AssetCardHolder::loadThumbnail()
{
    if (m_look.thumbnailUrl == m_thumbnailUrl) {
        return;
    }
    m_thumbnailUrl = m_look.thumbnailUrl;
    m_thumbnail = QImage();
    if (!m_thumbnailUrl) {
        return;
    }
    auto loader = m_container.read(imageLoaderProvider);
    if (auto hit = loader->fromMemory(ImageLoader::cacheKey(*m_thumbnailUrl, thumbnailSuffix()), thumbnailSize())) {
        m_thumbnail = std::move(*hit);
        return;
    }
    // The lambda captures nothing and takes everything as parameters, which the coroutine keeps in
    // its own frame; captures would be gone with the lambda object once this method returns.
    auto run = [](AssetCardHolder* self, core::AliveGuard alive, std::shared_ptr<ImageLoader> loader, QString url)
        -> QCoro::Task<void> {
        QImage image;
        try {
            image = co_await loader->load(url, thumbnailSuffix(), thumbnailSize());
        } catch (const std::exception& e) {
            // The tile keeps its colour; nothing of a failed image stays cached.
            logger.warning("thumbnail not loaded: " + core::redactUrlQuery(url.toStdString()) + ": " + e.what());
            loader->evict(ImageLoader::cacheKey(url, thumbnailSuffix()));
            co_return;
        }
        // The guard is tested first because `self` may be destroyed by now. The URL test drops a
        // late picture: if the tile went from A to B during the load, A's image must not replace
        // B's.
        if (!alive || self->m_thumbnailUrl != url) {
            co_return;
        }
        self->m_thumbnail = std::move(image);
        if (self->m_repaint) {
            self->m_repaint();
        }
    };
    core::spawn(run(this, m_alive.guard(), std::move(loader), *m_thumbnailUrl), "asset thumbnail", logger);
}

QString AssetCardHolder::shownName() const
{
    if (const auto* synced = m_lastComposable.synced()) {
        return QString::fromStdString(synced->data.name);
    }
    return QString::fromStdString(m_peek.name);
}

// Loads the composable eagerly and, of its versions, only the one on show; a tile still on its
// peek has none to load.
void AssetCardHolder::eagerLoad()
{
    entity::NetworkFirstWebsocketEager behaviour = feeds::composableRowEagerLoad(m_record.dataSource, m_peek);
    m_composable->load(behaviour);
    if (!m_shownVersion) {
        return;
    }
    const std::int64_t id = m_shownVersion->id;
    core::Watch<sync::ComposableVersionStateController>* holder = m_workingId == id
                                                                      ? &m_working
                                                                      : (m_currentId == id ? &m_current : nullptr);
    if (holder != nullptr && *holder) {
        // The same behaviour is used again, with the version's own update time put in place of the
        // one for the composable.
        behaviour.peekUpdatedAt = peekUpdatedAt(m_peek, id);
        (*holder)->load(behaviour);
    }
}

// Also the precondition for showMenu, which uses the shown version and the synced composable
// without checking them again.
bool AssetCardHolder::hasMenu() const
{
    if (!m_shownVersion || m_lastComposable.synced() == nullptr) {
        return false;
    }
    // Only the version's owner has a menu, and only once the user is known.
    if (m_context.creatorUid.empty() || m_shownVersion->owner.uid != m_context.creatorUid) {
        return false;
    }
    const auto& status = m_shownVersion->status;
    return !status.is<model::ComposableVersionStatusDeleted>() && !status.is<model::ComposableVersionStatusUnknown>();
}

QMenu* AssetCardHolder::showMenu(QWidget* parent, QPoint globalPos)
{
    if (!hasMenu() || parent == nullptr) {
        return nullptr;
    }
    // An earlier menu is closed first, so a second request replaces it rather than stacking
    // another on top.
    if (m_menu != nullptr) {
        m_menu->close();
    }
    // The facts are gathered at each opening, so the menu reflects the target and the user's
    // rights at that moment.
    AssetCardMenuFacts facts;
    facts.target = m_context.target;
    facts.superCreator = m_superCreator && m_superCreator->state();
    facts.feedUid = m_record.item->value("uid", std::string());
    facts.refreshFeed = m_context.refreshFeed;
    m_menu = openAssetCardMenu(
        *parent, globalPos, m_container, *m_shownVersion, m_lastComposable.synced()->data, facts);
    return m_menu;
}

} // namespace qh::ui::assets
