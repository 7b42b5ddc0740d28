#pragma once
// The rows of the cloud jobs column: while a card is bound, the holder of its
// render or its take (`JobCardHolder`), the look its painter paints
// (`JobCardLook`, computed from the holder's state on every change) and the
// job cards' own loads, for the feed's row layer.

#include "core/provider.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "model/job.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/screens/jobs/job_card_texts.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::ui {

using JobsFeedRecord = feeds::JobsFeedNotifier::Record;

// The job of a feed row; an unreadable row is a job of an unknown kind.
model::Job jobOf(const core::Json& row);

// Whether a job leaves the feed on this change of its take or its render:
// it finished (any other status to default), or is going away.
bool takeJobLeaves(const model::Take& before, const model::Take& after);
bool renderJobLeaves(const model::Render& before, const model::Render& after);

// What a render card reads, in painted order; placeholders ("-") for none.
struct RenderCardTexts {
    QString title;
    QString subtitle;
    std::vector<QString> chips; // right to left, as they are drawn
    RenderProgressBlock block;
    std::array<QString, 4> values;
    bool operator==(const RenderCardTexts&) const = default;
};
inline constexpr std::array<const char*, 4> kRenderTableLabels = {"STATUS:", "TYPE:", "CREDITS:", "PRIORITY:"};
RenderCardTexts renderCardTexts(const model::Render* render);

// "<take name> • <scene name>"
QString takeJobTitle(const model::Take& take);

// What a job card shows.
struct JobCardLook {
    enum class Kind { unknown, render, take };
    Kind kind = Kind::unknown;
    // The card's entity is synced: texts instead of placeholder bars.
    bool synced = false;
    // A render card's texts, and whether its status cell shows the error icon.
    RenderCardTexts render;
    bool failed = false;
    // A take card's two lines.
    QString takeTitle;
    QString takeDetail;
    // The card has its menu: a loaded render, a followed take.
    bool menu = false;
    bool operator==(const JobCardLook&) const = default;
};

// The look of a card of this kind whose entity is in this state (none: not followed yet).
JobCardLook renderJobLook(const media::RenderState* state);
JobCardLook takeJobLook(const media::TakeState* state);

// The card as assistive technology reads it: named by its title lines,
// described by the rest of what it reads; a card still loading is busy and
// named by its kind.
feeds::PaintedRowInfo jobCardRowInfo(const JobCardLook& look);

// The live part of a bound card: the holder of its render or its take.
struct JobCardHolder {
    std::string uid;
    std::int64_t id = 0;
    core::Instant updatedAt{};
    entity::FeedDataSource source = entity::FeedDataSource::network;
    core::Watch<media::RenderStateController> render;
    std::optional<media::RenderState> lastRender;
    core::Watch<media::TakeStateController> take;
    std::optional<media::TakeState> lastTake;

    JobCardLook look() const;
};

using JobCardRows = feeds::LiveRows<JobCardHolder, JobCardLook>;

// The row layer's hooks for the jobs feed's model. A card is made for a
// render or a take job (none for a job of another kind); `changed` tells of
// a holder's change, `leaves` of a job whose entity finished or went away.
JobCardRows::Hooks jobCardHooks(core::ProviderContainer& container, const feeds::FeedListModel<feeds::FeedRow>& model,
                                std::function<void(const std::string& uid)> changed,
                                std::function<void(const std::string& uid)> leaves);

} // namespace qh::ui
