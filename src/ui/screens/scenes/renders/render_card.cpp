/*
 * Draws the cards of a render feed and answers clicks on them, keeping live data only for the rows
 * that are bound to the view. Binding comes first: it makes the live rows, and until then lookups
 * by uid find nothing. Each bound row parses its feed record into a peek and listens to that
 * render's state holder; a change there may start the preview load, marks the row as changed and
 * is passed on to the state handler. Painting and clicks take the row from the model index.
 * Previews load in coroutines that look their row up again by uid when the image arrives.
 */
#include "ui/screens/scenes/renders/render_card.h"

#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "media/render_state_controller.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/theme.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/info_chip.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <utility>

QH_LOGGER("render_card");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

constexpr int kMargin = 8;
constexpr std::uint32_t kExportBlue = theme::kDark.primary;
constexpr std::uint32_t kExportGrey = theme::Roles::restingMark;

// Turns a parse failure into an empty result, so one malformed row can't throw into painting or
// binding. Each caller decides what that means: makeRow() binds no card, the fit hook asks for a
// remake, and peek() falls back to a default peek.
std::optional<model::RenderPeek> peekOf(const core::Json& row)
{
    try {
        return model::RenderPeek::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable render row: " + core::redactSecrets(std::string(e.what())));
        return std::nullopt;
    }
}

} // namespace

RenderCardPainter::RenderCardPainter(core::ProviderContainer& container, feeds::FeedListModel<feeds::FeedRow>& model)
    : m_container(container), m_model(model)
{}

RenderCardPainter::~RenderCardPainter() = default;

void RenderCardPainter::bind(QAbstractItemView& rows)
{
    m_view = rows.viewport();
    feeds::LiveRows<Row>::Hooks hooks;
    hooks.make = [this](int row, const std::string&) { return makeRow(row); };
    hooks.fit = [this](Row& live, int row) {
        const RenderFeedRecord& record = m_model.recordAt(row);
        if (live.record.item == record.item && live.record.dataSource == record.dataSource) {
            return feeds::RowFit::same;
        }
        // A new peek (or page source) loads again: a new card.
        const auto peek = peekOf(*record.item);
        if (!peek || !(*peek == live.peek) || live.record.dataSource != record.dataSource) {
            return feeds::RowFit::remake;
        }
        // The row's JSON changed but parses to an equal peek, so the holder and any loaded preview
        // stay. Only the record is replaced, because onStateChange and onMenu hand it out.
        live.record = record;
        return feeds::RowFit::same;
    };
    hooks.load = [](Row& live) {
        live.holder->load(entity::Websockets{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                             .peekUpdatedAt = live.peek.updatedAt});
    };
    hooks.eager = [](Row& live) {
        live.holder->load(
            entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                               .peekUpdatedAt = live.peek.updatedAt,
                                               .minTimeSinceLoad = 900s,
                                               .maxCacheAge = 120s});
    };
    // An image the loader holds in memory comes back at once and looks its
    // row up by uid: asked once the row is bound.
    hooks.work = [this](Row& live) {
        loadPreview(live);
        return false;
    };
    // Binding again destroys the earlier live rows along with their holders and previews. The
    // hooks capture this painter, which owns the rows they serve.
    m_rows = std::make_unique<feeds::LiveRows<Row>>(rows, m_model, std::move(hooks));
}

std::unique_ptr<RenderCardPainter::Row> RenderCardPainter::makeRow(int row)
{
    const RenderFeedRecord& record = m_model.recordAt(row);
    const auto peek = peekOf(*record.item);
    if (!peek) {
        return nullptr;
    }
    logger.fine("building RenderCard " + peek->uid);
    auto live = std::make_unique<Row>();
    live->record = record;
    live->peek = *peek;
    // The Row is on the heap, so this pointer stays good for the listener after ownership moves to
    // the caller.
    Row* self = live.get();
    live->holder = m_container.listen(
        media::renderStateControllerProvider, peek->id, [this, self](const media::RenderState& next) {
            const std::optional<media::RenderState> previous = std::exchange(self->last, next);
            const std::string uid = self->peek.uid;
            // Asked on every change, since a render qualifies for a preview only once its state
            // says so; previewAsked keeps it to one load per card.
            loadPreview(*self);
            m_rows->changed(uid);
            if (previous && onStateChange) {
                // A copy: the handler may remove the row and with it this card.
                const RenderFeedRecord copy = self->record;
                // Nothing after this call may use self, which the handler can have destroyed.
                onStateChange(copy, *previous, next);
            }
        });
    // Seeds the state that the first change will report as its previous one; without it
    // onStateChange would miss that change.
    live->last = live->holder->state();
    return live;
}

// 90 px of card plus 8 px of gap make a 98 px row. The gap lies below the card, so painting and
// hit tests use kCardHeight rather than the row's full height.
int RenderCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kCardHeight + kSpacing;
}

// Shared by paint() and clicked(), so the drawn button and its hit area agree. For a row at 0,0
// that is 400 wide, right() is 399 (the last pixel inside) and the centre is at y 44, which gives
// x 299, y 28, 84 by 32. The height of the row passed in is ignored.
QRect RenderCardPainter::exportButtonRect(const QRect& row)
{
    const QRect card(row.left(), row.top(), row.width(), kCardHeight);
    return QRect(card.right() - 16 - 84, card.center().y() - 16, 84, 32);
}

// The result points into the row's holder and is no copy: use it at once, as it doesn't outlive
// the bound row.
const media::RenderState* RenderCardPainter::state(const std::string& uid) const
{
    const Row* live = m_rows ? m_rows->find(uid) : nullptr;
    return live != nullptr ? &live->holder->state() : nullptr;
}

