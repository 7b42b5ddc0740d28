#include "ui/screens/jobs/processing_jobs_column.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "core/state_holder.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "model/job.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/live_rows.h"
#include "ui/feeds/paged_feed.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/screens/jobs/job_card_texts.h"
#include "ui/screens/scenes/renders/render_menu.h"
#include "ui/screens/takes/take_menu.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <set>
#include <utility>

QH_LOGGER("processing_jobs_column");

namespace qh::ui {

using namespace std::chrono_literals;
using feeds::JobsFeedNotifier;
using Feed = feeds::NotifierFeed<JobsFeedNotifier>;
using Record = JobsFeedNotifier::Record;

namespace {

constexpr int kRenderCardHeight = 196;
constexpr int kTakeCardHeight = 76;
constexpr int kSpacing = 8;
// The render card's "more" icon, at the top right of its content.
constexpr int kMoreSize = 24;
constexpr int kCardInset = 14;
constexpr int kCardTopInset = 12;

model::Job jobOf(const core::Json& row)
{
    try {
        return model::Job::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable job row: " + core::redactSecrets(std::string(e.what())));
        return model::Job{model::JobType(model::JobTypeUnknown{})};
    }
}

// A finished take (from any other status to default) or one going away.
bool takeLeaves(const model::Take& before, const model::Take& after)
{
    using namespace model;
    const bool finished = !before.status.get<TakeStatusDefault>() && after.status.get<TakeStatusDefault>();
    return finished || after.status.get<TakeStatusDeleted>() || after.status.get<TakeStatusPendingDelete>();
}

bool renderLeaves(const model::Render& before, const model::Render& after)
{
    using namespace model;
    const bool finished = !before.status.get<RenderStatusDefault>() && after.status.get<RenderStatusDefault>();
    return finished || after.status.get<RenderStatusDeleted>();
}

QColor muted()
{
    return theme::color(theme::kDark.onSurfaceVariant);
}

void drawText(QPainter& p, const QRect& r, theme::TextStyle style, QColor color, const QString& text,
              int flags = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(theme::font(style));
    p.setPen(color);
    p.drawText(r, flags, QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, r.width()));
}

void placeholderBar(QPainter& p, QRect r, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, 3, 3);
}

