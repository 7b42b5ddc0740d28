#include "ui/screens/scenes/renders/render_card.h"

#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "media/render_state_controller.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/theme.h"
#include "ui/widgets/image_loader.h"

#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <set>

QH_LOGGER("render_card");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

constexpr int kMargin = 8;
constexpr std::uint32_t kExportBlue = 0xFF316BFF;
constexpr std::uint32_t kExportGrey = 0xFF545457;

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

struct RenderCardPainter::Card {
    model::RenderPeek peek;
    backend::graphql::DataSource dataSource = backend::graphql::DataSource::none;
    core::Watch<media::RenderStateController> holder;
    std::optional<media::RenderState> last;
    QImage preview;
    bool previewAsked = false;
};

RenderCardPainter::RenderCardPainter(core::ProviderContainer& container,
                                     const feeds::FeedListModel<feeds::FeedRow>& model, QWidget* view)
    : m_container(container), m_model(model), m_view(view)
{
}

RenderCardPainter::~RenderCardPainter() = default;

int RenderCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kCardHeight + kSpacing;
}

QRect RenderCardPainter::exportButtonRect(const QRect& row)
{
    const QRect card(row.left(), row.top(), row.width(), kCardHeight);
    return QRect(card.right() - 16 - 84, card.center().y() - 16, 84, 32);
}

const media::RenderState* RenderCardPainter::state(const std::string& uid) const
{
    auto it = m_cards.find(uid);
    return it == m_cards.end() || !it->second->holder ? nullptr : &it->second->holder->state();
}

bool RenderCardPainter::hasPreview(const std::string& uid) const
{
    auto it = m_cards.find(uid);
    return it != m_cards.end() && !it->second->preview.isNull();
}

model::RenderPeek RenderCardPainter::peek(const QModelIndex& index) const
{
    auto it = m_cards.find(m_model.keyAt(index.row()));
    if (it != m_cards.end()) {
        return it->second->peek;
    }
    return peekOf(m_model.itemAt(index.row())).value_or(model::RenderPeek{});
}

const RenderFeedRecord* RenderCardPainter::recordOf(const std::string& uid) const
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        if (m_model.keyAt(row) == uid) {
            return &m_model.recordAt(row);
        }
    }
    return nullptr;
}

void RenderCardPainter::repaint() const
{
    if (m_view) {
        m_view->update();
    }
}

void RenderCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const std::string uid = m_model.keyAt(index.row());
    auto it = m_cards.find(uid);
    const Card* card = it == m_cards.end() ? nullptr : it->second.get();
    const media::RenderState* renderState = card && card->holder ? &card->holder->state() : nullptr;
    const auto* synced = renderState ? renderState->synced() : nullptr;
    const QRect box(rect.left(), rect.top(), rect.width(), kCardHeight);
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
    const int textLeft = int(graphic.right()) + 12;
    const int textWidth = button.left() - 12 - textLeft;
    p.setFont(theme::font(theme::TextStyle::titleSmall));
    p.setPen(theme::color(theme::kDark.onBackground));
    const QRect title(textLeft, box.top() + 18, textWidth, 22);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(renderTitle(render), Qt::ElideRight, title.width()));

    // The chips, as the info chips draw them.
    const QFont chipFont = theme::font(theme::TextStyle::labelSmall);
    int x = textLeft;
    for (const QString& chip : renderChipTexts(render)) {
        const int w = QFontMetrics(chipFont).horizontalAdvance(chip) + 14;
        const QRect r(x, title.bottom() + 8, w, 20);
        p.setPen(QPen(theme::color(theme::kDark.outlineVariant), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.setFont(chipFont);
        p.setPen(theme::color(theme::kDark.onSurface));
        p.drawText(r, Qt::AlignCenter, chip);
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

void RenderCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const std::string uid = m_model.keyAt(index.row());
    auto it = m_cards.find(uid);
    if (it == m_cards.end()) {
        return;
    }
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kCardHeight);
    const auto* synced = it->second->holder ? it->second->holder->state().synced() : nullptr;
    if (synced && exportButtonRect(row).contains(inRow)) {
        if (onExport) {
            onExport(synced->data);
        }
        return;
    }
    if (onOpen) {
        onOpen(it->second->peek);
    }
}

void RenderCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    const std::string uid = m_model.keyAt(index.row());
    auto it = m_cards.find(uid);
    const RenderFeedRecord* record = recordOf(uid);
    if (it == m_cards.end() || !record || !it->second->holder) {
        return;
    }
    // The menu needs the live render; a shimmering card has none yet.
    if (const auto* synced = it->second->holder->state().synced(); synced && onMenu) {
        onMenu(*record, synced->data, globalPos);
    }
}

