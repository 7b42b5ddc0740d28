/*
 * Keeps one asset tile of a feed grid current, paints it and offers its menu. An AssetCard follows
 * the row's composable and, through it, the version being worked on and the current one. Changes
 * of these states and of the target builder version end in choose, which condenses them into one
 * AssetCardLook, starts the thumbnail and asks for a repaint. AssetCardPainter draws the look it
 * finds for an index through AssetCardRows and falls back to the raw feed row where no card is
 * bound. Menu entries hold copies and the container, not the card, so they work after it is gone.
 */
#include "ui/screens/assets/asset_card.h"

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
#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/delete_composable.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/full_error_dialog.h"
#include "ui/dialogs/regenerate_splat_dialog.h"
#include "ui/feeds/composable_rows.h"
#include "ui/screens/assets/asset_upload_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_menu.h"
#include "ui/widgets/quorvel_ring.h"
#include "ui/widgets/toasts.h"

#include <QHash>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidgetAction>

#include <algorithm>

QH_LOGGER("asset_card");

namespace qh::ui::assets {

namespace {

using namespace std::chrono_literals;
using model::ComposableVersionFailed;
using model::ComposableVersionStatusBuilding;
using model::ComposableVersionStatusCancelled;
using model::ComposableVersionStatusDefault;
using model::ComposableVersionStatusFailed;

// Height of the name line under a bound tile. The hover box and the name's rectangle in paintCard
// are both computed from it, so they stay aligned when it changes.
constexpr int kNameHeight = 30;

// Reads the row's JSON item into a peek. The item is dereferenced unchecked, so a record must
// carry one.
model::ComposablePeek peekOf(const AssetCardRecord& record)
{
    return feeds::composablePeekOf(*record.item, "asset", logger);
}

// The update time the feed row gives for one version, or nothing when the peek does not list that
// id. The version loads hand it on as their peekUpdatedAt.
std::optional<core::Instant> peekUpdatedAt(const model::ComposablePeek& peek, std::int64_t versionId)
{
    for (const auto& v : peek.versionPeeks()) {
        if (v.id == versionId) {
            return v.updatedAt;
        }
    }
    return std::nullopt;
}

// Null both for a state that is not synced and for a synced version that has not failed, so
// callers need one test. The result points into the given state and must not be used after that
// state is gone.
const ComposableVersionStatusFailed* failureOf(const sync::ComposableVersionState& state)
{
    const auto* synced = state.synced();
    return synced != nullptr ? synced->data.status.get<ComposableVersionStatusFailed>() : nullptr;
}

// Tells through `own` whether the colour came from the asset or is the surface fallback, which
// decides the strength of the tile's border. A missing text falls back silently, an unreadable one
// with a warning.
QColor colourOfHex(const std::optional<std::string>& hex, bool& own)
{
    own = false;
    if (!hex) {
        return theme::color(theme::kDark.surface);
    }
    try {
        // The number is taken as alpha, red, green, blue: 0xFF204060 is an opaque 32, 64, 96.
        // Parsing can throw, so `own` is set after it and stays false on a bad text.
        const QColor c = QColor::fromRgba(core::text::fromHexString(*hex));
        own = true;
        return c;
    } catch (const std::exception&) {
        logger.warning("unreadable background colour " + *hex);
        return theme::color(theme::kDark.surface);
    }
}

// Shared by the fill, the picture's clip, the overlay's clip and the border, so that their corners
// coincide.
constexpr qreal kTileRadius = 8;

// The tile: a rounded box in the background colour, or a top-down gradient
// from it darkened by 10 % to itself under a thumbnail; the picture, cover
// scaled; a 1-pixel border over it, brighter for the asset's own colour; a
// grey cube without a thumbnail.
void paintThumbnail(QPainter& p, const QRectF& box, const AssetCardLook& look, const QImage& picture)
{
    p.save();
    p.setPen(Qt::NoPen);
    if (look.thumbnailUrl) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        // A factor of 111 divides the colour's brightness by 1.11, so 200 becomes about 180. The
        // blend ends at 0.8: on a box 200 high it covers the upper 160 pixels and the last 40 are
        // flat.
        g.setColorAt(0.0, look.background.darker(111));
        g.setColorAt(0.8, look.background);
        g.setColorAt(1.0, look.background);
        p.setBrush(g);
    } else {
        p.setBrush(look.background);
    }
    p.drawRoundedRect(box, kTileRadius, kTileRadius);
    // Three cases: no address draws the cube, an address with a loaded picture draws the picture,
    // and an address whose picture is still null leaves the bare gradient until the load ends or
    // for good if it fails.
    if (!look.thumbnailUrl) {
        QRectF glyph(0, 0, 40, 40);
        glyph.moveCenter(box.center());
        paintGlyph(p, Glyph::cube, glyph, theme::color(theme::Roles::dimLabel));
    } else if (!picture.isNull()) {
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(box, kTileRadius, kTileRadius);
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF size = picture.size();
        // The larger ratio makes the picture cover the box, and the overhang is cut equally on
        // both sides. For a 200 by 200 box and a 400 by 300 picture the ratios are 0.5 and 0.667;
        // 0.667 wins, the shown part is 300 by 300 and it starts at 50, 0. The null check above
        // keeps the picture's size from being zero here.
        const qreal scale = std::max(box.width() / size.width(), box.height() / size.height());
        const QSizeF shown(box.width() / scale, box.height() / scale);
        const QRectF source(
            (size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2, shown.width(), shown.height());
        p.drawImage(box, picture, source);
        p.restore();
    }
    p.setBrush(Qt::NoBrush);
    // The opacity is 77/255, about 30 %, for the asset's own colour and 26/255, about 10 %, for
    // the fallback.
    p.setPen(QPen(theme::withOpacity(theme::color(theme::Roles::label), (look.ownColour ? 77 : 26) / 255.0), 1));
    // A pen 1 wide is centred on its path, so insetting by half a pixel keeps the whole line
    // inside the box instead of straddling its edge.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
    p.restore();
}

// The build ring at the bottom right, 8 in: the progress arc over a faint
// circle, a hammer in it; lighter marks on a tile without a thumbnail.
void paintBuilding(QPainter& p, const QRectF& box, qreal progress, bool onLightBackground)
{
    const BuildingRingColours colours = buildingRingColours(onLightBackground);
    const QRectF ring(box.right() - 8 - 24, box.bottom() - 8 - 24, 24, 24);
    ProgressRingPainter{progress, colours.ring, 3}.paint(p, ring);
    QRectF hammer(0, 0, 12, 12);
    hammer.moveCenter(ring.center());
    paintGlyph(p, Glyph::hammer, hammer, colours.glyph);
}

// The outlined cancel sign of a cancelled build, 24 square.
void paintCancelled(QPainter& p, const QRectF& mark)
{
    p.save();
    p.setPen(QPen(theme::color(theme::kDark.onSurfaceVariant), 2));
    p.setBrush(Qt::NoBrush);
    // With a pen 2 wide the circle's stroke lies between 1 and 3 pixels inside the mark. The
    // stroke across it runs from 7, 17 to 17, 7, through the centre at 12, 12, and ends before it
    // reaches the circle.
    p.drawEllipse(mark.adjusted(2, 2, -2, -2));
    p.drawLine(mark.topLeft() + QPointF(7, 17), mark.topLeft() + QPointF(17, 7));
    p.restore();
}

// Covers the thumbnail with the surface colour at 80 % and a band with an
// information sign and the text along the bottom.
void paintInfoOverlay(QPainter& p, const QRectF& box, const QString& text)
{
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, kTileRadius, kTileRadius);
    // Without the clip the square corners of the cover and the band would stick out past the
    // tile's rounded ones. The restore at the end lifts it again.
    p.setClipPath(clip);
    p.fillRect(box, theme::withOpacity(theme::color(theme::kDark.surface), 0.8));
    const QRect band(int(box.left()), int(box.bottom()) - 36, int(box.width()), 36);
    p.fillRect(band, theme::tertiaryOrSecondary());
    const QColor ink = theme::color(theme::kDark.onBackground);
    // The sign covers 10 to 28 from the band's left edge and the text starts at 36, which leaves a
    // gap of 8 between them.
    paintGlyph(p, Glyph::infoOutlined, QRectF(band.left() + 10, band.center().y() - 9, 18, 18), ink);
    p.setPen(ink);
    p.setFont(theme::font(theme::TextStyle::labelMedium));
    p.drawText(band.adjusted(36, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
}

// The table is filled on the first call and never changed afterwards, so the returned reference
// stays valid for the rest of the run. An unknown mark gives a null image, which draws nothing.
const QImage& markImage(const QString& mark)
{
    static const QHash<QString, QImage> images{
        {QStringLiteral("cc0"), QImage(QStringLiteral(":/assets/icons/assetCard/cc_zero.png"))},
        {QStringLiteral("ccby"), QImage(QStringLiteral(":/assets/icons/assetCard/cc.png"))},
        {QStringLiteral("animation"), QImage(QStringLiteral(":/assets/icons/assetCard/asset_animation.png"))},
        {QStringLiteral("audio"), QImage(QStringLiteral(":/assets/icons/assetCard/speaker.png"))},
    };
    static const QImage none;
    const auto it = images.find(mark);
    return it == images.end() ? none : *it;
}

// The marks over the thumbnail: the licence at the top right, animation and
// audio in a row at the top left (5 apart), the status at the bottom right,
// each 24 square and 8 in.
void paintMarks(QPainter& p, const QRectF& box, const AssetCardLook& look)
{
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The status first: the licence and type marks lie over a cover.
    const QRectF corner(box.right() - 8 - 24, box.bottom() - 8 - 24, 24, 24);
    // The branches exclude one another: the overlay text is painted only when none of the three
    // status marks is set. A tile without a thumbnail counts as a light background for the build
    // ring.
    if (look.statusMark == QStringLiteral("building")) {
        paintBuilding(p, box, look.progress, !look.thumbnailUrl.has_value());
    } else if (look.statusMark == QStringLiteral("failed")) {
        paintGlyph(p, Glyph::errorOutlined, corner, theme::errorContainerOrError());
    } else if (look.statusMark == QStringLiteral("cancelled")) {
        paintCancelled(p, corner);
    } else if (!look.overlayText.isEmpty()) {
        paintInfoOverlay(p, box, look.overlayText);
    }
    // Moves right past each animation or audio mark: the first lies 8 in from the tile's left
    // edge, the second at 8 + 24 + 5 = 37. A licence mark goes to the other corner and leaves the
    // position alone, so its place in the list does not matter.
    qreal left = box.left() + 8;
    for (const QString& mark : look.topMarks) {
        const bool licence = mark == QStringLiteral("cc0") || mark == QStringLiteral("ccby");
        const QRectF at = licence ? QRectF(box.right() - 8 - 24, box.top() + 8, 24, 24)
                                  : QRectF(left, box.top() + 8, 24, 24);
        if (!licence) {
            left += 24 + 5;
        }
        p.drawImage(at, markImage(mark));
    }
    p.restore();
}

// The menu's title as its first line: a popup menu shows no title of its own.
void addMenuTitle(QMenu& menu, const QString& title)
{
    auto* label = new QLabel(title, &menu);
    label->setObjectName(QStringLiteral("menuTitle"));
    label->setAccessibleName(title);
    label->setFont(theme::font(theme::TextStyle::labelMedium));
    label->setContentsMargins(16, 6, 24, 6);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::color(theme::Roles::dimLabel));
    label->setPalette(palette);
    // The action is a child of the menu and takes over the label as its default widget, so both go
    // when the menu does.
    auto* action = new QWidgetAction(&menu);
    action->setObjectName(QStringLiteral("menuTitle"));
    action->setText(title);
    action->setDefaultWidget(label);
    // A title is read, not chosen (its colour is the same in every state).
    action->setEnabled(false);
    menu.addAction(action);
}

// Runs detached from the menu that started it, so the version is taken by value to last across the
// wait. The container is only referenced and must outlive the task. A failed request ends as a
// warning here and does not reach the spawner.
QCoro::Task<void> retryVersion(core::ProviderContainer& container, model::ComposableVersion version)
{
    auto holder = container.read(sync::composableVersionStateControllerProvider, version.id);
    try {
        co_await holder->retryComposableVersion(version);
    } catch (const std::exception& e) {
        logger.warning(std::string("reprocess failed: ") + e.what());
    }
}

// Works like retryVersion. Neither touches a card: a tile changes when the version's new state
// arrives at its listener, so after a failed cancel it keeps its building mark.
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
        // `rerender` has a meaning only for a regeneration; the first generation ignores it.
        if (regenerate) {
            co_await holder->regenerateSplat(composableUid, rerender);
        } else {
            co_await holder->generateSplat(composableUid);
        }
    } catch (const std::exception& e) {
        logger.warning(std::string("studio preview request failed: ") + e.what());
        co_return;
    }
    // The wait also happens when no refresh was given. The menu's regenerate entry passes none,
    // because its dialog's closing already starts refreshIn2s, while the generate and retry
    // entries pass the feed's refresh.
    co_await clock->delay(2s);
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

// Takes the clock itself rather than the container, so nothing has to be looked up once the dialog
// has closed. Both arguments are held by the coroutine for as long as it waits, and an empty
// refresh is allowed.
QCoro::Task<void> refreshIn2s(std::shared_ptr<core::Clock> clock, std::function<QCoro::Task<void>()> refreshFeed)
{
    co_await clock->delay(2s);
    if (refreshFeed) {
        co_await refreshFeed();
    }
}

} // namespace

