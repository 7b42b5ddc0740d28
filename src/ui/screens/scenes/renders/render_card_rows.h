#pragma once
// The rows of the renders view: while a card is bound (in sight or within the
// live rows' margin), the holder of its render and the decoded preview of a
// completed render (`RenderCardHolder`), the look its painter paints
// (`RenderCardLook`, read again on every change) and the render cards' loads
// (a channel load once bound, network first once more than half of the card
// is in sight). The renders view holds the rows.

#include "core/provider.h"
#include "media/render_state.h"
#include "model/render.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractItemView;

namespace qh::media {
class RenderStateController;
}

namespace qh::ui {

using RenderFeedRecord = feeds::RenderFeedNotifier::Record;

// The feed row as a peek; none for a row the service sent malformed.
std::optional<model::RenderPeek> renderPeekOf(const core::Json& row);

// What a render card shows.
struct RenderCardLook {
    // The render is synced: the card instead of its shimmer.
    bool synced = false;
    QString title;
    QStringList chips;
    // The completed render's thumbnail once decoded; null shows the plate.
    QImage preview;
    // A video's duration over the preview.
    std::optional<QString> badge;
};
// The look of a card of this peek whose render is in this state, with the
// preview decoded so far (null for none).
RenderCardLook renderCardLook(const media::RenderState& state, const model::RenderPeek& peek, const QImage& preview);

// The live part of a bound card.
struct RenderCardHolder {
    RenderFeedRecord record;
    model::RenderPeek peek;
    core::Watch<media::RenderStateController> holder;
    std::optional<media::RenderState> last;
    QImage preview;
    bool previewAsked = false;

    RenderCardLook look() const;
};

class RenderCardRows final {
public:
    using Rows = feeds::LiveRows<RenderCardHolder, RenderCardLook>;

    // The view and the model must outlive the rows.
    RenderCardRows(core::ProviderContainer& container, QAbstractItemView& view,
                   feeds::FeedListModel<feeds::FeedRow>& model);
    ~RenderCardRows();

    Rows& live() const { return *m_rows; }
    // Of a bound card; none for a card out of the live margin.
    const media::RenderState* state(const std::string& uid) const;
    bool hasPreview(const std::string& uid) const;

    // Every state change of a bound card's render (previous, next).
    std::function<void(const RenderFeedRecord& record, const media::RenderState& previous,
                       const media::RenderState& next)>
        onStateChange;

private:
    std::unique_ptr<RenderCardHolder> makeRow(int row);
    void loadPreview(RenderCardHolder& card);

    core::ProviderContainer& m_container;
    feeds::FeedListModel<feeds::FeedRow>& m_model;
    QPointer<QWidget> m_viewport;
    std::unique_ptr<Rows> m_rows;
    core::AliveToken m_alive;
};

} // namespace qh::ui
