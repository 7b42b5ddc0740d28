#pragma once
// Puts the shell's storage rows and package information behind what the
// Settings and Dev tabs watch.

namespace qh::core {
class ProviderContainer;
}

namespace qh::app {

// Called once on a new container, before anything reads from it.
void installSettingsWiring(core::ProviderContainer& container);

} // namespace qh::app