// The working version is the one being updated, else the one being reprocessed, else the current
// one. With current 5 and updating 7 the result is working 7, current 5; with neither running both
// are 5. All ids may be empty.
AssetCardVersions assetCardVersions(const model::Composable& composable)
{
    AssetCardVersions v;
    v.current = composable.currentComposableVersionId;
    v.working = composable.updatingComposableVersionId       ? composable.updatingComposableVersionId
                : composable.reprocessingComposableVersionId ? composable.reprocessingComposableVersionId
                                                             : composable.currentComposableVersionId;
    return v;
}

// Two lines for error reports: composable "ab" with version "x1" at content version 3 gives "c-ab"
// and, below it, "cv-x1-3".
QString versionIdText(const std::string& composableUid, const model::ComposableVersion& version)
{
    return QString::fromStdString("c-" + composableUid + "\ncv-" + version.uid + "-"
                                  + std::to_string(version.contentVersion));
}

// True only for a builder strictly older than the target: 1.2.0 against 1.3.0 is, 1.3.0 against
// itself is not. An unknown target or a builder version that cannot be parsed gives false, so a
// tile never asks for reprocessing on missing knowledge.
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

// Heads the full error dialog. A kind without its own case falls to "Unknown Error", so a newly
// added kind needs a case here to get a title.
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

