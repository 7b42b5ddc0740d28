/*
 * Ties the rows of the jobs feed to live render and take state, and turns that state into what a
 * card paints and what assistive technology reads. The row layer drives it through hooks: one
 * makes a holder that listens to the row's entity, one decides whether a holder still fits its
 * row, two start loads and one computes the look. The listeners keep the last state in the holder,
 * so a change can be compared with the state before it and a finished or deleted job reported. The
 * look functions depend on the state alone and accept null for an entity not followed yet.
 */
#include "ui/screens/jobs/job_card_rows.h"

#include "core/logger.h"
#include "core/redact.h"
#include "ui/feeds/feed_row_fields.h"

#include <QStringList>

#include <utility>

QH_LOGGER("processing_jobs_column");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// The job cards' eager load: their own limits.
entity::NetworkFirstWebsocketEager eagerLoad(entity::FeedDataSource source, core::Instant updatedAt)
{
    // Both branches of the eager hook share these limits, so renders and takes are held to the
    // same 30 seconds since a load and 120 seconds of cache age.
    return entity::NetworkFirstWebsocketEager{
        .feedDataSource = source, .peekUpdatedAt = updatedAt, .minTimeSinceLoad = 30s, .maxCacheAge = 120s};
}

} // namespace

// Callers need no error path: a row that throws while being read becomes a job of unknown type,
// for which `make` returns no holder and `fit` asks for a remake.
model::Job jobOf(const core::Json& row)
{
    try {
        return model::Job::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable job row: " + core::redactSecrets(std::string(e.what())));
        return model::Job{model::JobType(model::JobTypeUnknown{})};
    }
}

// Finishing is a transition: processing to default counts, default to default does not. Deletion
// is judged from the new status alone, so a further change of a take already deleted reports it
// again.
bool takeJobLeaves(const model::Take& before, const model::Take& after)
{
    using namespace model;
    const bool finished = !before.status.get<TakeStatusDefault>() && after.status.get<TakeStatusDefault>();
    return finished || after.status.get<TakeStatusDeleted>() || after.status.get<TakeStatusPendingDelete>();
}

// A failed or cancelled render does not leave on this test, so its card stays and can show the
// outcome.
bool renderJobLeaves(const model::Render& before, const model::Render& after)
{
    using namespace model;
    const bool finished = !before.status.get<RenderStatusDefault>() && after.status.get<RenderStatusDefault>();
    return finished || after.status.get<RenderStatusDeleted>();
}

RenderCardTexts renderCardTexts(const model::Render* render)
{
    RenderCardTexts t;
    if (render == nullptr) {
        // The placeholders keep the shape of a loaded card, two chips and four values, while the
        // titles and the progress block stay empty.
        t.chips = {QStringLiteral("-"), QStringLiteral("-")};
        t.values = {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("Standard")};
        return t;
    }
    t.title = qs(render->sceneName);
    t.subtitle = qs("Take " + std::to_string(render->takeSequenceNumber));
    // Chips are drawn from the right, so the version, pushed first, ends up rightmost: V3, 1080p,
    // Multi-pass is seen as Multi-pass, 1080p, V3.
    t.chips.push_back(qs("V" + std::to_string(render->composableVersionContentVersion)));
    t.chips.push_back(qs(resolutionChipText(render->rendererSettings.renderResolution)));
    if (render->rendererSettings.renderFrameFileFormat == model::RendererFrameFileFormat::openExrMultiplayer) {
        t.chips.push_back(QStringLiteral("Multi-pass"));
    }
    t.block = renderProgressBlock(*render);
    // The order must match `kRenderTableLabels`, because `jobCardRowInfo` pairs labels and values
    // by index.
    t.values = {qs(renderStatusMessage(*render)),
                qs(renderTypeText(render->renderType)),
                qs(creditsText(render->flowConsumed)),
                QStringLiteral("Standard")};
    return t;
}

QString takeJobTitle(const model::Take& take)
{
    return qs(take.takeName() + " \u2022 " + take.sceneName);
}

JobCardLook renderJobLook(const media::RenderState* state)
{
    const auto* synced = state != nullptr ? state->synced() : nullptr;
    JobCardLook look;
    look.kind = JobCardLook::Kind::render;
    look.synced = synced != nullptr;
    look.render = renderCardTexts(synced ? &synced->data : nullptr);
    // Without a synced render this stays false, so a loading card never carries the error mark.
    look.failed = synced != nullptr && synced->data.status.get<model::RenderStatusFailed>() != nullptr;
    // A loaded render has its menu, behind the painted "more" icon.
    look.menu = synced != nullptr;
    return look;
}

// Unlike a render, a take offers its menu before its data is synced; being followed is enough.
JobCardLook takeJobLook(const media::TakeState* state)
{
    const auto* synced = state != nullptr ? state->synced() : nullptr;
    JobCardLook look;
    look.kind = JobCardLook::Kind::take;
    look.synced = synced != nullptr;
    if (synced != nullptr) {
        look.takeTitle = takeJobTitle(synced->data);
        look.takeDetail = qs(takeDetailLine(synced->data));
    }
    // A followed take has its menu, on a right-click.
    look.menu = state != nullptr;
    return look;
}

