#pragma once
// The cloud jobs of the end drawer: a pinned "CLOUD JOBS" header over the
// jobs feed (processing, failed and cancelled jobs), one painted card per
// job. A card in sight (or within the live rows' margin) reads its render or
// take from that entity's holder, so it follows live updates; a job whose
// entity finishes (or is deleted) leaves the list a second later, together
// with its row in the cached page. The feed is fetched again whenever the
// set of processing jobs changes. A loaded render's card offers the render
// menu behind its "more" icon; a take's card offers the take menu.

#include "core/provider.h"

#include <QWidget>

class QMenu;

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qh::ui::feeds {
class InfiniteScrollPagedBuilder;
}

namespace qh::ui {

class ProcessingJobsColumn final : public QWidget {
    Q_OBJECT
public:
    ProcessingJobsColumn(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~ProcessingJobsColumn() override;

    feeds::InfiniteScrollPagedBuilder* feedView() const;
    // The menu a card opened (a take's, or a loaded render's), while it is open.
    QMenu* openMenu() const;
    // Where the row's card paints its "more" icon (the rows' viewport
    // coordinates); empty for a card without one.
    QRect menuIconRect(int row) const;
    // The uids of the rows the list shows now, unknown jobs included.
    std::vector<std::string> rowUids() const;

Q_SIGNALS:
    // The header's close button: the drawer closes.
    void closeRequested();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qh::ui