// Fixed steps for the ring, not measured progress. The stages up to the proxy climb from 0.0 to
// 0.8; the two splat stages count afresh, 0.0 while queued and 0.5 while generating, so the ring
// can fall back between them. Any other stage shows half.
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
                     std::function<void()> repaint, QObject* parent)
    : QObject(parent), m_container(container), m_record(std::move(record)), m_peek(peekOf(m_record)),
      m_context(std::move(context)), m_onChange(std::move(onChange)), m_repaint(std::move(repaint))
{
    logger.fine("Building AssetCard");
    setObjectName(QStringLiteral("AssetCard"));
    // Held as a member so that buildMenu can read the user's standing at the moment a menu opens;
    // a change of it alone repaints nothing.
    m_superCreator = container.watch(auth::superCreatorProvider);
    // The listener keeps the former state before overwriting it, because the grid is told both. It
    // calls followVersions ahead of m_onChange, so the card is already up to date when the grid
    // reacts.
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
    // The listener hears changes only, so the state at the start is taken by hand and run through
    // followVersions once. m_onChange is not called for it.
    m_lastComposable = m_composable->state();
    followVersions();
}

AssetCard::~AssetCard() = default;

// Binds the card to a newer copy of its row. The comparisons must come before the moves, which
// overwrite the old record and peek. The composable itself is not reloaded here; the result tells
// the caller whether the peek or the data source differs.
bool AssetCard::setRecord(AssetCardRecord record)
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
        // followVersions leaves m_currentId empty while both ids agree, and this test likewise
        // keeps one version from being scheduled twice.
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