// A chip as the info chips draw it: a rounded outline around a small text.
int drawChip(QPainter& p, int right, int top, const QString& text)
{
    const QFont font = theme::font(theme::TextStyle::labelSmall);
    const int w = QFontMetrics(font).horizontalAdvance(text) + 14;
    const QRect r(right - w, top, w, 20);
    p.setPen(QPen(theme::color(theme::kDark.outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setFont(font);
    p.setPen(theme::color(theme::kDark.onSurface));
    p.drawText(r, Qt::AlignCenter, text);
    return r.left() - 6;
}

// Where a render card's "more" icon sits, inside the card's row rectangle.
QRect moreIconRect(const QRect& row)
{
    return QRect(row.right() - kCardInset - kMoreSize + 1, row.top() + kCardTopInset - 2, kMoreSize, kMoreSize);
}

// A vertical "more" icon: three dots, one above the other.
void paintMoreIcon(QPainter& p, const QRect& box, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPointF centre = QRectF(box).center();
    for (int i = -1; i <= 1; ++i) {
        p.drawEllipse(QPointF(centre.x(), centre.y() + i * 6.0), 2.0, 2.0);
    }
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// What a synced render card reads, in painted order; painting and the
// accessible row both take their texts from here.
struct RenderCardTexts {
    QString title;
    QString subtitle;
    std::vector<QString> chips; // right to left, as they are drawn
    RenderProgressBlock block;
    std::array<QString, 4> values;
};

constexpr std::array<const char*, 4> kRenderTableLabels = {"STATUS:", "TYPE:", "CREDITS:", "PRIORITY:"};

RenderCardTexts renderCardTexts(const model::Render* render)
{
    RenderCardTexts t;
    if (render == nullptr) {
        t.chips = {QStringLiteral("-"), QStringLiteral("-")};
        t.values = {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("Standard")};
        return t;
    }
    t.title = qs(render->sceneName);
    t.subtitle = qs("Take " + std::to_string(render->takeSequenceNumber));
    t.chips.push_back(qs("V" + std::to_string(render->composableVersionContentVersion)));
    t.chips.push_back(qs(resolutionChipText(render->rendererSettings.renderResolution)));
    if (render->rendererSettings.renderFrameFileFormat == model::RendererFrameFileFormat::openExrMultiplayer) {
        t.chips.push_back(QStringLiteral("Multi-pass"));
    }
    t.block = renderProgressBlock(*render);
    t.values = {qs(renderStatusMessage(*render)),
                qs(renderTypeText(render->renderType)),
                qs(creditsText(render->flowConsumed)),
                QStringLiteral("Standard")};
    return t;
}

// The accessible row of a render card: named by its title lines, described
// by the rest of what it reads.
feeds::PaintedRowInfo renderRowInfo(const model::Render* render)
{
    feeds::PaintedRowInfo info;
    if (render == nullptr) {
        // Still loading: the card shows placeholder bars.
        info.name = QStringLiteral("Render");
        info.busy = true;
        return info;
    }
    const RenderCardTexts t = renderCardTexts(render);
    info.name = t.title + QStringLiteral(", ") + t.subtitle;
    QStringList parts;
    for (auto it = t.chips.rbegin(); it != t.chips.rend(); ++it) {
        parts << *it;
    }
    if (t.block.kind == RenderProgressBlock::Kind::bar) {
        for (const std::string& s : {t.block.left, t.block.right}) {
            if (!s.empty()) {
                parts << qs(s);
            }
        }
    } else if (t.block.kind == RenderProgressBlock::Kind::message) {
        parts << qs(t.block.message);
    }
    for (std::size_t i = 0; i < t.values.size(); ++i) {
        parts << QString::fromLatin1(kRenderTableLabels[i]) + QLatin1Char(' ') + t.values[i];
    }
    info.description = parts.join(QStringLiteral(", "));
    return info;
}

QString takeTitle(const model::Take& take)
{
    return qs(take.takeName() + " \u2022 " + take.sceneName);
}

} // namespace

struct ProcessingJobsColumn::Impl {
    // The live part of a bound card: the holder of its render or its take.
    struct JobRow {
        std::string uid;
        std::int64_t id = 0;
        core::Instant updatedAt{};
        entity::FeedDataSource source = entity::FeedDataSource::network;
        core::Watch<media::RenderStateController> render;
        std::optional<media::RenderState> lastRender;
        core::Watch<media::TakeStateController> take;
        std::optional<media::TakeState> lastTake;

        const media::RenderState* renderState() const { return render ? &render->state() : nullptr; }
        const media::TakeState* takeState() const { return take ? &take->state() : nullptr; }
    };
    using Rows = feeds::LiveRows<JobRow>;

    class Painter final : public feeds::FeedRowPainter, public feeds::PaintedRowSource {
    public:
        explicit Painter(Impl& impl) : m_impl(impl) {}
        int rowHeight(const QModelIndex& index, int) const override
        {
            const model::Job job = jobOf(m_impl.feed->model().itemAt(index.row()));
            if (job.jobType.get<model::JobTypeRender>()) {
                return kRenderCardHeight + kSpacing;
            }
            if (job.jobType.get<model::JobTypeTake>()) {
                return kTakeCardHeight + kSpacing;
            }
            return 0; // a job of a kind the app does not know takes no space
        }
        void paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const override
        {
            const model::Job job = jobOf(m_impl.feed->model().itemAt(index.row()));
            const QRect card = rect.adjusted(0, 0, 0, -kSpacing);
            if (card.height() <= 0) {
                return;
            }
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            QColor fill = theme::color(theme::kDark.secondaryContainer);
            if (hovered) {
                fill = fill.lighter(115);
            }
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(card), theme::borderRadius, theme::borderRadius);
            const JobRow* live = Rows::of(index);
            const QRect content = card.adjusted(kCardInset, kCardTopInset, -kCardInset, -kCardTopInset);
            if (job.jobType.get<model::JobTypeRender>()) {
                const media::RenderState* state = live ? live->renderState() : nullptr;
                const bool menu = state != nullptr && state->synced() != nullptr;
                if (menu) {
                    paintMoreIcon(p, moreIconRect(card), theme::color(theme::kDark.onSurface));
                }
                paintRender(p, content, state, menu ? kMoreSize + 4 : 0);
            } else if (job.jobType.get<model::JobTypeTake>()) {
                paintTake(p, content, live ? live->takeState() : nullptr);
            }
            p.restore();
        }

        void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override
        {
            m_impl.showMenu(index, globalPos);
        }

        // A press on a synced render card's "more" icon opens its menu under the icon.
        void clicked(const QModelIndex& index, QPoint inRow) override
        {
            QAbstractItemView* rows = m_impl.view ? m_impl.view->rowsView() : nullptr;
            if (rows == nullptr || !m_impl.hasRenderMenu(index)) {
                return;
            }
            const QRect slot = rows->visualRect(index);
            const QRect icon = moreIconRect(QRect(QPoint(0, 0), slot.size()));
            if (icon.contains(inRow)) {
                m_impl.showMenu(index, rows->viewport()->mapToGlobal(slot.topLeft() + icon.bottomLeft()));
            }
        }

        std::optional<feeds::PaintedRowInfo> accessibleRow(const QModelIndex& index) const override
        {
            const model::Job job = jobOf(m_impl.feed->model().itemAt(index.row()));
            const JobRow* live = Rows::of(index);
            if (job.jobType.get<model::JobTypeRender>()) {
                const media::RenderState* state = live ? live->renderState() : nullptr;
                const auto* synced = state ? state->synced() : nullptr;
                feeds::PaintedRowInfo info = renderRowInfo(synced ? &synced->data : nullptr);
                // The same rule as the painted "more" icon: a loaded render has its menu.
                info.menu = synced != nullptr;
                return info;
            }
            if (job.jobType.get<model::JobTypeTake>()) {
                const media::TakeState* state = live ? live->takeState() : nullptr;
                const auto* synced = state ? state->synced() : nullptr;
                feeds::PaintedRowInfo info;
                if (synced) {
                    info.name = takeTitle(synced->data);
                    info.description = qs(takeDetailLine(synced->data));
                } else {
                    info.name = QStringLiteral("Take");
                    info.busy = true;
                }
                // The same rule as the right-click: a followed take has its menu.
                info.menu = state != nullptr;
                return info;
            }
            return std::nullopt; // painted without room
        }
        QRect accessibleRect(const QModelIndex&, const QRect& slot) const override
        {
            return slot.adjusted(0, 0, 0, -kSpacing);
        }
        void accessibleMenu(const QModelIndex& index, QPoint globalPos) override { m_impl.showMenu(index, globalPos); }

    private:
        static void paintTake(QPainter& p, const QRect& r, const media::TakeState* state)
        {
            const QColor placeholder = theme::color(theme::kDark.tertiary);
            const auto* synced = state ? state->synced() : nullptr;
            if (!synced) {
                placeholderBar(p, QRect(r.left(), r.top() + 6, 120, 15), placeholder);
                placeholderBar(p, QRect(r.left(), r.top() + 32, 60, 12), placeholder);
                return;
            }
            const model::Take& take = synced->data;
            drawText(p,
                     QRect(r.left(), r.top(), r.width(), 24),
                     theme::TextStyle::titleSmall,
                     theme::color(theme::kDark.onBackground),
                     takeTitle(take));
            drawText(p,
                     QRect(r.left(), r.top() + 28, r.width(), 20),
                     theme::TextStyle::bodySmall,
                     muted(),
                     qs(takeDetailLine(take)));
        }

        // `iconRoom`: what the "more" icon takes at the right of the title line.
        static void paintRender(QPainter& p, const QRect& r, const media::RenderState* state, int iconRoom)
        {
            const QColor placeholder = theme::color(theme::kDark.tertiary);
            const auto* synced = state ? state->synced() : nullptr;
            const RenderCardTexts t = renderCardTexts(synced ? &synced->data : nullptr);
            // Title, subtitle and chips.
            int chipsLeft = r.right() - iconRoom;
            for (const QString& chip : t.chips) {
                chipsLeft = drawChip(p, chipsLeft, r.top(), chip);
            }
            if (synced) {
                const int textWidth = chipsLeft - r.left() - 8;
                drawText(p,
                         QRect(r.left(), r.top(), textWidth, 22),
                         theme::TextStyle::titleSmall,
                         theme::color(theme::kDark.onBackground),
                         t.title);
                drawText(
                    p, QRect(r.left(), r.top() + 22, textWidth, 18), theme::TextStyle::bodySmall, muted(), t.subtitle);
            } else {
                placeholderBar(p, QRect(r.left(), r.top() + 4, 120, 15), placeholder);
                placeholderBar(p, QRect(r.left(), r.top() + 26, 60, 14), placeholder);
            }
            // The 60 px block.
            const QRect block(r.left(), r.top() + 48, r.width(), 60);
            if (synced) {
                const RenderProgressBlock& b = t.block;
                if (b.kind == RenderProgressBlock::Kind::bar) {
                    const QRect track(block.left(), block.top() + 18, block.width(), 5);
                    p.setPen(Qt::NoPen);
                    p.setBrush(theme::withOpacity(theme::color(theme::kDark.primary), 0.2));
                    p.drawRoundedRect(track, 2.5, 2.5);
                    p.setBrush(theme::color(theme::kDark.primary));
                    if (b.progress) {
                        QRect done = track;
                        done.setWidth(int(track.width() * std::clamp(*b.progress, 0.0, 1.0)));
                        if (done.width() > 0) {
                            p.drawRoundedRect(done, 2.5, 2.5);
                        }
                    } else {
                        // An indeterminate bar: a segment stands for the moving one.
                        p.drawRoundedRect(
                            QRect(track.left() + track.width() / 4, track.top(), track.width() / 3, 5), 2.5, 2.5);
                    }
                    const QRect texts(block.left(), track.bottom() + 6, block.width(), 18);
                    drawText(p, texts, theme::TextStyle::labelSmall, muted(), qs(b.left));
                    drawText(
                        p, texts, theme::TextStyle::labelSmall, muted(), qs(b.right), Qt::AlignRight | Qt::AlignVCenter);
                } else if (b.kind == RenderProgressBlock::Kind::message) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(theme::withOpacity(theme::color(theme::kDark.errorContainer), 0.25));
                    p.drawRoundedRect(block.adjusted(0, 6, 0, -6), 6, 6);
                    drawText(p,
                             block.adjusted(10, 6, -10, -6),
                             theme::TextStyle::bodySmall,
                             theme::color(theme::kDark.error),
                             qs(b.message));
                }
            }
            // The table of four cells.
            const QRect table(r.left(), block.bottom() + 8, r.width(), r.bottom() - block.bottom() - 8);
            const int cell = table.width() / 4;
            for (int i = 0; i < 4; ++i) {
                const QRect c(table.left() + i * cell, table.top(), cell, table.height());
                drawText(p,
                         QRect(c.left(), c.top(), c.width(), 16),
                         theme::TextStyle::labelSmall,
                         muted(),
                         QString::fromLatin1(kRenderTableLabels[static_cast<std::size_t>(i)]));
                QRect value(c.left(), c.top() + 18, c.width(), 20);
                if (i == 0 && synced && synced->data.status.get<model::RenderStatusFailed>()) {
                    paintGlyph(p,
                               Glyph::errorOutlined,
                               QRectF(value.left(), value.top() + 2, 16, 16),
                               theme::color(theme::kDark.errorContainer));
                    value.setLeft(value.left() + 20);
                }
                drawText(p,
                         value,
                         theme::TextStyle::bodySmall,
                         theme::color(theme::kDark.onBackground),
                         t.values[static_cast<std::size_t>(i)]);
            }
        }

        Impl& m_impl;
    };

    Impl(ProcessingJobsColumn* q, core::ProviderContainer& c)
        : column(q), container(&c), notifier(feeds::makeJobsFeed(c, logger)), painter(*this)
    {
        feed = std::make_unique<Feed>(
            *notifier,
            [](const core::Json& row) { return feeds::rowUid(row); },
            [](const core::Json& row) { return qs(feeds::rowUid(row)); },
            logger);
    }

    // The card of a bound row: its render's or its take's holder (none for
    // a job of a kind the app does not know).
    std::unique_ptr<JobRow> makeRow(int row)
    {
        const Record& record = feed->model().recordAt(row);
        const model::Job job = jobOf(*record.item);
        auto live = std::make_unique<JobRow>();
        live->uid = feeds::rowUid(*record.item);
        JobRow* self = live.get();
        if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
            // Render cards always ask as for a network page.
            live->id = r->renderPeek.id;
            live->updatedAt = r->renderPeek.updatedAt;
            live->render = container->listen(
                media::renderStateControllerProvider, live->id, [this, self](const media::RenderState& next) {
                    const std::optional<media::RenderState> previous = std::exchange(self->lastRender, next);
                    const std::string uid = self->uid;
                    if (previous && previous->synced() && next.synced()
                        && renderLeaves(previous->synced()->data, next.synced()->data)) {
                        removeLater(uid);
                    }
                    rows->changed(uid);
                });
            live->lastRender = live->render->state();
        } else if (const auto* t = job.jobType.get<model::JobTypeTake>()) {
            live->id = t->takePeek.id;
            live->updatedAt = t->takePeek.updatedAt;
            live->source = feeds::itemFeedSourceOf(record.dataSource);
            live->take = container->listen(
                media::takeStateControllerProvider, live->id, [this, self](const media::TakeState& next) {
                    const std::optional<media::TakeState> previous = std::exchange(self->lastTake, next);
                    const std::string uid = self->uid;
                    if (previous && previous->synced() && next.synced()
                        && takeLeaves(previous->synced()->data, next.synced()->data)) {
                        removeLater(uid);
                    }
                    rows->changed(uid);
                });
            live->lastTake = live->take->state();
        } else {
            return nullptr;
        }
        return live;
    }

    void bind(QAbstractItemView& view)
    {
        Rows::Hooks hooks;
        hooks.make = [this](int row, const std::string&) { return makeRow(row); };
        hooks.fit = [this](JobRow& live, int row) {
            const model::Job job = jobOf(*feed->model().recordAt(row).item);
            if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
                return live.render && r->renderPeek.id == live.id ? feeds::RowFit::same : feeds::RowFit::remake;
            }
            if (const auto* t = job.jobType.get<model::JobTypeTake>()) {
                return live.take && t->takePeek.id == live.id ? feeds::RowFit::same : feeds::RowFit::remake;
            }
            return feeds::RowFit::remake;
        };
        // The card's render or take loads once built, and from the network
        // when it is older than the job cards' limits once more than half in sight.
        hooks.load = [](JobRow& live) {
            if (live.render) {
                live.render->load(entity::Websockets{.feedDataSource = entity::FeedDataSource::network,
                                                     .peekUpdatedAt = live.updatedAt});
            } else if (live.take) {
                live.take->load(entity::Websockets{.feedDataSource = live.source, .peekUpdatedAt = live.updatedAt});
            }
        };
        hooks.eager = [](JobRow& live) {
            if (live.render) {
                live.render->load(eager(entity::FeedDataSource::network, live.updatedAt));
            } else if (live.take) {
                live.take->load(eager(live.source, live.updatedAt));
            }
        };
        rows = std::make_unique<Rows>(view, feed->model(), std::move(hooks));
    }

    static entity::NetworkFirstWebsocketEager eager(entity::FeedDataSource source, core::Instant updatedAt)
    {
        return entity::NetworkFirstWebsocketEager{
            .feedDataSource = source, .peekUpdatedAt = updatedAt, .minTimeSinceLoad = 30s, .maxCacheAge = 120s};
    }

    void removeLater(const std::string& uid)
    {
        auto clock = container->read(core::clockProvider);
        core::AliveGuard alive = aliveToken.guard();
        auto run = [](std::shared_ptr<core::Clock> clock,
                      core::AliveGuard alive,
                      Impl* self,
                      std::string uid) -> QCoro::Task<void> {
            co_await clock->delay(1s);
            if (!alive) {
                co_return;
            }
            self->feedDeleteUid(uid);
        };
        core::spawn(run(std::move(clock), std::move(alive), this, uid), "removing a finished job", logger);
    }

    // Out of the feed now, and out of its cached page so a cached read does
    // not bring it back.
    void feedDeleteUid(const std::string& uid) { feeds::feedDelete(*container, *notifier, {uid}, logger); }

    // A card's menu: the render menu of a loaded render, the take menu of a
    // followed take; none for a card still loading.
    void showMenu(const QModelIndex& index, QPoint globalPos)
    {
        if (hasRenderMenu(index)) {
            showRenderMenu(index, globalPos);
        } else {
            showTakeMenu(index, globalPos);
        }
    }

    const model::Render* loadedRender(const QModelIndex& index) const
    {
        const model::Job job = jobOf(*feed->model().recordAt(index.row()).item);
        const JobRow* live = Rows::of(index);
        const media::RenderState* state = job.jobType.get<model::JobTypeRender>() && live ? live->renderState()
                                                                                          : nullptr;
        const auto* synced = state ? state->synced() : nullptr;
        return synced ? &synced->data : nullptr;
    }
    bool hasRenderMenu(const QModelIndex& index) const { return loadedRender(index) != nullptr; }

    // A render card's menu: the render menu for that one render, whose
    // deletion, once the service confirmed it, takes the card out of the feed.
    void showRenderMenu(const QModelIndex& index, QPoint globalPos)
    {
        const model::Render* render = loadedRender(index);
        if (render == nullptr) {
            return;
        }
        if (menu) {
            menu->close();
        }
        const std::string rowUid = feeds::rowUid(*feed->model().recordAt(index.row()).item);
        const std::string renderUid = render->uid;
        const core::AliveGuard alive = aliveToken.guard();
        menu = getRenderMenu(*render,
                             column,
                             *container,
                             {renderUid},
                             [this, alive, rowUid, renderUid](const std::set<std::string>& deleted) {
                                 if (alive && deleted.contains(renderUid)) {
                                     feedDeleteUid(rowUid);
                                 }
                             });
        menu->popup(globalPos);
    }

    // A take card's menu: the take menu for that one take, whose deletion,
    // once the service confirmed it, takes the card out of the feed.
    void showTakeMenu(const QModelIndex& index, QPoint globalPos)
    {
        const Record& record = feed->model().recordAt(index.row());
        const model::Job job = jobOf(*record.item);
        const auto* t = job.jobType.get<model::JobTypeTake>();
        const JobRow* live = Rows::of(index);
        const media::TakeState* state = t && live ? live->takeState() : nullptr;
        if (!state) {
            return;
        }
        if (menu) {
            menu->close();
        }
        const std::string rowUid = feeds::rowUid(*record.item);
        const std::string takeUid = t->takeUid;
        const core::AliveGuard alive = aliveToken.guard();
        menu = getTakeMenu(
            *container, {takeUid}, t->takePeek, *state, column, [this, alive, rowUid, takeUid](QWidget* dialog) {
                if (!alive) {
                    return;
                }
                core::spawn(batchDelete(
                                *container,
                                {takeUid},
                                [this, alive, rowUid, takeUid](const std::set<std::string>& deleted) {
                                    if (alive && deleted.contains(takeUid)) {
                                        feedDeleteUid(rowUid);
                                    }
                                },
                                dialog),
                            "batch delete of a take job",
                            logger);
            });
        menu->popup(globalPos);
    }

    // A changed set of processing jobs asks the feed again from page 0.
    void onProcessingJobs(const media::ProcessingJobState& next)
    {
        const std::optional<media::ProcessingJobState> previous = lastJobs;
        lastJobs = next;
        const auto* before = previous ? previous->as<media::ProcessingJobSynced>() : nullptr;
        const auto* after = next.as<media::ProcessingJobSynced>();
        if (!before || !after) {
            return;
        }
        const auto keys = [](const std::vector<model::Job>& jobs) {
            std::set<std::string> out;
            for (const auto& j : jobs) {
                out.insert(j.toString());
            }
            return out;
        };
        if (keys(before->processingJobs) != keys(after->processingJobs)) {
            core::spawn(notifier->refresh(feeds::kJobsFeed.pageSize), "refreshing the jobs feed", logger);
        }
    }

    ProcessingJobsColumn* column;
    core::ProviderContainer* container;
    std::unique_ptr<JobsFeedNotifier> notifier;
    std::unique_ptr<Feed> feed;
    Painter painter;
    feeds::InfiniteScrollPagedBuilder* view = nullptr;
    std::unique_ptr<Rows> rows;
    QPointer<feeds::PaintedRowsAccessible> accessible;
    core::Watch<media::ProcessingTakeStateController> processing;
    std::optional<media::ProcessingJobState> lastJobs;
    QPointer<QMenu> menu;
    core::AliveToken aliveToken;
};

