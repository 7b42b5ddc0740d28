// A render ordered in the app, followed through the composed app against the
// local service: the render dialog's order, the job appearing in the cloud
// jobs column and showing each stage the service moves the render to (its
// frames counting up), the job leaving the column once the render is done,
// and the scene's Renders tab refreshing on the grown completed take count
// and listing the new render. The service moves the render on only when the
// test asks it to, so every stage is looked at whatever the machine's speed.

#include "renders_fixture.h"

#include "backend/rest/service_clients.h"
#include "core/remote_config_getters.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "model/composable_version.h"
#include "ui/dialogs/render_dialog.h"
#include "ui/screens/jobs/job_card_texts.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/widgets/dialog_button.h"

#include <QElapsedTimer>
#include <QHBoxLayout>

#include <map>

namespace qh::ui::test {
namespace {

constexpr std::int64_t kVideoTake = 301;

// One token a frame, whatever the choices.
class FlatEstimate final : public core::RemoteConfigGetters {
public:
    double getDouble(std::string_view key) const override
    {
        static const std::map<std::string, double, std::less<>> values = {
            {"render_time_estimate_slope", 0},
            {"render_time_estimate_intercept", 1},
            {"render_time_per_token", 1},
            {"render_time_still_multiplier", 1},
            {"render_resolution_720_multiplier", 1},
            {"render_resolution_1080_multiplier", 1},
            {"render_resolution_2k_multiplier", 1},
            {"render_resolution_4k_multiplier", 1},
            {"render_frame_file_format_png_multiplier", 1},
            {"render_frame_file_format_open_exr_multilayer_multiplier", 1}};
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
    std::int64_t getInt(std::string_view key) const override { return static_cast<std::int64_t>(getDouble(key)); }
    std::string getString(std::string_view) const override { return {}; }
};

class OrderedRender : public RendersFixture {
protected:
    void SetUp() override
    {
        RendersFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        container.overrideWith(
            renderEstimateConfigProvider,
            [](core::Ref&) -> std::unique_ptr<core::RemoteConfigGetters> { return std::make_unique<FlatEstimate>(); });
        tracker = container.watch(media::processingTakeStateProvider);
    }
    void TearDown() override
    {
        settle(1s); // the loads the last cards started end while their holders exist
        // The header's jobs indicator shows a new job for 5 s on the real
        // clock: that wait ends before its coroutine's world goes.
        if (jobSeen.isValid() && jobSeen.elapsed() < 6000) {
            settle(std::chrono::milliseconds(6000 - jobSeen.elapsed()));
        }
        newRender = {};
        tracker = {};
        delete column;
        column = nullptr;
        tab = nullptr; // a child of the split, which goes with it
        delete split;
        split = nullptr;
        RendersFixture::TearDown();
    }

    // The Scenes tab beside the jobs column, as the main window shows them
    // with its end drawer open.
    void openTabAndColumn()
    {
        split = new QWidget(pages);
        auto* row = new QHBoxLayout(split);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        tab = new ScenesTab(container, split);
        row->addWidget(tab, 1);
        column = new ProcessingJobsColumn(container, split);
        column->setFixedWidth(420);
        row->addWidget(column);
        pages->addWidget(split);
        pages->setCurrentWidget(split);
    }
    // The render job of the tracker that is not one of the seed's.
    std::optional<model::JobTypeRender> orderedJob()
    {
        const auto* synced = tracker->state().as<media::ProcessingJobSynced>();
        if (synced == nullptr) {
            return std::nullopt;
        }
        for (const model::Job& job : synced->processingJobs) {
            if (const auto* r = job.jobType.get<model::JobTypeRender>(); r && r->renderUid != "r-demo-rendering") {
                return *r;
            }
        }
        return std::nullopt;
    }
    // The new render as its card in the column reads it (the same holder).
    const model::Render* shownRender()
    {
        const auto* synced = newRender->state().synced();
        return synced ? &synced->data : nullptr;
    }
    // Moves the render on by one stage and waits until the column's card shows it.
    void step(const std::function<bool(const model::Render&)>& shows, const char* what)
    {
        SCOPED_TRACE(what);
        const core::Json answer = service->client().send(QStringLiteral("/_test/step-render"), {{"id", renderId}});
        ASSERT_TRUE(answer.contains("status")) << answer.dump();
        ASSERT_TRUE(waitUntil([&] { return shownRender() && shows(*shownRender()); }))
            << (shownRender() ? shownRender()->status.toString() : std::string("not synced"));
    }

    int renderFeedPages()
    {
        int n = 0;
        for (const auto& r : service->client().requests()) {
            n += r.value("operation", std::string()) == "GetRenderFeedPeek";
        }
        return n;
    }

