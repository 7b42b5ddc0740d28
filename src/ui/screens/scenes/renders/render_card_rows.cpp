/*
 * Keeps a live card for each bound row of the renders feed: its parsed peek, the watch on its
 * render's state and the preview once decoded. The hooks given to `LiveRows` build a card, decide
 * whether it still fits its row, start its loads and read its look. A state change or an arrived
 * preview is written to the card first and then announced by uid through `changed`, so the look
 * read afterwards is current. Previews arrive asynchronously, so the card is looked up again by
 * uid rather than held across the wait.
 */
#include "ui/screens/scenes/renders/render_card_rows.h"

#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "media/render_state_controller.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/widgets/image_loader.h"

#include <QAbstractItemView>

#include <utility>

QH_LOGGER("render_card_rows");

namespace qh::ui {

using namespace std::chrono_literals;

// A row that cannot be parsed is logged with its secrets redacted and gives nullopt instead of
// throwing: `makeRow` then builds no card, and the `fit` hook asks for a remake.
std::optional<model::RenderPeek> renderPeekOf(const core::Json& row)
{
    try {
        return model::RenderPeek::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable render row: " + core::redactSecrets(std::string(e.what())));
        return std::nullopt;
    }
}

RenderCardLook renderCardLook(const media::RenderState& state, const model::RenderPeek& peek, const QImage& preview)
{
    RenderCardLook look;
    const auto* synced = state.synced();
    look.synced = synced != nullptr;
    if (synced == nullptr) {
        // An unsynced look carries nothing but `synced = false`; title, chips, preview and badge
        // keep their defaults.
        return look;
    }
    look.title = renderTitle(synced->data);
    look.chips = renderChipTexts(synced->data);
    if (renderShowsPreview(&state, peek)) {
        look.preview = preview;
    }
    look.badge = renderDurationBadge(peek);
    return look;
}

RenderCardLook RenderCardHolder::look() const
{
    return renderCardLook(holder->state(), peek, preview);
}

RenderCardRows::RenderCardRows(core::ProviderContainer& container, QAbstractItemView& view,
                               feeds::FeedListModel<feeds::FeedRow>& model)
    : m_container(container), m_model(model), m_viewport(view.viewport())
{
    Rows::Hooks hooks;
    hooks.make = [this](int row, const std::string&) { return makeRow(row); };
    hooks.fit = [this](RenderCardHolder& live, int row) {
        const RenderFeedRecord& record = m_model.recordAt(row);
        // The cheap test comes first: the same item from the same source needs no parsing of the
        // row's JSON.
        if (live.record.item == record.item && live.record.dataSource == record.dataSource) {
            return feeds::RowFit::same;
        }
        // A new peek (or page source) loads again: a new card.
        const auto peek = renderPeekOf(*record.item);
        if (!peek || !(*peek == live.peek) || live.record.dataSource != record.dataSource) {
            return feeds::RowFit::remake;
        }
        // An equal peek under a new item keeps the card, with its watch and preview. Taking over
        // the record lets the next `fit` stop at the cheap test and gives `onStateChange` the
        // current record.
        live.record = record;
        return feeds::RowFit::same;
    };
    hooks.load = [](RenderCardHolder& live) {
        live.holder->load(entity::Websockets{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                             .peekUpdatedAt = live.peek.updatedAt});
    };
    hooks.eager = [](RenderCardHolder& live) {
        live.holder->load(
            entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                               .peekUpdatedAt = live.peek.updatedAt,
                                               .minTimeSinceLoad = 900s,
                                               .maxCacheAge = 120s});
    };
    // An image the loader holds in memory comes back at once and looks its
    // row up by uid: asked once the row is bound.
    hooks.work = [this](RenderCardHolder& live) {
        loadPreview(live);
        return false;
    };
    hooks.look = [](const RenderCardHolder& live) { return live.look(); };
    m_rows = std::make_unique<Rows>(view, m_model, std::move(hooks));
}

RenderCardRows::~RenderCardRows() = default;