ProcessingJobsColumn::ProcessingJobsColumn(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Impl>(this, container))
{
    logger.fine("building ProcessingJobsColumn");
    setObjectName(QStringLiteral("ProcessingJobsColumn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("CLOUD JOBS"), header);
    title->setFont(theme::font(theme::TextStyle::labelLarge));
    headerRow->addWidget(title);
    headerRow->addStretch();
    auto* close = new QPushButton(header);
    close->setObjectName(QStringLiteral("closeJobs"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFlat(true);
    close->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::kDark.onSurface), devicePixelRatioF())));
    connect(close, &QPushButton::clicked, this, &ProcessingJobsColumn::closeRequested);
    headerRow->addWidget(close);
    column->addWidget(header);

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(glyphPixmap(Glyph::cube, 48, muted(), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    auto* emptyTitle = new QLabel(QStringLiteral("No Cloud Jobs"), empty);
    emptyTitle->setFont(theme::font(theme::TextStyle::titleMedium));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto* emptyText = new QLabel(QStringLiteral("Your cloud jobs will appear here."), empty);
    emptyText->setWordWrap(true);
    emptyText->setFixedWidth(200);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();

    feeds::FeedViewOptions options;
    options.pageSize = feeds::kJobsFeed.pageSize;
    options.label = QString::fromLatin1(feeds::kJobsFeed.label);
    options.emptyView = empty;
    options.clock = container.read(core::clockProvider).get();
    d->view = new feeds::InfiniteScrollPagedBuilder(*d->feed, d->painter, options, this);
    column->addWidget(d->view, 1);

    if (auto* list = qobject_cast<QListView*>(d->view->rowsView())) {
        // Render and take cards differ in height, and a job of an unknown
        // kind has none: the rows cannot share one size.
        list->setUniformItemSizes(false);
    }
    if (QAbstractItemView* rows = d->view->rowsView()) {
        d->bind(*rows);
        rows->setAccessibleName(QStringLiteral("Cloud Jobs"));
        d->accessible = feeds::PaintedRowsAccessible::expose(*rows, d->painter);
    }
    d->processing = container.listen(
        media::processingTakeStateProvider,
        [this](const media::ProcessingJobState& s) { d->onProcessingJobs(s); },
        core::Subscribe::withCurrent);
}

ProcessingJobsColumn::~ProcessingJobsColumn()
{
    // The cards' holders go before the view whose rows they bind.
    d->rows.reset();
}

feeds::InfiniteScrollPagedBuilder* ProcessingJobsColumn::feedView() const
{
    return d->view;
}

QMenu* ProcessingJobsColumn::openMenu() const
{
    return d->menu.data();
}

QRect ProcessingJobsColumn::menuIconRect(int row) const
{
    QAbstractItemView* rows = d->view->rowsView();
    const QModelIndex index = d->feed->model().index(row);
    if (rows == nullptr || !index.isValid() || !d->hasRenderMenu(index)) {
        return {};
    }
    return moreIconRect(rows->visualRect(index));
}

std::vector<std::string> ProcessingJobsColumn::rowUids() const
{
    std::vector<std::string> out;
    auto& model = d->feed->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        out.push_back(model.keyAt(row));
    }
    return out;
}

} // namespace qh::ui
