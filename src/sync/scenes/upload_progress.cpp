/*
 * Moves a displayed upload progress towards a reported one, writing through the view's callbacks
 * and awaiting the frame clock between steps.
 */
#include "sync/scenes/upload_progress.h"

#include "core/clock.h"

#include <algorithm>
#include <chrono>

namespace qh::sync {

namespace {

class ClockFrames final : public FrameClock {
public:
    explicit ClockFrames(std::shared_ptr<core::Clock> clock) : m_clock(std::move(clock)) {}

    QCoro::Task<void> nextFrame() override
    {
        // The copy lives in the coroutine's frame, so the clock outlasts this object while the
        // delay is pending.
        auto clock = m_clock;
        co_await clock->delay(std::chrono::milliseconds(16));
    }

private:
    std::shared_ptr<core::Clock> m_clock;
};

} // namespace

const core::Provider<FrameClock> frameClockProvider{
    "frameClockProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<ClockFrames>(ref.read(core::clockProvider));
    }};

QCoro::Task<void> stepUploadProgress(double p, UploadProgressView view, std::shared_ptr<FrameClock> frames)
{
    if (!view.mounted()) {
        co_return;
    }
    double c = view.updatingProgress().value_or(0.0);
    const double d = p - c;
    if (d > 0.1) {
        while (c < p) {
            // From 0.2 to 0.7, d is 0.5 and each step adds 0.05. Rounding can carry the last sum
            // past p, hence the cap at 1.0 below.
            c += d / 10;
            if (!view.mounted()) {
                co_return;
            }
            if (view.updatingProgress()) {
                view.showUpdating(std::min(c, 1.0));
            }
            co_await frames->nextFrame();
        }
    } else if (d > 0.01) {
        if (view.updatingProgress()) {
            view.showUpdating(p);
        }
    }
}

} // namespace qh::sync