void RenderCardPainter::sync()
{
    std::set<std::string> present;
    for (int row = 0; row < m_model.rowCount(); ++row) {
        const RenderFeedRecord& record = m_model.recordAt(row);
        const std::string uid = feeds::rowUid(*record.item);
        const auto peek = peekOf(*record.item);
        if (uid.empty() || !peek) {
            continue;
        }
        present.insert(uid);
        auto found = m_cards.find(uid);
        if (found != m_cards.end() && found->second->peek == *peek && found->second->dataSource == record.dataSource) {
            continue;
        }
        logger.fine("building RenderCard " + uid);
        if (found == m_cards.end()) {
            auto card = std::make_unique<Card>();
            const std::int64_t id = peek->id;
            card->holder = m_container.listen(media::renderStateControllerProvider, id,
                                              [this, uid](const media::RenderState& next) {
                                                  auto it = m_cards.find(uid);
                                                  if (it == m_cards.end()) {
                                                      return;
                                                  }
                                                  const std::optional<media::RenderState> previous = it->second->last;
                                                  it->second->last = next;
                                                  loadPreview(uid);
                                                  repaint();
                                                  const RenderFeedRecord* r = recordOf(uid);
                                                  if (previous && r && onStateChange) {
                                                      const RenderFeedRecord copy = *r;
                                                      onStateChange(copy, *previous, next);
                                                  }
                                              });
            card->last = card->holder->state();
            found = m_cards.emplace(uid, std::move(card)).first;
        }
        // A new peek (or page source) loads again, behind the build.
        found->second->peek = *peek;
        found->second->dataSource = record.dataSource;
        std::weak_ptr<int> alive = m_alive;
        QTimer::singleShot(0, m_view, [this, alive, uid] {
            if (alive.expired()) {
                return;
            }
            auto it = m_cards.find(uid);
            if (it == m_cards.end()) {
                logger.warning("render card not mounted");
                return;
            }
            it->second->holder->load(
                entity::Websockets{.feedDataSource = feeds::itemFeedSourceOf(it->second->dataSource),
                                   .peekUpdatedAt = it->second->peek.updatedAt});
        });
        loadPreview(uid);
    }
    std::erase_if(m_cards, [&](const auto& e) { return !present.contains(e.first); });
}

void RenderCardPainter::visibility(const std::string& uid, double fraction)
{
    if (fraction <= 0.5) {
        return;
    }
    auto it = m_cards.find(uid);
    if (it == m_cards.end()) {
        return;
    }
    it->second->holder->load(
        entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(it->second->dataSource),
                                           .peekUpdatedAt = it->second->peek.updatedAt,
                                           .minTimeSinceLoad = 900s,
                                           .maxCacheAge = 120s});
}

void RenderCardPainter::loadPreview(const std::string& uid)
{
    auto it = m_cards.find(uid);
    if (it == m_cards.end() || it->second->previewAsked || !it->second->holder) {
        return;
    }
    Card& card = *it->second;
    if (!renderShowsPreview(&card.holder->state(), card.peek)) {
        return;
    }
    card.previewAsked = true;
    const double dpr = m_view ? m_view->devicePixelRatioF() : 1.0;
    const QSize decode = renderPreviewDecodeSize(card.peek.aspectRatioAsFraction, dpr);
    auto loader = m_container.read(imageLoaderProvider);
    const QString url = QString::fromStdString(*card.peek.thumbnailDownloadUrl);
    std::weak_ptr<int> alive = m_alive;
    auto run = [](RenderCardPainter* self, std::weak_ptr<int> alive, std::shared_ptr<ImageLoader> loader, QString url,
                  QSize decode, std::string uid, double dpr) -> QCoro::Task<void> {
        QImage image;
        try {
            image = co_await loader->load(url, QStringLiteral("render_square"), decode);
        } catch (const std::exception& e) {
            // The plate stays.
            logger.warning("render preview not loaded: " + core::redactSecrets(std::string(e.what())));
            co_return;
        }
        if (alive.expired()) {
            co_return;
        }
        auto it = self->m_cards.find(uid);
        if (it == self->m_cards.end()) {
            co_return;
        }
        image.setDevicePixelRatio(dpr);
        it->second->preview = std::move(image);
        self->repaint();
    };
    core::spawn(run(this, std::move(alive), std::move(loader), url, decode, uid, dpr), "render preview", logger);
}

} // namespace qh::ui