bool RenderCardPainter::hasPreview(const std::string& uid) const
{
    const Row* live = m_rows ? m_rows->find(uid) : nullptr;
    return live != nullptr && !live->preview.isNull();
}

model::RenderPeek RenderCardPainter::peek(const QModelIndex& index) const
{
    if (const Row* live = feeds::LiveRows<Row>::of(index)) {
        return live->peek;
    }
    return peekOf(m_model.itemAt(index.row())).value_or(model::RenderPeek{});
}

void RenderCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const Row* card = feeds::LiveRows<Row>::of(index);
    const media::RenderState* renderState = card != nullptr ? &card->holder->state() : nullptr;
    const auto* synced = renderState ? renderState->synced() : nullptr;
    const QRect box(rect.left(), rect.top(), rect.width(), kCardHeight);
    // Kept for clicked(), which gets a point in the row but not the row's width.
    m_rowWidth = rect.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (!synced) {
        p.setBrush(theme::withOpacity(theme::color(theme::SketchColors::cardBackground2), 0.2));
        p.drawRoundedRect(QRectF(box), 8, 8);
        p.restore();
        return;
    }
    const model::Render& render = synced->data;
    p.setBrush(theme::color(theme::SketchColors::cardBackground2));
    p.drawRoundedRect(QRectF(box), 8, 8);

    const int side = kCardHeight - 2 * kMargin;
    const QRectF graphic(box.left() + kMargin, box.top() + kMargin, side, side);
    paintRenderCardGraphic(p, graphic, renderState, card->peek, card->preview.isNull() ? nullptr : &card->preview);

    const QRect button = exportButtonRect(rect);
    // In a row 400 wide starting at 0, the 74 px graphic ends at 82, so text starts at 94. With
    // the button at 299, the title gets 299 - 12 - 94 = 193 px before it is elided.
    const int textLeft = int(graphic.right()) + 12;
    const int textWidth = button.left() - 12 - textLeft;
    p.setFont(theme::font(theme::TextStyle::titleSmall));
    p.setPen(theme::color(theme::kDark.onBackground));
    const QRect title(textLeft, box.top() + 18, textWidth, 22);
    p.drawText(title,
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(renderTitle(render), Qt::ElideRight, title.width()));

    // The chips, as the info chips draw them.
    int x = textLeft;
    for (const QString& chip : renderChipTexts(render)) {
        const QRect r(x, title.bottom() + 8, paintedChipWidth(chip), 20);
        paintChip(p, r, chip);
        x = r.right() + 6;
    }

    // "Export": blue on a light tint while the pointer is over the card.
    p.setPen(Qt::NoPen);
    if (hovered) {
        p.setBrush(theme::withOpacity(theme::color(kExportBlue), 0.12));
        p.drawRoundedRect(QRectF(button), 8, 8);
    }
    p.setFont(theme::font(theme::TextStyle::labelLarge));
    p.setPen(theme::color(hovered ? kExportBlue : kExportGrey));
    p.drawText(button, Qt::AlignCenter, QStringLiteral("Export"));
    p.restore();
}

// A click on "Export" never opens the card, even with no export handler set. While the render
// isn't synced no button is drawn, so a click anywhere on the card opens it.
void RenderCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const Row* live = feeds::LiveRows<Row>::of(index);
    if (live == nullptr) {
        return;
    }
    // The row is rebuilt at the origin because inRow is relative to it. Before the first paint the
    // viewport's width stands in, or 0 without a view.
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kCardHeight);
    const auto* synced = live->holder->state().synced();
    if (synced && exportButtonRect(row).contains(inRow)) {
        if (onExport) {
            onExport(synced->data);
        }
        return;
    }
    if (onOpen) {
        onOpen(live->peek);
    }
}

void RenderCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    const Row* live = feeds::LiveRows<Row>::of(index);
    if (live == nullptr) {
        return;
    }
    // The menu needs the live render; a shimmering card has none yet.
    if (const auto* synced = live->holder->state().synced(); synced && onMenu) {
        const RenderFeedRecord record = live->record;
        onMenu(record, synced->data, globalPos);
    }
}

void RenderCardPainter::loadPreview(Row& card)
{
    if (card.previewAsked || !renderShowsPreview(&card.holder->state(), card.peek)) {
        return;
    }
    // Set before the load starts and not cleared when it fails, so a failed preview is tried again
    // only by a newly made card.
    card.previewAsked = true;
    const double dpr = m_view ? m_view->devicePixelRatioF() : 1.0;
    const QSize decode = renderPreviewDecodeSize(card.peek.aspectRatioAsFraction, dpr);
    auto loader = m_container.read(imageLoaderProvider);
    // The dereference relies on renderShowsPreview() having required a thumbnail URL.
    const QString url = QString::fromStdString(*card.peek.thumbnailDownloadUrl);
    // The card may be let go (or the painter) before the image arrives: it is found again by uid.
    const QPointer<QObject> rows = m_rows.get();
    // Everything comes in as parameters, not captures: parameters are copied into the coroutine's
    // frame, while captures would die with this lambda when loadPreview() returns.
    auto run = [](RenderCardPainter* self,
                  QPointer<QObject>
                      rows,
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
        // The guarded pointer is tested before self is touched: the painter owns the live rows, so
        // a null here can mean that the painter is gone too.
        Row* live = rows ? self->m_rows->find(uid) : nullptr;
        if (live == nullptr) {
            co_return;
        }
        image.setDevicePixelRatio(dpr);
        live->preview = std::move(image);
        self->m_rows->changed(uid);
    };
    core::spawn(run(this, rows, std::move(loader), url, decode, card.peek.uid, dpr), "render preview", logger);
}

} // namespace qh::ui
