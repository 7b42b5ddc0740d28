// The app's one composition root: the desktop pieces fill every seam, and a
// seam left empty (or filled with nothing) stops the start with its name.

#include "app/composition_root.h"
#include "app/desktop_startup.h"
#include "core/provider.h"
#include "entity/missing_seam.h"
#include "entity/session_scope.h"
#include "sync/holders/plugin_updates.h"
#include "sync/holders/version_hooks.h"

#include <gtest/gtest.h>

#include <string>

namespace qh::app {
namespace {

TEST(CompositionRoot, TheDesktopPiecesFillEverySeam)
{
    core::ProviderContainer container;
    ASSERT_NO_THROW(compose(container, Seams::desktop()));
    EXPECT_NO_THROW(container.read(sync::versionHooksProvider));
    EXPECT_NO_THROW(container.read(sync::pluginUpdatesProvider));
    EXPECT_FALSE(container.read(entity::sessionScopeProvider)->members().empty());
}

TEST(CompositionRoot, AMissingSeamStopsTheStartWithItsName)
{
    struct Case {
        const char* name;
        Seams::Install Seams::*seam;
        // What the message names: the seam, or the provider nothing filled.
        const char* named;
        bool installsNothing;
    };
    const Case cases[] = {
        {"signIn", &Seams::signIn, "the sign-in seam", false},
        {"versionHooks", &Seams::versionHooks, "the version hooks seam", false},
        {"pluginUpdates", &Seams::pluginUpdates, "the plugin updates seam", false},
        {"sessionScope", &Seams::sessionScope, "the session scope seam", false},
        {"versionHooksFilledWithNothing", &Seams::versionHooks, "versionHooksProvider", true},
        {"pluginUpdatesFilledWithNothing", &Seams::pluginUpdates, "pluginUpdatesProvider", true},
        {"sessionScopeFilledWithNothing", &Seams::sessionScope, "the session scope", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seams = Seams::desktop();
        if (c.installsNothing) {
            seams.*c.seam = [](core::ProviderContainer&) {};
        } else {
            seams.*c.seam = nullptr;
        }
        core::ProviderContainer container;
        try {
            compose(container, seams);
            ADD_FAILURE() << "composed without the seam";
        } catch (const entity::MissingSeam& e) {
            EXPECT_EQ(std::string(e.what()), std::string(c.named) + " is not installed");
        }
    }
}

TEST(CompositionRoot, TheAppDoesNotStartWithoutASeam)
{
    auto seams = Seams::desktop();
    seams.versionHooks = nullptr;
    DesktopStartup steps({.initAuthApp = {}, .initMediaLibrary = {}, .seams = seams, .lockFile = {}});
    EXPECT_THROW(steps.runApp(), entity::MissingSeam);
    EXPECT_EQ(steps.rootView(), nullptr);
}

} // namespace
} // namespace qh::app