// The target affects the look only through the "Needs Reprocessing" overlay. The menu reads it
// afresh from the context when it is built.
void AssetCard::setTarget(std::optional<core::SemVer> target)
{
    if (target == m_context.target) {
        return;
    }
    m_context.target = std::move(target);
    choose();
}

// Asks for the composable alone. Its versions are loaded once a synced state names them, by way of
// followVersions and scheduleVersionLoad.
void AssetCard::load()
{
    m_composable->load(feeds::composableRowLoad(m_record.dataSource, m_peek));
}

void AssetCard::scheduleVersionLoad(std::int64_t id)
{
    // Puts the load off to the next turn of the event loop, so it does not run inside the listener
    // or setRecord that asked for it. The card is the timer's context, so a card deleted before
    // then drops the call.
    QTimer::singleShot(0, this, [this, id] {
        core::Watch<sync::ComposableVersionStateController>* holder = nullptr;
        // The ids may have changed since the call was scheduled, so the watch is looked up again
        // by id. If neither slot holds that version any more, nothing is loaded.
        if (m_workingId == id) {
            holder = &m_working;
        } else if (m_currentId == id) {
            holder = &m_current;
        }
        if (holder == nullptr || !*holder) {
            return;
        }
        // Filled when the timer fires rather than when it was set, so a record bound in between
        // supplies the data source and the peek's time.
        entity::Websockets behaviour;
        behaviour.feedDataSource = feeds::composableFeedSourceOf(m_record.dataSource);
        behaviour.peekUpdatedAt = peekUpdatedAt(m_peek, id);
        behaviour.minUpdatedAtDifference = 5s;
        (*holder)->load(behaviour);
    });
}

// Brings the two version subscriptions in line with the composable. If updating 7 over current 5
// ends with 7 as current, the working slot stays on 7 with its state and no new load, while the
// slot for 5 is released. A composable that is not synced has no ids, which releases both.
void AssetCard::followVersions()
{
    AssetCardVersions ids;
    if (const auto* synced = m_lastComposable.synced()) {
        ids = assetCardVersions(synced->data);
    }
    if (ids.working != m_workingId) {
        m_workingId = ids.working;
        // The old subscription is dropped and its last state cleared before the new id is
        // followed; otherwise choose could show the former version's data under the new id.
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
            // As in the constructor, the listener reports later changes only, so the state already
            // held is copied here. That initial state does not pass through onVersionState and
            // therefore raises no toast.
            m_lastWorking = m_working->state();
            scheduleVersionLoad(id);
        }
    }
    // A current version that equals the working one is treated as none, so a single version is
    // watched through one slot.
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
    // Needed even when both ids stayed the same, since the composable's name, status or licence
    // may have changed.
    choose();
}

