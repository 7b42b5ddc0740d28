#pragma once
// The realtime channel's seams: the dispatch of its events over the owners'
// families, and the flow's answer to whether the main window is shown.

namespace qh::core {
class ProviderContainer;
}

namespace qh::app {

void installLiveDispatch(core::ProviderContainer& container);

} // namespace qh::app
