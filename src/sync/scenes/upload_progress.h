#pragma once
// How an upload's progress reaches the version's updating state: a jump of
// more than 0.1 is shown in ten steps of a tenth of the jump, one per
// displayed frame; a jump of more than 0.01 is shown at once; a smaller one is
// not shown.

#include "core/provider.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace qh::sync {

// Paces animations by displayed frames.
class FrameClock {
public:
    virtual ~FrameClock() = default;
    // Completes once the next frame has been drawn, on the UI thread.
    virtual QCoro::Task<void> nextFrame() = 0;
};

// Frames at 60 per second on core::clockProvider's clock: the pace of a
// display, for a process that draws nothing itself or before a window takes
// over with its own frames.
extern const core::Provider<FrameClock> frameClockProvider;

// What the stepping reads and changes of its holder.
struct UploadProgressView {
    std::function<bool()> mounted;
    // The progress shown while the state is updating; nothing in any other state.
    std::function<std::optional<double>()> updatingProgress;
    // Sets updating(progress) with the state's data.
    std::function<void(double)> showUpdating;
};

// One progress report p (bytes sent / total). Each report runs on its own and
// is not awaited; the steps of a jump re-check the holder before each change.
QCoro::Task<void> stepUploadProgress(double p, UploadProgressView view, std::shared_ptr<FrameClock> frames);

} // namespace qh::sync