    QWidget* split = nullptr;
    ProcessingJobsColumn* column = nullptr;
    core::Watch<media::ProcessingTakeStateController> tracker;
    core::Watch<media::RenderStateController> newRender;
    std::int64_t renderId = 0;
    QElapsedTimer jobSeen;
};

TEST_F(OrderedRender, AnOrderMovesThroughTheJobsColumnAndLandsInTheRendersTab)
{
    openTabAndColumn();
    RenderView* renders = openRendersTab();
    ASSERT_NE(renders, nullptr);
    ASSERT_TRUE(cardsShown(renders, kCompleted));
    const auto seededJobs = [&] {
        return column->rowUids().size() == 2;
    }; // the rendering render and the processing take
    ASSERT_TRUE(waitUntil(seededJobs)) << column->rowUids().size();

    // The order, through the render dialog of the video take.
    const model::Take take = qh::test::runTask(container.read(backend::renderApiClientProvider)->getTakeV2(kVideoTake));
    ASSERT_TRUE(take.takeType.video());
    const std::int64_t frames = take.takeType.video()->frameCount;
    model::ComposableVersion version;
    version.id = 201;
    version.contentVersion = 2;
    DialogRoute* route = RenderDialog::show(&window, take, version);
    ASSERT_NE(route, nullptr);
    auto* dialog = static_cast<RenderDialogPage*>(route->page());
    ASSERT_TRUE(waitUntil([&] { return dialog->renderButton()->isEnabled(); })) << "affordable at one token a frame";
    QTest::mouseClick(dialog->renderButton(), Qt::LeftButton);
    ASSERT_TRUE(noDialogs());

    // Its job reaches the tracker through the event stream, and the column fetches it.
    ASSERT_TRUE(waitUntil([&] { return orderedJob().has_value(); }, 15s));
    jobSeen.start();
    const model::JobTypeRender job = *orderedJob();
    renderId = job.renderPeek.id;
    newRender = container.watch(media::renderStateControllerProvider, renderId);
    ASSERT_TRUE(waitUntil([&] { return column->rowUids().size() == 3; }, 15s)) << column->rowUids().size();
    ASSERT_TRUE(waitUntil([&] { return shownRender() != nullptr; }, 15s));
    EXPECT_EQ(renderStatusMessage(*shownRender()), "Creating");

    step([](const model::Render& r) { return renderStatusMessage(r) == "Preparing"; }, "preparing");
    const std::string all = std::to_string(frames);
    // The frames count up in about four steps, the last one all of them.
    const std::int64_t stride = std::max<std::int64_t>(1, (frames + 3) / 4);
    for (std::int64_t done = 0;; done = std::min(frames, done + stride)) {
        const std::string expected = std::to_string(done) + "/" + all + " Frames";
        step([&](const model::Render& r) { return renderProgressBlock(r).left == expected; }, expected.c_str());
        const RenderProgressBlock block = renderProgressBlock(*shownRender());
        EXPECT_EQ(renderStatusMessage(*shownRender()), "Rendering");
        ASSERT_TRUE(block.progress.has_value());
        EXPECT_DOUBLE_EQ(*block.progress, double(done) / double(frames));
        EXPECT_EQ(block.right, std::to_string(int(std::lround(100.0 * double(done) / double(frames)))) + "%");
        if (done == stride) {
            settle(200ms);
            shot("ordered-render-rendering");
        }
        if (done == frames) {
            break;
        }
    }
    step([](const model::Render& r) { return renderStatusMessage(r) == "Packaging"; }, "packaging");
    EXPECT_EQ(renderProgressBlock(*shownRender()).left, all + "/" + all + " Frames");
    EXPECT_EQ(column->rowUids().size(), 3u) << "still in the column while packaging";

    const int pagesBefore = renderFeedPages();
    step([](const model::Render& r) { return renderStatusMessage(r) == "Completed"; }, "completed");
    EXPECT_EQ(renderProgressBlock(*shownRender()).right, "100%");
    // A finished render leaves the column about a second later.
    ASSERT_TRUE(waitUntil(seededJobs, 15s)) << column->rowUids().size();

    // The scene's completed take count grew: the Renders tab fetched its first page again.
    ASSERT_TRUE(cardsShown(renders, kCompleted + 1));
    EXPECT_GT(renderFeedPages(), pagesBefore);
    EXPECT_TRUE(cardIndex(renders, job.renderUid).isValid());
    ASSERT_TRUE(waitUntil([&] {
        const auto* s = renders->rows().state(job.renderUid);
        return s && s->synced() && renders->rows().hasPreview(job.renderUid);
    }));
    const model::Render& listed = renders->rows().state(job.renderUid)->synced()->data;
    EXPECT_EQ(renderTitle(listed), QStringLiteral("Render of Take 2"));
    EXPECT_EQ(renderChipTexts(listed).join(u'|'), QStringLiteral("720p|V2"));
    ASSERT_NE(listed.streamArtifact(), nullptr) << "a video render gets its stream";
    settle(200ms);
    shot("ordered-render-done");
}

// The service on its own timer, as the run command can start it: the still
// ordered by the app runs to its end without a test moving it, leaves the
// column and shows up in the Renders tab.
class TimedRender : public OrderedRender {
protected:
    localservice::ServiceOptions serviceOptions() const override
    {
        localservice::ServiceOptions options = OrderedRender::serviceOptions();
        options.renderStepMs = 150;
        return options;
    }
};

TEST_F(TimedRender, AnOrderedStillRunsToItsEndOnTheServicesTimer)
{
    openTabAndColumn();
    RenderView* renders = openRendersTab();
    ASSERT_NE(renders, nullptr);
    ASSERT_TRUE(cardsShown(renders, kCompleted));
    ASSERT_TRUE(waitUntil([&] { return column->rowUids().size() == 2; }));
    const model::Render created = qh::test::runTask(media::RenderStateController::createStillRender(
        container, 300, 201, model::RendererResolutionKey::renderResolution1080, model::RendererFrameFileFormat::png));
    jobSeen.start();
    ASSERT_TRUE(cardsShown(renders, kCompleted + 1)) << "listed once done";
    EXPECT_TRUE(cardIndex(renders, created.uid).isValid());
    ASSERT_TRUE(waitUntil([&] {
        const auto* s = renders->rows().state(created.uid);
        return s && s->synced() && s->synced()->data.status.get<model::RenderStatusDefault>() != nullptr
               && s->synced()->data.imageViewArtifact() != nullptr;
    }));
    // Whether the column saw it on its way depends on the machine's speed;
    // at the end it holds the seed's two jobs again.
    ASSERT_TRUE(waitUntil([&] { return column->rowUids().size() == 2; }, 15s)) << column->rowUids().size();
}

} // namespace
} // namespace qh::ui::test