// Hears the working version only; the current one's listener goes straight to choose. Besides
// refreshing the look it decides whether a failure is news that deserves a toast. The caller has
// already stored `next`, which choose reads.
void AssetCard::onVersionState(std::int64_t, const sync::ComposableVersionState& previous,
                               const sync::ComposableVersionState& next)
{
    if (const ComposableVersionStatusFailed* failed = failureOf(next)) {
        bool fresh = true;
        if (previous.is<sync::ComposableVersionState::NotSynced>()) {
            // A failure loaded from the cache or the network, not one that just happened.
            const auto age = m_container.read(core::clockProvider)->now() - next.synced()->data.updatedAt;
            // Whole seconds are compared and fractions cut off: a failure 5.9 seconds old counts
            // as 5 and is announced, one of 6 seconds is not. An update time ahead of the clock
            // gives a negative age and is announced too.
            fresh = std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 5;
        } else if (failureOf(previous) != nullptr) {
            // A further change to a version that had already failed must not repeat the toast.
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
            // Without a widget to show it over, the failure is only logged.
            if (m_context.anchor) {
                assetErrorQuorvelToast(m_context.anchor, message, versionIdText(uid, version), stack);
            }
        }
    }
    choose();
}

// The one place where the shown version and the look are decided. It is called after nearly any
// change and may be called freely: it builds a complete new look, compares it with the last and
// returns early when nothing differs.
void AssetCard::choose()
{
    std::optional<model::ComposableVersion> shown;
    const auto* synced = m_lastComposable.synced();
    if (synced != nullptr) {
        // The working version wins as soon as it has data; until then the current one fills the
        // tile. Without a synced composable, or without data for either, nothing is shown and the
        // look comes from the row's peek.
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
        // Caught here so that a bad colour costs the tile just its colour, while the thumbnail and
        // marks below are still set.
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
            // A failed scene build gets no mark. Having matched this branch it cannot reach the
            // last one either, so it shows no overlay.
            if (failed->error != ComposableVersionFailed::sceneBuild) {
                look.statusMark = QStringLiteral("failed");
            }
        } else if (status.is<ComposableVersionStatusCancelled>()) {
            look.statusMark = QStringLiteral("cancelled");
        } else if (needsReprocessing(m_context.target, version.builderVersion)) {
            look.overlayText = QStringLiteral("Needs Reprocessing");
        }
        // The licence belongs to the composable, not the version, and exists only once it is
        // published. Other licences than these four add no mark.
        if (const auto* published = synced->data.status.get<model::ComposableStatusPublished>()) {
            const auto& licence = published->license;
            if (licence.is<model::ComposableLicenseCc0>() || licence.is<model::ComposableLicenseAftermarketCC0>()) {
                look.topMarks << QStringLiteral("cc0");
            } else if (licence.is<model::ComposableLicenseCcby>()
                       || licence.is<model::ComposableLicenseAftermarketCCBY4>()) {
                look.topMarks << QStringLiteral("ccby");
            }
        }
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
    // Compared apart from the look because the menu and its owner check depend on the version: a
    // new owner may leave every painted part equal and still need a repaint for the menu flag. The
    // version is stored before the early return so that a menu acts on the latest one.
    const bool versionChanged = !(shown == m_shownVersion);
    m_shownVersion = std::move(shown);
    if (look == m_look && !versionChanged) {
        return;
    }
    m_look = std::move(look);
    // Comes before the repaint, so a picture found in memory is already there for it.
    loadThumbnail();
    if (m_repaint) {
        m_repaint();
    }
}