std::unique_ptr<RenderCardHolder> RenderCardRows::makeRow(int row)
{
    const RenderFeedRecord& record = m_model.recordAt(row);
    const auto peek = renderPeekOf(*record.item);
    if (!peek) {
        return nullptr;
    }
    logger.fine("building RenderCard " + peek->uid);
    auto live = std::make_unique<RenderCardHolder>();
    live->record = record;
    live->peek = *peek;
    // The listener keeps this raw pointer, so the card must stay at its heap address; moving the
    // `unique_ptr` out of here does not change it.
    RenderCardHolder* self = live.get();
    live->holder = m_container.listen(
        media::renderStateControllerProvider, peek->id, [this, self](const media::RenderState& next) {
            // `last` takes the new state and hands back the one before it, which is what
            // `onStateChange` reports as previous.
            const std::optional<media::RenderState> previous = std::exchange(self->last, next);
            const std::string uid = self->peek.uid;
            loadPreview(*self);
            m_rows->changed(uid);
            if (previous && onStateChange) {
                // A copy: the handler may remove the row and with it this card.
                const RenderFeedRecord copy = self->record;
                onStateChange(copy, *previous, next);
            }
        });
    // Seeds `last`, so that the first change after binding already has a previous state to report.
    live->last = live->holder->state();
    return live;
}

// The pointer leads into the card's holder, so use it at once and do not keep it past the card's
// unbinding.
const media::RenderState* RenderCardRows::state(const std::string& uid) const
{
    const RenderCardHolder* live = m_rows->find(uid);
    return live != nullptr ? &live->holder->state() : nullptr;
}

bool RenderCardRows::hasPreview(const std::string& uid) const
{
    const RenderCardHolder* live = m_rows->find(uid);
    return live != nullptr && !live->preview.isNull();
}

void RenderCardRows::loadPreview(RenderCardHolder& card)
{
    if (card.previewAsked || !renderShowsPreview(&card.holder->state(), card.peek)) {
        return;
    }
    // Set before the load starts, so repeated state changes ask once per card. A failed load
    // leaves it set; a remade card asks anew.
    card.previewAsked = true;
    const double dpr = m_viewport ? m_viewport->devicePixelRatioF() : 1.0;
    const QSize decode = renderPreviewDecodeSize(card.peek.aspectRatioAsFraction, dpr);
    auto loader = m_container.read(imageLoaderProvider);
    // Needs a peek with a thumbnail URL, which the `renderShowsPreview` test above has to ensure.
    const QString url = QString::fromStdString(*card.peek.thumbnailDownloadUrl);
    // The card may be let go (or the rows) before the image arrives: it is found again by uid.
    auto run = [](RenderCardRows* self,
                  core::AliveGuard alive,
                  std::shared_ptr<ImageLoader>
                      loader,
                  QString url,
                  QSize decode,
                  std::string uid,
                  double dpr) -> QCoro::Task<void> {
        QImage image;
        try {
            image = co_await loader->load(url, QStringLiteral("render_square"), decode);
        } catch (const std::exception& e) {
            // The plate stays.
            logger.warning("render preview not loaded: " + core::redactSecrets(std::string(e.what())));
            co_return;
        }
        // The guard is tested before `self` is touched, since the rows may be gone by now.
        RenderCardHolder* live = alive ? self->m_rows->find(uid) : nullptr;
        if (live == nullptr) {
            co_return;
        }
        // Makes the decoded pixels count as logical ones: at a ratio of 2, an image 180 pixels
        // wide draws 90 wide.
        image.setDevicePixelRatio(dpr);
        live->preview = std::move(image);
        self->m_rows->changed(uid);
    };
    // `run` captures nothing and gets all it needs as parameters, which live in the coroutine's
    // frame. Captures would die with the lambda when `loadPreview` returns, while the load may
    // still be suspended.
    core::spawn(
        run(this, m_alive.guard(), std::move(loader), url, decode, card.peek.uid, dpr), "render preview", logger);
}

} // namespace qh::ui
