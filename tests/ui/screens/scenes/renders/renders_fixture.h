#pragma once
// The composed app against a local service that serves a stream for its
// video renders, with the scene's Renders tab reached as a user reaches it:
// the Scenes tab, the scene, the "Renders" tab.

#include "scenes_fixture.h"

#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/screens/scenes/renders/render_view.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace qh::ui::test {

// The demo scene's still and video renders.
inline constexpr const char* kStill = "r-demo-still";
inline constexpr const char* kVideo = "r-demo-video";

class RendersFixture : public ScenesFixture {
protected:
    static constexpr const char* kScene = "c-demo-blender-scene";
    static constexpr std::size_t kCompleted = 5; // the scene's completed stills and videos at the start

    // The service reads the stream folder's playlist only; the players of
    // these tests play nothing.
    localservice::ServiceOptions serviceOptions() const override
    {
        localservice::ServiceOptions options = ScenesFixture::serviceOptions();
        QDir().mkpath(streams.filePath(QStringLiteral("hls")));
        QFile playlist(streams.filePath(QStringLiteral("hls/master.m3u8")));
        if (playlist.open(QIODevice::WriteOnly)) {
            playlist.write("#EXTM3U\n#EXT-X-ENDLIST\n");
        }
        options.streamDir = streams.filePath(QStringLiteral("hls"));
        return options;
    }

    // With `tab` on screen: opens the demo scene and its Renders tab.
    RenderView* openRendersTab()
    {
        if (!rowsShown(3)) {
            return nullptr;
        }
        tab->openScene(root().painter().rowPeek(indexOf(kScene)));
        detail = qobject_cast<SceneDetail*>(tab->top());
        if (detail == nullptr || !waitUntil([&] { return detail->versioned() != nullptr; }, 15s)) {
            return nullptr;
        }
        QTest::mouseClick(detail->versioned()->tabBar()->tab(1), Qt::LeftButton);
        settle(300ms);
        return detail->findChild<RenderView*>();
    }
    static QAbstractItemView& cardsOf(RenderView* renders) { return *renders->view().rowsView(); }
    static bool cardsShown(RenderView* renders, std::size_t count)
    {
        return waitUntil([&] {
            return renders->view().shown() == feeds::InfiniteScrollPagedBuilder::Shown::rows
                   && static_cast<std::size_t>(cardsOf(renders).model()->rowCount()) == count;
        });
    }
    static QModelIndex cardIndex(RenderView* renders, const std::string& uid)
    {
        const auto* model = cardsOf(renders).model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex i = model->index(r, 0);
            if (i.data(feeds::FeedModelBase::KeyRole).toString().toStdString() == uid) {
                return i;
            }
        }
        return {};
    }
    // The card's render once its holder is synced and its preview shown.
    static const model::Render* readyCard(RenderView* renders, const std::string& uid)
    {
        const auto* s = renders->rows().state(uid);
        return s && s->synced() && renders->rows().hasPreview(uid) ? &s->synced()->data : nullptr;
    }
    static void clickCard(RenderView* renders, const std::string& uid)
    {
        QTest::mouseClick(cardsOf(renders).viewport(),
                          Qt::LeftButton,
                          {},
                          cardsOf(renders).visualRect(cardIndex(renders, uid)).center());
    }

    QTemporaryDir streams;
    SceneDetail* detail = nullptr;
};

} // namespace qh::ui::test