// Keeps m_thumbnail matching the look's address. An unchanged address returns at once, so a
// repaint for another reason does not fetch again, and a failed address is not retried until it
// changes.
void AssetCard::loadThumbnail()
{
    if (m_look.thumbnailUrl == m_thumbnailUrl) {
        return;
    }
    m_thumbnailUrl = m_look.thumbnailUrl;
    // Cleared at once, so the previous picture does not stay on the tile while the new one loads.
    m_thumbnail = QImage();
    if (!m_thumbnailUrl) {
        return;
    }
    auto loader = m_container.read(imageLoaderProvider);
    const QString suffix = QStringLiteral("asset_card");
    const QSize decode(kTileSize, kTileSize);
    // A hit needs no repaint of its own, since choose asks for one right after this returns.
    if (auto hit = loader->fromMemory(ImageLoader::cacheKey(*m_thumbnailUrl, suffix), decode)) {
        m_thumbnail = std::move(*hit);
        return;
    }
    // The lambda captures nothing and gets everything as parameters. Parameters are copied into
    // the coroutine and last across the wait, whereas captures would vanish with the lambda object
    // when this method returns.
    auto run =
        [](QPointer<AssetCard> self, std::shared_ptr<ImageLoader> loader, QString url, QString suffix, QSize decode)
        -> QCoro::Task<void> {
        QImage image;
        try {
            image = co_await loader->load(url, suffix, decode);
        } catch (const std::exception& e) {
            // The tile keeps its colour; nothing of a failed image stays cached.
            logger.warning("thumbnail not loaded: " + core::redactUrlQuery(url.toStdString()) + ": " + e.what());
            loader->evict(ImageLoader::cacheKey(url, suffix));
            co_return;
        }
        // During the load the card may have been deleted or given another address. A late picture
        // is then dropped, so a slow first load cannot overwrite the picture of a newer address.
        if (!self || self->m_thumbnailUrl != url) {
            co_return;
        }
        self->m_thumbnail = std::move(image);
        if (self->m_repaint) {
            self->m_repaint();
        }
    };
    core::spawn(
        run(QPointer<AssetCard>(this), std::move(loader), *m_thumbnailUrl, suffix, decode), "asset thumbnail", logger);
}

// The synced name takes precedence over the feed row's, which may be older.
QString AssetCard::shownName() const
{
    if (const auto* synced = m_lastComposable.synced()) {
        return QString::fromStdString(synced->data.name);
    }
    return QString::fromStdString(m_peek.name);
}

// Loads the composable and the version on the tile with the row's eager policy. With no version
// shown yet it stops after the composable, and the other followed version is left alone.
void AssetCard::eagerLoad()
{
    entity::NetworkFirstWebsocketEager behaviour = feeds::composableRowEagerLoad(m_record.dataSource, m_peek);
    m_composable->load(behaviour);
    if (!m_shownVersion) {
        return;
    }
    const std::int64_t id = m_shownVersion->id;
    // Finds the slot that follows the shown version. Neither matches if the ids have moved on, and
    // the version is then not loaded.
    core::Watch<sync::ComposableVersionStateController>* holder = m_workingId == id
                                                                      ? &m_working
                                                                      : (m_currentId == id ? &m_current : nullptr);
    if (holder != nullptr && *holder) {
        // The policy was built for the composable, so its peek time is replaced by the version's
        // own before it is used again.
        behaviour.peekUpdatedAt = peekUpdatedAt(m_peek, id);
        (*holder)->load(behaviour);
    }
}

// showMenu relies on this check when it dereferences the shown version and the synced composable.
bool AssetCard::hasMenu() const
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

