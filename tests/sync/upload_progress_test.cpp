// Upload progress as the updating state shows it: big jumps in ten steps, one
// per frame; small ones at once; tiny ones not at all.

#include "sync/scenes/upload_progress.h"

#include "support/run_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <optional>
#include <vector>

namespace qh::sync {
namespace {

// Frames that come only when the test draws one.
class SteppedFrames final : public FrameClock {
public:
    QCoro::Task<void> nextFrame() override
    {
        struct Awaiter {
            SteppedFrames* self;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { self->m_waiting.push_back(h); }
            void await_resume() const noexcept {}
        };
        co_await Awaiter{this};
    }

    // Draws one frame: every animation waiting for it moves on.
    void draw()
    {
        auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (auto h : waiting) {
            h.resume();
        }
    }
    std::size_t waiting() const { return m_waiting.size(); }

private:
    std::deque<std::coroutine_handle<>> m_waiting;
};

struct FakeHolder {
    bool mounted = true;
    std::optional<double> updating = 0.0; // none: another state
    std::vector<double> shown;

    UploadProgressView view()
    {
        return UploadProgressView{[this] { return mounted; },
                                  [this] { return updating; },
                                  [this](double p) {
                                      updating = p;
                                      shown.push_back(p);
                                  }};
    }
};

TEST(UploadProgressTest, JumpsAreShownAsTheSpecifiedSteps)
{
    struct Case {
        const char* name;
        std::optional<double> from;
        double to;
        std::vector<double> shown;
    };
    const std::vector<Case> cases = {
        {"0 to 0.55: ten steps of 0.055", 0.0, 0.55, {0.055, 0.11, 0.165, 0.22, 0.275, 0.33, 0.385, 0.44, 0.495, 0.55}},
        {"0.50 to 0.505: not shown", 0.50, 0.505, {}},
        {"0.50 to 0.509: not shown", 0.50, 0.509, {}},
        {"0.50 to 0.55: at once", 0.50, 0.55, {0.55}},
        {"backwards: not shown", 0.8, 0.5, {}},
        {"another state: nothing set", std::nullopt, 0.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto frames = std::make_shared<SteppedFrames>();
        FakeHolder holder;
        holder.updating = c.from;
        auto task = stepUploadProgress(c.to, holder.view(), frames);
        int drawn = 0;
        while (frames->waiting() > 0 && drawn < 20) {
            frames->draw();
            ++drawn;
        }
        ASSERT_EQ(holder.shown.size(), c.shown.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_NEAR(holder.shown[i], c.shown[i], 1e-9) << i;
        }
        // One step per frame: the first shows at once, each later one after a frame.
        if (!c.shown.empty() && c.shown.size() > 1) {
            EXPECT_GE(drawn, int(c.shown.size()) - 1);
        }
    }
}

TEST(UploadProgressTest, StepsWaitForFramesAndStopWithTheHolder)
{
    auto frames = std::make_shared<SteppedFrames>();
    FakeHolder holder;
    auto task = stepUploadProgress(1.0, holder.view(), frames);
    ASSERT_EQ(holder.shown.size(), 1u); // the first step, then a frame
    frames->draw();
    frames->draw();
    EXPECT_EQ(holder.shown.size(), 3u);
    EXPECT_NEAR(holder.shown.back(), 0.3, 1e-9);

    // The upload ends (another state): the steps go on without changing it.
    holder.updating.reset();
    frames->draw();
    EXPECT_EQ(holder.shown.size(), 3u);

    holder.updating = 0.3;
    holder.mounted = false;
    frames->draw();
    EXPECT_EQ(holder.shown.size(), 3u);
    EXPECT_EQ(frames->waiting(), 0u); // an unmounted holder ends the animation

    FakeHolder gone;
    gone.mounted = false;
    auto none = stepUploadProgress(0.9, gone.view(), frames);
    EXPECT_TRUE(gone.shown.empty());
    EXPECT_EQ(frames->waiting(), 0u);
}

} // namespace
} // namespace qh::sync
