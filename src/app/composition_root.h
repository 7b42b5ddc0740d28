#pragma once
// The one place where the app fills the seams its lower layers leave open:
// the sign-in layer under the backend and behind the screens, the download
// side behind the version holders, the add-on push, the storage rows of the Settings tab, and the session scope
// (every holder family sign-out lets go of). The lower layers have no silent
// default for any of them: a seam left empty stops the start with its name.
//
// Tests start from the same root and replace single pieces:
//   auto seams = Seams::desktop();
//   seams.versionHooks = [](core::ProviderContainer& c) { c.overrideWith(...); };
//   compose(container, seams);

#include <functional>

namespace qh::core {
class ProviderContainer;
}
namespace qh::entity {
class SessionScope;
}

namespace qh::app {

struct Seams {
    using Install = std::function<void(core::ProviderContainer&)>;

    Install signIn;        // auth provider, token sources, sign-in ports
    Install versionHooks;  // the download and extraction side of the version holders
    Install pluginUpdates; // the push of version states to connected add-ons
    Install sessionScope;  // what sign-out lets go of
    Install live;          // the realtime channel's owners and the flow it asks
    Install settings;      // the storage rows and package information of the Settings and Dev tabs
    // The video players. Optional: the executable fills it (libmpv is linked
    // into it alone); without it every player fails with "no video player is
    // installed" when one is created.
    Install videoPlayers;

    // The desktop app's pieces.
    static Seams desktop();
};

// Installs every seam, then reads each once, so a seam that is empty or that
// installed nothing throws entity::MissingSeam here, at start-up.
void compose(core::ProviderContainer& container, const Seams& seams);

// The families sign-out invalidates, in order. A new holder family that
// keeps account data is one addFamily() line here.
entity::SessionScope accountScope();

} // namespace qh::app