// Returns null when there is no menu to show. Otherwise the menu deletes itself on closing, so the
// returned pointer may be used only while it is open; popup does not wait for a choice.
QMenu* AssetCard::showMenu(QWidget* parent, QPoint globalPos)
{
    if (!hasMenu() || parent == nullptr) {
        return nullptr;
    }
    const auto* synced = m_lastComposable.synced();
    // A card has one menu at a time: an earlier one still open is closed before the new one is
    // made.
    if (m_menu != nullptr) {
        m_menu->close();
    }
    auto* menu = new QuorvelMenu(parent);
    menu->setObjectName(QStringLiteral("assetCardMenu"));
    menu->setTitle(QStringLiteral("Options"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addMenuTitle(*menu, menu->title());
    m_menu = menu;
    buildMenu(*menu, *m_shownVersion, synced->data);
    menu->popup(globalPos);
    return menu;
}

feeds::PaintedRowInfo assetCardRowInfo(const AssetCardLook& look, bool hasMenu)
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
    // The order is top marks, overlay text, then status: cc0 and audio on a failed version read
    // "CC0, Audio, Failed". A mark missing from the table is read out by its own key.
    for (const QString& mark : look.topMarks) {
        parts << words.value(mark, mark);
    }
    if (!look.overlayText.isEmpty()) {
        parts << look.overlayText;
    }
    if (!look.statusMark.isEmpty()) {
        parts << words.value(look.statusMark, look.statusMark);
    }
    feeds::PaintedRowInfo info;
    info.name = look.name;
    info.description = parts.join(QStringLiteral(", "));
    info.busy = look.statusMark == QStringLiteral("building");
    info.menu = hasMenu;
    return info;
}

// The version's status picks the entries, and a status without a branch leaves just the title.
// Entries copy the version, so they act on it as it was when the menu opened, even if the card has
// since moved on.
void AssetCard::buildMenu(QMenu& menu, const model::ComposableVersion& version, const model::Composable& composable)
{
    const std::string target = m_context.target ? m_context.target->toString() : std::string("null");
    logger.info("targetBuilderVersion: " + target + ", composableVersion.builderVersion: " + version.builderVersion);
    // A local reference to capture: naming m_container in the entries would capture the card
    // instead, which may be deleted before one is chosen. The container itself must outlive them.
    core::ProviderContainer& container = m_container;
    const bool superCreator = m_superCreator && m_superCreator->state();
    const std::int64_t composableId = composable.id;
    const std::string composableUid = composable.uid;
    const QString name = QString::fromStdString(composable.name);
    const std::string feedUid = m_record.item->value("uid", std::string());
    auto refreshFeed = m_context.refreshFeed;
    // The entries act over the menu's widget, whether or not the card is still bound.
    const QPointer<QWidget> anchor = menu.parentWidget();

    // Ties the effect to the menu's life, so it goes with the menu. Work that takes longer has to
    // be spawned.
    auto add = [&menu](const QString& text, std::function<void()> effect) {
        QAction* a = menu.addAction(text);
        connect(a, &QAction::triggered, &menu, [effect = std::move(effect)] { effect(); });
        return a;
    };
    // These helpers capture by reference because they run only while the menu is being built. The
    // effects they pass to add run later and therefore copy their values, apart from the
    // container.
    auto addSourceFile = [&](const QString& text) {
        add(text, [anchor, &container, composableId, version] {
            if (anchor) {
                openSrcUploadDialog(anchor, container, composableId, version);
            }
        });
    };
    auto addReprocess = [&] {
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
            // The body is rich text, so the name is escaped: one containing "<b>" is shown as
            // typed. All three values go into a single arg call, which keeps a "%1" inside a name
            // from being filled in.
            const QString body = QStringLiteral(
                                     "<div align=\"center\">Are you sure you want to delete "
                                     "<span style=\"font-weight:600; color:%1; background-color:%2;\">%3</span>"
                                     " ?</div>")
                                     .arg(ink, accent, name.toHtmlEscaped());
            // The confirm callback needs the route that show returns only after receiving that
            // callback, so it reads it through a shared slot filled afterwards. The shared flag
            // lets one confirmation start one delete, however often the callback comes.
            auto route = std::make_shared<QPointer<DialogRoute>>();
            auto started = std::make_shared<bool>(false);
            *route = ConfirmationDialog::show(
                anchor, QStringLiteral("Delete Asset"), body, [&container, route, started, composableId] {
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
        connect(update->addAction(QStringLiteral("Details")), &QAction::triggered, update, [anchor] {
            if (!anchor) {
                return;
            }
            // Opened without blocking, and deletes itself once closed.
            auto* box = new QMessageBox(QMessageBox::NoIcon,
                                        QStringLiteral("Asset Detail Update"),
                                        QStringLiteral("Asset detail update is currently available on Quorvel app."),
                                        QMessageBox::Ok,
                                        anchor);
            box->setObjectName(QStringLiteral("assetDetailUpdate"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setMinimumWidth(450);
            box->open();
        });
        connect(update->addAction(QStringLiteral("Source file")),
                &QAction::triggered,
                update,
                [anchor, &container, composableId, version] {
                    if (anchor) {
                        openSrcUploadDialog(anchor, container, composableId, version);
                    }
                });
        connect(update->addAction(QStringLiteral("Thumbnail")),
                &QAction::triggered,
                update,
                [anchor, &container, version, refreshFeed] {
                    if (!anchor) {
                        return;
                    }
                    DialogRoute* route = openThumbnailUploadDialog(anchor, container, version);
                    auto clock = container.read(core::clockProvider);
                    // Runs however the dialog was closed, with or without an upload. The route is
                    // the connection's context, so the connection ends with it.
                    connect(route, &DialogRoute::closed, route, [clock, refreshFeed] {
                        core::spawn(refreshIn2s(clock, refreshFeed), "refresh after the thumbnail", logger);
                    });
                });
        // A super creator may always reprocess a version in this status; other owners only when
        // its builder is older than the target, the same test that puts the overlay on the tile.
        if (superCreator || needsReprocessing(m_context.target, version.builderVersion)) {
            addReprocess();
        }
        if (superCreator) {
            menu.addSeparator();
            // Whether the version has a splat decides between a first generation, started at once,
            // and a regeneration, which asks first.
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
                        // The request gets an empty refresh because the closed signal below
                        // already schedules one; otherwise the feed would be refreshed twice.
                        DialogRoute* route = RegenerateSplatDialog::show(
                            anchor,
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
        // While a build runs it can be cancelled but neither reprocessed nor deleted.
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
        // Here the asset itself was built and only its preview failed, so the preview is offered
        // for retry in place of the error dialog and a new source file.
        if (failed->error == ComposableVersionFailed::splatGeneration) {
            add(QStringLiteral("Retry Studio Preview"), [&container, version, composableUid, refreshFeed] {
                logger.info("Regenerating sudio preview for composable");
                logger.info("Splat: " + (version.splat ? version.splat->toString() : std::string("null"))
                            + ", Splat Generation: " + version.toString() + "}");
                // A version with an earlier splat is regenerated; one without is generated for the
                // first time.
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
            // The dialog's texts are taken now, because `failed` points into the caller's version,
            // which may have been replaced by the time the entry is chosen.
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

// --- AssetCardPainter

AssetCardPainter::~AssetCardPainter() = default;

// A bound tile takes 6 above, its side, a gap of 4 and the name's 30, so the row must hold
// kTileSize + 40. A larger tile needs a larger value here.
int AssetCardPainter::rowHeight(const QModelIndex&, int) const
{
    return 250;
}

void AssetCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    // A tile is laid out in its slot of the grid, as wide as the view's share.
    const QRect slot = m_view ? m_view->visualRect(index) : rect;
    // A look exists once a card is bound to the row; it then supplies the whole tile and the feed
    // row is not read.
    if (const AssetTileLook* look = AssetCardRows::lookOf(index)) {
        paintCard(p, slot, *look, hovered);
        return;
    }
    // Not bound yet: the feed row's colour and name.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    // The cast above is unchecked: the painter may be used only on a FeedListModel of feed rows.
    const feeds::FeedRow& row = model.itemAt(index.row());
    // Shrinks the placeholder to a row narrower than a tile. A bound tile keeps its full side.
    const int side = std::min(AssetCard::kTileSize, rect.width());
    const QRectF tile(rect.center().x() - side / 2.0, rect.top() + 6, side, side);
    QPainterPath path;
    path.addRoundedRect(tile, 8, 8);
    p.fillPath(path, theme::color(theme::kDark.surface));
    p.setPen(theme::color(theme::kDark.onBackground));
    p.setFont(theme::font(theme::TextStyle::bodyMedium));
    const QRect name(int(tile.left()), int(tile.bottom()) + 4, side, 30);
    const QString text = QString::fromStdString(row.value("name", std::string()));
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, side));
}

void AssetCardPainter::paintCard(QPainter& p, const QRect& slot, const AssetTileLook& tileLook, bool hovered) const
{
    constexpr int side = AssetCard::kTileSize;
    // Centres the tile in its slot: a slot 40 wider than the tile leaves 20 on either side.
    const int left = slot.left() + (slot.width() - side) / 2;
    const int top = slot.top() + 6;
    if (hovered) {
        // The flat button's hover colour behind the tile and its name.
        QPainterPath path;
        // Reaches 6 past the tile on both sides and, at side + 40 high, ends exactly at the name's
        // lower edge. It is filled first so that the tile and name lie over it.
        path.addRoundedRect(QRectF(left - 6, slot.top(), side + 12, side + kNameHeight + 10), 10, 10);
        p.fillPath(path, theme::withOpacity(theme::tertiaryOrSecondary(), 0.5));
    }
    const AssetCardLook& look = tileLook.card;
    const QRectF tile(left, top, side, side);
    paintThumbnail(p, tile, look, tileLook.thumbnail);
    // A look taken from the peek has no version behind it, so it carries no marks.
    if (!look.preview) {
        paintMarks(p, tile, look);
    }
    // The name in the window's text colour, as a label shows it.
    p.setPen(theme::color(theme::kDark.onSurface));
    p.setFont(theme::font(theme::TextStyle::bodyMedium));
    const QRect name(left, top + side + 4, side, kNameHeight);
    p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(look.name, Qt::ElideRight, side));
}

// Does nothing for a row without a card or when no handler is set. The handler gets the uid rather
// than the card.
void AssetCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    if (const AssetCard* card = AssetCardRows::of(index); card != nullptr && onMenu) {
        onMenu(card->peek().uid, globalPos);
    }
}

std::optional<feeds::PaintedRowInfo> AssetCardPainter::accessibleRow(const QModelIndex& index) const
{
    if (const AssetTileLook* look = AssetCardRows::lookOf(index)) {
        // The menu flag comes from the stored tile look, so asking for a row's description does
        // not touch the card.
        return assetCardRowInfo(look->card, look->menu);
    }
    // A tile not bound yet reads as its painted name.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    feeds::PaintedRowInfo info;
    info.name = QString::fromStdString(model.itemAt(index.row()).value("name", std::string()));
    return info;
}

// Takes the same path as a right click, so assistive tools reach the same menu under the same
// conditions.
void AssetCardPainter::accessibleMenu(const QModelIndex& index, QPoint globalPos)
{
    contextMenuRequested(index, globalPos);
}

} // namespace qh::ui::assets
