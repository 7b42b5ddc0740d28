/*
 * Finds out whether a job card has a menu and opens it by handing a single uid to the render or
 * take menu. A loaded render is tried first, then a followed take. Deletions are reported by
 * render or take uid while the caller knows its cards by row uid, so the callbacks made here
 * translate one into the other.
 */
#include "ui/screens/jobs/job_card_menu.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/screens/scenes/renders/render_menu.h"
#include "ui/screens/takes/take_menu.h"

#include <QMenu>
#include <QPointer>

#include <set>
#include <utility>

QH_LOGGER("processing_jobs_column");

namespace qh::ui {

namespace {

// Null both for a card that follows no render and for one whose render is not synced yet.
const model::Render* loadedRender(const JobCardHolder& card)
{
    const auto* synced = card.render ? card.render->state().synced() : nullptr;
    return synced != nullptr ? &synced->data : nullptr;
}

} // namespace

// These conditions mirror the branches of openJobCardMenu and must change together with them, or a
// card would offer a menu that does not open. A take only has to be followed here, not loaded.
bool jobCardHasMenu(const JobsFeedRecord& record, const JobCardHolder& card)
{
    if (loadedRender(card) != nullptr) {
        return true;
    }
    return card.take && jobOf(*record.item).jobType.get<model::JobTypeTake>() != nullptr;
}

QMenu* openJobCardMenu(core::ProviderContainer& container, QWidget* context, const JobsFeedRecord& record,
                       const JobCardHolder& card, QPoint globalPos, core::AliveGuard alive,
                       std::function<void(const std::string& rowUid)> deleted)
{
    // The uids are copied into strings because the callbacks run after this function has returned,
    // when the record and the card may have changed.
    const std::string rowUid = feeds::rowUid(*record.item);
    if (const model::Render* render = loadedRender(card)) {
        const std::string renderUid = render->uid;
        QMenu* menu = getRenderMenu(*render,
                                    context,
                                    container,
                                    {renderUid},
                                    [alive, deleted, rowUid, renderUid](const std::set<std::string>& gone) {
                                        // The row is reported only if the set of deleted uids
                                        // really contains this render.
                                        if (alive && gone.contains(renderUid)) {
                                            deleted(rowUid);
                                        }
                                    });
        // Unlike exec, popup returns at once, so the caller receives the menu while it is still
        // open.
        menu->popup(globalPos);
        return menu;
    }
    // The local copy keeps alive what t points to until the function returns; the callbacks take
    // only the uid from it.
    const model::Job job = jobOf(*record.item);
    const auto* t = job.jobType.get<model::JobTypeTake>();
    if (t == nullptr || !card.take) {
        return nullptr;
    }
    const std::string takeUid = t->takeUid;
    // The callback holds this plain pointer, so the container must outlive the menu and the
    // deletion started from it.
    core::ProviderContainer* c = &container;
    QMenu* menu = getTakeMenu(container,
                              {takeUid},
                              t->takePeek,
                              card.take->state(),
                              context,
                              [c, alive, deleted, rowUid, takeUid](QWidget* dialog) {
                                  if (!alive) {
                                      return;
                                  }
                                  core::spawn(batchDelete(
                                                  *c,
                                                  {takeUid},
                                                  [alive, deleted, rowUid, takeUid](const std::set<std::string>& gone) {
                                                      // Tested a second time because the owner can go away
                                                      // while the deletion is under way.
                                                      if (alive && gone.contains(takeUid)) {
                                                          deleted(rowUid);
                                                      }
                                                  },
                                                  dialog),
                                              "batch delete of a take job",
                                              logger);
                              });
    menu->popup(globalPos);
    return menu;
}

} // namespace qh::ui
