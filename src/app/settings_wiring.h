#pragma once
// Puts the shell's storage rows, package information and remote
// configuration behind what the screens watch.

namespace qh::core {
class ProviderContainer;
}

namespace qh::app {

// Called once on a new container, before anything reads from it.
void installSettingsWiring(core::ProviderContainer& container);

} // namespace qh::app