feeds::PaintedRowInfo jobCardRowInfo(const JobCardLook& look)
{
    feeds::PaintedRowInfo info;
    info.menu = look.menu;
    if (look.kind == JobCardLook::Kind::take) {
        if (look.synced) {
            info.name = look.takeTitle;
            info.description = look.takeDetail;
        } else {
            info.name = QStringLiteral("Take");
            info.busy = true;
        }
        return info;
    }
    if (!look.synced) {
        // Still loading: the card shows placeholder bars.
        info.name = QStringLiteral("Render");
        info.busy = true;
        return info;
    }
    const RenderCardTexts& t = look.render;
    info.name = t.title + QStringLiteral(", ") + t.subtitle;
    QStringList parts;
    // The chips are stored right to left, so walking them backwards gives the order in which the
    // eye reads them.
    for (auto it = t.chips.rbegin(); it != t.chips.rend(); ++it) {
        parts << *it;
    }
    if (t.block.kind == RenderProgressBlock::Kind::bar) {
        // Either side of a bar may be blank, as both are while stabilizing; skipping blanks avoids
        // stray commas in the joined text.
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
    // A video render at 50 of 200 frames might read "1080p, V3, 50/200 Frames, 25%, STATUS:
    // Rendering, TYPE: Video, CREDITS: 12, PRIORITY: Standard".
    info.description = parts.join(QStringLiteral(", "));
    return info;
}

// `make` sets one of the two watches, so testing the render first is enough to tell the kinds
// apart. With neither set, the result is a loading take card without a menu.
JobCardLook JobCardHolder::look() const
{
    if (render) {
        return renderJobLook(&render->state());
    }
    return takeJobLook(take ? &take->state() : nullptr);
}

JobCardRows::Hooks jobCardHooks(core::ProviderContainer& container, const feeds::FeedListModel<feeds::FeedRow>& model,
                                std::function<void(const std::string& uid)> changed,
                                std::function<void(const std::string& uid)> leaves)
{
    // The hooks keep references to the container and the model, so both must outlive them; the two
    // callbacks are copied into each listener.
    JobCardRows::Hooks hooks;
    hooks.make = [&container, &model, changed, leaves](int row, const std::string&) -> std::unique_ptr<JobCardHolder> {
        const JobsFeedRecord& record = model.recordAt(row);
        const model::Job job = jobOf(*record.item);
        auto live = std::make_unique<JobCardHolder>();
        live->uid = feeds::rowUid(*record.item);
        // The listeners hold this raw address. The holder lives on the heap, so handing its
        // `unique_ptr` to the row layer does not move it.
        JobCardHolder* self = live.get();
        if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
            // Render cards always ask as for a network page.
            live->id = r->renderPeek.id;
            live->updatedAt = r->renderPeek.updatedAt;
            live->render = container.listen(media::renderStateControllerProvider,
                                            live->id,
                                            [self, changed, leaves](const media::RenderState& next) {
                                                const std::optional<media::RenderState> previous = std::exchange(
                                                    self->lastRender, next);
                                                // The uid is copied before the callbacks, since they
                                                // may lead to this holder being dropped; nothing
                                                // below reads `self` again.
                                                const std::string uid = self->uid;
                                                // Both states must be synced. The first load of a
                                                // render that had already finished is therefore not
                                                // taken for a finish.
                                                if (previous && previous->synced() && next.synced()
                                                    && renderJobLeaves(previous->synced()->data, next.synced()->data)) {
                                                    leaves(uid);
                                                }
                                                changed(uid);
                                            });
            // Seeding the last state gives the first change something to compare with; otherwise a
            // finish arriving as the first change would go unnoticed.
            live->lastRender = live->render->state();
        } else if (const auto* t = job.jobType.get<model::JobTypeTake>()) {
            live->id = t->takePeek.id;
            live->updatedAt = t->takePeek.updatedAt;
            // A take loads from the source its feed record came from, while a render keeps the
            // holder's default, the network.
            live->source = feeds::itemFeedSourceOf(record.dataSource);
            live->take = container.listen(
                media::takeStateControllerProvider, live->id, [self, changed, leaves](const media::TakeState& next) {
                    const std::optional<media::TakeState> previous = std::exchange(self->lastTake, next);
                    const std::string uid = self->uid;
                    if (previous && previous->synced() && next.synced()
                        && takeJobLeaves(previous->synced()->data, next.synced()->data)) {
                        leaves(uid);
                    }
                    changed(uid);
                });
            live->lastTake = live->take->state();
        } else {
            return nullptr;
        }
        return live;
    };
    // The holder is kept while the row still names the same entity of the same kind, which
    // preserves its loaded state and its listener. Another id, a switch between render and take,
    // or an unreadable row calls for a new one.
    hooks.fit = [&model](JobCardHolder& live, int row) {
        const model::Job job = jobOf(*model.recordAt(row).item);
        if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
            return live.render && r->renderPeek.id == live.id ? feeds::RowFit::same : feeds::RowFit::remake;
        }
        if (const auto* t = job.jobType.get<model::JobTypeTake>()) {
            return live.take && t->takePeek.id == live.id ? feeds::RowFit::same : feeds::RowFit::remake;
        }
        return feeds::RowFit::remake;
    };
    // The card's render or take loads once built, and from the network when
    // it is older than the job cards' limits once more than half in sight.
    hooks.load = [](JobCardHolder& live) {
        if (live.render) {
            live.render->load(
                entity::Websockets{.feedDataSource = entity::FeedDataSource::network, .peekUpdatedAt = live.updatedAt});
        } else if (live.take) {
            live.take->load(entity::Websockets{.feedDataSource = live.source, .peekUpdatedAt = live.updatedAt});
        }
    };
    hooks.eager = [](JobCardHolder& live) {
        if (live.render) {
            live.render->load(eagerLoad(entity::FeedDataSource::network, live.updatedAt));
        } else if (live.take) {
            live.take->load(eagerLoad(live.source, live.updatedAt));
        }
    };
    hooks.look = [](const JobCardHolder& live) { return live.look(); };
    return hooks;
}

} // namespace qh::ui
